/*
 * Builds change sets from Field=value arguments, ids or a JSON document and posts them to the
 * project's save path. Create, Set, Delete and SaveFile go through SaveChanges to Saved, which
 * throws unless the answer is marked as saved and reports warnings and dry runs, so the commands
 * handle just the accepted case. TestData posts to its own path but shares Saved, while RunCommand
 * reads a different kind of answer. Results go through WriteLine and remarks through
 * WriteErrorLine, so a script can take the results alone.
 */
#include "Tovak.Cli/Cli.h"

#include "Tovak.Cli/Commands/CommandText.h"
#include "Tovak.Cli/Commands/Contract.h"
#include "Tovak.Cli/Text.h"
#include "contracts/SafeJson.h"

namespace tovak::cli {
namespace {

constexpr std::string_view kChangeSetShape =
    R"(A change set is an object with "create", "update" or "delete": {"create":[{"type":...}],"update":[{"id":...}],"delete":["<id>"]}.)";

// How an argument changes its field: "=" gives the whole value, "+=" and "-=" list elements to add
// or remove.
enum class Form { Assign, Add, Remove };

// The array `name` of a "+=" or "-=" object, created when it is missing.
json::Node* ChangeList(json::Node& change, const std::string& name) {
    json::Node* list = change.Find(name);
    // An array already there is kept, so repeated arguments for one field gather in the same list.
    if (!list || !list->IsArray()) {
        change.AppendMember(name, json::Node::MakeArray());
        list = change.Find(name);
    }
    return list;
}

std::string Warning(const core::SaveMessage& message) {
    std::string about;
    if (message.Object) {
        about = *message.Object;
    }
    if (message.Field) {
        // Joined only when both are present: an empty object id still takes its place.
        about += message.Object ? " " + *message.Field : *message.Field;
    }
    return "Warning: " + text::Visible(about) + ": " + text::Visible(message.Message.value_or(""));
}

} // namespace

// Needs no assignments, unlike Set: a type alone makes an object to create.
int Cli::Create() {
    json::NodePtr fields = Assignments(2);
    fields->AppendMember("type", json::Node::MakeString(Required(1, "type")));
    const core::SaveResponse response =
        SaveChanges(core::ChangeSet(core::MakeArray(std::vector{fields}), nullptr, nullptr));
    // A saved create names its one new object first; an empty map leaves nothing to print.
    if (!response.DryRun && response.Created && !response.Created->empty()) {
        WriteLine(response.Created->front().second.ToString());
    }
    return 0;
}

int Cli::Set() {
    // Read before the assignments, because these can upload files; a bad id should stop the
    // command before that.
    const Uuid id = IdArgument(1);
    json::NodePtr fields = Assignments(2);
    // Must be tested before the id is added below, since the object is never empty after that.
    if (fields->Members().empty()) {
        throw CliException("Name the changes: 'tovak set <id> Field=value'.");
    }
    fields->AppendMember("id", json::Node::MakeString(id.ToString()));
    const core::SaveResponse response =
        SaveChanges(core::ChangeSet(nullptr, core::MakeArray(std::vector{fields}), nullptr));
    if (!response.DryRun) {
        WriteErrorLine("Saved " + id.ToString() + ".");
    }
    return 0;
}

int Cli::Delete() {
    std::vector<std::string> ids = IdsFromArgumentsOrInput(1);
    if (ids.empty()) {
        throw CliException("Name the objects: 'tovak delete <id>...', or pipe ids in.");
    }
    // The ids are passed without a move because the message below still needs them.
    const core::SaveResponse response =
        SaveChanges(core::ChangeSet(nullptr, nullptr, commands::Strings(ids)));
    if (!response.DryRun) {
        WriteErrorLine(ids.size() == 1 ? "Deleted " + ids.front() + "."
                                       : "Deleted " + std::to_string(ids.size()) + " objects.");
    }
    return 0;
}

int Cli::SaveFile() {
    // Without an argument the change set comes from the input, the same as with "-".
    const std::string text = ReadFileOrInput(Positional(1).value_or("-"));
    auto read = data::SafeJson::Deserialize(text, commands::ChangeSetReader());
    if (!read.Value) {
        throw CliException("The change set does not read: " + read.Error.value_or("") + " " +
                           std::string(kChangeSetShape));
    }
    const core::SaveResponse response = SaveChanges(*read.Value);
    // The whole response is printed, for a dry run too, as a change set can touch many objects.
    WriteLine(Text(commands::TreeOf(response)));
    return 0;
}

int Cli::RunCommand() {
    const std::string key = Required(1, "command key");
    std::optional<Uuid> object;
    // The object is optional, but when something is given it has to be an id.
    if (Positional(2)) {
        object = IdArgument(2);
    }
    json::NodePtr input;
    if (const std::optional<std::string> value = Args.Value("input")) {
        // A leading "@" names a file, and "@-" the input. A bare "-" has no special meaning here,
        // unlike in --where: it is parsed as JSON and refused.
        const std::string text =
            value->starts_with('@') ? ReadFileOrInput(value->substr(1)) : *value;
        data::SafeJsonResult<json::NodePtr> parsed = data::SafeJson::Parse(std::string_view(text));
        // Valid JSON is not enough: an array, a number or null is refused as well. Without --input
        // no check runs and the request carries a null input.
        if (parsed.Error || !parsed.Value || !parsed.Value->IsObject()) {
            throw CliException("--input takes a JSON object of the input's fields, or @file.");
        }
        input = parsed.Value;
    }
    const json::NodePtr answer =
        Send("POST", Project() + "/commands/" + EscapeSegment(key),
             commands::JsonBody(core::RunCommandRequest(object, input)), false);
    const std::optional<core::RunCommandResponse> response =
        commands::ReadAnswer<core::RunCommandResponse>(answer);
    if (!response) {
        throw UnexpectedAnswer("The server's answer to the command is empty.");
    }
    if (response->Message) {
        WriteErrorLine(text::Visible(*response->Message));
    }
    // The id stands alone on its line, apart from the message, so that it can be piped on.
    if (response->Open) {
        WriteLine(response->Open->ToString());
    }
    return 0;
}

int Cli::TestData() {
    const std::optional<std::string> name = Positional(1);
    // Without a name this just prints the answer to a GET; DryRun plays no part in that.
    if (!name) {
        return Print(Send("GET", Project() + "/test-data", HttpBody::None(), false));
    }
    const core::SaveResponse response =
        Saved(Send("POST", Project() + "/test-data/" + EscapeSegment(*name) + DryRun(),
                   HttpBody::None(), true));
    if (!response.DryRun) {
        WriteErrorLine("Generated '" + *name + "'.");
    }
    return 0;
}

json::NodePtr Cli::Assignments(int start) {
    json::NodePtr fields = json::Node::MakeObject();
    for (auto index = static_cast<std::size_t>(start); index < Args.Positionals.size(); ++index) {
        const std::string& argument = Args.Positionals[index];
        const std::size_t equals = argument.find('=');
        // Refusing an "=" at the start also keeps the index equals - 1 below from wrapping around.
        if (equals == std::string::npos || equals == 0) {
            throw CliException("'" + argument + "' is not Field=value.");
        }
        const char before = argument[equals - 1];
        // The first "=" divides the argument and the character before it picks the form.
        // "Tags+=a=b" has equals at 5 and '+' at 4, which gives Add, the name "Tags" and the value
        // "a=b".
        const Form form = before == '+' ? Form::Add : before == '-' ? Form::Remove : Form::Assign;
        const std::string name = argument.substr(0, form == Form::Assign ? equals : equals - 1);
        json::NodePtr value = ValueOf(argument.substr(equals + 1));
        if (form == Form::Assign) {
            fields->AppendMember(name, std::move(value));
            continue;
        }
        // Arguments for one field share one object: Tags+=a Tags+=b Tags-=c becomes
        // {"Tags":{"add":["a","b"],"remove":["c"]}}.
        json::Node* change = fields->Find(name);
        if (!change || !change->IsObject()) {
            fields->AppendMember(name, json::Node::MakeObject());
            change = fields->Find(name);
        }
        ChangeList(*change, form == Form::Add ? "add" : "remove")->AppendElement(value);
    }
    return fields;
}

// Tries an existing file after "@" first, then JSON, then plain text. So 5 becomes a number and
// Anna a string, "5" in JSON quotes stays a string, and "@anna" is text when there is no such
// file.
json::NodePtr Cli::ValueOf(const std::string& text) {
    if (text.starts_with('@') && commands::IsFile(text.substr(1))) {
        const std::string path = text.substr(1);
        if (Args.Flag("dry-run")) {
            throw CliException("A dry run stores nothing, and " + text +
                               " would upload the file. Upload it with 'tovak upload " + path +
                               "' and set the value it prints, or leave out --dry-run.");
        }
        // The upload happens at once, while the arguments are still being read and before the save
        // is sent, which is why a dry run is refused above.
        return commands::TreeOf(*UploadFile(path));
    }
    data::SafeJsonResult<json::NodePtr> parsed = data::SafeJson::Parse(std::string_view(text));
    if (parsed.Error) {
        return json::Node::MakeString(text);
    }
    return parsed.Value;
}

core::SaveResponse Cli::SaveChanges(const core::ChangeSet& changes) {
    return Saved(Send("POST", Project() + "/save" + DryRun(), commands::JsonBody(changes), true));
}

core::SaveResponse Cli::Saved(const json::NodePtr& answer) {
    const std::optional<core::SaveResponse> response =
        commands::ReadAnswer<core::SaveResponse>(answer);
    if (!response) {
        throw UnexpectedAnswer("The server's answer to the save is empty.");
    }
    // Comes before the rest, so a refused save shows its whole answer and no separate warnings. A
    // dry run must be marked as saved too to get past it.
    if (!response->Saved) {
        throw CliException(Text(answer));
    }
    if (response->Warnings) {
        for (const auto& warning : *response->Warnings) {
            if (warning) {
                WriteErrorLine(Warning(*warning));
            }
        }
    }
    if (response->DryRun) {
        WriteErrorLine("Dry run: valid, nothing saved.");
    }
    return *response;
}

} // namespace tovak::cli
