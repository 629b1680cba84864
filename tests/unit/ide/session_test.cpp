/*
 * Tests the IDE session side: IdeSettings read from and written to a ProfileDocument of sections
 * and keys, ProjectFile and its companion path, the interpreter command line, and the RunSession
 * message protocol. It also covers path shortening, system info lines and print wrapping. The
 * settings tests parse text with ProfileDocument::Parse, call Read or Write, and compare fields.
 * The round trip writes into a document that already has other sections, which shows which
 * sections are replaced and which are kept. The RunSession test feeds Received with a message word
 * and a line, then checks the events and the outgoing messages.
 */
#include <gtest/gtest.h>

#include "ide/session/runner.h"
#include "ide/session/settings.h"

namespace korvel::ide {
namespace {

using platform::ProfileDocument;

TEST(IdeSettings, DefaultsFromAnEmptyFile) {
    IdeSettings s;
    s.Read(ProfileDocument::Parse(""));
    EXPECT_EQ(s.win_x, 160);
    EXPECT_EQ(s.win_y, 120);
    EXPECT_TRUE(s.autosave_buffer);
    EXPECT_TRUE(s.left_step_line_jump);
    EXPECT_FALSE(s.backup);
    EXPECT_EQ(s.marked_block, 0x000040FFu);
    EXPECT_EQ(s.white_space, 0x00FFFFFFu);
    EXPECT_EQ(s.program_x, -1);
    EXPECT_EQ(s.app.width, 640);
    EXPECT_EQ(s.app.height, 480);
    EXPECT_EQ(s.app.window_mode, 1);
    EXPECT_TRUE(s.modules.empty());
}

TEST(IdeSettings, ValuesAndValuesThatDoNotParse) {
    // Rules shown by these cases: a "$" value is hexadecimal, and decimal is read too. A value
    // that doesn't parse gives colour 0, while WinX keeps its default of 160. Section and key
    // names match in any case, and blanks around a value are ignored. A value wider than 32 bits
    // gives 0.
    struct Case {
        const char* ini;
        Colour plain_text;
        int win_x;
    } cases[] = {
        {"[COLORS]\nPlainText=$00FF00\n", 0x0000FF00, 160},  // green
        {"[COLORS]\nPlainText=green\n[EDITOR]\nWinX=abc\n", 0, 160},
        {"[COLORS]\nPlainText=255\n[EDITOR]\nWinX=-5\n", 255, -5},
        {"[colors]\nplaintext= $0000FF \n", 0xFF, 160},
        {"[COLORS]\nPlainText=$1FFFFFFFF\n", 0, 160},
    };
    for (const Case& c : cases) {
        IdeSettings s;
        s.Read(ProfileDocument::Parse(c.ini));
        EXPECT_EQ(s.plain_text, c.plain_text) << c.ini;
        EXPECT_EQ(s.win_x, c.win_x) << c.ini;
    }
}

TEST(IdeSettings, RoundTripWithModulesAndClosedFiles) {
    IdeSettings s;
    s.project = "/p/game.kvr";
    s.backup = true;
    s.program_x = 0;
    s.app.width = 800;
    s.debug = true;
    s.marked_block = 0x00123456;
    for (int i = 0; i < 8; ++i)
        s.RememberClosed("/f" + std::to_string(i % 7) + ".kvt");
    EXPECT_EQ(s.closed_files.size(), IdeSettings::kClosedFiles);
    EXPECT_EQ(s.closed_files.front(), "/f0.kvt");
    s.modules = {{"/a.kvt", 3, 7, 2, 7, 1}, {"/b.kvt", 1, 1, 1, 1, 0}};
    s.edit_window = 2;
    // A document that already holds other sections: VIEW9 is dropped on Write, and OTHER is kept
    // as it was.
    ProfileDocument ini = ProfileDocument::Parse("[VIEW9]\nCursorX=4\n[OTHER]\nKeep=1\n");
    s.Write(ini);
    IdeSettings back;
    back.Read(ini);
    EXPECT_EQ(back.project, s.project);
    EXPECT_TRUE(back.backup);
    EXPECT_EQ(back.program_x, 0);
    EXPECT_EQ(back.app.width, 800);
    EXPECT_TRUE(back.debug);
    EXPECT_EQ(back.marked_block, 0x00123456u);
    EXPECT_EQ(back.closed_files, s.closed_files);
    ASSERT_EQ(back.modules.size(), 2u);
    EXPECT_EQ(back.modules[0].cursor_y, 7);
    EXPECT_EQ(back.modules[0].left_col, 1);
    EXPECT_EQ(back.edit_window, 2);
    EXPECT_FALSE(ini.Get("VIEW9", "CursorX"));  // a stale view is gone
    EXPECT_EQ(ini.Get("OTHER", "Keep"), "1");
    // Colours are written as "$" followed by eight hexadecimal digits.
    EXPECT_EQ(ini.Get("COLORS", "MarkedBlock"), "$00123456");
}

TEST(IdeSettings, WindowPlacementIsClampedToTheScreen) {
    const Rect screen{0, 0, 1024, 768};
    IdeSettings s;
    Rect r = s.WindowPlacement(screen);  // size 0: the screen less 20 at 10, 10
    EXPECT_EQ(r.x, 10);
    EXPECT_EQ(r.width, 1004);
    s.win_x = 900;
    s.win_y = -50;
    s.win_width = 400;
    s.win_height = 2000;
    // 900 + 400 runs past 1024, so x moves back to 1024 - 400 = 624. A y of -50 becomes 0, and a
    // height of 2000 is cut to 768.
    r = s.WindowPlacement(screen);
    EXPECT_EQ(r.x, 624);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.height, 768);
}

TEST(ProjectFile, CompanionRoundTrip) {
    // The extension is replaced by .kvp whatever its case. A name without one gets .kvp added,
    // even when a folder name has a dot.
    EXPECT_EQ(CompanionPath("/x/Game.KVR"), "/x/Game.kvp");
    EXPECT_EQ(CompanionPath("/x.y/game"), "/x.y/game.kvp");
    ProjectFile p;
    p.modules = {{"/x/Game.KVR", 1, 5, 1, 5, 0}, {"/x/lib.inc", 2, 9, 3, 9, 0}};
    p.edit_window = 2;
    p.app.height = 600;
    p.app.background = 4;
    ProfileDocument kvp;
    p.Write(kvp);
    EXPECT_FALSE(kvp.Get("MODULES", "Module1"));  // module 1 is the project file itself
    ProjectFile back;
    // The project path is passed in because module 1 is not stored in the file.
    back.Read(kvp, "/x/Game.KVR");
    ASSERT_EQ(back.modules.size(), 2u);
    EXPECT_EQ(back.modules[0].file, "/x/Game.KVR");
    EXPECT_EQ(back.modules[0].cursor_y, 5);
    EXPECT_EQ(back.modules[1].file, "/x/lib.inc");
    EXPECT_EQ(back.edit_window, 2);
    EXPECT_EQ(back.app.height, 600);
    EXPECT_EQ(back.app.background, 4);
}

TEST(Runner, CommandLine) {
    RunRequest r{"/bin/kor4play", "/p/game.kv4"};
    // With default flags, only the interpreter and the run file are passed.
    EXPECT_EQ(InterpreterArguments(r), (std::vector<std::string>{"/bin/kor4play", "/p/game.kv4"}));
    r.call = r.step = r.autosave_buffer = true;
    r.x = 0;
    // Each flag set adds one switch, in the order CALL, STEP, ASBUF, X.
    EXPECT_EQ(InterpreterArguments(r),
              (std::vector<std::string>{"/bin/kor4play", "/p/game.kv4", "/CALL", "/STEP", "/ASBUF",
                                        "/X=0"}));
}

TEST(Runner, ProtocolStates) {
    RunSession s;
    // SingleStep gives nothing before Started, and nothing without debug information.
    EXPECT_FALSE(s.SingleStep(true));  // nothing runs yet
    s.Started();
    EXPECT_FALSE(s.SingleStep(false));  // no debug information
    // The upper 16 bits of the message word ride along with the proto code; the lparam gives the
    // stopped line, 14.
    EXPECT_EQ(s.Received(proto::kStopped + (2u << 16), 14), RunSession::Event::kStopped);
    EXPECT_EQ(s.stopped_line(), 14);
    EXPECT_EQ(s.SingleStep(true)->wparam, proto::kSingleStep);
    EXPECT_EQ(s.StepOver(true)->wparam, proto::kStepOver);
    EXPECT_EQ(s.RunToLine(true, 3, 10)->lparam, 65536u + 3);
    EXPECT_EQ(s.RunToLine(true, 12, 10)->lparam, 12u);
    EXPECT_EQ(s.Received(proto::kContinues, 0), RunSession::Event::kContinues);
    EXPECT_EQ(s.stopped_line(), 0);
    // kEnded with a nonzero upper half gives kNone and the session keeps running. Only a plain
    // kEnded ends it.
    EXPECT_EQ(s.Received(proto::kEnded + (1u << 16), 0), RunSession::Event::kNone);
    EXPECT_EQ(s.Received(proto::kEnded, 0), RunSession::Event::kEnded);
    EXPECT_FALSE(s.running());
    EXPECT_FALSE(s.Run(true));
}

}  // namespace
}  // namespace korvel::ide

#include "ide/session/pathtext.h"

namespace korvel::ide {
namespace {

TEST(ShortenPath, FoldersGiveWayToOneMarker) {
    struct Case {
        const char* path;
        size_t width;
        const char* want;
    } cases[] = {
        {"C:\\A\\B\\C\\F.KVT", 14, "C:\\A\\B\\C\\F.KVT"},
        {"C:\\A\\B\\C\\F.KVT", 13, "C:\\..\\C\\F.KVT"},
        {"C:\\A\\B\\C\\F.KVT", 12, "C:\\..\\F.KVT "},
        {"/a/b/c/d/e/f/name.kvt", 12, "/../name.kvt"},
        {"C:\\A\\B\\C\\F.KVT", 20, "C:\\A\\B\\C\\F.KVT      "},
        {"/home/anna/games/space/main.kvt", 28, "/../games/space/main.kvt    "},
        {"/home/anna/games/space/main.kvt", 20, "/../space/main.kvt  "},
        // The name part alone is too long: its end is kept.
        {"C:\\DIR\\AVERYLONGPROGRAMNAME.KVT", 12, "..AMNAME.KVT"},
        {"NOFOLDERSATALL.KVT", 10, "..TALL.KVT"},
    };
    for (const Case& c : cases) {
        // The result is always padded to exactly width. Leading folders give way to one ".."
        // marker, and a name too long on its own keeps only its end after "..".
        const std::string got = ShortenPath(c.path, c.width);
        EXPECT_EQ(got.size(), c.width) << c.path;
        // The expected strings are cut to width, so a case may list more than fits.
        EXPECT_EQ(got, std::string(c.want).substr(0, c.width)) << c.path << " at " << c.width;
    }
}

}  // namespace
}  // namespace korvel::ide

#include "ide/session/report.h"

namespace korvel::ide {
namespace {

TEST(SystemInfo, TenLinesFromTheFigures) {
    SystemInfo info;
    info.product = "KORVEL ZQ/Basic 4.0";
    info.screen_width = 1024;
    info.screen_height = 768;
    info.bits_per_pixel = 8;
    info.project = "/home/anna/games/space/main.kvr";
    // kB values are turned into MB: 2097152 / 1024 = 2048 total, 512 available and 10 swap. The
    // used share is (2048 - 512) / 2048 = 75 %.
    info.memory = ParseMeminfo(
        "MemTotal:        2097152 kB\nMemFree: 1 kB\nMemAvailable:     524288 kB\n"
        "SwapFree:          10240 kB\n");
    info.count = 3;
    const std::vector<std::string> lines = SystemInfoLines(info);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[1], "1024 x 768, 256 colors.");
    // The project path is shortened like ShortenPath and padded to a fixed width.
    EXPECT_EQ(lines[2], "/../games/space/main.kvr    ");
    EXPECT_EQ(lines[4], "2048 MB");
    EXPECT_EQ(lines[5], "512 MB");
    EXPECT_EQ(lines[6], "10 MB");
    EXPECT_EQ(lines[7], "75  %");
    EXPECT_EQ(lines[8], "003");
    info.bits_per_pixel = 32;
    info.project.clear();
    EXPECT_EQ(SystemInfoLines(info)[1], "1024 x 768, 16 mil. colors.");
    EXPECT_EQ(SystemInfoLines(info)[2], "");
    // Text without meminfo keys gives zero totals.
    EXPECT_EQ(ParseMeminfo("nothing").total, 0u);
}

TEST(Printing, LinesCutOrWrapped) {
    const std::vector<std::string> text = {"short", "one two three four", "abcdefghijkl", ""};
    // Without wrapping, lines are cut at 8. With wrapping, lines break at blanks and the blank at
    // the break is dropped, while a word longer than 8 is split.
    EXPECT_EQ(PrintLines(text, 8, false),
              (std::vector<std::string>{"short", "one two ", "abcdefgh", ""}));
    EXPECT_EQ(
        PrintLines(text, 8, true),
        (std::vector<std::string>{"short", "one two", "three", "four", "abcdefgh", "ijkl", ""}));
}

}  // namespace
}  // namespace korvel::ide
