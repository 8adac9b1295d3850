// JSON parsing that hands back an error text instead of failing.
#pragma once

#include "contracts/Json.h"
#include "contracts/JsonTypeInfo.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovak::data {

// Exactly one of the two is set, except that parsing the literal null sets neither.
template <class T> struct SafeJsonResult {
    T Value{};
    std::optional<std::string> Error;
};

class SafeJson {
  public:
    // The document tree of the text (nullptr for the literal null), or the reader's message.
    static SafeJsonResult<json::NodePtr> Parse(std::string_view text);
    static SafeJsonResult<json::NodePtr> Parse(std::span<const std::byte> utf8);
    // The same for a text that the tree keeps and refers into (json::ParseOwned); the text is
    // taken only when it parses. Running past the memory limit is not a JSON fault: it throws
    // json::MemoryLimitExceeded.
    static SafeJsonResult<json::NodePtr>
    ParseOwned(std::string&& text, std::size_t memoryLimit = json::DefaultMemoryLimit());

    // The record read from the text with a contract's reader; the literal null gives the error
    // "the JSON is null", a JSON fault its message. Other failures pass through.
    template <core::IsWireRecord R>
    static SafeJsonResult<std::optional<R>> Deserialize(std::string_view text,
                                                        const core::JsonTypeInfo<R>& reader) {
        try {
            std::optional<R> record = reader.Deserialize(text);
            if (!record) {
                return {std::nullopt, "the JSON is null"};
            }
            return {std::move(record), std::nullopt};
        } catch (const json::JsonException& fault) {
            return {std::nullopt, fault.what()};
        }
    }
};

} // namespace tovak::data
