/*
 * Covers the mapping between program paths in Windows form and host paths. MapPath resolves drive
 * letters, backslashes, "." and ".." and matches each name case-insensitively against real entries
 * below the current directory; ToWindowsPath goes the other way. DriveOfHostPath picks the drive
 * whose KORVEL_DRIVE_<letter> directory holds a host path. The PathsTest fixture builds a scratch
 * tree, clears every drive variable and changes into the tree, so results depend only on the files
 * it writes and the overrides a test sets, and it restores both afterwards. The name-part
 * functions work on strings alone.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "temp_tree.h"

namespace korvel::platform {
namespace {

using testing::TempTree;

// Backslashed Windows form of a host directory on the root drive: "/tmp/x" -> "\tmp\x".
std::string Backslashed(std::string host) {
    // Only forward slashes change, so a leading "/" becomes a leading backslash, giving a rooted
    // path with no drive letter.
    for (char& c : host) {
        if (c == '/') c = '\\';
    }
    return host;
}

// Runs each test inside a scratch tree, with no drive overrides unless the test sets
// them, and puts the working directory and the environment back afterwards.
class PathsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // canonical resolves any symlinks in the scratch directory's path. root_ is therefore the
        // same spelling that the working directory has after the chdir below, which is what
        // absolute expectations are built from.
        root_ = std::filesystem::canonical(tree_.root()).string();
        old_cwd_ = std::filesystem::current_path().string();
        // All 26 drive variables are saved and then cleared before any case runs, so overrides
        // left in the environment cannot change which drive a path maps to.
        for (char c = 'A'; c <= 'Z'; ++c) {
            std::string name = std::string("KORVEL_DRIVE_") + c;
            if (const char* v = std::getenv(name.c_str())) saved_env_[name] = v;
            ::unsetenv(name.c_str());
        }
        tree_.Write("data/scores.txt", "1");
        tree_.Write("data/levels/level1.dat", "1");
        // These two names differ only in case, so the cases can show that an exact spelling wins
        // and that otherwise the first match in byte order is taken.
        tree_.Write("README.txt", "exact upper");
        tree_.Write("readme.TXT", "lower");
        tree_.Write(
            "\xC3\x9C"
            "ber.txt",
            "umlaut");  // "Über.txt" in UTF-8
        // ddrive and ddrivex share a name prefix. ddrivex exists to show that a directory whose
        // name merely starts with an override's name is not inside it.
        tree_.Write("ddrive/games/hi.dat", "1");
        tree_.MakeDir("ddrivex");
        // The chdir comes last, once the tree exists, because relative program paths resolve
        // against the current directory.
        ASSERT_EQ(::chdir(root_.c_str()), 0);
    }
    void TearDown() override {
        // The old working directory comes back first; then each variable that was set before is
        // restored and each that was not is unset again.
        EXPECT_EQ(::chdir(old_cwd_.c_str()), 0);
        for (char c = 'A'; c <= 'Z'; ++c) {
            std::string name = std::string("KORVEL_DRIVE_") + c;
            auto it = saved_env_.find(name);
            if (it != saved_env_.end()) {
                ::setenv(name.c_str(), it->second.c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    // Setting KORVEL_DRIVE_<letter> maps that drive to dir; the final 1 lets it replace a value
    // set earlier in the same test.
    void SetDrive(char letter, const std::string& dir) {
        ::setenv((std::string("KORVEL_DRIVE_") + letter).c_str(), dir.c_str(), 1);
    }

    TempTree tree_;
    std::string root_;

  private:
    std::string old_cwd_;
    std::map<std::string, std::string> saved_env_;
};

struct MapCase {
    const char* program_path;  // Windows-1252
    const char* host_path;     // expected, relative to the current directory
};

TEST_F(PathsTest, RelativePathsResolveCaseInsensitivelyBelowTheCurrentDirectory) {
    // Program paths resolve one component at a time. Repeated or mixed separators collapse, "."
    // drops out, and ".." removes the previous component by name even if that directory does not
    // exist. Once a component has no match, it and the rest keep the program's spelling. A
    // trailing separator stays, "DATA\\.." gives ".", and an empty path stays empty.
    const MapCase cases[] = {
        {"DATA\\Scores.TXT", "data/scores.txt"},
        {"data/scores.txt", "data/scores.txt"},
        {"Data/LEVELS\\Level1.DAT", "data/levels/level1.dat"},
        {"DATA\\\\Scores.TXT", "data/scores.txt"},
        {"DATA//\\Scores.TXT", "data/scores.txt"},
        {"DATA\\", "data/"},
        {".\\DATA\\.\\SCORES.TXT", "data/scores.txt"},
        {"DATA\\LEVELS\\..\\SCORES.TXT", "data/scores.txt"},
        {"NOWHERE\\..\\DATA\\SCORES.TXT", "data/scores.txt"},  // ".." by name, as Windows
        {"DATA\\NewDir\\New.TXT", "data/NewDir/New.TXT"},      // missing tail keeps spelling
        {"Missing\\Data\\X", "Missing/Data/X"},
        {"DATA\\Gr\xF6\xDF"
         "e.txt",
         "data/Gr\xC3\xB6\xC3\x9F"
         "e.txt"},
        {"\xDC"
         "ber.txt",
         "\xC3\x9C"
         "ber.txt"},  // Windows-1252 name -> UTF-8 file
        {"\xFC"
         "BER.TXT",
         "\xC3\x9C"
         "ber.txt"},                   // and its case folds too
        {"README.txt", "README.txt"},  // exact spelling wins
        {"readme.TXT", "readme.TXT"},
        {"ReadMe.Txt", "README.txt"},  // two candidates: the first in byte order
        {"..\\x", "../x"},
        {"..\\..\\x", "../../x"},
        {".", "."},
        {"DATA\\..", "."},
        {"", ""},
    };
    for (const MapCase& c : cases) {
        EXPECT_EQ(MapPath(c.program_path), c.host_path) << "program path: " << c.program_path;
    }
}

TEST_F(PathsTest, DriveLettersAndRootedPaths) {
    // Prefixing "C:" to win_root names the scratch tree as a rooted Windows path on drive C.
    std::string win_root = Backslashed(root_);  // "\tmp\korvel-..."
    // Without an override every letter maps to the host root, so C: and Q: reach the same place,
    // and ".." at a drive root stays at "/". "C:" with no separator is relative because C is the
    // current drive here, and a UNC path keeps its two leading slashes.
    const struct {
        std::string program_path;
        std::string host_path;
    } cases[] = {
        {"C:" + win_root + "\\DATA\\SCORES.TXT", root_ + "/data/scores.txt"},
        {"c:" + win_root + "\\data\\Scores.txt", root_ + "/data/scores.txt"},
        {win_root + "\\Data\\Scores.Txt", root_ + "/data/scores.txt"},
        {root_ + "/DATA/SCORES.TXT", root_ + "/data/scores.txt"},
        {"C:\\", "/"},
        {"\\", "/"},
        {"C:\\..\\..", "/"},
        {"Q:" + win_root + "\\DATA", root_ + "/data"},  // drives without override are "/"
        {"C:DATA\\SCORES.TXT", "data/scores.txt"},      // drive-relative on the current drive
        {"C:", "."},
        {"\\\\server\\share\\Dir\\File.txt", "//server/share/Dir/File.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MapPath(c.program_path), c.host_path) << "program path: " << c.program_path;
    }
}

TEST_F(PathsTest, DriveOverrideFromTheEnvironment) {
    SetDrive('D', root_ + "/ddrive");
    SetDrive('E', root_ + "/ddrive/");  // a trailing slash is allowed
    // D and E point at the same directory, E with a trailing slash, so both give the same result;
    // each expected path is appended to root_ in the loop. ".." stops at D's directory, so
    // "D:\\..\\..\\DATA" lands in ddrive/DATA, spelled as given since it does not exist. "D:GAMES"
    // is drive-relative, but D is not the current drive, so it starts from D's root.
    const MapCase cases[] = {
        {"D:\\Games\\HI.DAT", "/ddrive/games/hi.dat"},
        {"d:/games/hi.dat", "/ddrive/games/hi.dat"},
        {"E:\\GAMES\\HI.DAT", "/ddrive/games/hi.dat"},
        {"D:\\", "/ddrive"},
        {"D:\\..\\..\\DATA", "/ddrive/DATA"},  // ".." cannot leave the drive
        {"D:GAMES", "/ddrive/games"},          // not the current drive: from its root
        {"D:\\Games\\New.DAT", "/ddrive/games/New.DAT"},
    };
    for (const MapCase& c : cases) {
        EXPECT_EQ(MapPath(c.program_path), root_ + c.host_path) << c.program_path;
    }
}

TEST_F(PathsTest, RootedPathsUseTheDriveOfTheCurrentDirectory) {
    SetDrive('D', root_ + "/ddrive");
    // Inside ddrive/games the current drive becomes D. A rooted path without a letter then starts
    // at D's directory, "D:HI.DAT" stays relative to the current directory, and C still maps to
    // the host root.
    ASSERT_EQ(::chdir((root_ + "/ddrive/games").c_str()), 0);
    EXPECT_EQ(DriveOfHostPath("."), 'D');
    EXPECT_EQ(MapPath("\\GAMES\\HI.DAT"), root_ + "/ddrive/games/hi.dat");
    EXPECT_EQ(MapPath("D:HI.DAT"), "hi.dat");  // the current drive: relative
    EXPECT_EQ(MapPath("C:" + Backslashed(root_) + "\\DATA"), root_ + "/data");
}

TEST_F(PathsTest, DriveOfHostPathPrefersTheLongestOverride) {
    // E's directory lies inside D's, so the deepest matching override wins: hi.dat under games
    // gives E, and another path under ddrive gives D.
    SetDrive('D', root_ + "/ddrive");
    SetDrive('E', root_ + "/ddrive/games");
    EXPECT_EQ(DriveOfHostPath(root_ + "/ddrive/games/hi.dat"), 'E');
    EXPECT_EQ(DriveOfHostPath(root_ + "/ddrive/x"), 'D');
    EXPECT_EQ(DriveOfHostPath(root_ + "/ddrivex"), 'C');  // a name prefix is not a parent
    EXPECT_EQ(DriveOfHostPath("/usr"), 'C');
    // With C overridden to a subdirectory, /usr falls under no override and is reported as F, the
    // letter after the taken C, D and E.
    SetDrive('C', root_ + "/data");
    EXPECT_EQ(DriveOfHostPath("/usr"), 'F') << "the first drive left on the host root";
}

TEST_F(PathsTest, ToWindowsPathGivesDriveLettersAndBackslashes) {
    // UTF-8 names convert back to Windows-1252, and a character that has no Windows-1252 form
    // becomes "?". Paths under ddrive take D with the rest relative to it, while ddrivex stays on
    // C. Relative paths only swap slashes for backslashes, and a trailing slash stays.
    SetDrive('D', root_ + "/ddrive");
    const struct {
        std::string host_path;
        std::string program_path;
    } cases[] = {
        {"/", "C:\\"},
        {"/home/ann", "C:\\home\\ann"},
        {"/home/ann/", "C:\\home\\ann\\"},
        {"rel/x.txt", "rel\\x.txt"},
        {"/x/Gr\xC3\xB6\xC3\x9F"
         "e",
         "C:\\x\\Gr\xF6\xDF"
         "e"},
        {"/x/\xE6\x97\xA5", "C:\\x\\?"},  // no such character in Windows-1252
        {root_ + "/ddrive/games", "D:\\games"},
        {root_ + "/ddrive", "D:\\"},
        {root_ + "/ddrivex", "C:" + Backslashed(root_) + "\\ddrivex"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToWindowsPath(c.host_path), c.program_path) << c.host_path;
    }
}

TEST_F(PathsTest, PathsRoundTripThroughTheProgramForm) {
    SetDrive('D', root_ + "/ddrive");
    // Each path exists and uses only characters Windows-1252 can hold, so ToWindowsPath loses
    // nothing and MapPath finds the same spelling again.
    for (std::string host : {root_ + "/data/scores.txt", root_ + "/ddrive/games/hi.dat",
                             root_ + "/\xC3\x9C"
                                     "ber.txt",
                             std::string("/")}) {
        EXPECT_EQ(MapPath(ToWindowsPath(host)), host);
    }
}

TEST(PathNamePartsTest, SplitAsTheProgramFunctionsDo) {
    const struct {
        const char* path;
        const char* split_name;
        const char* file_name;
        const char* directory;
        const char* extension;
    } cases[] = {
        {"C:\\DIR\\FILE.TXT", "FILE.TXT", "FILE.TXT", "C:\\DIR\\", ".TXT"},
        {"C:FILE.TXT", "FILE.TXT", "FILE.TXT", "C:", ".TXT"},
        {"dir/sub:x", "x", "sub:x", "dir/sub:", ""},
        {"x/y.z", "y.z", "y.z", "", ".z"},
        {"a.b\\c", "c", "c", "a.b\\", ".b\\c"},
        {"DIR\\", "", "", "DIR\\", ""},
        {"ARCHIVE.TAR.GZ", "ARCHIVE.TAR.GZ", "ARCHIVE.TAR.GZ", "", ".GZ"},
        {"NAME", "NAME", "NAME", "", ""},
        {"", "", "", "", ""},
    };
    // The four functions split differently. SplitName also stops at ':' ("x"), where FileNamePart
    // only splits at slashes ("sub:x"). DirectoryPart keeps text up to the last backslash or colon
    // and gives "" for "x/y.z". ExtensionPart starts at the last dot wherever it is, so "a.b\\c"
    // gives ".b\\c".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SplitName(c.path), c.split_name);
        EXPECT_EQ(FileNamePart(c.path), c.file_name);
        EXPECT_EQ(DirectoryPart(c.path), c.directory);
        EXPECT_EQ(ExtensionPart(c.path), c.extension);
    }
}

}  // namespace
}  // namespace korvel::platform
