#include "Tovak.Cli/Http.h"

#include "Tovak.Cli/CliException.h"
#include "Tovak.Cli/Text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>

namespace tovak::cli {
namespace {

struct UrlHandle {
    CURLU* handle;
    explicit UrlHandle(CURLU* h) : handle(h) {}
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;
    ~UrlHandle() { curl_url_cleanup(handle); }
};

std::optional<std::string> UrlPart(CURLU* url, CURLUPart part, unsigned flags) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr)
        return std::nullopt;
    std::string result = value;
    curl_free(value);
    return result;
}

std::string Lower(std::string text) {
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

void EnsureCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> EnvironmentValue(const char* lower, const char* upper) {
    for (const char* name : {lower, upper}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return std::string(value);
    }
    return std::nullopt;
}

struct Headers {
    curl_slist* list = nullptr;
    Headers() = default;
    Headers(const Headers&) = delete;
    Headers& operator=(const Headers&) = delete;
    ~Headers() { curl_slist_free_all(list); }
    void Add(const char* line) { list = curl_slist_append(list, line); }
};

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using UploadFile = std::unique_ptr<std::FILE, CloseFile>;

class CurlClient final : public HttpClient {
  public:
    explicit CurlClient(std::chrono::seconds timeout) : timeout_(timeout) {
        EnsureCurl();
        handle_ = curl_easy_init();
        if (handle_ == nullptr)
            throw TransportError("the HTTP client could not be created");
    }
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;
    ~CurlClient() override { curl_easy_cleanup(handle_); }

    HttpAnswer Send(const HttpRequest& request) override {
        curl_easy_reset(handle_);
        HttpAnswer answer;
        char error[CURL_ERROR_SIZE] = {};
        Headers headers;
        UploadFile upload;

        auto set = [&](CURLoption option, auto value) { curl_easy_setopt(handle_, option, value); };
        set(CURLOPT_URL, request.url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, RedirectProtocols(request.url));
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, 50L);
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count() * 1000));
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_ERRORBUFFER, error);
        set(CURLOPT_WRITEFUNCTION, &CurlClient::Collect);
        set(CURLOPT_WRITEDATA, &answer.bytes);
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
        case HttpBody::Kind::File: {
            upload.reset(OpenUpload(request.body.file));
            struct stat info {};
            ::fstat(fileno(upload.get()), &info);
            set(CURLOPT_UPLOAD, 1L);
            set(CURLOPT_READFUNCTION, &CurlClient::ReadUpload);
            set(CURLOPT_READDATA, upload.get());
            set(CURLOPT_SEEKFUNCTION, &CurlClient::SeekUpload);
            set(CURLOPT_SEEKDATA, upload.get());
            set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(info.st_size));
            if (request.method != "PUT")
                set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
            headers.Add("Content-Type: application/octet-stream");
            headers.Add("Expect:");
            break;
        }
        }
        set(CURLOPT_HTTPHEADER, headers.list);

        CURLcode code = curl_easy_perform(handle_);
        long status = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
        bool uploadFailed = upload && std::ferror(upload.get()) != 0;

        std::string message = error[0] != '\0' ? error : curl_easy_strerror(code);
        if (code == CURLE_OPERATION_TIMEDOUT)
            throw RequestTimeout(message);
        if (code == CURLE_READ_ERROR && uploadFailed)
            throw IoError(request.body.file.string() + ": the file could not be read.");
        if (code != CURLE_OK)
            throw TransportError(message);
        answer.status = static_cast<int>(status);
        return answer;
    }

  private:
    static std::size_t Collect(char* data, std::size_t size, std::size_t count, void* target) {
        static_cast<std::string*>(target)->append(data, size * count);
        return size * count;
    }

    static std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* file) {
        std::size_t got = std::fread(buffer, size, count, static_cast<std::FILE*>(file));
        if (got == 0 && std::ferror(static_cast<std::FILE*>(file)))
            return CURL_READFUNC_ABORT;
        return got;
    }

    static int SeekUpload(void* file, curl_off_t offset, int origin) {
        return ::fseeko(static_cast<std::FILE*>(file), static_cast<off_t>(offset), origin) == 0
                   ? CURL_SEEKFUNC_OK
                   : CURL_SEEKFUNC_CANTSEEK;
    }

    static std::FILE* OpenUpload(const std::filesystem::path& path) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            int error = errno;
            if (error == ENOENT)
                throw IoError("Could not find file '" + path.string() + "'.");
            if (error == EACCES)
                throw IoError("Access to the path '" + path.string() + "' is denied.");
            throw IoError(path.string() + ": " + std::strerror(error));
        }
        return file;
    }

    // libcurl reads only the lower-case http_proxy; the upper-case forms count here too.
    void ApplyProxy(const std::string& url) {
        bool https = url.starts_with("https:");
        std::optional<std::string> proxy = https ? EnvironmentValue("https_proxy", "HTTPS_PROXY")
                                                 : EnvironmentValue("http_proxy", "HTTP_PROXY");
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
    std::string proxy_;
    std::string noProxy_;
};

} // namespace

std::unique_ptr<HttpClient> MakeCurlClient(std::chrono::seconds timeout) {
    return std::make_unique<CurlClient>(timeout);
}

std::optional<ServerAddress> ServerAddress::Parse(const std::string& text) {
    EnsureCurl();
    UrlHandle url(curl_url());
    // A NUL would end the text early for libcurl, which would then parse only its first part.
    if (url.handle == nullptr || text.find('\0') != std::string::npos)
        return std::nullopt;
    if (curl_url_set(url.handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK)
        return std::nullopt;
    std::optional<std::string> scheme = UrlPart(url.handle, CURLUPART_SCHEME, 0);
    std::optional<std::string> host = UrlPart(url.handle, CURLUPART_HOST, 0);
    if (!scheme || !host || host->empty())
        return std::nullopt;
    ServerAddress address;
    address.scheme_ = Lower(*scheme);
    address.host_ = text::Lower(*host);
    curl_url_set(url.handle, CURLUPART_SCHEME, address.scheme_.c_str(), CURLU_NON_SUPPORT_SCHEME);
    curl_url_set(url.handle, CURLUPART_HOST, address.host_.c_str(), 0);
    // A fragment is never sent, and libcurl would keep it when it resolves request paths.
    curl_url_set(url.handle, CURLUPART_FRAGMENT, nullptr, 0);
    std::optional<std::string> port = UrlPart(url.handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    address.port_ = port ? std::atoi(port->c_str()) : -1;
    std::optional<std::string> whole = UrlPart(url.handle, CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
    if (!whole)
        return std::nullopt;
    address.text_ = *whole;
    return address;
}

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
    bool https = url.size() >= secure.size() &&
                 std::equal(secure.begin(), secure.end(), url.begin(), [](char a, char b) {
                     return a == std::tolower(static_cast<unsigned char>(b));
                 });
    return https ? "https" : "http,https";
}

} // namespace tovak::cli
