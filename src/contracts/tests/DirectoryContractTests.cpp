// Writing and reading the sign-in records under the directory contract, and uuid text forms.
#include "contracts/DirectoryJsonContext.h"
#include "contracts/Records.h"

#include "ContractTestSupport.h"

using namespace tovak::core;
using tovak::testing::FaultOf;
using tovak::testing::Id;
using tovak::testing::IdText;

namespace {

const DirectoryJsonContext& Directory = DirectoryJsonContext::Default;

} // namespace

TEST(DirectoryWriting, CompactWithEveryMemberAndStrictEscaping) {
    // Of the punctuation in the email only the plus sign is escaped. The password holds the two
    // UTF-8 bytes of U+00E9, which come out as one six-character escape.
    EXPECT_EQ(Directory.LoginRequest.Serialize(LoginRequest("a+b@c.d", "p\xC3\xA9")),
              R"({"email":"a\u002Bb@c.d","password":"p\u00E9"})");
    // An absent optional is written as null, so the member stays in the output instead of being
    // dropped.
    EXPECT_EQ(Directory.LoginRequest.Serialize(LoginRequest("a@b", std::nullopt)),
              R"({"email":"a@b","password":null})");
    EXPECT_EQ(Directory.ResetPasswordRequest.Serialize(ResetPasswordRequest("e", "1", "n")),
              R"({"email":"e","code":"1","newPassword":"n"})");
    EXPECT_EQ(Directory.LoginResponse.Serialize(LoginResponse(std::nullopt, Id(IdText))),
              R"({"token":null,"accountId":")" + std::string(IdText) + R"("})");
}

TEST(DirectoryReading, AccountIdRulesAndUndeclaredMembers) {
    // A member that does not appear leaves its field at the default, here the zero uuid. That
    // differs from an explicit null, which faults below.
    const auto missing = *Directory.LoginResponse.Deserialize(R"({"token":"t"})");
    EXPECT_EQ(missing.Token, "t");
    EXPECT_TRUE(missing.AccountId.IsZero());

    // The undeclared member is skipped without a fault, and members may come in another order than
    // the one used for writing.
    const auto extra =
        *Directory.LoginResponse.Deserialize(R"({"expires":"2030-01-01T00:00:00Z","accountId":")" +
                                             std::string(IdText) + R"(","token":null})");
    EXPECT_EQ(extra.AccountId, Id(IdText));
    EXPECT_EQ(extra.Token, std::nullopt);

    // The position is the byte just after the refused value: null starts at byte 13 and is 4 long,
    // giving 17.
    EXPECT_TRUE(FaultOf([] {
                    Directory.LoginResponse.Deserialize(R"({"accountId":null})");
                }).ends_with(" Path: $.accountId | LineNumber: 0 | BytePositionInLine: 17."));
    // Only the strict uuid form is read here, so braces are refused. The quoted text starts at
    // byte 13 and is 40 long, giving 53.
    EXPECT_TRUE(FaultOf([] {
                    Directory.LoginResponse.Deserialize(
                        R"({"accountId":"{0f8fad5b-d9cb-469f-a165-70867728950e}"})");
                }).ends_with(" Path: $.accountId | LineNumber: 0 | BytePositionInLine: 53."));
}

TEST(DirectoryContext, LookupCoversExactlyTheListedTypes) {
    EXPECT_NE(Directory.GetTypeInfo<CodeRequest>(), nullptr);
    EXPECT_EQ(Directory.GetTypeInfo<Uuid>()->Serialize(Id(IdText)),
              "\"" + std::string(IdText) + "\"");
    EXPECT_EQ(Directory.GetTypeInfo<std::optional<std::string>>()->Serialize(std::nullopt), "null");
    // An unlisted type is answered with a null pointer at run time, so callers have to check
    // before using the result.
    EXPECT_EQ(Directory.GetTypeInfo<QueryRequest>(), nullptr);
    EXPECT_EQ(Directory.GetTypeInfo<bool>(), nullptr);
}

TEST(UuidText, StrictAndAnyForm) {
    const std::string canonical(IdText);
    // Either letter case is read, but text is written in lower case.
    const std::vector<std::string> strictForms = {canonical,
                                                  "0F8FAD5B-D9CB-469F-A165-70867728950E"};
    for (const std::string& text : strictForms) {
        ASSERT_TRUE(Uuid::TryParse(text).has_value()) << text;
        EXPECT_EQ(Uuid::TryParse(text)->ToString(), canonical);
    }
    const std::vector<std::string> otherForms = {
        "0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
        "(0F8FAD5B-D9CB-469F-A165-70867728950E)", " \t0f8fad5b-d9cb-469f-a165-70867728950e\r\n"};
    for (const std::string& text : otherForms) {
        EXPECT_FALSE(Uuid::TryParse(text).has_value()) << text;
        ASSERT_TRUE(Uuid::TryParseAnyForm(text).has_value()) << text;
        EXPECT_EQ(Uuid::TryParseAnyForm(text)->ToString(), canonical);
    }
    // The refused texts are, in order: empty, one digit short, one digit too many, a wrong
    // separator, a letter outside hex, unmatched brackets, braces around the form without hyphens,
    // and only two of the four hyphens.
    for (const std::string text :
         {"", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950e0",
          "0f8fad5bxd9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950g",
          "{0f8fad5b-d9cb-469f-a165-70867728950e)", "{0f8fad5bd9cb469fa16570867728950e}",
          "0f8fad5b-d9cb469f-a16570867728950e"}) {
        EXPECT_FALSE(Uuid::TryParseAnyForm(text).has_value()) << text;
    }
    EXPECT_EQ(Uuid().ToString(), "00000000-0000-0000-0000-000000000000");
}
