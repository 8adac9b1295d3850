#include "Tovak.Cli/CliException.h"
#include "Tovak.Cli/FileTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tovak::cli::files {
namespace {

namespace fs = std::filesystem;

constexpr uid_t OtherUser = 54321;

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Put(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}

struct stat Stat(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// The names in a folder, sorted.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the body in a child process and returns its wait status, so that a test can end a
// process mid-write, lower its limits or give up root.
template <typename Body> int InChild(Body body) {
    pid_t child = ::fork();
    if (child == 0) {
        int code = 1;
        try {
            code = body();
        } catch (...) {
            code = 2;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

std::string MessageOf(const std::function<void()>& write) {
    try {
        write();
    } catch (const IoError& failure) {
        return failure.Message();
    }
    return "(no failure)";
}

class FileWriting : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        detail::UseNamedTemporaries(GetParam());
        std::string pattern = (fs::temp_directory_path() / "tovak-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        detail::UseNamedTemporaries(false);
        std::error_code ignored;
        fs::permissions(folder_, fs::perms::owner_all, ignored);
        fs::remove_all(folder_, ignored);
    }

    fs::path folder_;
};

TEST_P(FileWriting, CreatesAndReplacesLeavingNothingElse) {
    const fs::path target = folder_ / "out.bin";
    WriteFile(target, std::string("first\0bytes", 11));
    EXPECT_EQ(Slurp(target), std::string("first\0bytes", 11));
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(Stat(target).st_mode & 07777, 0666 & ~mask);

    ::chmod(target.c_str(), 0640);
    const ino_t before = Stat(target).st_ino;
    WriteFile(target, "second");
    EXPECT_EQ(Slurp(target), "second");
    EXPECT_EQ(Stat(target).st_mode & 07777, 0640u); // the earlier file's mode stays
    EXPECT_NE(Stat(target).st_ino, before);         // a new file took its place
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{"out.bin"});

    WriteFile(target, "");
    EXPECT_EQ(Slurp(target), "");
}

TEST_P(FileWriting, PrivateFilesAreForTheUserAlone) {
    const fs::path target = folder_ / "token";
    Put(target, "old", 0644);
    WriteFile(target, "secret", {.newMode = 0600, .privateMode = true});
    EXPECT_EQ(Slurp(target), "secret");
    EXPECT_EQ(Stat(target).st_mode & 07777, 0600u);
    const mode_t mask = ::umask(077);
    WriteFile(folder_ / "fresh", "x", {.newMode = 0600, .privateMode = true});
    ::umask(mask);
    EXPECT_EQ(Stat(folder_ / "fresh").st_mode & 07777, 0600u);
}

TEST_P(FileWriting, ALongestNameWorks) {
    const std::string name(255, 'n');
    WriteFile(folder_ / name, "long");
    EXPECT_EQ(Slurp(folder_ / name), "long");
    WriteFile(folder_ / name, "longer");
    EXPECT_EQ(Slurp(folder_ / name), "longer");
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{name});
}

TEST_P(FileWriting, AFailedProducerLeavesTheTargetAsItWas) {
    const fs::path target = folder_ / "kept";
    Put(target, "earlier");
    EXPECT_THROW(WriteFile(target,
                           [](ReplacingFile& file) {
                               file.Write("half of it");
                               throw IoError("cut off");
                           }),
                 IoError);
    EXPECT_EQ(Slurp(target), "earlier");
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{"kept"});
    EXPECT_THROW(WriteFile(folder_ / "new", [](ReplacingFile&) { throw IoError("no"); }), IoError);
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{"kept"});
}

TEST_P(FileWriting, RewritesInPlaceWhatARenameWouldChange) {
    // A second link to the file sees the new content and stays a link.
    const fs::path linked = folder_ / "linked";
    Put(linked, "old content, longer than the new");
    ASSERT_EQ(::link(linked.c_str(), (folder_ / "other-link").c_str()), 0);
    const ino_t inode = Stat(linked).st_ino;
    WriteFile(linked, "new");
    EXPECT_EQ(Stat(linked).st_ino, inode);
    EXPECT_EQ(Stat(linked).st_nlink, 2u);
    EXPECT_EQ(Slurp(folder_ / "other-link"), "new");

    // Another user's file keeps its owner and mode.
    const fs::path theirs = folder_ / "theirs";
    Put(theirs, "theirs", 0664);
    ASSERT_EQ(::chown(theirs.c_str(), OtherUser, OtherUser), 0);
    WriteFile(theirs, "rewritten");
    EXPECT_EQ(Slurp(theirs), "rewritten");
    EXPECT_EQ(Stat(theirs).st_uid, OtherUser);
    EXPECT_EQ(Stat(theirs).st_gid, OtherUser);
    EXPECT_EQ(Stat(theirs).st_mode & 07777, 0664u);

    // Extended attributes (an ACL is one) stay with the file.
    const fs::path marked = folder_ / "marked";
    Put(marked, "marked");
    if (::setxattr(marked.c_str(), "user.tovak-test", "1", 1, 0) == 0) {
        WriteFile(marked, "still marked");
        char value[4] = {};
        EXPECT_EQ(::getxattr(marked.c_str(), "user.tovak-test", value, sizeof value), 1);
        EXPECT_EQ(Slurp(marked), "still marked");
    }
    EXPECT_EQ(Entries(folder_),
              (std::vector<std::string>{"linked", "marked", "other-link", "theirs"}));
}

TEST_P(FileWriting, WritesThroughADescriptorWhereItStands) {
    // As `download -o /dev/stdout >> log.txt`: the log keeps its entry and its earlier lines,
    // and what is written after tovak still reaches it.
    const fs::path log = folder_ / "log.txt";
    Put(log, "before\n");
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const ino_t inode = Stat(log).st_ino;
    for (const std::string& through :
         {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd)}) {
        WriteFile(through, "download\n");
    }
    ASSERT_EQ(::write(fd, "after\n", 6), 6);
    ::close(fd);
    EXPECT_EQ(Stat(log).st_ino, inode);
    EXPECT_EQ(Slurp(log), "before\ndownload\ndownload\nafter\n");
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{"log.txt"});
}

TEST_P(FileWriting, NonRegularTargetsAreWrittenNotReplaced) {
    WriteFile("/dev/null", "nothing");
    EXPECT_TRUE(S_ISCHR(Stat("/dev/null").st_mode));

    // A pipe is opened only once the whole content is there, and stays a pipe.
    const fs::path fifo = folder_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pid_t writer = ::fork();
    if (writer == 0) {
        try {
            WriteFile(fifo, "through the pipe");
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    EXPECT_EQ(Slurp(fifo), "through the pipe");
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(S_ISFIFO(Stat(fifo).st_mode));
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{"pipe"});
}

TEST_P(FileWriting, FailuresUseTheFileWordsAndEscapeThePath) {
    EXPECT_EQ(MessageOf([&] { WriteFile(folder_, "x"); }),
              "Access to the path '" + folder_.string() + "' is denied.");
    EXPECT_EQ(MessageOf([&] { WriteFile(folder_ / "missing" / "x", "x"); }),
              "Could not find file '" + (folder_ / "missing" / "x").string() + "'.");
    EXPECT_EQ(MessageOf([&] { WriteFile(folder_ / "e\x1b[2J", "x"); }), "(no failure)");
    ASSERT_EQ(::mkdir((folder_ / "d\x1b]0;t\a").c_str(), 0700), 0);
    EXPECT_EQ(MessageOf([&] { WriteFile(folder_ / "d\x1b]0;t\a", "x"); }),
              "Access to the path '" + folder_.string() + "/d\\u001B]0;t\\u0007' is denied.");
}

INSTANTIATE_TEST_SUITE_P(Temporaries, FileWriting, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Named" : "Unnamed"; });

} // namespace
} // namespace tovak::cli::files
