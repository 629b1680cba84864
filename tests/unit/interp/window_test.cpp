/*
 * Tests of the interpreter's window commands, each built on a WindowMachine. A test builds a
 * program with ProgramBuilder and scripts input as timed lines for the headless window system. It
 * runs the program and compares the numbers that kRecordNumber collected in the host. Waits,
 * timers and input times all run on the machine's virtual clock, so the timings are exact. The
 * last two tests step through traced lines: one uses a host that stops the machine while it idles,
 * and one plays the IDE on a message bus while the program runs on another thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/bus.h"
#include "support/temp_dir.h"
#include "window_harness.h"

namespace korvel::testing {
namespace {

// Opcodes of the commands these tests emit.
constexpr int kPause = 8, kWait = 71, kSync = 118, kOnTimer = 103, kKillTimer = 107,
              kDefHotKey = 224, kKeyWatch = 223, kInBox = 134, kSelBox = 82, kOnTermination = 344,
              kSetKey = 237, kCursBound = 102, kEnd = 9, kReturn = 116, kGoto = 33;
// System variable numbers read through SysVar.
constexpr uint8_t kKeyPressed = 18, kReadKey = 19, kSysTime = 56, kUserMsg = 91, kMouseX = 9,
                  kMouseY = 10, kDblClk = 84, kSKey = 92;

// Procedure operand of handler commands: address, then the 16-bit frame size.
Operand Handler(Label l, uint16_t frame = 0) {
    return Cat({Jump(l), U16(frame)});
}

// Keys arrive at 10, 20, 30 and 40 ms, and each PAUSE 0 ends with one of them. In each round
// KEYPRESSED reads 1, the first READKEY reads the code and the second reads 0. F1 and LEFT arrive
// as 0x3B00 and 0x4B00, while A and a stay distinct.
TEST(Window, KeysArriveAsKeyCodesAndReadKeyClearsThem) {
    WindowMachine w("10 key A\n20 key F1\n30 key LEFT\n40 key a\n");
    ProgramBuilder b;
    for (int i = 0; i < 4; ++i) {
        b.main.Emit(kPause, {Int(0)});
        b.main.Emit(1);  // the character message of the press is taken here
        b.main.Emit(kRecordNumber, {SysVar(kKeyPressed)});
        b.main.Emit(kRecordNumber, {SysVar(kReadKey)});
        b.main.Emit(kRecordNumber, {SysVar(kReadKey)});
    }
    b.main.Emit(kEnd);
    ASSERT_TRUE(w.Run(b));
    EXPECT_EQ(w.Numbers(),
              (std::vector<int32_t>{1, 'A', 0, 1, 0x3B00, 0, 1, 0x4B00, 0, 1, 'a', 0}));
}

// With UBREAK 1, the ESC at 100 ms stops the program before anything is recorded. With UBREAK 0,
// ESC only ends the first pause, X ends the second, and 1 is recorded.
TEST(Window, EscapeEndsAPauseWithUserBreakOnly) {
    for (bool user_break : {true, false}) {
        WindowMachine w("100 key ESC\n200 key X\n");
        ProgramBuilder b;
        b.main.Emit(96, {Int(user_break ? 1 : 0)});  // UBREAK
        b.main.Emit(kPause, {Int(0)});
        b.main.Emit(kPause, {Int(0)});
        b.main.Emit(kRecordNumber, {Int(1)});
        b.main.Emit(kEnd);
        ASSERT_TRUE(w.Run(b));
        EXPECT_EQ(w.host.numbers.empty(), user_break);
    }
}

TEST(Window, HotKeyRunsItsHandlerWithItsEventValue) {
    // Waits serve timers only: a hot key's handler runs between instructions, after the
    // wait, and watching is armed again after the handler.
    WindowMachine w("50 key F2\n200 key F2\n");
    ProgramBuilder b;
    Label handler = b.procs.Here();
    b.procs.Emit(kRecordNumber, {SysVar(kUserMsg)});
    b.procs.Emit(kReturn);
    // Both scripted F2 presses run the handler, so they match 0x3C00. Each run records the event
    // value 7 through USERMSG.
    b.main.Emit(kDefHotKey, {Int(0x3C00), Int(7), Handler(handler)});
    b.main.Emit(kKeyWatch, {Int(1)});
    b.main.Emit(kWait, {Int(100)});
    b.main.Emit(1);
    b.main.Emit(kWait, {Int(150)});
    b.main.Emit(1);
    b.main.Emit(kRecordNumber, {SysVar(kReadKey)});  // the hot key's code was consumed
    b.main.Emit(kEnd);
    ASSERT_TRUE(w.Run(b));
    EXPECT_EQ(w.Numbers(), (std::vector<int32_t>{7, 7, 0}));
}

// SETKEY puts 'q' where READKEY finds it, yet the 'q' hot key's handler never records -1.
TEST(Window, SetKeyMakesNoHotKeyCheck) {
    WindowMachine w;
    ProgramBuilder b;
    Label handler = b.procs.Here();
    b.procs.Emit(kRecordNumber, {Int(-1)});
    b.procs.Emit(kReturn);
    b.main.Emit(kDefHotKey, {Int('q'), Int(1), Handler(handler)});
    b.main.Emit(kKeyWatch, {Int(1)});
    b.main.Emit(kSetKey, {Int('q')});
    b.main.Emit(kWait, {Int(10)});
    b.main.Emit(kRecordNumber, {SysVar(kReadKey)});
    b.main.Emit(kEnd);
    ASSERT_TRUE(w.Run(b));
    EXPECT_EQ(w.Numbers(), (std::vector<int32_t>{'q'}));
}

// The second argument of ONTIMER is the interval and the third is the value USERMSG gives. In the
// 25 ms wait each of the three timers fires twice, and their handlers run in id order each round.
// After the kills, the 50 ms wait records nothing.
TEST(Window, TimersAreServedRoundRobin) {
    WindowMachine w;
    ProgramBuilder b;
    Label h = b.procs.Here();
    b.procs.Emit(kRecordNumber, {SysVar(kUserMsg)});
    b.procs.Emit(kReturn);
    b.main.Emit(kOnTimer, {Int(1), Int(10), Int(100), Handler(h)});
    b.main.Emit(kOnTimer, {Int(2), Int(10), Int(200), Handler(h)});
    b.main.Emit(kOnTimer, {Int(3), Int(10), Int(300), Handler(h)});
    b.main.Emit(kWait, {Int(25)});
    b.main.Emit(kKillTimer, {Int(1)});
    b.main.Emit(kKillTimer, {Int(2)});
    b.main.Emit(kKillTimer, {Int(3)});
    b.main.Emit(kWait, {Int(50)});
    b.main.Emit(kEnd);
    ASSERT_TRUE(w.Run(b));
    EXPECT_EQ(w.Numbers(), (std::vector<int32_t>{100, 200, 300, 100, 200, 300}));
}

// The handler raises depth on entry and lowers it on exit, and it waits 35 ms while the timer's
// interval is 10. Every recorded depth of 1 shows that no run starts inside another run's wait. At
// least two runs are required, so the check cannot pass by recording nothing.
TEST(Window, ATimerIsNotReenteredByItsOwnHandler) {
    WindowMachine w;
    ProgramBuilder b;
    uint8_t depth = b.AddInt(0);
    Label h = b.procs.Here();
    b.procs.Emit(kStoreNumber, {IVar(depth), IExpr({IVar(depth), O(kAdd), Int(1)})});
    b.procs.Emit(kRecordNumber, {IVar(depth)});
    b.procs.Emit(kWait, {Int(35)});  // longer than the interval
    b.procs.Emit(kStoreNumber, {IVar(depth), IExpr({IVar(depth), O(kSub), Int(1)})});
    b.procs.Emit(kReturn);
    b.main.Emit(kOnTimer, {Int(5), Int(10), Int(0), Handler(h)});
    b.main.Emit(kWait, {Int(100)});
    b.main.Emit(kKillTimer, {Int(5)});
    b.main.Emit(kEnd);
    ASSERT_TRUE(w.Run(b));
    ASSERT_GE(w.host.numbers.size(), 2u);
    for (int32_t d : w.Numbers())
        EXPECT_EQ(d, 1);  // never nested
}

// SYNC 0 sets the base and SYNC 100 waits until 100 ms after it, so the first gap falls in [100,
// 110). The second WAIT adds 250, with the same slack.
TEST(Window, SyncMeasuresFromTheLastSyncWithZero) {
    WindowMachine w;
    ProgramBuilder b;
    b.main.Emit(kSync, {Int(0)});
    b.main.Emit(kRecordNumber, {SysVar(kSysTime)});
    b.main.Emit(kSync, {Int(100)});
    b.main.Emit(kSync, {Int(100)});  // its target time has passed: no second wait
    b.main.Emit(kRecordNumber, {SysVar(kSysTime)});
    b.main.Emit(kWait, {Int(250)});
    b.main.Emit(kRecordNumber, {SysVar(kSysTime)});
    b.main.Emit(kEnd);
    ASSERT_TRUE(w.Run(b));
    auto n = w.Numbers();
    ASSERT_EQ(n.size(), 3u);
    EXPECT_GE(n[1] - n[0], 100);
    EXPECT_LT(n[1] - n[0], 110);
    EXPECT_GE(n[2] - n[1], 250);
    EXPECT_LT(n[2] - n[1], 260);
}

// The pointer is at 50,60 from 0 ms and its button goes down at 30 ms; the first wait lets the
// move arrive. INBOX accepts the corners in any order and includes the edges, so the one-point box
// 50,60,50,60 holds the pointer. The box from x 51 leaves out x 50 and gives 0.
TEST(Window, InBoxAndSelBoxAcceptCornersInEitherOrder) {
    WindowMachine w("0 move 50 60\n30 down 50 60\n");
    ProgramBuilder b;
    uint8_t v = b.AddInt(-1);
    b.main.Emit(kWait, {Int(10)});
    const std::vector<std::array<int, 4>> boxes = {{10, 10, 100, 100},
                                                   {100, 100, 10, 10},
                                                   {100, 10, 10, 100},
                                                   {50, 60, 50, 60},
                                                   {51, 10, 100, 100}};
    for (const auto& r : boxes) {
        b.main.Emit(kInBox, {Int(r[0]), Int(r[1]), Int(r[2]), Int(r[3]), IVar(v)});
        b.main.Emit(kRecordNumber, {IVar(v)});
    }
    // The button is still up here, so SELBOX gives 0 even though the pointer is inside the box.
    b.main.Emit(kSelBox, {Int(10), Int(10), Int(100), Int(100), IVar(v)});  // button up
    b.main.Emit(kRecordNumber, {IVar(v)});
    b.main.Emit(kWait, {Int(30)});
    b.main.Emit(kSelBox, {Int(100), Int(100), Int(10), Int(10), IVar(v)});  // button down
    b.main.Emit(kRecordNumber, {IVar(v)});
    b.main.Emit(kRecordNumber, {SysVar(kMouseX)});
    b.main.Emit(kRecordNumber, {SysVar(kMouseY)});
    b.main.Emit(kEnd);
    ASSERT_TRUE(w.Run(b));
    EXPECT_EQ(w.Numbers(), (std::vector<int32_t>{1, 1, 1, 1, 0, 0, 1, 50, 60}));
}

// The double click at 10 ms reads 1 once and then 0. After waiting until about 25 ms, the SHIFT
// pressed at 20 ms reads 1.
TEST(Window, DoubleClickAndShiftState) {
    WindowMachine w("10 dblclick 5 5\n20 keydown SHIFT\n");
    ProgramBuilder b;
    b.main.Emit(kWait, {Int(15)});
    b.main.Emit(kRecordNumber, {SysVar(kDblClk)});
    b.main.Emit(kRecordNumber, {SysVar(kDblClk)});  // reading cleared it
    b.main.Emit(kWait, {Int(10)});
    b.main.Emit(kRecordNumber, {SysVar(kSKey)});
    b.main.Emit(kEnd);
    ASSERT_TRUE(w.Run(b));
    EXPECT_EQ(w.Numbers(), (std::vector<int32_t>{1, 0, 1}));
}

// The handler counts its calls. On the first close it returns, which refuses the close, and the
// loop goes on waiting. The second close runs it again, and it reaches END. Expected records: 1,
// 2.
TEST(Window, TerminationHandlerCanRefuseAndThenEndTheProgram) {
    WindowMachine w("100 close\n200 close\n");
    ProgramBuilder b;
    uint8_t calls = b.AddInt(0);
    Label h = b.procs.Here();
    Label refuse = b.procs.Make();
    b.procs.Emit(kStoreNumber, {IVar(calls), IExpr({IVar(calls), O(kAdd), Int(1)})});
    b.procs.Emit(kRecordNumber, {IVar(calls)});
    b.procs.Emit(66, {Jump(refuse), IExpr({IVar(calls), O(kGe), Int(2)})});
    b.procs.Emit(kEnd);  // the second request ends the program
    b.procs.Place(refuse);
    b.procs.Emit(kReturn);
    b.main.Emit(kOnTermination, {Handler(h)});
    Label loop = b.main.Here();
    b.main.Emit(kWait, {Int(10)});
    b.main.Emit(kGoto, {Jump(loop)});
    ASSERT_TRUE(w.Run(b));
    EXPECT_EQ(w.Numbers(), (std::vector<int32_t>{1, 2}));
    EXPECT_GE(w.clock.NowMs(), 1'000'200u);
}

// With no handler, a close sets the stop flag, and the flag is the only thing that ends this
// endless loop.
TEST(Window, CloseWithoutTerminationHandlerStops) {
    WindowMachine w("100 close\n");
    ProgramBuilder b;
    Label loop = b.main.Here();
    b.main.Emit(kWait, {Int(10)});
    b.main.Emit(kGoto, {Jump(loop)});
    ASSERT_TRUE(w.Run(b));
    EXPECT_TRUE(w.m.err.word & interp::kStopFlag);
}

TEST(Window, CursorBoundClampsAndReleases) {
    WindowMachine w("", 200, 100);
    ProgramBuilder b;
    b.main.Emit(kCursBound, {Int(10), Int(20), Int(5), Int(500)});
    b.main.Emit(kEnd);
    ASSERT_TRUE(w.Run(b));
    // y2 beyond the height releases the clip.
    EXPECT_FALSE(w.window.cursor_clip.has_value());

    // x2 5 is raised to x1 10, and edges are included, so right is 10 + 1 = 11. y2 99 gives bottom
    // 100, exactly the height, so the clip is kept.
    WindowMachine w2("", 200, 100);
    ProgramBuilder b2;
    b2.main.Emit(kCursBound, {Int(10), Int(20), Int(5), Int(99)});
    b2.main.Emit(kEnd);
    ASSERT_TRUE(w2.Run(b2));
    ASSERT_TRUE(w2.window.cursor_clip.has_value());
    EXPECT_EQ(w2.window.cursor_clip->left, 10);
    EXPECT_EQ(w2.window.cursor_clip->right, 11);  // x2 raised to x1, edges included
    EXPECT_EQ(w2.window.cursor_clip->top, 20);
    EXPECT_EQ(w2.window.cursor_clip->bottom, 100);
}

// On an 800 by 600 machine, variables 1 and 2 read 799 and 599 and variable 86 reads 1. The other
// listed numbers read -1.
TEST(Window, SystemVariablesOutsideTheTableReadMinusOne) {
    WindowMachine w("", 800, 600);
    ProgramBuilder b;
    for (uint8_t n : {1, 2, 3, 47, 64, 104, 110, 200, 86})
        b.main.Emit(kRecordNumber, {SysVar(n)});
    b.main.Emit(kEnd);
    w.clock.SetLocalTime({1999, 12, 24, 9, 5, 7, 0, 0});
    ASSERT_TRUE(w.Run(b));
    EXPECT_EQ(w.Numbers(), (std::vector<int32_t>{799, 599, -1, -1, -1, -1, -1, -1, 1}));
}

// For 24 December 1999 at 9:05:07, variable 58 reads day, month, year as 24121999. Variable 59
// reads 90507: 09 05 07 with its leading zero lost.
TEST(Window, DateAndTime) {
    WindowMachine w;
    ProgramBuilder b;
    b.main.Emit(kRecordNumber, {SysVar(58)});
    b.main.Emit(kRecordNumber, {SysVar(59)});
    b.main.Emit(kEnd);
    w.clock.SetLocalTime({1999, 12, 24, 9, 5, 7, 0, 0});
    ASSERT_TRUE(w.Run(b));
    EXPECT_EQ(w.Numbers(), (std::vector<int32_t>{24121999, 90507}));
}

}  // namespace
}  // namespace korvel::testing

namespace korvel::testing {
namespace {

// A stop that comes while a trace step waits with nothing queued (a termination signal
// is noticed in the wait) ends the wait at once, instead of waiting for input that may
// never come.
TEST(Stepping, AStopDuringTheWaitEndsIt) {
    // On the third idle call while the machine runs, the host stops the machine. Any idle call
    // after the stop is counted and answered with a quit, so a faulty wait ends the test instead
    // of hanging it.
    class StoppingHost : public RecordingWindowHost {
      public:
        int waits = 0, waits_after_stop = 0;
        void Idle(interp::Machine& m) override {
            if (!m.running()) {
                // Still waiting after the stop: end the wait from outside, and count it
                // as the fault it is.
                ++waits_after_stop;
                m.queue.PostQuit(0);
            } else if (++waits == 3) {
                interp::Stop(m);
            }
            WindowHost::Idle(m);
        }
    };
    WindowMachine w;
    StoppingHost host;
    // StoppingHost derives from RecordingWindowHost, so the cast in WindowRecordNumber stays valid
    // after this swap.
    w.m.host = &host;
    w.m.trace.stepping = true;
    ProgramBuilder b(true);
    b.main.Emit(kRecordNumber, {Int(1)}, 1);
    b.main.Emit(9, {}, 2);
    ASSERT_TRUE(w.Run(b));
    // Exactly three waits, none after the stop, and the first line never recorded its 1.
    EXPECT_EQ(host.waits, 3);
    EXPECT_EQ(host.waits_after_stop, 0);
    EXPECT_TRUE(host.numbers.empty());  // the first line never ran
}

// The IDE's side of the protocol: a peer on the bus that answers trace reports.
TEST(IdeProtocol, StepStepOverRunToLineAndRun) {
    TempDir dir;
    platform::MessageBus ide;
    ASSERT_TRUE(ide.Open(dir.path().string(), "ide"));

    WindowMachine w;
    platform::MessageBus own;
    ASSERT_TRUE(own.Open(dir.path().string(), "interp"));
    w.window.bus = &own;
    w.m.called_by_ide = true;
    w.m.trace.stepping = true;

    ProgramBuilder b(true);
    Label proc = b.procs.Here();
    b.procs.Emit(kRecordNumber, {Int(100)}, 50);
    b.procs.Emit(116, {}, 51);
    for (uint16_t line = 1; line <= 6; ++line) {
        if (line == 2) {
            b.main.Emit(117, {Jump(proc), FrameOps(0)}, line);
        } else {
            b.main.Emit(kRecordNumber, {Int(line)}, line);
        }
    }
    b.main.Emit(9, {}, 7);

    std::vector<std::pair<uint32_t, uint32_t>> seen;
    // The program runs on its own thread while this thread answers each report, as the IDE would.
    std::thread runner([&] { w.Run(b); });
    auto expect = [&](uint32_t code, uint32_t line) {
        uint32_t wp = 0, lp = 0;
        // 500 tries of Receive with a 20 timeout bound the wait, so a missing report fails the
        // test instead of blocking it.
        for (int tries = 0; tries < 500; ++tries) {
            if (ide.Receive(wp, lp, 20)) {
                seen.push_back({wp, lp});
                // Each report's wparam carries its code plus 1 << 16, and lparam carries the line.
                EXPECT_EQ(wp, code + (1u << 16)) << "line " << line;
                EXPECT_EQ(lp, line);
                return;
            }
        }
        ADD_FAILURE() << "no report for line " << line;
    };
    expect(3010, 1);
    ide.Broadcast(3000, 0);  // step
    expect(3010, 2);
    // Stepping over the call lets the procedure run without a report of its own, yet it still
    // records 100.
    ide.Broadcast(3001, 0);  // step over the call
    expect(3010, 3);
    ide.Broadcast(3003 + (0u << 16), 5);  // run to line 5 of the main segment
    expect(3011, 3);
    expect(3010, 5);
    ide.Broadcast(3002, 0);  // run to the end
    expect(3011, 5);
    // Joined before reading Numbers, so every record the runner thread makes is complete.
    runner.join();
    EXPECT_EQ(w.Numbers(), (std::vector<int32_t>{1, 100, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace korvel::testing
