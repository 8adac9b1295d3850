/*
 * Replaces a file in one step: the constructor finds the real target and opens a temporary file in
 * the same folder, Write appends to it, and Commit closes it and renames it into place. The
 * destructor removes a temporary file that was not committed. Write belongs before Commit, which
 * gives up the descriptor. Failures come out as an IoError naming the path the caller gave.
 */
#include "Tovak.Cli/FileTransfer.h"

#include "Tovak.Cli/CliException.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tovak::cli::files {

void ThrowFileError(const std::filesystem::path& path, int error) {
    if (error == ENOENT)
        throw IoError("Could not find file '" + path.string() + "'.");
    if (error == EACCES || error == EPERM)
        throw IoError("Access to the path '" + path.string() + "' is denied.");
    throw IoError(path.string() + ": " + std::strerror(error));
}

ReplacingFile::ReplacingFile(std::filesystem::path target)
    : target_(std::move(target)), final_(target_) {
    std::error_code ignored;
    if (std::filesystem::is_symlink(final_, ignored)) {
        std::filesystem::path resolved = std::filesystem::canonical(final_, ignored);
        if (!ignored)
            final_ = resolved;
    }
    struct stat info {};
    const bool exists = ::stat(final_.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode))
        ThrowFileError(target_, EISDIR);
    if (exists && !S_ISREG(info.st_mode)) {
        // Leaves temporary_ empty, which makes Commit skip the rename and the destructor delete
        // nothing.
        fd_ = ::open(final_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0)
            ThrowFileError(target_, errno);
        return;
    }

    mode_t mode = 0;
    if (exists) {
        mode = info.st_mode & 07777;
    } else {
        // umask() reports the old mask only by setting a new one, so it is put back at once. With
        // umask 022 a new file gets 0666 & ~022 = 0644.
        mode = ::umask(0);
        ::umask(mode);
        mode = 0666 & ~mode;
    }
    // rename cannot cross file systems, hence the target's own folder.
    std::filesystem::path folder = final_.parent_path();
    std::string pattern = (folder / ("." + final_.filename().string() + ".tovak-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0)
        ThrowFileError(target_, errno);
    temporary_ = name.data();
    // mkostemp creates the file as 0600, so the wanted mode is set here. A throwing constructor
    // runs no destructor, so this branch cleans up itself.
    if (::fchmod(fd_, mode) != 0) {
        int error = errno;
        ::close(fd_);
        fd_ = -1;
        ::unlink(temporary_.c_str());
        ThrowFileError(target_, error);
    }
}

ReplacingFile::~ReplacingFile() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_ && !temporary_.empty())
        ::unlink(temporary_.c_str());
}

void ReplacingFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            ThrowFileError(target_, errno);
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

void ReplacingFile::Commit() {
    int closed = ::close(fd_);
    // Cleared before the checks so that the destructor does not close the descriptor again.
    fd_ = -1;
    if (closed != 0)
        ThrowFileError(target_, errno);
    if (!temporary_.empty() && ::rename(temporary_.c_str(), final_.c_str()) != 0)
        ThrowFileError(target_, errno);
    committed_ = true;
}

} // namespace tovak::cli::files
