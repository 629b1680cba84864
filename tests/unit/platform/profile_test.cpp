/*
 * Covers the INI profile reader and writer. ReadProfileString and the name-listing functions parse
 * a file whose section and key names match without regard to case. GetPrivateProfileString and
 * WritePrivateProfileString follow the Win32 shape, where absent arguments mean listing or
 * deletion. WriteProfileString, DeleteProfileKey and DeleteProfileSection rewrite a file while
 * keeping every untouched byte, renaming a new file over the old one, keeping its mode, following
 * symlinks and refusing names that are not regular files. ProfileDocument is the in-memory form
 * that parses, takes several changes and serializes once. Each ProfileTest has its own scratch
 * tree, and Ini names a file inside it.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_error.h"
#include "temp_tree.h"

namespace korvel::platform {
namespace {

using testing::TempTree;
using Names = std::vector<std::string>;

// Names of files in the scratch directory (temporary files must not stay behind).
Names DirectoryListing(const std::string& dir) {
    // Only the names are kept, sorted, so comparisons do not depend on the order the directory is
    // iterated in.
    Names names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ProfileTest : public ::testing::Test {
  protected:
    // Defaults to game.ini, the one profile most cases write; other names give extra files in the
    // same tree.
    std::string Ini(const std::string& name = "game.ini") const { return tree_.Path(name); }
    TempTree tree_;
};

// One document read through every rule of the reader.
constexpr char kSample[] =
    "; leading comment=not a key\r\n"
    "orphan=before any section\r\n"
    "[Game]\r\n"
    "Player=Ann\r\n"
    "  Level  =   3   \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Mismatched=\"x'\r\n"
    "Lonely=\"\r\n"
    "Empty=\r\n"
    "Equation=a=b\r\n"
    ";Commented=1\r\n"
    "just some text\r\n"
    "Player=Bob\r\n"
    "\r\n"
    "[Other] trailing text\r\n"
    "Player=Carl\r\n"
    "[gr\xF6\xDF"
    "e]\r\n"
    "Wert=1\r\n"
    "[Open\r\n"
    "k=v\r\n"
    "[GAME]\r\n"
    "Extra=merged\r\n";

TEST_F(ProfileTest, ReadRules) {
    tree_.Write("game.ini", kSample);
    // Each row reads one key from kSample. The first of two equal keys wins, and blanks around
    // names and values go. A value loses one pair of matching quotes and nothing more. A later
    // header for the same section in any case adds to the earlier one. Lines before any header,
    // comment lines and lines without '=' give no key.
    const struct {
        const char* section;
        const char* key;
        const char* value;  // nullptr: the default comes back
    } cases[] = {
        {"Game", "Player", "Ann"},            // first of two equal keys
        {"GAME", "PLAYER", "Ann"},            // names ignore case
        {"game", "level", "3"},               // blanks around names and values
        {"Game", "Quoted", "  spaced  "},     // quotes go, blanks inside stay
        {"Game", "Single", "x"},              // single quotes too
        {"Game", "Mismatched", "\"x'"},       // only a matching pair counts
        {"Game", "Lonely", "\""},             // one quote is no pair
        {"Game", "Empty", ""},                // present but empty: not the default
        {"Game", "Equation", "a=b"},          // the first '=' splits
        {"Game", "Extra", "merged"},          // the second [GAME] adds to the first
        {"Game", ";Commented", nullptr},      // comments are not keys
        {"Game", "just some text", nullptr},  // neither are lines without '='
        {"Game", "orphan", nullptr},          // keys before any section belong to none
        {"Other", "Player", "Carl"},          // text after ']' is ignored
        {"GR\xD6\xDF"
         "E",
         "WERT", "1"},       // Windows-1252 case folding
        {"Open", "k", "v"},  // header without ']'
        {"Game", "Missing", nullptr},
        {"Missing", "Player", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        // A null expected value means the passed default "dflt" must come back, which tells a
        // missing key apart from one whose value is empty.
        EXPECT_EQ(ReadProfileString(Ini(), c.section, c.key, "dflt"), c.value ? c.value : "dflt");
    }
}

TEST_F(ProfileTest, ListsSectionAndKeyNames) {
    tree_.Write("game.ini", kSample);
    // Section names come once each, in first-seen order and first spelling, so the later "[GAME]"
    // adds nothing, and the header without ']' still counts. Key names of a section cover all its
    // parts once each, so "Player", present twice, is listed once and "Extra" from the second part
    // is included.
    EXPECT_EQ(ReadProfileSectionNames(Ini()), (Names{"Game", "Other",
                                                     "gr\xF6\xDF"
                                                     "e",
                                                     "Open"}));
    EXPECT_EQ(ReadProfileKeyNames(Ini(), "game"),
              (Names{"Player", "Level", "Quoted", "Single", "Mismatched", "Lonely", "Empty",
                     "Equation", "Extra"}));
    EXPECT_EQ(ReadProfileKeyNames(Ini(), "Missing"), Names{});

    // The Win32 shape: names each followed by a zero byte.
    EXPECT_EQ(GetPrivateProfileString(std::nullopt, std::nullopt, "x", Ini()),
              std::string("Game\0Other\0gr\xF6\xDF"
                          "e\0Open\0",
                          22));
    EXPECT_EQ(GetPrivateProfileString("Other", std::nullopt, "x", Ini()),
              std::string("Player\0", 7));
    EXPECT_EQ(GetPrivateProfileString("Other", "Player", "x", Ini()), "Carl");
}

TEST_F(ProfileTest, MissingFileReadsAsEmpty) {
    // A missing file reads as empty, and deleting from it reports kFileOk without creating the
    // file.
    EXPECT_EQ(ReadProfileString(Ini(), "Game", "Player", "nobody"), "nobody");
    EXPECT_EQ(ReadProfileSectionNames(Ini()), Names{});
    EXPECT_EQ(ReadProfileKeyNames(Ini(), "Game"), Names{});
    EXPECT_EQ(DeleteProfileKey(Ini(), "Game", "Player"), kFileOk);
    EXPECT_EQ(DeleteProfileSection(Ini(), "Game"), kFileOk);
    EXPECT_FALSE(std::filesystem::exists(Ini())) << "deleting nothing must not create a file";
}

// A change applied to a file and the exact bytes expected afterwards.
struct ChangeCase {
    const char* what;
    const char* before;  // nullptr: no file
    enum { kWrite, kDeleteKey, kDeleteSection } op;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

TEST_F(ProfileTest, ChangesKeepEverythingElseByteForByte) {
    // Each row starts from its own file and names its rule in the first field. A replaced value
    // keeps the key's spelling and the blanks before '=', but the blanks after '=' go. A new key
    // follows the section's last key line, so comments and blank lines after it stay below. Line
    // ends copy the file's own style. A missing final line end is added only when a new section is
    // appended. Deletes remove every copy of the key or every part of the section.
    const ChangeCase cases[] = {
        {"new file", nullptr, ChangeCase::kWrite, "Game", "Player", "Ann",
         "[Game]\r\nPlayer=Ann\r\n"},
        {"replace in place, other lines and comments kept",
         "; top\r\n[Game]\r\nPlayer=Ann\r\n; note\r\nLevel=3\r\n", ChangeCase::kWrite, "GAME",
         "player", "Bob", "; top\r\n[Game]\r\nPlayer=Bob\r\n; note\r\nLevel=3\r\n"},
        {"replace keeps the key's own spelling and layout", "[Game]\r\n  Player = Ann\r\n",
         ChangeCase::kWrite, "game", "PLAYER", "Bob", "[Game]\r\n  Player =Bob\r\n"},
        {"same value: no change", "[Game]\r\nPlayer=Ann\r\n", ChangeCase::kWrite, "Game", "Player",
         "Ann", "[Game]\r\nPlayer=Ann\r\n"},
        {"new key after the section's last key, before blank line and comment",
         "[A]\r\nx=1\r\n; about x\r\n\r\n; about B\r\n[B]\r\ny=2\r\n", ChangeCase::kWrite, "a", "z",
         "3", "[A]\r\nx=1\r\nz=3\r\n; about x\r\n\r\n; about B\r\n[B]\r\ny=2\r\n"},
        {"new key in an empty section", "[A]\r\n[B]\r\n", ChangeCase::kWrite, "A", "k", "v",
         "[A]\r\nk=v\r\n[B]\r\n"},
        {"new section at the end", "[A]\r\nx=1\r\n", ChangeCase::kWrite, "B", "y", "2",
         "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
        {"LF file stays LF", "[A]\nx=1\n", ChangeCase::kWrite, "B", "y", "2",
         "[A]\nx=1\n[B]\ny=2\n"},
        {"no final line end: new section", "[A]\nx=1", ChangeCase::kWrite, "B", "y", "2",
         "[A]\nx=1\n[B]\ny=2\n"},
        {"no final line end: new last key keeps it so", "[A]\r\nx=1", ChangeCase::kWrite, "A", "y",
         "2", "[A]\r\nx=1\r\ny=2"},
        {"mixed line ends: each line keeps its own", "[A]\nx=1\r\ny=2\r\n", ChangeCase::kWrite, "a",
         "x", "9", "[A]\nx=9\r\ny=2\r\n"},
        {"byte order mark kept", "\xEF\xBB\xBF[A]\r\nx=1\r\n", ChangeCase::kWrite, "A", "x", "2",
         "\xEF\xBB\xBF[A]\r\nx=2\r\n"},
        {"first of duplicate sections gets the new key", "[A]\r\nx=1\r\n[B]\r\n[a]\r\ny=2\r\n",
         ChangeCase::kWrite, "A", "z", "3", "[A]\r\nx=1\r\nz=3\r\n[B]\r\n[a]\r\ny=2\r\n"},
        {"key found in a later part is replaced there", "[A]\r\nx=1\r\n[a]\r\ny=2\r\n",
         ChangeCase::kWrite, "A", "Y", "3", "[A]\r\nx=1\r\n[a]\r\ny=3\r\n"},
        {"delete key, every copy, comments stay",
         "[A]\r\nx=1\r\n; c\r\nX = 2\r\ny=3\r\n[B]\r\nx=4\r\n", ChangeCase::kDeleteKey, "a", "x",
         nullptr, "[A]\r\n; c\r\ny=3\r\n[B]\r\nx=4\r\n"},
        {"delete missing key: no change", "[A]\r\nx=1\r\n", ChangeCase::kDeleteKey, "A", "q",
         nullptr, "[A]\r\nx=1\r\n"},
        {"delete section with its lines, every part",
         "; top\r\n[A]\r\nx=1\r\n; in A\r\n[B]\r\ny=2\r\n[a]\r\nz=3\r\n",
         ChangeCase::kDeleteSection, "A", nullptr, nullptr, "; top\r\n[B]\r\ny=2\r\n"},
        {"delete missing section: no change", "[A]\r\nx=1\r\n", ChangeCase::kDeleteSection, "Q",
         nullptr, nullptr, "[A]\r\nx=1\r\n"},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is removed before each row so that a row whose before is null really starts
        // with no file.
        std::filesystem::remove(Ini());
        if (c.before) tree_.Write("game.ini", c.before);
        uint32_t result = 0;
        switch (c.op) {
            case ChangeCase::kWrite:
                result = WriteProfileString(Ini(), c.section, c.key, c.value);
                break;
            case ChangeCase::kDeleteKey:
                result = DeleteProfileKey(Ini(), c.section, c.key);
                break;
            case ChangeCase::kDeleteSection:
                result = DeleteProfileSection(Ini(), c.section);
                break;
        }
        // Every change here reports kFileOk, including those that find nothing to change.
        EXPECT_EQ(result, kFileOk);
        EXPECT_EQ(tree_.Read("game.ini"), c.after);
    }
}

TEST_F(ProfileTest, ReadsSeeEarlierWrites) {
    EXPECT_EQ(WriteProfileString(Ini(), "Game", "Player", "Ann"), kFileOk);
    // Each read after a write or delete sees the new state, so no earlier value is returned after
    // a change.
    EXPECT_EQ(ReadProfileString(Ini(), "game", "player", ""), "Ann");
    EXPECT_EQ(WriteProfileString(Ini(), "Game", "Player", "Bob"), kFileOk);
    EXPECT_EQ(ReadProfileString(Ini(), "game", "player", ""), "Bob");
    EXPECT_EQ(DeleteProfileKey(Ini(), "Game", "Player"), kFileOk);
    EXPECT_EQ(ReadProfileString(Ini(), "game", "player", "gone"), "gone");
}

TEST_F(ProfileTest, Win32WriteShapeDeletesWithMissingArguments) {
    tree_.Write("game.ini", "[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n");
    // An absent value deletes just that key; an absent key then deletes the whole section, matched
    // as "a" without regard to case; a full triple writes as usual.
    EXPECT_EQ(WritePrivateProfileString("A", "x", std::nullopt, Ini()), kFileOk);
    EXPECT_EQ(tree_.Read("game.ini"), "[A]\r\ny=2\r\n[B]\r\nz=3\r\n");
    EXPECT_EQ(WritePrivateProfileString("a", std::nullopt, std::nullopt, Ini()), kFileOk);
    EXPECT_EQ(tree_.Read("game.ini"), "[B]\r\nz=3\r\n");
    EXPECT_EQ(WritePrivateProfileString("B", "w", "4", Ini()), kFileOk);
    EXPECT_EQ(tree_.Read("game.ini"), "[B]\r\nz=3\r\nw=4\r\n");
    // The flush call (everything absent) changes nothing and creates nothing.
    EXPECT_EQ(WritePrivateProfileString(std::nullopt, std::nullopt, std::nullopt, Ini("new.ini")),
              kFileOk);
    EXPECT_FALSE(std::filesystem::exists(Ini("new.ini")));
}

TEST_F(ProfileTest, WriteReplacesTheFileAtomicallyAndKeepsItsMode) {
    tree_.Write("game.ini", "[A]\r\nx=1\r\n");
    ASSERT_EQ(::chmod(Ini().c_str(), 0640), 0);
    struct stat before;
    ASSERT_EQ(::stat(Ini().c_str(), &before), 0);

    // The mode set to 0640 beforehand must still be 0640 while the inode differs, so the new file
    // took over the old file's mode rather than keeping the old file itself.
    EXPECT_EQ(WriteProfileString(Ini(), "A", "x", "2"), kFileOk);
    struct stat after;
    ASSERT_EQ(::stat(Ini().c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file renamed over the old one";
    EXPECT_EQ(DirectoryListing(tree_.root()), Names{"game.ini"}) << "no temporary file left";
}

TEST_F(ProfileTest, WriteThroughASymlinkChangesItsTarget) {
    tree_.Write("real/game.ini", "[A]\r\nx=1\r\n");
    // The link target is relative to the link's own directory, so it names real/game.ini in the
    // tree. The write must change that target, leave the link a link, and leave no extra file
    // beside the target.
    ASSERT_EQ(::symlink("real/game.ini", Ini("link.ini").c_str()), 0);
    EXPECT_EQ(WriteProfileString(Ini("link.ini"), "A", "x", "2"), kFileOk);
    EXPECT_TRUE(std::filesystem::is_symlink(Ini("link.ini")));
    EXPECT_EQ(tree_.Read("real/game.ini"), "[A]\r\nx=2\r\n");
    EXPECT_EQ(DirectoryListing(tree_.Path("real")), Names{"game.ini"});
}

TEST_F(ProfileTest, FailedWritesReportAFileErrorAndLeaveNoTrace) {
    tree_.Write("plain.txt", "not a directory");
    tree_.MakeDir("adir.ini");
    // Each failure maps to a file error code: the two errno cases through FileErrorFromErrno,
    // while a parent that is a regular file is expected as kPathNotFound. Afterwards the tree
    // holds only the two names made here.
    const struct {
        const char* what;
        std::string path;
        uint32_t error;
    } cases[] = {
        {"directory missing", Ini("nodir/game.ini"), FileErrorFromErrno(ENOENT)},
        {"parent is a file", Ini("plain.txt/game.ini"), kPathNotFound},
        {"profile is a directory", Ini("adir.ini"), FileErrorFromErrno(EISDIR)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WriteProfileString(c.path, "A", "x", "1"), c.error);
    }
    EXPECT_EQ(DirectoryListing(tree_.root()), (Names{"adir.ini", "plain.txt"}));
    EXPECT_EQ(tree_.Read("plain.txt"), "not a directory");
}

// A name that leads to a device, a pipe nobody writes to or a directory is no profile: it
// reads as missing at once (no endless read of /dev/zero, no wait for a writer), and a
// write reports the access error and leaves the name as it was.
TEST_F(ProfileTest, NamesThatAreNoRegularFileReadAsMissingAndRefuseWrites) {
    ASSERT_EQ(::symlink("/dev/zero", Ini("zero.ini").c_str()), 0);
    ASSERT_EQ(::mkfifo(Ini("pipe.ini").c_str(), 0600), 0);
    tree_.MakeDir("adir.ini");
    for (const std::string& path :
         {Ini("zero.ini"), Ini("pipe.ini"), Ini("adir.ini"), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ReadProfileString(path, "A", "x", "fallback"), "fallback");
        EXPECT_TRUE(ReadProfileSectionNames(path).empty());
        EXPECT_EQ(WriteProfileString(path, "A", "x", "1"), kFileAccessDenied);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(Ini("zero.ini")));
    EXPECT_TRUE(std::filesystem::is_fifo(Ini("pipe.ini")));
}

TEST(ProfileDocumentTest, SeveralChangesInMemoryThenOneSerialize) {
    // Set and DeleteKey return whether the document changed. Setting "Y" in "a" to its existing
    // value is false, and deleting x a second time is false.
    ProfileDocument doc = ProfileDocument::Parse("[A]\nx=1\n");
    EXPECT_TRUE(doc.Set("A", "y", "2"));
    EXPECT_TRUE(doc.Set("B", "z", "3"));
    EXPECT_FALSE(doc.Set("a", "Y", "2"));
    EXPECT_TRUE(doc.DeleteKey("A", "x"));
    EXPECT_FALSE(doc.DeleteKey("A", "x"));
    EXPECT_EQ(doc.Get("b", "Z"), "3");
    EXPECT_EQ(doc.Get("A", "x"), std::nullopt);
    // y follows x's line and stays first once x is gone, and B was appended as a new section using
    // the parsed text's LF line ends.
    EXPECT_EQ(doc.Serialize(), "[A]\ny=2\n[B]\nz=3\n");
    EXPECT_TRUE(doc.DeleteSection("a"));
    EXPECT_TRUE(doc.DeleteSection("B"));
    // Deleting both sections leaves no bytes at all, not even a line end, and Empty agrees.
    EXPECT_EQ(doc.Serialize(), "");
    EXPECT_TRUE(doc.Empty());
}

}  // namespace
}  // namespace korvel::platform
