// Member names that all hash alike under libstdc++'s std::hash<std::string_view>, for the tests
// and benchmarks of the name index: an index over an unkeyed hash puts every one of them on the
// same slot.
//
// That hash is MurmurHash2 over 8-byte words with the seed 0xc70f6907: per word w the state
// becomes (state ^ f(w)) * Mul with f(w) = ShiftMix(w * Mul) * Mul, and f can be inverted. Each
// name is 16 bytes: a first word counted up in letters, and a second word solved from it so that
// the state after both words is one fixed value. Only second words of ASCII bytes are kept, so
// that every name is valid UTF-8; JsonString writes the control bytes among them as escapes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tovak::json::testing {

inline constexpr std::uint64_t Mul = (std::uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
inline constexpr std::uint64_t Seed = 0xc70f6907;

// The inverse of an odd number modulo 2^64, by Newton's iteration.
constexpr std::uint64_t Inverse(std::uint64_t odd) {
    std::uint64_t x = odd;
    for (int i = 0; i < 6; ++i) {
        x *= 2 - odd * x;
    }
    return x;
}
inline constexpr std::uint64_t MulInverse = Inverse(Mul);
static_assert(Mul * MulInverse == 1);

// Its own inverse, since 47 is more than half of 64.
constexpr std::uint64_t ShiftMix(std::uint64_t v) {
    return v ^ (v >> 47);
}

inline std::uint64_t Word(std::string_view bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data(), 8);
    return word;
}

// The hash of a 16-byte name under that function, for checking the names where the standard
// library is another one.
inline std::uint64_t MurmurHash16(std::string_view name) {
    std::uint64_t state = Seed ^ (16 * Mul);
    for (int i = 0; i < 2; ++i) {
        state ^= ShiftMix(Word(name.substr(8 * i)) * Mul) * Mul;
        state *= Mul;
    }
    state = ShiftMix(state) * Mul;
    return ShiftMix(state);
}

inline std::vector<std::string> CollidingNames(std::size_t count) {
    constexpr std::uint64_t start = Seed ^ (16 * Mul);
    // The state wanted after both words, before the last multiplication.
    constexpr std::uint64_t wanted = 0x5eed5eed5eed5eedull;
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    std::vector<std::string> names;
    names.reserve(count);
    for (std::uint64_t n = 0; names.size() < count; ++n) {
        char first[8];
        for (int i = 0; i < 8; ++i) {
            first[i] = letters[(n >> (6 * i)) & 63];
        }
        const std::uint64_t state = (start ^ ShiftMix(Word({first, 8}) * Mul) * Mul) * Mul;
        const std::uint64_t mixed = state ^ wanted;
        const std::uint64_t second = ShiftMix(mixed * MulInverse) * MulInverse;
        if ((second & 0x8080808080808080ull) != 0) {
            continue;
        }
        std::string name(first, 8);
        name.append(reinterpret_cast<const char*>(&second), 8);
        names.push_back(std::move(name));
    }
    return names;
}

// The name as a JSON string: control bytes, the quotation mark and the backslash escaped.
inline std::string JsonString(std::string_view name) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text = "\"";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '"' || c == '\\') {
            text += "\\u00";
            text += hex[byte >> 4];
            text += hex[byte & 15];
        } else {
            text += c;
        }
    }
    return text + "\"";
}

// An object with one member per name, each holding its position.
inline std::string ObjectOf(const std::vector<std::string>& names) {
    std::string text = "{";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += i > 0 ? "," : "";
        text += JsonString(names[i]) + ":" + std::to_string(i);
    }
    return text + "}";
}

} // namespace tovak::json::testing
