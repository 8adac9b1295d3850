/*
 * Turns JSON text into one token per Read call, checking the grammar strictly as it goes. Read
 * skips white space and uses expect_ to decide what may come next. The helpers it calls consume
 * the token and leave type_, the token's offsets and the next expect_ behind for the accessors.
 * Strings are checked and measured when they are read but decoded only on request. Each syntax
 * error goes through Fault, which throws, so code after a Fault call can rely on the check having
 * passed.
 */
#include "contracts/JsonReader.h"

#include "contracts/Hex.h"
#include "contracts/Utf8.h"

#include <algorithm>

namespace tovak::json {

namespace {

// Names the byte at an offset for a fault message. Printable ASCII appears in quotes and anything
// else as hex, so a line feed gives "the byte 0x0A" and a multi-byte character shows just the one
// byte.
std::string Describe(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) {
        return "the end of the input";
    }
    // The unsigned type matters: with a signed char, bytes from 0x80 up would make c >> 4 negative
    // and index before the digits table.
    const auto c = static_cast<unsigned char>(text[offset]);
    if (c >= 0x20 && c < 0x7F) {
        return std::string("'") + static_cast<char>(c) + "'";
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    return std::string("the byte 0x") + digits[c >> 4] + digits[c & 0xF];
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

TextPosition JsonReader::PositionOf(std::size_t offset) const {
    offset = std::min(offset, text_.size());
    const std::string_view before = text_.substr(0, offset);
    const auto line = std::count(before.begin(), before.end(), '\n');
    const auto lastLf = before.rfind('\n');
    const std::size_t lineStart = lastLf == std::string_view::npos ? 0 : lastLf + 1;
    return {static_cast<std::int64_t>(line), static_cast<std::int64_t>(offset - lineStart)};
}

void JsonReader::Fault(std::size_t offset, std::string description) const {
    // Many descriptions begin with the output of Describe, which starts in lower case because it
    // is also used in mid-sentence.
    if (!description.empty() && description[0] >= 'a' && description[0] <= 'z') {
        description[0] = static_cast<char>(description[0] - 'a' + 'A');
    }
    // The path is left empty because the reader doesn't track one; JsonTypeInfo::Deserialize
    // catches the exception and throws it again with the path added.
    throw JsonException(std::move(description), std::nullopt, PositionOf(offset));
}

void JsonReader::SkipWhiteSpace() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            break;
        }
        ++pos_;
    }
}

bool JsonReader::Read() {
    SkipWhiteSpace();
    tokenStart_ = pos_;
    const bool atEnd = pos_ >= text_.size();
    // The '\0' stands in at the end of the input and matches no bracket or comma below, so those
    // comparisons need no separate end check.
    const char c = atEnd ? '\0' : text_[pos_];
    switch (expect_) {
    case Expect::End:
        if (!atEnd) {
            Fault(pos_, Describe(text_, pos_) + " follows the end of the JSON value.");
        }
        // expect_ stays at End, so further calls keep returning false.
        type_ = TokenType::None;
        return false;
    case Expect::Value:
        // A value is expected at depth 0 just at the very start, so this is input that is empty or
        // all white space. Inside a container, ReadValue reports the missing value.
        if (atEnd && depth_ == 0) {
            Fault(pos_, "The input holds no JSON value.");
        }
        ReadValue();
        return true;
    case Expect::ValueOrEndArray:
        if (c == ']') {
            Close(TokenType::EndArray);
            return true;
        }
        ReadValue();
        return true;
    case Expect::NameOrEndObject:
        if (c == '}') {
            Close(TokenType::EndObject);
            return true;
        }
        ReadPropertyName();
        return true;
    case Expect::Name:
        ReadPropertyName();
        return true;
    case Expect::CommaOrEnd: {
        // Slot depth_ describes the innermost open container. Depth 0 can't occur here, because
        // ValueDone chooses End there.
        const bool inObject = inObject_[depth_];
        if (c == ',') {
            ++pos_;
            SkipWhiteSpace();
            // The token starts after the comma and its white space, not at the comma where Read
            // first set this.
            tokenStart_ = pos_;
            if (inObject) {
                // Calling the reader directly, without accepting a closing bracket, is what
                // rejects a trailing comma: "[1,]" faults at the ']'.
                ReadPropertyName();
            } else {
                ReadValue();
            }
            return true;
        }
        if (c == (inObject ? '}' : ']')) {
            Close(inObject ? TokenType::EndObject : TokenType::EndArray);
            return true;
        }
        Fault(pos_, std::string("Expected ',' or '") + (inObject ? '}' : ']') + "' but found " +
                        Describe(text_, pos_) + ".");
    }
    }
    return false;
}

void JsonReader::ReadValue() {
    if (pos_ >= text_.size()) {
        Fault(pos_, "Expected a JSON value but found the end of the input.");
    }
    switch (text_[pos_]) {
    case '{':
        Open(TokenType::StartObject);
        return;
    case '[':
        Open(TokenType::StartArray);
        return;
    case '"':
        ReadString();
        type_ = TokenType::String;
        ValueDone();
        return;
    case 't':
        ReadLiteral("true", TokenType::True);
        return;
    case 'f':
        ReadLiteral("false", TokenType::False);
        return;
    case 'n':
        ReadLiteral("null", TokenType::Null);
        return;
    default:
        if (text_[pos_] == '-' || IsDigit(text_[pos_])) {
            ReadNumber();
            return;
        }
        Fault(pos_, Describe(text_, pos_) + " cannot start a JSON value.");
    }
}

// Reads the name and also consumes the colon, so the next Read starts at the member's value.
// Duplicate names are not detected here.
void JsonReader::ReadPropertyName() {
    if (pos_ >= text_.size() || text_[pos_] != '"') {
        Fault(pos_, "Expected a member name in quotes but found " + Describe(text_, pos_) + ".");
    }
    ReadString();
    type_ = TokenType::PropertyName;
    // Keeps the token's end at the closing quote; the white space and colon that follow are
    // consumed but don't belong to the token.
    const std::size_t end = pos_;
    SkipWhiteSpace();
    if (pos_ >= text_.size() || text_[pos_] != ':') {
        Fault(pos_, "Expected ':' after a member name but found " + Describe(text_, pos_) + ".");
    }
    ++pos_;
    tokenEnd_ = end;
    expect_ = Expect::Value;
}

void JsonReader::Open(TokenType type) {
    // Checked before anything changes, so the fault points at the bracket that goes too deep and
    // depth_ stays a valid index into inObject_, which has MaxDepth + 1 slots. The message spells
    // the limit out, so it has to change together with MaxDepth.
    if (depth_ >= MaxDepth) {
        Fault(pos_, "The JSON value is nested deeper than the maximum depth of 64.");
    }
    ++depth_;
    inObject_[depth_] = type == TokenType::StartObject;
    ++pos_;
    tokenEnd_ = pos_;
    type_ = type;
    expect_ = type == TokenType::StartObject ? Expect::NameOrEndObject : Expect::ValueOrEndArray;
}

// The caller has already matched the bracket to the open container. The depth drops before
// ValueDone, since the closed container now counts as a finished value of its parent.
void JsonReader::Close(TokenType type) {
    ++pos_;
    --depth_;
    type_ = type;
    ValueDone();
}

// Runs once a scalar or a whole container has been consumed, with pos_ just past it. A value
// finished at depth 0 is the top-level one, after which only white space may follow.
void JsonReader::ValueDone() {
    tokenEnd_ = pos_;
    expect_ = depth_ == 0 ? Expect::End : Expect::CommaOrEnd;
}

// Compares byte by byte so that the fault names the first wrong one: "trve" faults at offset 2.
// Trailing characters, as in "truex", are left for the next Read to reject.
void JsonReader::ReadLiteral(std::string_view literal, TokenType type) {
    for (char expected : literal) {
        if (pos_ >= text_.size() || text_[pos_] != expected) {
            Fault(pos_, Describe(text_, pos_) + " is not part of the literal '" +
                            std::string(literal) + "'.");
        }
        ++pos_;
    }
    type_ = type;
    ValueDone();
}

// Checks the number's grammar without converting it, so no range or precision limit applies;
// NumberText later returns the exact bytes.
void JsonReader::ReadNumber() {
    const auto digitFault = [&] {
        Fault(pos_, "Expected a digit in the number but found " + Describe(text_, pos_) + ".");
    };
    const auto at = [&](std::size_t i) { return i < text_.size() ? text_[i] : '\0'; };
    if (at(pos_) == '-') {
        ++pos_;
    }
    // A leading zero ends the integer part. For "012" the token is "0", and the next Read faults
    // at the '1'.
    if (at(pos_) == '0') {
        ++pos_;
    } else if (IsDigit(at(pos_))) {
        while (IsDigit(at(pos_))) {
            ++pos_;
        }
    } else {
        digitFault();
    }
    if (at(pos_) == '.') {
        ++pos_;
        if (!IsDigit(at(pos_))) {
            digitFault();
        }
        while (IsDigit(at(pos_))) {
            ++pos_;
        }
    }
    if (at(pos_) == 'e' || at(pos_) == 'E') {
        ++pos_;
        if (at(pos_) == '+' || at(pos_) == '-') {
            ++pos_;
        }
        if (!IsDigit(at(pos_))) {
            digitFault();
        }
        while (IsDigit(at(pos_))) {
            ++pos_;
        }
    }
    type_ = TokenType::Number;
    ValueDone();
}

char32_t JsonReader::ReadHexQuad() {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = pos_ < text_.size() ? core::HexValue(text_[pos_]) : -1;
        if (digit < 0) {
            Fault(pos_, "Expected a hexadecimal digit in a \\u escape but found " +
                            Describe(text_, pos_) + ".");
        }
        value = value * 16 + static_cast<char32_t>(digit);
        ++pos_;
    }
    return value;
}

// Scans from the opening quote, which both callers have checked, to the closing one. It records
// the raw range and decoded length and leaves type_ and expect_ to the caller.
void JsonReader::ReadString() {
    ++pos_; // opening quote
    stringStart_ = pos_;
    stringEscaped_ = false;
    // Drops the text decoded for the previous string; without this, StringValue would return the
    // old one.
    decoded_ = false;
    std::size_t escapedBytes = 0; // input bytes of escapes, less what they decode to
    while (true) {
        if (pos_ >= text_.size()) {
            Fault(pos_, "The string is not closed before the end of the input.");
        }
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            stringEnd_ = pos_;
            stringLength_ = stringEnd_ - stringStart_ - escapedBytes;
            ++pos_;
            tokenEnd_ = pos_;
            return;
        }
        if (c < 0x20) {
            Fault(pos_, Describe(text_, pos_) + " is a control character, which must be escaped "
                                                "in a string.");
        }
        if (c >= 0x80) {
            const utf8::Decoded decoded = utf8::Decode(text_, pos_);
            if (!decoded.Valid) {
                Fault(pos_ + decoded.BadOffset, "The string is not valid UTF-8.");
            }
            // Skips the whole sequence, so the tests for quotes and backslashes only ever see the
            // first byte of a character.
            pos_ += decoded.Length;
            continue;
        }
        if (c != '\\') {
            ++pos_;
            continue;
        }
        stringEscaped_ = true;
        const std::size_t escapeStart = pos_;
        ++pos_;
        const char e = pos_ < text_.size() ? text_[pos_] : '\0';
        switch (e) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            ++pos_;
            // Two input bytes decode to one.
            escapedBytes += 1;
            continue;
        case 'u': {
            ++pos_;
            char32_t unit = ReadHexQuad();
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // pos_ is already past the four digits, so this points back at the first of them.
                Fault(pos_ - 4, "A \\u escape holds a low surrogate without a high one.");
            }
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                    Fault(pos_, "A \\u escape holds a high surrogate without a low one.");
                }
                pos_ += 2;
                const std::size_t lowStart = pos_;
                const char32_t low = ReadHexQuad();
                if (low < 0xDC00 || low > 0xDFFF) {
                    Fault(lowStart, "A \\u escape holds a high surrogate without a low one.");
                }
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            const std::size_t decodedLength = unit < 0x80      ? 1
                                              : unit < 0x800   ? 2
                                              : unit < 0x10000 ? 3
                                                               : 4;
            escapedBytes += (pos_ - escapeStart) - decodedLength;
            continue;
        }
        default:
            Fault(pos_, Describe(text_, pos_) + " cannot follow a backslash in a string.");
        }
    }
}

// Decodes at most once per string token. The returned reference is to a buffer that is reused, so
// its content changes when a later string is decoded.
const std::string& JsonReader::StringValue() const {
    if (!decoded_) {
        DecodeString();
        decoded_ = true;
    }
    return string_;
}

// Decodes the current string token, which ReadString has checked already.
void JsonReader::DecodeString() const {
    const std::string_view raw = RawString();
    string_.clear();
    string_.reserve(stringLength_);
    std::size_t i = 0;
    // Needs no bounds or digit checks, because ReadString accepted the same bytes; the two
    // functions must agree on which escapes exist.
    const auto hexQuad = [&] {
        char32_t value = 0;
        for (int k = 0; k < 4; ++k) {
            value = value * 16 + static_cast<char32_t>(core::HexValue(raw[i++]));
        }
        return value;
    };
    while (i < raw.size()) {
        // Copies whole runs between backslashes, so text without escapes is appended in one step.
        const std::size_t escape = raw.find('\\', i);
        if (escape == std::string_view::npos) {
            string_.append(raw.substr(i));
            break;
        }
        string_.append(raw.substr(i, escape - i));
        i = escape + 1;
        const char e = raw[i++];
        switch (e) {
        case 'b':
            string_ += '\b';
            break;
        case 'f':
            string_ += '\f';
            break;
        case 'n':
            string_ += '\n';
            break;
        case 'r':
            string_ += '\r';
            break;
        case 't':
            string_ += '\t';
            break;
        case 'u': {
            char32_t unit = hexQuad();
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                i += 2; // the low half's backslash and u
                unit = 0x10000 + ((unit - 0xD800) << 10) + (hexQuad() - 0xDC00);
            }
            utf8::Append(string_, unit);
            break;
        }
        default: // " \ /
            string_ += e;
            break;
        }
    }
}

void JsonReader::Skip() {
    // From a name, one Read reaches its value, which may itself be a container to skip.
    if (type_ == TokenType::PropertyName) {
        Read();
    }
    if (type_ != TokenType::StartObject && type_ != TokenType::StartArray) {
        return;
    }
    // The depth already counts the container being skipped. Starting at depth 2, nested containers
    // go to 3 and back, and the loop stops at the end token that brings it to 1. Input that ends
    // early makes Read throw, so the loop can't run forever.
    const int target = depth_ - 1;
    do {
        Read();
    } while (depth_ > target);
}

} // namespace tovak::json
