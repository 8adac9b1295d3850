// A streaming JSON writer: the two layouts, the two escapings and the depth limit of 64. The
// document-tree writer and the typed record writers both go through it.
#pragma once

#include "contracts/Json.h"

#include <string>
#include <string_view>
#include <vector>

namespace tovak::json {

class JsonWriter {
  public:
    explicit JsonWriter(WriteOptions options) : options_(options) {}

    void StartObject();
    void EndObject();
    void StartArray();
    void EndArray();
    void Name(std::string_view name);
    void String(std::string_view text);
    // Writes number text as it is; the caller vouches that it is a JSON number.
    void Number(std::string_view text);
    void Bool(bool value);
    void Null();
    // Writes a node and everything below it (nullptr as null).
    void Value(const Node* node);

    const std::string& Text() const { return out_; }
    std::string Take() { return std::move(out_); }

  private:
    void BeforeValue();
    void Open(char bracket);
    void Close(char bracket);
    void NewLine(std::size_t depth);
    void Quoted(std::string_view text);

    WriteOptions options_;
    std::string out_;
    // Per open container: whether it has an element yet.
    std::vector<bool> hasItems_;
    bool afterName_ = false;
};

// Appends text as the inside of a JSON string under the given escaping.
void AppendEscaped(std::string& out, std::string_view text, Escaping escaping);

} // namespace tovak::json
