#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovak::cli {

// Which files of a plugin folder belong to the plugin. Paths are relative, with "/" separators,
// and every name is compared exactly, with case.
struct PluginLayout {
    // A path with a segment ".tovak", "Generated", "bin" or "obj", or ending in ".csproj" or
    // ".slnx": never sent and never named in a warning.
    static bool IsTooling(std::string_view path);

    // None when the path belongs to a plugin; otherwise the top-level entry that does not: the
    // file name for a file at the top, the top folder's name and "/" for anything inside a folder.
    static std::optional<std::string> UnknownEntry(std::string_view path);

    // The segments of the place inside the plugin folder where an exported file of the server
    // goes, "." and ".." resolved, so that none is "", "." or ".."; none when the path is not a
    // plain relative path that stays inside the folder: empty, holding a NUL, rooted ("/", "\"),
    // drive-like ("C:..."), or climbing out with ".." ("\" counts as a separator).
    static std::optional<std::vector<std::string>> ExportSegments(std::string_view path);
};

} // namespace tovak::cli
