#include "Tovak.Cli/Cli.h"

#include "Tovak.Cli/CliHelp.h"
#include "Tovak.Cli/Console.h"
#include "Tovak.Cli/FileTransfer.h"
#include "Tovak.Cli/Text.h"

#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <unistd.h>

namespace tovak::cli {
namespace {

// A command whose branch in Dispatch calls Project() has to be listed here, because RunAsync
// resolves the project only for these words and Project() throws without one.
constexpr std::array<std::string_view, 17> ProjectCommands = {
    "get",     "run",      "set",      "save",     "query",    "create",
    "delete",  "guides",   "plugin",   "routes",   "upload",   "history",
    "members", "describe", "download", "commands", "test-data"};

bool NeedsProject(const std::string& word) {
    for (std::string_view each : ProjectCommands)
        if (each == word)
            return true;
    return false;
}

CliException UnknownCommand(const std::string& word) {
    return CliException("Unknown command '" + word + "'. Run 'tovak help'.");
}

// A failure of the file system in the words of the program's other file failures, naming the
// path, never the library's "filesystem error: ..." text.
std::string FileFailureText(const std::filesystem::filesystem_error& failure) {
    const std::error_code& code = failure.code();
    const bool errnoValue =
        code.category() == std::generic_category() || code.category() == std::system_category();
    if (errnoValue && !failure.path1().empty())
        return files::FileErrorText(failure.path1(), code.value());
    if (failure.path1().empty())
        return code.message() + ".";
    return failure.path1().string() + ": " + code.message();
}

// Every message reaches standard error through the terminal road, its own CRLF line breaks kept.
void WriteMessage(std::ostream& error, std::string_view message) {
    text::WriteVisible(error, message, text::LineBreaks::Crlf);
    error << "\r\n";
    error.flush();
}

} // namespace

// The HTTP client and the streams are kept as references, so they have to outlive this object.
Cli::Cli(CliEnvironment environment, HttpClient& http, std::istream& input, std::ostream& output,
         std::ostream& error, bool inputRedirected)
    : Environment(std::move(environment)), Http(http), Input(input), Output(output), Error(error),
      InputRedirected(inputRedirected) {}

int Cli::RunProcessAsync(std::span<const std::string> args) {
    // A closed pipe on standard output is a failed write, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Arguments and files are UTF-8 whatever the user's locale; libcurl converts host names
    // outside ASCII to their ASCII form only under a UTF-8 character type.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    DescriptorOutput standardOutput(STDOUT_FILENO);
    std::ostream output(&standardOutput);
    // Allocates nothing, so that it can also report running out of memory.
    auto fail = [&](std::string_view lead, std::string_view message) {
        output.flush();
        text::WriteVisible(std::cerr, lead, text::LineBreaks::Crlf);
        WriteMessage(std::cerr, message);
        return 1;
    };
    try {
        std::unique_ptr<HttpClient> http = MakeCurlClient();
        Cli cli(CliEnvironment::Process(), *http, std::cin, output, std::cerr,
                ::isatty(STDIN_FILENO) == 0);
        return cli.RunAsync(args);
    } catch (const UnexpectedAnswer& failure) {
        return fail("", failure.Message());
    } catch (const std::exception& failure) {
        return fail("tovak failed unexpectedly: ", failure.what());
    } catch (...) {
        return fail("", "tovak failed in an unexpected way.");
    }
}

int Cli::RunAsync(std::span<const std::string> args) {
    try {
        Args = Arguments::Parse(args);
        bool help = Args.Positionals.empty() || Args.Positionals[0] == "help" || Args.Flag("help");
        if (help) {
            std::optional<std::string> topic = HelpTopic();
            if (std::optional<std::string> page = CliHelp::Topic(topic)) {
                WriteLine(*page);
                return 0;
            }
            ProjectPath = core::AgentPaths::Of(ResolveProject());
            return Guide(topic.value_or(""));
        }
        const std::string& word = Args.Positionals[0];
        if (NeedsProject(word))
            ProjectPath = core::AgentPaths::Of(ResolveProject());
        return Dispatch(word);
    } catch (const CliException& failure) {
        WriteErrorLine(failure.Message());
    } catch (const TransportError& failure) {
        WriteErrorLine("Cannot reach " + ServerText() + ": " + failure.what());
        if (connection_ && connection_->Directory.starts_with("local-"))
            WriteErrorLine("That is a dev client's local server; start the client with "
                           "--local-server.");
    } catch (const RequestTimeout&) {
        WriteErrorLine(ServerText() + " did not answer in time.");
    } catch (const ClosedOutput&) {
        // The reader of standard output has gone; there is no one to tell.
    } catch (const IoError& failure) {
        WriteErrorLine(failure.Message());
    } catch (const std::filesystem::filesystem_error& failure) {
        WriteErrorLine(FileFailureText(failure));
    } catch (const std::ios_base::failure& failure) {
        WriteErrorLine(failure.what());
    } catch (const json::JsonException& failure) {
        WriteErrorLine(failure.Message());
    } catch (const FormatError& failure) {
        WriteErrorLine(failure.Message());
    }
    return 1;
}

// "help get" and "get --help" both give "get"; "help" alone and an empty line give none.
std::optional<std::string> Cli::HelpTopic() const {
    const std::vector<std::string>& words = Args.Positionals;
    if (words.size() >= 2 && words[0] == "help")
        return words[1];
    if (!words.empty() && words[0] != "help")
        return words[0];
    return std::nullopt;
}

int Cli::Dispatch(const std::string& word) {
    std::optional<std::string> second = Positional(1);
    if (word == "login")
        return Login();
    if (word == "logout")
        return Logout();
    if (word == "account") {
        // A missing second word compares unequal to "create", so "tovak account" alone ends as an
        // unknown command instead of reading an absent value.
        if (second == "create")
            return CreateAccount();
        throw UnknownCommand(word);
    }
    if (word == "projects")
        return Print(Send("GET", "api/projects", HttpBody::None(), false));
    if (word == "project") {
        if (second == "create")
            return CreateProject();
        throw UnknownCommand(word);
    }
    if (word == "members")
        return Members();
    if (word == "describe") {
        std::string path = Project() + "/describe";
        if (second) {
            // Escaping keeps the user's word a single path segment: a "/" inside it cannot begin
            // another one.
            path += '/';
            path += EscapeSegment(*second);
        }
        return Print(Send("GET", path, HttpBody::None(), false));
    }
    if (word == "query")
        return Query();
    if (word == "get")
        return Get();
    if (word == "history") {
        // The id is parsed and printed again, so the path gets the Uuid's own form rather than the
        // typed text and needs no escaping. QueryString drops options that were not given: with
        // only "--limit 5" the path ends in "?limit=5".
        std::string path =
            Project() + "/history/" + IdArgument(1).ToString() +
            QueryString({{"before", Args.Value("before")}, {"limit", Args.Value("limit")}});
        return Print(Send("GET", path, HttpBody::None(), false));
    }
    if (word == "routes")
        return Print(Send("GET", Project() + "/routes", HttpBody::None(), false));
    if (word == "guides")
        return Print(Send("GET", Project() + "/guides", HttpBody::None(), false));
    if (word == "commands") {
        std::optional<std::string> object;
        // The id is optional here, and IdArgument throws when the word is missing, so it is called
        // only after the test.
        if (second)
            object = IdArgument(1).ToString();
        return Print(Send("GET", Project() + "/commands" + QueryString({{"object", object}}),
                          HttpBody::None(), false));
    }
    if (word == "run")
        return RunCommand();
    if (word == "create")
        return Create();
    if (word == "set")
        return Set();
    if (word == "delete")
        return Delete();
    if (word == "save")
        return SaveFile();
    if (word == "test-data")
        return TestData();
    if (word == "upload")
        return Upload();
    if (word == "download")
        return Download();
    if (word == "plugin") {
        if (second == "export")
            return ExportPlugin();
        if (second == "apply")
            return ApplyPlugin();
        throw UnknownCommand(word);
    }
    if (word == "openapi")
        return Raw("GET", "openapi/v1.json");
    throw UnknownCommand(word);
}

// An index past the end gives none, where operator[] of Arguments would throw.
std::optional<std::string> Cli::Positional(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= Args.Positionals.size())
        return std::nullopt;
    return Args.Positionals[static_cast<std::size_t>(index)];
}

// For "tovak history" without an id the message reads "Missing object id. Run 'tovak help
// history'."
std::string Cli::Required(int index, const std::string& what) const {
    if (std::optional<std::string> value = Positional(index))
        return *value;
    throw CliException("Missing " + what + ". Run 'tovak help " + Positional(0).value_or("") +
                       "'.");
}

Uuid Cli::IdArgument(int index) const {
    std::string text = Required(index, "object id");
    if (std::optional<Uuid> id = ParseUuid(text))
        return *id;
    throw CliException("'" + text + "' is not an object id.");
}

// The options --server and --account are read at the first call only. Later calls return the same
// object, so a session saved or forgotten on it holds for the rest of the run.
CliConnection& Cli::Connection() {
    if (!connection_)
        connection_ = CliConnection::Open(Environment, Args.Value("server"), Args.Value("account"));
    return *connection_;
}

const CliConnection* Cli::OpenConnection() const {
    return connection_ ? &*connection_ : nullptr;
}

const std::string& Cli::Project() const {
    // A logic_error has no handler in RunAsync, so this programming mistake is reported by
    // RunProcessAsync as an unexpected failure.
    if (!ProjectPath)
        throw std::logic_error("a project command ran before its project was resolved");
    return *ProjectPath;
}

std::string Cli::ServerText() const {
    return connection_ ? connection_->Server.Text() : std::string();
}

void Cli::WriteLine(std::string_view line) {
    text::WriteVisible(Output, line, text::LineBreaks::All);
    Output << "\r\n";
    Output.flush();
    CheckOutput();
}

void Cli::WriteErrorLine(std::string_view line) {
    WriteMessage(Error, line);
}

void Cli::WriteError(std::string_view text) {
    text::WriteVisible(Error, text, text::LineBreaks::Crlf);
    Error.flush();
}

void Cli::WriteBytes(std::string_view bytes) {
    Output.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Output.flush();
    CheckOutput();
}

void Cli::CheckOutput() {
    if (Output)
        return;
    // Only DescriptorOutput can tell the system error. With another buffer the cast gives null,
    // and the code 0 selects the general message below.
    const auto* descriptor = dynamic_cast<const DescriptorOutput*>(Output.rdbuf());
    int failure = descriptor != nullptr ? descriptor->Failure() : 0;
    // This code can arrive as a plain write failure because RunProcessAsync ignores SIGPIPE. It
    // gets its own type so that RunAsync can end without a message.
    if (failure == EPIPE)
        throw ClosedOutput("Standard output is closed.");
    throw IoError(failure != 0 ? "Cannot write to standard output: " +
                                     std::string(std::strerror(failure)) + "."
                               : std::string("Cannot write to standard output."));
}

} // namespace tovak::cli
