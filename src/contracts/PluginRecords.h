// Agent records: a project's plugin as a set of text files.
#pragma once

#include "contracts/RecordModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace tovak::core {

// One plugin file: its path relative to the plugin folder, with "/" separators, and its text.
struct PluginFileData : WireRecord<PluginFileData> {
    const std::optional<std::string> Path;
    const std::optional<std::string> Content;

    explicit PluginFileData(std::optional<std::string> path, std::optional<std::string> content)
        : Path(std::move(path)), Content(std::move(content)) {}

    static constexpr std::string_view RecordName = "PluginFileData";
    static constexpr auto Table() {
        return std::tuple{WireMember{"Path", &PluginFileData::Path},
                          WireMember{"Content", &PluginFileData::Content}};
    }
};

// The answer of a plugin export.
struct PluginExport : WireRecord<PluginExport> {
    const std::int32_t ModelVersion;
    const Array<std::optional<PluginFileData>> Files;

    explicit PluginExport(std::int32_t modelVersion, Array<std::optional<PluginFileData>> files)
        : ModelVersion(modelVersion), Files(std::move(files)) {}

    static constexpr std::string_view RecordName = "PluginExport";
    static constexpr auto Table() {
        return std::tuple{WireMember{"ModelVersion", &PluginExport::ModelVersion},
                          WireMember{"Files", &PluginExport::Files}};
    }
};

// The body of a plugin apply; the same members as PluginExport, but a type of its own.
struct PluginApply : WireRecord<PluginApply> {
    const std::int32_t ModelVersion;
    const Array<std::optional<PluginFileData>> Files;

    explicit PluginApply(std::int32_t modelVersion, Array<std::optional<PluginFileData>> files)
        : ModelVersion(modelVersion), Files(std::move(files)) {}

    static constexpr std::string_view RecordName = "PluginApply";
    static constexpr auto Table() {
        return std::tuple{WireMember{"ModelVersion", &PluginApply::ModelVersion},
                          WireMember{"Files", &PluginApply::Files}};
    }
};

// The answer of a plugin apply.
struct PluginApplyResponse : WireRecord<PluginApplyResponse> {
    const bool Applied;
    const std::int32_t ModelVersion;
    const std::optional<std::string> Error;

    explicit PluginApplyResponse(bool applied, std::int32_t modelVersion,
                                 std::optional<std::string> error = std::nullopt)
        : Applied(applied), ModelVersion(modelVersion), Error(std::move(error)) {}

    static constexpr std::string_view RecordName = "PluginApplyResponse";
    static constexpr auto Table() {
        return std::tuple{WireMember{"Applied", &PluginApplyResponse::Applied},
                          WireMember{"ModelVersion", &PluginApplyResponse::ModelVersion},
                          WireMember{"Error", &PluginApplyResponse::Error}};
    }
};

} // namespace tovak::core
