#include "contracts/Json.h"
#include "contracts/SafeJson.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace json = tovak::json;
using tovak::data::SafeJson;

namespace {

// Puts nothing between the two halves: depth 2 with square brackets gives [[]]. With an opening
// that ends in a colon the innermost value is missing, and the caller has to insert one.
std::string Nested(int depth, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += open;
    }
    for (int i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

// Relies on the writer's default options, which are compact layout and strict escaping.
std::string Strict(const json::NodePtr& node) {
    return json::Write(node);
}

} // namespace

TEST(JsonReader, AcceptsValuesAndKeepsNumberText) {
    const json::NodePtr root = json::Parse(
        " {\"a\": [1.50, -0, 1E+2, true, false, null], \"b\": \"x\\u00e9\\ud83d\\ude00\"} ");
    ASSERT_TRUE(root && root->IsObject());
    const auto& items = root->Find("a")->Elements();
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].NumberText(), "1.50");
    EXPECT_EQ(items[1].NumberText(), "-0");
    EXPECT_EQ(items[2].NumberText(), "1E+2");
    EXPECT_EQ(items[3].Kind(), json::NodeKind::True);
    EXPECT_EQ(items[4].Kind(), json::NodeKind::False);
    EXPECT_EQ(items[5].Kind(), json::NodeKind::Null);
    EXPECT_EQ(root->Find("b")->StringValue(), "x\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(json::Parse("null"), nullptr);
}

TEST(JsonReader, RepeatedMemberKeepsItsPlaceAndTakesTheLaterValue) {
    const json::NodePtr root = json::Parse(R"({"a":1,"b":2,"a":3})");
    ASSERT_EQ(root->Members().size(), 2u);
    EXPECT_EQ(root->Members()[0].Name, "a");
    EXPECT_EQ(root->Members()[0].Value.NumberText(), "3");
    EXPECT_EQ(Strict(root), R"({"a":3,"b":2})");

    // The same in an object large enough to be indexed by name.
    std::string text = "{";
    for (int i = 0; i < 40; ++i) {
        text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    text += R"("m3":"x","m30":"y"})";
    const json::NodePtr large = json::Parse(text);
    ASSERT_EQ(large->Members().size(), 40u);
    EXPECT_EQ(large->Members()[3].Value.StringValue(), "x");
    EXPECT_EQ(large->Find("m30")->StringValue(), "y");
    EXPECT_EQ(large->Find("m39")->NumberText(), "39");
    EXPECT_FALSE(large->Contains("m40"));
}

// One refused input with the position that its fault has to report.
struct FaultCase {
    std::string Input;
    std::string Message; // the full what() text must end with this
};

TEST(JsonReader, FaultsAtTheFirstUnacceptableByte) {
    const std::vector<FaultCase> cases = {
        {"", "LineNumber: 0 | BytePositionInLine: 0."},
        {"  \n ", "LineNumber: 1 | BytePositionInLine: 1."},
        {"{", "LineNumber: 0 | BytePositionInLine: 1."},
        {"[1,]", "LineNumber: 0 | BytePositionInLine: 3."},
        {"{\"a\":1,}", "LineNumber: 0 | BytePositionInLine: 7."},
        {"[1] [2]", "LineNumber: 0 | BytePositionInLine: 4."},
        {"[1]\n// c", "LineNumber: 1 | BytePositionInLine: 0."},
        {"/* c */ 1", "LineNumber: 0 | BytePositionInLine: 0."},
        {"{\"a\"\n  1}", "LineNumber: 1 | BytePositionInLine: 2."},
        {"[1}", "LineNumber: 0 | BytePositionInLine: 2."},
        {"01", "LineNumber: 0 | BytePositionInLine: 1."},
        {"-", "LineNumber: 0 | BytePositionInLine: 1."},
        {"1.e3", "LineNumber: 0 | BytePositionInLine: 2."},
        {"tru", "LineNumber: 0 | BytePositionInLine: 3."},
        {"nulL", "LineNumber: 0 | BytePositionInLine: 3."},
        {"\"a\tb\"", "LineNumber: 0 | BytePositionInLine: 2."},
        {"\"\\x\"", "LineNumber: 0 | BytePositionInLine: 2."},
        {"\"\\ud800\"", "LineNumber: 0 | BytePositionInLine: 7."},
        {"\"\\ud800\\u0041\"", "LineNumber: 0 | BytePositionInLine: 9."},
        {"\"\\udc00\"", "LineNumber: 0 | BytePositionInLine: 3."},
        {"\"a\xC3(\"", "LineNumber: 0 | BytePositionInLine: 3."},
        {"\"\xED\xA0\x80\"", "LineNumber: 0 | BytePositionInLine: 2."},
        {"\"\xFF\"", "LineNumber: 0 | BytePositionInLine: 1."},
        {"\xEF\xBB\xBF{}", "LineNumber: 0 | BytePositionInLine: 0."},
        {"'a'", "LineNumber: 0 | BytePositionInLine: 0."},
        {"[\"unclosed", "LineNumber: 0 | BytePositionInLine: 10."},
    };
    for (const FaultCase& c : cases) {
        try {
            json::Parse(c.Input);
            ADD_FAILURE() << "accepted: " << c.Input;
        } catch (const json::JsonException& fault) {
            const std::string message = fault.what();
            EXPECT_TRUE(message.size() >= c.Message.size() && message.ends_with(" " + c.Message))
                << c.Input << " -> " << message;
            // Plain parsing reports a position but no member path.
            EXPECT_FALSE(fault.Path().has_value());
        }
    }
}

TEST(JsonReader, NestingLimitIs64ForArraysAndObjects) {
    EXPECT_NO_THROW(json::Parse(Nested(64, "[", "]")));
    EXPECT_THROW(json::Parse(Nested(65, "[", "]")), json::JsonException);
    // Objects count alike: 63 members holding objects, then an empty one.
    const std::string objects64 = Nested(63, "{\"a\":", "}").insert(63 * 5, "{}");
    EXPECT_NO_THROW(json::Parse(objects64));
    // The enclosing array makes 65 levels, which shows that arrays and objects draw on one shared
    // count.
    EXPECT_THROW(json::Parse("[" + objects64 + "]"), json::JsonException);
    // A deep input is refused at the 65th bracket, without descending any further.
    const std::string deep(100000, '[');
    try {
        json::Parse(deep);
        ADD_FAILURE();
    } catch (const json::JsonException& fault) {
        // Positions count from zero, so byte 64 is the 65th bracket.
        EXPECT_EQ(fault.Position()->BytePositionInLine, 64);
    }
}

TEST(JsonWriter, StrictEscaping) {
    // Strict output is pure ASCII with upper-case hex digits, and a double quote becomes a numeric
    // escape, not a backslash and quote. Characters past U+FFFF take two escapes: U+1D11E gives
    // D834 and DD1E. Malformed UTF-8, which the reader refuses, is replaced here: the three bytes
    // of an encoded surrogate give three U+FFFD. Explicit lengths let a zero byte into a string,
    // and the split literal stops the hex escape from taking in the letter b.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain text 123", "\"plain text 123\""},
        {"\xC3\xA9", "\"\\u00E9\""},
        {"<a&b>", "\"\\u003Ca\\u0026b\\u003E\""},
        {"\"q\" 'a' + `g`", "\"\\u0022q\\u0022 \\u0027a\\u0027 \\u002B \\u0060g\\u0060\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\x01\x1F\x7F", 3), "\"\\u0001\\u001F\\u007F\""},
        {std::string("\0", 1), "\"\\u0000\""},
        {"\xF0\x9D\x84\x9E", "\"\\uD834\\uDD1E\""},
        {"a\xFF"
         "b",
         "\"a\\uFFFDb\""},
        {"\xC3", "\"\\uFFFD\""},
        {"\xED\xA0\x80", "\"\\uFFFD\\uFFFD\\uFFFD\""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Strict(json::Node::MakeString(text)), expected) << text;
    }
}

TEST(JsonWriter, MinimalEscapingLeavesTextAsItIs) {
    // Minimal escaping still covers quotes, backslashes and control characters, including U+007F
    // and U+0085. The replacement for a malformed byte is written as raw UTF-8, EF BF BD, not as
    // an escape.
    const json::WriteOptions minimal{false, json::Escaping::Minimal};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xC3\xA9 <a&b> 'x' + `y`", "\"\xC3\xA9 <a&b> 'x' + `y`\""},
        {"\"q\" \\", "\"\\\"q\\\" \\\\\""},
        {std::string("\n\x01\x7F\xC2\x85", 5), "\"\\n\\u0001\\u007F\\u0085\""},
        {"a\xFF", "\"a\xEF\xBF\xBD\""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(json::Write(json::Node::MakeString(text), minimal), expected) << text;
    }
}

TEST(JsonWriter, IndentedLayoutUsesTwoSpacesAndCrlf) {
    // Empty arrays and objects stay on one line even in the indented layout, and no line break
    // follows the last bracket.
    const json::NodePtr root = json::Parse(R"({"a":[1,{}],"b":[],"c":{"d":null},"e":"x"})");
    EXPECT_EQ(json::Write(root, {true, json::Escaping::Strict}),
              "{\r\n  \"a\": [\r\n    1,\r\n    {}\r\n  ],\r\n  \"b\": [],\r\n  \"c\": {\r\n"
              "    \"d\": null\r\n  },\r\n  \"e\": \"x\"\r\n}");
    EXPECT_EQ(json::Write(nullptr, {true, json::Escaping::Strict}), "null");
    EXPECT_EQ(json::Write(root), R"({"a":[1,{}],"b":[],"c":{"d":null},"e":"x"})");
}

TEST(JsonWriter, FailsPastDepth64) {
    EXPECT_EQ(json::Write(json::Parse(Nested(64, "[", "]"))), Nested(64, "[", "]"));
    // A program-built tree may be deeper than any readable input.
    json::NodePtr root = json::Node::MakeArray();
    json::NodePtr inner = root;
    // Starting at 1 counts the root as the first level, so 64 appended arrays make 65.
    for (int i = 1; i < 65; ++i) {
        json::NodePtr next = json::Node::MakeArray();
        // The tree and the local pointer refer to the same node, so arrays appended in later
        // rounds show up under the root.
        inner->AppendElement(next);
        inner = next;
    }
    try {
        json::Write(root);
        ADD_FAILURE();
    } catch (const json::JsonException& fault) {
        EXPECT_NE(std::string(fault.what()).find("64"), std::string::npos);
    }
}

TEST(JsonTree, BuildersAndNumbers) {
    EXPECT_EQ(Strict(json::Node::MakeInteger(-42)), "-42");
    // This is the largest 64-bit unsigned value, which a signed integer could not hold.
    EXPECT_EQ(Strict(json::Node::MakeUnsigned(18446744073709551615ull)), "18446744073709551615");
    EXPECT_EQ(Strict(json::Node::MakeNumber("1.0e5")), "1.0e5");
    for (const std::string text : {"-0", "0.5e-3", "12E+10", "-1.25"}) {
        EXPECT_EQ(json::Node::MakeNumber(text)->NumberText(), text);
    }
    // The whole text has to be one JSON number, so even surrounding white space is refused. The
    // failure is an invalid_argument, not the reader's JsonException.
    for (const std::string text :
         {"", "1.", "1 2", " 1", "1 ", "\n1", "1\t", "+1", "01", "-", ".5", "1e", "1e+", "NaN"}) {
        EXPECT_THROW(json::Node::MakeNumber(text), std::invalid_argument) << text;
    }
    json::NodePtr object = json::Node::MakeObject();
    object->AppendMember("n", json::Node::MakeNull());
    object->AppendMember("t", json::Node::MakeBool(true));
    EXPECT_EQ(Strict(object), R"({"n":null,"t":true})");
    EXPECT_TRUE(json::IsNull(object->Find("n")));
    // Contains tells whether the name is there, whatever its value, so a member holding null
    // counts as present.
    EXPECT_TRUE(object->Contains("n"));
    EXPECT_FALSE(object->Contains("x"));
    // A node holds only its own kind's content.
    EXPECT_THROW(json::Node::MakeArray()->AppendMember("a", nullptr), std::logic_error);
    EXPECT_THROW(object->AppendElement(nullptr), std::logic_error);
    // Asking a node for another kind's content gives an empty result, whereas adding such content
    // throws.
    EXPECT_TRUE(json::Node::MakeString("s")->Members().empty());
    EXPECT_EQ(json::Node::MakeString("s")->NumberText(), "");
}

TEST(JsonTree, LargeObjectBuiltMemberByMemberFindsEveryName) {
    // Crosses the size where the name index is made, and several of its regrowths.
    json::NodePtr object = json::Node::MakeObject();
    for (int i = 0; i < 1000; ++i) {
        object->AppendMember("k" + std::to_string(i), json::Node::MakeInteger(i));
    }
    object->AppendMember("k7", json::Node::MakeString("again"));
    ASSERT_EQ(object->Members().size(), 1000u);
    EXPECT_EQ(object->Members()[7].Value.StringValue(), "again");
    for (int i : {0, 15, 16, 17, 511, 999}) {
        EXPECT_EQ(object->Find("k" + std::to_string(i))->NumberText(), std::to_string(i)) << i;
    }
    EXPECT_FALSE(object->Contains("k1000"));
}

TEST(JsonTree, BuiltTreesShareBuiltValuesAndCopyInValuesReadFromText) {
    json::NodePtr fields = json::Node::MakeObject();
    {
        // Grows after it is appended, through the pointer its maker kept.
        json::NodePtr list = json::Node::MakeArray();
        fields->AppendMember("L", list);
        list->AppendElement(json::Node::MakeString("later"));
        // Read from text, then changed where it was copied to; the read tree is gone by then.
        fields->AppendMember("F", json::Parse(R"({"add":[1],"s":"\u00e9"})"));
    }
    fields->Find("F")->Find("add")->AppendElement(json::Node::MakeInteger(2));
    EXPECT_EQ(Strict(fields), R"({"L":["later"],"F":{"add":[1,2],"s":"\u00E9"}})");
    // A tree read from text does not change.
    const json::NodePtr read = json::Parse(R"({"a":[]})");
    EXPECT_THROW(read->AppendMember("b", nullptr), std::logic_error);
    EXPECT_THROW(read->Find("a")->AppendElement(nullptr), std::logic_error);
    EXPECT_EQ(Strict(read), R"({"a":[]})");
}

TEST(SafeJsonParse, ValueOrErrorText) {
    const auto null = SafeJson::Parse("null");
    EXPECT_EQ(null.Value, nullptr);
    EXPECT_FALSE(null.Error.has_value());

    const auto good = SafeJson::Parse(R"({"a":1})");
    ASSERT_TRUE(good.Value);
    EXPECT_FALSE(good.Error.has_value());

    for (const std::string text : {"", "   ", "{", "[1,]", "1 2", "// x\n1"}) {
        const auto bad = SafeJson::Parse(text);
        EXPECT_EQ(bad.Value, nullptr) << text;
        ASSERT_TRUE(bad.Error.has_value()) << text;
        EXPECT_NE(bad.Error->find(" LineNumber: "), std::string::npos) << *bad.Error;
        EXPECT_TRUE(bad.Error->ends_with(".")) << *bad.Error;
    }
    EXPECT_TRUE(SafeJson::Parse("{\n  \"a\": tru }")
                    .Error->ends_with(" LineNumber: 1 | BytePositionInLine: 10."));

    const std::string bytes = "[\"\xC3\xA9\"]";
    const auto fromBytes = SafeJson::Parse(std::as_bytes(std::span(bytes.data(), bytes.size())));
    ASSERT_TRUE(fromBytes.Value);
    EXPECT_EQ(fromBytes.Value->Elements()[0].StringValue(), "\xC3\xA9");
    const std::string invalid = "\"\xC3\"";
    EXPECT_TRUE(SafeJson::Parse(std::as_bytes(std::span(invalid.data(), invalid.size())))
                    .Error.has_value());
}
