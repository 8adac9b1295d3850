#pragma once

#include "Tovak.Cli/Http.h"
#include "Tovak.Cli/Uuid.h"
#include "contracts/RecordModel.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace tovak::core {
struct LoginResponse;
}

// A server address takes part in the record model's equality, hash and printed form by its
// normalised text.
template <> struct tovak::core::detail::Codec<tovak::cli::ServerAddress> {
    static bool Equal(const cli::ServerAddress& a, const cli::ServerAddress& b) { return a == b; }
    static std::size_t Hash(const cli::ServerAddress& v) {
        return std::hash<std::string>{}(v.Text());
    }
    static void Print(std::string& out, const cli::ServerAddress& v) { out += v.Text(); }
};

namespace tovak::cli {

// The environment of one run: the data folder and the session token from TOVAK_TOKEN.
struct CliEnvironment : core::WireRecord<CliEnvironment> {
    const std::string Root;
    const std::optional<std::string> Token; // an empty variable gives none

    explicit CliEnvironment(std::string root, std::optional<std::string> token = std::nullopt)
        : Root(std::move(root)), Token(std::move(token)) {}

    static CliEnvironment Process();
    // The development data folder of a build inside a source checkout, or none.
    static std::optional<std::string> DevRoot();

    static constexpr std::string_view RecordName = "CliEnvironment";
    static constexpr auto Table() {
        return std::tuple{
            core::WireMember{"Root", &CliEnvironment::Root},
            core::WireMember{"Token", &CliEnvironment::Token, core::HiddenWhenPrinted}};
    }
};

// The desktop app's options file "tovak.ini".
struct ClientOptions : core::WireRecord<ClientOptions> {
    const ServerAddress Server;

    explicit ClientOptions(ServerAddress server) : Server(std::move(server)) {}

    // Exactly one of the options and the error text is present.
    static std::pair<std::optional<ClientOptions>, std::optional<std::string>>
    Parse(const std::string& text);

    static constexpr std::string_view RecordName = "ClientOptions";
    static constexpr auto Table() {
        return std::tuple{core::WireMember{"Server", &ClientOptions::Server}};
    }
};

// The discovery file "local-server" of a running development client.
struct LocalServerFile {
    ServerAddress Url;
    std::string Directory;
    int ProcessId = 0;

    static std::optional<LocalServerFile> Read(const std::string& text);
};

// Whether the process runs (a zombie does not); an id of 0 or less never does.
bool IsProcessRunning(int processId);

// The server, sign-in folder and token of one run.
class CliConnection {
  public:
    std::string Root;
    ServerAddress Server;
    std::string Directory;
    std::optional<std::string> Token;
    // Why the saved token of the account in use cannot be sent (it holds a control character).
    // Requests fail with this text, while login and logout can still replace or delete it.
    std::optional<std::string> TokenFault;
    bool HasAccount = false;
    Uuid AccountId;

    std::filesystem::path Accounts() const;

    static CliConnection Open(const CliEnvironment& environment,
                              const std::optional<std::string>& server,
                              const std::optional<std::string>& account);
    static CliConnection Find(const std::string& root, const std::optional<std::string>& server);
    static CliConnection Remote(const std::string& root, const std::string& address);
    static std::optional<std::pair<ServerAddress, std::string>>
    LocalServer(const std::string& root);
    static ServerAddress ServerOf(const std::filesystem::path& optionsFile);

    std::optional<std::string> SavedToken(const std::optional<std::string>& account);
    std::optional<std::string> Read(const std::filesystem::path& relative) const;
    void Write(const std::filesystem::path& relative, const std::string& text) const;
    void SaveSession(const std::string& email, const core::LoginResponse& response);
    void ForgetSession();
    bool SaveServer() const;

  private:
    CliConnection(std::string root, ServerAddress server, std::string directory)
        : Root(std::move(root)), Server(std::move(server)), Directory(std::move(directory)) {}
};

} // namespace tovak::cli
