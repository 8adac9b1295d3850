/*
 * Turns the options of the query and get commands into JSON requests, posts them under the
 * project's path and prints the answer. Query gathers its criteria through Where, which joins the
 * JSON criterion from WhereOption with the free-text search, and then prints a total, bare ids or
 * the whole answer. Options are parsed before Send, so a malformed one throws with no request
 * made. IdsFromArgumentsOrInput and ReadFileOrInput also serve the writing commands; both can read
 * Input to its end, so a run has one use of it.
 */
#include "Tovak.Cli/Cli.h"

#include "Tovak.Cli/Commands/CommandText.h"
#include "Tovak.Cli/Commands/Contract.h"
#include "Tovak.Cli/Text.h"
#include "contracts/SafeJson.h"

#include <filesystem>
#include <iterator>

namespace tovak::cli {
namespace {

// None when the option is absent, so that the member is left out of the request.
core::Array<std::optional<std::string>> ListOption(const Arguments& args, const std::string& name) {
    const std::optional<std::string> value = args.Value(name);
    if (!value) {
        return nullptr;
    }
    return commands::Strings(commands::SplitList(*value));
}

// The text goes in as typed. Where trims it just to test for blankness, so spaces around a search
// term stay in the request.
json::NodePtr TextCriterion(const std::string& search) {
    json::NodePtr criterion = json::Node::MakeObject();
    criterion->AppendMember("$t", json::Node::MakeString("text"));
    criterion->AppendMember("value", json::Node::MakeString(search));
    return criterion;
}

} // namespace

int Cli::Query() {
    std::optional<core::QueryOf> of = Of();
    // With --of the type may be left out, and the first positional is then optional. This test
    // must come before `of` is moved into the request.
    std::optional<std::string> type = of ? Positional(1) : Required(1, "type");
    json::NodePtr where = Where();
    core::Array<std::optional<std::string>> fields = ListOption(Args, "fields");
    core::Array<std::optional<std::string>> include = ListOption(Args, "include");
    core::Array<std::optional<std::string>> sort = ListOption(Args, "sort");
    std::optional<std::int32_t> limit = Limit();
    std::optional<std::string> after = Args.Value("after");
    const bool count = Args.Flag("count");
    const bool ids = Args.Flag("ids");
    const core::QueryRequest request(std::move(type), std::move(where), std::move(fields),
                                     std::move(include), std::move(sort), limit, std::move(after),
                                     count, ids, std::move(of));
    const json::NodePtr answer =
        Send("POST", Project() + "/query", commands::JsonBody(request), false);
    // The total is tested first, so with both --count and --ids the total is printed and no ids
    // are. A missing answer, an absent total and one that is no 32-bit integer end in the same
    // exception.
    if (count) {
        const json::Node* total = answer && answer->IsObject() ? answer->Find("total") : nullptr;
        const std::optional<std::int32_t> value = total && total->Kind() == json::NodeKind::Number
                                                      ? commands::JsonInt32(total->NumberText())
                                                      : std::nullopt;
        if (!value) {
            throw UnexpectedAnswer("The query answer holds no total.");
        }
        WriteLine(std::to_string(*value));
    } else if (ids) {
        WriteIds(answer);
    } else {
        Print(answer);
    }
    return 0;
}

// One malformed id stops the whole command before the request, so the server never gets a partial
// list.
int Cli::Get() {
    std::vector<Uuid> ids;
    for (const auto& text : IdsFromArgumentsOrInput(1)) {
        const std::optional<Uuid> id = ParseUuid(text);
        if (!id) {
            throw CliException("'" + text + "' is not an object id.");
        }
        ids.push_back(*id);
    }
    // Reached when no ids were given and the input is either not redirected or holds nothing but
    // blank lines.
    if (ids.empty()) {
        throw CliException("Name the objects: 'tovak get <id>...', or pipe ids in.");
    }
    const core::GetRequest request(core::MakeArray(std::move(ids)), ListOption(Args, "fields"),
                                   ListOption(Args, "include"));
    return Print(Send("POST", Project() + "/get", commands::JsonBody(request), false));
}

// Splits at the first dot: the part before it must parse as an id, and the rest is the reference,
// so a second dot would stay in the reference.
std::optional<core::QueryOf> Cli::Of() {
    const std::optional<std::string> value = Args.Value("of");
    if (!value) {
        return std::nullopt;
    }
    // A missing dot yields no id rather than a substr up to npos, so it shares the error below
    // with an id that does not parse.
    const std::size_t dot = value->find('.');
    const std::optional<Uuid> id = dot == std::string::npos
                                       ? std::nullopt
                                       : ParseUuid(std::string_view(*value).substr(0, dot));
    if (!id) {
        throw CliException("--of takes <id>.<Reference>, like --of 7c2b...e1.Companies; '" +
                           *value + "' is not that.");
    }
    return core::QueryOf(*id, value->substr(dot + 1));
}

// Checks the number's form alone and sets no bounds of its own.
std::optional<std::int32_t> Cli::Limit() {
    const std::optional<std::string> value = Args.Value("limit");
    if (!value) {
        return std::nullopt;
    }
    const std::optional<std::int32_t> limit = commands::ParseInt32(*value);
    if (!limit) {
        throw CliException("'" + *value + "' is not a number.");
    }
    return limit;
}

// A single criterion is returned as it is, and none gives null. With both, a criterion W and the
// search abc become {"$t":"multi","type":"AND","criterions":[W,{"$t":"text","value":"abc"}]}.
json::NodePtr Cli::Where() {
    json::NodePtr where = WhereOption();
    const std::optional<std::string> search = Args.Value("search");
    // A blank search counts as none, so it adds no criterion that matches on spaces.
    if (!search || text::Trim(*search).empty()) {
        return where;
    }
    json::NodePtr criterion = TextCriterion(*search);
    if (json::IsNull(where)) {
        return criterion;
    }
    json::NodePtr criterions = json::Node::MakeArray();
    criterions->AppendElement(std::move(where));
    criterions->AppendElement(std::move(criterion));
    json::NodePtr conjunction = json::Node::MakeObject();
    conjunction->AppendMember("$t", json::Node::MakeString("multi"));
    conjunction->AppendMember("type", json::Node::MakeString("AND"));
    conjunction->AppendMember("criterions", std::move(criterions));
    return conjunction;
}

json::NodePtr Cli::WhereOption() {
    const std::optional<std::string> value = Args.Value("where");
    if (!value) {
        return nullptr;
    }
    std::string text = *value;
    // A lone "-" reads the input, "@path" reads a file, and other text is the JSON itself. "@-"
    // also reads the input, because ReadFileOrInput gets "-" once the "@" is cut off.
    if (text == "-") {
        text = ReadFileOrInput("-");
    } else if (text.starts_with('@')) {
        text = ReadFileOrInput(text.substr(1));
    }
    data::SafeJsonResult<json::NodePtr> parsed = data::SafeJson::Parse(std::string_view(text));
    if (parsed.Error) {
        throw CliException("--where takes a criterion as JSON, see 'tovak help reading': " +
                           *parsed.Error);
    }
    // A JSON null is handed back as a null pointer, the same as an absent option, so it is never
    // wrapped in the conjunction.
    return json::IsNull(parsed.Value) ? nullptr : parsed.Value;
}

// Collects the ids first and writes them afterwards, so an answer with a malformed object in the
// middle throws before a single id is printed.
void Cli::WriteIds(const json::NodePtr& answer) {
    const json::Node* objects = answer && answer->IsObject() ? answer->Find("objects") : nullptr;
    if (!objects || !objects->IsArray()) {
        throw UnexpectedAnswer("The query answer holds no list of objects.");
    }
    std::vector<std::string> ids;
    for (const json::Node& object : objects->Elements()) {
        const json::Node* id = object.IsObject() ? object.Find("id") : nullptr;
        if (!id || !id->IsString()) {
            throw UnexpectedAnswer("The query answer holds an object without an id.");
        }
        ids.push_back(text::Visible(id->StringValue()));
    }
    for (const auto& id : ids) {
        WriteLine(id);
    }
    // The answer is known to be an object here, since its list was found above. The hint goes
    // through WriteErrorLine, which keeps it out of a list of ids piped to another command.
    const json::Node* next = answer->Find("next");
    if (!json::IsNull(next)) {
        // A string cursor is shown without its JSON quotes, so that it can be given to --after as
        // it stands; another kind of value is shown as JSON text.
        const std::string cursor = next->IsString()
                                       ? std::string(next->StringValue())
                                       : json::Write(next, {false, json::Escaping::Minimal});
        WriteErrorLine("More with --after " + text::Visible(cursor));
    }
}

std::vector<std::string> Cli::IdsFromArgumentsOrInput(int start) {
    std::vector<std::string> ids;
    for (auto index = static_cast<std::size_t>(start); index < Args.Positionals.size(); ++index) {
        ids.push_back(Args.Positionals[index]);
    }
    // Ids given as arguments win, and the input is then left unread. Without redirection it is not
    // read either, so the command does not sit waiting at a terminal.
    if (ids.empty() && InputRedirected) {
        // Lines end at LF, CR or CRLF; blank ones are skipped, so splitting at either suffices.
        const std::string input = text::DecodeUtf8(
            std::string{std::istreambuf_iterator<char>(Input), std::istreambuf_iterator<char>()});
        std::size_t at = 0;
        // The bound includes input.size() because the last line may lack an ending. For "a\r\nb",
        // of size 4, the pieces are "a" at 0, an empty one at 2 and "b" at 3; then `at` becomes 5
        // and the loop ends.
        while (at <= input.size()) {
            std::size_t end = input.find_first_of("\r\n", at);
            if (end == std::string::npos) {
                end = input.size();
            }
            std::string id = text::Trim(std::string_view(input).substr(at, end - at));
            if (!id.empty()) {
                ids.push_back(std::move(id));
            }
            at = end + 1;
        }
    }
    return ids;
}

std::string Cli::ReadFileOrInput(const std::string& path) {
    if (path == "-") {
        std::string bytes{std::istreambuf_iterator<char>(Input), std::istreambuf_iterator<char>()};
        // The UTF-8 byte order mark comes off before decoding, so that it does not reach the JSON
        // parser as the first character.
        if (bytes.starts_with("\xEF\xBB\xBF")) {
            bytes.erase(0, 3);
        }
        return text::DecodeUtf8(bytes);
    }
    if (!commands::IsFile(path)) {
        throw CliException("There is no file '" + path + "'.");
    }
    return text::ReadAllText(path);
}

} // namespace tovak::cli
