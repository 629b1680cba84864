/*
 * Tests PreparePrivateDir, which picks a per-user private directory: "korvel" under the runtime
 * directory, then "korvel-<uid>" under the temporary root, then a fresh mkdtemp name beside that.
 * Each fixture case gets its own scratch runtime and temporary directories in a TempTree, and
 * Inspect looks at entries with lstat so that planted symlinks are seen as links. The tests check
 * which candidate wins, that refused entries are reported in `refused` and left untouched, and
 * that the result is always a 0700 directory owned by the caller. FromEnvironment and the
 * process-wide TempDir are covered at the end.
 */
#include "platform/tempdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "temp_tree.h"

namespace korvel::platform {
namespace {

using testing::TempTree;

// Result of lstat on one path; every field stays false or zero when the path does not exist.
struct Info {
    bool exists = false;
    bool is_symlink = false;
    bool is_dir = false;
    mode_t mode = 0;
    uid_t uid = 0;
};

Info Inspect(const std::string& path) {
    Info i;
    struct stat st;
    // lstat rather than stat, so a symlink is described as itself and never as its target.
    if (::lstat(path.c_str(), &st) != 0) return i;
    i.exists = true;
    i.is_symlink = S_ISLNK(st.st_mode);
    i.is_dir = S_ISDIR(st.st_mode);
    // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
    // sticky bits, so a directory can be compared directly with 0700.
    i.mode = st.st_mode & 07777;
    i.uid = st.st_uid;
    return i;
}

// Removes one trailing slash; with the slash left on, lstat would resolve a symlink to its target
// directory.
std::string NoSlash(std::string p) {
    if (!p.empty() && p.back() == '/') p.pop_back();
    return p;
}

// Two scratch directories standing in for $XDG_RUNTIME_DIR and /tmp.
class TempDirTest : public ::testing::Test {
  protected:
    // The runtime directory is made 0700 so that it is acceptable as is; the temporary root is
    // made 0777, reduced by the umask, in the manner of /tmp.
    void SetUp() override {
        xdg_ = tree_.Path("xdg");
        tmp_ = tree_.Path("tmp");
        ASSERT_EQ(::mkdir(xdg_.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(tmp_.c_str(), 0777), 0);
        options_.xdg_runtime_dir = xdg_;
        options_.tmp_root = tmp_;
        options_.uid = ::geteuid();
        shared_tmp_ = tmp_ + "/korvel-" + std::to_string(options_.uid);
    }

    // Checks that `r` names a private directory of ours.
    static void ExpectPrivate(const TempDirResult& r) {
        // An ASSERT here returns only from this helper; `refused` explains why no path came back.
        ASSERT_FALSE(r.path.empty()) << r.refused;
        EXPECT_EQ(r.path.back(), '/');
        Info i = Inspect(NoSlash(r.path));
        EXPECT_TRUE(i.is_dir);
        EXPECT_FALSE(i.is_symlink);
        // The mode must be exactly 0700, without setgid or sticky bits.
        EXPECT_EQ(i.mode, 0700u);
        EXPECT_EQ(i.uid, ::geteuid());
    }

    TempTree tree_;
    std::string xdg_, tmp_, shared_tmp_;
    TempDirOptions options_;
};

TEST_F(TempDirTest, CreatesKorvelInTheRuntimeDirectoryAndReusesIt) {
    TempDirResult r = PreparePrivateDir(options_);
    ExpectPrivate(r);
    EXPECT_EQ(r.path, xdg_ + "/korvel/");
    EXPECT_TRUE(r.shared);
    EXPECT_TRUE(r.refused.empty());

    // The second call finds the directory it made before and returns the same path.
    TempDirResult again = PreparePrivateDir(options_);
    EXPECT_EQ(again.path, r.path);
    EXPECT_TRUE(again.shared);
}

TEST_F(TempDirTest, UnusableRuntimeDirectoryFallsBackToTmp) {
    std::string group_open = tree_.Path("open");
    ASSERT_EQ(::mkdir(group_open.c_str(), 0700), 0);
    // mkdir then chmod, so the 0750 mode does not depend on the umask.
    ASSERT_EQ(::chmod(group_open.c_str(), 0750), 0);
    const struct {
        const char* what;
        std::string xdg;
    } cases[] = {
        {"unset", ""},
        {"relative", "xdg"},
        {"missing", tree_.Path("nope")},
        {"open to the group", group_open},
        {"a file", tree_.Path("file")},
    };
    tree_.Write("file", "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        options_.xdg_runtime_dir = c.xdg;
        TempDirResult r = PreparePrivateDir(options_);
        ExpectPrivate(r);
        EXPECT_EQ(r.path, shared_tmp_ + "/");
        EXPECT_TRUE(r.shared);
    }
    // A runtime directory that is refused must not get an entry made inside it.
    EXPECT_FALSE(Inspect(group_open + "/korvel").exists);
}

TEST_F(TempDirTest, RefusesAPlantedSymlinkWithoutFollowingIt) {
    std::string bait = tree_.Path("bait");
    ASSERT_EQ(::mkdir(bait.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(bait.c_str(), (xdg_ + "/korvel").c_str()), 0);

    TempDirResult r = PreparePrivateDir(options_);
    ExpectPrivate(r);
    EXPECT_EQ(r.path, shared_tmp_ + "/");
    EXPECT_NE(r.refused.find(xdg_ + "/korvel"), std::string::npos) << r.refused;
    // A chmod through the link would have changed bait's 0755.
    EXPECT_EQ(Inspect(bait).mode, 0755u) << "the symlink's target must not be touched";
    EXPECT_TRUE(Inspect(xdg_ + "/korvel").is_symlink);
}

TEST_F(TempDirTest, RefusesAnExistingEntryThatIsNotPrivate) {
    const struct {
        const char* what;
        void (*plant)(const std::string& path);
    } cases[] = {
        {"directory open to others",
         [](const std::string& p) {
             ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
         }},
        {"directory open to the group",
         [](const std::string& p) {
             ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(p.c_str(), 0770), 0);
         }},
        {"regular file", [](const std::string& p) { std::ofstream(p) << "x"; }},
        {"dangling symlink",
         [](const std::string& p) { ASSERT_EQ(::symlink("/nonexistent", p.c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no entry at the shared name and no runtime directory, so the
        // shared name under the temporary root is the candidate being tested.
        std::filesystem::remove_all(shared_tmp_);
        options_.xdg_runtime_dir.clear();
        c.plant(shared_tmp_);
        Info before = Inspect(shared_tmp_);

        TempDirResult r = PreparePrivateDir(options_);
        ExpectPrivate(r);
        EXPECT_FALSE(r.shared);
        // rfind at position 0 is a prefix test.
        EXPECT_EQ(r.path.rfind(shared_tmp_ + "-", 0), 0u) << r.path;  // a fresh mkdtemp name
        EXPECT_FALSE(r.refused.empty());
        Info after = Inspect(shared_tmp_);
        // For the dangling symlink, lstat compares the mode of the link itself.
        EXPECT_EQ(after.mode, before.mode) << "a refused entry is left alone";
        std::filesystem::remove_all(NoSlash(r.path));
    }
}

// With both well-known names planted, each call makes its own directory, so two calls give
// different paths.
TEST_F(TempDirTest, BothWellKnownNamesPlantedGivesAFreshDirectory) {
    ASSERT_EQ(::symlink(tmp_.c_str(), (xdg_ + "/korvel").c_str()), 0);
    ASSERT_EQ(::symlink(tmp_.c_str(), shared_tmp_.c_str()), 0);
    TempDirResult first = PreparePrivateDir(options_);
    TempDirResult second = PreparePrivateDir(options_);
    ExpectPrivate(first);
    ExpectPrivate(second);
    EXPECT_FALSE(first.shared);
    EXPECT_NE(first.path, second.path);
}

TEST_F(TempDirTest, RefusesADirectoryOwnedBySomeoneElse) {
    // Handing a directory to another uid needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
    std::string theirs = xdg_ + "/korvel";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 12345, 12345), 0);
    TempDirResult r = PreparePrivateDir(options_);
    ExpectPrivate(r);
    EXPECT_EQ(r.path, shared_tmp_ + "/");
    EXPECT_NE(r.refused.find("owned by uid 12345"), std::string::npos) << r.refused;
}

// A 0500 directory that we own is changed back to 0700 and used, not refused.
TEST_F(TempDirTest, OwnPrivateDirectoryWithoutWriteAccessIsRepaired) {
    std::string own = xdg_ + "/korvel";
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(own.c_str(), 0500), 0);
    TempDirResult r = PreparePrivateDir(options_);
    ExpectPrivate(r);
    EXPECT_EQ(r.path, own + "/");
}

TEST_F(TempDirTest, StrictUmaskStillGivesAUsableDirectory) {
    // Umask 0277 would take the owner's write and search bits off a new directory; it is restored
    // straight after the call so that later steps see the old mask.
    mode_t old = ::umask(0277);
    TempDirResult r = PreparePrivateDir(options_);
    ::umask(old);
    ExpectPrivate(r);
    EXPECT_EQ(r.path, xdg_ + "/korvel/");
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
  public:
    // The old value is copied at once because a later setenv may overwrite the string that getenv
    // pointed to; a null `value` unsets the variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(TempDirTest, TmpdirIsUsedWhenThereIsNoRuntimeDirectory) {
    struct Case {
        const char* tmpdir;
        std::string expected_root;
    };
    const Case cases[] = {
        {tmp_.c_str(), tmp_},
        {"relative/dir", "/tmp"},  // would move with the current directory
        {nullptr, "/tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
        // Declared inside the loop, so each iteration's variables are restored before the next
        // iteration sets its own.
        ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
        ScopedEnv tmpdir("TMPDIR", c.tmpdir);
        TempDirOptions o = TempDirOptions::FromEnvironment();
        EXPECT_EQ(o.tmp_root, c.expected_root);
        EXPECT_TRUE(o.xdg_runtime_dir.empty());
    }
    ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmpdir("TMPDIR", tmp_.c_str());
    // An end-to-end check: with no runtime directory, TMPDIR leads to the shared name under tmp_.
    TempDirResult r = PreparePrivateDir(TempDirOptions::FromEnvironment());
    ExpectPrivate(r);
    EXPECT_EQ(r.path, shared_tmp_ + "/");
}

TEST(TempDirProcessTest, ProcessDirectoryIsPrivateAndStable) {
    const std::string& dir = TempDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    Info i = Inspect(NoSlash(dir));
    EXPECT_TRUE(i.is_dir);
    EXPECT_EQ(i.mode & 077, 0u);
    // Comparing addresses shows that TempDir returns the same stored string on every call.
    EXPECT_EQ(&TempDir(), &dir);
}

}  // namespace
}  // namespace korvel::platform
