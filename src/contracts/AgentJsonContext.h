// The JSON contract of the server's agent interface: member names in camelCase, null members left
// out, two-space indentation with CRLF, strict escaping, strict reading.
#pragma once

#include "contracts/JsonTypeInfo.h"
#include "contracts/Records.h"

namespace tovak::core {

// Both switches are on here, while the directory contract turns both off and so writes null
// members and compact text. They are set by position, so a change to the order of the fields in
// ContractOptions would alter the output without a compile error.
inline constexpr ContractOptions AgentContractOptions{true, true};

namespace detail {

// Exactly the types the agent contract covers. value is json::NodePtr, and object is JsonObject
// (held as json::NodePtr as well).
using AgentContractTypes = TypeList<
    // records
    AgentError, BlobInfo, ChangeSet, CommandState, CommandSummary, CreateAccountRequest,
    CreateAccountResponse, CreateProjectRequest, CreateProjectResponse, FieldDescription,
    FieldTypeDescription, GetRequest, GuideSummary, HistoryChange, HistoryEntry, MemberInfo,
    MemberRequest, ObjectsResponse, PluginApply, PluginApplyResponse, PluginExport, PluginFileData,
    ProjectDescription, ProjectInfo, QueryOf, QueryRequest, RouteInfo, RouteParameterInfo,
    RunCommandRequest, RunCommandResponse, SaveMessage, SaveResponse, TypeDescription, TypeSummary,
    // arrays
    Array<Uuid>, Array<json::NodePtr>, Array<std::optional<std::string>>,
    Array<std::optional<CommandState>>, Array<std::optional<CommandSummary>>,
    Array<std::optional<GuideSummary>>, Array<std::optional<HistoryChange>>,
    Array<std::optional<HistoryEntry>>, Array<std::optional<MemberInfo>>,
    Array<std::optional<PluginFileData>>, Array<std::optional<ProjectInfo>>,
    Array<std::optional<RouteInfo>>, Array<std::optional<RouteParameterInfo>>,
    Array<std::optional<SaveMessage>>, Array<std::optional<TypeSummary>>,
    // maps
    Map<Uuid, json::NodePtr>, Map<std::string, Uuid>,
    Map<std::string, std::optional<FieldDescription>>,
    Map<std::string, std::optional<FieldTypeDescription>>,
    // values
    std::optional<std::string>, bool, std::optional<bool>, std::int32_t,
    std::optional<std::int32_t>, std::int64_t, std::uint64_t, Uuid, std::optional<Uuid>, Timestamp,
    std::optional<Timestamp>, JsonObject, json::NodePtr>;

} // namespace detail

// Pairs each covered record with its JSON reader and writer. A new record needs two edits: an
// entry in AgentContractTypes, which GetTypeInfo consults, and a member below for access by name.
// With the member alone, GetTypeInfo would still answer nullptr for it. The arrays, maps and plain
// values have no named member and are reached through GetTypeInfo.
class AgentJsonContext {
  public:
    // The one shared instance.
    static const AgentJsonContext Default;

    // Each member bears the name of its record and hides that type inside the class. The leading
    // ::tovak::core:: keeps the template argument pointing at the type, whatever the class
    // declares under the same name.
    const JsonTypeInfo<::tovak::core::AgentError> AgentError{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::BlobInfo> BlobInfo{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::ChangeSet> ChangeSet{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::CommandState> CommandState{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::CommandSummary> CommandSummary{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::CreateAccountRequest> CreateAccountRequest{
        AgentContractOptions};
    const JsonTypeInfo<::tovak::core::CreateAccountResponse> CreateAccountResponse{
        AgentContractOptions};
    const JsonTypeInfo<::tovak::core::CreateProjectRequest> CreateProjectRequest{
        AgentContractOptions};
    const JsonTypeInfo<::tovak::core::CreateProjectResponse> CreateProjectResponse{
        AgentContractOptions};
    // FieldDescription contains a map of further FieldDescription values, so this one entry serves
    // a nested description at whatever depth it occurs.
    const JsonTypeInfo<::tovak::core::FieldDescription> FieldDescription{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::FieldTypeDescription> FieldTypeDescription{
        AgentContractOptions};
    const JsonTypeInfo<::tovak::core::GetRequest> GetRequest{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::GuideSummary> GuideSummary{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::HistoryChange> HistoryChange{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::HistoryEntry> HistoryEntry{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::MemberInfo> MemberInfo{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::MemberRequest> MemberRequest{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::ObjectsResponse> ObjectsResponse{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::PluginApply> PluginApply{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::PluginApplyResponse> PluginApplyResponse{
        AgentContractOptions};
    const JsonTypeInfo<::tovak::core::PluginExport> PluginExport{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::PluginFileData> PluginFileData{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::ProjectDescription> ProjectDescription{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::ProjectInfo> ProjectInfo{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::QueryOf> QueryOf{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::QueryRequest> QueryRequest{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::RouteInfo> RouteInfo{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::RouteParameterInfo> RouteParameterInfo{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::RunCommandRequest> RunCommandRequest{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::RunCommandResponse> RunCommandResponse{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::SaveMessage> SaveMessage{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::SaveResponse> SaveResponse{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::TypeDescription> TypeDescription{AgentContractOptions};
    const JsonTypeInfo<::tovak::core::TypeSummary> TypeSummary{AgentContractOptions};

    // The writer and reader of any covered type (records, the arrays and maps above, and the
    // value types), or nullptr for a type the contract does not cover.
    template <class T> const JsonTypeInfo<T>* GetTypeInfo() const {
        // Decided at compile time from the exact type, so an uncovered T never instantiates
        // JsonTypeInfo<T>. The list holds std::optional<std::string> but not plain std::string,
        // for example, so asking for std::string gives nullptr.
        if constexpr (detail::AgentContractTypes::Contains<T>) {
            // One object per T with static storage, so the pointer stays valid for the whole
            // program and callers must not delete it. It is a different object from the named
            // member of the same record: compare the options or the type, not the addresses.
            static constexpr JsonTypeInfo<T> info{AgentContractOptions};
            return &info;
        } else {
            // A caller with a generic T has to test for this before it dereferences the result.
            return nullptr;
        }
    }

    // Refers to the same constant that the entries above are built from, so the reference does not
    // depend on the lifetime of this instance.
    const ContractOptions& Options() const { return AgentContractOptions; }
};

// Defined outside the class because the type is still incomplete at the declaration inside it.
// constexpr has the instance built at compile time, so code that runs during static initialization
// can use it already, and inline lets several source files include the header.
inline constexpr AgentJsonContext AgentJsonContext::Default{};

} // namespace tovak::core
