// Writing and reading records under the agent contract.
#include "contracts/AgentJsonContext.h"
#include "contracts/SafeJson.h"

#include "ContractTestSupport.h"

#include <cstdlib>
#include <functional>
#include <type_traits>

using namespace tovak::core;
using tovak::data::SafeJson;
using tovak::testing::Compact;
using tovak::testing::FaultOf;
using tovak::testing::Id;
using tovak::testing::IdText;
namespace json = tovak::json;

namespace {

const AgentJsonContext& Agent = AgentJsonContext::Default;

Array<std::optional<std::string>> StringArray(std::vector<std::optional<std::string>> items) {
    return MakeArray(std::move(items));
}

// The innermost array is empty, so depth counts the arrays: Nested(2) is "[[]]".
std::string Nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

} // namespace

// Pins down which members are written, in which order, and which are left out when they hold
// nothing.
TEST(AgentWriting, MembersOrderOmissionAndFlags) {
    const Uuid id = Id(IdText);
    // The id as a JSON string, quotes included, for splicing into the expected texts.
    const std::string ID = "\"" + std::string(IdText) + "\"";
    // An absent optional or a null array drops its member, while an empty array is written as [].
    // A null inside an array or map is kept as null, since dropping it would shift or lose an
    // entry. Plain flags differ by record: "available", "saved" and "count" are written even when
    // false, but "mandatory" or "sortable" only when true. An optional flag such as "partOfObject"
    // is written when it holds false. Numbers in a criterion keep their text, so 1.50 does not
    // become 1.5.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {Agent.CreateAccountRequest.Serialize(CreateAccountRequest("a@b")), R"({"email":"a@b"})"},
        {Agent.CreateProjectRequest.Serialize(CreateProjectRequest("P", StringArray({"a@b"}))),
         R"({"name":"P","members":["a@b"]})"},
        {Agent.CreateProjectRequest.Serialize(CreateProjectRequest("P")), R"({"name":"P"})"},
        {Agent.CreateProjectRequest.Serialize(CreateProjectRequest("P", StringArray({}))),
         R"({"name":"P","members":[]})"},
        {Agent.RunCommandRequest.Serialize(RunCommandRequest()), "{}"},
        {Agent.ProjectInfo.Serialize(ProjectInfo(id, "n", std::nullopt, 0, std::nullopt)),
         R"({"id":)" + ID + R"(,"name":"n","members":0})"},
        {Agent.CommandState.Serialize(CommandState("k", "n", false)),
         R"({"key":"k","name":"n","available":false})"},
        {Agent.FieldDescription.Serialize(FieldDescription(id)), R"({"id":)" + ID + "}"},
        {Agent.FieldDescription.Serialize(
             FieldDescription(id, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true,
                              false, false, std::nullopt, nullptr, false, false)),
         R"({"id":)" + ID + R"(,"mandatory":true,"partOfObject":false})"},
        {Agent.FieldDescription.Serialize(
             FieldDescription(id, "T", std::nullopt, std::nullopt, std::nullopt, false, true, true,
                              std::nullopt, nullptr, std::nullopt, true)),
         R"({"id":)" + ID + R"(,"type":"T","readOnly":true,"computed":true,)" +
             R"("separatelyControlled":true})"},
        {Agent.FieldTypeDescription.Serialize(
             FieldTypeDescription(std::nullopt, false, json::Node::MakeObject())),
         R"({"filter":{}})"},
        {Agent.FieldTypeDescription.Serialize(FieldTypeDescription("d", true, nullptr)),
         R"({"description":"d","sortable":true})"},
        {Agent.TypeSummary.Serialize(TypeSummary("T", id, "m", std::nullopt, false, false)),
         R"({"type":"T","id":)" + ID + R"(,"model":"m","abstract":false,"canCreate":false})"},
        {Agent.QueryRequest.Serialize(QueryRequest()), R"({"count":false,"ids":false})"},
        {Agent.QueryRequest.Serialize(
             QueryRequest("Order", nullptr, nullptr, nullptr, nullptr, 20)),
         R"({"type":"Order","limit":20,"count":false,"ids":false})"},
        {Agent.QueryRequest.Serialize(QueryRequest(
             std::nullopt, json::Parse("[1.50,{\"a\":null}]"), StringArray({}), nullptr,
             StringArray({"-x"}), std::nullopt, "c", true, true, QueryOf(id, "f"))),
         R"({"where":[1.50,{"a":null}],"fields":[],"sort":["-x"],"after":"c","count":true,)"
         R"("ids":true,"of":{"id":)" +
             ID + R"(,"field":"f"}})"},
        {Agent.ChangeSet.Serialize(ChangeSet(nullptr, nullptr, StringArray({"x"}))),
         R"({"delete":["x"]})"},
        {Agent.ChangeSet.Serialize(ChangeSet()), "{}"},
        {Agent.ChangeSet.Serialize(
             ChangeSet(MakeArray<json::NodePtr>({nullptr}), nullptr, StringArray({std::nullopt}))),
         R"({"create":[null],"delete":[null]})"},
        {Agent.BlobInfo.Serialize(BlobInfo(id, std::nullopt, 7, 0, 0, "image/png")),
         R"({"id":)" + ID + R"(,"size":7,"width":0,"height":0,"mediaType":"image/png"})"},
        {Agent.SaveResponse.Serialize(
             SaveResponse(true, false, MakeMap<std::string, Uuid>({{"Order A", id}}),
                          MakeArray<std::optional<SaveMessage>>(
                              {std::nullopt, SaveMessage("o", std::nullopt, "m")}))),
         R"({"saved":true,"dryRun":false,"created":{"Order A":)" + ID +
             R"(},"errors":[null,{"object":"o","message":"m"}]})"},
        {Agent.ObjectsResponse.Serialize(ObjectsResponse(
             MakeArray<json::NodePtr>({}), MakeMap<Uuid, json::NodePtr>({{id, nullptr}}))),
         R"({"objects":[],"included":{)" + ID + R"(:null}})"},
        {Agent.PluginApply.Serialize(PluginApply(3, MakeArray<std::optional<PluginFileData>>({}))),
         R"({"modelVersion":3,"files":[]})"},
        {Agent.PluginApply.Serialize(PluginApply(3, nullptr)), R"({"modelVersion":3})"},
        {Agent.HistoryEntry.Serialize(HistoryEntry(18446744073709551615ull,
                                                   *Timestamp::TryParse("2024-01-02T03:04:05Z"), id,
                                                   std::nullopt, nullptr)),
         R"({"commit":18446744073709551615,"time":"2024-01-02T03:04:05Z","user":)" + ID + "}"},
    };
    // Serialize indents its output, so the layout is taken out before comparing with the one-line
    // texts.
    for (const auto& [written, expected] : cases) {
        EXPECT_EQ(Compact(written), expected);
    }
}

// The exact bytes matter here: lines end in CR LF, the indent is two spaces, and an empty array
// stays on one line.
TEST(AgentWriting, IndentedLayoutAndStrictEscaping) {
    const std::string written = Agent.QueryRequest.Serialize(
        QueryRequest("<a&b> \xC3\xA9 \"q\" \\ \n", nullptr, StringArray({})));
    EXPECT_EQ(written,
              "{\r\n"
              "  \"type\": \"\\u003Ca\\u0026b\\u003E \\u00E9 \\u0022q\\u0022 \\\\ \\n\",\r\n"
              "  \"fields\": [],\r\n"
              "  \"count\": false,\r\n"
              "  \"ids\": false\r\n"
              "}");
    const PluginFileData file("a/b.cs", "line\r\n\tcaf\xC3\xA9");
    const std::string fileJson = Agent.PluginFileData.Serialize(file);
    // The raw literal holds backslashes, not control characters: what is searched for is the
    // escaped text as it stands in the JSON.
    EXPECT_NE(fileJson.find(R"("line\r\n\tcaf\u00E9")"), std::string::npos) << fileJson;
    // Reading undoes the escapes, so the CR LF, the tab and the accented letter come back as they
    // were.
    EXPECT_EQ(Agent.PluginFileData.Deserialize(fileJson), file);
    // An absent record is written as the JSON literal null, not as an empty object.
    EXPECT_EQ(Agent.QueryRequest.Serialize(std::optional<QueryRequest>()), "null");
}

TEST(AgentWriting, TimestampForms) {
    // A POSIX zone rule, whose sign runs opposite to ISO offsets: CET-1 is one hour east of UTC.
    // Summer time runs from the last Sunday of March to the last Sunday of October. Setting it
    // makes the expected local offsets independent of the machine's own zone.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // Fractions are given in ticks of 100 ns: 1'200'000 of 10'000'000 is .12 once trailing zeros
    // are gone, and a single tick needs the full seven digits. An unspecified kind gets no suffix.
    // The two local times differ only in month, which moves the offset from +01:00 to +02:00.
    const std::vector<std::pair<std::optional<Timestamp>, std::string>> cases = {
        {Timestamp::FromParts(2024, 1, 2, 3, 4, 5, 0, TimestampKind::Utc), "2024-01-02T03:04:05Z"},
        {Timestamp::FromParts(2024, 1, 2, 3, 4, 5, 1'200'000, TimestampKind::Utc),
         "2024-01-02T03:04:05.12Z"},
        {Timestamp::FromParts(2024, 1, 2, 3, 4, 5, 1, TimestampKind::Unspecified),
         "2024-01-02T03:04:05.0000001"},
        {Timestamp::FromParts(2024, 1, 2, 3, 4, 5, 0, TimestampKind::Local),
         "2024-01-02T03:04:05+01:00"},
        {Timestamp::FromParts(2024, 7, 2, 3, 4, 5, 0, TimestampKind::Local),
         "2024-07-02T03:04:05+02:00"},
    };
    for (const auto& [time, expected] : cases) {
        // FromParts gives nothing for parts out of range, so the value must be present before it
        // is used below.
        ASSERT_TRUE(time.has_value()) << expected;
        EXPECT_EQ(time->ToIsoString(), expected);
    }
}

TEST(AgentWriting, NestingPast64Fails) {
    // The query object itself is one level, so a criterion 63 deep still fits and 64 does not.
    const json::NodePtr fits = json::Parse(Nested(63));
    EXPECT_NO_THROW(Agent.QueryRequest.Serialize(QueryRequest(std::nullopt, fits)));
    // The tree is legal by itself at 64 levels, so the failure that follows can only come from the
    // level that the record adds around it: 64 + 1 = 65.
    const json::NodePtr readable = SafeJson::Parse(Nested(64)).Value;
    ASSERT_TRUE(readable);
    const std::string fault =
        FaultOf([&] { Agent.QueryRequest.Serialize(QueryRequest(std::nullopt, readable)); });
    // The message has to name the limit, not merely report a failure.
    EXPECT_NE(fault.find("64"), std::string::npos) << fault;
}

// The tree made from a record must say the same as the text written from it, so that callers can
// use either.
TEST(AgentWriting, TreesMatchTheWrittenForm) {
    // The input has its members out of order and one that is undeclared. The record keeps neither
    // fact, so the output below follows the declared order and has no "extra".
    const SaveResponse answer =
        *Agent.SaveResponse.Deserialize(R"({"extra":1,"dryRun":true,"saved":false,"warnings":[]})");
    const json::NodePtr tree = Agent.SaveResponse.ToNode(answer);
    EXPECT_EQ(json::Write(tree), R"({"saved":false,"dryRun":true,"warnings":[]})");
    // Indentation with strict escaping are the options under which writing the tree gives the same
    // bytes as Serialize.
    EXPECT_EQ(json::Write(tree, {true, json::Escaping::Strict}),
              Agent.SaveResponse.Serialize(answer));

    // Width and height are missing here; they read as 0 and, being plain numbers, are then
    // written, whereas the absent media type stays out.
    const BlobInfo blob =
        *Agent.BlobInfo.Deserialize(R"({"id":")" + std::string(IdText) + R"(","size":1})");
    EXPECT_EQ(json::Write(Agent.BlobInfo.ToNode(blob)),
              R"({"id":")" + std::string(IdText) + R"(","size":1,"width":0,"height":0})");
    EXPECT_EQ(Agent.BlobInfo.FromNode(Agent.BlobInfo.ToNode(blob)), blob);
    // A null node gives no record, just as the text "null" does; it is not a fault.
    EXPECT_EQ(Agent.BlobInfo.FromNode(json::NodePtr()), std::nullopt);
}

// Missing members do not fail a read: they leave the value that a default record has.
TEST(AgentReading, MissingNullRepeatedAndUndeclaredMembers) {
    const auto account = *Agent.CreateAccountResponse.Deserialize(
        R"({"id":")" + std::string(IdText) + R"(","email":"a@b"})");
    EXPECT_EQ(account.Id, Id(IdText));
    EXPECT_EQ(account.Email, "a@b");
    EXPECT_EQ(account.Name, std::nullopt);
    EXPECT_EQ(account.EmailError, std::nullopt);

    const auto empty = *Agent.RunCommandResponse.Deserialize("{}");
    EXPECT_EQ(empty, RunCommandResponse());

    // A missing array is a null pointer, which a caller must tell apart from an empty array before
    // dereferencing it.
    const auto guide = *Agent.GuideSummary.Deserialize(R"({"key":"k"})");
    EXPECT_EQ(guide.Title, std::nullopt);
    EXPECT_EQ(guide.Types, nullptr);

    // A missing id becomes the all-zero uuid instead of a fault, so code that needs an id has to
    // check for it. A null name reads the same as a missing one.
    const auto project = *Agent.ProjectInfo.Deserialize(R"({"name":null})");
    EXPECT_TRUE(project.Id.IsZero());
    EXPECT_EQ(project.Name, std::nullopt);

    // Names match exactly; other members are skipped with their whole value; the later wins.
    const auto query = *Agent.QueryRequest.Deserialize(
        R"({"Type":"x","extra":{"a":[1,{"b":[]}]},"limit":null,"count":true,"count":false,"type":"a","type":"b"})");
    // "Type" with a capital is just another undeclared member, so its "x" never reaches the
    // record; of the two "type" members the second counts.
    EXPECT_EQ(query.Type, "b");
    EXPECT_EQ(query.Limit, std::nullopt);
    EXPECT_FALSE(query.Count);

    // A filter is kept as a document tree, so its contents need no declared members.
    const auto flags = *Agent.FieldTypeDescription.Deserialize(R"({"filter":{"x":1}})");
    EXPECT_FALSE(flags.Sortable);
    EXPECT_EQ(json::Write(flags.Filter), R"({"x":1})");

    const auto response =
        *Agent.PluginApplyResponse.Deserialize(R"({"applied":false,"error":"e"})");
    EXPECT_EQ(response.ModelVersion, 0);
    EXPECT_EQ(response.Error, "e");

    // No "files" member leaves the pointer null; it does not become an empty array.
    EXPECT_EQ(Agent.PluginExport.Deserialize(R"({"modelVersion":2})")->Files, nullptr);
    EXPECT_EQ(Agent.SaveResponse.Deserialize(R"({"saved":true,"dryRun":false})"),
              SaveResponse(true, false));
    // The text null is valid input and yields no record, so the dereferences elsewhere in these
    // tests rely on input that is an object.
    EXPECT_EQ(Agent.ChangeSet.Deserialize("null"), std::nullopt);

    const auto changes =
        *Agent.ChangeSet.Deserialize(R"({"create":[null,{"a":1}],"delete":["x"]})");
    // The size is asserted first because the lines below index into the array.
    ASSERT_EQ(changes.Create->size(), 2u);
    // A null element keeps its place as a null node, so the positions of the others still match
    // the text.
    EXPECT_EQ((*changes.Create)[0], nullptr);
    EXPECT_EQ((*changes.Delete)[0], "x");

    // Hexadecimal digits are read in either case to the same bytes, so the upper-case text equals
    // the lower-case id.
    const auto upper = *Agent.CreateProjectResponse.Deserialize(
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E"})");
    EXPECT_EQ(upper.Id, Id(IdText));

    const auto entry = *Agent.HistoryEntry.Deserialize(
        R"({"commit":18446744073709551615,"time":"2024-01-02T03:04:05.1234567899Z","changes":[{"kind":"set","new":"v"}]})");
    // This is the largest unsigned 64-bit value. Read by way of a double it would round to 2^64
    // and no longer fit, so it has to be parsed as an integer.
    EXPECT_EQ(entry.Commit, 18446744073709551615ull);
    // The ten digits are cut after the seventh, not rounded; rounding .1234567899 would give
    // .1234568.
    EXPECT_EQ(entry.Time.ToIsoString(), "2024-01-02T03:04:05.1234567Z");
    EXPECT_EQ((*entry.Changes)[0]->New, "v");
}

// A field description can hold a map of further field descriptions, so reader and writer must
// recurse; two levels are enough to show it.
TEST(AgentReading, NestedLinksAndMapsRoundTrip) {
    // The inner map has one entry with a value and one without, to show that a null entry survives
    // the trip.
    const Uuid id = Id(IdText);
    const auto inner = MakeMap<std::string, std::optional<FieldDescription>>(
        {{"Deep", FieldDescription(id, "x")}, {"Gone", std::nullopt}});
    const auto outer = MakeMap<std::string, std::optional<FieldDescription>>(
        {{"Link",
          FieldDescription(id, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false,
                           false, std::nullopt, nullptr, std::nullopt, false, inner)}});
    const FieldDescription field(id, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true,
                                 false, false, std::nullopt, nullptr, std::nullopt, false, outer);
    const std::string written = Agent.FieldDescription.Serialize(field);
    const FieldDescription read = *Agent.FieldDescription.Deserialize(written);
    // Comparing the texts covers every written member at both levels at once; the lines below then
    // check the structure itself.
    EXPECT_EQ(Agent.FieldDescription.Serialize(read), written);
    const auto& level1 = (*read.Link)[0];
    EXPECT_EQ(level1.first, "Link");
    const auto& level2 = *level1.second->Link;
    ASSERT_EQ(level2.size(), 2u);
    // Map entries are reached by position, in the order of the text, so the order is part of what
    // must survive.
    EXPECT_EQ(level2[0].first, "Deep");
    EXPECT_EQ(level2[0].second->Type, "x");
    EXPECT_EQ(level2[1].second, std::nullopt);

    // A repeated map key keeps its first place and its later value.
    const auto saved = *Agent.SaveResponse.Deserialize(
        R"({"created":{"B":")" + std::string(IdText) +
        R"(","A":"00000000-0000-0000-0000-000000000001","B":"00000000-0000-0000-0000-000000000002"}})");
    // Three members give two entries: B, then A, because the second B replaces the value of the
    // first without adding an entry.
    ASSERT_EQ(saved.Created->size(), 2u);
    EXPECT_EQ((*saved.Created)[0].first, "B");
    EXPECT_EQ((*saved.Created)[0].second.ToString(), "00000000-0000-0000-0000-000000000002");
}

// JSON allows -0, which has no separate integer value, so it reads as 0 even into the unsigned
// commit number.
TEST(AgentReading, MinusZeroIsZeroForEveryIntegerType) {
    EXPECT_EQ(Agent.HistoryEntry.Deserialize(R"({"commit":-0})")->Commit, 0u);
    EXPECT_EQ(Agent.BlobInfo.Deserialize(R"({"size":-0,"width":-0})")->Size, 0);
    EXPECT_EQ(Agent.QueryRequest.Deserialize(R"({"limit":-0})")->Limit, 0);
    // The minus sign alone is not what decides: -1 fails because an unsigned number cannot hold
    // it.
    EXPECT_THROW(Agent.HistoryEntry.Deserialize(R"({"commit":-1})"), json::JsonException);
    // A fraction makes the number unfit for an integer even though its value is zero.
    EXPECT_THROW(Agent.HistoryEntry.Deserialize(R"({"commit":-0.0})"), json::JsonException);
}

// A repeated member gives the same result read from its text as from its document tree, which
// keeps only the later value: the later value wins, whether or not the earlier one was readable.
TEST(AgentReading, RepeatedMemberReadsAlikeFromTextAndTree) {
    const std::string id = "\"" + std::string(IdText) + "\"";
    // One input run through both ways of reading, with the single outcome that they must share.
    struct Case {
        // Type-erased so that cases for different records fit in one table.
        std::function<std::string(std::string_view)> FromText;
        std::function<std::string(const json::NodePtr&)> FromTree;
        std::string Json;
        std::string Result; // the record written compactly, or the path of the fault
    };
    // Wraps a reader into a function that reads a query and writes it back compactly. The inner
    // parameter is generic, so the same wrapper serves a reader of text and a reader of trees. The
    // reader is captured by copy because the returned function outlives this call.
    const auto query = [](auto read) {
        return [read](const auto& input) {
            return Compact(Agent.QueryRequest.Serialize(read(input)));
        };
    };
    const auto queryText =
        query([](std::string_view t) { return *Agent.QueryRequest.Deserialize(t); });
    const auto queryTree =
        query([](const json::NodePtr& n) { return *Agent.QueryRequest.FromNode(n); });
    const auto saveText = [](std::string_view t) {
        return Compact(Agent.SaveResponse.Serialize(*Agent.SaveResponse.Deserialize(t)));
    };
    const auto saveTree = [](const json::NodePtr& n) {
        return Compact(Agent.SaveResponse.Serialize(*Agent.SaveResponse.FromNode(n)));
    };
    const auto changesText = [](std::string_view t) {
        return Compact(Agent.ChangeSet.Serialize(*Agent.ChangeSet.Deserialize(t)));
    };
    const auto changesTree = [](const json::NodePtr& n) {
        return Compact(Agent.ChangeSet.Serialize(*Agent.ChangeSet.FromNode(n)));
    };
    // The text reader cannot give up at the first unreadable value, because a later member of the
    // same name may replace it. In the first row 2147483648, one more than a 32-bit integer holds,
    // is replaced by 2 and the read succeeds. With limit 1.5, count "x" and then limit 3, the
    // fault of the limit is dropped and that of the count remains. A replaced "of" loses the
    // faults inside it too. When the later value is the bad one, as in 2 followed by 2.5, the read
    // fails.
    const std::vector<Case> cases = {
        {queryText, queryTree, R"({"limit":2147483648,"limit":2})",
         R"({"limit":2,"count":false,"ids":false})"},
        {queryText, queryTree, R"({"limit":"x","count":true,"limit":null})",
         R"({"count":true,"ids":false})"},
        {queryText, queryTree, R"({"of":{"id":"bad"},"of":{"id":)" + id + "}}",
         R"({"count":false,"ids":false,"of":{"id":)" + id + "}}"},
        {queryText, queryTree, R"({"of":{"id":"bad","id":)" + id + "}}",
         R"({"count":false,"ids":false,"of":{"id":)" + id + "}}"},
        {queryText, queryTree, R"({"fields":["a",1],"fields":[]})",
         R"({"fields":[],"count":false,"ids":false})"},
        {queryText, queryTree, R"({"limit":2,"limit":2.5})", "$.limit"},
        // The fault reported is that of the member that came first.
        {queryText, queryTree, R"({"limit":1.5,"count":"x","limit":3,"ids":0})", "$.count"},
        {queryText, queryTree, R"({"count":"x","of":{"id":1},"count":true})", "$.of.id"},
        {saveText, saveTree, R"({"created":{"a":"x","a":)" + id + "}}",
         R"({"saved":false,"dryRun":false,"created":{"a":)" + id + "}}"},
        {saveText, saveTree, R"({"created":{"a":)" + id + R"(,"a":"x"}})", "$.created.a"},
        // In a change set an undeclared member counts among the faults in document order.
        {changesText, changesTree, R"({"delete":[1],"delete":["a"]})", R"({"delete":["a"]})"},
        {changesText, changesTree, R"({"create":["x"],"bad":1})", "$.create[0]"},
        {changesText, changesTree, R"({"create":["x"],"create":[],"bad":1,"worse":[]})", "$.bad"},
    };
    for (const Case& c : cases) {
        // Folds success and failure into one string, so a single comparison covers both. Both
        // returns have to be std::string, or the lambda's return type could not be deduced.
        const auto outcome = [&](auto read) {
            try {
                return read();
            } catch (const json::JsonException& fault) {
                // A fault without a path gets a text that matches none of the expected results, so
                // it fails the comparison.
                return fault.Path().value_or("no path");
            }
        };
        EXPECT_EQ(outcome([&] { return c.FromText(c.Json); }), c.Result) << c.Json;
        // The text is parsed inside the lambda, so a fault in building the tree would also be
        // caught and compared.
        EXPECT_EQ(outcome([&] { return c.FromTree(json::Parse(c.Json)); }), c.Result) << c.Json;
    }
    // A syntax fault after a replaced value is still a syntax fault.
    EXPECT_TRUE(FaultOf([&] {
                    // Syntax cannot be put off as an unreadable value can: "tru" starts at byte
                    // 21, and byte 24 is the brace that stands where the final e is due.
                    Agent.QueryRequest.Deserialize(R"({"limit":"x","limit":tru})");
                }).ends_with(" Path: $.limit | LineNumber: 0 | BytePositionInLine: 24."));
}

// A text that must be refused. Only the end of the message is compared, which leaves the wording
// before it free to change.
struct ReadFault {
    std::string Json;
    std::string Ending; // the end of the fault message: path, line and byte
};

TEST(AgentReading, FaultsNameThePathAndPosition) {
    // Lines and bytes count from 0. An unreadable value is reported just past its token: in
    // {"count":"true"} the string fills bytes 9 to 14, hence 15. A syntax fault is reported at the
    // offending byte itself: after the trailing comma, byte 12 is the brace. For an array in place
    // of the record only the opening bracket has been read, hence 1. The uuid rows show that
    // neither braces nor missing hyphens are accepted in JSON, though Uuid::TryParseAnyForm takes
    // both.
    const std::vector<ReadFault> queryFaults = {
        {R"({"count":"true"})", "Path: $.count | LineNumber: 0 | BytePositionInLine: 15."},
        {R"({"limit":2.0})", "Path: $.limit | LineNumber: 0 | BytePositionInLine: 12."},
        {R"({"limit":1e3})", "Path: $.limit | LineNumber: 0 | BytePositionInLine: 12."},
        {R"({"limit":2147483648})", "Path: $.limit | LineNumber: 0 | BytePositionInLine: 19."},
        {R"({"limit":"2"})", "Path: $.limit | LineNumber: 0 | BytePositionInLine: 12."},
        {R"({"count":null})", "Path: $.count | LineNumber: 0 | BytePositionInLine: 13."},
        {R"({"ids":1})", "Path: $.ids | LineNumber: 0 | BytePositionInLine: 8."},
        {R"({"fields":"a"})", "Path: $.fields | LineNumber: 0 | BytePositionInLine: 13."},
        {R"({"fields":["a",2]})", "Path: $.fields[1] | LineNumber: 0 | BytePositionInLine: 16."},
        {R"({"of":{"id":"{0f8fad5b-d9cb-469f-a165-70867728950e}"}})",
         "Path: $.of.id | LineNumber: 0 | BytePositionInLine: 52."},
        {R"({"of":{"id":"0f8fad5bd9cb469fa16570867728950e"}})",
         "Path: $.of.id | LineNumber: 0 | BytePositionInLine: 46."},
        {"{\n  \"type\": tru\n}", "Path: $.type | LineNumber: 1 | BytePositionInLine: 13."},
        {R"({"type":"a",})", "Path: $ | LineNumber: 0 | BytePositionInLine: 12."},
        {R"({"type":"a"} /**/)", "Path: $ | LineNumber: 0 | BytePositionInLine: 13."},
        {R"([{"type":"a"}])", "Path: $ | LineNumber: 0 | BytePositionInLine: 1."},
        {"", "Path: $ | LineNumber: 0 | BytePositionInLine: 0."},
    };
    for (const ReadFault& c : queryFaults) {
        const std::string message = FaultOf([&] { Agent.QueryRequest.Deserialize(c.Json); });
        EXPECT_TRUE(message.ends_with(" " + c.Ending)) << c.Json << " -> " << message;
    }
    // One message is compared in full, to fix its wording as well: the type wanted, the kind of
    // token found, then the path and position.
    EXPECT_EQ(FaultOf([&] { Agent.QueryRequest.Deserialize(R"({"count":"true"})"); }),
              "Cannot read bool from a JSON string. Path: $.count | LineNumber: 0 | "
              "BytePositionInLine: 15.");

    // Each record type has its own Deserialize, so every row brings a function that picks one. A
    // bad map key is reported just past the key: "nope" ends at byte 18, hence 19. An array where
    // an object is due fails at its first token, without its contents being read. Null is refused
    // for a plain time or id, which has no way to be absent, and a day that the calendar lacks,
    // such as 30 February, is refused as well.
    const std::vector<std::pair<std::function<void(const std::string&)>, ReadFault>> others = {
        {[](const std::string& j) { Agent.ChangeSet.Deserialize(j); },
         {R"({"delete":[1]})", "Path: $.delete[0] | LineNumber: 0 | BytePositionInLine: 12."}},
        {[](const std::string& j) { Agent.ChangeSet.Deserialize(j); },
         {R"({"create":["x"]})", "Path: $.create[0] | LineNumber: 0 | BytePositionInLine: 14."}},
        {[](const std::string& j) { Agent.SaveResponse.Deserialize(j); },
         {R"({"created":{"a":"x"}})",
          "Path: $.created.a | LineNumber: 0 | BytePositionInLine: 19."}},
        {[](const std::string& j) { Agent.ObjectsResponse.Deserialize(j); },
         {R"({"included":{"nope":{}}})",
          "Path: $.included.nope | LineNumber: 0 | BytePositionInLine: 19."}},
        {[](const std::string& j) { Agent.HistoryEntry.Deserialize(j); },
         {R"({"commit":-1})", "Path: $.commit | LineNumber: 0 | BytePositionInLine: 12."}},
        {[](const std::string& j) { Agent.HistoryEntry.Deserialize(j); },
         {R"({"time":"2024-02-30"})", "Path: $.time | LineNumber: 0 | BytePositionInLine: 20."}},
        {[](const std::string& j) { Agent.HistoryEntry.Deserialize(j); },
         {R"({"time":null})", "Path: $.time | LineNumber: 0 | BytePositionInLine: 12."}},
        {[](const std::string& j) { Agent.PluginExport.Deserialize(j); },
         {R"({"modelVersion":"3"})",
          "Path: $.modelVersion | LineNumber: 0 | BytePositionInLine: 19."}},
        {[](const std::string& j) { Agent.RunCommandRequest.Deserialize(j); },
         {R"({"input":[]})", "Path: $.input | LineNumber: 0 | BytePositionInLine: 10."}},
        {[](const std::string& j) { Agent.CreateProjectResponse.Deserialize(j); },
         {R"({"id":null})", "Path: $.id | LineNumber: 0 | BytePositionInLine: 10."}},
        {[](const std::string& j) { Agent.ProjectDescription.Deserialize(j); },
         {R"({"types":[{"abstract":0}]})",
          "Path: $.types[0].abstract | LineNumber: 0 | BytePositionInLine: 23."}},
    };
    for (const auto& entry : others) {
        const ReadFault& c = entry.second;
        const std::string message = FaultOf([&] { entry.first(c.Json); });
        EXPECT_TRUE(message.ends_with(" " + c.Ending)) << c.Json << " -> " << message;
    }
}

// A misspelt member in a change set would otherwise silently lose a change, so it is a fault here,
// while the other records skip it.
TEST(AgentReading, ChangeSetAloneRejectsUndeclaredMembers) {
    // "Create" differs from a declared member only in case, which is enough to make it undeclared.
    for (const std::string name : {"Create", "updates", "extra"}) {
        const std::string text = "{\"" + name + "\":[]}";
        const std::string message = FaultOf([&] { Agent.ChangeSet.Deserialize(text); });
        EXPECT_NE(message.find("'" + name + "'"), std::string::npos) << message;
        // The position is just past the name: the opening brace and two quotes make 3 bytes, so
        // "extra" ends at 5 + 3 = 8.
        EXPECT_TRUE(message.ends_with(
            " Path: $." + name +
            " | LineNumber: 0 | BytePositionInLine: " + std::to_string(name.size() + 3) + "."))
            << message;
        // The same text read as another record passes, which shows that the refusal belongs to the
        // change set and not to the reader.
        EXPECT_NO_THROW(Agent.SaveResponse.Deserialize(text));
    }
}

TEST(AgentReading, NestingLimitCountsTheRecord) {
    // The record is level one: a criterion 63 deep reads, 64 deep does not.
    EXPECT_NO_THROW(Agent.QueryRequest.Deserialize("{\"where\":" + Nested(63) + "}"));
    const std::string message =
        FaultOf([&] { Agent.QueryRequest.Deserialize("{\"where\":" + Nested(64) + "}"); });
    // The text before the arrays takes bytes 0 to 8, so the 64th bracket is at 9 + 63 = 72. It
    // would open level 65, and the fault is placed on it.
    EXPECT_TRUE(message.ends_with(" Path: $.where | LineNumber: 0 | BytePositionInLine: 72."))
        << message;
}

TEST(AgentReading, TimestampForms) {
    // The same fixed zone as for writing, since a time read with an offset is converted to local
    // time.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // Without a zone the time stays as it is; with Z it stays UTC. An offset leads through UTC to
    // local time: 03:04:05+05:00 is 22:04:05 UTC on the day before, which is 23:04:05+01:00. An
    // offset of +00:00 is not treated as Z: 12:00 becomes 14:00+02:00 in July.
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {"2024-01-02", "2024-01-02T00:00:00"},
        {"2024-01-02T03:04", "2024-01-02T03:04:00"},
        {"2024-01-02T03:04:05.5", "2024-01-02T03:04:05.5"},
        {"2024-01-02T03:04:05.1234567890123456Z", "2024-01-02T03:04:05.1234567Z"},
        {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z"},
        {"2024-01-02T03:04:05+05:00", "2024-01-01T23:04:05+01:00"},
        {"2024-01-02T03:04:05-02", "2024-01-02T06:04:05+01:00"},
        {"2024-07-01T12:00:00+00:00", "2024-07-01T14:00:00+02:00"},
    };
    for (const auto& [text, written] : accepted) {
        const std::optional<Timestamp> time = Timestamp::TryParse(text);
        ASSERT_TRUE(time.has_value()) << text;
        EXPECT_EQ(time->ToIsoString(), written) << text;
    }
    // Near misses of the accepted forms: a missing digit, 29 February outside a leap year, an hour
    // without minutes, a space for the T, a bare point, a zone on a date alone, 17 fraction digits
    // where 16 are allowed, an offset too large, a lower-case z and the year 0.
    for (const std::string text :
         {"", "2024-1-02", "2024-13-01", "2023-02-29", "2024-01-02T", "2024-01-02T03",
          "2024-01-02 03:04", "2024-01-02T24:00", "2024-01-02T03:04:05.", "2024-01-02Z",
          "2024-01-02T03:04:05.12345678901234567", "2024-01-02T03:04:05+5:00",
          "2024-01-02T03:04:05+15:00", "2024-01-02T03:04:05z", "0000-01-01"}) {
        EXPECT_FALSE(Timestamp::TryParse(text).has_value()) << text;
    }
}

// Reading and writing must agree on the instant even where the wall-clock time alone does not
// determine the offset.
TEST(AgentReading, TimestampWithAnOffsetComesBackAsTheSameInstantAndOffset) {
    struct Case {
        const char* Zone;
        std::string Read;
        std::string Written;
    };
    // 12:00+09:00 is 03:00 UTC and so 05:00 in a Berlin summer. 02:30-05:00 in New York on 10
    // March falls in the hour that is skipped; as 07:30 UTC it is written 03:30-04:00. For 1850
    // the local offset is 53 minutes 28 seconds: 12:00 UTC is 12:53:28 there, but it is written
    // 12:53:00+00:53, which is still 12:00 UTC. The zones are found by name, so the machine needs
    // a time zone database.
    const std::vector<Case> cases = {
        // The hour that occurs twice when the clocks go back, read as either of its offsets.
        {"Europe/Berlin", "2024-10-27T02:30:00+02:00", "2024-10-27T02:30:00+02:00"},
        {"Europe/Berlin", "2024-10-27T02:30:00+01:00", "2024-10-27T02:30:00+01:00"},
        {"Europe/Berlin", "2024-07-01T12:00:00+09:00", "2024-07-01T05:00:00+02:00"},
        {"America/New_York", "2024-11-03T01:30:00-04:00", "2024-11-03T01:30:00-04:00"},
        {"America/New_York", "2024-11-03T01:30:00-05:00", "2024-11-03T01:30:00-05:00"},
        {"America/New_York", "2024-03-10T07:30:00Z", "2024-03-10T07:30:00Z"},
        {"America/New_York", "2024-03-10T02:30:00-05:00", "2024-03-10T03:30:00-04:00"},
        // Local mean time, an offset with seconds (+00:53:28, -04:56:02, +05:53:28): written in
        // whole minutes with the wall-clock time of that offset.
        {"Europe/Berlin", "1850-06-01T12:00:00.25+00:53", "1850-06-01T12:00:00.25+00:53"},
        {"Europe/Berlin", "1850-06-01T12:00:00Z", "1850-06-01T12:00:00Z"},
        {"Europe/Berlin", "1850-06-01T12:00:00+00:00", "1850-06-01T12:53:00+00:53"},
        {"America/New_York", "1870-01-01T00:00:00-04:56", "1870-01-01T00:00:00-04:56"},
        {"Asia/Kolkata", "1800-01-01T00:00:00+05:53", "1800-01-01T00:00:00+05:53"},
    };
    // The value is copied into a string because a later setenv may invalidate the pointer that
    // getenv returned. A null pointer means that the variable was not set, which differs from set
    // but empty.
    const char* saved = std::getenv("TZ");
    const std::optional<std::string> previous =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    for (const Case& c : cases) {
        setenv("TZ", c.Zone, 1);
        std::string text = c.Read;
        // Every pass gives the same text: nothing drifts.
        for (int pass = 0; pass < 3; ++pass) {
            const std::optional<Timestamp> time = Timestamp::TryParse(text);
            ASSERT_TRUE(time.has_value()) << c.Zone << " " << text;
            // The output becomes the next input, so the later passes check that the written form
            // is stable and not only that the first conversion is right.
            text = time->ToIsoString();
            EXPECT_EQ(text, c.Written) << c.Zone << " " << c.Read << " pass " << pass;
        }
    }
    // Puts the zone back for whatever runs next in this process; a variable that was not set is
    // removed, not set to an empty text.
    if (previous) {
        setenv("TZ", previous->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
}

// GetTypeInfo answers with a pointer for a type that the context covers and with null for any
// other, so callers must check it.
TEST(AgentContext, LookupCoversExactlyTheListedTypes) {
    const auto* list = Agent.GetTypeInfo<Array<std::optional<ProjectInfo>>>();
    ASSERT_NE(list, nullptr);
    // Asking again gives the same object, not a new one for each call.
    EXPECT_EQ(list, Agent.GetTypeInfo<Array<std::optional<ProjectInfo>>>());
    const auto projects = list->Deserialize(R"([{"name":"a","members":2},null])");
    ASSERT_EQ(projects->size(), 2u);
    EXPECT_EQ((*projects)[0]->Members, 2);
    // Records in an array are optional, so a null element is kept as an entry without a value.
    EXPECT_EQ((*projects)[1], std::nullopt);

    const auto* value = Agent.GetTypeInfo<json::NodePtr>();
    ASSERT_NE(value, nullptr);
    // A bare value may be of any JSON kind, and a number keeps its own text, so 3.0 is not
    // shortened to 3.
    EXPECT_EQ(value->Deserialize("3.0")->NumberText(), "3.0");
    // object reads only an object (or null), at the top level as in a member.
    const auto* object = Agent.GetTypeInfo<JsonObject>();
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(object->Deserialize(R"({"a":[1]})")->IsObject());
    EXPECT_EQ(object->Deserialize("null"), nullptr);
    // The fault is met at the end of the value's first token.
    for (const auto& entry : std::vector<std::pair<std::string, int>>{
             {"3.0", 3}, {"[1]", 1}, {"\"x\"", 3}, {"true", 4}}) {
        // The expected byte equals the text's length for the scalars, but for [1] it is 1, because
        // the array's first token is only its bracket.
        const std::string& text = entry.first;
        const std::string message = FaultOf([&] { object->Deserialize(text); });
        EXPECT_TRUE(message.starts_with("Cannot read object from ")) << message;
        EXPECT_TRUE(message.ends_with(
            " Path: $ | LineNumber: 0 | BytePositionInLine: " + std::to_string(entry.second) + "."))
            << message;
    }
    // Serializing through a looked-up type uses the same layout as the records: CR LF and two
    // spaces.
    EXPECT_EQ(object->Serialize(json::Parse(R"({"a":1})")), "{\r\n  \"a\": 1\r\n}");
    ASSERT_NE(Agent.GetTypeInfo<std::optional<Timestamp>>(), nullptr);
    EXPECT_EQ(Agent.GetTypeInfo<std::optional<Timestamp>>()->Deserialize("null"), std::nullopt);
    EXPECT_NE(Agent.GetTypeInfo<QueryRequest>(), nullptr);

    // Every one of the 13 value types.
    const auto answers = [](auto... types) {
        // The tags carry the types without building any value of them. The fold joins the lookups
        // with &&, so a single missing type makes the result false.
        return ((Agent.GetTypeInfo<typename decltype(types)::type>() != nullptr) && ...);
    };
    EXPECT_TRUE(
        answers(std::type_identity<std::optional<std::string>>{}, std::type_identity<bool>{},
                std::type_identity<std::optional<bool>>{}, std::type_identity<std::int32_t>{},
                std::type_identity<std::optional<std::int32_t>>{},
                std::type_identity<std::int64_t>{}, std::type_identity<std::uint64_t>{},
                std::type_identity<Uuid>{}, std::type_identity<std::optional<Uuid>>{},
                std::type_identity<Timestamp>{}, std::type_identity<std::optional<Timestamp>>{},
                std::type_identity<JsonObject>{}, std::type_identity<json::NodePtr>{}));

    // Close relatives of covered types are not covered: an array of BlobInfo although the record
    // itself can be read, an optional 64-bit integer although the plain one is listed, and a plain
    // string although the optional one is.
    EXPECT_EQ(Agent.GetTypeInfo<LoginRequest>(), nullptr);
    EXPECT_EQ(Agent.GetTypeInfo<Array<std::optional<BlobInfo>>>(), nullptr);
    EXPECT_EQ(Agent.GetTypeInfo<std::optional<std::int64_t>>(), nullptr);
    EXPECT_EQ(Agent.GetTypeInfo<std::string>(), nullptr);
}

// SafeJson::Deserialize turns faults into text, so callers look at Error instead of catching
// exceptions.
TEST(SafeJsonDeserialize, RecordOrErrorText) {
    const auto good = SafeJson::Deserialize(R"({"delete":["a"]})", Agent.ChangeSet);
    ASSERT_TRUE(good.Value.has_value());
    EXPECT_FALSE(good.Error.has_value());
    EXPECT_EQ((*good.Value->Delete)[0], "a");

    // Null is well-formed, and the context's own Deserialize accepts it without a record. Here it
    // counts as an error with a text of its own, so a caller is not left with neither a value nor
    // a reason.
    const auto null = SafeJson::Deserialize(" null ", Agent.ChangeSet);
    EXPECT_FALSE(null.Value.has_value());
    EXPECT_EQ(null.Error, "the JSON is null");

    const auto bad = SafeJson::Deserialize("{\"create\":[],\n \"Update\":[]}", Agent.ChangeSet);
    EXPECT_FALSE(bad.Value.has_value());
    ASSERT_TRUE(bad.Error.has_value());
    EXPECT_TRUE(bad.Error->ends_with(" Path: $.Update | LineNumber: 1 | BytePositionInLine: 9."))
        << *bad.Error;

    const auto syntax = SafeJson::Deserialize("{\"create\":[],}", Agent.ChangeSet);
    ASSERT_TRUE(syntax.Error.has_value());
    // Syntax faults come back the same way as faults of content: byte 13 is the brace after the
    // trailing comma.
    EXPECT_TRUE(syntax.Error->ends_with(" Path: $ | LineNumber: 0 | BytePositionInLine: 13."))
        << *syntax.Error;
}
