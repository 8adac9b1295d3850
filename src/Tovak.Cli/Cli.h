#pragma once

#include "Tovak.Cli/Arguments.h"
#include "Tovak.Cli/CliConnection.h"
#include "Tovak.Cli/CliException.h"
#include "Tovak.Cli/Http.h"
#include "Tovak.Cli/Uuid.h"
#include "contracts/Json.h"
#include "contracts/Records.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovak::core {

// The project-scoped request paths.
struct AgentPaths {
    // "api/p/" and the id in its 36-character lower-case form.
    static std::string Of(const Uuid& project);
};

} // namespace tovak::core

namespace tovak::cli {

// The name of an HTTP status code ("NotFound"), or the code's decimal number when it has none.
std::string StatusName(int status);
// The code, a space and its name: "404 NotFound".
std::string StatusText(int status);

// The context of one run of tovak: the environment, the HTTP client, the console streams, the
// parsed arguments, the connection (opened on first use) and the project path. Every command is
// a method; each returns the exit code, and every failure meant for the user is a CliException.
//
// Output conventions: every message line ends with CRLF (WriteLine, WriteErrorLine); JSON is
// printed with Text/Print; downloaded bytes go through WriteBytes unchanged. Everything else
// reaches the terminal through text::WriteVisible: WriteLine keeps the line breaks of a
// document, WriteErrorLine and WriteError only CRLF, and every other control character is shown
// as \uXXXX, whoever forgot to escape a server's text on its way into a message.
class Cli {
  public:
    Cli(CliEnvironment environment, HttpClient& http, std::istream& input, std::ostream& output,
        std::ostream& error, bool inputRedirected);

    // Start-up: builds the HTTP client, the environment and the Cli, runs one command, and
    // reports failures of a kind RunAsync leaves alone. The result is the process exit code.
    static int RunProcessAsync(std::span<const std::string> args);
    // Runs one command: parsing, the help decision, project resolution, dispatch; turns the
    // user-facing failures into a message on standard error and exit code 1.
    int RunAsync(std::span<const std::string> args);
    std::optional<std::string> HelpTopic() const;
    int Dispatch(const std::string& word);

    // Positionals: 0 is the command word.
    std::optional<std::string> Positional(int index) const;
    // The positional, or "Missing <what>. Run 'tovak help <command>'."
    std::string Required(int index, const std::string& what) const;
    // Required(index, "object id") read as a uuid in any usual form, or "'<text>' is not an
    // object id."
    Uuid IdArgument(int index) const;

    // The connection of this run, opened on first use from --server and --account.
    CliConnection& Connection();
    // The connection when one is open, without opening it.
    const CliConnection* OpenConnection() const;

    // The project of --project (an id, or a name looked up in the project list), else the one
    // opened last.
    Uuid ResolveProject();

    // The request road. `path` is relative to the server address and never begins with "/";
    // path segments from the command line go through EscapeSegment and query values through
    // QueryString. SendRaw returns every status as it came; with a sink the body goes there as
    // it arrives instead of into the answer.
    HttpAnswer SendRaw(const std::string& method, const std::string& path,
                       const HttpBody& body = HttpBody::None(), AnswerSink* sink = nullptr);
    // The answer as JSON (nullptr for an empty body or JSON null; text that is not JSON becomes
    // a JSON string). 401 and every status of 400 or more fail with the road's messages, except
    // that with keepFailureBody a JSON object without an `error` text comes back to the caller.
    json::NodePtr Send(const std::string& method, const std::string& path, const HttpBody& body,
                       bool keepFailureBody);
    // The `error` string of a JSON object answer, its control characters made visible for the
    // message it goes into; or none.
    static std::optional<std::string> ErrorOf(const json::NodePtr& value);
    // The value as indented JSON with minimal escaping and CRLF between lines; none as "null".
    static std::string Text(const json::NodePtr& value);
    // Writes Text(value) and a line break on standard output; returns 0.
    int Print(const json::NodePtr& value);
    // Sends a bodiless request and writes the answer as text (control characters but line
    // breaks made visible) and a line break; a status of 400 or more fails with the status
    // code and name.
    int Raw(const std::string& method, const std::string& path);
    // "?" and key=value for each pair with a value (values escaped as URI data), or "".
    static std::string
    QueryString(const std::vector<std::pair<std::string, std::optional<std::string>>>& pairs);
    // "?dryRun=true" when --dry-run is set, else "".
    std::string DryRun() const;
    // A path segment from the command line, escaped as URI data ("." and ".." escaped too).
    static std::string EscapeSegment(std::string_view segment);

    // Console output.
    void WriteLine(std::string_view line);      // standard output, made visible, CRLF added
    void WriteErrorLine(std::string_view line); // standard error, made visible, CRLF added
    void WriteError(std::string_view text);     // standard error, made visible, nothing added
    void WriteBytes(std::string_view bytes);    // standard output, exactly these bytes
    // Fails when standard output could not be written: IoError, or ClosedOutput for a pipe
    // without a reader. WriteLine and WriteBytes check after each write.
    void CheckOutput();

    // Sign-in.
    int Login();
    int Logout();
    std::string ReadPassword();

    // Help on a topic without a page: the project's guide of that name.
    int Guide(const std::string& topic);

    // Accounts, projects and members.
    int CreateAccount();
    int CreateProject();
    int Members();

    // Query and get.
    int Query();
    int Get();
    std::optional<core::QueryOf> Of();
    std::optional<std::int32_t> Limit();
    json::NodePtr Where();
    json::NodePtr WhereOption();
    void WriteIds(const json::NodePtr& answer);
    std::vector<std::string> IdsFromArgumentsOrInput(int start);
    // The whole text of the file, or all of standard input for "-".
    std::string ReadFileOrInput(const std::string& path);

    // Writing commands and change sets.
    int RunCommand();
    int Create();
    int Set();
    int Delete();
    int SaveFile();
    int TestData();
    json::NodePtr Assignments(int start);
    json::NodePtr ValueOf(const std::string& text);
    core::SaveResponse SaveChanges(const core::ChangeSet& changes);
    core::SaveResponse Saved(const json::NodePtr& answer);

    // Uploads and downloads.
    int Upload();
    std::optional<core::BlobInfo> UploadFile(const std::string& path);
    int Download();

    // Plugin folders.
    int ExportPlugin();
    int ApplyPlugin();

    const CliEnvironment Environment;
    HttpClient& Http;
    std::istream& Input;
    std::ostream& Output;
    std::ostream& Error;
    const bool InputRedirected;
    Arguments Args;
    // "api/p/<id>" once the project is resolved.
    std::optional<std::string> ProjectPath;
    // The most memory that one answer and its tree may take; past it an answer fails with
    // AnswerNeedsMemory, as does running out of memory while an answer is read or held.
    std::size_t AnswerMemoryLimit = json::DefaultMemoryLimit();

  private:
    const std::string& Project() const;
    std::string ServerText() const;

    std::optional<CliConnection> connection_;
};

} // namespace tovak::cli
