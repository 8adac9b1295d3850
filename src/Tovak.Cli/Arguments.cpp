/*
 * Splits a command line into positional words and options in one pass from left to right, then
 * answers lookups on the result. An option that is not a known flag takes its value from behind
 * "=" or from the next word, and a repeated option keeps its last value.
 */
#include "Tovak.Cli/Arguments.h"

#include "Tovak.Cli/CliException.h"

#include <array>
#include <string_view>

namespace tovak::cli {
namespace {

constexpr std::array<std::string_view, 4> FlagNames = {"count", "ids", "dry-run", "help"};

std::optional<std::string> OptionText(const std::string& word) {
    // A bare "--" is too short to be an option and becomes a positional word.
    if (word.size() > 2 && word.starts_with("--"))
        return word.substr(2);
    if (word == "-o")
        return "output";
    if (word == "-p")
        return "project";
    if (word == "-h")
        return "help";
    return std::nullopt;
}

bool IsFlag(std::string_view name) {
    for (std::string_view flag : FlagNames)
        if (flag == name)
            return true;
    return false;
}

} // namespace

Arguments Arguments::Parse(std::span<const std::string> words) {
    Arguments result;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::optional<std::string> text = OptionText(words[i]);
        if (!text) {
            result.Positionals.push_back(words[i]);
            continue;
        }
        std::size_t equals = text->find('=');
        // "--count=false" stores "false" under "count", which Flag reads as off.
        if (equals != std::string::npos && equals > 0) {
            result.Options[text->substr(0, equals)] = text->substr(equals + 1);
            continue;
        }
        const std::string& name = *text;
        if (IsFlag(name)) {
            result.Options[name] = std::nullopt;
            continue;
        }
        if (i + 1 >= words.size())
            throw CliException("--" + name + " needs a value.");
        // The next word is taken whatever it looks like, so a value may begin with a dash.
        result.Options[name] = words[++i];
    }
    return result;
}

std::optional<std::string> Arguments::Value(const std::string& name) const {
    auto found = Options.find(name);
    if (found == Options.end())
        return std::nullopt;
    return found->second;
}

bool Arguments::Flag(const std::string& name) const {
    auto found = Options.find(name);
    // A bare flag holds no value, which differs from "false" and so counts as set.
    return found != Options.end() && found->second != std::optional<std::string>("false");
}

} // namespace tovak::cli
