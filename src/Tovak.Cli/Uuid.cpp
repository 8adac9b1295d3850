/*
 * Brings the accepted spellings of a uuid to one text, lower-case digits grouped 8-4-4-4-12, and
 * parses that into a value. White space goes first, then the length and the outer characters
 * choose the reader. A reader gives up with nullopt at the first character that does not fit, so
 * no partial text comes out.
 */
#include "Tovak.Cli/Uuid.h"

#include "Tovak.Cli/Text.h"

namespace tovak::cli {
namespace {

bool IsHex(char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

char LowerHex(char ch) {
    return (ch >= 'A' && ch <= 'F') ? static_cast<char>(ch + 32) : ch;
}

std::optional<std::string> FromHyphenated(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    std::string result;
    for (std::size_t i = 0; i < 36; ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !IsHex(text[i]))
            return std::nullopt;
        result += LowerHex(text[i]);
    }
    return result;
}

std::optional<std::string> FromDigits(std::string_view text) {
    if (text.size() != 32)
        return std::nullopt;
    std::string result;
    for (std::size_t i = 0; i < 32; ++i) {
        if (!IsHex(text[i]))
            return std::nullopt;
        // These count digits read, not characters written: hyphens before digits 8, 12, 16 and 20
        // land at 8, 13, 18 and 23.
        if (i == 8 || i == 12 || i == 16 || i == 20)
            result += '-';
        result += LowerHex(text[i]);
    }
    return result;
}

} // namespace

std::optional<std::string> CanonicalUuidText(std::string_view input) {
    std::string trimmed = text::Trim(input);
    // The view points into trimmed, which therefore has to stay alive until the readers return.
    std::string_view text = trimmed;
    // 38 is 36 plus a matching pair. A mixed pair falls through and fails on length.
    if (text.size() == 38 && ((text.front() == '{' && text.back() == '}') ||
                              (text.front() == '(' && text.back() == ')')))
        return FromHyphenated(text.substr(1, 36));
    if (text.size() == 32)
        return FromDigits(text);
    return FromHyphenated(text);
}

std::optional<Uuid> ParseUuid(std::string_view text) {
    std::optional<std::string> canonical = CanonicalUuidText(text);
    if (!canonical)
        return std::nullopt;
    return Uuid::Parse(*canonical);
}

} // namespace tovak::cli
