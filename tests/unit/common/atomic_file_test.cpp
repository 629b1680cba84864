/*
 * Tests ReplaceFileContents and AtomicFile, which write new bytes into a temporary file in the
 * target's directory and rename it over the target, so the target holds either its old bytes or
 * the new ones. Each test runs in a fresh scratch directory owned by the fixture. Each checks
 * contents, inode, mode and the sorted directory listing, where a leftover temporary would show up
 * as an extra name. Calls that need resource limits or another user id run in a forked child
 * through InChild, and failure cases expect a specific errno value with the target unchanged.
 */
#include "common/atomic_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace korvel {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class AtomicFileTest : public ::testing::Test {
  protected:
    AtomicFileTest() {
        // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the name of the
        // directory it created.
        std::string pattern = (fs::temp_directory_path() / "korvel-atomic-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        root_ = pattern;
    }
    ~AtomicFileTest() override {
        std::error_code ec;
        // The root is opened first, since iterating into it needs read and search permission.
        fs::permissions(root_, fs::perms::all, ec);
        // Locked directories are opened up again so that everything can go.
        for (const auto& e : fs::recursive_directory_iterator(root_, ec)) {
            // is_directory follows links, so a link to a directory is skipped; otherwise
            // permissions would be changed through the link.
            if (e.is_directory(ec) && !e.is_symlink(ec)) {
                fs::permissions(e.path(), fs::perms::all, ec);
            }
        }
        fs::remove_all(root_, ec);
    }

    std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
    // The mode is set with chmod after writing, so the umask does not affect it: a call with 0444
    // leaves a read-only file even though the stream created it writable.
    void Write(const std::string& rel, const std::string& bytes, mode_t mode = 0644) const {
        fs::create_directories(fs::path(Path(rel)).parent_path());
        std::ofstream(Path(rel), std::ios::binary) << bytes;
        ::chmod(Path(rel).c_str(), mode);
    }
    std::string Read(const std::string& rel) const {
        std::ifstream in(Path(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    mode_t Mode(const std::string& rel) const {
        struct stat st {};
        ::stat(Path(rel).c_str(), &st);
        // Only permission and setuid, setgid and sticky bits are kept: a regular file's 0100640
        // gives 0640.
        return st.st_mode & 07777;
    }
    // Names in a directory of the scratch tree, sorted: no temporary file may stay behind.
    Names Listing(const std::string& rel = "") const {
        Names names;
        for (const auto& e : fs::directory_iterator(rel.empty() ? root_ : Path(rel))) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string root_;
};

// Runs `body` in a child process and returns what it returns (an errno value), so that
// process-wide changes (resource limits, the user id) stay out of the test process.
int InChild(const std::function<int()>& body) {
    // The child leaves through _exit, so no exit handlers or test-framework teardown run twice.
    // Only the low 8 bits of the value survive, which errno values and 100 fit. Fork or wait
    // failure and a child killed by a signal all give -1.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(AtomicFileTest, ReplacesTheTargetByANewFileKeepingItsMode) {
    Write("data.bin", "old contents", 0640);
    struct stat before {};
    ASSERT_EQ(::stat(Path("data.bin").c_str(), &before), 0);

    EXPECT_EQ(ReplaceFileContents(Path("data.bin"), "new"), 0);
    struct stat after {};
    ASSERT_EQ(::stat(Path("data.bin").c_str(), &after), 0);
    EXPECT_EQ(Read("data.bin"), "new");
    // A changed inode shows the target was renamed over rather than rewritten in place; the old
    // 0640 mode is carried to the new file.
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file renamed over the old one";
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(Listing(), Names{"data.bin"});
}

TEST_F(AtomicFileTest, PermissionsOfNewFilesAndFixedModes) {
    Write("private.bin", "x", 0600);
    AtomicFileOptions executable;
    executable.mode = 0755;
    const struct {
        const char* what;
        const char* name;
        mode_t umask;
        AtomicFileOptions options;
        mode_t want;
    } cases[] = {
        {"new file, umask 022", "a.bin", 022, {}, 0644},
        {"new file, umask 077", "b.bin", 077, {}, 0600},
        {"fixed mode over an existing file", "private.bin", 077, executable, 0755},
        {"fixed mode for a new file, umask ignored", "c.bin", 077, executable, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The umask is process-wide, so it is restored straight after the call, before the checks.
        const mode_t saved = ::umask(c.umask);
        EXPECT_EQ(ReplaceFileContents(Path(c.name), "bytes", c.options), 0);
        ::umask(saved);
        EXPECT_EQ(Mode(c.name), c.want);
        EXPECT_EQ(Read(c.name), "bytes");
    }
    EXPECT_EQ(Listing(), (Names{"a.bin", "b.bin", "c.bin", "private.bin"}));
}

TEST_F(AtomicFileTest, PositionedWritesAndAFlushBeforeTheCommit) {
    AtomicFile file;
    ASSERT_EQ(file.Create(Path("out.bin")), 0);
    EXPECT_TRUE(file.is_open());
    EXPECT_EQ(file.target(), Path("out.bin"));
    EXPECT_EQ(file.Write("hello world"), 0);
    // WriteAt overwrites at an offset without moving the append point: "hello world" becomes
    // "hello WORLD", and the later "!" still goes after the last byte.
    EXPECT_EQ(file.WriteAt(6, "WORLD", 5), 0);
    EXPECT_EQ(file.Write("!"), 0);
    EXPECT_FALSE(fs::exists(Path("out.bin"))) << "nothing appears before the commit";
    // Flush closes the file, but the target appears only at Commit; after Commit the object holds
    // nothing, so Write and Commit give EBADF.
    EXPECT_EQ(file.Flush(), 0);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.Flush(), 0) << "a second flush has nothing to do";
    EXPECT_EQ(file.Commit(), 0);
    EXPECT_EQ(Read("out.bin"), "hello WORLD!");
    EXPECT_EQ(Listing(), Names{"out.bin"});
    // Nothing pending any more.
    EXPECT_EQ(file.Write("x"), EBADF);
    EXPECT_EQ(file.Commit(), EBADF);
}

TEST_F(AtomicFileTest, SymlinksAreWrittenThroughAndStay) {
    Write("real/target.txt", "old");
    fs::create_directory(Path("links"));
    fs::create_directory_symlink("../real", Path("links/dir"));
    fs::create_symlink("../real/target.txt", Path("links/relative"));
    fs::create_symlink(Path("real/target.txt"), Path("links/absolute"));
    fs::create_symlink("relative", Path("links/chain"));
    fs::create_symlink("../real/fresh.txt", Path("links/dangling"));
    // Each case writes through a link and checks the file it resolves to: the chain goes through
    // "relative", and the dangling link gets its missing file created.
    const struct {
        const char* link;
        const char* written;  // the file that must hold the bytes afterwards
    } cases[] = {
        {"links/relative", "real/target.txt"},
        {"links/absolute", "real/target.txt"},
        {"links/chain", "real/target.txt"},
        {"links/dir/target.txt", "real/target.txt"},  // a link on the way, not at the end
        {"links/dangling", "real/fresh.txt"},         // the missing file is created
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string bytes = std::string("via ") + c.link;
        EXPECT_EQ(ReplaceFileContents(Path(c.link), bytes), 0);
        EXPECT_EQ(Read(c.written), bytes);
    }
    // Afterwards the links directory has exactly its five names, each still a link, so no link was
    // replaced by a regular file.
    EXPECT_EQ(Listing("links"), (Names{"absolute", "chain", "dangling", "dir", "relative"}));
    for (const auto& name : Listing("links")) {
        EXPECT_TRUE(fs::is_symlink(Path("links/" + name))) << name;
    }
    EXPECT_EQ(Listing("real"), (Names{"fresh.txt", "target.txt"}));
}

TEST_F(AtomicFileTest, FailuresKeepTheTargetAndLeaveNoTemporary) {
    Write("plain.txt", "not a directory");
    Write("full/dir/inside.txt", "keep me");
    fs::create_symlink("loop-b", Path("loop-a"));
    fs::create_symlink("loop-a", Path("loop-b"));
    AtomicFileOptions writable;
    writable.require_writable = true;
    const struct {
        const char* what;
        const char* path;
        AtomicFileOptions options;
        int want;
    } cases[] = {
        {"directory missing", "nodir/x.bin", {}, ENOENT},
        {"parent is a file", "plain.txt/x.bin", {}, ENOTDIR},
        {"target is a directory, found at the rename", "full/dir", {}, EISDIR},
        {"target is a directory, refused at once", "full/dir", writable, EISDIR},
        {"symlink loop", "loop-a", {}, ELOOP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReplaceFileContents(Path(c.path), "new bytes", c.options), c.want);
    }
    // The listings of the root and of full show no temporary left from any failing case, and the
    // directory's contents are untouched.
    EXPECT_EQ(Listing(), (Names{"full", "loop-a", "loop-b", "plain.txt"}));
    EXPECT_EQ(Listing("full"), Names{"dir"});
    EXPECT_EQ(Read("full/dir/inside.txt"), "keep me");
    EXPECT_EQ(Read("plain.txt"), "not a directory");
}

TEST_F(AtomicFileTest, AnAbandonedReplacementLeavesTheTargetAsItWas) {
    Write("keep.txt", "original");
    {
        AtomicFile file;
        ASSERT_EQ(file.Create(Path("keep.txt")), 0);
        ASSERT_EQ(file.Write("half of it"), 0);
        EXPECT_EQ(Listing().size(), 2u) << "the temporary file sits beside the target";
    }
    EXPECT_EQ(Read("keep.txt"), "original");
    EXPECT_EQ(Listing(), Names{"keep.txt"});

    AtomicFile file;
    ASSERT_EQ(file.Create(Path("keep.txt")), 0);
    ASSERT_EQ(file.Write("again"), 0);
    file.Discard();
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.Commit(), EBADF);
    EXPECT_EQ(Read("keep.txt"), "original");
    EXPECT_EQ(Listing(), Names{"keep.txt"});
}

// A file size limit makes the disk "full" after 1000 bytes: the write stops short, then
// fails, and the half-written temporary file must go.
TEST_F(AtomicFileTest, AWriteThatRunsOutOfRoomLeavesTheTargetIntact) {
    Write("big.bin", "previous version");
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the child,
    // which InChild would report as -1. The value 100 marks a failed setrlimit, apart from any
    // errno value.
    const int err = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1000, 1000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
        return ReplaceFileContents(Path("big.bin"), std::string(64 * 1024, 'z'));
    });
    EXPECT_EQ(err, EFBIG);
    EXPECT_EQ(Read("big.bin"), "previous version");
    EXPECT_EQ(Listing(), Names{"big.bin"});
}

// Run without the right to write (as an ordinary user even when the tests run as root).
TEST_F(AtomicFileTest, AnUnwritableDirectoryOrFileReportsFailureAndKeepsTheTarget) {
    Write("locked/target.txt", "untouchable", 0644);
    Write("open/readonly.txt", "read only", 0444);
    ::chmod(Path("locked").c_str(), 0555);
    ::chmod(Path("open").c_str(), 0777);
    ::chmod(root_.c_str(), 0755);
    const auto as_user = [](const std::function<int()>& body) {
        return InChild([&] {
            // Root passes permission checks, so the child drops supplementary groups, then the
            // group id before the user id, since after setuid it could no longer change its group;
            // 100 marks a failed drop.
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                return 100;
            }
            return body();
        });
    };
    AtomicFileOptions writable;
    writable.require_writable = true;

    // The temporary cannot be created in the 0555 directory, so the call fails with EACCES.
    EXPECT_EQ(as_user([&] { return ReplaceFileContents(Path("locked/target.txt"), "new"); }),
              EACCES);
    // require_writable checks the target's own write permission, so the 0444 file is refused even
    // though its directory is writable.
    EXPECT_EQ(
        as_user([&] { return ReplaceFileContents(Path("open/readonly.txt"), "new", writable); }),
        EACCES);
    EXPECT_EQ(Read("locked/target.txt"), "untouchable");
    EXPECT_EQ(Read("open/readonly.txt"), "read only");
    EXPECT_EQ(Listing("locked"), Names{"target.txt"});
    EXPECT_EQ(Listing("open"), Names{"readonly.txt"});

    // Without the check only the directory's permission counts, and the mode stays.
    EXPECT_EQ(as_user([&] { return ReplaceFileContents(Path("open/readonly.txt"), "new"); }), 0);
    EXPECT_EQ(Read("open/readonly.txt"), "new");
    // The replacement takes the target's 0444 mode, as in the first test, even though the bytes
    // changed.
    EXPECT_EQ(Mode("open/readonly.txt"), 0444u);
}

}  // namespace
}  // namespace korvel
