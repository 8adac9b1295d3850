#pragma once

#include "Tovak.Cli/CliException.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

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

// The largest answer held in memory: a larger one is refused rather than grown into.
inline constexpr std::uint64_t MaxAnswerBytes = std::uint64_t{1} << 30;

// An answer that would be held in memory is larger than the client's limit.
class AnswerTooLarge : public CliException {
  public:
    AnswerTooLarge()
        : CliException("The server's answer is larger than 1 GiB, more than tovak holds in "
                       "memory.") {}
};

// An answer, or what tovak made of it, took more memory than it may hold for one answer.
class AnswerNeedsMemory : public CliException {
  public:
    AnswerNeedsMemory()
        : CliException("The server's answer needs more memory than tovak holds for one answer.") {}
};

// Where the body of an answer goes while it arrives, in place of HttpAnswer::bytes. Begin is
// called once, with the final status, after the whole header block and before the first byte
// (also when the body is empty); an exception from either call stops the transfer and
// comes out of Send.
class AnswerSink {
  public:
    virtual ~AnswerSink() = default;
    virtual void Begin(int status) = 0;
    virtual void Write(std::string_view bytes) = 0;
};

// A request body: none, JSON bytes (application/json; charset=utf-8), or a file streamed from
// disk as application/octet-stream (with its length when it is a regular file whose file system
// reports true sizes, else chunked), sent once the server has agreed to take it.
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
    AnswerSink* sink = nullptr; // none: the body is collected in HttpAnswer::bytes
};

struct HttpAnswer {
    int status = 0;
    std::string bytes; // empty when the request had a sink
};

// The HTTP client of a run. Send throws TransportError or RequestTimeout (an answer cut off
// anywhere before its end is a TransportError), IoError for an upload file that cannot be read
// to its end, AnswerTooLarge, or what a sink threw; an error status is an answer like any other.
class HttpClient {
  public:
    virtual ~HttpClient() = default;
    virtual HttpAnswer Send(const HttpRequest& request) = 0;
};

// The libcurl client: one handle for the whole run, redirects followed, HTTP/1.1, one time-out
// over the whole exchange, only http and https. A redirect is refused, as a TransportError,
// when it leads to another scheme, from https to http, or to another origin that would be sent
// the request's body. Answers without a sink are held in memory up to `maxAnswer` bytes.
std::unique_ptr<HttpClient> MakeCurlClient(std::chrono::seconds timeout = std::chrono::seconds(600),
                                           std::uint64_t maxAnswer = MaxAnswerBytes);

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
