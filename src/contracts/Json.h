// The JSON core: a mutable document tree, a strict reader and a writer with two layouts and two
// escapings. Text is UTF-8 throughout.
//
// Tree model: a node is held by NodePtr. JSON null is a null NodePtr wherever the reader produces
// it (the whole document "null", a null member value, a null array element); a node of kind Null
// can still be built and is written as null too. Use IsNull() to test for either.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovak::json {

enum class NodeKind { Object, Array, String, Number, True, False, Null };

class JsonReader;
class Node;
using NodePtr = std::shared_ptr<Node>;

struct Member {
    std::string Name;
    NodePtr Value;
};

// One node of a document tree. A node holds only what its kind needs, in one variant: the text
// of a string or number, the members of an object or the elements of an array; a name index is
// added only to a large object. Trees read from text are kept at their exact size, since an
// answer is held in memory whole.
class Node {
  public:
    explicit Node(NodeKind kind);

    static NodePtr MakeObject();
    static NodePtr MakeArray();
    static NodePtr MakeString(std::string text);
    // Takes the number's JSON text as it is to be written; throws std::invalid_argument when the
    // text is not exactly a JSON number (white space around it included).
    static NodePtr MakeNumber(std::string_view text);
    static NodePtr MakeInteger(std::int64_t value);
    static NodePtr MakeUnsigned(std::uint64_t value);
    static NodePtr MakeBool(bool value);
    static NodePtr MakeNull();

    NodeKind Kind() const;
    bool IsObject() const { return std::holds_alternative<ObjectBody>(body_); }
    bool IsArray() const { return std::holds_alternative<ArrayBody>(body_); }
    bool IsString() const { return std::holds_alternative<StringBody>(body_); }

    // The decoded text of a String node; empty for other kinds.
    const std::string& StringValue() const;
    // The exact text of a Number node; empty for other kinds.
    const std::string& NumberText() const;

    // Object members in document order; empty for other kinds.
    const std::vector<Member>& Members() const;
    // Array elements in order; empty for other kinds.
    const std::vector<NodePtr>& Elements() const;

    // The member's value, or nullptr when there is no such member (or it holds null); names are
    // compared exactly.
    NodePtr Find(std::string_view name) const;
    bool Contains(std::string_view name) const;

    // Adds a member at the end; a name already present keeps its place and takes the new value.
    // Throws std::logic_error unless this is an object.
    void AppendMember(std::string name, NodePtr value);
    // Throws std::logic_error unless this is an array.
    void AppendElement(NodePtr value);

  private:
    // Open addressing over member positions; each slot holds a position plus one, 0 when empty.
    class NameIndex {
      public:
        explicit NameIndex(const std::vector<Member>& members);
        std::optional<std::size_t> Find(const std::vector<Member>& members,
                                        std::string_view name) const;
        // Records the position of the member just appended.
        void Added(const std::vector<Member>& members);

      private:
        void Insert(std::string_view name, std::uint32_t position);
        std::vector<std::uint32_t> slots_;
        std::size_t count_ = 0;
    };

    struct ObjectBody {
        std::vector<Member> members;
        std::unique_ptr<NameIndex> index;
    };
    struct NumberBody {
        std::string text;
    };
    using StringBody = std::string;
    using ArrayBody = std::vector<NodePtr>;
    // monostate for null; bool for true and false.
    using Body = std::variant<std::monostate, bool, NumberBody, StringBody, ObjectBody, ArrayBody>;

    std::optional<std::size_t> FindPosition(std::string_view name) const;
    // Frees the spare capacity of an object's or array's list.
    void ShrinkToFit();
    void SetNumberText(std::string_view text);
    friend class TreeReader;

    Body body_;
};

inline bool IsNull(const Node* node) {
    return node == nullptr || node->Kind() == NodeKind::Null;
}
inline bool IsNull(const NodePtr& node) {
    return IsNull(node.get());
}

// Line and byte within the line, both counted from 0; the line is the number of LF bytes before
// the position.
struct TextPosition {
    std::int64_t Line = 0;
    std::int64_t BytePositionInLine = 0;
};

// Every fault of reading or writing JSON. what() is the full message: the description, then
// " Path: <path> |" when the fault was met while reading a typed value, then
// " LineNumber: N | BytePositionInLine: M." when it has a position in the input.
class JsonException : public std::runtime_error {
  public:
    explicit JsonException(std::string description, std::optional<std::string> path = {},
                           std::optional<TextPosition> position = {});

    // The whole message; what() stops at a NUL that a path or description may hold.
    const std::string& Message() const { return message_; }
    const std::string& Description() const { return description_; }
    const std::optional<std::string>& Path() const { return path_; }
    const std::optional<TextPosition>& Position() const { return position_; }

  private:
    std::string message_;
    std::string description_;
    std::optional<std::string> path_;
    std::optional<TextPosition> position_;
};

inline constexpr int MaxDepth = 64;

// Reads exactly one JSON value with only white space around it. Comments, trailing commas, text
// after the value, empty input, invalid UTF-8, lone surrogate escapes and nesting deeper than 64
// are faults. Returns nullptr for the literal null.
NodePtr Parse(std::string_view utf8);

enum class Escaping {
    // Everything outside printable ASCII, and " & ' + < > `, as \uXXXX; backslash and the five
    // common control characters with their short escapes; invalid UTF-8 as \uFFFD.
    Strict,
    // Only the quotation mark, the backslash and control characters (U+0000-U+001F and
    // U+007F-U+009F) are escaped; other text is written as it is (invalid UTF-8 becomes U+FFFD).
    Minimal,
};

struct WriteOptions {
    // Two spaces a level with CRLF between lines and no final line break; compact otherwise.
    bool indented = false;
    Escaping escaping = Escaping::Strict;
};

// Writes a node (nullptr as null); throws JsonException when the nesting passes 64 levels.
std::string Write(const Node* node, WriteOptions options = {});
inline std::string Write(const NodePtr& node, WriteOptions options = {}) {
    return Write(node.get(), options);
}

} // namespace tovak::json
