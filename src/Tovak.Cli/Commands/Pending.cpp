// Commands that are not built yet. Each fails with a clear message until it is.
#include "Tovak.Cli/Cli.h"

namespace tovak::cli {
namespace {

// Each member below ends in this throw. The [[noreturn]] tells the compiler that control does not
// come back, which is why members with a return type get by without a return statement.
[[noreturn]] void NotAvailable(const std::string& what) {
    throw CliException("'" + what + "' is not available in this build of tovak yet.");
}

} // namespace

// The topic becomes part of the message: "orders" gives "'help orders' is not available in this
// build of tovak yet." Commands/Guides.cpp defines the same member, so a program can link only one
// of the two.
int Cli::Guide(const std::string& topic) {
    NotAvailable("help " + topic);
}
int Cli::CreateAccount() {
    NotAvailable("account create");
}
int Cli::CreateProject() {
    NotAvailable("project create");
}
int Cli::Members() {
    NotAvailable("members");
}
int Cli::Query() {
    NotAvailable("query");
}
int Cli::Get() {
    NotAvailable("get");
}
// Throws even when the option was not given, because the arguments are not looked at; a caller
// never sees an empty optional from here.
std::optional<core::QueryOf> Cli::Of() {
    NotAvailable("--of");
}
std::optional<std::int32_t> Cli::Limit() {
    NotAvailable("--limit");
}
json::NodePtr Cli::Where() {
    NotAvailable("--where");
}
json::NodePtr Cli::WhereOption() {
    NotAvailable("--where");
}
void Cli::WriteIds(const json::NodePtr&) {
    NotAvailable("--ids");
}
std::vector<std::string> Cli::IdsFromArgumentsOrInput(int) {
    NotAvailable("reading ids");
}
std::string Cli::ReadFileOrInput(const std::string&) {
    NotAvailable("reading files");
}
int Cli::RunCommand() {
    NotAvailable("run");
}
int Cli::Create() {
    NotAvailable("create");
}
int Cli::Set() {
    NotAvailable("set");
}
int Cli::Delete() {
    NotAvailable("delete");
}
int Cli::SaveFile() {
    NotAvailable("save");
}
int Cli::TestData() {
    NotAvailable("test-data");
}
json::NodePtr Cli::Assignments(int) {
    NotAvailable("assignments");
}
json::NodePtr Cli::ValueOf(const std::string&) {
    NotAvailable("field values");
}
// No response ever reaches the caller, so no line reporting success can follow.
core::SaveResponse Cli::SaveChanges(const core::ChangeSet&) {
    NotAvailable("saving changes");
}
core::SaveResponse Cli::Saved(const json::NodePtr&) {
    NotAvailable("saving changes");
}
int Cli::Upload() {
    NotAvailable("upload");
}
std::optional<core::BlobInfo> Cli::UploadFile(const std::string&) {
    NotAvailable("upload");
}
int Cli::Download() {
    NotAvailable("download");
}
int Cli::ExportPlugin() {
    NotAvailable("plugin export");
}
int Cli::ApplyPlugin() {
    NotAvailable("plugin apply");
}

} // namespace tovak::cli
