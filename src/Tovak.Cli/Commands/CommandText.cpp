/*
 * Helpers that turn command line and JSON text into lists and numbers, and back into joined text.
 * Both number readers strip their own sign and share Digits for the range check. Bad input gives
 * an empty optional instead of an exception, so the caller chooses the message.
 */
#include "Tovak.Cli/Commands/CommandText.h"

#include "Tovak.Cli/Text.h"

#include <system_error>

namespace tovak::cli::commands {

// Items are trimmed and empty ones dropped: "a, ,b," gives "a" and "b", and an empty text gives no
// items.
std::vector<std::string> SplitList(std::string_view value) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = value.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? value.size() : comma;
        std::string item = text::Trim(value.substr(start, end - start));
        if (!item.empty()) {
            items.push_back(std::move(item));
        }
        if (comma == std::string_view::npos) {
            return items;
        }
        start = comma + 1;
    }
}

namespace {

bool IsNumberWhiteSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::optional<std::int32_t> Digits(std::string_view text, bool negative) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        // Stopping here keeps the next multiplication far inside 64 bits. 2147483648 itself must
        // pass, because with a minus sign it is the smallest valid value; without one, the check
        // after the loop refuses it.
        if (value > std::int64_t{1} << 31) {
            return std::nullopt;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT32_MAX || value < INT32_MIN) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

} // namespace

// Takes white space around the number and one sign: " +42 " gives 42, while "+-5" and "- 5" give
// none.
std::optional<std::int32_t> ParseInt32(std::string_view text) {
    while (!text.empty() && IsNumberWhiteSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsNumberWhiteSpace(text.back())) {
        text.remove_suffix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    return Digits(text, negative);
}

// Stricter than ParseInt32, with no white space or plus sign. A JSON number such as 1.0 or 1e2
// gives none, even though its value is whole.
std::optional<std::int32_t> JsonInt32(std::string_view numberText) {
    const bool negative = numberText.starts_with('-');
    if (negative) {
        numberText.remove_prefix(1);
    }
    return Digits(numberText, negative);
}

std::string Join(const std::vector<std::string>& items, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            joined += separator;
        }
        joined += items[i];
    }
    return joined;
}

// Follows symbolic links. A missing path, a directory or a failed status query gives false and
// does not throw.
bool IsFile(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

} // namespace tovak::cli::commands
