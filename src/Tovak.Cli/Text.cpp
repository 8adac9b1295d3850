/*
 * Turns bytes from files, command lines and servers into text that can be compared, put into a URL
 * or shown on a terminal. Trimming, comparing, decoding and showing step through the bytes with
 * utf8::Next, which yields a code point, a length and a validity flag. Both file readers share one
 * read loop that ends in DecodeUtf8. WriteVisible and Visible share one scanner, which hands
 * pieces to a buffered stream writer or to a string.
 */
#include "Tovak.Cli/Text.h"

#include "Tovak.Cli/CliException.h"
#include "Tovak.Cli/FileTransfer.h"
#include "contracts/Utf8.h"

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <locale.h>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tovak::cli::text {
namespace {

namespace utf8 = json::utf8;

constexpr std::string_view ReplacementText = "\xEF\xBF\xBD";
constexpr char HexDigits[] = "0123456789ABCDEF";

char32_t NextCodePoint(std::string_view bytes, std::size_t& at) {
    const utf8::Step step = utf8::Next(bytes, at);
    at += step.Length;
    return step.CodePoint;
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
    // Made once, on first use, and never freed. newlocale gives a null locale where C.UTF-8 is not
    // installed, which Upper checks for.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return utf8;
}

char32_t Upper(char32_t c) {
    // ASCII needs no locale: 'a' (97) less 32 is 'A' (65). Without the locale everything takes
    // this road, and letters beyond ASCII then differ by case.
    if (c < 0x80 || Utf8Locale() == static_cast<locale_t>(0))
        return (c >= 'a' && c <= 'z') ? c - 32 : c;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), Utf8Locale()));
}

bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Calls emit with the consecutive pieces of the text's visible form: runs of the text that stay
// as they are, and the escapes and replacements between them.
template <typename Emit>
void ForEachVisiblePiece(std::string_view text, LineBreaks breaks, Emit&& emit) {
    std::size_t kept = 0; // the first byte not yet emitted
    auto flush = [&](std::size_t end) {
        if (end > kept)
            emit(text.substr(kept, end - kept));
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte < 0x7F) {
            ++at;
            continue;
        }
        const std::size_t start = at;
        const utf8::Step step = utf8::Next(text, at);
        at += step.Length;
        const char32_t code = step.CodePoint;
        // A kept sequence only moves at, so it joins the run that began at kept. An invalid one
        // goes on to be replaced, whatever code point the decoder gave for it.
        if (step.Valid && (!IsControl(code) || code == '\t'))
            continue;
        if (code == '\r' && breaks != LineBreaks::None && at < text.size() && text[at] == '\n') {
            ++at;
            continue;
        }
        if (code == '\n' && breaks == LineBreaks::All)
            continue;
        flush(start);
        if (step.Valid) {
            // Only controls get here, at most 0x9F, so the first two digits are 00: 0x1B gives 1
            // and B. The array has no closing null, so its size is the six characters.
            const char escape[] = {
                '\\', 'u', '0', '0', HexDigits[code >> 4], HexDigits[code & 0xF]};
            emit(std::string_view(escape, sizeof escape));
        } else {
            emit(ReplacementText);
        }
        kept = at;
    }
    flush(text.size());
}

// Gathers small pieces for a stream, so that a text of many escapes is not written six bytes at
// a time; long runs go to the stream directly.
class PieceWriter {
  public:
    explicit PieceWriter(std::ostream& out) : out_(out) {}
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    void operator()(std::string_view piece) {
        // Buffered bytes go out before a piece that does not fit, which keeps the order even when
        // the piece then bypasses the buffer. With 8190 bytes held, a six-byte escape flushes them
        // and starts the buffer again.
        if (piece.size() > sizeof buffer_ - used_) {
            Flush();
            if (piece.size() >= sizeof buffer_) {
                out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
                return;
            }
        }
        std::memcpy(buffer_ + used_, piece.data(), piece.size());
        used_ += piece.size();
    }

    // Has to be called after the last piece, since destruction writes nothing.
    void Flush() {
        if (used_ > 0)
            out_.write(buffer_, static_cast<std::streamsize>(used_));
        used_ = 0;
    }

  private:
    std::ostream& out_;
    char buffer_[8192];
    std::size_t used_ = 0;
};

[[noreturn]] void ThrowFileError(const std::filesystem::path& path, int error) {
    files::ThrowFileError(path, error);
}

// Takes over fd: it is closed at the end of the file and before a read failure is thrown.
std::string ReadFile(const std::filesystem::path& path, int fd) {
    std::string bytes;
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // close may change errno, so the read's error is saved first.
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
    // Code points, not bytes, since a separator such as U+00A0 takes two bytes. Text of white
    // space alone ends with begin equal to end and gives an empty string.
    std::vector<char32_t> codes = CodePoints(text);
    std::size_t begin = 0, end = codes.size();
    while (begin < end && IsWhiteSpace(codes[begin]))
        ++begin;
    while (end > begin && IsWhiteSpace(codes[end - 1]))
        --end;
    std::string result;
    for (std::size_t i = begin; i < end; ++i)
        utf8::Append(result, codes[i]);
    return result;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    std::vector<char32_t> left = CodePoints(a), right = CodePoints(b);
    // Upper maps one code point to one, so texts of different counts cannot match: "ß" is not
    // "SS".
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
        // As a signed char, 0xC3 would be negative and index before the table; unsigned it gives C
        // and 3.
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
    std::size_t kept = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const utf8::Step step = utf8::Next(bytes, at);
        if (!step.Valid) {
            result.append(bytes.substr(kept, at - kept));
            result.append(ReplacementText);
            kept = at + step.Length;
        }
        at += step.Length;
    }
    result.append(bytes.substr(kept));
    return result;
}

void WriteVisible(std::ostream& out, std::string_view text, LineBreaks breaks) {
    PieceWriter writer(out);
    ForEachVisiblePiece(text, breaks, [&](std::string_view piece) { writer(piece); });
    writer.Flush();
}

std::string Visible(std::string_view text, bool keepLineBreaks) {
    const LineBreaks breaks = keepLineBreaks ? LineBreaks::All : LineBreaks::None;
    std::size_t size = 0;
    ForEachVisiblePiece(text, breaks, [&](std::string_view piece) { size += piece.size(); });
    std::string result;
    result.reserve(size);
    ForEachVisiblePiece(text, breaks, [&](std::string_view piece) { result.append(piece); });
    return result;
}

std::string Lower(std::string_view text) {
    std::string result(text);
    for (char& ch : result)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return result;
}

bool HasControlCharacter(std::string_view text) {
    // The byte 0x85 alone proves nothing: C2 85 is the control U+0085, C3 85 is the letter Å.
    // Hence the decoding.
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
    // Only ENOENT means absence; a file that may not be opened still throws. errno is read before
    // another call can change it.
    if (fd < 0 && errno == ENOENT)
        return std::nullopt;
    if (fd < 0)
        ThrowFileError(path, errno);
    struct stat info {};
    // A folder counts as no file here, while ReadAllText throws for it.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return ReadFile(path, fd);
}

} // namespace tovak::cli::text
