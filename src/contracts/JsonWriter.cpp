/*
 * Builds JSON text in a string, either compact or indented. Containers, names and scalars all pass
 * through BeforeValue, which places commas and line breaks from two pieces of state: a stack with
 * one flag per open container, and a mark that a name was just written. Names and strings then go
 * through AppendEscaped under the chosen escaping. Calls have to nest properly, with each member's
 * Name directly before its value; Value does this for a whole document tree by calling the same
 * methods recursively.
 */
#include "contracts/JsonWriter.h"

#include "contracts/Utf8.h"

#include <algorithm>

namespace tovak::json {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

void AppendUnicodeEscape(std::string& out, char32_t unit) {
    out += "\\u";
    out += HexDigits[(unit >> 12) & 0xF];
    out += HexDigits[(unit >> 8) & 0xF];
    out += HexDigits[(unit >> 4) & 0xF];
    out += HexDigits[unit & 0xF];
}

bool AppendShortEscape(std::string& out, char32_t c) {
    switch (c) {
    case '\\':
        out += "\\\\";
        return true;
    case '\b':
        out += "\\b";
        return true;
    case '\t':
        out += "\\t";
        return true;
    case '\n':
        out += "\\n";
        return true;
    case '\f':
        out += "\\f";
        return true;
    case '\r':
        out += "\\r";
        return true;
    default:
        return false;
    }
}

bool IsStrictSensitive(char32_t c) {
    switch (c) {
    case '"':
    case '&':
    case '\'':
    case '+':
    case '<':
    case '>':
    case '`':
        return true;
    default:
        return false;
    }
}

} // namespace

void AppendEscaped(std::string& out, std::string_view text, Escaping escaping) {
    std::size_t i = 0;
    while (i < text.size()) {
        const utf8::Step decoded = utf8::Next(text, i);
        const char32_t c = decoded.CodePoint;
        const std::size_t length = decoded.Length;
        if (AppendShortEscape(out, c)) {
        } else if (escaping == Escaping::Minimal) {
            if (c == '"') {
                out += "\\\"";
            } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) { // every control character
                AppendUnicodeEscape(out, c);
            } else if (decoded.Valid) {
                // Well-formed input is copied as it stands, so non-ASCII text stays readable in
                // this mode.
                out.append(text.substr(i, length));
            } else {
                // Encodes the code point that Next reported, so the malformed bytes themselves
                // don't reach the output.
                utf8::Append(out, c);
            }
        } else if (c >= 0x20 && c < 0x7F && !IsStrictSensitive(c)) {
            out += static_cast<char>(c);
        } else if (c >= 0x10000) {
            // Splits the 20 bits above 0x10000 into two halves. For 0x1F600, v is 0xF600, which
            // gives 0xD83D and 0xDE00.
            const char32_t v = c - 0x10000;
            AppendUnicodeEscape(out, 0xD800 + (v >> 10));
            AppendUnicodeEscape(out, 0xDC00 + (v & 0x3FF));
        } else {
            AppendUnicodeEscape(out, c);
        }
        i += length;
    }
}

void JsonWriter::NewLine(std::size_t depth) {
    out_ += "\r\n";
    out_.append(depth * 2, ' ');
}

void JsonWriter::BeforeValue() {
    // Name has already written the comma and line break for this member, so its value follows on
    // the same line.
    if (afterName_) {
        afterName_ = false;
        return;
    }
    // A top-level value has no container and so needs no separator.
    if (hasItems_.empty()) {
        return;
    }
    if (hasItems_.back()) {
        out_ += ',';
    }
    hasItems_.back() = true;
    if (options_.indented) {
        NewLine(hasItems_.size());
    }
}

void JsonWriter::Open(char bracket) {
    // Checked before BeforeValue, so a refused container leaves no stray comma behind. It also
    // bounds the recursion in Value.
    if (hasItems_.size() >= static_cast<std::size_t>(MaxDepth)) {
        throw JsonException("Cannot write JSON nested deeper than the maximum depth of 64.");
    }
    BeforeValue();
    out_ += bracket;
    // Pushed after BeforeValue, which must mark the new container as an item of its parent and not
    // of itself.
    hasItems_.push_back(false);
}

// Needs a matching Open before it, as the stack must not be empty.
void JsonWriter::Close(char bracket) {
    const bool hadItems = hasItems_.back();
    hasItems_.pop_back();
    // An empty container stays on one line as {} or []. The flag is popped first, so the bracket
    // lines up with the parent's level, one step left of the items.
    if (hadItems && options_.indented) {
        NewLine(hasItems_.size());
    }
    out_ += bracket;
}

void JsonWriter::StartObject() {
    Open('{');
}
void JsonWriter::EndObject() {
    Close('}');
}
void JsonWriter::StartArray() {
    Open('[');
}
void JsonWriter::EndArray() {
    Close(']');
}

void JsonWriter::Name(std::string_view name) {
    BeforeValue();
    Quoted(name);
    out_ += options_.indented ? ": " : ":";
    afterName_ = true;
}

void JsonWriter::Quoted(std::string_view text) {
    out_ += '"';
    AppendEscaped(out_, text, options_.escaping);
    out_ += '"';
}

void JsonWriter::String(std::string_view text) {
    BeforeValue();
    Quoted(text);
}

// The text goes out unescaped and unchecked, so callers must pass a valid JSON number. This keeps
// a number's exact digits, as with NumberText from a node.
void JsonWriter::Number(std::string_view text) {
    BeforeValue();
    out_ += text;
}

void JsonWriter::Bool(bool value) {
    BeforeValue();
    out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
    BeforeValue();
    out_ += "null";
}

void JsonWriter::Value(const Node* node) {
    if (node == nullptr) {
        Null();
        return;
    }
    switch (node->Kind()) {
    case NodeKind::Object:
        StartObject();
        for (const Member& member : node->Members()) {
            Name(member.Name);
            Value(&member.Value);
        }
        EndObject();
        return;
    case NodeKind::Array:
        StartArray();
        for (const Node& element : node->Elements()) {
            Value(&element);
        }
        EndArray();
        return;
    case NodeKind::String:
        String(node->StringValue());
        return;
    case NodeKind::Number:
        Number(node->NumberText());
        return;
    case NodeKind::True:
        Bool(true);
        return;
    case NodeKind::False:
        Bool(false);
        return;
    case NodeKind::Null:
        Null();
        return;
    }
}

} // namespace tovak::json
