#pragma once

#include <optional>
#include <string>

namespace tovak::cli {

// The built-in help pages. Lines are separated by "\n" and a page has no line break at its end.
struct CliHelp {
    // No topic gives the main page; a word that names no page (compared exactly) gives none,
    // and the caller then looks the word up among the project's guides.
    static std::optional<std::string> Topic(const std::optional<std::string>& topic);
};

} // namespace tovak::cli
