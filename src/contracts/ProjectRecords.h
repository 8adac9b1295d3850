// Agent records: projects, accounts, members and plugin commands.
#pragma once

#include "contracts/RecordModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace tovak::core {

// The error body of the agent interface.
struct AgentError : WireRecord<AgentError> {
    // {} and {"error":null} both read as nullopt, which ToString prints as an empty value after
    // "Error = ".
    const std::optional<std::string> Error;

    // explicit keeps a text from turning into an error record unnoticed. BuildRecord calls the
    // constructor directly, so reading still works.
    explicit AgentError(std::optional<std::string> error) : Error(std::move(error)) {}

    static constexpr std::string_view RecordName = "AgentError";
    static constexpr auto Table() { return std::tuple{WireMember{"Error", &AgentError::Error}}; }
};

// One project of the project list.
struct ProjectInfo : WireRecord<ProjectInfo> {
    const Uuid Id;
    const std::optional<std::string> Name;
    const std::optional<std::string> Shorthand;
    // A number here, while CreateProjectRequest uses the same JSON name, "members", for a list of
    // texts. Reading that list as this record faults with "Cannot read int32 from a JSON array."
    const std::int32_t Members;
    // Only null or an absent member gives nullopt; text that does not parse as a timestamp faults
    // at $.lastOpened.
    const std::optional<Timestamp> LastOpened;

    explicit ProjectInfo(Uuid id, std::optional<std::string> name,
                         std::optional<std::string> shorthand, std::int32_t members,
                         std::optional<Timestamp> lastOpened)
        : Id(id), Name(std::move(name)), Shorthand(std::move(shorthand)), Members(members),
          LastOpened(lastOpened) {}

    static constexpr std::string_view RecordName = "ProjectInfo";
    // Only the first letter is lowered, so LastOpened becomes "lastOpened". A name may have at
    // most 32 characters, the size of JsonNameText.
    static constexpr auto Table() {
        return std::tuple{WireMember{"Id", &ProjectInfo::Id},
                          WireMember{"Name", &ProjectInfo::Name},
                          WireMember{"Shorthand", &ProjectInfo::Shorthand},
                          WireMember{"Members", &ProjectInfo::Members},
                          WireMember{"LastOpened", &ProjectInfo::LastOpened}};
    }
};

// The body of project creation: its name and the e-mail addresses of its first members.
struct CreateProjectRequest : WireRecord<CreateProjectRequest> {
    const std::optional<std::string> Name;
    // The list may be null and so may each entry, so both need a test before use. Reading does not
    // check that a text is an e-mail address.
    const Array<std::optional<std::string>> Members;

    explicit CreateProjectRequest(std::optional<std::string> name,
                                  Array<std::optional<std::string>> members = nullptr)
        : Name(std::move(name)), Members(std::move(members)) {}

    static constexpr std::string_view RecordName = "CreateProjectRequest";
    static constexpr auto Table() {
        return std::tuple{WireMember{"Name", &CreateProjectRequest::Name},
                          WireMember{"Members", &CreateProjectRequest::Members}};
    }
};

// The id of a created project.
struct CreateProjectResponse : WireRecord<CreateProjectResponse> {
    // An answer without an id still reads, giving Uuid{}; compare with that value to notice the
    // gap.
    const Uuid Id;

    explicit CreateProjectResponse(Uuid id) : Id(id) {}

    static constexpr std::string_view RecordName = "CreateProjectResponse";
    static constexpr auto Table() {
        // Still a tuple for a single member, because the generic code walks the table with
        // std::apply and takes its size with std::tuple_size_v.
        return std::tuple{WireMember{"Id", &CreateProjectResponse::Id}};
    }
};

// The e-mail address of an account to add to a project.
struct MemberRequest : WireRecord<MemberRequest> {
    // Optional, so a request without an address passes the read as nullopt; the code that handles
    // it has to deal with that case.
    const std::optional<std::string> Email;

    explicit MemberRequest(std::optional<std::string> email) : Email(std::move(email)) {}

    static constexpr std::string_view RecordName = "MemberRequest";
    static constexpr auto Table() { return std::tuple{WireMember{"Email", &MemberRequest::Email}}; }
};

// The body of account creation.
struct CreateAccountRequest : WireRecord<CreateAccountRequest> {
    const std::optional<std::string> Email;
    const std::optional<std::string> Name;

    // The email comes first and may be followed by nothing. Both parameters have one type, so the
    // reverse order would compile and exchange them.
    explicit CreateAccountRequest(std::optional<std::string> email,
                                  std::optional<std::string> name = std::nullopt)
        : Email(std::move(email)), Name(std::move(name)) {}

    static constexpr std::string_view RecordName = "CreateAccountRequest";
    static constexpr auto Table() {
        return std::tuple{WireMember{"Email", &CreateAccountRequest::Email},
                          WireMember{"Name", &CreateAccountRequest::Name}};
    }
};

// A created account; EmailError is a problem with the address that did not stop the creation.
struct CreateAccountResponse : WireRecord<CreateAccountResponse> {
    const Uuid Id;
    const std::optional<std::string> Email;
    const std::optional<std::string> Name;
    // Says nothing about failure of the creation itself: Id is filled in alongside it.
    const std::optional<std::string> EmailError;

    // emailError has no default, so the caller has to pass nullopt outright when the address gave
    // no problem.
    explicit CreateAccountResponse(Uuid id, std::optional<std::string> email,
                                   std::optional<std::string> name,
                                   std::optional<std::string> emailError)
        : Id(id), Email(std::move(email)), Name(std::move(name)),
          EmailError(std::move(emailError)) {}

    static constexpr std::string_view RecordName = "CreateAccountResponse";
    static constexpr auto Table() {
        return std::tuple{WireMember{"Id", &CreateAccountResponse::Id},
                          WireMember{"Email", &CreateAccountResponse::Email},
                          WireMember{"Name", &CreateAccountResponse::Name},
                          WireMember{"EmailError", &CreateAccountResponse::EmailError}};
    }
};

// One member of a project.
struct MemberInfo : WireRecord<MemberInfo> {
    const Uuid Id;
    const std::optional<std::string> Name;
    const std::optional<std::string> Email;

    // The name comes before the email here, while CreateAccountRequest and CreateAccountResponse
    // take the email first. Both are texts, so mixing up the orders compiles.
    explicit MemberInfo(Uuid id, std::optional<std::string> name, std::optional<std::string> email)
        : Id(id), Name(std::move(name)), Email(std::move(email)) {}

    static constexpr std::string_view RecordName = "MemberInfo";
    static constexpr auto Table() {
        return std::tuple{WireMember{"Id", &MemberInfo::Id}, WireMember{"Name", &MemberInfo::Name},
                          WireMember{"Email", &MemberInfo::Email}};
    }
};

// Whether one plugin command can run now, and why not.
struct CommandState : WireRecord<CommandState> {
    const std::optional<std::string> Key;
    const std::optional<std::string> Name;
    // Written even when false, as the table gives it no WrittenOnlyWhenTrue flag. An absent member
    // reads as false, so a command counts as unavailable unless the JSON says otherwise.
    const bool Available;
    // The record does not tie this to Available; whoever builds it sets the two to match.
    const std::optional<std::string> Reason;

    explicit CommandState(std::optional<std::string> key, std::optional<std::string> name,
                          bool available, std::optional<std::string> reason = std::nullopt)
        : Key(std::move(key)), Name(std::move(name)), Available(available),
          Reason(std::move(reason)) {}

    static constexpr std::string_view RecordName = "CommandState";
    static constexpr auto Table() {
        return std::tuple{WireMember{"Key", &CommandState::Key},
                          WireMember{"Name", &CommandState::Name},
                          WireMember{"Available", &CommandState::Available},
                          WireMember{"Reason", &CommandState::Reason}};
    }
};

// The body of running a plugin command: the object it runs on and its input fields.
struct RunCommandRequest : WireRecord<RunCommandRequest> {
    const std::optional<Uuid> Object;
    // Shared with whoever else holds the node, and hashed by the node's address, so two requests
    // with separately read inputs are different keys.
    const json::NodePtr Input;

    explicit RunCommandRequest(std::optional<Uuid> object = std::nullopt,
                               json::NodePtr input = nullptr)
        : Object(object), Input(std::move(input)) {}

    static constexpr std::string_view RecordName = "RunCommandRequest";
    // Input has no AnyJsonValue flag, unlike QueryRequest::Where: an object is kept, null gives
    // nullptr, and [] faults with "Cannot read object from a JSON array."
    static constexpr auto Table() {
        return std::tuple{WireMember{"Object", &RunCommandRequest::Object},
                          WireMember{"Input", &RunCommandRequest::Input}};
    }
};

// The answer of running a plugin command: a message and the id of an object to open.
struct RunCommandResponse : WireRecord<RunCommandResponse> {
    const std::optional<std::string> Message;
    const std::optional<Uuid> Open;

    // With both defaults the agent contract writes {}, while the directory contract writes both
    // members as null. Either form reads back as an equal record.
    explicit RunCommandResponse(std::optional<std::string> message = std::nullopt,
                                std::optional<Uuid> open = std::nullopt)
        : Message(std::move(message)), Open(open) {}

    static constexpr std::string_view RecordName = "RunCommandResponse";
    static constexpr auto Table() {
        return std::tuple{WireMember{"Message", &RunCommandResponse::Message},
                          WireMember{"Open", &RunCommandResponse::Open}};
    }
};

} // namespace tovak::core
