// A 128-bit identifier, written in the 36-character lower-case hyphenated form.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovak::core {

class Uuid {
  public:
    // The all-zero uuid.
    constexpr Uuid() = default;
    constexpr explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // Exactly the 36-character form (8-4-4-4-12 hexadecimal digits, either case); the only form
    // that the JSON contracts accept.
    static std::optional<Uuid> TryParse(std::string_view text);
    // Also 32 digits without hyphens, the 36-character form in braces or parentheses, and any of
    // them with surrounding white space: the forms that ids on a command line may take.
    static std::optional<Uuid> TryParseAnyForm(std::string_view text);

    // The 36-character lower-case hyphenated form.
    std::string ToString() const;

    const std::array<std::uint8_t, 16>& Bytes() const { return bytes_; }
    bool IsZero() const { return *this == Uuid(); }

    friend auto operator<=>(const Uuid&, const Uuid&) = default;

  private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace tovak::core

template <> struct std::hash<tovak::core::Uuid> {
    std::size_t operator()(const tovak::core::Uuid& id) const noexcept {
        std::size_t h = 0;
        for (std::uint8_t b : id.Bytes()) {
            h = h * 131 + b;
        }
        return h;
    }
};
