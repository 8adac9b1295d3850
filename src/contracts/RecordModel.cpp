#include "contracts/RecordModel.h"

namespace tovak::core::detail {

namespace {

bool IsPlainName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!plain) {
            return false;
        }
    }
    return true;
}

std::string TokenWord(json::TokenType type) {
    switch (type) {
    case json::TokenType::StartObject:
        return "a JSON object";
    case json::TokenType::StartArray:
        return "a JSON array";
    case json::TokenType::String:
        return "a JSON string";
    case json::TokenType::Number:
        return "a JSON number";
    case json::TokenType::True:
        return "the JSON literal true";
    case json::TokenType::False:
        return "the JSON literal false";
    case json::TokenType::Null:
        return "JSON null";
    default:
        return "the JSON token";
    }
}

} // namespace

// The segments are appended piece by piece: g++ 12 warns (-Wrestrict, falsely) about the
// literal-plus-temporary form once it is inlined in a release build.
void ReadContext::PushMember(std::string_view name) {
    const bool plain = IsPlainName(name);
    std::string segment;
    segment.reserve(name.size() + 4);
    segment += plain ? "." : "['";
    segment += name;
    if (!plain) {
        segment += "']";
    }
    path_.push_back(std::move(segment));
}

void ReadContext::PushElement(std::size_t index) {
    std::string segment = "[";
    segment += std::to_string(index);
    segment += ']';
    path_.push_back(std::move(segment));
}

std::string ReadContext::PathText() const {
    std::string text = "$";
    for (const std::string& segment : path_) {
        text += segment;
    }
    return text;
}

void ReadContext::Fault(const std::string& description) const {
    // The path marks this as a fault in the value: ReadReplaceable holds back exceptions that have
    // one and rethrows the rest at once.
    throw json::JsonException(description, PathText(), Reader.PositionOf(Reader.TokenEnd()));
}

void ReadContext::Mismatch(std::string_view typeName) const {
    Fault("Cannot read " + std::string(typeName) + " from " + TokenWord(Reader.Type()) + ".");
}

} // namespace tovak::core::detail
