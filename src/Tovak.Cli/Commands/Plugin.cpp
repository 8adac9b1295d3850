#include "Tovak.Cli/Cli.h"

#include "Tovak.Cli/Commands/CommandText.h"
#include "Tovak.Cli/Commands/Contract.h"
#include "Tovak.Cli/FileTransfer.h"
#include "Tovak.Cli/PluginLayout.h"
#include "Tovak.Cli/Text.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// Everything below the plugin folder is reached from a descriptor of that folder, one name at a
// time and never through a symbolic link, and what was opened is checked with fstat. A check of
// names alone would not hold: whoever else may write into the folder could swap a folder or a
// file for a link between the check and the use, and so carry a write or a read outside.
namespace tovak::cli {
namespace {

namespace fs = std::filesystem;

class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

constexpr std::string_view kExportLink =
    " is a symbolic link, and the export writes nothing through links";
constexpr std::string_view kVersionLink = " is a symbolic link; the version of a plugin folder is "
                                          "never read or written through one.";

// The folder argument made absolute, with "." and ".." resolved; a final "/" stays only when the
// argument ends with one.
fs::path FolderOf(const std::string& argument) {
    std::string folder = fs::absolute(argument).lexically_normal().string();
    if (folder.size() > 1 && folder.ends_with('/') && !argument.ends_with('/')) {
        folder.pop_back();
    }
    return folder;
}

std::string Shown(const fs::path& path) {
    return text::Visible(path.string());
}

// The plugin folder itself, which the user named and which may be a link; none when it is
// missing.
Descriptor OpenPluginFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT)
        files::ThrowFileError(folder, errno);
    return Descriptor(fd);
}

bool IsLinkAt(int parent, const char* name) {
    struct stat info {};
    return ::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// The folder `name` in `parent`, made when it is missing; a link there is refused with the path
// and `linkWords`. The entry may change between the calls (a second look sees a link that the
// open met, or a folder again), so a few tries settle what it is.
Descriptor OpenOrMakeFolder(int parent, const std::string& name, const fs::path& shown,
                            std::string_view linkWords) {
    for (int attempt = 0;; ++attempt) {
        const int fd =
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            return Descriptor(fd);
        const int error = errno;
        if (error == ELOOP || IsLinkAt(parent, name.c_str()))
            throw CliException(Shown(shown) + std::string(linkWords));
        if (attempt == 3)
            files::ThrowFileError(shown, error);
        if (error == ENOENT && ::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
            files::ThrowFileError(shown, errno);
        if (error != ENOENT && error != ENOTDIR)
            files::ThrowFileError(shown, error);
    }
}

void WriteVersion(int folder, const fs::path& shown, std::int32_t version,
                  std::string_view linkWords) {
    const Descriptor tovak = OpenOrMakeFolder(folder, ".tovak", shown / ".tovak", linkWords);
    files::WriteFileAt(tovak.Get(), "version", shown / ".tovak" / "version",
                       std::to_string(version));
}

bool HoldsEntries(int folder) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
        ::close(fd);
        return true;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            return true;
    }
    return false;
}

// Something other than a folder is at ".tovak/version" (following links, as a first look only).
bool HoldsVersion(int folder) {
    struct stat info {};
    return ::fstatat(folder, ".tovak/version", &info, 0) == 0 && !S_ISDIR(info.st_mode);
}

fs::path Below(const fs::path& folder, std::span<const std::string> segments) {
    fs::path path = folder;
    for (const std::string& segment : segments)
        path /= segment;
    return path;
}

// Before the first write: a link on the way to a target, or a target that is neither a file nor
// a folder, refuses the whole export. What is missing or unreadable is left to the write.
void CheckTheWay(int folder, const fs::path& shown, const std::vector<std::string>& segments) {
    std::string relative;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        relative += (i == 0 ? "" : "/") + segments[i];
        struct stat info {};
        if (::fstatat(folder, relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        const auto at = std::span(segments).first(i + 1);
        if (S_ISLNK(info.st_mode))
            throw CliException(Shown(Below(shown, at)) + std::string(kExportLink) +
                               "; nothing was written.");
        const bool last = i + 1 == segments.size();
        if (last && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            throw CliException(Shown(Below(shown, at)) +
                               " is not a regular file, and the export writes only regular "
                               "files; nothing was written.");
        if (!S_ISDIR(info.st_mode))
            return;
    }
}

void ExportFile(int folder, const fs::path& shown, const std::vector<std::string>& segments,
                std::string_view content) {
    Descriptor parent;
    fs::path at = shown;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        at /= segments[i];
        parent = OpenOrMakeFolder(parent ? parent.Get() : folder, segments[i], at,
                                  std::string(kExportLink) + ".");
    }
    files::WriteFileAt(parent ? parent.Get() : folder, segments.back(), at / segments.back(),
                       content);
}

enum class Kind { File, Folder, Link, Special };

Kind KindOf(mode_t mode) {
    if (S_ISREG(mode))
        return Kind::File;
    if (S_ISDIR(mode))
        return Kind::Folder;
    if (S_ISLNK(mode))
        return Kind::Link;
    return Kind::Special;
}

// The whole file as UTF-8 text, a byte-order mark skipped, invalid bytes as U+FFFD.
std::string ReadText(int fd, const fs::path& shown) {
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            files::ThrowFileError(shown, errno);
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.erase(0, 3);
    return text::DecodeUtf8(bytes);
}

// What is at `name` in `parent`, none when nothing is. A file or a folder is opened for reading
// without following a link, and the kind returned is that of what was opened; anything else is
// never opened, so that no pipe can block the read and no device can feed it (O_NONBLOCK covers
// one swapped in after the first look). With `open` false nothing is opened.
std::optional<Kind> Look(int parent, const char* name, Descriptor& opened, const fs::path& shown,
                         bool open = true) {
    struct stat info {};
    if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        files::ThrowFileError(shown, errno);
    }
    const Kind seen = KindOf(info.st_mode);
    if (!open || (seen != Kind::File && seen != Kind::Folder))
        return seen;
    const int fd =
        ::openat(parent, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            return Kind::Link;
        if (errno == ENXIO)
            return Kind::Special;
        if (errno == ENOENT)
            return std::nullopt;
        files::ThrowFileError(shown, errno);
    }
    opened = Descriptor(fd);
    if (::fstat(fd, &info) != 0)
        files::ThrowFileError(shown, errno);
    const Kind kind = KindOf(info.st_mode);
    if (kind != Kind::File && kind != Kind::Folder)
        opened = Descriptor();
    return kind;
}

struct FolderFile {
    std::string relative; // "/" between segments, every "\\" read as one too
    std::string text;
};

// What apply found below the plugin folder.
struct FolderListing {
    std::vector<FolderFile> files;
    std::set<std::string> unknown;
    // Neither read nor followed, so that no data from outside the folder is sent; a link to a
    // folder with a final "/".
    std::set<std::string> links;
    // Pipes, devices and sockets: never read, so that none blocks the apply or feeds it without
    // end.
    std::set<std::string> special;
};

void ListBelow(Descriptor folder, const std::string& prefix, const fs::path& shown,
               FolderListing& listing) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(folder.Get()), ::closedir);
    if (!dir)
        files::ThrowFileError(shown, errno);
    folder.Release();
    const int parent = ::dirfd(dir.get());
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0)
                files::ThrowFileError(shown, errno);
            break;
        }
        const char* name = entry->d_name;
        if (std::string_view(name) == "." || std::string_view(name) == "..")
            continue;
        const fs::path path = shown / name;
        std::string relative = prefix + name;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        // Folders are entered and plugin files read; everything else is known by its name. What
        // counts is what was opened, should the entry have changed since the listing.
        const std::optional<std::string> unknown = PluginLayout::UnknownEntry(relative);
        const std::optional<std::string> unknownFolder = PluginLayout::UnknownEntry(relative + "/");
        const auto wanted = [&](Kind kind) {
            if (kind == Kind::File)
                return !PluginLayout::IsTooling(relative) && !unknown;
            return kind == Kind::Folder && !PluginLayout::IsTooling(relative + "/") &&
                   !(unknownFolder && listing.unknown.contains(*unknownFolder));
        };
        Descriptor opened;
        std::optional<Kind> seen = Look(parent, name, opened, path, false);
        if (seen && wanted(*seen))
            seen = Look(parent, name, opened, path);
        if (!seen)
            continue;
        const Kind kind = *seen;
        switch (kind) {
        case Kind::Link: {
            struct stat target {};
            if (::fstatat(parent, name, &target, 0) == 0 && S_ISDIR(target.st_mode))
                relative += '/';
            if (PluginLayout::IsTooling(relative))
                break;
            if (std::optional<std::string> top = PluginLayout::UnknownEntry(relative))
                listing.unknown.insert(std::move(*top));
            else
                listing.links.insert(std::move(relative));
            break;
        }
        case Kind::Special:
            if (PluginLayout::IsTooling(relative))
                break;
            if (unknown)
                listing.unknown.insert(*unknown);
            else
                listing.special.insert(std::move(relative));
            break;
        case Kind::File:
            if (PluginLayout::IsTooling(relative))
                break;
            if (unknown)
                listing.unknown.insert(*unknown);
            else if (opened)
                listing.files.push_back({std::move(relative), ReadText(opened.Get(), path)});
            break;
        case Kind::Folder:
            if (opened)
                ListBelow(std::move(opened), relative + "/", path, listing);
            break;
        }
    }
}

void WarnNotSent(Cli& cli, std::string_view what, const std::set<std::string>& names,
                 std::string_view why) {
    if (names.empty())
        return;
    cli.WriteErrorLine(std::string(what) +
                       text::Visible(commands::Join({names.begin(), names.end()}, ", ")) + ". " +
                       std::string(why));
}

} // namespace

int Cli::ExportPlugin() {
    const fs::path folder = FolderOf(Required(2, "folder"));
    Descriptor root = OpenPluginFolder(folder);
    if (root && HoldsEntries(root.Get()) && !HoldsVersion(root.Get())) {
        throw CliException(Shown(folder) + " is not empty and holds no exported plugin.");
    }
    const std::optional<core::PluginExport> plugin = commands::ReadAnswer<core::PluginExport>(
        Send("GET", Project() + "/plugin", HttpBody::None(), false));
    if (!plugin) {
        throw UnexpectedAnswer("The server's answer to the export is empty.");
    }
    const std::vector<std::optional<core::PluginFileData>> files =
        plugin->Files ? *plugin->Files : std::vector<std::optional<core::PluginFileData>>{};
    // Every path is checked before the first write, so a bad one leaves the folder untouched.
    std::vector<std::vector<std::string>> targets;
    for (const auto& file : files) {
        const std::string path = file ? file->Path.value_or("") : "";
        std::optional<std::vector<std::string>> segments = PluginLayout::ExportSegments(path);
        if (!segments) {
            throw CliException("The exported plugin holds the path '" + text::Visible(path) +
                               "', which does not lead into " + Shown(folder) +
                               "; nothing was written.");
        }
        targets.push_back(std::move(*segments));
    }
    if (!root) {
        std::error_code failure;
        fs::create_directories(folder, failure);
        if (failure)
            files::ThrowFileError(folder, failure.value());
        root = OpenPluginFolder(folder);
        if (!root)
            files::ThrowFileError(folder, ENOENT);
    }
    for (const auto& segments : targets)
        CheckTheWay(root.Get(), folder, segments);
    CheckTheWay(root.Get(), folder, {".tovak", "version"});
    for (std::size_t i = 0; i < files.size(); ++i)
        ExportFile(root.Get(), folder, targets[i], files[i]->Content.value_or(""));
    WriteVersion(root.Get(), folder, plugin->ModelVersion, std::string(kExportLink) + ".");
    WriteErrorLine("Exported " + std::to_string(files.size()) + " files at model version " +
                   std::to_string(plugin->ModelVersion) + " to " + Shown(folder) + ".");
    return 0;
}

int Cli::ApplyPlugin() {
    const std::string argument = Required(2, "folder");
    const fs::path folder = FolderOf(argument);
    const auto noPlugin = [&] {
        return CliException(Shown(folder) + " holds no exported plugin; run 'tovak plugin export " +
                            text::Visible(argument) + "' first.");
    };
    Descriptor root = OpenPluginFolder(folder);
    if (!root)
        throw noPlugin();
    // The version is read, and rewritten after the apply, only as a file inside the folder.
    std::optional<std::string> versionText;
    {
        const fs::path tovakPath = folder / ".tovak";
        const fs::path versionPath = tovakPath / "version";
        Descriptor tovak;
        const std::optional<Kind> kind = Look(root.Get(), ".tovak", tovak, tovakPath);
        if (kind == Kind::Link)
            throw CliException(Shown(tovakPath) + std::string(kVersionLink));
        Descriptor file;
        if (kind == Kind::Folder && tovak) {
            const std::optional<Kind> versionKind = Look(tovak.Get(), "version", file, versionPath);
            if (versionKind == Kind::Link)
                throw CliException(Shown(versionPath) + std::string(kVersionLink));
            if (versionKind == Kind::File && file)
                versionText = ReadText(file.Get(), versionPath);
        }
    }
    const std::optional<std::int32_t> version =
        versionText ? commands::ParseInt32(*versionText) : std::nullopt;
    if (!version)
        throw noPlugin();
    FolderListing listing;
    const int listed = ::openat(root.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        files::ThrowFileError(folder, errno);
    ListBelow(Descriptor(listed), "", folder, listing);
    std::sort(listing.files.begin(), listing.files.end(),
              [](const FolderFile& a, const FolderFile& b) { return a.relative < b.relative; });
    WarnNotSent(*this, "Not sent, not part of a plugin: ", listing.unknown,
                "A plugin holds only Model.json, manifest.json and the folders FieldTypes, "
                "Shared, Client, Server, Text, Guides and seed.");
    WarnNotSent(*this, "Not sent, symbolic links: ", listing.links,
                "A plugin's files are sent only from the folder itself, never through a link.");
    WarnNotSent(*this, "Not sent, not regular files: ", listing.special,
                "A plugin's files are sent only from regular files, never from pipes, devices "
                "or sockets.");
    std::vector<std::optional<core::PluginFileData>> files;
    for (auto& file : listing.files)
        files.emplace_back(core::PluginFileData(std::move(file.relative), std::move(file.text)));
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
    WriteVersion(root.Get(), folder, response->ModelVersion, kVersionLink);
    WriteErrorLine("Applied; the model is at version " + std::to_string(response->ModelVersion) +
                   ".");
    return 0;
}

} // namespace tovak::cli
