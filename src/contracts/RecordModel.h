// The wire record model: every record is described once by a member table, and its JSON writing
// and reading, equality, hash and printed form are written once here, generically.
//
// Describing a record:
//
//   struct MemberRequest : WireRecord<MemberRequest> {
//       const std::optional<std::string> Email;
//
//       explicit MemberRequest(std::optional<std::string> email) : Email(std::move(email)) {}
//
//       static constexpr std::string_view RecordName = "MemberRequest";
//       static constexpr auto Table() { return std::tuple{WireMember{"Email",
//       &MemberRequest::Email}}; }
//   };
//
// Table() lists the members in wire order: that order is the constructor's, the JSON's, the
// printed form's and the order in which equality and the hash look at them. The JSON name is the
// member name with its first letter lower-cased. Member flags: WrittenOnlyWhenTrue (a bool member
// left out unless true), HiddenWhenPrinted (left out of ToString with its label; secrets) and
// AnyJsonValue (a NodePtr member that holds any JSON value rather than an object). A record that
// sets `static constexpr bool RejectsUndeclaredMembers = true;` faults on unknown members when
// read. Deriving from WireRecord<R> gives ==, HashCode(), ToString() and PrintMembers(); std::hash
// is specialised for every such type. Records outside the contracts (the program's own small
// records) are described the same way; their members may be of any type listed below.
//
// Member types: string as std::optional<std::string> (null is nullopt); uuid as Uuid; int32,
// int64 and uint64 as std::int32_t, std::int64_t and std::uint64_t; bool; timestamp as Timestamp;
// the optional forms uuid?, int32?, bool? and timestamp? as std::optional of them; object and
// value as json::NodePtr; T[] as Array<T> and map<K,V> as Map<K,V> (shared and compared by
// instance; element types: strings as std::optional<std::string>, records as std::optional<R>
// so that null elements survive); a nested record as std::optional<R>.
//
// A member of another type takes part by specialising detail::Codec<T> with static Equal, Hash
// and Print; a contract that writes or reads it also needs IsNull, Write, Read and Designation.
#pragma once

#include "contracts/Json.h"
#include "contracts/JsonReader.h"
#include "contracts/JsonWriter.h"
#include "contracts/Timestamp.h"
#include "contracts/Uuid.h"

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovak::core {

template <class T> using Array = std::shared_ptr<const std::vector<T>>;
template <class K, class V> using Map = std::shared_ptr<const std::vector<std::pair<K, V>>>;

template <class T> Array<T> MakeArray(std::vector<T> items) {
    return std::make_shared<const std::vector<T>>(std::move(items));
}
template <class K, class V> Map<K, V> MakeMap(std::vector<std::pair<K, V>> entries) {
    return std::make_shared<const std::vector<std::pair<K, V>>>(std::move(entries));
}

inline constexpr unsigned WrittenOnlyWhenTrue = 1;
inline constexpr unsigned HiddenWhenPrinted = 2;
inline constexpr unsigned AnyJsonValue = 4;

template <class R, class V> struct WireMember {
    using Record = R;
    using Type = V;

    constexpr WireMember(std::string_view name, const V R::*pointer, unsigned flags = 0)
        : Name(name), Pointer(pointer), Flags(flags) {
        if (name.size() > sizeof JsonNameText) {
            throw std::length_error("member name too long");
        }
        for (std::size_t i = 0; i < name.size(); ++i) {
            JsonNameText[i] = name[i];
        }
        if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') {
            JsonNameText[0] = static_cast<char>(name[0] - 'A' + 'a');
        }
    }

    constexpr std::string_view JsonName() const { return {JsonNameText, Name.size()}; }

    std::string_view Name;
    const V R::*Pointer;
    unsigned Flags;
    char JsonNameText[32] = {};
};

// How a contract writes: the agent contract leaves null members out and indents; the directory
// contract writes every member and is compact. Reading is the same for both.
struct ContractOptions {
    bool OmitNullMembers;
    bool Indented;
};

template <class Derived> class WireRecord;

template <class T>
concept IsWireRecord = std::derived_from<T, WireRecord<T>> && requires {
    { T::RecordName } -> std::convertible_to<std::string_view>;
    T::Table();
};

namespace detail {

// Reading state: the reader and the JSON path of the value being read.
class ReadContext {
  public:
    explicit ReadContext(json::JsonReader& reader) : Reader(reader) {}

    void PushMember(std::string_view name);
    void PushElement(std::size_t index);
    void Pop() { path_.pop_back(); }
    std::string PathText() const;

    // Reads the value of the member whose name is the current token with read(). A fault in the
    // value itself (not in the JSON syntax) is handed back instead of thrown, with the reader
    // moved past the value, so that a later occurrence of the member can still replace it: a
    // record then reads the same from text as from its document tree, which keeps only the
    // later value.
    template <class Read> std::exception_ptr ReadReplaceable(Read read) {
        const int depth = Reader.Depth();
        const std::size_t pathDepth = path_.size();
        Reader.Read();
        try {
            read();
            return nullptr;
        } catch (const json::JsonException& fault) {
            if (!fault.Path()) {
                throw;
            }
            path_.resize(pathDepth);
            while (Reader.Depth() > depth) {
                Reader.Read();
            }
            return std::current_exception();
        }
    }

    // A fault at the end of the current token.
    [[noreturn]] void Fault(const std::string& description) const;
    [[noreturn]] void Mismatch(std::string_view typeName) const;

    json::JsonReader& Reader;

  private:
    std::vector<std::string> path_;
};

inline std::size_t Combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

template <class T> struct Codec;

template <class T> struct IsOptionalValue : std::false_type {};

// Integers are read only from JSON numbers without fraction or exponent, within range.
template <class Int> struct IntegerCodec {
    static bool IsNull(Int) { return false; }
    static void Write(json::JsonWriter& w, Int v, const ContractOptions&) {
        w.Number(std::to_string(v));
    }
    static Int Read(ReadContext& c, unsigned) {
        if (c.Reader.Type() != json::TokenType::Number) {
            c.Mismatch(Designation());
        }
        const std::string_view text = c.Reader.NumberText();
        if (text.find_first_of(".eE") != std::string_view::npos) {
            c.Fault("The JSON number " + std::string(text) + " is not an integer.");
        }
        if constexpr (std::is_unsigned_v<Int>) {
            if (text == "-0") {
                return 0;
            }
        }
        Int value{};
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size()) {
            c.Fault("The JSON number " + std::string(text) + " is out of the range of " +
                    Designation() + ".");
        }
        return value;
    }
    static bool Equal(Int a, Int b) { return a == b; }
    static std::size_t Hash(Int v) { return std::hash<Int>{}(v); }
    static void Print(std::string& out, Int v) { out += std::to_string(v); }
    static std::string Designation() {
        if constexpr (std::is_same_v<Int, std::int32_t>) {
            return "int32";
        } else if constexpr (std::is_same_v<Int, std::int64_t>) {
            return "int64";
        } else {
            return "uint64";
        }
    }
};

template <> struct Codec<std::int32_t> : IntegerCodec<std::int32_t> {};
template <> struct Codec<std::int64_t> : IntegerCodec<std::int64_t> {};
template <> struct Codec<std::uint64_t> : IntegerCodec<std::uint64_t> {};

template <> struct Codec<bool> {
    static bool IsNull(bool) { return false; }
    static void Write(json::JsonWriter& w, bool v, const ContractOptions&) { w.Bool(v); }
    static bool Read(ReadContext& c, unsigned) {
        if (c.Reader.Type() == json::TokenType::True) {
            return true;
        }
        if (c.Reader.Type() == json::TokenType::False) {
            return false;
        }
        c.Mismatch("bool");
    }
    static bool Equal(bool a, bool b) { return a == b; }
    static std::size_t Hash(bool v) { return v ? 1 : 2; }
    static void Print(std::string& out, bool v) { out += v ? "True" : "False"; }
    static std::string Designation() { return "bool"; }
};

template <> struct Codec<std::string> {
    static bool IsNull(const std::string&) { return false; }
    static void Write(json::JsonWriter& w, const std::string& v, const ContractOptions&) {
        w.String(v);
    }
    static std::string Read(ReadContext& c, unsigned) {
        if (c.Reader.Type() != json::TokenType::String) {
            c.Mismatch("string");
        }
        return c.Reader.StringValue();
    }
    static bool Equal(const std::string& a, const std::string& b) { return a == b; }
    static std::size_t Hash(const std::string& v) { return std::hash<std::string>{}(v); }
    static void Print(std::string& out, const std::string& v) { out += v; }
    static std::string Designation() { return "string"; }
};

template <> struct Codec<Uuid> {
    static bool IsNull(const Uuid&) { return false; }
    static void Write(json::JsonWriter& w, const Uuid& v, const ContractOptions&) {
        w.String(v.ToString());
    }
    static Uuid Read(ReadContext& c, unsigned) {
        if (c.Reader.Type() != json::TokenType::String) {
            c.Mismatch("uuid");
        }
        const std::optional<Uuid> id = Uuid::TryParse(c.Reader.StringValue());
        if (!id) {
            c.Fault("The JSON string is not a uuid in the 36-character form.");
        }
        return *id;
    }
    static bool Equal(const Uuid& a, const Uuid& b) { return a == b; }
    static std::size_t Hash(const Uuid& v) { return std::hash<Uuid>{}(v); }
    static void Print(std::string& out, const Uuid& v) { out += v.ToString(); }
    static std::string Designation() { return "uuid"; }
};

template <> struct Codec<Timestamp> {
    static bool IsNull(const Timestamp&) { return false; }
    static void Write(json::JsonWriter& w, const Timestamp& v, const ContractOptions&) {
        w.String(v.ToIsoString());
    }
    static Timestamp Read(ReadContext& c, unsigned) {
        if (c.Reader.Type() != json::TokenType::String) {
            c.Mismatch("timestamp");
        }
        const std::optional<Timestamp> time = Timestamp::TryParse(c.Reader.StringValue());
        if (!time) {
            c.Fault("The JSON string is not a timestamp in ISO 8601 form.");
        }
        return *time;
    }
    static bool Equal(const Timestamp& a, const Timestamp& b) { return a == b; }
    static std::size_t Hash(const Timestamp& v) { return std::hash<std::int64_t>{}(v.Ticks()); }
    static void Print(std::string& out, const Timestamp& v) { out += v.ToPrintedString(); }
    static std::string Designation() { return "timestamp"; }
};

// object and value members; an object member (the default) must hold a JSON object.
template <> struct Codec<json::NodePtr> {
    static bool IsNull(const json::NodePtr& v) { return json::IsNull(v); }
    static void Write(json::JsonWriter& w, const json::NodePtr& v, const ContractOptions&) {
        w.Value(v.get());
    }
    static json::NodePtr Read(ReadContext& c, unsigned flags) {
        const json::TokenType type = c.Reader.Type();
        if (type == json::TokenType::Null) {
            return nullptr;
        }
        if (!(flags & AnyJsonValue) && type != json::TokenType::StartObject) {
            c.Mismatch("object");
        }
        return json::ReadNode(c.Reader);
    }
    static bool Equal(const json::NodePtr& a, const json::NodePtr& b) { return a == b; }
    static std::size_t Hash(const json::NodePtr& v) { return std::hash<json::Node*>{}(v.get()); }
    static void Print(std::string& out, const json::NodePtr& v) {
        if (!v) {
            return;
        }
        if (v->IsString()) {
            out += v->StringValue();
        } else {
            out += json::Write(v, {true, json::Escaping::Strict});
        }
    }
    static std::string Designation() { return "object"; }
};

template <class T> struct Codec<std::optional<T>> {
    static bool IsNull(const std::optional<T>& v) { return !v.has_value(); }
    static void Write(json::JsonWriter& w, const std::optional<T>& v, const ContractOptions& o) {
        if (v) {
            Codec<T>::Write(w, *v, o);
        } else {
            w.Null();
        }
    }
    static std::optional<T> Read(ReadContext& c, unsigned flags) {
        if (c.Reader.Type() == json::TokenType::Null) {
            return std::nullopt;
        }
        return Codec<T>::Read(c, flags);
    }
    static bool Equal(const std::optional<T>& a, const std::optional<T>& b) {
        return a.has_value() == b.has_value() && (!a || Codec<T>::Equal(*a, *b));
    }
    static std::size_t Hash(const std::optional<T>& v) { return v ? Codec<T>::Hash(*v) : 0; }
    static void Print(std::string& out, const std::optional<T>& v) {
        if (v) {
            Codec<T>::Print(out, *v);
        }
    }
    static std::string Designation() {
        // Strings and records may be null anyway; the mark is for the value types.
        if constexpr (std::is_same_v<T, std::string> || IsWireRecord<T>) {
            return Codec<T>::Designation();
        } else {
            return Codec<T>::Designation() + "?";
        }
    }
};

// Arrays and maps are shared, compared by instance, and printed as their type's designation.
template <class E> struct Codec<std::shared_ptr<const std::vector<E>>> {
    using Value = std::shared_ptr<const std::vector<E>>;
    static bool IsNull(const Value& v) { return !v; }
    static void Write(json::JsonWriter& w, const Value& v, const ContractOptions& o) {
        if (!v) {
            w.Null();
            return;
        }
        w.StartArray();
        for (const E& element : *v) {
            Codec<E>::Write(w, element, o);
        }
        w.EndArray();
    }
    static Value Read(ReadContext& c, unsigned flags) {
        if (c.Reader.Type() == json::TokenType::Null) {
            return nullptr;
        }
        if (c.Reader.Type() != json::TokenType::StartArray) {
            c.Mismatch(Designation());
        }
        std::vector<E> items;
        while (c.Reader.Read() && c.Reader.Type() != json::TokenType::EndArray) {
            c.PushElement(items.size());
            items.push_back(Codec<E>::Read(c, flags));
            c.Pop();
        }
        return MakeArray(std::move(items));
    }
    static bool Equal(const Value& a, const Value& b) { return a == b; }
    static std::size_t Hash(const Value& v) { return std::hash<const void*>{}(v.get()); }
    static void Print(std::string& out, const Value& v) {
        if (v) {
            out += Designation();
        }
    }
    static std::string Designation() { return Codec<E>::Designation() + "[]"; }
};

template <class K> struct KeyCodec;
template <> struct KeyCodec<std::string> {
    static std::string Text(const std::string& key) { return key; }
    static std::string Read(ReadContext& c) { return c.Reader.StringValue(); }
    static std::string Designation() { return "string"; }
};
template <> struct KeyCodec<Uuid> {
    static std::string Text(const Uuid& key) { return key.ToString(); }
    static Uuid Read(ReadContext& c) {
        const std::optional<Uuid> id = Uuid::TryParse(c.Reader.StringValue());
        if (!id) {
            c.Fault("The member name is not a uuid in the 36-character form.");
        }
        return *id;
    }
    static std::string Designation() { return "uuid"; }
};

// Map keys being read are looked up by the keyed hash of the JSON core, so that an answer cannot
// choose keys that all collide.
struct KeyHash {
    std::size_t operator()(const std::string& key) const { return json::HashName(key); }
    std::size_t operator()(const Uuid& key) const {
        return json::HashName(std::string_view(reinterpret_cast<const char*>(key.Bytes().data()),
                                               key.Bytes().size()));
    }
};

template <class K, class V> struct Codec<std::shared_ptr<const std::vector<std::pair<K, V>>>> {
    using Value = std::shared_ptr<const std::vector<std::pair<K, V>>>;
    static bool IsNull(const Value& v) { return !v; }
    static void Write(json::JsonWriter& w, const Value& v, const ContractOptions& o) {
        if (!v) {
            w.Null();
            return;
        }
        w.StartObject();
        for (const auto& [key, value] : *v) {
            w.Name(KeyCodec<K>::Text(key));
            Codec<V>::Write(w, value, o);
        }
        w.EndObject();
    }
    static Value Read(ReadContext& c, unsigned flags) {
        if (c.Reader.Type() == json::TokenType::Null) {
            return nullptr;
        }
        if (c.Reader.Type() != json::TokenType::StartObject) {
            c.Mismatch(Designation());
        }
        // Entries are rebuilt in place rather than assigned: record values are not assignable.
        // A value's fault waits until the map ends, unless a later value of its key replaces it.
        std::vector<std::optional<std::pair<K, V>>> entries;
        std::vector<std::exception_ptr> faults;
        std::unordered_map<K, std::size_t, KeyHash> positions;
        while (c.Reader.Read() && c.Reader.Type() == json::TokenType::PropertyName) {
            const std::string name = c.Reader.StringValue();
            c.PushMember(name);
            K key = KeyCodec<K>::Read(c);
            std::optional<V> value;
            std::exception_ptr fault =
                c.ReadReplaceable([&] { value.emplace(Codec<V>::Read(c, flags)); });
            c.Pop();
            const auto [position, added] = positions.try_emplace(key, entries.size());
            if (added) {
                entries.emplace_back();
                faults.emplace_back();
            }
            // A repeated key keeps its place and takes the later value.
            if (value) {
                entries[position->second].emplace(std::move(key), std::move(*value));
            }
            faults[position->second] = std::move(fault);
        }
        for (const std::exception_ptr& fault : faults) {
            if (fault) {
                std::rethrow_exception(fault);
            }
        }
        std::vector<std::pair<K, V>> items;
        items.reserve(entries.size());
        for (auto& entry : entries) {
            items.push_back(std::move(*entry));
        }
        return MakeMap(std::move(items));
    }
    static bool Equal(const Value& a, const Value& b) { return a == b; }
    static std::size_t Hash(const Value& v) { return std::hash<const void*>{}(v.get()); }
    static void Print(std::string& out, const Value& v) {
        if (v) {
            out += Designation();
        }
    }
    static std::string Designation() {
        return "map<" + KeyCodec<K>::Designation() + "," + Codec<V>::Designation() + ">";
    }
};

template <class R> constexpr auto TableOf() {
    return R::Table();
}

template <class R, std::size_t I>
using MemberType = typename std::tuple_element_t<I, decltype(TableOf<R>())>::Type;

template <class R>
void WriteRecord(json::JsonWriter& w, const R& record, const ContractOptions& o) {
    w.StartObject();
    std::apply(
        [&](const auto&... member) {
            const auto one = [&](const auto& m) {
                using V = typename std::remove_cvref_t<decltype(m)>::Type;
                const V& value = record.*(m.Pointer);
                if constexpr (std::is_same_v<V, bool>) {
                    if ((m.Flags & WrittenOnlyWhenTrue) && !value) {
                        return;
                    }
                }
                if (o.OmitNullMembers && Codec<V>::IsNull(value)) {
                    return;
                }
                w.Name(m.JsonName());
                Codec<V>::Write(w, value, o);
            };
            (one(member), ...);
        },
        TableOf<R>());
    w.EndObject();
}

template <class R, std::size_t... I>
R BuildRecord(std::tuple<std::optional<MemberType<R, I>>...>& slots, std::index_sequence<I...>) {
    // A member that did not occur takes its empty value, which is also every member's
    // construction default.
    return R((std::get<I>(slots) ? std::move(*std::get<I>(slots)) : MemberType<R, I>{})...);
}

// The position of the member with that JSON name in the table, or the table's size.
template <class R, std::size_t... I>
std::size_t MemberIndex(std::string_view name, std::index_sequence<I...>) {
    constexpr auto table = TableOf<R>();
    std::size_t found = sizeof...(I);
    ((found == sizeof...(I) && name == std::get<I>(table).JsonName() ? (void)(found = I) : void()),
     ...);
    return found;
}

template <class R, std::size_t... I>
void ReadMember(ReadContext& c, std::size_t index,
                std::tuple<std::optional<MemberType<R, I>>...>& slots, std::index_sequence<I...>) {
    constexpr auto table = TableOf<R>();
    // emplace rebuilds the slot: a later occurrence replaces the earlier value.
    ((I == index ? (void)std::get<I>(slots).emplace(
                       Codec<MemberType<R, I>>::Read(c, std::get<I>(table).Flags))
                 : void()),
     ...);
}

template <class R, std::size_t... I> R ReadRecord(ReadContext& c, std::index_sequence<I...> seq) {
    if (c.Reader.Type() != json::TokenType::StartObject) {
        c.Mismatch(R::RecordName);
    }
    constexpr std::size_t count = sizeof...(I);
    std::tuple<std::optional<MemberType<R, I>>...> slots;
    // A member's fault waits until the object ends, unless a later occurrence replaces it; the
    // one reported is the fault of the member, or the undeclared member, that came first.
    std::array<std::exception_ptr, count> faults{};
    std::array<std::size_t, count> firstSeen{};
    std::array<bool, count> seen{};
    std::size_t occurrence = 0;
    // The first undeclared member where the record refuses them, and its place among the rest.
    std::exception_ptr undeclared;
    std::size_t undeclaredSeen = 0;
    while (c.Reader.Read() && c.Reader.Type() == json::TokenType::PropertyName) {
        const std::string name = c.Reader.StringValue();
        c.PushMember(name);
        const std::size_t index = MemberIndex<R>(name, seq);
        if (index == count) {
            if constexpr (requires { R::RejectsUndeclaredMembers; }) {
                if (R::RejectsUndeclaredMembers && !undeclared) {
                    try {
                        c.Fault("The member '" + name + "' is not a member of " +
                                std::string(R::RecordName) + ".");
                    } catch (const json::JsonException&) {
                        undeclared = std::current_exception();
                        undeclaredSeen = occurrence++;
                    }
                }
            }
            c.Reader.Skip();
        } else {
            if (!seen[index]) {
                seen[index] = true;
                firstSeen[index] = occurrence++;
            }
            faults[index] = c.ReadReplaceable([&] { ReadMember<R>(c, index, slots, seq); });
        }
        c.Pop();
    }
    std::size_t first = count;
    for (std::size_t i = 0; i < count; ++i) {
        if (faults[i] && (first == count || firstSeen[i] < firstSeen[first])) {
            first = i;
        }
    }
    if (undeclared && (first == count || undeclaredSeen < firstSeen[first])) {
        std::rethrow_exception(undeclared);
    }
    if (first != count) {
        std::rethrow_exception(faults[first]);
    }
    return BuildRecord<R>(slots, seq);
}

template <class R> constexpr auto IndicesOf() {
    return std::make_index_sequence<std::tuple_size_v<decltype(TableOf<R>())>>{};
}

template <class R> bool RecordEquals(const R& a, const R& b) {
    if (&a == &b) {
        return true;
    }
    return std::apply(
        [&](const auto&... m) {
            return (Codec<typename std::remove_cvref_t<decltype(m)>::Type>::Equal(a.*(m.Pointer),
                                                                                  b.*(m.Pointer)) &&
                    ...);
        },
        TableOf<R>());
}

template <class R> std::size_t RecordHash(const R& record) {
    std::size_t hash = std::hash<std::string_view>{}(R::RecordName);
    std::apply(
        [&](const auto&... m) {
            ((hash = Combine(hash, Codec<typename std::remove_cvref_t<decltype(m)>::Type>::Hash(
                                       record.*(m.Pointer)))),
             ...);
        },
        TableOf<R>());
    return hash;
}

template <class R> bool PrintRecordMembers(std::string& out, const R& record) {
    bool any = false;
    std::apply(
        [&](const auto&... m) {
            const auto one = [&](const auto& member) {
                if (member.Flags & HiddenWhenPrinted) {
                    return;
                }
                if (any) {
                    out += ", ";
                }
                any = true;
                out += member.Name;
                out += " = ";
                Codec<typename std::remove_cvref_t<decltype(member)>::Type>::Print(
                    out, record.*(member.Pointer));
            };
            (one(m), ...);
        },
        TableOf<R>());
    return any;
}

template <class R>
requires IsWireRecord<R>
struct Codec<R> {
    static bool IsNull(const R&) { return false; }
    static void Write(json::JsonWriter& w, const R& v, const ContractOptions& o) {
        WriteRecord(w, v, o);
    }
    static R Read(ReadContext& c, unsigned) { return ReadRecord<R>(c, IndicesOf<R>()); }
    static bool Equal(const R& a, const R& b) { return RecordEquals(a, b); }
    static std::size_t Hash(const R& v) { return RecordHash(v); }
    static void Print(std::string& out, const R& v) { out += v.ToString(); }
    static std::string Designation() { return std::string(R::RecordName); }
};

} // namespace detail

template <class Derived> class WireRecord {
  public:
    // The printed form: the record's name, " { ", the members as "Name = value" separated by
    // ", ", then " }". Secrets are left out with their labels.
    std::string ToString() const {
        std::string out(Derived::RecordName);
        out += " { ";
        if (PrintMembers(out)) {
            out += ' ';
        }
        out += '}';
        return out;
    }
    // Appends the member list; true when it appended at least one member.
    bool PrintMembers(std::string& out) const {
        return detail::PrintRecordMembers(out, static_cast<const Derived&>(*this));
    }
    std::size_t HashCode() const { return detail::RecordHash(static_cast<const Derived&>(*this)); }

    friend bool operator==(const Derived& a, const Derived& b) {
        return detail::RecordEquals(a, b);
    }
};

} // namespace tovak::core

template <class R>
requires tovak::core::IsWireRecord<R>
struct std::hash<R> {
    std::size_t operator()(const R& record) const { return record.HashCode(); }
};
