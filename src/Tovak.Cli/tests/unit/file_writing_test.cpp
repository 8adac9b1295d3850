/*
 * Runs the file writing against a real temporary folder and checks content, mode, owner and
 * leftover names. Each FileWriting test runs twice, with unnamed and with named temporary files,
 * as both have to end in the same state. An inode that changes shows a replaced file, one that
 * stays a file rewritten in place, and the folder listing shows whether a temporary was left.
 * Whatever lowers limits, gives up root or dies by a signal happens in a forked child that reports
 * through a pipe.
 */
#include "Tovak.Cli/CliException.h"
#include "Tovak.Cli/FileTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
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
constexpr uid_t Nobody = 65534;

// A missing file and an empty one both give an empty string, so only an expected text proves that
// the file is there.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream creates files with 0666 less the umask, so chmod sets the exact mode afterwards;
// under 022 a 0664 would otherwise come out as 0644. The unnamed stream is closed by the end of
// its statement.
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

// Runs the body in a child process, which may lower its limits, give up root or be ended by a
// signal; returns the wait status and what the body returned.
std::pair<int, std::string> InChild(const std::function<std::string()>& body,
                                    const std::function<void(pid_t)>& meanwhile = {}) {
    int result[2];
    EXPECT_EQ(::pipe(result), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        // The child leaves by _exit, since a normal exit would flush stream buffers and run exit
        // handlers inherited from the parent.
        std::string text = body();
        (void)!::write(result[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(result[1]);
    if (meanwhile)
        meanwhile(child);
    // End of file comes only once the parent's own write end is closed. Reading comes before
    // waitpid, since a child blocked on a full pipe would never end.
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(result[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(result[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return {status, text};
}

// In a child process: the rights of an ordinary user.
void BecomeNobody() {
    // The groups go first, because a process that has given up root may no longer change them.
    // Real, effective and saved ids all change, so root cannot be taken back, and exit code 99
    // fails the caller's status check.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(Nobody, Nobody, Nobody) != 0 ||
        ::setresuid(Nobody, Nobody, Nobody) != 0)
        ::_exit(99);
}

std::string MessageOf(const std::function<void()>& write) {
    try {
        write();
    } catch (const IoError& failure) {
        return failure.Message();
    }
    return "(no failure)";
}

bool IsRoot() {
    return ::geteuid() == 0;
}

class FileWriting : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        // The switch outlives the test object, so TearDown sets it back.
        detail::UseNamedTemporaries(GetParam());
        std::string pattern = (fs::temp_directory_path() / "tovak-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        detail::UseNamedTemporaries(false);
        std::error_code ignored;
        // remove_all cannot empty a folder without owner rights, so they are given back first;
        // failures are ignored.
        fs::permissions(folder_, fs::perms::owner_all, ignored);
        fs::remove_all(folder_, ignored);
    }

    fs::path folder_;
};

TEST_P(FileWriting, CreatesAndReplacesLeavingNothingElse) {
    const fs::path target = folder_ / "out.bin";
    WriteFile(target, std::string("first\0bytes", 11));
    EXPECT_EQ(Slurp(target), std::string("first\0bytes", 11));
    // The mask can only be read by setting it, so it is put back at once. Under 022 the new file
    // has 0644.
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

    // A target made by someone else while the new one was written is replaced whole.
    const fs::path late = folder_ / "late";
    // The order matters: the writer starts while the name is free, and Put takes the name before
    // Commit.
    ReplacingFile file(late);
    file.Write("ours, complete");
    Put(late, "someone else's");
    file.Commit();
    EXPECT_EQ(Slurp(late), "ours, complete");
    EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"late", "out.bin"}));
}

TEST_P(FileWriting, PrivateFilesAreForTheUserAlone) {
    const fs::path target = folder_ / "token";
    Put(target, "old", 0644);
    // In private mode the earlier 0644 must not carry over, unlike in an ordinary replacement.
    WriteFile(target, "secret", {.newMode = 0600, .privateMode = true});
    EXPECT_EQ(Slurp(target), "secret");
    EXPECT_EQ(Stat(target).st_mode & 07777, 0600u);
    const mode_t mask = ::umask(077);
    WriteFile(folder_ / "fresh", "x", {.newMode = 0600, .privateMode = true});
    ::umask(mask);
    EXPECT_EQ(Stat(folder_ / "fresh").st_mode & 07777, 0600u);
}

TEST_P(FileWriting, ALongestNameWorks) {
    // 255 bytes is the usual limit for a name on Linux, so a temporary name that only added to the
    // target's would be too long.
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
    // The exception has to reach the caller with the half-written content gone. The second call
    // does the same where no earlier file exists, and no new name may appear.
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
    // The old content is the longer one, so bytes left behind "new" would show.
    Put(linked, "old content, longer than the new");
    ASSERT_EQ(::link(linked.c_str(), (folder_ / "other-link").c_str()), 0);
    // A rename would give this name a new inode and leave other-link with the old content.
    const ino_t inode = Stat(linked).st_ino;
    WriteFile(linked, "new");
    EXPECT_EQ(Stat(linked).st_ino, inode);
    EXPECT_EQ(Stat(linked).st_nlink, 2u);
    EXPECT_EQ(Slurp(folder_ / "other-link"), "new");

    // Another user's file keeps its owner and mode.
    const fs::path theirs = folder_ / "theirs";
    Put(theirs, "theirs", 0664);
    // Giving a file away takes root rights. The owner checked below is OtherUser, not the user who
    // writes.
    ASSERT_EQ(::chown(theirs.c_str(), OtherUser, OtherUser), 0);
    WriteFile(theirs, "rewritten");
    EXPECT_EQ(Slurp(theirs), "rewritten");
    EXPECT_EQ(Stat(theirs).st_uid, OtherUser);
    EXPECT_EQ(Stat(theirs).st_gid, OtherUser);
    EXPECT_EQ(Stat(theirs).st_mode & 07777, 0664u);

    // Extended attributes stay with the file: an access list granting another user, and one of
    // the user's own.
    const fs::path marked = folder_ / "marked";
    Put(marked, "marked");
    // The kernel's form of an access list: a version, then tag, permissions and id per entry:
    // the owner rw, another user rw, the group r, the mask rw, others r.
    struct AclEntry {
        // Two, two and four bytes leave no padding, so the array can be copied as raw bytes.
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    constexpr std::uint32_t Anyone = 0xFFFFFFFF;
    // The kernel wants the entries in this order, and a mask entry as soon as a named user is
    // listed.
    const AclEntry entries[] = {
        {0x01, 06, Anyone}, {0x02, 06, OtherUser}, {0x04, 04, Anyone},
        {0x10, 06, Anyone}, {0x20, 04, Anyone},
    };
    // The explicit 4 keeps the null bytes; with five entries of 8 bytes the list is 44 bytes long.
    std::string acl("\x02\0\0\0", 4);
    acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
    const std::size_t aclBytes = acl.size();
    const bool hasAcl =
        ::setxattr(marked.c_str(), "system.posix_acl_access", acl.data(), aclBytes, 0) == 0;
    const bool hasUser = ::setxattr(marked.c_str(), "user.tovak-test", "1", 1, 0) == 0;
    WriteFile(marked, "still marked");
    EXPECT_EQ(Slurp(marked), "still marked");
    char value[256] = {};
    if (hasAcl) {
        EXPECT_EQ(::getxattr(marked.c_str(), "system.posix_acl_access", value, sizeof value),
                  static_cast<ssize_t>(aclBytes));
        EXPECT_EQ(std::memcmp(value, acl.data(), aclBytes), 0);
    }
    if (hasUser) {
        EXPECT_EQ(::getxattr(marked.c_str(), "user.tovak-test", value, sizeof value), 1);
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
    // Both names lead to this process's own descriptor. A rename would leave fd on the old inode
    // and lose "after" from the log, and truncating would lose "before".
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
    // Opening a pipe waits for the other end, so writing and reading need two processes. Slurp in
    // the parent ends when the child closes its end.
    pid_t writer = ::fork();
    if (writer == 0) {
        // An exception that left this block would carry the child on into the test runner as a
        // second copy.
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
    // Control characters are valid in a file name, so this write succeeds; only a message has to
    // escape them.
    EXPECT_EQ(MessageOf([&] { WriteFile(folder_ / "e\x1b[2J", "x"); }), "(no failure)");
    ASSERT_EQ(::mkdir((folder_ / "d\x1b]0;t\a").c_str(), 0700), 0);
    EXPECT_EQ(MessageOf([&] { WriteFile(folder_ / "d\x1b]0;t\a", "x"); }),
              "Access to the path '" + folder_.string() + "/d\\u001B]0;t\\u0007' is denied.");
}

TEST_P(FileWriting, AFolderTovakCannotWriteStillTakesAWritableFilesContent) {
    if (!IsRoot())
        GTEST_SKIP() << "needs root to act as another user";
    ::chmod(folder_.c_str(), 0755);
    // The chmod above lets Nobody pass through the folder. This one belongs to root, so Nobody
    // cannot create a temporary file in it and can only write into the existing file.
    const fs::path closed = folder_ / "closed";
    ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
    const fs::path mine = closed / "mine";
    Put(mine, "earlier content", 0644);
    ASSERT_EQ(::chown(mine.c_str(), Nobody, Nobody), 0);
    const ino_t inode = Stat(mine).st_ino;
    auto [status, message] = InChild([&] {
        BecomeNobody();
        return MessageOf([&] { WriteFile(mine, "new"); });
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(message, "(no failure)");
    EXPECT_EQ(Slurp(mine), "new");
    EXPECT_EQ(Stat(mine).st_ino, inode);
    EXPECT_EQ(Stat(mine).st_uid, Nobody);
    EXPECT_EQ(Entries(closed), std::vector<std::string>{"mine"});
}

TEST_P(FileWriting, AReadOnlyTargetIsRefusedNeverReplaced) {
    if (!IsRoot())
        GTEST_SKIP() << "needs root to act as another user";
    ::chmod(folder_.c_str(), 0755);
    const fs::path open = folder_ / "open";
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    // Owning the folder lets Nobody rename over both files, so the files' own permissions have to
    // be what stops the write.
    ASSERT_EQ(::chown(open.c_str(), Nobody, Nobody), 0);
    const fs::path guarded = open / "guarded";
    Put(guarded, "keep me", 0644); // root's, in a folder the user may write
    const fs::path ownReadOnly = open / "own-read-only";
    Put(ownReadOnly, "keep me too", 0444);
    ASSERT_EQ(::chown(ownReadOnly.c_str(), Nobody, Nobody), 0);
    for (const fs::path& target : {guarded, ownReadOnly}) {
        const ino_t inode = Stat(target).st_ino;
        const std::string earlier = Slurp(target);
        auto [status, message] = InChild([&] {
            BecomeNobody();
            return MessageOf([&] { WriteFile(target, "replaced"); });
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(message, "Access to the path '" + target.string() + "' is denied.");
        EXPECT_EQ(Slurp(target), earlier);
        EXPECT_EQ(Stat(target).st_ino, inode);
    }
    // Beside them the user's own files are made and replaced; one whose group the user is not
    // in keeps that group.
    const fs::path own = open / "own";
    Put(own, "earlier", 0640);
    // The child is in no group but Nobody's, so a new file could not be given group 0; the group
    // stays only if the file itself is kept.
    ASSERT_EQ(::chown(own.c_str(), Nobody, 0), 0);
    auto [status, message] = InChild([&] {
        BecomeNobody();
        return MessageOf([&] {
            WriteFile(own, "replaced");
            WriteFile(open / "fresh", "made");
        });
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(message, "(no failure)");
    EXPECT_EQ(Slurp(own), "replaced");
    EXPECT_EQ(Stat(own).st_mode & 07777, 0640u);
    EXPECT_EQ(Stat(own).st_gid, 0u);
    EXPECT_EQ(Slurp(open / "fresh"), "made");
    EXPECT_EQ(Stat(open / "fresh").st_uid, Nobody);
    EXPECT_EQ(Entries(open),
              (std::vector<std::string>{"fresh", "guarded", "own", "own-read-only"}));
}

TEST_P(FileWriting, AFileSizeLimitFailsTheWriteAndLeavesNothing) {
    const fs::path target = folder_ / "big";
    Put(target, "small");
    auto [status, message] = InChild([&] {
        // Writing past the limit raises SIGXFSZ, which by default ends the process. Restoring the
        // default makes the test prove that the writer deals with the signal, as the child has to
        // exit normally.
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{1 << 16, 1 << 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return MessageOf([&] { WriteFile(target, std::string(1 << 20, 'x')); }) + "|" +
               MessageOf([&] { WriteFile(folder_ / "new", std::string(1 << 20, 'x')); });
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(message, target.string() + ": File too large|" + (folder_ / "new").string() +
                           ": File too large");
    EXPECT_EQ(Slurp(target), "small");
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{"big"});
}

TEST_P(FileWriting, ASignalMidWriteLeavesNoTemporaryFile) {
    const fs::path target = folder_ / "target";
    Put(target, "earlier");
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // This pipe tells the parent that both files hold bytes, so the signal cannot come too
        // early.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        auto [status, message] = InChild(
            [&] {
                ::close(ready[0]);
                for (const fs::path& written : {target, folder_ / "fresh"}) {
                    // Two files at once, one replacing and one new.
                    static std::optional<ReplacingFile> files[2];
                    // Static storage keeps both files open and uncommitted until the signal;
                    // locals would be destroyed at the end of each turn.
                    files[written == target ? 0 : 1].emplace(written);
                    files[written == target ? 0 : 1]->Write(std::string(1 << 16, 'x'));
                }
                (void)!::write(ready[1], "!", 1);
                for (;;)
                    ::pause();
                return std::string();
            },
            [&](pid_t child) {
                ::close(ready[1]);
                char byte = 0;
                EXPECT_EQ(::read(ready[0], &byte, 1), 1);
                ::close(ready[0]);
                ::kill(child, signal);
            });
        // The signal itself has to end the child, not an exit from a handler, so that whoever
        // waits sees the true cause.
        ASSERT_TRUE(WIFSIGNALED(status)) << signal;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(Slurp(target), "earlier");
        EXPECT_EQ(Entries(folder_), std::vector<std::string>{"target"}) << signal;
    }
}

TEST_P(FileWriting, AFolderDescriptorNeverFollowsALink) {
    const fs::path outside = folder_ / "outside";
    Put(outside, "outside");
    const fs::path inside = folder_ / "inside";
    ASSERT_EQ(::mkdir(inside.c_str(), 0700), 0);
    ASSERT_EQ(::symlink("../outside", (inside / "link").c_str()), 0);
    const int fd = ::open(inside.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Here the link is replaced by a regular file, while WriteFile with a path writes to the file
    // behind a link.
    WriteFileAt(fd, "link", inside / "link", "written inside");
    WriteFileAt(fd, "plain", "shown/plain", [](ReplacingFile& file) {
        file.Write("in ");
        file.Write("pieces");
    });
    // A name that leaves the folder is refused, and the message quotes the path given for show,
    // not the name.
    EXPECT_EQ(MessageOf([&] { WriteFileAt(fd, "../outside", "shown", "x"); }),
              "Access to the path 'shown' is denied.");
    ::close(fd);
    EXPECT_EQ(Slurp(outside), "outside");
    EXPECT_TRUE(S_ISREG(Stat(inside / "link").st_mode));
    EXPECT_EQ(Slurp(inside / "link"), "written inside");
    EXPECT_EQ(Slurp(inside / "plain"), "in pieces");
    EXPECT_EQ(Entries(inside), (std::vector<std::string>{"link", "plain"}));
}

TEST_P(FileWriting, APathFollowsItsLinkToTheFile) {
    const fs::path real = folder_ / "real";
    Put(real, "earlier", 0640);
    ASSERT_EQ(::symlink("real", (folder_ / "link").c_str()), 0);
    WriteFile(folder_ / "link", "through the link");
    EXPECT_TRUE(S_ISLNK(Stat(folder_ / "link").st_mode));
    EXPECT_EQ(Slurp(real), "through the link");
    EXPECT_EQ(Stat(real).st_mode & 07777, 0640u);
    // A link to nothing is followed too, so the write creates "missing".
    ASSERT_EQ(::symlink("missing", (folder_ / "dangling").c_str()), 0);
    WriteFile(folder_ / "dangling", "made");
    EXPECT_EQ(Slurp(folder_ / "missing"), "made");
    EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"dangling", "link", "missing", "real"}));
}

TEST(Spool, HoldsBytesWithoutANameAndGivesThemBack) {
    Spool spool;
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        // Lengths run from 10,000 to 10,039, 400,780 bytes in all, and neighbours differ in
        // letter, so a lost or misplaced piece shows.
        std::string piece(10000 + i, static_cast<char>('a' + i % 26));
        spool.Write(piece);
        expected += piece;
    }
    std::string back;
    std::size_t largest = 0;
    spool.ReadBack([&](std::string_view bytes) {
        back.append(bytes);
        largest = std::max(largest, bytes.size());
    });
    EXPECT_EQ(back, expected);
    EXPECT_EQ(spool.Size(), expected.size());
    // No piece may be over 65,536 bytes, so this content takes at least seven calls.
    EXPECT_LE(largest, std::size_t{1} << 16);
}

// The lambda names each run, so a failure tells which kind of temporary file was in use.
INSTANTIATE_TEST_SUITE_P(Temporaries, FileWriting, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Named" : "Unnamed"; });

} // namespace
} // namespace tovak::cli::files
