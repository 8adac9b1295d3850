/*
 * Holds JSON values as a tree of nodes and converts between that tree and text. Parse puts a
 * JsonReader on its first token, lets TreeReader recurse through the value, then reads once more
 * to reach the end of the text; Write runs a JsonWriter over a tree. A node's kind is whichever
 * alternative its body_ variant holds, and the read accessors fall back to shared empty values on
 * a mismatch. Objects keep their members in order of arrival; AppendMember keeps names unique and,
 * from sixteen members on, maintains a hash index for lookups.
 */
#include "contracts/Json.h"

#include "contracts/JsonReader.h"
#include "contracts/JsonWriter.h"

#include <bit>
#include <functional>
#include <limits>

namespace tovak::json {

namespace {

// -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?, and nothing around it.
bool IsNumberText(std::string_view text) {
    std::size_t i = 0;
    // Reports whether at least one digit was consumed, which is how "1." and "1e+" are refused.
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        return i > start;
    };
    if (i < text.size() && text[i] == '-') {
        ++i;
    }
    // A leading zero must stand alone: for "01" the scan stops at index 1, no later part matches,
    // and the final comparison of 1 with the length 2 fails.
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
    // Rejects leftovers. "-0.5e+3" is consumed to its end and passes, while "1 " stops at the
    // space.
    return i == text.size();
}

// These have static storage because the accessors return references; a local empty value would
// leave the caller with a dangling one.
const std::string EmptyText;
const std::vector<Member> NoMembers;
const std::vector<NodePtr> NoElements;

// Objects with fewer members are searched by a scan.
constexpr std::size_t IndexFrom = 16;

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

} // namespace

// Builds trees at their exact size: the members and elements of the open containers wait on two
// stacks and move into their node, reserved once, when the container closes.
class TreeReader {
  public:
    explicit TreeReader(JsonReader& reader) : reader_(reader) {}

    // The reader's depth limit bounds the recursion.
    NodePtr Read() {
        switch (reader_.Type()) {
        case TokenType::StartObject: {
            // Marks where this object's members begin on the shared stack. In {"a":{"b":1},"c":2}
            // the inner object starts at 0 as well, because "a" is pushed only after its value has
            // been read; the inner one clears its entry before "a" takes that place.
            const std::size_t start = members_.size();
            while (reader_.Read() && reader_.Type() == TokenType::PropertyName) {
                // Taken before the next Read, which moves the reader on to the value.
                std::string name = reader_.StringValue();
                reader_.Read();
                NodePtr value = Read();
                members_.push_back({std::move(name), std::move(value)});
            }
            NodePtr object = Node::MakeObject();
            auto& body = std::get<Node::ObjectBody>(object->body_);
            body.members.reserve(members_.size() - start);
            for (std::size_t i = start; i < members_.size(); ++i) {
                // Goes through AppendMember so that a repeated name is resolved:
                // {"a":1,"b":2,"a":3} becomes a=3, b=2.
                object->AppendMember(std::move(members_[i].Name), std::move(members_[i].Value));
            }
            // Drops the moved-from entries but keeps the stack's capacity for the next container.
            // Entries below start belong to enclosing objects that are still open.
            members_.resize(start);
            // Only repeated names leave spare room.
            object->ShrinkToFit();
            return object;
        }
        case TokenType::StartArray: {
            const std::size_t start = elements_.size();
            while (reader_.Read() && reader_.Type() != TokenType::EndArray) {
                NodePtr element = Read();
                elements_.push_back(std::move(element));
            }
            NodePtr array = Node::MakeArray();
            auto& body = std::get<Node::ArrayBody>(array->body_);
            body.assign(
                std::make_move_iterator(elements_.begin() + static_cast<std::ptrdiff_t>(start)),
                std::make_move_iterator(elements_.end()));
            elements_.resize(start);
            return array;
        }
        case TokenType::String:
            return Node::MakeString(reader_.StringValue());
        case TokenType::Number: {
            // The reader has checked the grammar already.
            auto node = std::make_shared<Node>(NodeKind::Number);
            node->SetNumberText(reader_.NumberText());
            return node;
        }
        case TokenType::True:
            return Node::MakeBool(true);
        case TokenType::False:
            return Node::MakeBool(false);
        // A JSON null becomes a null pointer, not a node of kind Null, so code that walks a parsed
        // tree must check members and elements before dereferencing them.
        default:
            return nullptr;
        }
    }

  private:
    JsonReader& reader_;
    std::vector<Member> members_;
    std::vector<NodePtr> elements_;
};

// The reader must already stand on the first token of the value, and it is left on the last one.
NodePtr ReadNode(JsonReader& reader) {
    return TreeReader(reader).Read();
}

Node::Node(NodeKind kind) {
    switch (kind) {
    case NodeKind::Object:
        body_.emplace<ObjectBody>();
        break;
    case NodeKind::Array:
        body_.emplace<ArrayBody>();
        break;
    case NodeKind::String:
        body_.emplace<StringBody>();
        break;
    case NodeKind::Number:
        body_.emplace<NumberBody>();
        break;
    case NodeKind::True:
    case NodeKind::False:
        // True and False share the bool alternative; Kind tells them apart by its value.
        body_.emplace<bool>(kind == NodeKind::True);
        break;
    case NodeKind::Null:
        break;
    }
}

NodeKind Node::Kind() const {
    if (const bool* literal = std::get_if<bool>(&body_)) {
        return *literal ? NodeKind::True : NodeKind::False;
    }
    if (std::holds_alternative<NumberBody>(body_)) {
        return NodeKind::Number;
    }
    if (IsString()) {
        return NodeKind::String;
    }
    if (IsObject()) {
        return NodeKind::Object;
    }
    // What remains is the untouched default alternative, which the constructor leaves in place for
    // Null.
    return IsArray() ? NodeKind::Array : NodeKind::Null;
}

const std::string& Node::StringValue() const {
    const StringBody* text = std::get_if<StringBody>(&body_);
    // An empty result may mean an empty string or a node of another kind; check the kind first
    // where that matters.
    return text ? *text : EmptyText;
}

const std::string& Node::NumberText() const {
    const NumberBody* number = std::get_if<NumberBody>(&body_);
    return number ? number->text : EmptyText;
}

const std::vector<Member>& Node::Members() const {
    const ObjectBody* object = std::get_if<ObjectBody>(&body_);
    return object ? object->members : NoMembers;
}

const std::vector<NodePtr>& Node::Elements() const {
    const ArrayBody* array = std::get_if<ArrayBody>(&body_);
    return array ? *array : NoElements;
}

void Node::SetNumberText(std::string_view text) {
    // Does not check the grammar, so callers must supply valid number text. On a node of another
    // kind std::get throws std::bad_variant_access.
    std::get<NumberBody>(body_).text.assign(text);
}

NodePtr Node::MakeObject() {
    return std::make_shared<Node>(NodeKind::Object);
}
NodePtr Node::MakeArray() {
    return std::make_shared<Node>(NodeKind::Array);
}

NodePtr Node::MakeString(std::string text) {
    auto node = std::make_shared<Node>(NodeKind::String);
    std::get<StringBody>(node->body_) = std::move(text);
    return node;
}

NodePtr Node::MakeNumber(std::string_view text) {
    if (!IsNumberText(text)) {
        throw std::invalid_argument("'" + std::string(text) + "' is not a JSON number");
    }
    auto node = std::make_shared<Node>(NodeKind::Number);
    // The text is kept as given, so "1.50" stays "1.50" and no digits are lost to a floating-point
    // conversion.
    node->SetNumberText(text);
    return node;
}

NodePtr Node::MakeInteger(std::int64_t value) {
    auto node = std::make_shared<Node>(NodeKind::Number);
    node->SetNumberText(std::to_string(value));
    return node;
}

NodePtr Node::MakeUnsigned(std::uint64_t value) {
    auto node = std::make_shared<Node>(NodeKind::Number);
    node->SetNumberText(std::to_string(value));
    return node;
}

NodePtr Node::MakeBool(bool value) {
    return std::make_shared<Node>(value ? NodeKind::True : NodeKind::False);
}

NodePtr Node::MakeNull() {
    return std::make_shared<Node>(NodeKind::Null);
}

Node::NameIndex::NameIndex(const std::vector<Member>& members) {
    // A power of two, so that a mask can replace the modulo: 16 members give 32 slots. Zero marks
    // an empty slot.
    slots_.assign(std::bit_ceil(members.size() * 2), 0);
    for (std::size_t i = 0; i < members.size(); ++i) {
        Insert(members[i].Name, static_cast<std::uint32_t>(i));
    }
}

void Node::NameIndex::Insert(std::string_view name, std::uint32_t position) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = std::hash<std::string_view>{}(name)&mask;
    while (slots_[slot] != 0) {
        // Wraps from the last slot to the first. The loop ends because the table always has an
        // empty slot.
        slot = (slot + 1) & mask;
    }
    // Stored one higher, since position 0 would otherwise look like an empty slot.
    slots_[slot] = position + 1;
    ++count_;
}

std::optional<std::size_t> Node::NameIndex::Find(const std::vector<Member>& members,
                                                 std::string_view name) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = std::hash<std::string_view>{}(name)&mask;
    while (slots_[slot] != 0) {
        const std::size_t position = slots_[slot] - 1;
        // The index holds positions only and compares names in the member list, so it must be
        // given the list it was built from, in unchanged order.
        if (members[position].Name == name) {
            return position;
        }
        slot = (slot + 1) & mask;
    }
    return std::nullopt;
}

void Node::NameIndex::Added(const std::vector<Member>& members) {
    // Kept at most half full, so that a search ends soon at an empty slot.
    if ((count_ + 1) * 2 > slots_.size()) {
        *this = NameIndex(members);
        // The rebuild has already entered the new member; inserting it again would store it twice.
        // With 32 slots the 17th member triggers this, as (16 + 1) * 2 = 34, and the table grows
        // to 64.
        return;
    }
    Insert(members.back().Name, static_cast<std::uint32_t>(members.size() - 1));
}

std::optional<std::size_t> Node::FindPosition(std::string_view name) const {
    const ObjectBody* object = std::get_if<ObjectBody>(&body_);
    if (object == nullptr) {
        return std::nullopt;
    }
    if (object->index) {
        return object->index->Find(object->members, name);
    }
    for (std::size_t i = 0; i < object->members.size(); ++i) {
        if (object->members[i].Name == name) {
            return i;
        }
    }
    return std::nullopt;
}

NodePtr Node::Find(std::string_view name) const {
    const std::optional<std::size_t> position = FindPosition(name);
    // Null for a missing name and also for a member whose value is a null pointer; Contains
    // separates the two.
    return position ? std::get<ObjectBody>(body_).members[*position].Value : nullptr;
}

bool Node::Contains(std::string_view name) const {
    return FindPosition(name).has_value();
}

void Node::AppendMember(std::string name, NodePtr value) {
    ObjectBody* object = std::get_if<ObjectBody>(&body_);
    if (object == nullptr) {
        throw std::logic_error("A member can only be added to a JSON object.");
    }
    if (const std::optional<std::size_t> position = FindPosition(name)) {
        // The last value wins, but the member keeps its first position, so the index stays valid.
        object->members[*position].Value = std::move(value);
        return;
    }
    // Keeps position + 1 within 32 bits: the last position accepted is 4294967294, stored as
    // 4294967295.
    if (object->members.size() >= std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("A JSON object cannot hold that many members.");
    }
    object->members.push_back({std::move(name), std::move(value)});
    if (object->index) {
        // Added looks at the last member, so this has to follow the push_back.
        object->index->Added(object->members);
    } else if (object->members.size() == IndexFrom) {
        object->index = std::make_unique<NameIndex>(object->members);
    }
}

void Node::AppendElement(NodePtr value) {
    ArrayBody* array = std::get_if<ArrayBody>(&body_);
    if (array == nullptr) {
        throw std::logic_error("An element can only be added to a JSON array.");
    }
    array->push_back(std::move(value));
}

void Node::ShrinkToFit() {
    if (ObjectBody* object = std::get_if<ObjectBody>(&body_)) {
        // May move the members in memory. The index survives because it stores positions, not
        // pointers.
        object->members.shrink_to_fit();
    } else if (ArrayBody* array = std::get_if<ArrayBody>(&body_)) {
        array->shrink_to_fit();
    }
}

JsonException::JsonException(std::string description, std::optional<std::string> path,
                             std::optional<TextPosition> position)
    : std::runtime_error(FullMessage(description, path, position)),
      message_(FullMessage(description, path, position)), description_(std::move(description)),
      path_(std::move(path)), position_(position) {}

NodePtr Parse(std::string_view utf8) {
    JsonReader reader(utf8);
    // Moves onto the first token, where ReadNode expects the reader to be.
    reader.Read();
    NodePtr root = ReadNode(reader);
    reader.Read(); // faults on anything but white space after the value
    return root;
}

// Borrows the node for the duration of the call and takes no share in its ownership.
std::string Write(const Node* node, WriteOptions options) {
    JsonWriter writer(options);
    writer.Value(node);
    return writer.Take();
}

} // namespace tovak::json
