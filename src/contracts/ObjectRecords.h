// Agent records: objects, queries, saves, blobs and history.
#pragma once

#include "contracts/RecordModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace tovak::core {

// The object and reference field whose targets a query lists.
struct QueryOf : WireRecord<QueryOf> {
    // An absent id reads as Uuid{} without a fault, since BuildRecord fills an unseen member with
    // its empty value. A JSON null does fault, because the type is not optional.
    const Uuid Id;
    const std::optional<std::string> Field;

    explicit QueryOf(Uuid id, std::optional<std::string> field) : Id(id), Field(std::move(field)) {}

    // Opens ToString, seeds the hash and names the type in reading faults, but does not go into
    // the JSON. IsWireRecord asks for it, so without it the generic codec no longer matches the
    // type.
    static constexpr std::string_view RecordName = "QueryOf";
    static constexpr auto Table() {
        return std::tuple{WireMember{"Id", &QueryOf::Id}, WireMember{"Field", &QueryOf::Field}};
    }
};

// The body of a query.
struct QueryRequest : WireRecord<QueryRequest> {
    const std::optional<std::string> Type;
    const json::NodePtr Where;
    // Compared by instance: two requests built from separate lists are unequal even when the texts
    // are the same. A null list and an empty one also differ, since the empty one is written as
    // [].
    const Array<std::optional<std::string>> Fields;
    const Array<std::optional<std::string>> Include;
    const Array<std::optional<std::string>> Sort;
    // nullopt and 0 stay distinct. The number must fit int32 and have no fraction or exponent: 50
    // is read, while 5e1 and 2147483648 fault.
    const std::optional<std::int32_t> Limit;
    const std::optional<std::string> After;
    // A plain bool is never null and has no WrittenOnlyWhenTrue flag in the table, so both
    // contracts write it, false included.
    const bool Count;
    const bool Ids;
    // Optional so that JSON null reads as nullopt. A bad id inside the nested record is reported
    // at $.of.id.
    const std::optional<QueryOf> Of;

    // The defaults equal the empty values that BuildRecord passes for members that did not occur,
    // so a request read from {} equals QueryRequest(). Reading passes every argument and does not
    // use these defaults, so a changed default would break that match.
    explicit QueryRequest(std::optional<std::string> type = std::nullopt,
                          json::NodePtr where = nullptr,
                          Array<std::optional<std::string>> fields = nullptr,
                          Array<std::optional<std::string>> include = nullptr,
                          Array<std::optional<std::string>> sort = nullptr,
                          std::optional<std::int32_t> limit = std::nullopt,
                          std::optional<std::string> after = std::nullopt, bool count = false,
                          bool ids = false, std::optional<QueryOf> of = std::nullopt)
        : Type(std::move(type)), Where(std::move(where)), Fields(std::move(fields)),
          Include(std::move(include)), Sort(std::move(sort)), Limit(limit), After(std::move(after)),
          Count(count), Ids(ids), Of(std::move(of)) {}

    static constexpr std::string_view RecordName = "QueryRequest";
    // Fields, Include and Sort share one type, so exchanging two of them here but not in the
    // constructor still compiles; a read would then store each list in the other's member.
    static constexpr auto Table() {
        // Where carries AnyJsonValue, so "where":[1] is kept as a node. Without the flag it would
        // fault with "Cannot read object from a JSON array."
        return std::tuple{WireMember{"Type", &QueryRequest::Type},
                          WireMember{"Where", &QueryRequest::Where, AnyJsonValue},
                          WireMember{"Fields", &QueryRequest::Fields},
                          WireMember{"Include", &QueryRequest::Include},
                          WireMember{"Sort", &QueryRequest::Sort},
                          WireMember{"Limit", &QueryRequest::Limit},
                          WireMember{"After", &QueryRequest::After},
                          WireMember{"Count", &QueryRequest::Count},
                          WireMember{"Ids", &QueryRequest::Ids},
                          WireMember{"Of", &QueryRequest::Of}};
    }
};

// The body of reading objects by id.
struct GetRequest : WireRecord<GetRequest> {
    // The elements are not optional, so a null among them faults, at $.ids[1] when it is the
    // second entry. The list itself may be null.
    const Array<Uuid> Ids;
    const Array<std::optional<std::string>> Fields;
    const Array<std::optional<std::string>> Include;

    // Code has to pass ids, but a read does not need them: {} gives Ids == nullptr, so test the
    // pointer before walking the list.
    explicit GetRequest(Array<Uuid> ids, Array<std::optional<std::string>> fields = nullptr,
                        Array<std::optional<std::string>> include = nullptr)
        : Ids(std::move(ids)), Fields(std::move(fields)), Include(std::move(include)) {}

    static constexpr std::string_view RecordName = "GetRequest";
    static constexpr auto Table() {
        return std::tuple{WireMember{"Ids", &GetRequest::Ids},
                          WireMember{"Fields", &GetRequest::Fields},
                          WireMember{"Include", &GetRequest::Include}};
    }
};

// The answer of a query or a read: objects, included objects by id, the next page and the total.
struct ObjectsResponse : WireRecord<ObjectsResponse> {
    // Each element must be a JSON object or null, since the table sets no flag here and the array
    // codec hands its flags on to the elements.
    const Array<json::NodePtr> Objects;
    // A JSON object on the wire, held as pairs in the order read, so finding an id means walking
    // them. A member name that is not a uuid faults.
    const Map<Uuid, json::NodePtr> Included;
    const std::optional<std::string> Next;
    // nullopt says that no total was given, which a plain 0 could not express.
    const std::optional<std::int32_t> Total;

    explicit ObjectsResponse(Array<json::NodePtr> objects,
                             Map<Uuid, json::NodePtr> included = nullptr,
                             std::optional<std::string> next = std::nullopt,
                             std::optional<std::int32_t> total = std::nullopt)
        : Objects(std::move(objects)), Included(std::move(included)), Next(std::move(next)),
          Total(total) {}

    static constexpr std::string_view RecordName = "ObjectsResponse";
    static constexpr auto Table() {
        return std::tuple{WireMember{"Objects", &ObjectsResponse::Objects},
                          WireMember{"Included", &ObjectsResponse::Included},
                          WireMember{"Next", &ObjectsResponse::Next},
                          WireMember{"Total", &ObjectsResponse::Total}};
    }
};

// The body of a save. The elements of Create and Update are carried without looking into them;
// Delete holds the texts given, unchanged. Unknown members are a reading fault.
struct ChangeSet : WireRecord<ChangeSet> {
    // Member names inside an element are not checked by the read, but the element must be an
    // object or null: [5] faults at $.create[0].
    const Array<json::NodePtr> Create;
    const Array<json::NodePtr> Update;
    // Read as text and not as Uuid, so text that is not a uuid passes the read and the user of the
    // list has to parse it.
    const Array<std::optional<std::string>> Delete;

    // The last parameter is deleteValue because delete is a C++ keyword; the JSON name comes from
    // the table and is still "delete".
    explicit ChangeSet(Array<json::NodePtr> create = nullptr, Array<json::NodePtr> update = nullptr,
                       Array<std::optional<std::string>> deleteValue = nullptr)
        : Create(std::move(create)), Update(std::move(update)), Delete(std::move(deleteValue)) {}

    static constexpr std::string_view RecordName = "ChangeSet";
    // ReadRecord looks for this constant by name, so renaming it would switch the check off
    // without a compile error. The fault waits until the object ends and the earliest one wins:
    // {"creat":[],"update":5} reports creat, not update. Names match case-sensitively, so "Create"
    // is refused too.
    static constexpr bool RejectsUndeclaredMembers = true;
    static constexpr auto Table() {
        return std::tuple{WireMember{"Create", &ChangeSet::Create},
                          WireMember{"Update", &ChangeSet::Update},
                          WireMember{"Delete", &ChangeSet::Delete}};
    }
};

// One error or warning of a save.
struct SaveMessage : WireRecord<SaveMessage> {
    const std::optional<std::string> Object;
    const std::optional<std::string> Field;
    const std::optional<std::string> Message;

    // Three texts in a row: swapped arguments compile, so keep to object, field, message. Without
    // defaults, a caller that has no field must pass nullopt.
    explicit SaveMessage(std::optional<std::string> object, std::optional<std::string> field,
                         std::optional<std::string> message)
        : Object(std::move(object)), Field(std::move(field)), Message(std::move(message)) {}

    static constexpr std::string_view RecordName = "SaveMessage";
    static constexpr auto Table() {
        return std::tuple{WireMember{"Object", &SaveMessage::Object},
                          WireMember{"Field", &SaveMessage::Field},
                          WireMember{"Message", &SaveMessage::Message}};
    }
};

// The answer of a save or a test-data run.
struct SaveResponse : WireRecord<SaveResponse> {
    const bool Saved;
    const bool DryRun;
    // Pairs in the order read. A repeated key keeps its first place and takes the later value:
    // a=X, b=Y, a=Z gives a=Z, b=Y.
    const Map<std::string, Uuid> Created;
    // Optional elements let a null entry survive reading and writing, so test each one before use.
    const Array<std::optional<SaveMessage>> Errors;
    const Array<std::optional<SaveMessage>> Warnings;

    explicit SaveResponse(bool saved, bool dryRun, Map<std::string, Uuid> created = nullptr,
                          Array<std::optional<SaveMessage>> errors = nullptr,
                          Array<std::optional<SaveMessage>> warnings = nullptr)
        : Saved(saved), DryRun(dryRun), Created(std::move(created)), Errors(std::move(errors)),
          Warnings(std::move(warnings)) {}

    static constexpr std::string_view RecordName = "SaveResponse";
    static constexpr auto Table() {
        return std::tuple{WireMember{"Saved", &SaveResponse::Saved},
                          WireMember{"DryRun", &SaveResponse::DryRun},
                          WireMember{"Created", &SaveResponse::Created},
                          WireMember{"Errors", &SaveResponse::Errors},
                          WireMember{"Warnings", &SaveResponse::Warnings}};
    }
};

// A stored file as the server describes it after an upload.
struct BlobInfo : WireRecord<BlobInfo> {
    const Uuid Id;
    const std::optional<std::string> Name;
    // int64 where Width and Height are int32, so a size above 2147483647 is carried whole.
    const std::int64_t Size;
    // Never null: 0 is written like any other number, and an absent width reads as 0.
    const std::int32_t Width;
    const std::int32_t Height;
    const std::optional<std::string> MediaType;

    explicit BlobInfo(Uuid id, std::optional<std::string> name, std::int64_t size,
                      std::int32_t width, std::int32_t height, std::optional<std::string> mediaType)
        : Id(id), Name(std::move(name)), Size(size), Width(width), Height(height),
          MediaType(std::move(mediaType)) {}

    static constexpr std::string_view RecordName = "BlobInfo";
    static constexpr auto Table() {
        return std::tuple{
            WireMember{"Id", &BlobInfo::Id},         WireMember{"Name", &BlobInfo::Name},
            WireMember{"Size", &BlobInfo::Size},     WireMember{"Width", &BlobInfo::Width},
            WireMember{"Height", &BlobInfo::Height}, WireMember{"MediaType", &BlobInfo::MediaType}};
    }
};

// One change within a history entry.
struct HistoryChange : WireRecord<HistoryChange> {
    const std::optional<std::string> Kind;
    const std::optional<std::string> Field;
    // nullopt and empty text differ: the agent contract leaves nullopt out but writes "".
    const std::optional<std::string> Old;
    const std::optional<std::string> New;
    const std::optional<Uuid> Target;

    explicit HistoryChange(std::optional<std::string> kind,
                           std::optional<std::string> field = std::nullopt,
                           std::optional<std::string> old = std::nullopt,
                           std::optional<std::string> newValue = std::nullopt,
                           std::optional<Uuid> target = std::nullopt)
        : Kind(std::move(kind)), Field(std::move(field)), Old(std::move(old)),
          New(std::move(newValue)), Target(target) {}

    static constexpr std::string_view RecordName = "HistoryChange";
    static constexpr auto Table() {
        return std::tuple{
            WireMember{"Kind", &HistoryChange::Kind}, WireMember{"Field", &HistoryChange::Field},
            WireMember{"Old", &HistoryChange::Old}, WireMember{"New", &HistoryChange::New},
            WireMember{"Target", &HistoryChange::Target}};
    }
};

// One commit in the history of an object.
struct HistoryEntry : WireRecord<HistoryEntry> {
    // Covers the full uint64 range: -0 reads as 0, while -1 and 18446744073709551616 fault as out
    // of range.
    const std::uint64_t Commit;
    const Timestamp Time;
    const Uuid User;
    const std::optional<std::string> UserName;
    // Two reads of the same JSON build two lists, so the entries compare unequal unless both lists
    // are null.
    const Array<std::optional<HistoryChange>> Changes;

    explicit HistoryEntry(std::uint64_t commit, Timestamp time, Uuid user,
                          std::optional<std::string> userName,
                          Array<std::optional<HistoryChange>> changes)
        : Commit(commit), Time(time), User(user), UserName(std::move(userName)),
          Changes(std::move(changes)) {}

    static constexpr std::string_view RecordName = "HistoryEntry";
    static constexpr auto Table() {
        return std::tuple{WireMember{"Commit", &HistoryEntry::Commit},
                          WireMember{"Time", &HistoryEntry::Time},
                          WireMember{"User", &HistoryEntry::User},
                          WireMember{"UserName", &HistoryEntry::UserName},
                          WireMember{"Changes", &HistoryEntry::Changes}};
    }
};

} // namespace tovak::core
