/*
 * Works out which project a command acts on. A uuid in the "project" option is taken without a
 * request; otherwise the project list is fetched and searched, by name when one was given, else by
 * what was opened or by being the only entry. The chosen entry goes through one id check, and each
 * way of failing leaves as an exception whose message tells the user what to pass or what was
 * wrong with the list.
 */
#include "Tovak.Cli/Cli.h"

#include "Tovak.Cli/Text.h"

namespace tovak::cli {
namespace {

// A member as it is quoted in a message: a string as its text, a missing member as nothing,
// anything else as its JSON text.
std::string Quoted(const json::Node& project, std::string_view member) {
    // Contains is asked as well because a null pointer from Find is not taken to mean a missing
    // member: a member that is present but not a string still gets its JSON text.
    const json::Node* value = project.Find(member);
    if (!project.Contains(member))
        return "";
    if (value && value->IsString())
        return text::Visible(value->StringValue());
    return json::Write(value, json::WriteOptions{false, json::Escaping::Minimal});
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    quoted += text;
    quoted += '\'';
    return quoted;
}

// A missing or non-string id is a malformed answer, while a string that does not parse is a format
// error that quotes the text, so the two can be told apart.
Uuid IdOf(const json::Node& project) {
    const json::Node* id = project.Find("id");
    if (!id || !id->IsString())
        throw UnexpectedAnswer("The project list from the server holds a project without an id.");
    if (std::optional<Uuid> parsed = ParseUuid(id->StringValue()))
        return *parsed;
    throw FormatError("The project id '" + text::Visible(id->StringValue()) + "' is not a uuid.");
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string result;
    for (const std::string& part : parts) {
        if (!result.empty())
            result += separator;
        result += part;
    }
    return result;
}

} // namespace

Uuid Cli::ResolveProject() {
    // A value that parses as a uuid is always an id, so a project whose name looks like a uuid
    // can't be picked by that name.
    std::optional<std::string> wanted = Args.Value("project");
    if (wanted)
        if (std::optional<Uuid> id = ParseUuid(*wanted))
            return *id;

    json::NodePtr list = Send("GET", "api/projects", HttpBody::None(), false);
    if (!list || !list->IsArray())
        throw UnexpectedAnswer("The project list from the server is not a list.");
    // These pointers refer into the tree owned by list, so list must stay alive until the id has
    // been read.
    std::vector<const json::Node*> projects;
    for (const json::Node& element : list->Elements()) {
        if (!element.IsObject())
            throw UnexpectedAnswer("The project list from the server holds an entry that is not "
                                   "a project.");
        projects.push_back(&element);
    }

    // The whole list is walked even after a match, since a second match must be noticed. With
    // projects "Shop" and "shop", either spelling matches both and the message lists their ids
    // instead of guessing.
    if (wanted) {
        std::vector<const json::Node*> matches;
        for (const json::Node* project : projects) {
            const json::Node* name = project->Find("name");
            if (!name || !name->IsString())
                throw UnexpectedAnswer("The project list from the server holds a project "
                                       "without a name.");
            if (text::EqualsIgnoreCase(name->StringValue(), *wanted))
                matches.push_back(project);
        }
        if (matches.empty())
            throw CliException("You are a member of no project named '" + *wanted +
                               "'. Run 'tovak projects'.");
        if (matches.size() > 1) {
            std::vector<std::string> ids;
            for (const json::Node* match : matches)
                ids.push_back(Quoted(*match, "id"));
            throw CliException("Several projects are named '" + *wanted + "': " + Join(ids, ", ") +
                               ". Pass the id.");
        }
        return IdOf(*matches.front());
    }

    // The first entry with a non-null "lastOpened" wins; the values are not compared, so the
    // server's order decides. If there is none, a single project is taken, and several are listed
    // by name for the user to choose from.
    const json::Node* chosen = nullptr;
    for (const json::Node* project : projects)
        if (!json::IsNull(project->Find("lastOpened"))) {
            chosen = project;
            break;
        }
    if (!chosen && projects.size() == 1)
        chosen = projects.front();
    if (!chosen) {
        if (projects.empty())
            throw CliException("You are a member of no project.");
        std::vector<std::string> names;
        for (const json::Node* project : projects)
            names.push_back(Quote(Quoted(*project, "name")));
        throw CliException("Pick a project with --project: " + Join(names, ", ") + ".");
    }
    return IdOf(*chosen);
}

} // namespace tovak::cli
