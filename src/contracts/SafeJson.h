// JSON parsing that hands back an error text instead of failing.
#pragma once

#include "contracts/Json.h"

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
};

} // namespace tovak::data
