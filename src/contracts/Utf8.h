// The program's one UTF-8 decoder: the JSON reader and writer and the command line's text
// helpers all read bytes through it, so they agree on what is valid and on what an invalid
// sequence covers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace tovak::json::utf8 {

// Outcome of decoding one sequence: its code point and length, or, when the bytes are not valid
// UTF-8, the offset (from the sequence start) of the first byte that cannot be accepted. A
// sequence cut short by the end of the input reports the input length as that byte.
struct Decoded {
    char32_t CodePoint = 0;
    std::size_t Length = 0;
    bool Valid = false;
    std::size_t BadOffset = 0;
};

inline Decoded Decode(std::string_view text, std::size_t start) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(start);
    if (lead < 0x80) {
        return {lead, 1, true, 0};
    }
    std::size_t length = 0;
    char32_t value = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0; // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F; // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F; // nothing above U+10FFFF
        }
    } else {
        return {0, 0, false, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (start + i >= text.size()) {
            return {0, 0, false, text.size() - start};
        }
        const unsigned char next = byte(start + i);
        if (next < low || next > high) {
            return {0, 0, false, i};
        }
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length, true, 0};
}

// One step of decoding that replaces what is not valid: a valid sequence gives its code point;
// an invalid one gives U+FFFD for its maximal subpart (the bytes before the first one that
// cannot continue it, at least one byte), so "\xE2\x82A" is one replacement and then "A".
struct Step {
    char32_t CodePoint = 0;
    std::size_t Length = 0;
    bool Valid = false;
};

inline constexpr char32_t Replacement = 0xFFFD;

inline Step Next(std::string_view text, std::size_t start) {
    const Decoded decoded = Decode(text, start);
    if (decoded.Valid) {
        return {decoded.CodePoint, decoded.Length, true};
    }
    return {Replacement, std::max<std::size_t>(decoded.BadOffset, 1), false};
}

inline void Append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace tovak::json::utf8
