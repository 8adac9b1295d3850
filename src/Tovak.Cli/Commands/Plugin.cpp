#include "Tovak.Cli/Cli.h"

#include "Tovak.Cli/Commands/CommandText.h"
#include "Tovak.Cli/Commands/Contract.h"
#include "Tovak.Cli/PluginLayout.h"
#include "Tovak.Cli/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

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

// In the words of the program's other file errors.
[[noreturn]] void ThrowFileError(const fs::path& path, int error) {
    if (error == ENOENT)
        throw IoError("Could not find file '" + path.string() + "'.");
    if (error == EACCES || error == EPERM)
        throw IoError("Access to the path '" + path.string() + "' is denied.");
    throw IoError(path.string() + ": " + std::strerror(error));
}

// Writes the bytes through a new temporary file beside the target and a rename, so the target
// holds either its earlier content or all of the new one. A link at the target is replaced, never
// followed; a file that was there keeps its permissions.
void ReplaceFile(const fs::path& target, std::string_view bytes) {
    struct stat earlier {};
    const bool keepMode = ::lstat(target.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode);
    std::random_device random;
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
        temporary = target;
        temporary += suffix;
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(kFileMode));
        if (fd < 0 && (errno != EEXIST || attempt == 100))
            ThrowFileError(target, errno);
    }
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        ThrowFileError(target, error);
    };
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno != EINTR)
            fail(errno);
        done += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
    }
    if (keepMode && ::fchmod(fd, earlier.st_mode & 07777) != 0)
        fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        ThrowFileError(target, error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        ThrowFileError(target, error);
    }
}

// The first symbolic link between the folder and the target, the target included, or none; a
// link there would carry the read or write outside the folder.
std::optional<fs::path> LinkOnTheWay(const fs::path& folder, const fs::path& target) {
    const fs::path base = folder.has_filename() ? folder : folder.parent_path();
    fs::path at = base;
    for (const fs::path& segment : target.lexically_relative(base)) {
        at /= segment;
        const fs::file_status status = fs::symlink_status(at);
        if (fs::is_symlink(status))
            return at;
        if (!fs::exists(status))
            break;
    }
    return std::nullopt;
}

void WriteVersion(const fs::path& folder, std::int32_t version) {
    fs::create_directories(folder / ".tovak");
    ReplaceFile(VersionFile(folder), std::to_string(version));
}

bool HoldsEntries(const fs::path& folder) {
    return fs::is_directory(folder) && fs::directory_iterator(folder) != fs::directory_iterator();
}

struct FolderFile {
    std::string relative; // "/" between segments, every "\\" read as one too
    fs::path path;
};

struct FolderListing {
    std::vector<FolderFile> files;
    // The symbolic links below the folder, a link to a folder with a final "/": neither read nor
    // followed, so that no data from outside the folder is sent.
    std::vector<std::string> links;
};

// Every file below the folder at any depth, hidden ones included, in ordinal order of their
// relative paths, and the links apart.
FolderListing FilesBelow(const fs::path& folder) {
    FolderListing listing;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string relative = entry.path().lexically_relative(folder).generic_string();
        std::replace(relative.begin(), relative.end(), '\\', '/');
        if (entry.is_symlink()) {
            std::error_code unresolved;
            if (entry.is_directory(unresolved)) {
                relative += '/';
            }
            listing.links.push_back(std::move(relative));
            continue;
        }
        if (entry.is_directory()) {
            continue;
        }
        listing.files.push_back({std::move(relative), entry.path()});
    }
    std::sort(listing.files.begin(), listing.files.end(),
              [](const FolderFile& a, const FolderFile& b) { return a.relative < b.relative; });
    return listing;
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
            throw CliException("The exported plugin holds the path '" + path +
                               "', which does not lead into " + folder.string() +
                               "; nothing was written.");
        }
        targets.push_back(std::move(*target));
    }
    targets.push_back(VersionFile(folder));
    for (const fs::path& target : targets) {
        if (std::optional<fs::path> link = LinkOnTheWay(folder, target)) {
            throw CliException(link->string() +
                               " is a symbolic link, and the export writes nothing through links; "
                               "nothing was written.");
        }
    }
    targets.pop_back();
    for (std::size_t i = 0; i < files.size(); ++i) {
        fs::create_directories(targets[i].parent_path());
        ReplaceFile(targets[i], files[i]->Content.value_or(""));
    }
    WriteVersion(folder, plugin->ModelVersion);
    WriteErrorLine("Exported " + std::to_string(files.size()) + " files at model version " +
                   std::to_string(plugin->ModelVersion) + " to " + folder.string() + ".");
    return 0;
}

int Cli::ApplyPlugin() {
    const std::string argument = Required(2, "folder");
    const fs::path folder = FolderOf(argument);
    // The version is read, and rewritten after the apply, only as a file inside the folder.
    if (std::optional<fs::path> link = LinkOnTheWay(folder, VersionFile(folder))) {
        throw CliException(link->string() +
                           " is a symbolic link; the version of a plugin folder is never read or "
                           "written through one.");
    }
    const std::optional<std::string> versionText = text::ReadTextIfExists(VersionFile(folder));
    const std::optional<std::int32_t> version =
        versionText ? commands::ParseInt32(*versionText) : std::nullopt;
    if (!version) {
        throw CliException(folder.string() +
                           " holds no exported plugin; run 'tovak plugin export " + argument +
                           "' first.");
    }
    FolderListing listing = FilesBelow(folder);
    std::vector<FolderFile> sent;
    std::set<std::string> unknown;
    std::set<std::string> links;
    for (auto& link : listing.links) {
        if (PluginLayout::IsTooling(link)) {
            continue;
        }
        if (std::optional<std::string> entry = PluginLayout::UnknownEntry(link)) {
            unknown.insert(std::move(*entry));
        } else {
            links.insert(std::move(link));
        }
    }
    for (auto& file : listing.files) {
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
    if (!links.empty()) {
        WriteErrorLine("Not sent, symbolic links: " +
                       commands::Join(std::vector<std::string>(links.begin(), links.end()), ", ") +
                       ". A plugin's files are sent only from the folder itself, never through a "
                       "link.");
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
        WriteErrorLine(response->Error.value_or(""));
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
