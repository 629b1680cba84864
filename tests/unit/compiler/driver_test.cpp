// Reading sources, the modes and their files, the progress interface.
#include <gtest/gtest.h>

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
    EXPECT_EQ(code[0], (Bytes{8, 85, 0x80, 4, 'a', '/', '/', 'b'}));
    EXPECT_EQ(code[1][1], 85);
}

TEST(Lexer, IdentifiersHaveSixteenSignificantCharacters) {
    EXPECT_TRUE(
        CompileText("DEF(ABCDEFGHIJKLMNOPQ)\nBEGIN\nabcdefghijklmnopZ := 1\nEND\n").result.ok);
    Compiled twice = CompileText("DEF(ABCDEFGHIJKLMNOPQ)\nDEF(ABCDEFGHIJKLMNOPZ)\nBEGIN\nEND\n");
    EXPECT_EQ(twice.result.error, 269);
}

TEST(Lexer, UnderscoreNamesTheGlobal) {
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
    EXPECT_EQ(procs[1], (Bytes{6, 97, 0x10, 3, 0x01, 2}));
    EXPECT_EQ(Instructions(c.image.code)[0], (Bytes{6, 97, 0x10, 3, 0x01, 3}));
}

TEST(Driver, OutputNames) {
    using compiler::Mode;
    EXPECT_EQ(compiler::OutputName("/a/GAME.KVT", Mode::kNormal, ""), "/a/GAME.KV4");
    EXPECT_EQ(compiler::OutputName("/a/part.kvt", Mode::kChain, ""), "/a/part.KC4");
    EXPECT_EQ(compiler::OutputName("/a.b/noext", Mode::kNormal, ""), "/a.b/noext.KV4");
    EXPECT_EQ(compiler::OutputName("/a/x.KV4", Mode::kNormal, ""), "/a/x.KV4.KV4");
    EXPECT_EQ(compiler::OutputName("/a/x.kvt", Mode::kRun, "/tmp/k/"), "/tmp/k/KORANI.KV45");
}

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

TEST_F(Files, IncludesResolveInAnyLetterCase) {
    dir.Write("lib/Helpers.inc", "PROCEDURE P\nRETURN\n");
    dir.Write("GAME.KVT", "INCLUDE('LIB\\HELPERS.INC')\nBEGIN\nP\nEND\n");
    compiler::Result r = compiler::Compile(Options("GAME.KVT"));
    EXPECT_TRUE(r.ok) << r.error << " " << r.message;
}

TEST_F(Files, EndInAnIncludeEndsTheCompilation) {
    dir.Write("TAIL.INC", "END\nthis is never read\n");
    dir.Write("GAME.KVT", "BEGIN\nINCLUDE('TAIL.INC')\nnor is this\n");
    compiler::Result r = compiler::Compile(Options("GAME.KVT"));
    EXPECT_TRUE(r.ok) << r.error << " " << r.message;
}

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
    EXPECT_TRUE(CompileText("BEGIN\nEND\n", o).result.ok);
    EXPECT_EQ(ok.log.substr(0, 5), "open ");
    EXPECT_NE(ok.log.find("file:/src/MAIN.KVT"), std::string::npos);
    EXPECT_EQ(ok.log.substr(ok.log.size() - 7), "finish ");
    EXPECT_GE(ok.lines, 2);

    RecordingProgress failed;
    o.progress = &failed;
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
