#include "Tovak.Cli/CliConnection.h"

#include "Tovak.Cli/CliException.h"
#include "Tovak.Cli/FileTransfer.h"
#include "Tovak.Cli/Text.h"
#include "contracts/Records.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tovak::cli {
namespace fs = std::filesystem;
namespace {

// Text that ends in a line break yields a last empty line, so "a\nb\n" gives "a", "b" and "". A
// carriage return stays at the end of its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

// Accepts an optional sign followed by digits up to the end of the text; a lone sign, a space or
// other characters give none.
std::optional<int> ParseInt32(const std::string& text) {
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    if (at == text.size())
        return std::nullopt;
    long long value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9')
            return std::nullopt;
        value = value * 10 + (text[at] - '0');
        // Checking after each digit keeps the sum from overflowing however long the text is. The
        // bound lets 2147483648 through because "-2147483648" is valid; without the minus sign the
        // test after the loop refuses it.
        if (value > 2147483648LL)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value > 2147483647LL)
        return std::nullopt;
    return static_cast<int>(value);
}

// A relative XDG_DATA_HOME is ignored. Otherwise the base is HOME, then the home folder of the
// user database, then "/"; a HOME of /home/u gives /home/u/.local/share.
std::string LocalApplicationData() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    std::string base = home != nullptr && home[0] != '\0' ? home : "";
    if (base.empty())
        if (const passwd* entry = ::getpwuid(::getuid()))
            base = entry->pw_dir;
    return (fs::path(base.empty() ? "/" : base) / ".local" / "share").string();
}

// A sign-in folder name from a file must stay one folder below "Accounts".
bool IsPlainSegment(const std::string& name) {
    // The explicit length 2 keeps the NUL character in the set; as a plain C string the set would
    // end after the slash.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// Returns the message instead of throwing it, so that SavedToken can record the fault while
// CheckToken makes it an error.
std::optional<std::string> TokenFaultOf(const std::string& token, const std::string& source) {
    if (!text::HasControlCharacter(token))
        return std::nullopt;
    return "The session token " + source + " holds a control character, so it cannot be sent.";
}

// The address without its fragment, which is never sent: left on, the "/" appended for relative
// paths would land in the fragment, and requests would go to the address's bare path.
std::string WithoutFragment(const std::string& address) {
    return address.substr(0, address.find('#'));
}

// The options file; a folder of that name counts as no file.
bool HasOptionsFile(const fs::path& options) {
    std::error_code error;
    fs::file_status status = fs::status(options, error);
    return fs::exists(status) && !fs::is_directory(status);
}

void CheckToken(const std::string& token, const std::string& source) {
    if (std::optional<std::string> fault = TokenFaultOf(token, source))
        throw CliException(*fault);
}

// Creates the folder and its missing parents, each readable by the user alone.
void CreatePrivateFolders(const fs::path& folder) {
    struct stat info {};
    if (folder.empty() || (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)))
        return;
    CreatePrivateFolders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        files::ThrowFileError(folder, errno);
}

} // namespace

// CliEnvironment

CliEnvironment CliEnvironment::Process() {
    std::optional<std::string> root = DevRoot();
    if (!root)
        root = (fs::path(LocalApplicationData()) / "Tovak").string();
    std::optional<std::string> token;
    // An empty TOVAK_TOKEN counts as not set, so the saved session is used.
    if (const char* value = std::getenv("TOVAK_TOKEN"); value != nullptr && value[0] != '\0')
        token = value;
    return CliEnvironment(*root, token);
}

// Walks up from the executable to the nearest folder that holds a .git entry, and that folder
// alone decides. For /w/repo/build/tovak with /w/repo/.git the result is /w/repo/.devdata/client
// if that folder exists; otherwise it is none, and no folder further up is tried.
std::optional<std::string> CliEnvironment::DevRoot() {
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    for (fs::path folder = executable.parent_path();; folder = folder.parent_path()) {
        if (fs::exists(fs::symlink_status(folder / ".git", error))) {
            fs::path dev = folder / ".devdata" / "client";
            if (fs::is_directory(dev, error))
                return dev.string();
            return std::nullopt;
        }
        // The file system root is its own parent, which ends the walk.
        if (folder == folder.parent_path())
            return std::nullopt;
    }
}

// ClientOptions

std::pair<std::optional<ClientOptions>, std::optional<std::string>>
ClientOptions::Parse(const std::string& text) {
    std::optional<ServerAddress> server;
    std::vector<std::string> lines = Lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string number = std::to_string(i + 1);
        std::string line = text::Trim(lines[i]);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            return {std::nullopt,
                    "Line " + number + ": expected 'key = value', got '" + line + "'."};
        std::string key = text::Trim(line.substr(0, equals));
        std::string value = text::Trim(line.substr(equals + 1));
        if (key != "server")
            return {std::nullopt, "Line " + number + ": unknown option '" + key + "'."};
        std::string address = WithoutFragment(value);
        server = ServerAddress::Parse(address.ends_with('/') ? address : address + "/");
        if (!server || !server->IsHttp())
            return {std::nullopt, "Line " + number +
                                      ": server has to be an http or https URL, got '" + value +
                                      "'."};
    }
    if (!server)
        return {std::nullopt, "The server option is missing."};
    return {ClientOptions(*server), std::nullopt};
}

// LocalServerFile

std::optional<LocalServerFile> LocalServerFile::Read(const std::string& text) {
    // Expects three lines that are not blank, in this order: the address, the sign-in folder name
    // and the process id. Anything else gives none rather than an error.
    std::vector<std::string> pieces;
    for (const std::string& line : Lines(text)) {
        std::string trimmed = text::Trim(line);
        if (!trimmed.empty())
            pieces.push_back(trimmed);
    }
    if (pieces.size() != 3)
        return std::nullopt;
    std::optional<ServerAddress> url = ServerAddress::Parse(pieces[0]);
    std::optional<int> processId = ParseInt32(pieces[2]);
    if (!url || !processId)
        return std::nullopt;
    return LocalServerFile{*url, pieces[1], *processId};
}

bool IsProcessRunning(int processId) {
    // For kill, zero and negative numbers mean process groups, so they must not reach the call
    // below.
    if (processId <= 0)
        return false;
    // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but
    // belongs to another user.
    if (::kill(processId, 0) != 0 && errno != EPERM)
        return false;
    std::optional<std::string> stat;
    try {
        stat = text::ReadTextIfExists("/proc/" + std::to_string(processId) + "/stat");
    } catch (const IoError&) {
        // The call to kill has already found the process, so an unreadable stat file counts as
        // running.
        return true;
    }
    if (!stat)
        return false;
    // The state follows the parenthesised command name, which may itself hold ") ".
    std::size_t close = stat->rfind(')');
    // In "12 (a) b) Z 1" the last parenthesis is followed by a space and then the state. Z marks a
    // process that has ended but was not yet collected by its parent, so it counts as not running;
    // text too short to hold a state counts as running.
    return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] != 'Z';
}

// CliConnection

fs::path CliConnection::Accounts() const {
    return fs::path(Root) / "Accounts" / Directory;
}

CliConnection CliConnection::Open(const CliEnvironment& environment,
                                  const std::optional<std::string>& server,
                                  const std::optional<std::string>& account) {
    CliConnection connection = Find(environment.Root, server);
    // A token from the environment wins, and the account option is then not looked at. A bad one
    // fails at once, whereas a bad saved token is only noted in TokenFault, so the connection
    // still opens.
    if (environment.Token) {
        CheckToken(*environment.Token, "in TOVAK_TOKEN");
        connection.Token = environment.Token;
    } else {
        connection.Token = connection.SavedToken(account);
    }
    return connection;
}

CliConnection CliConnection::Find(const std::string& root,
                                  const std::optional<std::string>& server) {
    if (server && !server->empty())
        return Remote(root, *server);
    if (std::optional<std::pair<ServerAddress, std::string>> local = LocalServer(root))
        return CliConnection(root, local->first, local->second);
    fs::path options = fs::path(root) / "tovak.ini";
    if (HasOptionsFile(options))
        return Remote(root, ServerOf(options).Text());
    throw CliException("No server is configured in " + root +
                       ". Sign in with 'tovak login --server <url> <email>', or pass --server "
                       "and set TOVAK_TOKEN.");
}

CliConnection CliConnection::Remote(const std::string& root, const std::string& address) {
    std::string withoutFragment = WithoutFragment(address);
    std::optional<ServerAddress> server = ServerAddress::Parse(
        withoutFragment.ends_with('/') ? withoutFragment : withoutFragment + "/");
    if (!server || !server->IsHttp())
        throw CliException("'" + address + "' is not an http or https address.");
    std::string directory = server->Host() + "-" + std::to_string(server->Port());
    return CliConnection(root, *server, directory);
}

std::optional<std::pair<ServerAddress, std::string>>
CliConnection::LocalServer(const std::string& root) {
    std::optional<std::string> text = text::ReadTextIfExists(fs::path(root) / "local-server");
    if (!text)
        return std::nullopt;
    std::optional<LocalServerFile> file = LocalServerFile::Read(*text);
    // A file left behind by a process that has ended is passed over, and Find goes on to
    // tovak.ini. The folder name is checked because it becomes part of the path below Accounts.
    if (!file || !IsPlainSegment(file->Directory) || !IsProcessRunning(file->ProcessId))
        return std::nullopt;
    return std::pair{file->Url, file->Directory};
}

ServerAddress CliConnection::ServerOf(const fs::path& optionsFile) {
    auto [options, error] = ClientOptions::Parse(text::ReadAllText(optionsFile));
    if (error)
        throw CliException(optionsFile.string() + ": " + *error);
    return options->Server;
}

std::optional<std::string> CliConnection::SavedToken(const std::optional<std::string>& account) {
    std::error_code failure;
    if (!fs::is_directory(Accounts(), failure)) {
        if (failure && failure != std::errc::no_such_file_or_directory &&
            failure != std::errc::not_a_directory)
            files::ThrowFileError(Accounts(), failure.value());
        return std::nullopt;
    }
    std::optional<Uuid> found;
    if (!account) {
        if (std::optional<std::string> last = Read("last"))
            found = ParseUuid(*last);
    } else {
        std::string wanted = text::Trim(*account);
        fs::directory_iterator entries(Accounts(), failure);
        if (failure)
            files::ThrowFileError(Accounts(), failure.value());
        for (const fs::directory_entry& entry : entries) {
            std::error_code unknown;
            if (!entry.is_directory(unknown))
                continue;
            std::string name = entry.path().filename().string();
            std::optional<std::string> file = Read(fs::path(name) / "account");
            if (!file)
                continue;
            std::string email = text::Trim(file->substr(0, file->find('\n')));
            if (!text::EqualsIgnoreCase(email, wanted))
                continue;
            if (std::optional<Uuid> id = ParseUuid(name))
                found = id;
        }
        if (!found)
            throw CliException("There is no saved account '" + *account + "' for " + Server.Text() +
                               ". Sign in with 'tovak login " + *account + "'.");
    }
    HasAccount = found.has_value();
    if (!found)
        return std::nullopt;
    AccountId = *found;
    std::optional<std::string> token = Read(fs::path(AccountId.ToString()) / "token");
    if (!token)
        return std::nullopt;
    std::string trimmed = text::Trim(*token);
    TokenFault =
        TokenFaultOf(trimmed, "saved in " + (Accounts() / AccountId.ToString() / "token").string());
    if (TokenFault)
        return std::nullopt;
    return trimmed;
}

std::optional<std::string> CliConnection::Read(const fs::path& relative) const {
    return text::ReadTextIfExists(Accounts() / relative);
}

void CliConnection::Write(const fs::path& relative, const std::string& text) const {
    fs::path target = Accounts() / relative;
    CreatePrivateFolders(target.parent_path());
    // A token is a secret: a file of tovak's own is readable by the user alone.
    files::WriteFile(target, text, {.newMode = 0600, .privateMode = true});
}

void CliConnection::SaveSession(const std::string& email, const core::LoginResponse& response) {
    if (!response.Token)
        throw json::JsonException("The sign-in answer holds no token.");
    const std::string& token = *response.Token;
    // Checked before the first write, so a refused token leaves the saved session untouched.
    CheckToken(token, "in the server's sign-in answer");
    std::string id = response.AccountId.ToString();
    Write(fs::path(id) / "token", token);
    if (!Read(fs::path(id) / "account"))
        Write(fs::path(id) / "account", email + "\n" + email);
    // Written after the token and account files, so that a failure before this point does not make
    // "last" name an account with an incomplete folder.
    Write("last", id);
    Token = token;
    TokenFault.reset();
    HasAccount = true;
    AccountId = response.AccountId;
}

void CliConnection::ForgetSession() {
    if (HasAccount) {
        fs::path token = Accounts() / AccountId.ToString() / "token";
        if (::unlink(token.c_str()) != 0 && errno != ENOENT)
            files::ThrowFileError(token, errno);
    }
    Token.reset();
    TokenFault.reset();
}

bool CliConnection::SaveServer() const {
    fs::path options = fs::path(Root) / "tovak.ini";
    if (HasOptionsFile(options))
        return ServerOf(options) == Server;
    CreatePrivateFolders(Root);
    files::WriteFile(options, "server = " + Server.Text() + "\n");
    return true;
}

} // namespace tovak::cli
