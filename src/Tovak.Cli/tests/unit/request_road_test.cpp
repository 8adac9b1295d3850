/*
 * Drives the command line client against a scripted transport and string streams, so that
 * requests, answers, printed text and exit codes can be checked without a network. Some tests go
 * through a whole run with Main; others only parse the arguments and then call one step, such as
 * Send, DryRun or IdArgument, directly. The rest check static helpers and free functions that need
 * no run at all. Each run owns its own transport and streams, so no output or recorded request
 * carries over between cases.
 */
#include "Tovak.Cli/Cli.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tovak::cli {
namespace {

// A transport that records each request and answers from a script.
class FakeHttp : public HttpClient {
  public:
    // Unless a test replaces the script, every request succeeds with an empty body.
    std::function<HttpAnswer(const HttpRequest&)> answer = [](const HttpRequest&) {
        return HttpAnswer{200, ""};
    };
    std::vector<HttpRequest> requests;

    // The request is recorded before the script runs, so it is kept even when the script throws to
    // play a failed connection.
    HttpAnswer Send(const HttpRequest& request) override {
        requests.push_back(request);
        return answer(request);
    }
};

// Members are constructed in the order they are declared, so cli must stay last: its constructor
// is handed the transport and the three streams, which have to exist by then.
struct CliRun {
    FakeHttp http;
    std::istringstream input;
    std::ostringstream output;
    std::ostringstream error;
    Cli cli;

    explicit CliRun(std::optional<std::string> token = "tok")
        : cli(CliEnvironment("/nonexistent/tovak-data", std::move(token)), http, input, output,
              error, true) {}

    // Runs a whole command and returns its exit code. The server is given as two words here and as
    // one --server=... word in Arguments, so both spellings are exercised.
    int Main(std::vector<std::string> words) {
        words.push_back("--server");
        words.push_back("http://tovak.test:8080/base");
        return cli.RunAsync(words);
    }

    // Parses the arguments of a run without sending anything.
    void Arguments(std::vector<std::string> words) {
        words.push_back("--server=http://tovak.test:8080/base");
        // Before "::" only types and namespaces are looked up, so this names the parser type and
        // not the method it stands in.
        cli.Args = Arguments::Parse(words);
    }
};

TEST(RequestRoad, TimeOutAndTransportFailuresNameTheServer) {
    struct Case {
        std::function<HttpAnswer(const HttpRequest&)> answer;
        std::string error;
    };
    // The transport's own text is shown for a failed connection but dropped for a timeout. Both
    // messages show the server with a closing slash that the option did not have, and end in CRLF.
    const std::vector<Case> cases = {
        {[](const HttpRequest&) -> HttpAnswer { throw RequestTimeout("Operation timed out"); },
         "http://tovak.test:8080/base/ did not answer in time.\r\n"},
        {[](const HttpRequest&) -> HttpAnswer { throw TransportError("Connection refused"); },
         "Cannot reach http://tovak.test:8080/base/: Connection refused\r\n"},
    };
    for (const Case& c : cases) {
        CliRun run;
        run.http.answer = c.answer;
        EXPECT_EQ(run.Main({"projects"}), 1);
        EXPECT_EQ(run.error.str(), c.error);
        EXPECT_EQ(run.output.str(), "");
    }
}

TEST(RequestRoad, RequestsResolveUnderTheServerAndCarryTheToken) {
    CliRun run;
    // The number 2.50 must come out as 2.50 and not 2.5: the printed answer is laid out anew, but
    // keeps the digits the server sent.
    run.http.answer = [](const HttpRequest&) { return HttpAnswer{200, "[1, 2.50]"}; };
    EXPECT_EQ(run.Main({"projects"}), 0);
    ASSERT_EQ(run.http.requests.size(), 1u);
    const HttpRequest& request = run.http.requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "http://tovak.test:8080/base/api/projects");
    EXPECT_EQ(request.bearerToken, "tok");
    EXPECT_EQ(request.body.kind, HttpBody::Kind::None);
    EXPECT_EQ(run.output.str(), "[\r\n  1,\r\n  2.50\r\n]\r\n");
}

struct SendCase {
    int status;
    // With keepFailureBody set, a refusal whose body is a JSON object without a string "error" can
    // come back as a value instead of an exception.
    std::string body;
    bool keepFailureBody;
    std::optional<std::string> failure; // none: the answer comes back
};

TEST(RequestRoad, SendMapsStatusesAndKeepsRefusalsOnlyWhenAsked) {
    // The 409 body with a null error is returned when asked for and otherwise fails as "409
    // Conflict". A string error becomes the message even when bodies are kept. Empty, non-object
    // and unparsable bodies fall back to the status text, and 401 reports the ended session
    // whatever its body holds.
    const std::vector<SendCase> cases = {
        {200, "", false, std::nullopt},
        {409, R"({"error": null, "saved": false})", true, std::nullopt},
        {422, R"({"saved": false})", true, std::nullopt},
        {409, R"({"error": null, "saved": false})", false, "409 Conflict"},
        {409, R"({"error": "Stale model."})", true, "Stale model."},
        {500, "", true, "500 InternalServerError"},
        {400, "[]", true, "400 BadRequest"},
        {400, "not json", true, "400 BadRequest"},
        {401, R"({"saved": false})", true,
         "The session for http://tovak.test:8080/base/ ended. "
         "Run 'tovak login <email>'."},
    };
    for (const SendCase& c : cases) {
        CliRun run;
        run.Arguments({"save"});
        run.http.answer = [&](const HttpRequest&) { return HttpAnswer{c.status, c.body}; };
        try {
            // Send is called directly so that its exception arrives here; a run through Main turns
            // failures into an exit code and error text.
            json::NodePtr value = run.cli.Send("POST", "x", HttpBody::None(), c.keepFailureBody);
            EXPECT_FALSE(c.failure) << c.status << " " << c.body;
            // An empty success body gives a null node, which prints as "null". It is handled apart
            // because there is no JSON text to parse for the expected value.
            EXPECT_EQ(Cli::Text(value), c.body.empty() ? "null" : Cli::Text(json::Parse(c.body)));
        } catch (const CliException& failure) {
            EXPECT_EQ(std::optional<std::string>(failure.what()), c.failure) << c.body;
        }
    }
}

TEST(RequestRoad, AnAnswerThatNeedsTooMuchMemoryFailsInPlainWords) {
    // 1000 digits, 999 commas and two brackets make 2001 bytes. The limits below are therefore
    // 8004 bytes, about 8 for each number, and 20010, about 20 for each; the first is too small
    // for the tree and the second is enough.
    std::string numbers = "[";
    for (int i = 0; i < 1000; ++i)
        numbers += i > 0 ? ",7" : "7";
    numbers += "]";
    const std::string message =
        "The server's answer needs more memory than tovak holds for one answer.\r\n";
    struct Case {
        std::size_t limit;
        std::function<HttpAnswer(const HttpRequest&)> answer;
        std::string error; // empty: the answer is printed
    };
    const std::vector<Case> cases = {
        // Its tree would pass the bound: refused before it is built.
        {numbers.size() * 4,
         [&](const HttpRequest&) {
             return HttpAnswer{200, numbers};
         },
         message},
        {numbers.size() * 10,
         [&](const HttpRequest&) {
             return HttpAnswer{200, numbers};
         },
         ""},
        // Memory ran out anyway, here while the answer arrived.
        {numbers.size() * 10, [](const HttpRequest&) -> HttpAnswer { throw std::bad_alloc(); },
         message},
    };
    for (const Case& c : cases) {
        CliRun run;
        // The limit has to be set before Main, which sends the request and reads the answer in one
        // go.
        run.cli.AnswerMemoryLimit = c.limit;
        run.http.answer = c.answer;
        EXPECT_EQ(run.Main({"projects"}), c.error.empty() ? 0 : 1);
        EXPECT_EQ(run.error.str(), c.error);
        if (c.error.empty())
            EXPECT_EQ(run.output.str(), Cli::Text(json::Parse(numbers)) + "\r\n");
        else
            EXPECT_EQ(run.output.str(), "");
    }
}

TEST(RequestRoad, ErrorOfReadsOnlyAStringErrorMember) {
    // An empty string is still an error text and differs from none. The member name is
    // case-sensitive, and a value that is not an object, even the string "error", has no error.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"error": "x"})", "x"}, {R"({"error": ""})", ""},    {R"({"error": null})", {}},
        {R"({"error": 1})", {}},    {R"({"error": ["x"]})", {}}, {R"({"Error": "x"})", {}},
        {R"(["error"])", {}},       {R"("error")", {}},
    };
    for (const auto& [body, error] : cases)
        EXPECT_EQ(Cli::ErrorOf(json::Parse(body)), error) << body;
    EXPECT_EQ(Cli::ErrorOf(nullptr), std::nullopt);
}

TEST(RequestRoad, QueryStringKeepsOrderAndEscapesValues) {
    using Pairs = std::vector<std::pair<std::string, std::optional<std::string>>>;
    EXPECT_EQ(Cli::QueryString({}), "");
    // Pairs without a value are left out, and with none left there is no question mark either. An
    // empty value is kept, as "?b=" below shows.
    EXPECT_EQ(Cli::QueryString(Pairs{{"a", std::nullopt}, {"b", std::nullopt}}), "");
    EXPECT_EQ(Cli::QueryString(Pairs{{"before", "c1"}, {"limit", "5"}}), "?before=c1&limit=5");
    EXPECT_EQ(Cli::QueryString(Pairs{{"a", std::nullopt}, {"b", ""}}), "?b=");
    // Escaping works on UTF-8 bytes, so the two bytes of one accented letter become %C3%A9. A
    // space becomes %20, which leaves a plus sign to be written as %2B; the marks ~ . _ - stay as
    // they are.
    EXPECT_EQ(Cli::QueryString(Pairs{{"q", "a b&c=\xC3\xA9/~._-+"}}),
              "?q=a%20b%26c%3D%C3%A9%2F~._-%2B");
}

TEST(RequestRoad, DryRunFollowsTheFlag) {
    // The bare flag turns the dry run on, and so does the value "no"; "false" turns it off.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"save"}, ""},
        {{"save", "--dry-run"}, "?dryRun=true"},
        {{"save", "--dry-run=no"}, "?dryRun=true"},
        {{"save", "--dry-run=false"}, ""},
    };
    for (const auto& [words, expected] : cases) {
        CliRun run;
        run.Arguments(words);
        EXPECT_EQ(run.cli.DryRun(), expected);
    }
}

TEST(RequestRoad, PathSegmentsCannotClimb) {
    // A segment that is exactly one or two dots would be read as a path step, so its dots are
    // escaped. In "../x" escaping the slash is enough, since the text then stays one segment.
    EXPECT_EQ(Cli::EscapeSegment("."), "%2E");
    EXPECT_EQ(Cli::EscapeSegment(".."), "%2E%2E");
    EXPECT_EQ(Cli::EscapeSegment("..."), "...");
    EXPECT_EQ(Cli::EscapeSegment("../x"), "..%2Fx");
    EXPECT_EQ(Cli::EscapeSegment("Order Line"), "Order%20Line");
}

TEST(RequestRoad, TextEscapesMinimally) {
    // The escaped letter in the input comes out as plain UTF-8, and characters such as < and &
    // stay literal. Quotation mark, backslash and control characters keep their escapes, and empty
    // containers stay on one line.
    json::NodePtr value = json::Parse(R"({"s": "\u00e9<>&'+`\"\\\n\u0001", "e": {}, "a": []})");
    EXPECT_EQ(Cli::Text(value), "{\r\n  \"s\": \"\xC3\xA9<>&'+`\\\"\\\\\\n\\u0001\",\r\n"
                                "  \"e\": {},\r\n  \"a\": []\r\n}");
    EXPECT_EQ(Cli::Text(nullptr), "null");
}

TEST(StatusNames, NamedAndUnnamedCodes) {
    const std::vector<std::pair<int, std::string>> named = {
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
    for (const auto& [code, name] : named)
        EXPECT_EQ(StatusText(code), std::to_string(code) + " " + name);
    // A code without a name repeats its number in the name's place, so 418 gives "418 418".
    for (int code : {418, 419, 420, 425, 427, 430, 450, 499, 509, 512, 599})
        EXPECT_EQ(StatusText(code), std::to_string(code) + " " + std::to_string(code));
}

TEST(Positionals, RequiredAndIdArguments) {
    CliRun run;
    // Index 0 is the command word itself. The --server word that Arguments appends is an option
    // and takes no index, so index 3 is empty.
    run.Arguments({"history", " {0F8FAD5B-D9CB-469F-A165-70867728950E} ", "42"});
    EXPECT_EQ(run.cli.Positional(0), "history");
    EXPECT_EQ(run.cli.Positional(3), std::nullopt);
    EXPECT_EQ(run.cli.Positional(-1), std::nullopt);
    EXPECT_EQ(run.cli.IdArgument(1).ToString(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    // The hint in the second message takes its command from this run's first word, history.
    const std::vector<std::pair<int, std::string>> failures = {
        {2, "'42' is not an object id."},
        {3, "Missing object id. Run 'tovak help history'."},
    };
    for (const auto& [index, message] : failures) {
        try {
            run.cli.IdArgument(index);
            ADD_FAILURE() << message;
        } catch (const CliException& failure) {
            EXPECT_EQ(failure.what(), message);
        }
    }
}

TEST(UuidForms, AcceptedAndRefused) {
    const std::string canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
    for (const std::string& text : {canonical, std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"),
                                    std::string("0f8fad5bd9cb469fa16570867728950e"),
                                    std::string("{0f8fad5b-d9cb-469f-a165-70867728950e}"),
                                    std::string("(0f8fad5b-d9cb-469f-a165-70867728950e)"),
                                    std::string(" \t0f8fad5b-d9cb-469f-a165-70867728950e\n"),
                                    std::string("\u00A00f8fad5b-d9cb-469f-a165-70867728950e"
                                                "\u2003\u3000")}) {
        std::optional<Uuid> id = ParseUuid(text);
        // This must stop the test on failure, because the next line dereferences the optional.
        ASSERT_TRUE(id) << text;
        EXPECT_EQ(id->ToString(), canonical);
    }
    // Refused here are text that is too short, an id lacking its last digit, a brace closed by a
    // parenthesis, a letter that is no hex digit, and a hyphen one place too late.
    for (const std::string& text :
         {std::string("42"), std::string(""), std::string("0f8fad5b-d9cb-469f-a165-70867728950"),
          std::string("{0f8fad5b-d9cb-469f-a165-70867728950e)"),
          std::string("0f8fad5b-d9cb-469f-a165-70867728950g"),
          std::string("0f8fad5bd-9cb-469f-a165-70867728950e")})
        EXPECT_FALSE(ParseUuid(text)) << text;
}

} // namespace
} // namespace tovak::cli
