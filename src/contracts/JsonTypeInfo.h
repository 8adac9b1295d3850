// The typed writer and reader of one type under one contract's options.
#pragma once

#include "contracts/RecordModel.h"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tovak::core {

// The `object` type as a type of its own, for the lookups: a JSON object node, held as
// json::NodePtr. json::NodePtr itself stands for `value`, any JSON node.
struct JsonObject {};

namespace detail {

// The C++ type that holds a value of a contract type.
template <class T> struct Held { using Type = T; };
template <> struct Held<JsonObject> { using Type = json::NodePtr; };

} // namespace detail

template <class T> class JsonTypeInfo {
  public:
    using Value = typename detail::Held<T>::Type;
    // Reading a record gives none for the literal null; the other types carry null in their own
    // form (nullopt, a null pointer) or fault on it (uuid, numbers, bool, timestamp).
    using ReadResult = std::conditional_t<IsWireRecord<T>, std::optional<T>, Value>;

    constexpr explicit JsonTypeInfo(const ContractOptions& options) : options_(&options) {}

    // UTF-8 JSON under the contract's layout; throws json::JsonException past depth 64.
    std::string Serialize(const Value& value) const { return Write(value, options_->Indented); }
    std::string Serialize(const std::optional<T>& value) const requires IsWireRecord<T> {
        return value ? Serialize(*value) : "null";
    }

    // Throws json::JsonException whose message ends with the JSON path, line and byte position.
    ReadResult Deserialize(std::string_view utf8) const {
        json::JsonReader reader(utf8);
        detail::ReadContext context(reader);
        try {
            reader.Read();
            ReadResult result = detail::Codec<ReadResult>::Read(context, TopLevelFlags());
            reader.Read(); // only white space may follow
            return result;
        } catch (const json::JsonException& fault) {
            if (fault.Path()) {
                throw;
            }
            throw json::JsonException(fault.Description(), context.PathText(), fault.Position());
        }
    }

    // The document tree with exactly the members, order and omissions that Serialize writes.
    json::NodePtr ToNode(const Value& value) const { return json::ParseOwned(Write(value, false)); }

    // Reads the JSON text that the tree stands for.
    ReadResult FromNode(const json::Node& node) const { return Deserialize(json::Write(&node)); }
    ReadResult FromNode(const json::NodePtr& node) const {
        return Deserialize(json::Write(node.get()));
    }

    const ContractOptions& Options() const { return *options_; }

  private:
    // A value reads any JSON node; an object, like an object member, only an object or null.
    static constexpr unsigned TopLevelFlags() {
        return std::is_same_v<T, json::NodePtr> ? AnyJsonValue : 0u;
    }

    std::string Write(const Value& value, bool indented) const {
        json::JsonWriter writer({indented, json::Escaping::Strict});
        detail::Codec<Value>::Write(writer, value, *options_);
        return writer.Take();
    }

    const ContractOptions* options_;
};

namespace detail {

template <class... T> struct TypeList {
    template <class U> static constexpr bool Contains = (std::is_same_v<U, T> || ...);
};

} // namespace detail

} // namespace tovak::core
