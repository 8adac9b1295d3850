#include "Tovak.Cli/Cli.h"

#include "Tovak.Cli/Commands/CommandText.h"
#include "Tovak.Cli/Commands/Contract.h"
#include "Tovak.Cli/PluginLayout.h"
#include "Tovak.Cli/Text.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace tovak::cli {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kFileMode = 0666;

// The folder argument made absolute, with "." and ".." resolved; a final "/" stays only when the
// argument ends with one.
fs::path FolderOf(const std::string& argument) {
    std::string folder = fs::absolute(argument).lexically_normal().string();
    if (folder.size() > 1 && folder.ends_with('/') && !argument.ends_with('/')) {
        folder.pop_back();
    }
    return folder;
}

fs::path VersionFile(const fs::path& folder) {
    return folder / ".tovak" / "version";
}

void WriteVersion(const fs::path& folder, std::int32_t version) {
    fs::create_directories(folder / ".tovak");
    text::WriteAllBytes(VersionFile(folder), std::to_string(version), kFileMode);
}

bool HoldsEntries(const fs::path& folder) {
    return fs::is_directory(folder) && fs::directory_iterator(folder) != fs::directory_iterator();
}

struct FolderFile {
    std::string relative; // "/" between segments, every "\\" read as one too
    fs::path path;
};

// Every file below the folder at any depth, hidden ones included, in ordinal order of their
// relative paths.
std::vector<FolderFile> FilesBelow(const fs::path& folder) {
    std::vector<FolderFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_directory()) {
            continue;
        }
        std::string relative = entry.path().lexically_relative(folder).generic_string();
        std::replace(relative.begin(), relative.end(), '\\', '/');
        files.push_back({std::move(relative), entry.path()});
    }
    std::sort(files.begin(), files.end(),
              [](const FolderFile& a, const FolderFile& b) { return a.relative < b.relative; });
    return files;
}

} // namespace

int Cli::ExportPlugin() {
    const fs::path folder = FolderOf(Required(2, "folder"));
    if (HoldsEntries(folder) && !commands::IsFile(VersionFile(folder))) {
        throw CliException(folder.string() + " is not empty and holds no exported plugin.");
    }
    const std::optional<core::PluginExport> plugin = commands::ReadAnswer<core::PluginExport>(
        Send("GET", Project() + "/plugin", HttpBody::None(), false));
    if (!plugin) {
        throw UnexpectedAnswer("The server's answer to the export is empty.");
    }
    const std::vector<std::optional<core::PluginFileData>> files =
        plugin->Files ? *plugin->Files : std::vector<std::optional<core::PluginFileData>>{};
    // Every path is checked before the first write, so a bad one leaves the folder untouched.
    std::vector<fs::path> targets;
    for (const auto& file : files) {
        const std::string path = file ? file->Path.value_or("") : "";
        std::optional<fs::path> target = PluginLayout::ExportTarget(folder, path);
        if (!target) {
            throw CliException("The exported plugin holds the path '" + text::Visible(path) +
                               "', which does not lead into " + folder.string() +
                               "; nothing was written.");
        }
        targets.push_back(std::move(*target));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        fs::create_directories(targets[i].parent_path());
        text::WriteAllBytes(targets[i], files[i]->Content.value_or(""), kFileMode);
    }
    WriteVersion(folder, plugin->ModelVersion);
    WriteErrorLine("Exported " + std::to_string(files.size()) + " files at model version " +
                   std::to_string(plugin->ModelVersion) + " to " + folder.string() + ".");
    return 0;
}

int Cli::ApplyPlugin() {
    const std::string argument = Required(2, "folder");
    const fs::path folder = FolderOf(argument);
    const std::optional<std::string> versionText = text::ReadTextIfExists(VersionFile(folder));
    const std::optional<std::int32_t> version =
        versionText ? commands::ParseInt32(*versionText) : std::nullopt;
    if (!version) {
        throw CliException(folder.string() +
                           " holds no exported plugin; run 'tovak plugin export " + argument +
                           "' first.");
    }
    std::vector<FolderFile> sent;
    std::set<std::string> unknown;
    for (auto& file : FilesBelow(folder)) {
        if (PluginLayout::IsTooling(file.relative)) {
            continue;
        }
        if (std::optional<std::string> entry = PluginLayout::UnknownEntry(file.relative)) {
            unknown.insert(std::move(*entry));
        } else {
            sent.push_back(std::move(file));
        }
    }
    if (!unknown.empty()) {
        WriteErrorLine(
            "Not sent, not part of a plugin: " +
            commands::Join(std::vector<std::string>(unknown.begin(), unknown.end()), ", ") +
            ". A plugin holds only Model.json, manifest.json and the folders FieldTypes, "
            "Shared, Client, Server, Text, Guides and seed.");
    }
    std::vector<std::optional<core::PluginFileData>> files;
    for (const auto& file : sent) {
        // Read as UTF-8 with U+FFFD for bad bytes, so the request is always valid JSON.
        files.emplace_back(core::PluginFileData(file.relative, text::ReadAllText(file.path)));
    }
    const std::optional<core::PluginApplyResponse> response =
        commands::ReadAnswer<core::PluginApplyResponse>(
            Send("POST", Project() + "/plugin" + DryRun(),
                 commands::JsonBody(core::PluginApply(*version, core::MakeArray(std::move(files)))),
                 true));
    if (!response) {
        throw UnexpectedAnswer("The server's answer to the apply is empty.");
    }
    if (!response->Applied) {
        WriteErrorLine(text::Visible(response->Error.value_or("")));
        return 1;
    }
    if (Args.Flag("dry-run")) {
        WriteErrorLine("Dry run: the model version matches.");
        return 0;
    }
    WriteVersion(folder, response->ModelVersion);
    WriteErrorLine("Applied; the model is at version " + std::to_string(response->ModelVersion) +
                   ".");
    return 0;
}

} // namespace tovak::cli
