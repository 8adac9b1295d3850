#include "contracts/Json.h"

#include "contracts/JsonReader.h"
#include "contracts/JsonWriter.h"

namespace tovak::json {

namespace {

bool IsNumberText(std::string_view text) {
    // Reading the text alone must give exactly one number token.
    try {
        JsonReader reader(text);
        return reader.Read() && reader.Type() == TokenType::Number && !reader.Read();
    } catch (const JsonException&) {
        return false;
    }
}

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

// The reader's depth limit bounds the recursion.
NodePtr ReadNode(JsonReader& reader) {
    switch (reader.Type()) {
    case TokenType::StartObject: {
        NodePtr object = Node::MakeObject();
        while (reader.Read() && reader.Type() == TokenType::PropertyName) {
            std::string name = reader.StringValue();
            reader.Read();
            object->AppendMember(std::move(name), ReadNode(reader));
        }
        return object;
    }
    case TokenType::StartArray: {
        NodePtr array = Node::MakeArray();
        while (reader.Read() && reader.Type() != TokenType::EndArray) {
            array->AppendElement(ReadNode(reader));
        }
        return array;
    }
    case TokenType::String:
        return Node::MakeString(reader.StringValue());
    case TokenType::Number:
        return Node::MakeNumber(reader.NumberText());
    case TokenType::True:
        return Node::MakeBool(true);
    case TokenType::False:
        return Node::MakeBool(false);
    default:
        return nullptr;
    }
}

NodePtr Node::MakeObject() {
    return std::make_shared<Node>(NodeKind::Object);
}
NodePtr Node::MakeArray() {
    return std::make_shared<Node>(NodeKind::Array);
}

NodePtr Node::MakeString(std::string text) {
    auto node = std::make_shared<Node>(NodeKind::String);
    node->text_ = std::move(text);
    return node;
}

NodePtr Node::MakeNumber(std::string_view text) {
    if (!IsNumberText(text)) {
        throw std::invalid_argument("'" + std::string(text) + "' is not a JSON number");
    }
    auto node = std::make_shared<Node>(NodeKind::Number);
    node->text_ = std::string(text);
    return node;
}

NodePtr Node::MakeInteger(std::int64_t value) {
    auto node = std::make_shared<Node>(NodeKind::Number);
    node->text_ = std::to_string(value);
    return node;
}

NodePtr Node::MakeUnsigned(std::uint64_t value) {
    auto node = std::make_shared<Node>(NodeKind::Number);
    node->text_ = std::to_string(value);
    return node;
}

NodePtr Node::MakeBool(bool value) {
    return std::make_shared<Node>(value ? NodeKind::True : NodeKind::False);
}

NodePtr Node::MakeNull() {
    return std::make_shared<Node>(NodeKind::Null);
}

const Member* Node::FindMember(std::string_view name) const {
    if (!index_.empty()) {
        const auto found = index_.find(std::string(name));
        return found == index_.end() ? nullptr : &members_[found->second];
    }
    for (const Member& member : members_) {
        if (member.Name == name) {
            return &member;
        }
    }
    return nullptr;
}

NodePtr Node::Find(std::string_view name) const {
    const Member* member = FindMember(name);
    return member ? member->Value : nullptr;
}

bool Node::Contains(std::string_view name) const {
    return FindMember(name) != nullptr;
}

void Node::AppendMember(std::string name, NodePtr value) {
    if (const Member* existing = FindMember(name)) {
        members_[static_cast<std::size_t>(existing - members_.data())].Value = std::move(value);
        return;
    }
    members_.push_back({std::move(name), std::move(value)});
    constexpr std::size_t IndexFrom = 16;
    if (members_.size() == IndexFrom) {
        for (std::size_t i = 0; i < members_.size(); ++i) {
            index_.emplace(members_[i].Name, i);
        }
    } else if (members_.size() > IndexFrom) {
        index_.emplace(members_.back().Name, members_.size() - 1);
    }
}

void Node::AppendElement(NodePtr value) {
    elements_.push_back(std::move(value));
}

JsonException::JsonException(std::string description, std::optional<std::string> path,
                             std::optional<TextPosition> position)
    : std::runtime_error(FullMessage(description, path, position)),
      message_(FullMessage(description, path, position)), description_(std::move(description)),
      path_(std::move(path)), position_(position) {}

NodePtr Parse(std::string_view utf8) {
    JsonReader reader(utf8);
    reader.Read();
    NodePtr root = ReadNode(reader);
    reader.Read(); // faults on anything but white space after the value
    return root;
}

std::string Write(const Node* node, WriteOptions options) {
    JsonWriter writer(options);
    writer.Value(node);
    return writer.Take();
}

} // namespace tovak::json
