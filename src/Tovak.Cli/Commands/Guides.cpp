/*
 * Looks a help topic up among the project's guides: the guide list is fetched, the topic is
 * matched against its keys, and a single match is requested by its full key through Raw.
 */
#include "Tovak.Cli/Cli.h"

#include "Tovak.Cli/Commands/CommandText.h"
#include "Tovak.Cli/Text.h"

namespace tovak::cli {
namespace {

// A key names the topic whole, or by its part after the last "::"; both ignore case.
bool Matches(const std::string& key, const std::string& topic) {
    if (text::EqualsIgnoreCase(key, topic)) {
        return true;
    }
    // For the key "a::b::c" only "c" is compared here, so the topic "b::c" does not match.
    const std::size_t separator = key.rfind("::");
    return separator != std::string::npos &&
           text::EqualsIgnoreCase(std::string_view(key).substr(separator + 2), topic);
}

} // namespace

int Cli::Guide(const std::string& topic) {
    const json::NodePtr answer = Send("GET", Project() + "/guides", HttpBody::None(), false);
    if (!answer || !answer->IsArray()) {
        throw UnexpectedAnswer("The guide list of the server is not a list of guides.");
    }
    std::vector<std::string> keys;
    for (const json::Node& guide : answer->Elements()) {
        const json::Node* key = guide.IsObject() ? guide.Find("key") : nullptr;
        // One entry without a string key fails the whole lookup, even if another would match.
        if (!key || !key->IsString()) {
            throw UnexpectedAnswer("The guide list of the server holds a guide without a key.");
        }
        keys.emplace_back(key->StringValue());
    }
    std::vector<std::string> matches;
    for (const auto& key : keys) {
        if (Matches(key, topic)) {
            matches.push_back(key);
        }
    }
    if (matches.empty()) {
        throw CliException("No help on '" + topic +
                           "': it is no CLI page and no guide of this project. The guides: " +
                           text::Visible(commands::Join(keys, ", ")) +
                           ". Run 'tovak help' for the pages.");
    }
    // A whole-key match gets no precedence: with guides "intro" and "shop::intro", the topic
    // "intro" is refused, while "shop::intro" finds one.
    if (matches.size() > 1) {
        throw CliException("'" + topic + "' names several guides: " +
                           text::Visible(commands::Join(matches, ", ")) + ".");
    }
    // Sends the key as the server spelled it, since the topic may differ in case or lack the
    // prefix.
    return Raw("GET", Project() + "/guides/" + EscapeSegment(matches.front()));
}

} // namespace tovak::cli
