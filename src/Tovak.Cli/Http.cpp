#include "Tovak.Cli/Http.h"

#include "Tovak.Cli/CliException.h"
#include "Tovak.Cli/FileTransfer.h"
#include "Tovak.Cli/Text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <exception>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace tovak::cli {
namespace {

// Owns the handle, so copying is ruled out: two copies would free it twice. A null handle from a
// failed curl_url() is harmless to the cleanup.
struct UrlHandle {
    CURLU* handle;
    explicit UrlHandle(CURLU* h) : handle(h) {}
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;
    ~UrlHandle() { curl_url_cleanup(handle); }
};

// Copies the part into a string and releases libcurl's own allocation with curl_free. A part the
// URL lacks gives no value.
std::optional<std::string> UrlPart(CURLU* url, CURLUPart part, unsigned flags) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr)
        return std::nullopt;
    std::string result = value;
    curl_free(value);
    return result;
}

// Folds ASCII letters only, whatever the locale, which is enough for URL schemes.
std::string Lower(std::string text) {
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

// Both the client's constructor and ServerAddress::Parse come through here, so whichever runs
// first initialises libcurl and later calls do nothing.
void EnsureCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> EnvironmentValue(const char* lower, const char* upper) {
    // The lower-case name wins. A variable that is set but empty counts as unset, so an empty
    // https_proxy still lets HTTPS_PROXY apply.
    for (const char* name : {lower, upper}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return std::string(value);
    }
    return std::nullopt;
}

// Not in every version of <linux/magic.h>.
constexpr unsigned long ConfigFsMagic = 0x62656570;

struct Headers {
    curl_slist* list = nullptr;
    Headers() = default;
    Headers(const Headers&) = delete;
    Headers& operator=(const Headers&) = delete;
    ~Headers() { curl_slist_free_all(list); }
    // curl_slist_append copies the line, so the caller's string need not outlive this call; the
    // list itself has to last until the transfer is over.
    void Add(const char* line) { list = curl_slist_append(list, line); }
};

// File systems of the kernel's attributes, whose files report a size of 0 or of one page
// whatever they hold.
bool ReportsNoTrueSize(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0)
        return true;
    switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BINFMTFS_MAGIC:
    case ConfigFsMagic:
        return true;
    default:
        return false;
    }
}

// The body of an upload, read from the open file as libcurl asks for it. A regular file that
// has a size, on a file system that reports true sizes, is sent with that length; anything else
// (a pipe, a FIFO, a /proc or /sys file) is read ahead by one block at opening: an empty one is
// sent with length 0, any other is streamed chunked, its length unknown until its end.
class UploadSource {
  public:
    explicit UploadSource(std::filesystem::path path) : path_(std::move(path)) {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            files::ThrowFileError(path_, errno);
        struct stat info {};
        if (::fstat(fd_, &info) != 0)
            Fail(errno);
        if (S_ISREG(info.st_mode) && info.st_size > 0 && !ReportsNoTrueSize(fd_)) {
            length_ = static_cast<curl_off_t>(info.st_size);
            sized_ = true;
            return;
        }
        ahead_.resize(ReadAhead);
        ahead_.resize(ReadSome(ahead_.data(), ahead_.size()));
        length_ = ahead_.empty() ? 0 : -1;
    }
    UploadSource(const UploadSource&) = delete;
    UploadSource& operator=(const UploadSource&) = delete;
    ~UploadSource() { ::close(fd_); }

    // The length to announce, or -1 for a chunked body.
    curl_off_t Length() const { return length_; }

    std::size_t Read(char* buffer, std::size_t size) {
        if (aheadAt_ < ahead_.size()) {
            std::size_t take = std::min(size, ahead_.size() - aheadAt_);
            std::memcpy(buffer, ahead_.data() + aheadAt_, take);
            aheadAt_ += take;
            return take;
        }
        if (!sized_) {
            std::size_t got = ReadSome(buffer, size);
            pastAhead_ = pastAhead_ || got > 0;
            return got;
        }
        // Only the announced bytes, even when the file has grown since.
        std::size_t left = static_cast<std::size_t>(length_ - sent_);
        if (left == 0)
            return 0;
        std::size_t got = ReadSome(buffer, std::min(size, left));
        if (got == 0)
            throw IoError("The file '" + path_.string() + "' ended early: it is shorter than " +
                          "when its upload began.");
        sent_ += static_cast<curl_off_t>(got);
        return got;
    }

    // Rewinds for a request that libcurl sends again (a redirect that keeps the body, a retry on
    // a fresh connection). A stream goes back only to its start, and only while all that it gave
    // is still in the block read ahead.
    bool Seek(curl_off_t offset, int origin) {
        if (!sized_) {
            if (offset != 0 || origin != SEEK_SET || pastAhead_)
                return false;
            aheadAt_ = 0;
            return true;
        }
        off_t at = ::lseek(fd_, static_cast<off_t>(offset), origin);
        if (at < 0)
            return false;
        sent_ = static_cast<curl_off_t>(at);
        return true;
    }

  private:
    static constexpr std::size_t ReadAhead = 64 * 1024;

    // Retries a read that a signal interrupted, so a result of 0 for a non-empty buffer means the
    // end of the input.
    std::size_t ReadSome(char* buffer, std::size_t size) {
        while (true) {
            ssize_t got = ::read(fd_, buffer, size);
            if (got >= 0)
                return static_cast<std::size_t>(got);
            if (errno != EINTR)
                Fail(errno);
        }
    }

    [[noreturn]] void Fail(int error) {
        throw IoError("Could not read the file '" + path_.string() + "': " + std::strerror(error) +
                      ".");
    }

    std::filesystem::path path_;
    int fd_ = -1;
    bool sized_ = false;
    curl_off_t length_ = -1;
    curl_off_t sent_ = 0;
    std::string ahead_;
    std::size_t aheadAt_ = 0;
    bool pastAhead_ = false; // a stream has given bytes beyond the block read ahead
};

// An announced Content-Length is reserved only this far ahead of the bytes: a server may announce
// far more than it sends.
constexpr std::uint64_t MaxAnswerReserve = std::uint64_t{64} << 20;

// The state of one exchange that libcurl's callbacks share. Each callback catches what it
// throws, keeps it and returns libcurl's abort value, so that nothing unwinds through libcurl;
// Send rethrows it once curl_easy_perform has returned.
struct Exchange {
    CURL* handle = nullptr;
    HttpBody::Kind body = HttpBody::Kind::None;
    // The pointers are borrowed: what they lead to belongs to Send or its caller and has to
    // outlive the transfer.
    AnswerSink* sink = nullptr;
    std::string* bytes = nullptr; // without a sink
    std::uint64_t maxAnswer = 0;
    UploadSource* upload = nullptr;

    int blockStatus = 0;                      // status of the header block being read
    std::optional<std::uint64_t> blockLength; // its Content-Length
    std::optional<std::string> blockLocation; // its Location
    int expectationFailures = 0;              // 417 blocks, one for each request
    bool headersEnded = false; // the blank line after a final (not 1xx, not redirect) status
    bool begun = false;
    std::exception_ptr failure;

    void Begin() {
        begun = true;
        if (sink != nullptr) {
            sink->Begin(blockStatus);
        } else if (blockLength) {
            if (*blockLength > maxAnswer)
                throw AnswerTooLarge();
            bytes->reserve(static_cast<std::size_t>(std::min(*blockLength, MaxAnswerReserve)));
        }
    }

    void Deliver(std::string_view data) {
        if (!begun)
            Begin();
        if (sink != nullptr) {
            sink->Write(data);
            return;
        }
        const std::uint64_t needed = bytes->size() + data.size();
        if (needed > maxAnswer)
            throw AnswerTooLarge();
        // Doubling as the bytes arrive, but not past an announced length that they approach.
        if (needed > bytes->capacity()) {
            std::uint64_t next = std::max<std::uint64_t>(needed, bytes->capacity() * 2);
            if (blockLength && *blockLength >= needed)
                next = std::min(next, *blockLength);
            bytes->reserve(static_cast<std::size_t>(next));
        }
        bytes->append(data);
    }

    // A status line starts a header block (redirects and 1xx answers make several); the blank
    // line ends it. libcurl reports success for an answer that broke off inside its headers, so
    // only a final block that reached its end counts as an answer. libcurl follows every 3xx
    // that names a Location, so such a block is checked before it is followed.
    void Header(std::string_view line) {
        if (line.starts_with("HTTP/")) {
            headersEnded = false;
            blockLength.reset();
            blockLocation.reset();
            std::size_t space = line.find(' ');
            blockStatus = space == std::string_view::npos
                              ? 0
                              : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
            expectationFailures += blockStatus == 417 ? 1 : 0;
        } else if (line == "\r\n" || line == "\n") {
            if (Redirected())
                CheckRedirect();
            headersEnded = blockStatus >= 200 && !Redirected();
        } else if (line.size() > 15 && EqualsAscii(line.substr(0, 15), "content-length:")) {
            blockLength = std::strtoull(std::string(line.substr(15)).c_str(), nullptr, 10);
        } else if (!blockLocation && line.size() > 9 &&
                   EqualsAscii(line.substr(0, 9), "location:")) {
            // The first one, as libcurl takes it.
            std::string_view value = line.substr(9);
            std::size_t first = value.find_first_not_of(" \t");
            std::size_t last = value.find_last_not_of(" \t\r\n");
            if (first != std::string_view::npos && last != std::string_view::npos)
                blockLocation = std::string(value.substr(first, last - first + 1));
        }
    }

    // The block is a redirect that libcurl follows.
    bool Redirected() const { return blockStatus >= 300 && blockStatus < 400 && blockLocation; }

    // Refuses a redirect before libcurl follows it: to a scheme other than http and https, from
    // https to plain http, or to another origin when the request's body would go with it. The
    // bearer token needs no check: libcurl drops it on the way to another host or port.
    void CheckRedirect() {
        char* current = nullptr;
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &current);
        UrlHandle from(curl_url());
        UrlHandle to(curl_url());
        // As libcurl reads a Location when it follows it.
        constexpr unsigned flags = CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME;
        if (current == nullptr || from.handle == nullptr || to.handle == nullptr ||
            curl_url_set(from.handle, CURLUPART_URL, current, CURLU_NON_SUPPORT_SCHEME) !=
                CURLUE_OK ||
            curl_url_set(to.handle, CURLUPART_URL, current, CURLU_NON_SUPPORT_SCHEME) !=
                CURLUE_OK ||
            curl_url_set(to.handle, CURLUPART_URL, blockLocation->c_str(), flags) != CURLUE_OK)
            throw TransportError("the server redirected the request to an address that does not "
                                 "parse");
        std::string scheme = Lower(UrlPart(to.handle, CURLUPART_SCHEME, 0).value_or(""));
        if (scheme != "http" && scheme != "https")
            throw TransportError("the server redirected the request to a " + text::Visible(scheme) +
                                 " address, which tovak does not follow");
        if (scheme == "http" &&
            Lower(UrlPart(from.handle, CURLUPART_SCHEME, 0).value_or("")) == "https")
            throw TransportError("the server redirected the request from https to plain http, "
                                 "which tovak does not follow");
        std::string origin = OriginOf(to.handle);
        if (BodyFollows() && origin != OriginOf(from.handle))
            throw TransportError("the server redirected the request to " + text::Visible(origin) +
                                 ", another server, which is not sent its body");
    }

    // Whether libcurl sends the body again when it follows the block's redirect: always, but on
    // a 303, and on a 301 or 302 of an in-memory body, which libcurl turns into a GET.
    bool BodyFollows() const {
        if (body == HttpBody::Kind::None || blockStatus == 303)
            return false;
        return !(body == HttpBody::Kind::Json && (blockStatus == 301 || blockStatus == 302));
    }

    // Scheme, host and port as one text; the port only when it is not the scheme's own.
    static std::string OriginOf(CURLU* url) {
        std::string origin = Lower(UrlPart(url, CURLUPART_SCHEME, 0).value_or("")) + "://" +
                             Lower(UrlPart(url, CURLUPART_HOST, 0).value_or(""));
        if (std::optional<std::string> port = UrlPart(url, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT))
            origin += ":" + *port;
        return origin;
    }

    // Only the first argument is folded, so the second has to be lower case already.
    static bool EqualsAscii(std::string_view text, std::string_view lower) {
        return std::equal(text.begin(), text.end(), lower.begin(), lower.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    }

    // The abort value has the action's own return type, which is why the callbacks cast libcurl's
    // constants.
    template <typename Action> auto Guard(Action action, decltype(action()) abort) {
        try {
            return action();
        } catch (...) {
            failure = std::current_exception();
            return abort;
        }
    }
};

class CurlClient final : public HttpClient {
  public:
    CurlClient(std::chrono::seconds timeout, std::uint64_t maxAnswer)
        : timeout_(timeout), maxAnswer_(maxAnswer) {
        // Has to come before curl_easy_init, which would otherwise do the global set-up itself,
        // outside the once-guard.
        EnsureCurl();
        handle_ = curl_easy_init();
        if (handle_ == nullptr)
            throw TransportError("the HTTP client could not be created");
    }
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;
    ~CurlClient() override { curl_easy_cleanup(handle_); }

    HttpAnswer Send(const HttpRequest& request) override {
        std::optional<UploadSource> upload;
        if (request.body.kind == HttpBody::Kind::File)
            upload.emplace(request.body.file);
        UploadSource* source = upload ? &*upload : nullptr;
        const auto start = std::chrono::steady_clock::now();
        bool refused = false;
        HttpAnswer answer = Perform(request, source, true, timeout_, refused);
        // libcurl asks again without the 100 (Continue) after a 417 only on a connection that
        // stays open; a server that refuses the question and closes is sent the body unasked.
        if (refused && source->Seek(0, SEEK_SET)) {
            auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            auto left = std::max(std::chrono::milliseconds(1), timeout_ - spent);
            answer = Perform(request, source, false, left, refused);
        }
        return answer;
    }

  private:
    // One request through libcurl, redirects followed. `refused` tells whether the answer is the
    // one 417 of an upload that asked for 100 (Continue).
    HttpAnswer Perform(const HttpRequest& request, UploadSource* upload, bool askContinue,
                       std::chrono::milliseconds timeout, bool& refused) {
        curl_easy_reset(handle_);
        HttpAnswer answer;
        char error[CURL_ERROR_SIZE] = {};
        Headers headers;
        Exchange exchange;
        exchange.handle = handle_;
        exchange.body = request.body.kind;
        exchange.sink = request.sink;
        exchange.bytes = &answer.bytes;
        exchange.maxAnswer = maxAnswer_;

        auto set = [&](CURLoption option, auto value) { curl_easy_setopt(handle_, option, value); };
        set(CURLOPT_URL, request.url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, RedirectProtocols(request.url));
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, 50L);
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_ERRORBUFFER, error);
        set(CURLOPT_WRITEFUNCTION, &CurlClient::OnBody);
        set(CURLOPT_WRITEDATA, &exchange);
        set(CURLOPT_HEADERFUNCTION, &CurlClient::OnHeader);
        set(CURLOPT_HEADERDATA, &exchange);
        ApplyProxy(request.url);

        // The token goes in a plain header: libcurl leaves it out after a redirect to another
        // host, scheme or port.
        std::string authorization;
        if (request.bearerToken) {
            authorization = "Authorization: Bearer " + *request.bearerToken;
            headers.Add(authorization.c_str());
        }
        switch (request.body.kind) {
        case HttpBody::Kind::None:
            if (request.method == "GET") {
                set(CURLOPT_HTTPGET, 1L);
            } else if (request.method == "POST") {
                set(CURLOPT_POST, 1L);
                set(CURLOPT_POSTFIELDS, "");
                set(CURLOPT_POSTFIELDSIZE, 0L);
                headers.Add("Content-Type:");
            } else {
                set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
            }
            break;
        case HttpBody::Kind::Json:
            set(CURLOPT_POSTFIELDS, request.body.json.data());
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.json.size()));
            if (request.method != "POST")
                set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
            headers.Add("Content-Type: application/json; charset=utf-8");
            headers.Add("Expect:");
            break;
        case HttpBody::Kind::File:
            exchange.upload = upload;
            set(CURLOPT_UPLOAD, 1L);
            set(CURLOPT_READFUNCTION, &CurlClient::OnRead);
            set(CURLOPT_READDATA, &exchange);
            set(CURLOPT_SEEKFUNCTION, &CurlClient::OnSeek);
            set(CURLOPT_SEEKDATA, &exchange);
            // -1: libcurl sends the body chunked.
            set(CURLOPT_INFILESIZE_LARGE, upload->Length());
            if (request.method != "PUT")
                set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
            headers.Add("Content-Type: application/octet-stream");
            // libcurl asks for 100 (Continue) before a body of any length but 0, and sends it once
            // the server agrees or after a second without an answer; so a server that refuses
            // the body unread can answer and close without a reset of the connection cutting
            // off its answer.
            if (askContinue)
                set(CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
            else
                headers.Add("Expect:");
            break;
        }
        set(CURLOPT_HTTPHEADER, headers.list);

        CURLcode code = curl_easy_perform(handle_);
        if (exchange.failure)
            std::rethrow_exception(exchange.failure);
        std::string message = error[0] != '\0' ? error : curl_easy_strerror(code);
        if (code == CURLE_OPERATION_TIMEDOUT)
            throw RequestTimeout(message);
        // Two of libcurl's failures would name its own workings. A body is sent again after a
        // redirect, or on a fresh connection when a kept one turns out to be closed.
        if (code == CURLE_SEND_FAIL_REWIND)
            throw TransportError(exchange.Redirected()
                                     ? "the server redirected the upload after part of it was "
                                       "sent, and a stream cannot be sent twice"
                                     : "the connection broke off during the upload, and a stream "
                                       "cannot be sent twice");
        if (code == CURLE_OUT_OF_MEMORY && !exchange.headersEnded)
            throw TransportError("the server's answer has a header line longer than 100 KiB");
        if (code != CURLE_OK)
            throw TransportError(message);
        if (!exchange.headersEnded)
            throw TransportError("the connection closed before the answer's headers ended");
        // A body-less answer reaches its sink too.
        if (!exchange.begun)
            exchange.Begin();
        answer.status = exchange.blockStatus;
        refused = askContinue && upload != nullptr && upload->Length() != 0 &&
                  answer.status == 417 && exchange.expectationFailures == 1;
        return answer;
    }

    // libcurl takes any result other than the full size * count as an error, so a piece is either
    // delivered whole or ends the transfer.
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* state) {
        auto& exchange = *static_cast<Exchange*>(state);
        return exchange.Guard(
            [&] {
                exchange.Deliver(std::string_view(data, size * count));
                return size * count;
            },
            static_cast<std::size_t>(CURL_WRITEFUNC_ERROR));
    }

    // libcurl passes one complete header line per call, line ending included, which is why Header
    // can recognise the end of a block by a bare "\r\n".
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* state) {
        auto& exchange = *static_cast<Exchange*>(state);
        return exchange.Guard(
            [&] {
                exchange.Header(std::string_view(data, size * count));
                return size * count;
            },
            static_cast<std::size_t>(CURL_WRITEFUNC_ERROR));
    }

    static std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* state) {
        auto& exchange = *static_cast<Exchange*>(state);
        return exchange.Guard([&] { return exchange.upload->Read(buffer, size * count); },
                              static_cast<std::size_t>(CURL_READFUNC_ABORT));
    }

    // The two refusals differ: CANTSEEK lets libcurl look for another way to go on, while FAIL,
    // used when Seek throws, ends the transfer.
    static int OnSeek(void* state, curl_off_t offset, int origin) {
        auto& exchange = *static_cast<Exchange*>(state);
        return exchange.Guard(
            [&] {
                return exchange.upload->Seek(offset, origin) ? CURL_SEEKFUNC_OK
                                                             : CURL_SEEKFUNC_CANTSEEK;
            },
            static_cast<int>(CURL_SEEKFUNC_FAIL));
    }

    // libcurl reads only the lower-case http_proxy; the upper-case forms count here too.
    void ApplyProxy(const std::string& url) {
        bool https = url.starts_with("https:");
        std::optional<std::string> proxy = https ? EnvironmentValue("https_proxy", "HTTPS_PROXY")
                                                 : EnvironmentValue("http_proxy", "HTTP_PROXY");
        // The general variable counts only when neither spelling of the scheme's own one has a
        // value: with HTTPS_PROXY and all_proxy both set, an https request uses HTTPS_PROXY.
        if (!proxy)
            proxy = EnvironmentValue("all_proxy", "ALL_PROXY");
        proxy_ = proxy.value_or("");
        noProxy_ = EnvironmentValue("no_proxy", "NO_PROXY").value_or("");
        if (proxy)
            curl_easy_setopt(handle_, CURLOPT_PROXY, proxy_.c_str());
        if (!noProxy_.empty())
            curl_easy_setopt(handle_, CURLOPT_NOPROXY, noProxy_.c_str());
    }

    CURL* handle_ = nullptr;
    std::chrono::seconds timeout_;
    std::uint64_t maxAnswer_;
    std::string proxy_;
    std::string noProxy_;
};

} // namespace

std::unique_ptr<HttpClient> MakeCurlClient(std::chrono::seconds timeout, std::uint64_t maxAnswer) {
    return std::make_unique<CurlClient>(timeout, maxAnswer);
}

std::optional<ServerAddress> ServerAddress::Parse(const std::string& text) {
    EnsureCurl();
    UrlHandle url(curl_url());
    // A NUL would end the text early for libcurl, which would then parse only its first part.
    if (url.handle == nullptr || text.find('\0') != std::string::npos)
        return std::nullopt;
    // The flag admits schemes libcurl cannot transfer, leaving that choice to IsHttp. No scheme is
    // guessed, so a bare host name is rejected.
    if (curl_url_set(url.handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK)
        return std::nullopt;
    std::optional<std::string> scheme = UrlPart(url.handle, CURLUPART_SCHEME, 0);
    std::optional<std::string> host = UrlPart(url.handle, CURLUPART_HOST, 0);
    if (!scheme || !host || host->empty())
        return std::nullopt;
    ServerAddress address;
    // The lower-case scheme and host are also written back into the handle, so that text_, which
    // operator== compares, comes out the same for addresses differing only in the case of these
    // parts.
    address.scheme_ = Lower(*scheme);
    address.host_ = text::Lower(*host);
    curl_url_set(url.handle, CURLUPART_SCHEME, address.scheme_.c_str(), CURLU_NON_SUPPORT_SCHEME);
    curl_url_set(url.handle, CURLUPART_HOST, address.host_.c_str(), 0);
    // A fragment is never sent, and libcurl would keep it when it resolves request paths.
    curl_url_set(url.handle, CURLUPART_FRAGMENT, nullptr, 0);
    // An https address without a port gives 443 here; a scheme for which libcurl knows no default
    // gives -1.
    std::optional<std::string> port = UrlPart(url.handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    address.port_ = port ? std::atoi(port->c_str()) : -1;
    // Leaves out a port equal to the scheme's default, so an https address with :443 and the same
    // one without it have equal text.
    std::optional<std::string> whole = UrlPart(url.handle, CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
    if (!whole)
        return std::nullopt;
    address.text_ = *whole;
    return address;
}

// Setting a URL on a handle that already holds one resolves it against the first. Reference c
// gives /a/c on base path /a/b but /a/b/c on /a/b/, so the final slash of the base matters; an
// absolute reference replaces the base.
std::string ServerAddress::Resolve(const std::string& reference) const {
    UrlHandle url(curl_url());
    if (url.handle == nullptr ||
        curl_url_set(url.handle, CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
            CURLUE_OK ||
        curl_url_set(url.handle, CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
            CURLUE_OK)
        throw TransportError("the request address " + reference + " does not resolve against " +
                             text_);
    std::optional<std::string> whole = UrlPart(url.handle, CURLUPART_URL, 0);
    if (!whole)
        throw TransportError("the request address " + reference + " does not resolve against " +
                             text_);
    return *whole;
}

const char* RedirectProtocols(const std::string& url) {
    constexpr std::string_view secure = "https:";
    // The size check keeps std::equal from reading past a shorter address. Case is folded on the
    // address side, so "HTTPS:" counts as https too. Both results are string literals, which the
    // caller must not free.
    bool https = url.size() >= secure.size() &&
                 std::equal(secure.begin(), secure.end(), url.begin(), [](char a, char b) {
                     return a == std::tolower(static_cast<unsigned char>(b));
                 });
    return https ? "https" : "http,https";
}

} // namespace tovak::cli
