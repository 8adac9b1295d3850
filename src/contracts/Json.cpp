/*
 * Reads JSON text into node trees in two passes, and builds, changes and searches trees in memory.
 * Parse, ParseOwned and ReadNode first let TreePlan walk the tokens to count containers and text
 * bytes and apply the memory limit; TreeBuilder then reads the same text again and fills one block
 * of the planned size. The passes share TreePlan's Counts, ordered by where containers open, so
 * both must visit containers and size text alike. A returned NodePtr points at a Document's root
 * but owns the whole Document, which holds the block, the text or the growing bodies. Both kinds
 * of tree use the same name index, Probe over HashName, once an object has 16 members.
 */
#include "contracts/Json.h"

#include "contracts/JsonReader.h"
#include "contracts/JsonWriter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <sys/random.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tovak::json {

namespace {

// -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?, and nothing around it.
bool IsNumberText(std::string_view text) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        // At least one digit is required here, which rejects "1." and "1e".
        return i > start;
    };
    if (i < text.size() && text[i] == '-') {
        ++i;
    }
    // A leading zero stands alone: for "012" the cursor stops at 1, no later part matches, and the
    // final comparison with the length 3 fails. Otherwise the digits() call in the condition also
    // moves the cursor past the integer part.
    if (i < text.size() && text[i] == '0') {
        ++i;
    } else if (i >= text.size() || text[i] < '1' || text[i] > '9' || !digits()) {
        return false;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits()) {
            return false;
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (!digits()) {
            return false;
        }
    }
    return i == text.size();
}

// With description "Bad", path "$.a" and position 0, 5 the result is "Bad Path: $.a | LineNumber:
// 0 | BytePositionInLine: 5."
std::string FullMessage(const std::string& description, const std::optional<std::string>& path,
                        const std::optional<TextPosition>& position) {
    std::string message = description;
    if (path) {
        message += " Path: " + *path + " |";
    }
    if (position) {
        message += " LineNumber: " + std::to_string(position->Line) +
                   " | BytePositionInLine: " + std::to_string(position->BytePositionInLine) + ".";
    }
    return message;
}

// SipHash-1-3 under a key drawn once per process.
struct HashKey {
    std::uint64_t k0;
    std::uint64_t k1;
};

HashKey DrawKey() {
    std::uint64_t words[2] = {};
    // An error or a short result both lead to the fallback, which overwrites both words. Each
    // device() call gives 32 bits, so two calls make up one word.
    if (::getrandom(words, sizeof words, 0) != static_cast<ssize_t>(sizeof words)) {
        std::random_device device;
        for (std::uint64_t& word : words) {
            word = (static_cast<std::uint64_t>(device()) << 32) ^ device();
        }
    }
    return {words[0], words[1]};
}

// The local static is initialised once even when threads race. The key must not change afterwards,
// because the slots stored in existing trees are found again by hashing with it.
const HashKey& Key() {
    static const HashKey key = DrawKey();
    return key;
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void Round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    // One round for each word taken in is the 1 of SipHash-1-3; the three closing rounds are in
    // HashName.
    void Absorb(std::uint64_t m) {
        v3 ^= m;
        Round();
        v0 ^= m;
    }
};

// Takes at most 8 bytes, as a larger count would shift past the width of the word; a count of 0
// gives 0. "ab" gives 0x6261. The cast through unsigned char keeps a byte of 0x80 or more from
// spreading its sign into the higher bytes.
std::uint64_t LoadLittleEndian(const char* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return value;
}

// Objects with fewer members are searched by a scan.
constexpr std::size_t IndexFrom = 16;
// An index is kept at most half full, so that a search ends soon at an empty slot.
std::size_t SlotCount(std::size_t members) {
    // 16 members give 32 slots and 17 give 64. Probe depends on the power of two for its mask.
    return std::bit_ceil(members * 2);
}

// Looks for the name among the positions in the slots (each a position plus one, 0 when empty);
// gives the position, or the empty slot where it would go.
template <class Slot, class NameAt>
std::pair<std::optional<std::size_t>, Slot*> Probe(Slot* slots, std::size_t slotCount,
                                                   std::string_view name, NameAt nameAt) {
    // Taking the low bits equals a remainder only because slotCount is a power of two. The loop
    // below has no other end than a match or an empty slot, so a full table would make it run
    // forever.
    const std::size_t mask = slotCount - 1;
    std::size_t slot = static_cast<std::size_t>(HashName(name)) & mask;
    while (slots[slot] != 0) {
        const std::size_t position = slots[slot] - 1;
        if (nameAt(position) == name) {
            return {position, &slots[slot]};
        }
        // Linear probing that wraps around: with 32 slots, the one after 31 is 0.
        slot = (slot + 1) & mask;
    }
    return {std::nullopt, &slots[slot]};
}

// Layout of a tree read from text: an object is its members, and from IndexFrom members on a
// header (slot count, capacity) before them and the slots after them; an array is its elements.
// Object capacity counts repeated names, which leave members unused at the end.
constexpr std::size_t IndexHeaderBytes = 8;

// 15 members take 15 * 32 = 480 bytes; 16 take 512 + 8 + 32 * 4 = 648. TreeBuilder::ReadObject
// must take exactly these pieces. Each result is a multiple of 8, which keeps the next body in the
// block aligned.
std::size_t ObjectBytes(std::size_t capacity) {
    if (capacity == 0) {
        return 0;
    }
    std::size_t bytes = capacity * sizeof(Member);
    if (capacity >= IndexFrom) {
        bytes += IndexHeaderBytes + SlotCount(capacity) * sizeof(std::uint32_t);
    }
    return bytes;
}

std::size_t ArrayBytes(std::size_t count) {
    return count * sizeof(Node);
}

// The byte arithmetic of the block rests on these sizes, and the alignment bound lets a Member
// follow the 8-byte header directly.
static_assert(sizeof(Node) == 16 && sizeof(Member) == 32);
static_assert(alignof(Member) <= IndexHeaderBytes && alignof(Node) <= IndexHeaderBytes);

// Node stores its size in 32 bits, so a larger size is refused instead of being cut short.
std::uint32_t CheckedSize(std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("A JSON string, object or array cannot be that large.");
    }
    return static_cast<std::uint32_t>(size);
}

} // namespace

std::uint64_t HashName(std::string_view name) {
    const HashKey& key = Key();
    SipState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
               key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
    // Rounds down to a multiple of 8. A name of 10 bytes is taken in as one word of 8 and a last
    // word with the 2 remaining bytes.
    const std::size_t whole = name.size() & ~std::size_t{7};
    for (std::size_t i = 0; i < whole; i += 8) {
        s.Absorb(LoadLittleEndian(name.data() + i, 8));
    }
    // At most 7 bytes remain, so they leave the top byte free for the low 8 bits of the length.
    // This last word is taken in even when no bytes remain.
    s.Absorb(LoadLittleEndian(name.data() + whole, name.size() - whole) |
             (static_cast<std::uint64_t>(name.size()) << 56));
    s.v2 ^= 0xff;
    s.Round();
    s.Round();
    s.Round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::size_t DefaultMemoryLimit() {
    static const std::size_t limit = [] {
        constexpr std::size_t most = std::size_t{8} << 30;
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        // sysconf gives -1 when it cannot tell, and the limit is then the fixed maximum.
        if (pages <= 0 || pageSize <= 0) {
            return most;
        }
        // Halving the pages before multiplying keeps the product small. With 1048576 pages of 4096
        // bytes (4 GiB) the limit is 2 GiB.
        return std::min(most,
                        static_cast<std::size_t>(pages) / 2 * static_cast<std::size_t>(pageSize));
    }();
    return limit;
}

class Document;

// The growing body of a built object or array. A member's or element's text lives in the
// document that holds the body.
struct BuiltObject {
    // A plain pointer is enough, since the body lives inside its owner. AppendMember and
    // AppendElement reach through it the document that must store the new text and values.
    Document* owner;
    std::vector<Member> members;
    std::vector<std::uint32_t> slots; // the name index once the object is large
};
struct BuiltArray {
    Document* owner;
    std::vector<Node> elements;
};

// Everything one tree holds: its root, the text it was read from when it keeps it, the block of
// a tree read from text, and the bodies and texts of a built tree with the documents of the
// built values it shares.
class Document : public std::enable_shared_from_this<Document> {
  public:
    Node root;
    std::string text;
    // Raw storage for nodes, members, slots and characters. It is released as bytes; Node and
    // Member have no destructors that would need to run.
    std::unique_ptr<std::byte[]> block;

    // The result shares ownership of the document while pointing at its root. `fill` runs once the
    // document is at its final address, because bodies record that address as their owner.
    template <class Fill> static NodePtr Make(Fill fill) {
        auto document = std::make_shared<Document>();
        fill(*document);
        return NodePtr(document, &document->root);
    }

    // The node's size_ stays 0: the length of a built object is that of its body's vector, which
    // is where Members reads it. NewArray works the same way.
    Node NewObject() {
        Node node;
        node.kind_ = NodeKind::Object;
        node.flags_ = Node::Built;
        node.data_ = &Parts().objects.emplace_back(BuiltObject{this, {}, {}});
        return node;
    }
    Node NewArray() {
        Node node;
        node.kind_ = NodeKind::Array;
        node.flags_ = Node::Built;
        node.data_ = &Parts().arrays.emplace_back(BuiltArray{this, {}});
        return node;
    }

    std::string_view KeepText(std::string_view value) { return Parts().texts.emplace_back(value); }

    // Stores only a view, so the characters must already be where they will stay for the
    // document's life.
    static Node TextNode(NodeKind kind, std::string_view value) {
        Node node;
        node.kind_ = kind;
        node.data_ = value.data();
        node.size_ = CheckedSize(value.size());
        return node;
    }

    // The node to store for a value put into one of this document's bodies: a built object or
    // array is shared (its document kept alive by this one), anything else is copied in.
    Node Adopt(const NodePtr& value) {
        if (!value) {
            return Node();
        }
        // The returned node is a copy of 16 bytes that still points at the same body, so growth
        // through either one is seen by both.
        if (value->flags_ & Node::Built) {
            const std::weak_ptr<Document> self = weak_from_this();
            // Neither owner ordering before the other means that the value belongs to this very
            // document. Keeping a pointer to it would then make the document own itself, and it
            // would never be freed.
            if (self.owner_before(value) || value.owner_before(self)) {
                Parts().kept.push_back(value);
            }
            return *value;
        }
        return Copy(*value);
    }

  private:
    struct BuiltParts {
        // Nodes and views point straight into these containers. A deque leaves its elements in
        // place when it grows at the end; a vector would move them, and with them the characters
        // of short strings held inside the string object.
        std::deque<BuiltObject> objects;
        std::deque<BuiltArray> arrays;
        std::deque<std::string> texts;
        std::vector<NodePtr> kept;
    };

    // Created on first use, so trees read from text and single scalars do without it.
    BuiltParts& Parts() {
        if (!parts_) {
            parts_ = std::make_unique<BuiltParts>();
        }
        return *parts_;
    }

    // Turns a subtree read from text into built bodies with texts of their own, level by level, so
    // that the copy can grow and does not depend on the source document.
    Node Copy(const Node& node) {
        switch (node.Kind()) {
        case NodeKind::String:
            return TextNode(NodeKind::String, KeepText(node.StringValue()));
        case NodeKind::Number:
            return TextNode(NodeKind::Number, KeepText(node.NumberText()));
        case NodeKind::Object: {
            Node object = NewObject();
            // This pointer stays valid while the nested Copy calls add further bodies to the same
            // deque.
            auto* body = static_cast<BuiltObject*>(const_cast<void*>(object.data_));
            // The names of a tree read from text are distinct already.
            for (const Member& member : node.Members()) {
                body->members.push_back({KeepText(member.Name), Copy(member.Value)});
            }
            // The members were pushed without touching the index, so it is built once here, at its
            // final size.
            Reindex(*body);
            return object;
        }
        case NodeKind::Array: {
            Node array = NewArray();
            auto* body = static_cast<BuiltArray*>(const_cast<void*>(array.data_));
            for (const Node& element : node.Elements()) {
                body->elements.push_back(Copy(element));
            }
            return array;
        }
        default:
            return node;
        }
    }

  public:
    // Rebuilds the index from nothing, storing each position plus one. Below 16 members the slots
    // stay empty, which FindPosition takes as the sign to scan.
    static void Reindex(BuiltObject& body) {
        body.slots.clear();
        if (body.members.size() < IndexFrom) {
            return;
        }
        body.slots.assign(SlotCount(body.members.size()), 0);
        for (std::size_t i = 0; i < body.members.size(); ++i) {
            *Probe(body.slots.data(), body.slots.size(), body.members[i].Name, [&](std::size_t p) {
                 return body.members[p].Name;
             }).second = static_cast<std::uint32_t>(i + 1);
        }
    }

  private:
    std::unique_ptr<BuiltParts> parts_;
};

namespace {

const BuiltObject* BuiltObjectOf(const void* data) {
    return static_cast<const BuiltObject*>(data);
}
const BuiltArray* BuiltArrayOf(const void* data) {
    return static_cast<const BuiltArray*>(data);
}

} // namespace

// The first reading of a value: checks it with the reader, counts the members and elements of
// each object and array in the order they open, and adds up the bytes of the block the tree
// will need. It stops once the memory taken would pass the limit.
class TreePlan {
  public:
    // `base` is what is already held before the tree is built, such as the text in ParseOwned;
    // checking here refuses a text that passes the limit on its own.
    TreePlan(bool copyAll, std::size_t limit, std::size_t base)
        : copyAll_(copyAll), limit_(limit), base_(base) {
        Check();
    }

    // Reads from the value's first token to its last.
    void Count(JsonReader& reader) {
        struct Open {
            std::size_t index;
            bool object;
        };
        Open open[MaxDepth + 1];
        int depth = 0;
        // The reader must already stand on the value's first token. A scalar leaves the depth at 0
        // and ends the loop without a further read; a container ends it at its own closing token,
        // since `continue` goes on to the loop condition.
        do {
            const TokenType type = reader.Type();
            if (type == TokenType::EndObject || type == TokenType::EndArray) {
                --depth;
                const std::size_t count = Counts[open[depth].index];
                NodeBytes += open[depth].object ? ObjectBytes(count) : ArrayBytes(count);
                Check();
                continue;
            }
            if (type == TokenType::PropertyName) {
                // A member is counted at its name, so the value that follows is counted only when
                // the enclosing container is an array. {"a":[1,2]} gives the counts 1 and 2.
                Increment(open[depth - 1].index);
                Text(reader);
                continue;
            }
            if (depth > 0 && !open[depth - 1].object) {
                Increment(open[depth - 1].index);
            }
            switch (type) {
            case TokenType::StartObject:
            case TokenType::StartArray:
                // Keeps an index and not a pointer to the counter, because Counts may move when it
                // grows.
                open[depth++] = {Counts.size(), type == TokenType::StartObject};
                // Growing by hand, to 16, 32, 64 and so on, lets Check see the new capacity at
                // once, and push_back then has room.
                if (Counts.size() == Counts.capacity()) {
                    Counts.reserve(std::max<std::size_t>(16, Counts.capacity() * 2));
                    Check();
                }
                Counts.push_back(0);
                break;
            case TokenType::String:
                Text(reader);
                break;
            case TokenType::Number:
                if (copyAll_) {
                    CharBytes += reader.NumberText().size();
                }
                break;
            default:
                break;
            }
        } while (depth > 0 && reader.Read());
        // For a lone string or number this is the only check that includes its characters.
        Check();
    }

    std::vector<std::uint32_t> Counts;
    std::size_t NodeBytes = 0;
    std::size_t CharBytes = 0;

  private:
    void Increment(std::size_t index) {
        if (Counts[index] == std::numeric_limits<std::uint32_t>::max()) {
            throw std::length_error("A JSON string, object or array cannot be that large.");
        }
        ++Counts[index];
    }
    // The condition must match TreeBuilder::Text. Were a string copied there but not counted here,
    // the copy would run past the block.
    void Text(const JsonReader& reader) {
        if (copyAll_ || reader.StringHasEscapes()) {
            CharBytes += reader.StringLength();
        }
    }
    void Check() const {
        const std::size_t used =
            base_ + Counts.capacity() * sizeof(std::uint32_t) + NodeBytes + CharBytes;
        if (used > limit_) {
            throw MemoryLimitExceeded();
        }
    }

    bool copyAll_;
    std::size_t limit_;
    std::size_t base_;
};

// The second reading: builds the counted tree into its block. The text has been checked by the
// plan, so nothing here can fault.
class TreeBuilder {
  public:
    // Nodes fill the block from its start and characters follow after NodeBytes, so text of odd
    // length cannot upset the alignment of nodes. For ["ab"] with copying, the element takes bytes
    // 0 to 15 and the text bytes 16 and 17. The plan is held by reference and must outlive the
    // builder.
    TreeBuilder(std::string_view text, const TreePlan& plan, std::byte* block, bool copyAll)
        : reader_(text), counts_(plan.Counts), nodes_(block),
          chars_(reinterpret_cast<char*>(block) + plan.NodeBytes), copyAll_(copyAll) {
        reader_.Read();
    }

    // Expects the reader on the value's first token and leaves it on the last, so the caller's
    // next read gives what follows the value.
    Node Read() {
        switch (reader_.Type()) {
        case TokenType::StartObject:
            return ReadObject();
        case TokenType::StartArray: {
            const std::uint32_t count = counts_[next_++];
            // The whole run of elements is taken before any child is read. Nested bodies therefore
            // land behind it, and the elements stay contiguous.
            Node* elements = Take<Node>(ArrayBytes(count));
            std::uint32_t size = 0;
            while (reader_.Read() && reader_.Type() != TokenType::EndArray) {
                new (&elements[size++]) Node(Read());
            }
            return Container(NodeKind::Array, count == 0 ? nullptr : elements, size, 0);
        }
        case TokenType::String:
            return Document::TextNode(NodeKind::String, Text());
        case TokenType::Number: {
            std::string_view number = reader_.NumberText();
            return Document::TextNode(NodeKind::Number, copyAll_ ? Copy(number) : number);
        }
        case TokenType::True:
            return Literal(NodeKind::True);
        case TokenType::False:
            return Literal(NodeKind::False);
        default:
            return Node();
        }
    }

  private:
    Node ReadObject() {
        const std::uint32_t capacity = counts_[next_++];
        if (capacity == 0) {
            reader_.Read(); // the closing brace
            return Container(NodeKind::Object, nullptr, 0, 0);
        }
        const bool indexed = capacity >= IndexFrom;
        const std::size_t slotCount = indexed ? SlotCount(capacity) : 0;
        if (indexed) {
            // The capacity is kept because the slots begin after all reserved members, not after
            // those in use.
            auto* header = Take<std::uint32_t>(IndexHeaderBytes);
            header[0] = static_cast<std::uint32_t>(slotCount);
            header[1] = capacity;
        }
        Member* members = Take<Member>(capacity * sizeof(Member));
        std::uint32_t* slots = Take<std::uint32_t>(slotCount * sizeof(std::uint32_t));
        // The block arrives uninitialised, and Probe takes 0 for an empty slot.
        std::fill_n(slots, slotCount, 0u);
        std::uint32_t size = 0;
        const auto nameAt = [&](std::size_t p) { return members[p].Name; };
        while (reader_.Read() && reader_.Type() == TokenType::PropertyName) {
            // The name must be fetched before the reader moves on to the value.
            const std::string_view name = Text();
            reader_.Read();
            // The value is read even if the name turns out to be repeated, as its containers have
            // their own entries in the counts and must use them up.
            const Node value = Read();
            // A repeated name keeps its place and takes the later value.
            std::optional<std::size_t> position;
            std::uint32_t* empty = nullptr;
            if (indexed) {
                std::tie(position, empty) = Probe(slots, slotCount, name, nameAt);
            } else {
                for (std::size_t i = 0; i < size && !position; ++i) {
                    if (members[i].Name == name) {
                        position = i;
                    }
                }
            }
            // {"a":1,"b":2,"a":3} reserves three members but ends with two, a = 3 and b = 2.
            if (position) {
                members[*position].Value = value;
                continue;
            }
            new (&members[size]) Member{name, value};
            ++size;
            // `size` has just been raised, so it equals the new member's position plus one, the
            // form that slots hold.
            if (empty != nullptr) {
                *empty = size;
            }
        }
        return Container(NodeKind::Object, members, size, indexed ? Node::Indexed : 0);
    }

    // Moves on without a bounds check: the pieces taken add up to the plan's NodeBytes only while
    // both sides compute sizes alike.
    template <class T> T* Take(std::size_t bytes) {
        T* at = reinterpret_cast<T*>(nodes_);
        nodes_ += bytes;
        return at;
    }

    std::string_view Copy(std::string_view text) {
        // The block is null when the plan needs no bytes, as for "", and memcpy must not be given
        // a null pointer even for a length of 0.
        if (!text.empty()) {
            std::memcpy(chars_, text.data(), text.size());
        }
        const std::string_view copy(chars_, text.size());
        chars_ += text.size();
        return copy;
    }

    std::string_view Text() {
        if (!copyAll_ && !reader_.StringHasEscapes()) {
            return reader_.RawString();
        }
        return Copy(reader_.StringText());
    }

    static Node Literal(NodeKind kind) {
        Node node;
        node.kind_ = kind;
        return node;
    }

    static Node Container(NodeKind kind, const void* data, std::uint32_t size, std::uint8_t flags) {
        Node node;
        node.kind_ = kind;
        node.data_ = data;
        node.size_ = size;
        node.flags_ = flags;
        return node;
    }

    JsonReader reader_;
    const std::vector<std::uint32_t>& counts_;
    std::size_t next_ = 0;
    std::byte* nodes_;
    char* chars_;
    bool copyAll_;
};

namespace {

// Builds the planned tree of `text`, whose first value the plan has read, into the document.
NodePtr Build(const std::shared_ptr<Document>& document, std::string_view text,
              const TreePlan& plan, bool copyAll) {
    const std::size_t bytes = plan.NodeBytes + plan.CharBytes;
    if (bytes > 0) {
        // Plain new leaves the bytes unset, sparing a pass of zeroing over memory that is about to
        // be written.
        document->block.reset(new std::byte[bytes]);
    }
    document->root = TreeBuilder(text, plan, document->block.get(), copyAll).Read();
    return NodePtr(document, &document->root);
}

} // namespace

NodePtr ReadNode(JsonReader& reader, std::size_t memoryLimit) {
    if (reader.Type() == TokenType::Null) {
        return nullptr;
    }
    // Must be noted before Count moves the reader on. Count stops on the value's last token, so
    // start and end cut out just this value from the surrounding text.
    const std::size_t start = reader.TokenStart();
    TreePlan plan(true, memoryLimit, 0);
    plan.Count(reader);
    const std::string_view value = reader.Text().substr(start, reader.TokenEnd() - start);
    return Build(std::make_shared<Document>(), value, plan, true);
}

NodePtr Parse(std::string_view utf8, std::size_t memoryLimit) {
    JsonReader reader(utf8);
    reader.Read();
    if (reader.Type() == TokenType::Null) {
        reader.Read(); // faults on anything but white space after the value
        return nullptr;
    }
    TreePlan plan(true, memoryLimit, 0);
    plan.Count(reader);
    // Reading past the value finds trailing text before the block is allocated.
    reader.Read();
    return Build(std::make_shared<Document>(), utf8, plan, true);
}

NodePtr ParseOwned(std::string&& utf8, std::size_t memoryLimit) {
    JsonReader reader(utf8);
    reader.Read();
    if (reader.Type() == TokenType::Null) {
        reader.Read();
        return nullptr;
    }
    // Strings without escapes and all numbers stay views into the text, so the text's size is the
    // starting amount and only decoded strings add characters.
    TreePlan plan(false, memoryLimit, utf8.size());
    plan.Count(reader);
    reader.Read();
    auto document = std::make_shared<Document>();
    // Everything that can fault on the input comes before this move, which is what leaves the
    // caller's string intact. Afterwards a short text has new addresses, so the tree is built over
    // document->text and not over what `reader` saw.
    document->text = std::move(utf8);
    return Build(document, document->text, plan, false);
}

NodePtr Node::MakeObject() {
    return Document::Make([](Document& d) { d.root = d.NewObject(); });
}

NodePtr Node::MakeArray() {
    return Document::Make([](Document& d) { d.root = d.NewArray(); });
}

NodePtr Node::MakeString(std::string text) {
    return Document::Make([&](Document& d) {
        // The move comes first; a view taken before it could point at characters that are no
        // longer there.
        d.text = std::move(text);
        d.root = Document::TextNode(NodeKind::String, d.text);
    });
}

NodePtr Node::MakeNumber(std::string_view text) {
    if (!IsNumberText(text)) {
        throw std::invalid_argument("'" + std::string(text) + "' is not a JSON number");
    }
    return Document::Make([&](Document& d) {
        d.text = text;
        d.root = Document::TextNode(NodeKind::Number, d.text);
    });
}

NodePtr Node::MakeInteger(std::int64_t value) {
    return MakeNumber(std::to_string(value));
}

NodePtr Node::MakeUnsigned(std::uint64_t value) {
    return MakeNumber(std::to_string(value));
}

NodePtr Node::MakeBool(bool value) {
    return Document::Make(
        [&](Document& d) { d.root.kind_ = value ? NodeKind::True : NodeKind::False; });
}

NodePtr Node::MakeNull() {
    // A new document's root is already a Null node.
    return Document::Make([](Document&) {});
}

std::string_view Node::StringValue() const {
    return kind_ == NodeKind::String ? std::string_view(static_cast<const char*>(data_), size_)
                                     : std::string_view();
}

std::string_view Node::NumberText() const {
    return kind_ == NodeKind::Number ? std::string_view(static_cast<const char*>(data_), size_)
                                     : std::string_view();
}

std::span<const Member> Node::Members() const {
    if (kind_ != NodeKind::Object) {
        return {};
    }
    // A built object's vector may reallocate on the next append, and the span then dangles. Trees
    // read from text take their length from size_.
    if (flags_ & Built) {
        return BuiltObjectOf(data_)->members;
    }
    return {static_cast<const Member*>(data_), size_};
}

std::span<const Node> Node::Elements() const {
    if (kind_ != NodeKind::Array) {
        return {};
    }
    if (flags_ & Built) {
        return BuiltArrayOf(data_)->elements;
    }
    return {static_cast<const Node*>(data_), size_};
}

std::optional<std::size_t> Node::FindPosition(std::string_view name) const {
    const std::span<const Member> members = Members();
    const auto nameAt = [&](std::size_t p) { return members[p].Name; };
    if (flags_ & Indexed) {
        // Read from text: the slots follow the members, whose capacity the header holds.
        const auto* header = reinterpret_cast<const std::uint32_t*>(
            static_cast<const std::byte*>(data_) - IndexHeaderBytes);
        // header[1] is the capacity: with 20 names read, 2 of them repeated, 18 members are in use
        // but the slots start 20 * 32 = 640 bytes after the first.
        const auto* slots =
            reinterpret_cast<const std::uint32_t*>(static_cast<const Member*>(data_) + header[1]);
        return Probe(slots, header[0], name, nameAt).first;
    }
    if (kind_ == NodeKind::Object && (flags_ & Built) && !BuiltObjectOf(data_)->slots.empty()) {
        const std::vector<std::uint32_t>& slots = BuiltObjectOf(data_)->slots;
        return Probe(slots.data(), slots.size(), name, nameAt).first;
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].Name == name) {
            return i;
        }
    }
    return std::nullopt;
}

const Node* Node::Find(std::string_view name) const {
    const std::optional<std::size_t> position = FindPosition(name);
    if (!position) {
        return nullptr;
    }
    const Node& value = Members()[*position].Value;
    // A member holding null is reported as absent; Contains still gives true for it.
    return value.Kind() == NodeKind::Null ? nullptr : &value;
}

Node* Node::Find(std::string_view name) {
    // as_const selects the other overload; without it this one would call itself without end.
    return const_cast<Node*>(std::as_const(*this).Find(name));
}

bool Node::Contains(std::string_view name) const {
    return FindPosition(name).has_value();
}

void Node::AppendMember(std::string_view name, const NodePtr& value) {
    if (kind_ != NodeKind::Object) {
        throw std::logic_error("A member can only be added to a JSON object.");
    }
    if (!(flags_ & Built)) {
        throw std::logic_error("A JSON object read from text cannot change.");
    }
    auto* body = static_cast<BuiltObject*>(const_cast<void*>(data_));
    const Node stored = body->owner->Adopt(value);
    if (const std::optional<std::size_t> position = FindPosition(name)) {
        // The position is unchanged, so the index needs no update. The replaced value's text or
        // body stays in the document until that is freed.
        body->members[*position].Value = stored;
        return;
    }
    if (body->members.size() >= std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("A JSON object cannot hold that many members.");
    }
    // The name is copied into the owner, so the caller's characters may go away after the call.
    body->members.push_back({body->owner->KeepText(name), stored});
    const std::size_t count = body->members.size();
    if (count < IndexFrom) {
        return;
    }
    // Keeps the index at most half full. The 16th member creates 32 slots, the 17th (34 > 32)
    // rebuilds with 64, and up to the 32nd each member is then simply inserted. Reindex already
    // covers the new member.
    if (count * 2 > body->slots.size()) {
        Document::Reindex(*body);
        return;
    }
    *Probe(body->slots.data(), body->slots.size(), body->members.back().Name, [&](std::size_t p) {
         return body->members[p].Name;
     }).second = static_cast<std::uint32_t>(count);
}

void Node::AppendElement(const NodePtr& value) {
    if (kind_ != NodeKind::Array) {
        throw std::logic_error("An element can only be added to a JSON array.");
    }
    if (!(flags_ & Built)) {
        throw std::logic_error("A JSON array read from text cannot change.");
    }
    auto* body = static_cast<BuiltArray*>(const_cast<void*>(data_));
    if (body->elements.size() >= std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("A JSON array cannot hold that many elements.");
    }
    body->elements.push_back(body->owner->Adopt(value));
}

// The message is composed twice, for what() and for message_, before description and path are
// moved from. This relies on message_ being declared ahead of description_ and path_, as members
// are initialised in declaration order.
JsonException::JsonException(std::string description, std::optional<std::string> path,
                             std::optional<TextPosition> position)
    : std::runtime_error(FullMessage(description, path, position)),
      message_(FullMessage(description, path, position)), description_(std::move(description)),
      path_(std::move(path)), position_(position) {}

std::string Write(const Node* node, WriteOptions options) {
    JsonWriter writer(options);
    writer.Value(node);
    return writer.Take();
}

} // namespace tovak::json
