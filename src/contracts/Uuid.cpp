/*
 * Turns uuid text into 16 bytes and back. Both public parsers end in ParseDigits, which pairs the
 * digits into bytes in reading order; the lenient one first trims white space and takes off one
 * pair of brackets. ToString sets its hyphens at the same places, so either parser reads its
 * result back to an equal uuid.
 */
#include "contracts/Uuid.h"

#include "contracts/Hex.h"

namespace tovak::core {

namespace {

// 32 hexadecimal digits, with hyphens after digits 8, 12, 16 and 20 when hyphenated.
std::optional<Uuid> ParseDigits(std::string_view text, bool hyphenated) {
    if (text.size() != (hyphenated ? 36u : 32u)) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> bytes{};
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            continue;
        }
        const int value = HexValue(text[i]);
        if (value < 0) {
            return std::nullopt;
        }
        // The high digit comes first: "8f" gives 0 * 16 + 8 = 8, then 8 * 16 + 15 = 143. The size
        // check leaves exactly 32 digits, so the index stays below 16.
        bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] * 16 + value);
        ++digit;
    }
    return Uuid(bytes);
}

bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

std::optional<Uuid> Uuid::TryParse(std::string_view text) {
    return ParseDigits(text, true);
}

std::optional<Uuid> Uuid::TryParseAnyForm(std::string_view text) {
    while (!text.empty() && IsWhiteSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsWhiteSpace(text.back())) {
        text.remove_suffix(1);
    }
    // 38 is the 36-character form plus a matching pair; white space inside the brackets is not
    // trimmed and fails.
    if (text.size() == 38 && ((text.front() == '{' && text.back() == '}') ||
                              (text.front() == '(' && text.back() == ')'))) {
        return ParseDigits(text.substr(1, 36), true);
    }
    return text.size() == 32 ? ParseDigits(text, false) : ParseDigits(text, true);
}

std::string Uuid::ToString() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += digits[bytes_[i] >> 4];
        text += digits[bytes_[i] & 0xF];
    }
    return text;
}

} // namespace tovak::core
