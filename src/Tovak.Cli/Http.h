#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tovak::cli {

// The server could not be reached or the exchange broke off; the message is the transport's.
class TransportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The exchange did not finish within the client's time-out.
class RequestTimeout : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A request body: none, JSON bytes (application/json; charset=utf-8), or a file streamed from
// disk as application/octet-stream.
struct HttpBody {
    enum class Kind { None, Json, File };
    Kind kind = Kind::None;
    std::string json;
    std::filesystem::path file;

    static HttpBody None() { return {}; }
    static HttpBody Json(std::string bytes) { return {Kind::Json, std::move(bytes), {}}; }
    static HttpBody File(std::filesystem::path path) { return {Kind::File, {}, std::move(path)}; }
};

struct HttpRequest {
    std::string method;
    std::string url; // absolute http or https address
    std::optional<std::string> bearerToken;
    HttpBody body;
};

struct HttpAnswer {
    int status = 0;
    std::string bytes;
};

// The HTTP client of a run. Send throws TransportError or RequestTimeout; an error status is an
// answer like any other.
class HttpClient {
  public:
    virtual ~HttpClient() = default;
    virtual HttpAnswer Send(const HttpRequest& request) = 0;
};

// The libcurl client: one handle for the whole run, redirects followed, HTTP/1.1, one time-out
// over the whole exchange, only http and https.
std::unique_ptr<HttpClient>
MakeCurlClient(std::chrono::seconds timeout = std::chrono::seconds(600));

// The schemes a redirect of a request to `url` may lead to: a request that started over https
// never follows to plain http, where it would re-send its body (a password, a change set) and
// headers in the clear.
const char* RedirectProtocols(const std::string& url);

// An absolute address parsed by libcurl's URL interface.
class ServerAddress {
  public:
    // Parses an absolute URI of any scheme; none when the text is not one.
    static std::optional<ServerAddress> Parse(const std::string& text);

    const std::string& Text() const { return text_; }     // normalised absolute form
    const std::string& Scheme() const { return scheme_; } // lower case
    const std::string& Host() const { return host_; }     // lower case
    int Port() const { return port_; }                    // the scheme's default when not given
    bool IsHttp() const { return scheme_ == "http" || scheme_ == "https"; }

    // A relative reference resolved against this address (RFC 3986).
    std::string Resolve(const std::string& reference) const;

    bool operator==(const ServerAddress& other) const { return text_ == other.text_; }

  private:
    std::string text_;
    std::string scheme_;
    std::string host_;
    int port_ = 0;
};

} // namespace tovak::cli
