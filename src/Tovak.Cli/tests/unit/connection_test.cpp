/*
 * Checks server addresses, options, the local server file, the process check, the text helpers and
 * the curl client. Most tests run a table of inputs and expected results through one loop, so a
 * new case is a new row. The process test forks a real child, and the client test uses real
 * loopback sockets, with SilentServer taking connections it never answers.
 */
#include "Tovak.Cli/CliConnection.h"
#include "Tovak.Cli/Text.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovak::cli {
namespace {

// A text that does not parse is reported, and the default address lets the remaining rows run
// instead of throwing from an empty optional.
ServerAddress Address(const std::string& text) {
    std::optional<ServerAddress> address = ServerAddress::Parse(text);
    EXPECT_TRUE(address) << text;
    return address.value_or(ServerAddress());
}

TEST(ServerAddress, NormalisesSchemeHostAndDefaultPort) {
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"HTTP://Example.COM:80/Base/", "http://example.com/Base/", 80},
        {"https://example.com", "https://example.com/", 443},
        {"http://example.com:8080/a?b=c", "http://example.com:8080/a?b=c", 8080},
        {"http://[::1]:5000/", "http://[::1]:5000/", 5000},
        {"http://h/#/app/", "http://h/", 80},
        // Only ASCII letters are lowered; the rest is libcurl's IDNA conversion's to map.
        {"http://B\u00DCCHER.example/", "http://b\u00DCcher.example/", 80},
        {"http://\u0130nfo.invalid/", "http://\u0130nfo.invalid/", 80},
    };
    for (const auto& [text, normal, port] : cases) {
        ServerAddress address = Address(text);
        EXPECT_EQ(address.Text(), normal);
        EXPECT_EQ(address.Port(), port);
        EXPECT_TRUE(address.IsHttp());
    }
    EXPECT_FALSE(ServerAddress::Parse("example.com/"));
    EXPECT_FALSE(ServerAddress::Parse("/relative/"));
    EXPECT_FALSE(ServerAddress::Parse("http://"));
    EXPECT_FALSE(ServerAddress::Parse(std::string("http://a/\0b/", 12)));
    EXPECT_FALSE(Address("ftp://example.com/").IsHttp());
}

TEST(ServerAddress, ResolvesRelativeReferences) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"http://h/base/", "api/projects", "http://h/base/api/projects"},
        {"http://h/base", "api/projects", "http://h/api/projects"},
        {"http://h:1", "api/projects", "http://h:1/api/projects"},
        {"http://h/b/", "api/p/x/describe/Order%20Line",
         "http://h/b/api/p/x/describe/Order%20Line"},
        {"http://h/b/", "api/p/x/describe/%2E%2E", "http://h/b/api/p/x/describe/%2E%2E"},
        {"http://h/b/", "api/p/x/history/y?before=c1&limit=5",
         "http://h/b/api/p/x/history/y?before=c1&limit=5"},
    };
    for (const auto& [base, reference, resolved] : cases)
        EXPECT_EQ(Address(base).Resolve(reference), resolved);
}

TEST(ClientOptions, ParsesTheServerLine) {
    const std::vector<std::pair<std::string, std::string>> good = {
        {"server = http://a.example/x", "http://a.example/x/"},
        {"# c\r\n; c\r\n   # indented comment\r\nserver=https://A.example\r\n",
         "https://a.example/"},
        {"server = http://first/\nserver = http://second/", "http://second/"},
        {"server = http://a.example/x#/app", "http://a.example/x/"},
    };
    for (const auto& [text, server] : good) {
        auto [options, error] = ClientOptions::Parse(text);
        ASSERT_TRUE(options) << *error;
        EXPECT_FALSE(error);
        EXPECT_EQ(options->Server.Text(), server);
    }
    // Lines count from 1, blank ones included, and option names keep their case. The lengths 21
    // and 65 carry a null byte through, which the message has to quote along with the "b" after
    // it.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"", "The server option is missing."},
        {"\n# only\n", "The server option is missing."},
        {"Server = http://a/", "Line 1: unknown option 'Server'."},
        {"\n\n  x y ", "Line 3: expected 'key = value', got 'x y'."},
        {" = http://a/", "Line 1: unknown option ''."},
        {"server = mailto:x", "Line 1: server has to be an http or https URL, got 'mailto:x'."},
        {"server = http://a/\nserver = //b/", "Line 2: server has to be an http or https URL, "
                                              "got '//b/'."},
        {std::string("\nserver = http://a/\0b", 21),
         std::string("Line 2: server has to be an http or https URL, got 'http://a/\0b'.", 65)},
    };
    for (const auto& [text, message] : bad) {
        auto [options, error] = ClientOptions::Parse(text);
        EXPECT_FALSE(options);
        EXPECT_EQ(error, message);
    }
}

TEST(Records, PrintedFormsAndEquality) {
    CliEnvironment environment("/home/ann/.local/share/Tovak", "secret-token");
    EXPECT_EQ(environment.ToString(), "CliEnvironment { Root = /home/ann/.local/share/Tovak }");
    EXPECT_EQ(environment.ToString().find("secret"), std::string::npos);
    EXPECT_EQ(environment, CliEnvironment("/home/ann/.local/share/Tovak", "secret-token"));
    EXPECT_FALSE(environment == CliEnvironment("/home/ann/.local/share/Tovak"));
    EXPECT_EQ(std::hash<CliEnvironment>{}(environment),
              std::hash<CliEnvironment>{}(CliEnvironment(environment.Root, environment.Token)));

    ClientOptions options(Address("HTTP://Example.com:80/x/"));
    EXPECT_EQ(options.ToString(), "ClientOptions { Server = http://example.com/x/ }");
    EXPECT_EQ(options, ClientOptions(Address("http://example.com/x/")));
    EXPECT_FALSE(options == ClientOptions(Address("http://example.com/y/")));
}

TEST(LocalServerFile, ReadsThreeLinesOrNothing) {
    std::optional<LocalServerFile> file =
        LocalServerFile::Read("\r\n http://127.0.0.1:5123 \r\n\r\nlocal-a1\r\n+17\r\n");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Url.Text(), "http://127.0.0.1:5123/");
    EXPECT_EQ(file->Directory, "local-a1");
    EXPECT_EQ(file->ProcessId, 17);
    // In turn: a fourth line, a missing id, a relative address, a fraction, one more than the
    // largest 32-bit int, and hexadecimal.
    for (const char* text :
         {"http://a/\nlocal\n1\nextra", "http://a/\nlocal", "a/b\nlocal\n1",
          "http://a/\nlocal\n1.5", "http://a/\nlocal\n2147483648", "http://a/\nlocal\n0x10"})
        EXPECT_FALSE(LocalServerFile::Read(text)) << text;
    EXPECT_TRUE(LocalServerFile::Read("ftp://a/\nlocal\n-2147483648"));
}

TEST(Processes, RunningMeansAliveAndNotAZombie) {
    EXPECT_TRUE(IsProcessRunning(static_cast<int>(::getpid())));
    // To kill, 0 and -1 mean groups of processes, so neither may pass for one running process.
    EXPECT_FALSE(IsProcessRunning(0));
    EXPECT_FALSE(IsProcessRunning(-1));
    // The loop allows the child about a second to end. The first check then runs before waitpid,
    // while the child still has its process entry, and the second after that entry is gone.
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    // Until it is waited for, the finished child is a zombie.
    for (int i = 0; i < 1000 && IsProcessRunning(child); ++i)
        ::usleep(1000);
    EXPECT_FALSE(IsProcessRunning(child));
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(IsProcessRunning(child));
}

TEST(Text, EscapingTrimmingAndComparing) {
    EXPECT_EQ(text::EscapeData("aZ09-._~ /?#&=+%\xC3\xA9"),
              "aZ09-._~%20%2F%3F%23%26%3D%2B%25%C3%A9");
    EXPECT_EQ(text::Trim("\xC2\xA0 \t a b \r\n"), "a b");
    // Relies on the C.UTF-8 locale; with ASCII mapping alone é (C3 A9) and É (C3 89) would differ.
    EXPECT_TRUE(text::EqualsIgnoreCase("Caf\xC3\xA9", "CAF\xC3\x89"));
    EXPECT_TRUE(text::EqualsIgnoreCase("Shop", "sHOP"));
    EXPECT_FALSE(text::EqualsIgnoreCase("Shop", " Shop"));
    // The literal is split because a hex escape would take the "b" as another digit. The closing
    // C3 is a sequence cut short and gets its own U+FFFD.
    EXPECT_EQ(text::DecodeUtf8("a\xFF"
                               "b\xC3"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    EXPECT_TRUE(text::HasControlCharacter("a\x7F"));
    EXPECT_TRUE(text::HasControlCharacter("a\xC2\x85"));
    EXPECT_FALSE(text::HasControlCharacter("a b \xC3\xA9"));
    EXPECT_EQ(text::Lower("B\u00DCCHER.Example \u0130nfo"), "b\u00DCcher.example \u0130nfo");
}

TEST(Text, VisibleShowsControlCharactersAndKeepsTheRest) {
    using namespace std::string_literals;
    // The s suffix keeps the null byte in the first row. A CR without an LF is escaped whether or
    // not line breaks are kept.
    const std::vector<std::tuple<std::string, bool, std::string>> cases = {
        {"a\0b\x1B]0;title\ac"s, false, "a\\u0000b\\u001B]0;title\\u0007c"},
        {"tab\tstays, del\x7F and C1 \xC2\x9B go", false,
         "tab\tstays, del\\u007F and C1 \\u009B go"},
        {"line\r\nforged\rover\n", false, "line\\u000D\\u000Aforged\\u000Dover\\u000A"},
        {"line\r\nforged\rover\n", true, "line\r\nforged\\u000Dover\n"},
        {"Caf\xC3\xA9 <&> \xFF", false, "Caf\xC3\xA9 <&> \xEF\xBF\xBD"},
    };
    for (const auto& [input, keepLineBreaks, shown] : cases)
        EXPECT_EQ(text::Visible(input, keepLineBreaks), shown) << input;
}

// A socket that accepts connections and never answers.
class SilentServer {
  public:
    // Nothing calls accept: the kernel completes connections for the listen queue, so a client
    // connects and then waits.
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
        // Port 0 in the bound address asked for any free port; getsockname tells which one was
        // given.
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    // A copy would close the same descriptor a second time.
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    ~SilentServer() { ::close(fd_); }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(CurlClient, ASilentServerTimesOutAndAClosedPortIsATransportFailure) {
    std::unique_ptr<HttpClient> http = MakeCurlClient(std::chrono::seconds(1));
    SilentServer silent;
    // The connection succeeds here, so what runs out is the one second for an answer. Port 1 is
    // expected to have no listener and refuses at once.
    EXPECT_THROW(http->Send({"GET", silent.Url(), std::nullopt, HttpBody::None()}), RequestTimeout);
    EXPECT_THROW(http->Send({"GET", "http://127.0.0.1:1/", std::nullopt, HttpBody::None()}),
                 TransportError);
}

} // namespace
} // namespace tovak::cli

TEST(CurlClient, RedirectsNeverLeaveTls) {
    // A request begun over https may only be sent on to https, while one begun over http may move
    // up. The scheme counts in either case.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://tovak.example/api/projects", "https"},
        {"HTTPS://tovak.example/", "https"},
        {"http://tovak.example/api/projects", "http,https"},
        {"http://localhost:5000/", "http,https"},
    };
    for (const auto& [url, protocols] : cases)
        EXPECT_EQ(tovak::cli::RedirectProtocols(url), protocols) << url;
}
