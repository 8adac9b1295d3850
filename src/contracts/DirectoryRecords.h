// Directory records: sign-in, e-mailed codes and password resets. The printed form never shows a
// password, a code or a token.
#pragma once

#include "contracts/RecordModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace tovak::core {

// The body of a sign-in.
struct LoginRequest : WireRecord<LoginRequest> {
    // Optional, so a body without an e-mail address can still be represented; whoever handles the
    // request has to check for null.
    const std::optional<std::string> Email;
    const std::optional<std::string> Password;

    explicit LoginRequest(std::optional<std::string> email, std::optional<std::string> password)
        : Email(std::move(email)), Password(std::move(password)) {}

    static constexpr std::string_view RecordName = "LoginRequest";
    static constexpr auto Table() {
        // Hiding is chosen member by member: Email has no option and appears in the printed form.
        // A new secret member needs HiddenWhenPrinted here, or it would be printed too.
        return std::tuple{WireMember{"Email", &LoginRequest::Email},
                          WireMember{"Password", &LoginRequest::Password, HiddenWhenPrinted}};
    }
};

// The answer of a successful sign-in.
struct LoginResponse : WireRecord<LoginResponse> {
    const std::optional<std::string> Token;
    // A plain Uuid, so unlike Token it cannot be null.
    const Uuid AccountId;

    explicit LoginResponse(std::optional<std::string> token, Uuid accountId)
        : Token(std::move(token)), AccountId(accountId) {}

    static constexpr std::string_view RecordName = "LoginResponse";
    static constexpr auto Table() {
        // The option concerns the printed form only. The JSON has to carry the token, since that
        // is how the client receives it.
        return std::tuple{WireMember{"Token", &LoginResponse::Token, HiddenWhenPrinted},
                          WireMember{"AccountId", &LoginResponse::AccountId}};
    }
};

// The body of a request for an e-mailed code.
struct CodeRequest : WireRecord<CodeRequest> {
    const std::optional<std::string> Email;

    // explicit keeps a lone optional text from turning into a CodeRequest by accident.
    explicit CodeRequest(std::optional<std::string> email) : Email(std::move(email)) {}

    static constexpr std::string_view RecordName = "CodeRequest";
    static constexpr auto Table() { return std::tuple{WireMember{"Email", &CodeRequest::Email}}; }
};

// The body of a password reset.
struct ResetPasswordRequest : WireRecord<ResetPasswordRequest> {
    const std::optional<std::string> Email;
    const std::optional<std::string> Code;
    const std::optional<std::string> NewPassword;

    // Three arguments of one type: a swapped email and code would compile and put the code into
    // the member that is printed.
    explicit ResetPasswordRequest(std::optional<std::string> email, std::optional<std::string> code,
                                  std::optional<std::string> newPassword)
        : Email(std::move(email)), Code(std::move(code)), NewPassword(std::move(newPassword)) {}

    static constexpr std::string_view RecordName = "ResetPasswordRequest";
    static constexpr auto Table() {
        // Both the code and the new password are hidden, which leaves Email as the only readable
        // value in the printed form.
        return std::tuple{
            WireMember{"Email", &ResetPasswordRequest::Email},
            WireMember{"Code", &ResetPasswordRequest::Code, HiddenWhenPrinted},
            WireMember{"NewPassword", &ResetPasswordRequest::NewPassword, HiddenWhenPrinted}};
    }
};

} // namespace tovak::core
