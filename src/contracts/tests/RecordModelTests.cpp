// Equality, hashing, copies and the printed form of wire records.
#include "contracts/Records.h"

#include "ContractTestSupport.h"

#include <concepts>
#include <functional>

using namespace tovak::core;
using tovak::testing::Id;
using tovak::testing::IdText;
namespace json = tovak::json;

// Arrays and JSON nodes enter record equality by identity, not by content: two records are equal
// when they hold the same instance, and unequal when they hold separate instances with identical
// contents.
TEST(RecordEquality, ArraysAndNodesCompareByInstance) {
    const auto types = MakeArray<std::optional<std::string>>({"A"});
    // This must be a second MakeArray call. Reusing types here would give both records the same
    // instance, and the inequality below would fail.
    const auto sameContent = MakeArray<std::optional<std::string>>({"A"});
    EXPECT_EQ(GuideSummary("k", "t", types), GuideSummary("k", "t", types));
    EXPECT_NE(GuideSummary("k", "t", types), GuideSummary("k", "t", sameContent));

    const json::NodePtr input = json::Parse(R"({"a":1})");
    EXPECT_EQ(RunCommandRequest(std::nullopt, input), RunCommandRequest(std::nullopt, input));
    // Each side parses its own node from identical text, so only the node's identity can make
    // these records differ.
    EXPECT_NE(RunCommandRequest(std::nullopt, input),
              RunCommandRequest(std::nullopt, json::Parse(R"({"a":1})")));
}

TEST(RecordEquality, ValuesAndNestedRecordsCompareByValue) {
    const Uuid id = Id(IdText);
    // Each side builds its own QueryOf, so this holds only if a nested record is compared by its
    // members, unlike the arrays and nodes above.
    EXPECT_EQ(QueryRequest("T", nullptr, nullptr, nullptr, nullptr, 5, std::nullopt, true, false,
                           QueryOf(id, "f")),
              QueryRequest("T", nullptr, nullptr, nullptr, nullptr, 5, std::nullopt, true, false,
                           QueryOf(id, "f")));
    EXPECT_NE(QueryRequest("T"), QueryRequest("t"));
    // An absent string is not the same as an empty one, although both would print as nothing.
    EXPECT_NE(QueryRequest(std::nullopt), QueryRequest(""));
    // The sixth argument is Limit: an absent limit differs from an explicit 0, so neither may be
    // folded into the other.
    EXPECT_NE(QueryRequest(), QueryRequest(std::nullopt, nullptr, nullptr, nullptr, nullptr, 0));
    // The only difference is the nested field, "f" against "g", so equality has to reach into Of.
    EXPECT_NE(QueryRequest(std::nullopt, nullptr, nullptr, nullptr, nullptr, std::nullopt,
                           std::nullopt, false, false, QueryOf(id, "f")),
              QueryRequest(std::nullopt, nullptr, nullptr, nullptr, nullptr, std::nullopt,
                           std::nullopt, false, false, QueryOf(id, "g")));

    // Timestamps compare by ticks alone.
    const Timestamp utc(1000, TimestampKind::Utc);
    const Timestamp local(1000, TimestampKind::Local);
    EXPECT_EQ(HistoryEntry(1, utc, id, "u", nullptr), HistoryEntry(1, local, id, "u", nullptr));
    // Equal records must have equal hashes or unordered containers would treat them as different
    // keys. As equality ignores the timestamp kind, the hash has to ignore it too.
    EXPECT_EQ(std::hash<HistoryEntry>{}(HistoryEntry(1, utc, id, "u", nullptr)),
              std::hash<HistoryEntry>{}(HistoryEntry(1, local, id, "u", nullptr)));
}

TEST(RecordEquality, CopiesNullsAndOtherTypes) {
    const SaveResponse source(true, false, MakeMap<std::string, Uuid>({{"a", Id(IdText)}}));
    const SaveResponse copy = source;
    EXPECT_EQ(copy, source);
    EXPECT_EQ(copy.Created, source.Created); // shared, not duplicated
    EXPECT_EQ(copy.HashCode(), source.HashCode());

    // Two empty optionals are equal, but an empty one differs from one holding a default
    // ChangeSet, so absence stays distinct from an empty value.
    const std::optional<ChangeSet> none1, none2;
    EXPECT_EQ(none1, none2);
    EXPECT_NE(none1, std::optional<ChangeSet>(ChangeSet()));

    // Records of different types never compare, even with the same members.
    static_assert(!std::equality_comparable_with<PluginExport, PluginApply>);
    // Checked at compile time, so making the record assignable breaks the build rather than a test
    // run.
    static_assert(!std::is_copy_assignable_v<PluginExport>); // immutable
}

TEST(RecordPrinting, PrintedForms) {
    const Uuid id = Id(IdText);
    // Each pair holds the actual text, then the expected text. Absent values print nothing, which
    // leaves two spaces before a closing brace, as in "Open =  }". Arrays and maps print a type
    // name such as string[], not their elements. JSON objects print indented with \r\n, while a
    // JSON string prints without quotes. Dates put the month first: 2024, 1, 2 gives 01/02/2024.
    // The largest unsigned 64-bit Commit must not come out as -1.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {AgentError("boom").ToString(), "AgentError { Error = boom }"},
        {CommandSummary("k", "n", std::nullopt, "i").ToString(),
         "CommandSummary { Key = k, Name = n, Type = , Input = i }"},
        {RunCommandResponse("m").ToString(), "RunCommandResponse { Message = m, Open =  }"},
        {RunCommandResponse(std::nullopt, id).ToString(),
         "RunCommandResponse { Message = , Open = 0f8fad5b-d9cb-469f-a165-70867728950e }"},
        {ProjectInfo(id, "P", "p", -3,
                     Timestamp::FromParts(2024, 1, 2, 3, 4, 5, 0, TimestampKind::Utc))
             .ToString(),
         "ProjectInfo { Id = 0f8fad5b-d9cb-469f-a165-70867728950e, Name = P, Shorthand = p, "
         "Members = -3, LastOpened = 01/02/2024 03:04:05 }"},
        {CommandState("k", "n", true).ToString(),
         "CommandState { Key = k, Name = n, Available = True, Reason =  }"},
        {GuideSummary("k", "t", MakeArray<std::optional<std::string>>({})).ToString(),
         "GuideSummary { Key = k, Title = t, Types = string[] }"},
        {SaveResponse(false, true, MakeMap<std::string, Uuid>({}),
                      MakeArray<std::optional<SaveMessage>>({}))
             .ToString(),
         "SaveResponse { Saved = False, DryRun = True, Created = map<string,uuid>, Errors = "
         "SaveMessage[], Warnings =  }"},
        {RunCommandRequest(std::nullopt, json::Parse(R"({"a":[1]})")).ToString(),
         "RunCommandRequest { Object = , Input = {\r\n  \"a\": [\r\n    1\r\n  ]\r\n} }"},
        {QueryRequest(std::nullopt, json::Parse("\"text\"")).ToString(),
         "QueryRequest { Type = , Where = text, Fields = , Include = , Sort = , Limit = , "
         "After = , Count = False, Ids = False, Of =  }"},
        {QueryRequest(std::nullopt, nullptr, nullptr, nullptr, nullptr, std::nullopt, std::nullopt,
                      false, true, QueryOf(id, "f"))
             .ToString(),
         "QueryRequest { Type = , Where = , Fields = , Include = , Sort = , Limit = , After = , "
         "Count = False, Ids = True, Of = QueryOf { Id = 0f8fad5b-d9cb-469f-a165-70867728950e, "
         "Field = f } }"},
        {HistoryEntry(18446744073709551615ull, Timestamp(), id, std::nullopt, nullptr).ToString(),
         "HistoryEntry { Commit = 18446744073709551615, Time = 01/01/0001 00:00:00, User = "
         "0f8fad5b-d9cb-469f-a165-70867728950e, UserName = , Changes =  }"},
    };
    // All the strings were built with the table, so this loop only compares. EXPECT_EQ lets the
    // remaining cases run after a mismatch.
    for (const auto& [printed, expected] : cases) {
        EXPECT_EQ(printed, expected);
    }
}

TEST(RecordPrinting, SecretsAreNeverShown) {
    const Uuid id = Id(IdText);
    // The whole string is compared, so the password member must be missing altogether; even its
    // name with a masked value would fail.
    EXPECT_EQ(LoginRequest("a@b.c", "hunter2").ToString(), "LoginRequest { Email = a@b.c }");
    EXPECT_EQ(LoginResponse("tok-123", id).ToString(),
              "LoginResponse { AccountId = 0f8fad5b-d9cb-469f-a165-70867728950e }");
    // Both the second and third arguments stay out of the output, leaving Email alone.
    EXPECT_EQ(ResetPasswordRequest("a@b.c", "123456", "new-secret").ToString(),
              "ResetPasswordRequest { Email = a@b.c }");
    std::string members;
    // PrintMembers writes the bare member list into the caller's string, without the type name and
    // braces that ToString shows, so the omission must hold here as well.
    EXPECT_TRUE(LoginRequest("a@b.c", "hunter2").PrintMembers(members));
    EXPECT_EQ(members, "Email = a@b.c");
}
