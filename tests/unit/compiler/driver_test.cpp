// Reading sources, the modes and their files, the progress interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "compile_helper.h"
#include "progfile/reader.h"
#include "support/temp_dir.h"

namespace korvel::testing {
namespace {

TEST(Lexer, LineEndsOfEveryKindAndLongLines) {
    // CR LF, LF alone and CR alone all end a line; each file counts the same lines.
    for (const char* eol : {"\r\n", "\n", "\r"}) {
        std::string text =
            std::string("DEF(X)") + eol + "BEGIN" + eol + "X := 1" + eol + "Y" + eol + "END" + eol;
        Compiled c = CompileText(text);
        EXPECT_EQ(c.result.error, 268) << "line end " << static_cast<int>(eol[0]);
        EXPECT_EQ(c.result.line, 4);
    }
    // A line longer than 255 characters continues as the next line.
    std::string long_line = "BEEP" + std::string(251, ' ') + "X";
    Compiled c = CompileText("BEGIN\n" + long_line + "\nEND\n");
    EXPECT_EQ(c.result.error, 268);
    EXPECT_EQ(c.result.line, 3);
    // Exactly 255 characters and its line end are one line.
    std::string exact = "BEEP" + std::string(251, ' ');
    EXPECT_TRUE(CompileText("BEGIN\n" + exact + "\nX\nEND\n").result.error == 268);
    EXPECT_EQ(CompileText("BEGIN\n" + exact + "\nX\nEND\n").result.line, 3);
}

TEST(Lexer, CommentsRemarksAndClassification) {
    // Remarks in any letter case, REMARK, whole-line and trailing // comments, and the text after
    // REM on a label line must all compile to nothing extra. A // inside a quoted string must stay
    // part of the string.
    auto code = MainCode(
        "DEFS(S)\n"
        "BEGIN\n"
        "rem lower case\n"
        "Rem x\n"
        "REMARK\n"
        "   // only a comment\n"
        "PRINT('a//b') // comment\n"
        ":Here REM the rest of a label line\n"
        "print('lower')\n"
        "END\n");
    ASSERT_EQ(code.size(), 3u);
    // The leading 8 is the length prefix that Instructions uses to cut the code apart. It matches
    // the eight bytes listed.
    EXPECT_EQ(code[0], (Bytes{8, 85, 0x80, 4, 'a', '/', '/', 'b'}));
    // The second instruction carries the same second byte as the first PRINT. So lower-case print
    // compiles like PRINT, and nothing between the two statements emitted an instruction.
    EXPECT_EQ(code[1][1], 85);
}

TEST(Lexer, IdentifiersHaveSixteenSignificantCharacters) {
    // Only the first sixteen characters count, and letter case is ignored, so abcdefghijklmnopZ
    // names the declared ABCDEFGHIJKLMNOPQ. Declaring both 17-character names therefore collides
    // as a redefinition (269).
    EXPECT_TRUE(
        CompileText("DEF(ABCDEFGHIJKLMNOPQ)\nBEGIN\nabcdefghijklmnopZ := 1\nEND\n").result.ok);
    Compiled twice = CompileText("DEF(ABCDEFGHIJKLMNOPQ)\nDEF(ABCDEFGHIJKLMNOPZ)\nBEGIN\nEND\n");
    EXPECT_EQ(twice.result.error, 269);
}

TEST(Lexer, UnderscoreNamesTheGlobal) {
    // Inside P, a plain N is the parameter and _N is the global of the same name. The main code
    // outside P has no parameter, so N there is the global.
    Compiled c = CompileText(
        "DEF(N)\n"
        "PROCEDURE P(N: INTEGER)\n"
        "N := 1\n"
        "_N := 2\n"
        "RETURN\n"
        "BEGIN\n"
        "N := 3\n"
        "END\n");
    ASSERT_TRUE(c.result.ok) << c.result.message;
    auto procs = Instructions(c.image.procedure);
    EXPECT_EQ(procs[0], (Bytes{7, 97, 0x40, 0, 0, 0x01, 1}));
    // This global store in the procedure is the same as the main-code store below except for the
    // assigned value. The parameter store before it has a different form.
    EXPECT_EQ(procs[1], (Bytes{6, 97, 0x10, 3, 0x01, 2}));
    EXPECT_EQ(Instructions(c.image.code)[0], (Bytes{6, 97, 0x10, 3, 0x01, 3}));
}

TEST(Driver, OutputNames) {
    using compiler::Mode;
    struct Case {
        const char* source;
        Mode mode;
        const char* output;
    };
    // OutputName swaps the extension for kv4 in normal mode or kc4 in chain mode. Each letter
    // takes the case of the source extension's letter at the same place, for example Part.kVT
    // gives Part.kC4.
    const Case cases[] = {
        // The extension keeps the letter case of the source's, letter by letter.
        {"/a/game.kvt", Mode::kNormal, "/a/game.kv4"},
        {"/a/GAME.KVT", Mode::kNormal, "/a/GAME.KV4"},
        {"/a/Game.Kvt", Mode::kNormal, "/a/Game.Kv4"},
        {"/a/game.kVt", Mode::kNormal, "/a/game.kV4"},
        {"/a/part.kvt", Mode::kChain, "/a/part.kc4"},
        {"/a/PART.KVT", Mode::kChain, "/a/PART.KC4"},
        {"/a/Part.kVT", Mode::kChain, "/a/Part.kC4"},
        // Shorter extensions and places without a letter take the nearest letter's case.
        {"/a/game.k", Mode::kNormal, "/a/game.kv4"},
        {"/a/GAME.B", Mode::kNormal, "/a/GAME.KV4"},
        {"/a/game.1b", Mode::kNormal, "/a/game.kv4"},
        {"/a/game.b1", Mode::kNormal, "/a/game.kv4"},
        {"/a/game.src", Mode::kNormal, "/a/game.kv4"},
        // Without letters in the extension, or without an extension: upper case.
        {"/a/game.1", Mode::kNormal, "/a/game.KV4"},
        {"/a/game.", Mode::kNormal, "/a/game.KV4"},
        {"/a.b/noext", Mode::kNormal, "/a.b/noext.KV4"},
        {"/a.b/noext", Mode::kChain, "/a.b/noext.KC4"},
        {"relative", Mode::kNormal, "relative.KV4"},
        // Never the source's own name.
        {"/a/x.KV4", Mode::kNormal, "/a/x.KV4.KV4"},
        {"/a/x.kv4", Mode::kNormal, "/a/x.kv4.kv4"},
        {"/a/x.kc4", Mode::kChain, "/a/x.kc4.kc4"},
        // The run file has one fixed name.
        {"/a/x.kvt", Mode::kRun, "/tmp/k/KORANI.KV45"},
        {"/a/X.KVT", Mode::kRun, "/tmp/k/KORANI.KV45"},
    };
    // The third argument is the temporary directory. Only run mode uses it, placing the fixed file
    // name KORANI.KV45 inside it.
    for (const Case& c : cases)
        EXPECT_EQ(compiler::OutputName(c.source, c.mode, "/tmp/k/"), c.output) << c.source;
}

// Gives each test a fresh temporary directory. Options points the source at a file in it and the
// temporary directory at its tmp subdirectory, which run-mode tests create themselves.
class Files : public ::testing::Test {
  protected:
    compiler::Options Options(const std::string& source) {
        compiler::Options o;
        o.source = dir.file(source);
        o.temp_dir = dir.file("tmp");
        return o;
    }
    TempDir dir;
};

// The resource path uses a backslash and differs in letter case from the file on disk, yet it is
// found. Its entry keeps only the base name as written in the source, and its bytes sit inside the
// output file at the entry's offset.
TEST_F(Files, NormalModeWritesAProgramWithLinkedResources) {
    dir.Write("data/Pic.bmp", std::string("BMPBYTES"));
    dir.Write("GAME.KVT",
              "LINKRESOURCE('data\\PIC.BMP')\n"
              "DEFS(S, 'init')\n"
              "PROCEDURE P\nRETURN\n"
              "BEGIN\nEXITCODE(3)\nEND\n");
    compiler::Result r = compiler::Compile(Options("GAME.KVT"));
    ASSERT_TRUE(r.ok) << r.error << " " << r.message;
    EXPECT_EQ(r.output, dir.file("GAME.KV4"));
    progfile::Program p;
    auto load = progfile::LoadMainProgramFile(r.output, p);
    ASSERT_TRUE(load.ok) << load.detail;
    EXPECT_TRUE(p.header.IsProgramKind());
    EXPECT_EQ(p.header.procedure_present, 1);
    EXPECT_EQ(p.procedure_size(), 2u);
    EXPECT_EQ(p.code_size(), 6u);
    ASSERT_EQ(p.strings.size(), 1u);
    EXPECT_EQ(p.strings[0].view(), "init");
    ASSERT_EQ(p.resources.size(), 1u);
    const auto& e = p.resources.entries()[0];
    EXPECT_EQ(e.name, "PIC.BMP");
    EXPECT_EQ(TempDir::Read(r.output).substr(e.offset, e.size), "BMPBYTES");
}

// LINKRESOURCE names an existing file here, yet the run file must come out with no resources at
// all.
TEST_F(Files, RunModeWritesTheRunFileWithoutResources) {
    dir.Write("pic.bmp", std::string("B"));
    dir.Write("GAME.KVT", "LINKRESOURCE('pic.bmp')\nBEGIN\nEND\n");
    std::filesystem::create_directories(dir.file("tmp"));
    compiler::Options o = Options("GAME.KVT");
    o.mode = compiler::Mode::kRun;
    compiler::Result r = compiler::Compile(o);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.output, dir.file("tmp") + "/KORANI.KV45");
    progfile::Program p;
    ASSERT_TRUE(progfile::LoadMainProgramFile(r.output, p).ok);
    EXPECT_TRUE(p.resources.empty());
}

// The chain output must load through LoadChainFile, and its header must report the chain kind with
// the flag set.
TEST_F(Files, ChainModeWritesAChainFile) {
    dir.Write("PART.KVT", "DECLARECHAIN PART(N: INTEGER)\nBEGIN\nEXITCODE(N)\nEND\n");
    compiler::Options o = Options("PART.KVT");
    o.mode = compiler::Mode::kChain;
    compiler::Result r = compiler::Compile(o);
    ASSERT_TRUE(r.ok) << r.message;
    progfile::Program p;
    auto load = progfile::LoadChainFile(r.output, p);
    ASSERT_TRUE(load.ok) << load.detail;
    EXPECT_TRUE(p.header.IsChainKind());
    EXPECT_EQ(p.header.chain_flag, 1);
}

TEST_F(Files, ResourceErrors) {
    dir.Write("a.bmp", std::string("A"));
    dir.Write("sub/A.BMP", std::string("B"));
    dir.Write("MISSING.KVT", "LINKRESOURCE('none.bmp')\nBEGIN\nEND\n");
    EXPECT_EQ(compiler::Compile(Options("MISSING.KVT")).error, 334);
    dir.Write("TWICE.KVT", "LINKRESOURCE('a.bmp')\nLINKRESOURCE('sub\\a.bmp')\nBEGIN\nEND\n");
    compiler::Result r = compiler::Compile(Options("TWICE.KVT"));
    EXPECT_EQ(r.error, 335);
    EXPECT_EQ(r.line, 2);
}

// free_space reports only 1000 bytes, which must be too little for the program plus its 100-byte
// resource. The compile fails with 258 and the disk-full file error, and no output file may be
// left behind.
TEST_F(Files, FullDiskIsADataSaveError) {
    dir.Write("a.bmp", std::string(100, 'A'));
    dir.Write("GAME.KVT", "LINKRESOURCE('a.bmp')\nBEGIN\nEND\n");
    compiler::Options o = Options("GAME.KVT");
    o.free_space = [](const std::string&) -> uint64_t { return 1000; };
    compiler::Result r = compiler::Compile(o);
    EXPECT_EQ(r.error, 258);
    EXPECT_EQ(r.file_error, progfile::kErrNoDiskSpace);
    EXPECT_FALSE(std::filesystem::exists(dir.file("GAME.KV4")));
}

// Names in the directory, sorted.
std::vector<std::string> Listing(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // Sorting makes the comparison independent of the order the directory iterator yields names.
    std::sort(names.begin(), names.end());
    return names;
}

// Writing the output removes earlier files whose name equals it apart from letter case, so only
// the freshly written name remains. Names that differ in stem case, extension or suffix keep their
// "old" contents, which is why part.KV4 survives in chain mode.
TEST_F(Files, AnEarlierOutputInAnotherLetterCaseIsReplaced) {
    struct Case {
        const char* source;
        compiler::Mode mode;
        std::vector<std::string> before;  // besides the source
        std::vector<std::string> after;   // besides the source
    };
    using compiler::Mode;
    const Case cases[] = {
        {"game.kvt", Mode::kNormal, {"game.KV4"}, {"game.kv4"}},
        {"game.kvt", Mode::kNormal, {"game.KV4", "game.Kv4", "game.kv4"}, {"game.kv4"}},
        {"GAME.KVT", Mode::kNormal, {"GAME.kv4"}, {"GAME.KV4"}},
        {"part.kvt", Mode::kChain, {"part.KC4", "part.KV4"}, {"part.KV4", "part.kc4"}},
        // Other names stay: another stem, another extension, another letter case of the stem.
        {"game.kvt",
         Mode::kNormal,
         {"GAME.KV4", "game.KV45", "game.KV4.bak", "game.kc4"},
         {"GAME.KV4", "game.KV4.bak", "game.KV45", "game.kc4", "game.kv4"}},
    };
    for (const Case& c : cases) {
        TempDir d;
        d.Write(c.source, "BEGIN\nEND\n");
        for (const std::string& name : c.before)
            d.Write(name, "old");
        compiler::Options o;
        o.source = d.file(c.source);
        o.mode = c.mode;
        compiler::Result r = compiler::Compile(o);
        ASSERT_TRUE(r.ok) << c.source << ": " << r.message;
        std::vector<std::string> expected = c.after;
        expected.push_back(c.source);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Listing(d), expected) << c.source << " after " << c.before.front();
        // Every surviving name other than the new output must still hold the text written before
        // compiling.
        for (const std::string& name : c.after) {
            if (d.file(name) != r.output) {
                EXPECT_EQ(TempDir::Read(d.file(name)), "old") << name;
            }
        }
        EXPECT_NE(TempDir::Read(r.output), "old");
    }
}

TEST_F(Files, EarlierOutputsStayWhenNothingIsWrittenOrTheNameIsGiven) {
    // Each phase recreates game.KV4 holding "old" and a directory game.Kv4. Both are letter-case
    // variants of the default output name game.kv4.
    const auto prepare = [this](const std::string& source_text) {
        dir.Write("game.kvt", source_text);
        dir.Write("game.KV4", "old");
        std::filesystem::create_directories(dir.file("game.Kv4"));
    };
    // A compile error writes nothing and removes nothing.
    prepare("BEGIN\nUNDECLARED\nEND\n");
    // The undeclared name fails with 268, and neither the old file nor a new one is touched.
    EXPECT_EQ(compiler::Compile(Options("game.kvt")).error, 268);
    EXPECT_EQ(TempDir::Read(dir.file("game.KV4")), "old");
    EXPECT_FALSE(std::filesystem::exists(dir.file("game.kv4")));

    // Neither does a program that cannot be written.
    dir.Write("big.bin", std::string(100, 'B'));
    prepare("LINKRESOURCE('big.bin')\nBEGIN\nEND\n");
    compiler::Options full = Options("game.kvt");
    // With 10 bytes free, writing fails with 258, and the earlier case variant is not removed.
    full.free_space = [](const std::string&) -> uint64_t { return 10; };
    EXPECT_EQ(compiler::Compile(full).error, 258);
    EXPECT_EQ(TempDir::Read(dir.file("game.KV4")), "old");
    EXPECT_FALSE(std::filesystem::exists(dir.file("game.kv4")));

    // -o is taken as given, and then other names are none of the compiler's business.
    prepare("BEGIN\nEND\n");
    compiler::Options given = Options("game.kvt");
    // With an explicit output name, the case variant game.KV4 is left alone even though it differs
    // from game.kv4 only in case.
    given.output = dir.file("game.kv4");
    ASSERT_TRUE(compiler::Compile(given).ok);
    EXPECT_EQ(TempDir::Read(dir.file("game.KV4")), "old");

    // A directory that differs only in case is no earlier output.
    ASSERT_TRUE(compiler::Compile(Options("game.kvt")).ok);
    EXPECT_FALSE(std::filesystem::exists(dir.file("game.KV4")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("game.Kv4")));
}

TEST_F(Files, RunModeLeavesOtherNamesAlone) {
    std::filesystem::create_directories(dir.file("tmp"));
    // The lower-case korani.kv45 must keep its contents beside the new KORANI.KV45.
    dir.Write("tmp/korani.kv45", "other");
    dir.Write("GAME.KVT", "BEGIN\nEND\n");
    compiler::Options o = Options("GAME.KVT");
    o.mode = compiler::Mode::kRun;
    ASSERT_TRUE(compiler::Compile(o).ok);
    EXPECT_EQ(TempDir::Read(dir.file("tmp/korani.kv45")), "other");
    EXPECT_TRUE(std::filesystem::exists(dir.file("tmp/KORANI.KV45")));
}

// Sources and outputs the file system refuses: the error belongs to the file, not to a
// line, and the detail gives the system's reason.
TEST_F(Files, UnreadableSourcesAndUnwritableOutputsSayWhy) {
    dir.Write("ok.kvt", "BEGIN\nEND\n");
    // plain is a regular file placed where a directory is needed, while folder.kvt and out.kv4 are
    // directories placed where files are needed.
    dir.Write("plain", "a file, not a directory");
    std::filesystem::create_directories(dir.file("folder.kvt"));
    std::filesystem::create_directories(dir.file("out.kv4"));
    struct Case {
        const char* name;
        const char* source;
        const char* output;  // "" for the name the mode gives
        int error;
        std::string detail_has;
    };
    // Source failures are 259 and output failures 258. The detail carries either the system's
    // strerror text or a fixed phrase, and the reported position stays 0:0.
    const Case cases[] = {
        {"MissingSource", "none.kvt", "", 259, std::strerror(ENOENT)},
        {"MissingSourceNamesIt", "none.kvt", "", 259, "cannot open " + dir.file("none.kvt")},
        {"SourceInAMissingDirectory", "nodir/a.kvt", "", 259, std::strerror(ENOENT)},
        {"SourceUnderAFile", "plain/a.kvt", "", 259, std::strerror(ENOTDIR)},
        {"DirectoryAsSource", "folder.kvt", "", 259, dir.file("folder.kvt") + " is a directory"},
        {"OutputUnderAFile", "ok.kvt", "plain/ok.kv4", 258, "Path not found"},
        {"OutputInAMissingDirectory", "ok.kvt", "nodir/ok.kv4", 258, "Path not found"},
        {"OutputIsADirectory", "ok.kvt", "out.kv4", 258, "File access denied"},
    };
    for (const Case& c : cases) {
        compiler::Options o = Options(c.source);
        // An empty output string leaves o.output unset, so the mode's default name is used.
        if (*c.output) o.output = dir.file(c.output);
        compiler::Result r = compiler::Compile(o);
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(r.message, compiler::ErrorText(c.error)) << c.name;
        EXPECT_EQ(r.line, 0) << c.name;
        EXPECT_EQ(r.column, 0) << c.name;
        // The reported path is the file that failed: the output when one was given, otherwise the
        // source.
        EXPECT_EQ(r.path, *c.output ? dir.file(c.output) : dir.file(c.source)) << c.name;
        EXPECT_NE(r.detail.find(c.detail_has), std::string::npos) << c.name << ": " << r.detail;
    }
}

TEST_F(Files, AnIncludeThatCannotBeReadSaysWhyAtItsLine) {
    std::filesystem::create_directories(dir.file("LIB.INC"));
    dir.Write("GAME.KVT", "DEF(X)\nINCLUDE('NONE.INC')\nBEGIN\nEND\n");
    dir.Write("DIR.KVT", "DEF(X)\n\nINCLUDE('LIB.INC')\nBEGIN\nEND\n");
    compiler::Result missing = compiler::Compile(Options("GAME.KVT"));
    EXPECT_EQ(missing.error, 262);
    EXPECT_EQ(missing.line, 2);
    EXPECT_EQ(missing.column, 20);  // just past the file name, where reading stopped
    EXPECT_NE(missing.detail.find(std::strerror(ENOENT)), std::string::npos) << missing.detail;
    compiler::Result folder = compiler::Compile(Options("DIR.KVT"));
    EXPECT_EQ(folder.error, 262);
    EXPECT_EQ(folder.line, 3);
    EXPECT_NE(folder.detail.find("is a directory"), std::string::npos) << folder.detail;
}

// A file that includes itself, directly or through another, stops at the deepest nesting
// the line information can number, instead of nesting until memory runs out; a chain of
// distinct files that deep still compiles.
TEST_F(Files, IncludesThatNestWithoutEndAreRefused) {
    // SELF.KVT includes itself directly, while A.INC and B.INC include each other. Both forms must
    // stop with 262 rather than nesting without end.
    dir.Write("SELF.KVT", "INCLUDE('SELF.KVT')\nBEGIN\nEND\n");
    dir.Write("A.INC", "INCLUDE('B.INC')\n");
    dir.Write("B.INC", "INCLUDE('A.INC')\n");
    dir.Write("CYCLE.KVT", "INCLUDE('A.INC')\nBEGIN\nEND\n");
    for (const char* source : {"SELF.KVT", "CYCLE.KVT"}) {
        SCOPED_TRACE(source);
        compiler::Result r = compiler::Compile(Options(source));
        EXPECT_EQ(r.error, 262);
        EXPECT_NE(r.detail.find("nested more than 255"), std::string::npos) << r.detail;
    }
    // The files L1 to L253 each include the next, and L254 only declares X. DEEP.KVT plus L1 to
    // L254 makes 255 files in one chain, and X := 1 compiles only if the deepest file was read.
    for (int n = 1; n < 255; ++n) {
        dir.Write("L" + std::to_string(n) + ".INC",
                  n < 254 ? "INCLUDE('L" + std::to_string(n + 1) + ".INC')\n" : "DEF(X)\n");
    }
    dir.Write("DEEP.KVT", "INCLUDE('L1.INC')\nBEGIN\nX := 1\nEND\n");
    compiler::Result deep = compiler::Compile(Options("DEEP.KVT"));
    EXPECT_TRUE(deep.ok) << deep.error << " " << deep.message << " " << deep.detail;
}

TEST_F(Files, AnEmptySourceLacksEndOnItsFirstLine) {
    dir.Write("EMPTY.KVT", "");
    compiler::Result r = compiler::Compile(Options("EMPTY.KVT"));
    EXPECT_EQ(r.error, 266);
    EXPECT_EQ(r.line, 1);
    EXPECT_EQ(r.column, 1);
    EXPECT_TRUE(r.detail.empty()) << r.detail;
}

// The include is written in upper case with a backslash, but the file on disk is lib/Helpers.inc.
// It must still resolve, so the call to P compiles.
TEST_F(Files, IncludesResolveInAnyLetterCase) {
    dir.Write("lib/Helpers.inc", "PROCEDURE P\nRETURN\n");
    dir.Write("GAME.KVT", "INCLUDE('LIB\\HELPERS.INC')\nBEGIN\nP\nEND\n");
    compiler::Result r = compiler::Compile(Options("GAME.KVT"));
    EXPECT_TRUE(r.ok) << r.error << " " << r.message;
}

// END inside the included file stops reading there. The invalid text after it in both files is
// never parsed.
TEST_F(Files, EndInAnIncludeEndsTheCompilation) {
    dir.Write("TAIL.INC", "END\nthis is never read\n");
    dir.Write("GAME.KVT", "BEGIN\nINCLUDE('TAIL.INC')\nnor is this\n");
    compiler::Result r = compiler::Compile(Options("GAME.KVT"));
    EXPECT_TRUE(r.ok) << r.error << " " << r.message;
}

// Open, File, Finish and Close are logged as text in call order, while Line and Pump are only
// counted. Cancelled answers with the cancel field.
class RecordingProgress : public compiler::Progress {
  public:
    void Open(bool chain, const std::string&) override { log += chain ? "open-chain " : "open "; }
    void File(const std::string& name) override { log += "file:" + name + " "; }
    void Line(int) override { ++lines; }
    void Pump() override { ++pumps; }
    bool Cancelled() override { return cancel; }
    void Finish() override { log += "finish "; }
    void Close() override { log += "close "; }
    std::string log;
    int lines = 0;
    int pumps = 0;
    bool cancel = false;
};

TEST(Progress, FinishAfterSuccessCloseAfterErrors) {
    RecordingProgress ok;
    compiler::Options o;
    o.progress = &ok;
    // A successful compile logs open first and finish last, reports the main source's path through
    // File, and reports at least two lines.
    EXPECT_TRUE(CompileText("BEGIN\nEND\n", o).result.ok);
    EXPECT_EQ(ok.log.substr(0, 5), "open ");
    EXPECT_NE(ok.log.find("file:/src/MAIN.KVT"), std::string::npos);
    EXPECT_EQ(ok.log.substr(ok.log.size() - 7), "finish ");
    EXPECT_GE(ok.lines, 2);

    RecordingProgress failed;
    o.progress = &failed;
    // A source without END fails, and the log then ends with close rather than finish.
    EXPECT_FALSE(CompileText("BEGIN\n", o).result.ok);
    EXPECT_EQ(failed.log.substr(failed.log.size() - 6), "close ");
}

TEST(Progress, CancelStopsWithoutAProgram) {
    RecordingProgress p;
    p.cancel = true;
    compiler::Options o;
    o.progress = &p;
    Compiled c = CompileText("DEF(X)\nBEGIN\nX := 1\nUNDECLARED\nEND\n", o);
    EXPECT_FALSE(c.result.ok);
    EXPECT_TRUE(c.result.cancelled);
    EXPECT_EQ(c.result.error, 0) << "the pass ended before the faulty line";
    EXPECT_NE(p.log.find("close"), std::string::npos);
    EXPECT_EQ(p.log.find("finish"), std::string::npos);
}

}  // namespace
}  // namespace korvel::testing
