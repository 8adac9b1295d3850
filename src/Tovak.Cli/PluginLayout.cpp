/*
 * Sorts paths by plain text comparison, without touching the disk: two tests judge entries of a
 * plugin folder, and a third splits an exported path into segments. They keep no state and do not
 * call each other. So "bin/x.dll", which is tooling, is also reported by UnknownEntry as "bin/"
 * unless IsTooling is asked first.
 */
#include "PluginLayout.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tovak::cli {

namespace {

constexpr std::array<std::string_view, 4> kToolingSegments = {".tovak", "Generated", "bin", "obj"};
constexpr std::array<std::string_view, 7> kPluginFolders = {
    "FieldTypes", "Shared", "Client", "Server", "Text", "Guides", "seed"};

// The size test must come first: the subtraction is unsigned, so a text shorter than the tail
// would wrap round and make substr throw.
bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

template <std::size_t N>
bool OneOf(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

// Whole segments are compared, the last one included: "Server/bin/x.dll" stops at "bin", while
// "Server/binary.cs" matches nothing.
bool PluginLayout::IsTooling(std::string_view path) {
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view segment = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (OneOf(kToolingSegments, segment)) {
            return true;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return EndsWith(path, ".csproj") || EndsWith(path, ".slnx");
}

// "docs/a/b.md" gives "docs/". A bare "Client" has no slash, so it is judged as a file and
// returned as it stands.
std::optional<std::string> PluginLayout::UnknownEntry(std::string_view path) {
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) {
        if (path == "Model.json" || path == "manifest.json") {
            return std::nullopt;
        }
        return std::string(path);
    }
    const std::string_view top = path.substr(0, slash);
    if (OneOf(kPluginFolders, top)) {
        return std::nullopt;
    }
    return std::string(top) + "/";
}

std::optional<std::vector<std::string>> PluginLayout::ExportSegments(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    if (path.front() == '/' || path.front() == '\\') {
        return std::nullopt;
    }
    // isalpha is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        return std::nullopt;
    }
    std::vector<std::string> segments;
    std::size_t start = 0;
    // The bound is inclusive so that the last segment is handled too: its end becomes size(), and
    // the next start, size() + 1, ends the loop. After a trailing separator one empty segment is
    // seen and dropped.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "..") {
            // Checked at each step, not on the net depth: "a/../b" gives {"b"}, but "a/../../b" is
            // refused at the second "..", although a name follows.
            if (segments.empty()) {
                return std::nullopt;
            }
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.emplace_back(segment);
        }
        start = end + 1;
    }
    if (segments.empty()) {
        return std::nullopt;
    }
    return segments;
}

} // namespace tovak::cli
