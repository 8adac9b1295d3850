/*
 * Checks the small text readers the commands share: splitting a comma list and reading 32-bit
 * integers. Each test walks a table and prints the offending text on failure. ParseInt32 is
 * lenient about blanks and a plus sign, and JsonInt32 refuses both.
 */
#include "Tovak.Cli/Commands/CommandText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovak::cli::commands {
namespace {

TEST(CommandTextTest, SplitListTrimsAndDropsEmptyPieces) {
    struct Case {
        const char* value;
        std::vector<std::string> items;
    };
    // Only commas separate, so "a b" stays one item. A piece that is empty after trimming is
    // dropped, which lets "," give an empty list rather than two empty items.
    const Case cases[] = {
        {"a,b", {"a", "b"}},
        {" a , ,b.c ,", {"a", "b.c"}},
        {"-Number, Field", {"-Number", "Field"}},
        {",", {}},
        {" ,\t, ", {}},
        {"", {}},
        {"a b", {"a b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitList(c.value), c.items) << c.value;
    }
}

TEST(CommandTextTest, Int32Texts) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    };
    // Both ends of the range parse and one step past either end gives nullopt, so nothing wraps or
    // clamps. Blanks are allowed around the number but not inside it.
    const Case cases[] = {
        {"20", 20},
        {" +5 ", 5},
        {"\t-7\r\n", -7},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"1e3", std::nullopt},
        {"1.0", std::nullopt},
        {"5 5", std::nullopt},
        {"+-5", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseInt32(c.text), c.value) << '"' << c.text << '"';
    }
    // A JSON number's text has no blanks and no plus sign.
    EXPECT_EQ(JsonInt32("-12"), -12);
    EXPECT_EQ(JsonInt32(" 12"), std::nullopt);
    EXPECT_EQ(JsonInt32("+12"), std::nullopt);
    EXPECT_EQ(JsonInt32("1.5"), std::nullopt);
}

} // namespace
} // namespace tovak::cli::commands
