// A strict pull reader over UTF-8 JSON: one token at a time, with the byte offsets that fault
// messages need. The document tree and the typed record readers are both built on it.
#pragma once

#include "contracts/Json.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tovak::json {

enum class TokenType {
    None,
    StartObject,
    EndObject,
    StartArray,
    EndArray,
    PropertyName,
    String,
    Number,
    True,
    False,
    Null,
};

class JsonReader {
  public:
    explicit JsonReader(std::string_view utf8) : text_(utf8) {}

    // Moves to the next token. Returns false once the single top-level value is complete and only
    // white space follows it; any syntax fault throws JsonException at the first byte that
    // cannot be accepted.
    bool Read();

    TokenType Type() const { return type_; }
    // Decoded text of a PropertyName or String token, decoded when first asked for.
    const std::string& StringValue() const;
    // The same as a view: into the input when the string holds no escape, else into the decoded
    // copy (valid until the next Read).
    std::string_view StringText() const {
        return stringEscaped_ ? std::string_view(StringValue()) : RawString();
    }
    // The bytes between the quotes of a PropertyName or String token, as they are in the input.
    std::string_view RawString() const {
        return text_.substr(stringStart_, stringEnd_ - stringStart_);
    }
    bool StringHasEscapes() const { return stringEscaped_; }
    // The length of the decoded text, known without decoding it.
    std::size_t StringLength() const { return stringLength_; }
    // Exact text of a Number token.
    std::string_view NumberText() const {
        return text_.substr(tokenStart_, tokenEnd_ - tokenStart_);
    }
    // Containers open after the current token.
    int Depth() const { return depth_; }
    // Offsets of the current token's first byte and just past its end.
    std::size_t TokenStart() const { return tokenStart_; }
    std::size_t TokenEnd() const { return tokenEnd_; }
    std::string_view Text() const { return text_; }

    // At a StartObject or StartArray, reads through the matching end; at a PropertyName, reads
    // its whole value; at a scalar, does nothing.
    void Skip();

    TextPosition PositionOf(std::size_t offset) const;
    [[noreturn]] void Fault(std::size_t offset, std::string description) const;

  private:
    enum class Expect { Value, ValueOrEndArray, NameOrEndObject, Name, CommaOrEnd, End };

    void SkipWhiteSpace();
    void ReadValue();
    void ReadPropertyName();
    void ReadString();
    void ReadNumber();
    void ReadLiteral(std::string_view literal, TokenType type);
    void Open(TokenType type);
    void Close(TokenType type);
    void ValueDone();
    char32_t ReadHexQuad();
    void DecodeString() const;

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t tokenStart_ = 0;
    std::size_t tokenEnd_ = 0;
    TokenType type_ = TokenType::None;
    Expect expect_ = Expect::Value;
    int depth_ = 0;
    bool inObject_[MaxDepth + 1] = {};
    // The current string token: its bytes between the quotes, whether they hold an escape, the
    // decoded length, and the decoded text once asked for.
    std::size_t stringStart_ = 0;
    std::size_t stringEnd_ = 0;
    std::size_t stringLength_ = 0;
    bool stringEscaped_ = false;
    mutable bool decoded_ = false;
    mutable std::string string_;
};

// Reads the value whose first token is current into a document tree of its own (nullptr for
// null), leaving the reader at the value's last token. The tree copies its text.
NodePtr ReadNode(JsonReader& reader, std::size_t memoryLimit = DefaultMemoryLimit());

} // namespace tovak::json
