#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// Every file that tovak writes (a download's -o file, an exported plugin's files, the sign-in
// files) goes through this unit, so that all of them follow one set of rules:
// - the new content goes first into a temporary file in the target's folder that has no name
//   until it is complete (O_TMPFILE, or else a short unique name removed again on every failure
//   and on SIGINT, SIGTERM, SIGHUP and SIGQUIT), is flushed with fsync and only then takes the
//   target's place; until then the target stays as it was;
// - it takes the target's place by a rename only where that changes nothing else the user has:
//   a target that is not a regular file, a file with more than one link, a file owned by another
//   user or carrying extended attributes (ACLs), and a file in a folder tovak cannot write into
//   are rewritten in place instead, from the complete temporary file, and keep their owner,
//   mode, links and attributes; a target reached through a link to one of the process's open
//   descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written through that descriptor,
//   where it stands (appending when it appends), as standard output would be;
// - a target tovak may not write is refused, never replaced;
// - failures are IoErrors in the program's file-failure words, naming the path as shown.
// From the unit's first use SIGXFSZ is ignored, so that a file-size limit fails the write
// (EFBIG) instead of ending the process.
namespace tovak::cli::files {

// Throws the IoError of a failed file operation on `path` (errno value `error`), the path
// escaped for the terminal.
[[noreturn]] void ThrowFileError(const std::filesystem::path& path, int error);
// The message ThrowFileError throws.
std::string FileErrorText(const std::filesystem::path& path, int error);

struct WriteOptions {
    // The mode of a file that did not exist yet, before the umask. An existing file keeps its
    // own mode.
    unsigned newMode = 0666;
    // The file always has exactly newMode (no umask, not the earlier file's mode), for files
    // that hold a secret.
    bool privateMode = false;
};

// A file written in full before it takes the place of its target. Write adds bytes, Commit puts
// the whole content in place; destroyed without Commit, it leaves the target as it was and no
// file of its own behind.
class ReplacingFile {
  public:
    // The target by path; a symbolic link at its end is followed to the file it leads to.
    explicit ReplacingFile(const std::filesystem::path& target, WriteOptions options = {});
    // The entry `name` (one path segment, never followed when it is a link: a link there is
    // replaced by the file) in the open folder `folder`, which stays the caller's; `shown` is the
    // path named in messages.
    ReplacingFile(int folder, std::string_view name, std::filesystem::path shown,
                  WriteOptions options = {});
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    void Write(std::string_view bytes);
    void Commit();

  private:
    void Open(int folder, std::string_view name);
    void OpenInPlace(int target);
    void OpenTemporary(int folder, unsigned mode);
    void CommitByRename();
    void CommitInPlace();
    void Discard() noexcept;

    std::filesystem::path shown_; // for messages
    WriteOptions options_;
    int folder_ = -1;        // owned: the target's folder
    std::string name_;       // the target's entry in folder_
    int temporary_ = -1;     // the new content
    std::string tempName_;   // non-empty while the temporary file has a name in folder_
    int target_ = -1;        // in place: the target itself, open for writing
    bool inPlace_ = false;   // rewrite the target's own file instead of renaming
    bool truncate_ = false;  // in place: a regular file, rewritten from its start
    bool deferOpen_ = false; // in place: a FIFO, opened only once the content is complete
    bool existed_ = false;   // rename: over an existing entry
    bool committed_ = false;
    std::uint64_t size_ = 0;
};

using Producer = std::function<void(ReplacingFile&)>;

// The whole content at once, or from a producer that writes it piece by piece (a failure it
// throws leaves the target as it was).
void WriteFile(const std::filesystem::path& target, std::string_view content,
               WriteOptions options = {});
void WriteFile(const std::filesystem::path& target, const Producer& produce,
               WriteOptions options = {});
void WriteFileAt(int folder, std::string_view name, const std::filesystem::path& shown,
                 std::string_view content, WriteOptions options = {});
void WriteFileAt(int folder, std::string_view name, const std::filesystem::path& shown,
                 const Producer& produce, WriteOptions options = {});

// Bytes held on disk without a name (in $TMPDIR, else /tmp) until they are all there, so that a
// large answer costs no memory and a failure before the end shows nothing.
class Spool {
  public:
    Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool();

    void Write(std::string_view bytes);
    // Hands the bytes back from the start in pieces of bounded size.
    void ReadBack(const std::function<void(std::string_view)>& consume);
    std::uint64_t Size() const { return size_; }

  private:
    int fd_ = -1;
    std::filesystem::path folder_;
    std::uint64_t size_ = 0;
};

// Writes all the bytes to the descriptor, retrying short writes and EINTR; returns 0 or the
// errno of the failure.
int WriteAll(int fd, std::string_view bytes);

namespace detail {
// Tests only: make the temporary files of this process named ones (as on a file system without
// O_TMPFILE) or unnamed again.
void UseNamedTemporaries(bool named);
} // namespace detail

} // namespace tovak::cli::files
