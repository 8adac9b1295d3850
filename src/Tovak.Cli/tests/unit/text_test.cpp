#include "Tovak.Cli/Text.h"
#include "contracts/Json.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace tovak::cli {
namespace {

std::string Written(std::string_view input, text::LineBreaks breaks) {
    std::ostringstream out;
    text::WriteVisible(out, input, breaks);
    return out.str();
}

// The JSON writer's form of a string, without its quotation marks.
std::string JsonForm(const std::string& input) {
    std::string written = json::Write(json::Node::MakeString(input),
                                      json::WriteOptions{false, json::Escaping::Minimal});
    return written.substr(1, written.size() - 2);
}

// Invalid sequences on which a decoder that gives up after one byte and one that replaces the
// maximal subpart disagree, and some on which every sound decoder agrees. The text helpers, the
// terminal road and the JSON writer must all replace the same bytes.
TEST(Utf8, EveryDecoderReplacesTheMaximalSubpartOfAnInvalidSequence) {
    const std::string R = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\xE2\x82"
         "b",
         "a" + R + "b"},                         // a three-byte sequence cut short
        {"a\xE2\x82", "a" + R},                  // ... by the end of the text
        {"\xF0\x9F\x98x", R + "x"},              // a four-byte sequence cut short
        {"\xF0\x9F\x98", R},                     // ... by the end
        {"\xF1\x80\x80\xE1\x80\xC2", R + R + R}, // three cut sequences in a row
        {"\xC3", R},
        {"\xC0\xAF", R + R},                 // overlong: no lead byte C0
        {"\xE0\x80\xAF", R + R + R},         // overlong: E0 needs A0 or more next
        {"\xED\xA0\x80", R + R + R},         // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R}, // above U+10FFFF
        {"\xFF\xFE", R + R},
        {"\xEF\xBF\xBD stays", R + " stays"}, // a replacement character of the text itself
        {"Caf\xC3\xA9 \xF0\x9F\x98\x80", "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
    };
    for (const auto& [input, decoded] : cases) {
        EXPECT_EQ(text::DecodeUtf8(input), decoded) << testing::PrintToString(input);
        EXPECT_EQ(text::Visible(input), decoded) << testing::PrintToString(input);
        EXPECT_EQ(Written(input, text::LineBreaks::None), decoded);
        EXPECT_EQ(JsonForm(input), decoded) << testing::PrintToString(input);
    }
}

TEST(Text, TheRoadKeepsOnlyTheLineBreaksItIsToldTo) {
    const std::string input = "a\r\nb\nc\rd\x1B[2J\te\xC2\x85";
    const std::vector<std::tuple<text::LineBreaks, std::string>> cases = {
        {text::LineBreaks::None, "a\\u000D\\u000Ab\\u000Ac\\u000Dd\\u001B[2J\te\\u0085"},
        {text::LineBreaks::Crlf, "a\r\nb\\u000Ac\\u000Dd\\u001B[2J\te\\u0085"},
        {text::LineBreaks::All, "a\r\nb\nc\\u000Dd\\u001B[2J\te\\u0085"},
    };
    for (const auto& [breaks, shown] : cases)
        EXPECT_EQ(Written(input, breaks), shown) << static_cast<int>(breaks);
    EXPECT_EQ(Written("", text::LineBreaks::All), "");
    EXPECT_EQ(Written("\r", text::LineBreaks::All), "\\u000D");
}

// Long runs, runs of escapes longer than the road's buffer, and the seams between them.
TEST(Text, TheRoadWritesLongTextsWholeAndInOrder) {
    std::string input;
    std::string shown;
    for (int i = 0; i < 400; ++i) {
        const std::string run(static_cast<std::size_t>((i * 7919) % 20000), 'a' + i % 26);
        input += run;
        shown += run;
        for (int j = 0; j < (i % 50 == 0 ? 2000 : i % 5); ++j) {
            input += "\x07\xFF";
            shown += "\\u0007\xEF\xBF\xBD";
        }
    }
    EXPECT_EQ(Written(input, text::LineBreaks::All), shown);
    EXPECT_EQ(text::Visible(input, true), shown);
}

} // namespace
} // namespace tovak::cli
