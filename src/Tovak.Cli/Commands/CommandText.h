// Small text and file rules that several commands share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovak::cli::commands {

// A list option: split at every ",", each piece trimmed, empty pieces dropped.
std::vector<std::string> SplitList(std::string_view value);

// A decimal int32 with white space around it and one leading sign allowed, nothing else.
std::optional<std::int32_t> ParseInt32(std::string_view text);

// An int32 held by a JSON number's text: digits with an optional "-", in range.
std::optional<std::int32_t> JsonInt32(std::string_view numberText);

std::string Join(const std::vector<std::string>& items, std::string_view separator);

// Something other than a folder exists at the path (following links).
bool IsFile(const std::filesystem::path& path);

} // namespace tovak::cli::commands
