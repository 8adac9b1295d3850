#include "contracts/SafeJson.h"

namespace tovak::data {

SafeJsonResult<json::NodePtr> SafeJson::Parse(std::string_view text) {
    try {
        return {json::Parse(text), std::nullopt};
    } catch (const json::JsonException& fault) {
        return {nullptr, fault.what()};
    }
}

SafeJsonResult<json::NodePtr> SafeJson::ParseOwned(std::string&& text, std::size_t memoryLimit) {
    try {
        return {json::ParseOwned(std::move(text), memoryLimit), std::nullopt};
    } catch (const json::JsonException& fault) {
        return {nullptr, fault.what()};
    }
}

SafeJsonResult<json::NodePtr> SafeJson::Parse(std::span<const std::byte> utf8) {
    return Parse(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
}

} // namespace tovak::data
