// System services: code page conversion, the environment, the Windows folder, the OS
// version, starting programs, and the file selector answered by the headless desktop.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "data_harness.h"
#include "interp/window.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "runtime/data/system.h"

namespace korvel::testing {
namespace {

// Codes of the system instructions that the programs below emit. Each one is passed to Emit as a
// plain int.
enum SystemOpcode : int {
    kExecute = 11,
    kGetEnv = 88,
    kGetWinDir = 248,
    kGetOsVersion = 262,
    kGetProcessInfo = 283,
    kAsciiToAnsi = 285,
    kAnsiToAscii = 289,
    kFileSelector = 308,
    kCloseFileSelector = 309,
};
// A function code, used inside Fn expressions rather than emitted as an instruction.
constexpr uint8_t kStartFileSelector = 39;

// Declares `count` string variables. Each program here uses SVar 1 up to the count, so the count
// must reach the highest variable used.
void AddStrings(ProgramBuilder& b, int count) {
    for (int i = 0; i < count; ++i)
        b.AddString();
}

// A DataMachine with a headless desktop attached, for instructions that need a window system, such
// as the file selector. The event script given to the constructor supplies the desktop's answers,
// one line for each request the program makes.
class DesktopMachine : public DataMachine {
  public:
    // The headless window system shares the clock that the machine already has, so it follows the
    // same time as the machine.
    explicit DesktopMachine(const std::string& script = {}) {
        platform::HeadlessOptions o;
        o.clock = &clock;
        o.events_text = script;
        ws = platform::CreateHeadlessWindowSystem(o);
        window.ws = ws.get();
        m.window = &window;
    }
    // Clears the machine's pointer to the window state before this class's members are destroyed.
    // Without this, the base machine would keep a pointer to a destroyed member while its own
    // destructor runs.
    ~DesktopMachine() { m.window = nullptr; }

    interp::WindowState window;
    std::unique_ptr<platform::WindowSystem> ws;
};

// Each case runs both directions in one program. The OEM text is converted in place in SVar 1 and
// the ANSI text in SVar 2, so each pair must turn exactly into the other both ways.
TEST(SystemServices, CodePageConversionsBothWays) {
    struct Case {
        std::string oem, ansi;
    };
    const Case cases[] = {
        {"plain ASCII", "plain ASCII"},
        {"\x81\x84\xE1", "\xFC\xE4\xDF"},  // ü ä ß
        {"\x9C\x80", "\xA3\xC7"},          // £ Ç
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ansi);
        // A fresh machine for each case, so no string survives from the previous case.
        DataMachine t;
        ProgramBuilder b;
        b.main.Emit(kStoreString, {SVar(1), Text(c.oem)});
        b.main.Emit(kAsciiToAnsi, {SVar(1)});
        b.main.Emit(kStoreString, {SVar(2), Text(c.ansi)});
        b.main.Emit(kAnsiToAscii, {SVar(2)});
        b.main.Emit(kEnd);
        AddStrings(b, 2);
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.String(1), c.ansi);
        EXPECT_EQ(t.String(2), c.oem);
    }
}

// XDG_DATA_HOME points into the scratch folder, so the korvel/windows folder checked at the end is
// created there. It has to be set before the run, because the Windows-folder instruction creates
// that folder.
TEST(SystemServices, EnvironmentWindowsFolderAndVersion) {
    InScratchDir dir;
    ::setenv("KORVEL_TEST_VALUE", "h\xC3\xA9llo", 1);  // UTF-8 é
    ::setenv("KORVEL_TEST_LONG", std::string(300, 'v').c_str(), 1);
    ::unsetenv("KORVEL_TEST_ABSENT");
    ::setenv("XDG_DATA_HOME", dir.dir.path().c_str(), 1);
    DataMachine t;
    ProgramBuilder b;
    b.main.Emit(kGetEnv, {Text("KORVEL_TEST_VALUE"), SVar(1)});
    b.main.Emit(kGetEnv, {Text("KORVEL_TEST_LONG"), SVar(2)});
    b.main.Emit(kStoreString, {SVar(3), Text("old")});
    // SVar 3 starts as "old", so the empty result shows that an absent variable clears the string
    // instead of leaving it as it was.
    b.main.Emit(kGetEnv, {Text("KORVEL_TEST_ABSENT"), SVar(3)});
    b.main.Emit(kGetWinDir, {SVar(4)});
    b.main.Emit(kGetOsVersion, {IVar(1)});
    b.main.Emit(kEnd);
    AddStrings(b, 4);
    ASSERT_TRUE(t.Run(b));
    ::unsetenv("XDG_DATA_HOME");
    // The two-byte UTF-8 value arrives as a single byte, and the 300-character value is cut to 250
    // characters.
    EXPECT_EQ(t.String(1), "h\xE9llo");
    EXPECT_EQ(t.String(2), std::string(250, 'v'));
    EXPECT_EQ(t.String(3), "");
    const std::string windows = t.String(4);
    // The folder comes back in Windows form, a path starting with "C:" and ending in a backslash,
    // and it is backed by a real folder under the data home.
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(windows.back(), '\\');
    EXPECT_EQ(windows.substr(0, 2), "C:");
    EXPECT_TRUE(std::filesystem::is_directory(dir.dir.file("korvel/windows")));
    EXPECT_EQ(t.Int(1) >> 16, 2);  // the NT family
}

// SplitParameters follows the Windows rules. Blanks separate arguments only outside quotes, and
// backslash-quote gives a literal quote. Other backslashes stay as they are, and in the last case
// the two backslashes before the closing quote become one while the quote ends the argument.
TEST(SystemServices, ParametersSplitAsAWindowsCommandLine) {
    struct Case {
        std::string line;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"", {}},
        {"  one   two ", {"one", "two"}},
        {"\"with blank\" x", {"with blank", "x"}},
        {"a\\\"b", {"a\"b"}},
        {"C:\\dir\\file.txt", {"C:\\dir\\file.txt"}},
        {"\"C:\\dir\\\\\" next", {"C:\\dir\\", "next"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(data::SplitParameters(c.line), c.args);
    }
}

// The helper exits with its first argument, so status 7 shows two things: the parameter list
// reaches the child as its arguments, and the returned number is a pid that waitpid accepts. Both
// failures give -2: a path that does not exist, and, with true, a bare name that matches no
// program.
TEST(SystemServices, StartingPrograms) {
    InScratchDir dir;
    const std::string helper = dir.Write("helper", "#!/bin/sh\nexit \"$1\"\n");
    ::chmod(helper.c_str(), 0755);
    const int32_t pid = data::StartProgram(helper, false, {"7"});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(data::StartProgram(dir.dir.file("missing"), false, {}), -2);
    EXPECT_EQ(data::StartProgram("no-such-program-korvel", true, {}), -2);
}

// SIGUSR1 is blocked and SIGPIPE ignored only around the two starts, and both are restored at
// once, so the rest of the test process keeps its settings. Each child exits 0 only if it started
// with nothing blocked and SIGPIPE not ignored.
TEST(SystemServices, ProgramsStartWithoutTheInterpretersSignalSettings) {
    InScratchDir dir;
    // A shell clears its signal mask itself, so grep reads its own: nothing blocked.
    // The shell shows what is ignored: SIGPIPE (bit 12 of SigIgn) must not be.
    const std::vector<std::string> mask_check = {"-q", "^SigBlk:\t0*$", "/proc/self/status"};
    const std::string ignored_check = dir.Write("ignored",
                                                "#!/bin/sh\n"
                                                "ign=$(sed -n 's/^SigIgn:\t//p' /proc/$$/status)\n"
                                                "[ $(( 0x$ign & 0x1000 )) -eq 0 ]\n");
    ::chmod(ignored_check.c_str(), 0755);
    sigset_t blocked, saved;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &saved), 0);
    const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
    const int32_t mask_pid = data::StartProgram("grep", true, mask_check);
    const int32_t ignored_pid = data::StartProgram(ignored_check, false, {});
    std::signal(SIGPIPE, old_pipe);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    // The children fixed their signal settings when they started, so waiting after the restore
    // does not change what they report.
    for (int32_t pid : {mask_pid, ignored_pid}) {
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pid;
    }
}

// The helper in the scratch folder is started under the upper-case name WAIT7. The exit code 7
// read at the end shows that this name reached it.
TEST(SystemServices, ExecuteAndProcessInfo) {
    InScratchDir dir;
    // Runs until the file "go" appears, then exits with 7.
    const std::string helper =
        dir.Write("wait7", "#!/bin/sh\nwhile [ ! -e go ]; do sleep 0.01; done\nexit 7\n");
    ::chmod(helper.c_str(), 0755);
    DataMachine t;
    ProgramBuilder b;
    b.main.Emit(kExecute, {Text("WAIT7"), Text(""), IVar(1)});
    // Asked right after the start, before "go" exists, so the helper cannot have ended yet and the
    // answer must be kStillActive.
    b.main.Emit(kGetProcessInfo, {IVar(1), IVar(2)});
    // A number that names no started program gives -1.
    b.main.Emit(kGetProcessInfo, {Int(12345678), IVar(3)});
    b.main.Emit(kExecute, {Text("missing.exe"), Text(""), IVar(4)});
    // The program itself lets the helper go (LISTSAVE writes "go"), then asks until the
    // helper has ended.
    b.main.Emit(kNew, {Raw({0xD2, 1})});
    b.main.Emit(323, {Raw({0xD2, 1}), Text("x")});
    b.main.Emit(333, {Raw({0xD2, 1}), Text("go")});
    // Without the file written above, the helper never exits and this loop never ends. The loop
    // stops only once IVar 5 holds the helper's exit code, which is checked as 7 below.
    Label top = b.main.Here();
    Label done = b.main.Make();
    b.main.Emit(kGetProcessInfo, {IVar(1), IVar(5)});
    b.main.Emit(265, {Jump(done), IExpr({IVar(5), O(kEq), Int(data::kStillActive)})});
    b.main.Emit(33, {Jump(top)});
    b.main.Place(done);
    b.main.Emit(kEnd);
    ASSERT_TRUE(t.Run(b));
    EXPECT_GT(t.Int(1), 0);
    EXPECT_EQ(t.Int(2), data::kStillActive);
    EXPECT_EQ(t.Int(3), -1);
    // A program that does not exist gives a negative number instead of a pid.
    EXPECT_LT(t.Int(4), 0);
    EXPECT_EQ(t.Int(5), 7);
}

// The start path splits at its last backslash into a file name and a directory that keeps the
// backslash. The filter string is split at the bars and its parts are paired as name and patterns.
TEST(FileSelector, SelectorFromItsOperands) {
    const data::FileSelector s = data::MakeFileSelector(
        "C:\\Data\\start.txt", "Texts|*.txt;*.doc|All files|*.*", "Pick one", "txt");
    EXPECT_EQ(s.file_name, "start.txt");
    EXPECT_EQ(s.directory, "C:\\Data\\");
    ASSERT_EQ(s.filters.size(), 2u);
    EXPECT_EQ(s.filters[0], (std::pair<std::string, std::string>{"Texts", "*.txt;*.doc"}));
    EXPECT_EQ(s.filters[1], (std::pair<std::string, std::string>{"All files", "*.*"}));
    EXPECT_FALSE(s.save);

    // zenity gets the ';'-separated patterns joined by blanks after " | ", and no --save flag
    // because save is false. kdialog takes all filters as its last argument, one "name (patterns)"
    // per line.
    const platform::FileDialogRequest r = data::DialogRequest(s);
    const std::vector<std::string> zenity =
        platform::DialogCommand(platform::DialogTool::kZenity, r);
    EXPECT_EQ(zenity[0], "zenity");
    EXPECT_NE(std::find(zenity.begin(), zenity.end(), "--file-filter=Texts | *.txt *.doc"),
              zenity.end());
    EXPECT_NE(std::find(zenity.begin(), zenity.end(), "--title=Pick one"), zenity.end());
    EXPECT_EQ(std::find(zenity.begin(), zenity.end(), "--save"), zenity.end());
    const std::vector<std::string> kde = platform::DialogCommand(platform::DialogTool::kKdialog, r);
    EXPECT_EQ(kde[0], "kdialog");
    EXPECT_EQ(kde.back(), "Texts (*.txt *.doc)\nAll files (*.*)");
}

// While a selector is open, each STARTFSEL takes the next script line. A line with a path answers
// 1 and stores the path in Windows form with "C:" in front; a bare "file" line is a cancel and
// answers 0.
TEST(FileSelector, AnsweredByTheEventScript) {
    DesktopMachine t("file /home/ann/Notes.txt\nfile\nfile /by/number.txt\n");
    ProgramBuilder b;
    // Without a selector STARTFSEL is 0 and leaves its variable.
    b.main.Emit(kStoreString, {SVar(1), Text("untouched")});
    b.main.Emit(kStoreNumber, {IVar(1), Fn(kStartFileSelector, {SVar(1)})});
    b.main.Emit(kFileSelector, {Text("C:\\start.txt"), Text("Text|*.txt"), Text("T"), Text("")});
    b.main.Emit(kStoreNumber, {IVar(2), Fn(kStartFileSelector, {SVar(2)})});
    b.main.Emit(kStoreNumber, {IVar(3), Fn(kStartFileSelector, {SVar(3)})});  // cancelled
    b.main.Emit(kCloseFileSelector);
    // After the close, the call answers 0 without using a script line, since the third line still
    // answers the last call.
    b.main.Emit(kStoreNumber, {IVar(4), Fn(kStartFileSelector, {SVar(3)})});
    // As compiled: the variable by its number.
    b.main.Emit(kFileSelector, {Text(""), Text(""), Text(""), Text("")});
    b.main.Emit(kStoreNumber, {IVar(5), Fn(kStartFileSelector, {Int(3)})});
    b.main.Emit(kEnd);
    AddStrings(b, 3);
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Int(1), 0);
    EXPECT_EQ(t.String(1), "untouched");
    EXPECT_EQ(t.Int(2), 1);
    EXPECT_EQ(t.String(2), "C:\\home\\ann\\Notes.txt");
    EXPECT_EQ(t.Int(3), 0);
    EXPECT_EQ(t.Int(4), 0);
    EXPECT_EQ(t.Int(5), 1);
    EXPECT_EQ(t.String(3), "C:\\by\\number.txt");
}

}  // namespace
}  // namespace korvel::testing
