#include "Tovak.Cli/Text.h"

#include "Tovak.Cli/CliException.h"
#include "Tovak.Cli/FileTransfer.h"

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tovak::cli::text {
namespace {

constexpr char32_t Replacement = 0xFFFD;

// Decodes one UTF-8 sequence at `at`, advancing it; an invalid sequence gives U+FFFD and
// consumes one byte.
char32_t NextCodePoint(std::string_view bytes, std::size_t& at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > bytes.size()) {
        ++at;
        return Replacement;
    }
    char32_t code = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            ++at;
            return Replacement;
        }
        code = (code << 6) | (next & 0x3F);
    }
    bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++at;
        return Replacement;
    }
    at += length;
    return code;
}

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::vector<char32_t> CodePoints(std::string_view text) {
    std::vector<char32_t> result;
    for (std::size_t at = 0; at < text.size();)
        result.push_back(NextCodePoint(text, at));
    return result;
}

bool IsWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The C.UTF-8 locale gives Unicode's simple case mapping whatever the user's locale is.
locale_t Utf8Locale() {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return utf8;
}

char32_t Upper(char32_t c) {
    if (c < 0x80 || Utf8Locale() == static_cast<locale_t>(0))
        return (c >= 'a' && c <= 'z') ? c - 32 : c;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), Utf8Locale()));
}

char32_t LowerCase(char32_t c) {
    if (c < 0x80 || Utf8Locale() == static_cast<locale_t>(0))
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), Utf8Locale()));
}

bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

[[noreturn]] void ThrowFileError(const std::filesystem::path& path, int error) {
    files::ThrowFileError(path, error);
}

std::string ReadFile(const std::filesystem::path& path, int fd) {
    std::string bytes;
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int error = errno;
            ::close(fd);
            ThrowFileError(path, error);
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.erase(0, 3);
    return DecodeUtf8(bytes);
}

} // namespace

std::string Trim(std::string_view text) {
    std::vector<char32_t> codes = CodePoints(text);
    std::size_t begin = 0, end = codes.size();
    while (begin < end && IsWhiteSpace(codes[begin]))
        ++begin;
    while (end > begin && IsWhiteSpace(codes[end - 1]))
        --end;
    std::string result;
    for (std::size_t i = begin; i < end; ++i)
        AppendUtf8(result, codes[i]);
    return result;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    std::vector<char32_t> left = CodePoints(a), right = CodePoints(b);
    if (left.size() != right.size())
        return false;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (left[i] != right[i] && Upper(left[i]) != Upper(right[i]))
            return false;
    return true;
}

std::string EscapeData(std::string_view text) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string result;
    for (char ch : text) {
        auto byte = static_cast<unsigned char>(ch);
        bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                          byte == '_' || byte == '~';
        if (unreserved) {
            result += ch;
        } else {
            result += '%';
            result += Hex[byte >> 4];
            result += Hex[byte & 0x0F];
        }
    }
    return result;
}

std::string EscapeSegment(std::string_view text) {
    if (text == ".")
        return "%2E";
    if (text == "..")
        return "%2E%2E";
    return EscapeData(text);
}

std::string DecodeUtf8(std::string_view bytes) {
    std::string result;
    result.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t start = at;
        char32_t code = NextCodePoint(bytes, at);
        if (code == Replacement && !(at - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD"))
            AppendUtf8(result, Replacement);
        else
            result.append(bytes.substr(start, at - start));
    }
    return result;
}

std::string Visible(std::string_view text, bool keepLineBreaks) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = NextCodePoint(text, at);
        bool lineBreak = code == '\n' || (code == '\r' && at < text.size() && text[at] == '\n');
        if (!IsControl(code) || code == '\t' || (keepLineBreaks && lineBreak)) {
            AppendUtf8(result, code);
            continue;
        }
        result += "\\u00";
        result += Hex[code >> 4];
        result += Hex[code & 0x0F];
    }
    return result;
}

std::string Lower(std::string_view text) {
    std::string result;
    for (char32_t code : CodePoints(text))
        AppendUtf8(result, LowerCase(code));
    return result;
}

bool HasControlCharacter(std::string_view text) {
    for (std::size_t at = 0; at < text.size();)
        if (IsControl(NextCodePoint(text, at)))
            return true;
    return false;
}

std::string ReadAllText(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        ThrowFileError(path, errno);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        ThrowFileError(path, EISDIR);
    }
    return ReadFile(path, fd);
}

std::optional<std::string> ReadTextIfExists(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return std::nullopt;
    if (fd < 0)
        ThrowFileError(path, errno);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return ReadFile(path, fd);
}

} // namespace tovak::cli::text
