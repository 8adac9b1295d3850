/*
 * Checks three path rules with tables of cases: whether a path is tooling, which top-level entry a
 * plugin folder does not know, and how an export path is split into segments or refused. The tests
 * share no state, and each check on a row prints its path on failure, which is how a broken row is
 * found.
 */
#include "Tovak.Cli/PluginLayout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovak::cli {
namespace {

TEST(PluginLayoutTest, ToolingPaths) {
    struct Case {
        const char* path;
        bool tooling;
    };
    // Folder names match as whole segments in exact case: obj counts even alone, while binary and
    // BIN do not. A project file counts by its ending, so App.csproj.user is no match.
    const Case cases[] = {
        {".tovak/version", true},
        {"Server/bin/x.dll", true},
        {"Server/obj/y.json", true},
        {"Server/App.csproj", true},
        {"Plugin.slnx", true},
        {"Client/Generated/a.cs", true},
        {"obj", true},
        {"Server/BIN/x.cs", false},
        {"Server/x.cs", false},
        {"Model.json", false},
        {"Server/binary/x.cs", false},
        {"Server/App.csproj.user", false},
        {"a/.Tovak/b", false},
        {"Server//bin", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PluginLayout::IsTooling(c.path), c.tooling) << c.path;
    }
    // Empty segments are kept, so a doubled slash does not hide a tooling segment.
    EXPECT_TRUE(PluginLayout::IsTooling("Server//obj/x"));
}

TEST(PluginLayoutTest, UnknownEntryNamesTheTopLevelEntry) {
    struct Case {
        const char* path;
        std::optional<std::string> entry;
    };
    // The first segment decides. docs/a.md gives "docs/", with the slash marking a folder; a bare
    // Server is reported without one, although paths under Server/ are known.
    const Case cases[] = {
        {"Model.json", std::nullopt},
        {"manifest.json", std::nullopt},
        {"Server/Deep/x.cs", std::nullopt},
        {"seed/data.json", std::nullopt},
        {"FieldTypes/A.cs", std::nullopt},
        {"README.md", "README.md"},
        {".gitignore", ".gitignore"},
        {"model.json", "model.json"},
        {"docs/a.md", "docs/"},
        {"server/x.cs", "server/"},
        {"Seed/x", "Seed/"},
        {"Server", "Server"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PluginLayout::UnknownEntry(c.path), c.entry) << c.path;
    }
}

TEST(PluginLayoutTest, ExportSegmentsStayInsideTheFolder) {
    struct Case {
        const char* path;
        const char* target; // nullptr: refused
    };
    // Backslashes separate like slashes, and dot segments are resolved first:
    // Server/../Client/x.cs becomes Client/x.cs. Refused are rooted paths, a single letter before
    // a colon, climbs above the start, and paths with nothing left, such as "Server/..".
    const Case cases[] = {
        {"Model.json", "Model.json"},
        {"Server/Deep/x.cs", "Server/Deep/x.cs"},
        {"./Server/./x.cs", "Server/x.cs"},
        {"Server/../Client/x.cs", "Client/x.cs"},
        {"Server\\x.cs", "Server/x.cs"},
        {"ab:c", "ab:c"},
        {"", nullptr},
        {"/etc/passwd", nullptr},
        {"\\etc\\passwd", nullptr},
        {"C:/Windows/x", nullptr},
        {"c:x", nullptr},
        {"../x", nullptr},
        {"Server/../../x", nullptr},
        {"Server\\..\\..\\x", nullptr},
        {"Server/..", nullptr},
        {".", nullptr},
    };
    for (const auto& c : cases) {
        const auto target = PluginLayout::ExportSegments(c.path);
        if (c.target == nullptr) {
            EXPECT_FALSE(target.has_value()) << c.path;
        } else {
            ASSERT_TRUE(target.has_value()) << c.path;
            std::string joined;
            for (const std::string& segment : *target)
                joined += (joined.empty() ? "" : "/") + segment;
            EXPECT_EQ(joined, c.target) << c.path;
        }
    }
    // The length 10 is needed: without it the string would end at the null character and test the
    // acceptable path Server/a.
    EXPECT_FALSE(PluginLayout::ExportSegments(std::string("Server/a\0b", 10)).has_value());
}

} // namespace
} // namespace tovak::cli
