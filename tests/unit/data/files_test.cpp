// Whole files and directories: EXIST, ERASE, RENAME, MKDIR/CHDIR/RMDIR, GETDIR, COPYFILE,
// the path prefix, whole-file replacement, and a program written for Windows running
// against a Linux tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "data_harness.h"
#include "runtime/data/fileio.h"

namespace korvel::testing {
namespace {

namespace fs = std::filesystem;

// Runs one command whose last operand is a numeric result variable; returns the result.
int32_t RunForResult(int opcode, std::initializer_list<Operand> operands, DataMachine& t) {
    // Seeds the result with -99 so a command that never writes it shows. These commands report
    // through the variable, so neither error number is expected.
    ProgramBuilder b;
    uint8_t x = b.AddInt(-99);
    Operand ops;
    for (const auto& o : operands)
        Append(ops, o);
    Append(ops, IVar(x));
    b.main.Emit(opcode, {ops});
    b.main.Emit(kEnd);
    // A function that returns a value cannot use ASSERT_*, so a load failure is recorded with
    // ADD_FAILURE and the function carries on.
    if (!t.Run(b)) ADD_FAILURE() << "program did not load";
    EXPECT_EQ(t.Error(), 0u);
    EXPECT_EQ(t.FileError(), 0u);
    return t.Int(x);
}

// Every path below dir, relative and with '/' separators, sorted so listings compare regardless of
// directory order.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.push_back(fs::relative(e.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Wildcards, MatchLikeTheWindowsFileSearch) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // Matching ignores case, even for bytes above 0x7f (0xDC and 0xFC match). "*.TXT" must cover
    // the whole name, so scores.txt.bak fails. "README." matches only a name with no extension,
    // "*" matches the empty name, and "?" matches exactly one character.
    const Case cases[] = {
        {"*.TXT", "scores.txt", true},
        {"*.TXT", "scores.txt.bak", false},
        {"S?ORES.*", "Scores.txt", true},
        {"s?ores.*", "Sores.txt", false},
        {"*.*", "README", true},
        {"README.*", "readme", true},
        {"README.", "readme", true},
        {"README.", "readme.txt", false},
        {"*", "", true},
        {"A*B*C", "axxbyyc", true},
        {"A*B*C", "axxbyy", false},
        {"\xDC*",
         "\xFC"
         "ber",
         true},
        {"*a", "banana", true},
        {"?", "ab", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(data::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Exist, FilesAndFoldersWithWildcardsAndAnyCase) {
    struct Case {
        const char* prefix;
        const char* name;
        int32_t expected;
    };
    // Either separator and any case finds the files. Wildcards work only in the last part, so
    // "*\\SCORES.TXT" gives 0. A folder matches with or without a final backslash, but a file
    // followed by one does not, and an empty name gives 0. The PICPATH prefix joins with or
    // without its own backslash, and README is not found under DATA.
    const Case cases[] = {
        {"", "DATA\\SCORES.TXT", 1},
        {"", "data/scores.txt", 1},
        {"", "DATA\\*.TXT", 1},
        {"", "Data\\S?ORES.*", 1},
        {"", "DATA\\*.DOC", 0},
        {"", "DATA\\SUB", 1},
        {"", "DATA\\SUB\\", 1},
        {"", "DATA\\SCORES.TXT\\", 0},
        {"", "README.*", 1},
        {"", "NOPE", 0},
        {"", "", 0},
        {"", "NOPE\\*.*", 0},
        {"", "*\\SCORES.TXT", 0},
        {"DATA", "SCORES.TXT", 1},
        {"DATA", "README", 0},
        {"DATA\\", "SUB", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " + " + c.name);
        // Each case gets a new scratch folder and machine, so no case sees another's files or
        // prefix.
        InScratchDir scratch;
        scratch.Write("Data/Scores.txt", "1");
        scratch.Write("Data/Sub/x", "");
        scratch.Write("readme", "");
        ProgramBuilder b;
        uint8_t x = b.AddInt(-99);
        b.main.Emit(kPicPath, {Text(c.prefix)});
        b.main.Emit(kExist, {Text(c.name), IVar(x)});
        b.main.Emit(kEnd);
        DataMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.Int(x), c.expected);
        EXPECT_EQ(t.FileError(), 0u);
    }
}

TEST(PicPath, PrefixesTheNamesOfFileOperands) {
    struct Case {
        const char* given;
        const char* prefix;
    };
    // A prefix given without a final backslash gets one. An empty one clears the "OLD" prefix set
    // first.
    const Case cases[] = {{"DATA", "DATA\\"}, {"DATA\\", "DATA\\"}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        InScratchDir scratch;
        scratch.Write("data/in.txt", "in data\r\n");
        scratch.Write("in.txt", "at top\r\n");
        ProgramBuilder b;
        b.main.Emit(kPicPath, {Text("OLD")});
        b.main.Emit(kPicPath, {Text(c.given)});
        b.main.Emit(kReadText, {TextArray(1), Text("IN.TXT"), Int(1), Int(1)});
        b.main.Emit(kSaveText, {TextArray(1), Text("OUT.TXT"), Int(1), Int(1)});
        b.main.Emit(kEnd);
        DataMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(data::PathPrefix(t.m), c.prefix);
        EXPECT_EQ(t.FileError(), 0u);
        // READTEXT and SAVETEXT both use the prefix: with it they read and write in data, without
        // it at the top.
        const bool in_data = *c.prefix != '\0';
        EXPECT_EQ(t.Element(1, 1), in_data ? "in data" : "at top");
        EXPECT_EQ(scratch.Read(in_data ? "data/OUT.TXT" : "OUT.TXT"), t.Element(1, 1) + "\r\n");
    }
}

TEST(Erase, ResultsAndTheFileIsGone) {
    struct Case {
        const char* name;
        int32_t expected;
    };
    // 0 on success, 2 for a missing file or an empty name, 3 for a missing folder and 5 for a
    // folder.
    const Case cases[] = {
        {"DATA\\SCORES.TXT", 0}, {"DATA\\NONE.TXT", 2}, {"NOPE\\X.TXT", 3}, {"", 2},
        {"DATA\\SUB", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InScratchDir scratch;
        scratch.Write("Data/Scores.txt", "1");
        scratch.Write("Data/Sub/x", "");
        DataMachine t;
        EXPECT_EQ(RunForResult(kErase, {Text(c.name)}, t), c.expected);
        // Only a successful erase removes Scores.txt.
        EXPECT_EQ(fs::exists(scratch.dir.file("Data/Scores.txt")), c.expected != 0);
    }
}

TEST(Rename, MovesLikeTheWindowsMoveCall) {
    struct Case {
        const char* from;
        const char* to;
        int32_t expected;
        std::vector<std::string> listing;
    };
    const std::vector<std::string> untouched = {"Data", "Data/Scores.txt", "Data/Sub", "readme"};
    // Sources are found without regard to case, and targets take the case as written, so a rename
    // that changes only the case succeeds. An existing target gives 183, a missing source 2, and a
    // missing folder on either side 3. The tree stays untouched on every failure.
    const Case cases[] = {
        {"data\\scores.txt", "DATA\\HI.TXT", 0, {"Data", "Data/HI.TXT", "Data/Sub", "readme"}},
        {"readme",
         "DATA\\SUB\\readme",
         0,
         {"Data", "Data/Scores.txt", "Data/Sub", "Data/Sub/readme"}},
        {"readme", "README", 0, {"Data", "Data/Scores.txt", "Data/Sub", "README"}},
        {"readme", "DATA\\SCORES.TXT", 183, untouched},
        {"nothing", "other", 2, untouched},
        {"nope\\nothing", "other", 3, untouched},
        {"readme", "nope\\readme", 3, untouched},
        {"", "other", 2, untouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        InScratchDir scratch;
        scratch.Write("Data/Scores.txt", "1");
        // Sub is made here as an empty folder.
        fs::create_directory(scratch.dir.path() / "Data/Sub");
        scratch.Write("readme", "r");
        DataMachine t;
        EXPECT_EQ(RunForResult(kRename, {Text(c.from), Text(c.to)}, t), c.expected);
        EXPECT_EQ(Listing(scratch.dir.path()), c.listing);
    }
}

TEST(Directories, MakeChangeRemoveAndTheirResults) {
    InScratchDir scratch;
    scratch.Write("Full/file", "x");
    struct Step {
        int opcode;
        const char* name;
        int32_t expected;
    };
    // The steps run in order in one program. "new" already exists under another case (183), MKDIR
    // makes no parent folders (3), a full folder cannot be removed (145), and CHDIR into a file
    // gives 3. After CHDIR New, "..\\SIBLING" is made beside NEW, and CHDIR ".." returns before
    // NEW is removed.
    const Step steps[] = {
        {kMkDir, "NEW", 0},     {kMkDir, "new", 183},
        {kMkDir, "A\\B\\C", 3}, {kMkDir, "", 3},
        {kRmDir, "FULL", 145},  {kRmDir, "NOPE", 3},
        {kChDir, "NOPE", 3},    {kChDir, "FULL\\FILE", 3},
        {kChDir, "New", 0},     {kMkDir, "..\\SIBLING", 0},
        {kChDir, "..", 0},      {kRmDir, "NEW", 0},
    };
    ProgramBuilder b;
    std::vector<uint8_t> vars;
    for (const auto& s : steps) {
        // Each step writes its own variable, seeded with -99.
        vars.push_back(b.AddInt(-99));
        b.main.Emit(s.opcode, {Text(s.name), IVar(vars.back())});
    }
    b.main.Emit(kEnd);
    DataMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.FileError(), 0u);
    for (size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(t.Int(vars[i]), steps[i].expected) << "step " << i << " " << steps[i].name;
    // CHDIR changes the process's working folder, and the last one returns it to the scratch
    // folder.
    EXPECT_EQ(fs::current_path(), scratch.dir.path());
    EXPECT_EQ(Listing(scratch.dir.path()),
              (std::vector<std::string>{"Full", "Full/file", "SIBLING"}));
}

// The form a program sees for a host directory on drive C (no drive overrides set).
std::string OnDriveC(const std::string& host) {
    // The drive letter, then the host path with every '/' turned into a backslash.
    std::string s = "C:" + host;
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

TEST(GetDir, CurrentDirectoryPerDrive) {
    InScratchDir scratch;
    const std::string here = OnDriveC(fs::current_path().string());
    struct Case {
        int drive;
        std::string expected;
    };
    // Drives 0 and 3 both give the current folder on C; drives 1 and 4 give only their root.
    const Case cases[] = {{0, here}, {3, here}, {4, "D:\\"}, {1, "A:\\"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drive);
        ProgramBuilder b;
        uint8_t s = b.AddString();
        b.main.Emit(kGetDir, {Int(c.drive), SVar(s)});
        b.main.Emit(kEnd);
        DataMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.String(s), c.expected);
    }
    // Only the root ends in a backslash.
    ProgramBuilder b;
    uint8_t x = b.AddInt();
    uint8_t s = b.AddString();
    b.main.Emit(kChDir, {Text("C:\\"), IVar(x)});
    b.main.Emit(kGetDir, {Int(0), SVar(s)});
    b.main.Emit(kChDir, {Text(here), IVar(x)});
    b.main.Emit(kEnd);
    DataMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.String(s), "C:\\");
    EXPECT_EQ(t.Int(x), 0);
}

TEST(CopyFile, ResultsNamesAndTime) {
    struct Case {
        const char* name;
        const char* source;
        const char* target;
        int overwrite;
        int32_t expected;
        const char* created;  // relative path of the copy, or null
    };
    // A target ending in a backslash is a folder, and the copy keeps the source name as the
    // program wrote it. A target without an extension takes the source's, and a target without a
    // folder lands beside the source. Overwriting keeps the existing file's name. Without
    // overwrite, an existing target gives 5. Missing folders give 3, and a missing or empty source
    // gives 2.
    const Case cases[] = {
        {"into a folder named by its path", "A\\X.TXT", "B\\", 0, 0, "b/X.TXT"},
        {"a second time without overwrite", "A\\X.TXT", "B\\", 0, 5, nullptr},
        {"a second time with overwrite", "A\\X.TXT", "B\\", 1, 0, "b/x.txt"},
        {"the extension comes from the source", "A\\X.TXT", "B\\COPY", 0, 0, "b/COPY.TXT"},
        {"a new name and extension", "a/x.txt", "B\\Y.DAT", 0, 0, "b/Y.DAT"},
        {"no folder: the source's folder", "A\\X.TXT", "Z.TXT", 0, 0, "a/Z.TXT"},
        {"onto itself with overwrite", "A\\X.TXT", "A\\X.TXT", 1, 0, "a/x.txt"},
        {"target folder missing", "A\\X.TXT", "NOPE\\", 0, 3, nullptr},
        {"source missing", "A\\NONE.TXT", "B\\", 0, 2, nullptr},
        {"source folder missing", "NOPE\\X.TXT", "B\\", 0, 3, nullptr},
        {"empty source", "", "B\\", 0, 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InScratchDir scratch;
        const std::string source = scratch.Write("a/x.txt", "contents");
        fs::create_directory(scratch.dir.path() / "b");
        // Both "second" cases start with an older b/x.txt already in place.
        if (std::string(c.name).find("second") != std::string::npos)
            scratch.Write("b/x.txt", "older");
        // An odd second: the copy keeps the time as DOS dates hold it, rounded down.
        struct timespec times[2] = {{1000000001, 0}, {1000000001, 500}};
        // Sets both the access and modification times of the source; the second one carries 500
        // extra nanoseconds.
        ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
        DataMachine t;
        EXPECT_EQ(RunForResult(kCopyFile, {Text(c.source), Text(c.target), Int(c.overwrite)}, t),
                  c.expected);
        if (c.created) {
            EXPECT_EQ(scratch.Read(c.created), "contents");
            struct stat st;
            ASSERT_EQ(::stat(scratch.dir.file(c.created).c_str(), &st), 0);
            EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
        }
        // Without overwrite the older target keeps its contents.
        if (c.expected == 5) {
            EXPECT_EQ(scratch.Read("b/x.txt"), "older");
        }
    }
}

// Lowers the file size limit for a scope, so writes fail part-way as on a full disk.
class FileSizeLimit {
  public:
    // SIGXFSZ is ignored so that a write past the limit fails with an error instead of ending the
    // test process. The old limit and handler are kept for the destructor.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit r = saved_;
        // Only the soft limit is lowered, which lets the destructor raise it back.
        r.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit saved_{};
    sighandler_t old_handler_;
};

TEST(WholeFileWrites, AFailedWriteLeavesTheOldFile) {
    struct Case {
        const char* name;
        int opcode;
        bool result_variable;
    };
    const Case cases[] = {
        {"SAVEBLOCK", kSaveBlock, false},
        {"SAVEARR", kSaveArr, false},
        {"SAVETEXT", kSaveText, false},
        {"COPYFILE", kCopyFile, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InScratchDir scratch;
        scratch.Write("keep.dat", "old contents");
        std::string lines;
        // 300 lines of 200 letters plus CRLF make 60600 bytes, well over the 20000-byte limit. The
        // file is written before the limit applies.
        for (int i = 0; i < 300; ++i)
            lines += std::string(200, 'a' + i % 26) + "\r\n";
        scratch.Write("big.txt", lines);
        ProgramBuilder b;
        uint8_t x = b.AddInt(-99);
        // The 100000-byte field and the 300-line text give SAVEBLOCK, SAVEARR and SAVETEXT more
        // than the limit to write.
        b.main.Emit(kNew, {NewField(1, 1, 100000)});
        b.main.Emit(kNew, {NewText(2, 255, 300)});
        b.main.Emit(kReadText, {TextArray(2), Text("big.txt"), Int(1), Int(300)});
        if (c.opcode == kSaveBlock)
            b.main.Emit(kSaveBlock, {WholeField(1), Text("keep.dat"), Int(1), Int(100000)});
        if (c.opcode == kSaveArr) b.main.Emit(kSaveArr, {WholeField(1), Text("keep.dat")});
        if (c.opcode == kSaveText)
            b.main.Emit(kSaveText, {TextArray(2), Text("keep.dat"), Int(1), Int(300)});
        if (c.opcode == kCopyFile)
            b.main.Emit(kCopyFile, {Text("big.txt"), Text("keep.dat"), Int(1), IVar(x)});
        b.main.Emit(kEnd);
        DataMachine t;
        {
            FileSizeLimit limit(20000);
            ASSERT_TRUE(t.Run(b));
        }
        // COPYFILE reports the failed write as 101 in its result variable; the other commands
        // report it as file error 101.
        if (c.result_variable) {
            EXPECT_EQ(t.Int(x), 101);
            EXPECT_EQ(t.FileError(), 0u);
        } else {
            EXPECT_EQ(t.FileError(), 101u);
        }
        // The old contents survive and no other file is left beside them.
        EXPECT_EQ(scratch.Read("keep.dat"), "old contents");
        EXPECT_EQ(Listing(scratch.dir.path()), (std::vector<std::string>{"big.txt", "keep.dat"}));
    }
}

TEST(WindowsPrograms, RunUnchangedAgainstALinuxTree) {
    InScratchDir scratch;
    // The tree as it arrives on Linux: lower-case and mixed names, a Windows-1252 name
    // stored as UTF-8.
    scratch.Write("data/scores.txt", "Ann 10\r\nBob 7\r\n");
    scratch.Write("data/Level1.bin", "\x01\x02\x03");
    scratch.Write("data/game.ini", "[Player]\r\nname=Ann\r\n");
    scratch.Write(
        "data/M\xC3\xBC"
        "ll.txt",
        "umlaut\r\n");
    // The scratch folder as the program sees it on drive C, used for the absolute path to
    // LEVEL1.BIN.
    const std::string root = OnDriveC(scratch.dir.path().string());
    ProgramBuilder b;
    uint8_t seen = b.AddInt(-1);
    uint8_t name = b.AddString();
    b.main.Emit(kNew, {NewText(2, 40, 4)});
    b.main.Emit(kNew, {NewField(3, 1, 3)});
    // Upper-case Windows names reach the lower-case files. READTEXT asks for four lines of a
    // two-line file. Element 3 is then set, so SAVETEXT writes three lines over the same file
    // instead of creating one under a new case.
    b.main.Emit(kReadText, {TextArray(2), Text("DATA\\SCORES.TXT"), Int(1), Int(4)});
    b.main.Emit(kReadBlock, {WholeField(3), Text(root + "\\DATA\\LEVEL1.BIN"), Int(1), Int(3)});
    b.main.Emit(kStoreString, {TextElem(2, Int(3)), Text("Cid 12")});
    b.main.Emit(kSaveText, {TextArray(2), Text("Data\\Scores.TXT"), Int(1), Int(3)});
    // Section and key names match without regard to case, and WRITEINI adds Level=2 to the
    // existing [Player] section.
    b.main.Emit(kReadIni, {Text("DATA\\GAME.INI"), Text("PLAYER"), Text("NAME"), SVar(name)});
    b.main.Emit(kWriteIni, {Text("Data\\Game.Ini"), Text("player"), Text("Level"), Text("2")});
    // The single byte 0xDC in the program's name finds the host's UTF-8 file name.
    b.main.Emit(kExist, {Text("DATA\\M\xDCLL.TXT"), IVar(seen)});
    b.main.Emit(kEnd);
    DataMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Error(), 0u);
    EXPECT_EQ(t.FileError(), 0u);
    EXPECT_EQ(t.FieldText(3), "\x01\x02\x03");
    EXPECT_EQ(t.String(name), "Ann");
    EXPECT_EQ(t.Int(seen), 1);
    EXPECT_EQ(scratch.Read("data/scores.txt"), "Ann 10\r\nBob 7\r\nCid 12\r\n");
    EXPECT_EQ(scratch.Read("data/game.ini"), "[Player]\r\nname=Ann\r\nLevel=2\r\n");
    // Nothing was created beside the files the program meant.
    EXPECT_EQ(Listing(scratch.dir.path()),
              (std::vector<std::string>{"data", "data/Level1.bin", "data/M\xC3\xBCll.txt",
                                        "data/game.ini", "data/scores.txt"}));
}

}  // namespace
}  // namespace korvel::testing
