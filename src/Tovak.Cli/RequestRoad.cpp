/*
 * Carries each request from a command to the HTTP client and its answer back. SendRaw adds the
 * server address and token and returns any status; Send builds on it, parses the body and turns
 * failures into exceptions, while Raw prints the bytes unparsed. Reading, parsing and formatting
 * share one guard that reports exhausted memory as a fault of the answer's size. The remaining
 * helpers build the paths and query strings that callers pass in.
 */
#include "Tovak.Cli/Cli.h"

#include "Tovak.Cli/Text.h"
#include "contracts/SafeJson.h"

#include <map>
#include <new>

namespace tovak::core {

// There is no leading slash: under RFC 3986 resolution, "/api/p/..." would discard a path in the
// server's address, while this form is kept below that path's last slash.
std::string AgentPaths::Of(const Uuid& project) {
    return "api/p/" + project.ToString();
}

} // namespace tovak::core

namespace tovak::cli {
namespace {

// Built on the first call and returned by reference, so the find and end calls in StatusName work
// on the same map.
const std::map<int, std::string_view>& StatusNames() {
    static const std::map<int, std::string_view> names = {
        {400, "BadRequest"},
        {401, "Unauthorized"},
        {402, "PaymentRequired"},
        {403, "Forbidden"},
        {404, "NotFound"},
        {405, "MethodNotAllowed"},
        {406, "NotAcceptable"},
        {407, "ProxyAuthenticationRequired"},
        {408, "RequestTimeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "LengthRequired"},
        {412, "PreconditionFailed"},
        {413, "RequestEntityTooLarge"},
        {414, "RequestUriTooLong"},
        {415, "UnsupportedMediaType"},
        {416, "RequestedRangeNotSatisfiable"},
        {417, "ExpectationFailed"},
        {421, "MisdirectedRequest"},
        {422, "UnprocessableEntity"},
        {423, "Locked"},
        {424, "FailedDependency"},
        {426, "UpgradeRequired"},
        {428, "PreconditionRequired"},
        {429, "TooManyRequests"},
        {431, "RequestHeaderFieldsTooLarge"},
        {451, "UnavailableForLegalReasons"},
        {500, "InternalServerError"},
        {501, "NotImplemented"},
        {502, "BadGateway"},
        {503, "ServiceUnavailable"},
        {504, "GatewayTimeout"},
        {505, "HttpVersionNotSupported"},
        {506, "VariantAlsoNegotiates"},
        {507, "InsufficientStorage"},
        {508, "LoopDetected"},
        {510, "NotExtended"},
        {511, "NetworkAuthenticationRequired"},
    };
    return names;
}

// The tree keeps the answer's bytes and refers into them, so they are not held twice.
json::NodePtr ParseAnswer(std::string&& bytes, std::size_t memoryLimit) {
    // An empty body is not a parse error: it becomes a null pointer, which callers have to expect
    // even from a successful Send.
    if (bytes.empty())
        return nullptr;
    data::SafeJsonResult<json::NodePtr> parsed =
        data::SafeJson::ParseOwned(std::move(bytes), memoryLimit);
    if (parsed.Error)
        return json::Node::MakeString(text::DecodeUtf8(bytes));
    return parsed.Value;
}

// Running out of memory while an answer is read or held is the answer's size, whichever
// allocation it hits first.
template <class Action> auto HoldingAnswer(Action action) {
    // Only bad_alloc is translated; transport errors, time-outs and AnswerTooLarge pass through
    // unchanged.
    try {
        return action();
    } catch (const std::bad_alloc&) {
        throw AnswerNeedsMemory();
    }
}

} // namespace

// A code outside the table is named by its number, so StatusText gives "404 NotFound" for 404 but
// "418 418" for 418.
std::string StatusName(int status) {
    auto found = StatusNames().find(status);
    return found != StatusNames().end() ? std::string(found->second) : std::to_string(status);
}

std::string StatusText(int status) {
    return std::to_string(status) + " " + StatusName(status);
}

HttpAnswer Cli::SendRaw(const std::string& method, const std::string& path, const HttpBody& body,
                        AnswerSink* sink) {
    CliConnection& connection = Connection();
    // A token fault stops the command before anything is sent.
    if (connection.TokenFault)
        throw CliException(*connection.TokenFault);
    HttpRequest request{method, connection.Server.Resolve(path), connection.Token, body, sink};
    return HoldingAnswer([&] { return Http.Send(request); });
}

json::NodePtr Cli::Send(const std::string& method, const std::string& path, const HttpBody& body,
                        bool keepFailureBody) {
    HttpAnswer answer = SendRaw(method, path, body);
    // Tested before the body is parsed, so the sign-in hint appears whatever the server wrote.
    // Whether a token was sent decides between an ended session and never having signed in.
    if (answer.status == 401) {
        const CliConnection& connection = Connection();
        if (connection.Token)
            throw CliException("The session for " + connection.Server.Text() +
                               " ended. Run 'tovak login <email>'.");
        throw CliException("Not signed in to " + connection.Server.Text() +
                           ". Run 'tovak login <email>'.");
    }
    json::NodePtr value =
        HoldingAnswer([&] { return ParseAnswer(std::move(answer.bytes), AnswerMemoryLimit); });
    if (answer.status < 400)
        return value;
    // With keepFailureBody, a failed answer that is an object with a null "error" is returned like
    // a success. The status is not passed on, so the caller must judge the result from the object
    // itself.
    if (keepFailureBody && value && value->IsObject() && json::IsNull(value->Find("error")))
        return value;
    // The server's own "error" text is preferred; without a string there, a 409 is reported as
    // "409 Conflict".
    throw CliException(ErrorOf(value).value_or(StatusText(answer.status)));
}

std::optional<std::string> Cli::ErrorOf(const json::NodePtr& value) {
    if (!value || !value->IsObject())
        return std::nullopt;
    const json::Node* error = value->Find("error");
    if (!error || !error->IsString())
        return std::nullopt;
    return text::Visible(error->StringValue());
}

std::string Cli::Text(const json::NodePtr& value) {
    return json::Write(value, json::WriteOptions{true, json::Escaping::Minimal});
}

int Cli::Print(const json::NodePtr& value) {
    // Formatting can need far more memory than the tree's source bytes, so it runs under the same
    // guard as the parsing.
    WriteLine(HoldingAnswer([&] { return Text(value); }));
    return 0;
}

int Cli::Raw(const std::string& method, const std::string& path) {
    HttpAnswer answer = SendRaw(method, path);
    // The body of a failed answer is dropped, and a 401 gives just "401 Unauthorized", without the
    // sign-in hint of Send.
    if (answer.status >= 400)
        throw CliException(StatusText(answer.status));
    WriteLine(answer.bytes); // made visible as it is written, without a copy of the page
    return 0;
}

// A pair without a value is left out, but an empty value stays: a=1, b unset and c="" give
// "?a=1&c=". Keys go in unescaped, so they must be plain names. With nothing to send the result is
// empty and can be appended to a path as it is.
std::string
Cli::QueryString(const std::vector<std::pair<std::string, std::optional<std::string>>>& pairs) {
    std::string result;
    for (const auto& [key, value] : pairs) {
        if (!value)
            continue;
        result += result.empty() ? "?" : "&";
        result += key + "=" + text::EscapeData(*value);
    }
    return result;
}

// The text brings its own "?", so it fits only after a path that has no query yet.
std::string Cli::DryRun() const {
    return Args.Flag("dry-run") ? "?dryRun=true" : "";
}

std::string Cli::EscapeSegment(std::string_view segment) {
    return text::EscapeSegment(segment);
}

} // namespace tovak::cli
