// The JSON core: document trees, a strict reader and a writer with two layouts and two
// escapings. Text is UTF-8 throughout.
//
// Tree model. Every tree lives in one document, which the NodePtr of its root keeps alive; the
// nodes themselves carry no count of references, and a node inside a tree is reached by plain
// pointers and references that are valid while the document lives.
// - A tree read from text is fixed. A first reading of the text counts every object, array and
//   decoded string, so that all nodes go into one block of exactly the size they need and the
//   memory the tree will take is known, and refused past a bound, before any of it is taken.
//   Strings and numbers are views into the text when the document keeps it (ParseOwned), and
//   copies in the block otherwise; only strings that hold escapes are decoded into copies.
// - A tree built in memory (MakeObject, MakeArray) grows by AppendMember and AppendElement. A
//   built object or array appended into another one is shared, not copied, so that it can still
//   grow through the pointer its maker kept; a value read from text is copied in, and so can be
//   changed there.
// JSON null is a null NodePtr where the reader gives a whole document, and a node of kind Null
// inside a tree; Find gives nullptr for both a missing member and a null one. IsNull() tests for
// either.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovak::json {

enum class NodeKind : std::uint8_t { Object, Array, String, Number, True, False, Null };

class JsonReader;
class Node;
struct Member;
using NodePtr = std::shared_ptr<Node>;

// One value of a tree, 16 bytes: the kind, a size (bytes of text, members or elements) and a
// pointer to what the kind holds. Objects and arrays hold their members and elements in place.
class Node {
  public:
    // A JSON null.
    Node() = default;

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

    NodeKind Kind() const { return kind_; }
    bool IsObject() const { return kind_ == NodeKind::Object; }
    bool IsArray() const { return kind_ == NodeKind::Array; }
    bool IsString() const { return kind_ == NodeKind::String; }

    // The decoded text of a String node; empty for other kinds.
    std::string_view StringValue() const;
    // The exact text of a Number node; empty for other kinds.
    std::string_view NumberText() const;

    // Object members in document order; empty for other kinds. Pointers into a built object or
    // array, Find's included, hold until that object or array grows.
    std::span<const Member> Members() const;
    // Array elements in order; empty for other kinds.
    std::span<const Node> Elements() const;

    // The member's value, or nullptr when there is no such member (or it holds null); names are
    // compared exactly.
    const Node* Find(std::string_view name) const;
    Node* Find(std::string_view name);
    bool Contains(std::string_view name) const;

    // Adds a member at the end; a name already present keeps its place and takes the new value.
    // Throws std::logic_error unless this is a built object.
    void AppendMember(std::string_view name, const NodePtr& value);
    // Throws std::logic_error unless this is a built array.
    void AppendElement(const NodePtr& value);

  private:
    friend class Document;
    friend class TreeBuilder;

    std::optional<std::size_t> FindPosition(std::string_view name) const;

    // Objects and arrays: held in a block of a tree read from text, or in a body of their own
    // that grows. Objects: whether the members are indexed by name.
    static constexpr std::uint8_t Built = 1;
    static constexpr std::uint8_t Indexed = 2;

    const void* data_ = nullptr;
    std::uint32_t size_ = 0;
    NodeKind kind_ = NodeKind::Null;
    std::uint8_t flags_ = 0;
};

struct Member {
    std::string_view Name;
    Node Value;
};

inline bool IsNull(const Node* node) {
    return node == nullptr || node->Kind() == NodeKind::Null;
}
inline bool IsNull(const NodePtr& node) {
    return IsNull(node.get());
}

// The hash of member names in the index of large objects. It is keyed once per process with
// random bits, so that no text can choose names that all fall on one place of the index.
std::uint64_t HashName(std::string_view name);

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

// The most memory that one document read from text may take, its text included when it keeps
// it: the smaller of 8 GiB and half the physical memory.
std::size_t DefaultMemoryLimit();

// Reading a document stopped because its tree would take more memory than the limit allows.
class MemoryLimitExceeded : public std::bad_alloc {
  public:
    const char* what() const noexcept override {
        return "The JSON document needs more memory than the limit for one document.";
    }
};

// Reads exactly one JSON value with only white space around it. Comments, trailing commas, text
// after the value, empty input, invalid UTF-8, lone surrogate escapes and nesting deeper than 64
// are faults. Returns nullptr for the literal null. Throws MemoryLimitExceeded, before taking
// the tree's memory, when the tree would pass `memoryLimit` bytes.
NodePtr Parse(std::string_view utf8, std::size_t memoryLimit = DefaultMemoryLimit());
// The same, but the document keeps the text and its strings and numbers refer into it, so that
// only the nodes and decoded escapes take memory beyond the text; the text counts towards the
// limit. On a fault the text is left as it was.
NodePtr ParseOwned(std::string&& utf8, std::size_t memoryLimit = DefaultMemoryLimit());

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
