/*
 * Carries out the commands that create accounts and projects and that list, add or remove project
 * members. Each method reads its words by position, sends one request and reports the result.
 * Confirmations are written after Send returns, so a request that throws leaves no message of
 * success.
 */
#include "Tovak.Cli/Cli.h"

#include "Tovak.Cli/Commands/CommandText.h"
#include "Tovak.Cli/Commands/Contract.h"
#include "Tovak.Cli/Text.h"

namespace tovak::cli {

int Cli::CreateAccount() {
    const std::string email = Required(2, "email");
    const std::optional<std::string> name = Positional(3);
    const json::NodePtr answer = Send(
        "POST", "api/accounts", commands::JsonBody(core::CreateAccountRequest(email, name)), false);
    // An answer without content gives no account. It has to be caught here, since the new id is
    // read from it below.
    const std::optional<core::CreateAccountResponse> account =
        commands::ReadAnswer<core::CreateAccountResponse>(answer);
    if (!account) {
        throw UnexpectedAnswer("The server's answer to the account creation is empty.");
    }
    // The id stands alone on its line so that a script can capture it; the sentence and the
    // warning go to the error stream.
    WriteLine(account->Id.ToString());
    WriteErrorLine("Created " + text::Visible(account->Email.value_or("")) + ".");
    if (account->EmailError) {
        WriteErrorLine("Warning: " + text::Visible(*account->EmailError));
    }
    return 0;
}

int Cli::CreateProject() {
    core::Array<std::optional<std::string>> members;
    // Without --members the list stays empty and the project is still created.
    if (const std::optional<std::string> value = Args.Value("members")) {
        members = commands::Strings(commands::SplitList(*value));
    }
    const std::string name = Required(2, "project name");
    return Print(Send("POST", "api/projects",
                      commands::JsonBody(core::CreateProjectRequest(name, members)), false));
}

int Cli::Members() {
    const std::string path = Project() + "/members";
    const std::optional<std::string> action = Positional(1);
    if (!action) {
        return Print(Send("GET", path, HttpBody::None(), false));
    }
    if (*action == "add") {
        const std::string email = Required(2, "email");
        Send("POST", path, commands::JsonBody(core::MemberRequest(email)), false);
        WriteErrorLine("Added " + email + ".");
        return 0;
    }
    if (*action == "remove") {
        const std::string email = Required(2, "email");
        // The address is part of the path here, so it is escaped to remain a single segment.
        Send("DELETE", path + "/" + EscapeSegment(email), HttpBody::None(), false);
        WriteErrorLine("Removed " + email + ".");
        return 0;
    }
    throw CliException(
        "Use 'tovak members', 'tovak members add <email>' or 'tovak members remove <email>'.");
}

} // namespace tovak::cli
