#include "Tovak.Cli/FileTransfer.h"

#include "Tovak.Cli/CliException.h"
#include "Tovak.Cli/Text.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/magic.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tovak::cli::files {
namespace {

namespace fs = std::filesystem;

constexpr int CleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t CopyPiece = 1 << 16;

std::atomic<bool> namedTemporaries{false};

// Temporary files that have a name, removed by a signal that ends the process.
struct NamedTemporary {
    std::atomic<int> folder{-1};
    char name[32] = {};
};
NamedTemporary namedSlots[16];
struct sigaction previousActions[std::size(CleanedSignals)];
std::atomic<bool> handlersInstalled{false};

extern "C" void RemoveTemporariesAndDie(int signal) {
    for (NamedTemporary& slot : namedSlots) {
        int folder = slot.folder.load();
        if (folder != -1)
            ::unlinkat(folder, slot.name, 0);
    }
    for (std::size_t i = 0; i < std::size(CleanedSignals); ++i)
        if (CleanedSignals[i] == signal)
            ::sigaction(signal, &previousActions[i], nullptr);
    ::raise(signal); // delivered once the handler returns, with the earlier disposition
}

void InstallHandlers() {
    if (handlersInstalled.exchange(true))
        return;
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndDie;
    ::sigemptyset(&action.sa_mask);
    for (int signal : CleanedSignals)
        ::sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < std::size(CleanedSignals); ++i) {
        ::sigaction(CleanedSignals[i], nullptr, &previousActions[i]);
        // A signal the caller ignores (nohup) stays ignored.
        if (previousActions[i].sa_handler != SIG_IGN)
            ::sigaction(CleanedSignals[i], &action, nullptr);
    }
}

// Holds the cleaned signals back while a name is made or moved, so that no signal falls between
// a step and its record.
class BlockedSignals {
  public:
    BlockedSignals() {
        sigset_t set;
        ::sigemptyset(&set);
        for (int signal : CleanedSignals)
            ::sigaddset(&set, signal);
        ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;
    ~BlockedSignals() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

  private:
    sigset_t previous_;
};

NamedTemporary* Record(int folder, const std::string& name) {
    InstallHandlers();
    for (NamedTemporary& slot : namedSlots) {
        if (slot.folder.load() != -1)
            continue;
        std::snprintf(slot.name, sizeof slot.name, "%s", name.c_str());
        slot.folder.store(folder);
        return &slot;
    }
    return nullptr;
}

void Forget(const std::string& name) {
    for (NamedTemporary& slot : namedSlots)
        if (slot.folder.load() != -1 && name == slot.name)
            slot.folder.store(-1);
}

void IgnoreFileSizeSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

// A short name of its own, so that a target of the longest name still gets a temporary file.
std::string RandomName() {
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz234567";
    unsigned char random[10] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static std::atomic<unsigned> counter{0};
        unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + counter++;
        for (unsigned char& byte : random) {
            seed = seed * 1103515245u + 12345u;
            byte = static_cast<unsigned char>(seed >> 16);
        }
    }
    std::string name = ".tovak-";
    for (unsigned char byte : random)
        name += Letters[byte % 32];
    return name;
}

bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Links an unnamed file into the folder under the name; 0 or the errno.
int LinkInto(int fd, int folder, const std::string& name) {
    char proc[48];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    int error = errno;
    if (error == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
        if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)
            return 0;
        error = errno;
    }
    return error;
}

// Whether the file carries extended attributes (ACLs among them) that a new file would lack. A
// security label that every file has does not count.
bool HasAttributes(int fd) {
    char names[4096];
    ssize_t length = ::flistxattr(fd, names, sizeof names);
    if (length < 0)
        return errno == ERANGE;
    for (ssize_t at = 0; at < length;) {
        std::string_view name(names + at);
        if (name != "security.selinux")
            return true;
        at += static_cast<ssize_t>(name.size()) + 1;
    }
    return false;
}

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    if (folder != nullptr && folder[0] == '/')
        return folder;
    return "/tmp";
}

// An unnamed read-write file in the folder, or -1 with errno; with a name for as long as
// `named` is set (a file system without O_TMPFILE), else unlinked at once.
int UnnamedFile(int folder, unsigned mode, std::string* named) {
    if (!namedTemporaries.load()) {
        int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
            return fd;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = RandomName();
        BlockedSignals blocked;
        int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return -1;
        if (named != nullptr && Record(folder, name) != nullptr) {
            *named = name;
            return fd;
        }
        ::unlinkat(folder, name.c_str(), 0);
        if (named == nullptr)
            return fd;
        ::close(fd);
        errno = EMFILE;
        return -1;
    }
    errno = EEXIST;
    return -1;
}

bool WaitWritable(int fd) {
    pollfd wait{fd, POLLOUT, 0};
    while (::poll(&wait, 1, -1) < 0)
        if (errno != EINTR)
            return false;
    return true;
}

// Copies `size` bytes from the start of `from` to `to` at its own offset; 0 or the errno.
int CopyAll(int from, int to, std::uint64_t size) {
    if (::lseek(from, 0, SEEK_SET) != 0)
        return errno;
    std::uint64_t done = 0;
    bool plain = false;
    while (done < size && !plain) {
        ssize_t sent = ::sendfile(
            to, from, nullptr,
            static_cast<std::size_t>(std::min<std::uint64_t>(size - done, std::uint64_t{1} << 30)));
        if (sent > 0) {
            done += static_cast<std::uint64_t>(sent);
        } else if (sent < 0 && errno == EINTR) {
        } else if (sent < 0 && errno == EAGAIN) {
            if (!WaitWritable(to))
                return errno;
        } else if (sent < 0 && (errno == EINVAL || errno == ENOSYS) && done == 0) {
            plain = true; // a target sendfile cannot write (one opened to append)
        } else {
            return sent < 0 ? errno : EIO;
        }
    }
    char buffer[CopyPiece];
    while (done < size) {
        ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO;
        if (int error = WriteAll(to, std::string_view(buffer, static_cast<std::size_t>(got))))
            return error;
        done += static_cast<std::uint64_t>(got);
    }
    return 0;
}

// A path's end followed through its links: the folder and name of the file it leads to, or the
// descriptor it names when a link in /proc leads to one of this process's open files.
struct Resolved {
    fs::path folder;
    std::string name;
    int descriptor = -1; // a descriptor of this process, open for writing
    fs::path magic;      // a /proc link to a file only the kernel can name
};

std::optional<int> OwnDescriptor(const fs::path& link) {
    char real[PATH_MAX];
    fs::path parent = link.parent_path().empty() ? fs::path(".") : link.parent_path();
    if (::realpath(parent.c_str(), real) == nullptr)
        return std::nullopt;
    std::string folder = real;
    std::string own = "/proc/" + std::to_string(::getpid()) + "/";
    if (!folder.starts_with(own))
        return std::nullopt;
    std::string_view rest = std::string_view(folder).substr(own.size());
    if (rest != "fd" && !(rest.starts_with("task/") && rest.ends_with("/fd")))
        return std::nullopt;
    std::string name = link.filename().string();
    if (name.empty() || name.size() > 9 ||
        name.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    int fd = std::stoi(name);
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
        return std::nullopt;
    return fd;
}

Resolved Resolve(const fs::path& shown) {
    fs::path current = shown;
    if (current.empty())
        ThrowFileError(shown, ENOENT);
    for (int hops = 0;; ++hops) {
        if (hops > 40)
            ThrowFileError(shown, ELOOP);
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                ThrowFileError(shown, errno);
            break;
        }
        if (!S_ISLNK(info.st_mode))
            break;
        fs::path parent = current.parent_path().empty() ? fs::path(".") : current.parent_path();
        struct statfs system {};
        if (::statfs(parent.c_str(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC) {
            Resolved resolved;
            if (std::optional<int> fd = OwnDescriptor(current))
                resolved.descriptor = *fd;
            else
                resolved.magic = current;
            return resolved;
        }
        char link[PATH_MAX];
        ssize_t length = ::readlink(current.c_str(), link, sizeof link);
        if (length < 0)
            ThrowFileError(shown, errno);
        fs::path next(std::string(link, static_cast<std::size_t>(length)));
        current = next.is_absolute() ? next : parent / next;
    }
    Resolved resolved;
    resolved.folder = current.parent_path().empty() ? fs::path(".") : current.parent_path();
    resolved.name = current.filename().string();
    return resolved;
}

} // namespace

std::string FileErrorText(const fs::path& path, int error) {
    const std::string shown = text::Visible(path.string());
    if (error == ENOENT)
        return "Could not find file '" + shown + "'.";
    // A folder cannot take a file's content: the same refusal as a file one may not write.
    if (error == EACCES || error == EPERM || error == EISDIR)
        return "Access to the path '" + shown + "' is denied.";
    return shown + ": " + std::strerror(error);
}

void ThrowFileError(const fs::path& path, int error) {
    throw IoError(FileErrorText(path, error));
}

int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0 && errno == EAGAIN) {
            if (!WaitWritable(fd))
                return errno;
            continue;
        }
        if (wrote <= 0)
            return wrote < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return 0;
}

// ReplacingFile

ReplacingFile::ReplacingFile(const fs::path& target, WriteOptions options)
    : shown_(target), options_(options) {
    IgnoreFileSizeSignal();
    Resolved resolved = Resolve(target);
    try {
        if (resolved.descriptor >= 0) {
            int fd = ::fcntl(resolved.descriptor, F_DUPFD_CLOEXEC, 3);
            if (fd < 0)
                ThrowFileError(shown_, errno);
            // Written as a write to that descriptor would be: where it stands, appending when it
            // was opened to append.
            OpenInPlace(fd);
            truncate_ = false;
            return;
        }
        if (!resolved.magic.empty()) {
            struct stat info {};
            if (::stat(resolved.magic.c_str(), &info) != 0)
                ThrowFileError(shown_, errno);
            if (S_ISFIFO(info.st_mode)) {
                name_ = resolved.magic.string();
                inPlace_ = deferOpen_ = true;
                OpenTemporary(-1, 0600);
                return;
            }
            int fd = ::open(resolved.magic.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd < 0)
                ThrowFileError(shown_, errno);
            OpenInPlace(fd);
            return;
        }
        if (!IsPlainName(resolved.name))
            ThrowFileError(shown_, EISDIR);
        folder_ = ::open(resolved.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder_ < 0)
            ThrowFileError(shown_, errno == ENOTDIR ? ENOENT : errno);
        Open(folder_, resolved.name);
    } catch (...) {
        Discard();
        throw;
    }
}

ReplacingFile::ReplacingFile(int folder, std::string_view name, fs::path shown,
                             WriteOptions options)
    : shown_(std::move(shown)), options_(options) {
    IgnoreFileSizeSignal();
    if (!IsPlainName(name))
        ThrowFileError(shown_, EISDIR);
    folder_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 3);
    if (folder_ < 0)
        ThrowFileError(shown_, errno);
    try {
        Open(folder_, name);
    } catch (...) {
        Discard();
        throw;
    }
}

ReplacingFile::~ReplacingFile() {
    Discard();
}

void ReplacingFile::Open(int folder, std::string_view name) {
    name_ = std::string(name);
    struct stat info {};
    if (::fstatat(folder, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            ThrowFileError(shown_, errno);
        OpenTemporary(folder, options_.newMode);
        return;
    }
    if (S_ISDIR(info.st_mode))
        ThrowFileError(shown_, EISDIR);
    if (S_ISLNK(info.st_mode)) {
        // Never followed from a folder descriptor: the link itself gives way to the file.
        existed_ = true;
        OpenTemporary(folder, options_.newMode);
        return;
    }
    if (S_ISFIFO(info.st_mode)) {
        // Opening a pipe for writing waits for its reader; that waits for the whole content.
        if (::faccessat(folder, name_.c_str(), W_OK, AT_EACCESS) != 0)
            ThrowFileError(shown_, errno);
        inPlace_ = deferOpen_ = true;
        OpenTemporary(-1, 0600);
        return;
    }
    // Opened for writing before anything else happens: a file tovak may not write is refused
    // here, never replaced.
    int target =
        ::openat(folder, name_.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (target < 0 && errno == ETXTBSY && info.st_nlink == 1 && info.st_uid == ::geteuid() &&
        ::faccessat(folder, name_.c_str(), W_OK, AT_EACCESS) == 0) {
        // A program that runs cannot be written, only replaced.
        existed_ = true;
        OpenTemporary(folder, info.st_mode & 07777);
        if (::fchmod(temporary_, info.st_mode & 07777) != 0)
            ThrowFileError(shown_, errno);
        return;
    }
    if (target < 0)
        ThrowFileError(shown_, errno);
    if (::fstat(target, &info) != 0) {
        int error = errno;
        ::close(target);
        ThrowFileError(shown_, error);
    }
    if (!S_ISREG(info.st_mode)) {
        // Opened without waiting (a device that is not ready); written like any other.
        ::fcntl(target, F_SETFL, ::fcntl(target, F_GETFL) & ~O_NONBLOCK);
        OpenInPlace(target);
        return;
    }
    if (info.st_nlink > 1 || info.st_uid != ::geteuid() || HasAttributes(target)) {
        OpenInPlace(target);
        return;
    }
    existed_ = true;
    int created = UnnamedFile(folder, 0600, &tempName_);
    if (created < 0) {
        if (errno == EACCES || errno == EPERM || errno == EROFS) {
            // A folder tovak cannot write into: the file itself still takes the content.
            OpenInPlace(target);
            return;
        }
        int error = errno;
        ::close(target);
        ThrowFileError(shown_, error);
    }
    temporary_ = created;
    struct stat made {};
    const unsigned mode = options_.privateMode ? options_.newMode : info.st_mode & 07777;
    bool sameGroup = ::fstat(temporary_, &made) == 0 &&
                     (made.st_gid == info.st_gid || ::fchown(temporary_, -1, info.st_gid) == 0);
    if (!sameGroup) {
        // A group the new file cannot have: keep the file and write it in place, with the
        // content gathered in the temporary file beside it.
        target_ = target;
        inPlace_ = truncate_ = true;
        return;
    }
    ::close(target);
    if (::fchmod(temporary_, static_cast<mode_t>(mode)) != 0)
        ThrowFileError(shown_, errno);
}

void ReplacingFile::OpenInPlace(int target) {
    target_ = target;
    inPlace_ = true;
    struct stat info {};
    if (::fstat(target_, &info) != 0)
        ThrowFileError(shown_, errno);
    truncate_ = S_ISREG(info.st_mode);
    // The content waits beside the file when its folder takes it (the same disk, so a lack of
    // space shows before the file is touched), else in the temporary folder.
    if (S_ISREG(info.st_mode) && folder_ >= 0) {
        int created = UnnamedFile(folder_, 0600, &tempName_);
        if (created >= 0) {
            temporary_ = created;
            return;
        }
    }
    OpenTemporary(-1, 0600);
}

void ReplacingFile::OpenTemporary(int folder, unsigned mode) {
    if (folder >= 0) {
        temporary_ = UnnamedFile(folder, mode, &tempName_);
        if (temporary_ < 0)
            ThrowFileError(shown_, errno);
        if (options_.privateMode && ::fchmod(temporary_, static_cast<mode_t>(mode)) != 0)
            ThrowFileError(shown_, errno);
        return;
    }
    const std::string spool = TemporaryFolder();
    int where = ::open(spool.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (where < 0)
        ThrowFileError(spool, errno);
    temporary_ = UnnamedFile(where, mode, nullptr);
    int error = errno;
    ::close(where);
    if (temporary_ < 0)
        ThrowFileError(spool, error);
}

void ReplacingFile::Write(std::string_view bytes) {
    if (int error = WriteAll(temporary_, bytes))
        ThrowFileError(shown_, error);
    size_ += bytes.size();
}

void ReplacingFile::Commit() {
    if (committed_ || temporary_ < 0)
        return;
    if (inPlace_) {
        CommitInPlace();
    } else {
        if (::fsync(temporary_) != 0)
            ThrowFileError(shown_, errno);
        CommitByRename();
    }
    committed_ = true;
    Discard();
}

void ReplacingFile::CommitByRename() {
    if (tempName_.empty()) {
        if (!existed_) {
            int error = LinkInto(temporary_, folder_, name_);
            if (error == 0)
                return;
            if (error != EEXIST)
                ThrowFileError(shown_, error);
            // Made by someone else meanwhile; replaced like any earlier file.
        }
        BlockedSignals blocked;
        std::string name;
        for (int attempt = 0;; ++attempt) {
            name = RandomName();
            int error = LinkInto(temporary_, folder_, name);
            if (error == 0)
                break;
            if (error != EEXIST || attempt == 100)
                ThrowFileError(shown_, error);
        }
        if (::renameat(folder_, name.c_str(), folder_, name_.c_str()) != 0) {
            int error = errno;
            ::unlinkat(folder_, name.c_str(), 0);
            ThrowFileError(shown_, error);
        }
    } else {
        BlockedSignals blocked;
        if (::renameat(folder_, tempName_.c_str(), folder_, name_.c_str()) != 0)
            ThrowFileError(shown_, errno);
        Forget(tempName_);
        tempName_.clear();
    }
    // The new entry lasts through a crash only once its folder is on disk too.
    int folder = ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

void ReplacingFile::CommitInPlace() {
    if (deferOpen_) {
        int base = folder_ >= 0 ? folder_ : AT_FDCWD;
        int nofollow = folder_ >= 0 ? O_NOFOLLOW : 0;
        target_ = ::openat(base, name_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | nofollow);
        if (target_ < 0)
            ThrowFileError(shown_, errno);
    }
    if (truncate_) {
        // Room for the whole content first, so that a full disk leaves the file as it was.
        if (size_ > 0) {
            if (::fallocate(target_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size_)) != 0 &&
                errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS)
                ThrowFileError(shown_, errno);
        }
        if (::lseek(target_, 0, SEEK_SET) != 0)
            ThrowFileError(shown_, errno);
    }
    if (int error = CopyAll(temporary_, target_, size_))
        ThrowFileError(shown_, error);
    if (truncate_ && ::ftruncate(target_, static_cast<off_t>(size_)) != 0)
        ThrowFileError(shown_, errno);
    if (::fsync(target_) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
        ThrowFileError(shown_, errno);
}

void ReplacingFile::Discard() noexcept {
    if (!tempName_.empty()) {
        BlockedSignals blocked;
        ::unlinkat(folder_, tempName_.c_str(), 0);
        Forget(tempName_);
        tempName_.clear();
    }
    for (int* fd : {&temporary_, &target_, &folder_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

// Whole files

void WriteFile(const fs::path& target, std::string_view content, WriteOptions options) {
    ReplacingFile file(target, options);
    file.Write(content);
    file.Commit();
}

void WriteFile(const fs::path& target, const Producer& produce, WriteOptions options) {
    ReplacingFile file(target, options);
    produce(file);
    file.Commit();
}

void WriteFileAt(int folder, std::string_view name, const fs::path& shown, std::string_view content,
                 WriteOptions options) {
    ReplacingFile file(folder, name, shown, options);
    file.Write(content);
    file.Commit();
}

void WriteFileAt(int folder, std::string_view name, const fs::path& shown, const Producer& produce,
                 WriteOptions options) {
    ReplacingFile file(folder, name, shown, options);
    produce(file);
    file.Commit();
}

// Spool

Spool::Spool() : folder_(TemporaryFolder()) {
    IgnoreFileSizeSignal();
    int where = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (where < 0)
        ThrowFileError(folder_, errno);
    fd_ = UnnamedFile(where, 0600, nullptr);
    int error = errno;
    ::close(where);
    if (fd_ < 0)
        ThrowFileError(folder_, error);
}

Spool::~Spool() {
    if (fd_ >= 0)
        ::close(fd_);
}

void Spool::Write(std::string_view bytes) {
    if (int error = WriteAll(fd_, bytes))
        ThrowFileError(folder_, error);
    size_ += bytes.size();
}

void Spool::ReadBack(const std::function<void(std::string_view)>& consume) {
    if (::lseek(fd_, 0, SEEK_SET) != 0)
        ThrowFileError(folder_, errno);
    char buffer[CopyPiece];
    for (std::uint64_t done = 0; done < size_;) {
        ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            ThrowFileError(folder_, got < 0 ? errno : EIO);
        done += static_cast<std::uint64_t>(got);
        consume(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
}

namespace detail {
void UseNamedTemporaries(bool named) {
    namedTemporaries.store(named);
}
} // namespace detail

} // namespace tovak::cli::files
