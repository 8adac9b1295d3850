#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The local file work of uploads and downloads.
namespace tovak::cli::files {

// Throws the IoError of a failed file operation on `path` (errno value `error`).
[[noreturn]] void ThrowFileError(const std::filesystem::path& path, int error);

// A file written in full before it takes the place of its target: the bytes go to a temporary
// file beside the target, which Commit renames onto it; until then the target stays as it was,
// and a ReplacingFile destroyed without Commit removes what it wrote. A target that is a link is
// replaced at the file it leads to; one that is a device or a pipe (/dev/null) is written
// directly, having no content to keep.
class ReplacingFile {
  public:
    explicit ReplacingFile(std::filesystem::path target);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    void Write(std::string_view bytes);
    void Commit();

  private:
    std::filesystem::path target_;    // as given, for messages
    std::filesystem::path final_;     // where the bytes end up
    std::filesystem::path temporary_; // empty when written directly
    int fd_ = -1;
    bool committed_ = false;
};

} // namespace tovak::cli::files
