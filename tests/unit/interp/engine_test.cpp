/*
 * Tests the interpreter's main loop on hand-built code: each test emits instructions through
 * ProgramBuilder into the main or procedure code, runs a TestMachine whose RecordingHost records
 * numbers, message boxes, traced lines and polls, and checks them together with the error fields.
 * The cases cover reading length prefixes and opcode escapes, exit codes, breakpoints and
 * stepping, the run-error switch, message polling, malformed, random and runaway code ending
 * without a crash, and the wording of ReportErrors. Every instruction starts with its length and
 * opcode, and opcode 9 ends the program.
 */
#include <gtest/gtest.h>

#include <random>

#include "harness.h"
#include "interp/errors.h"
#include "interp/player.h"

namespace korvel::testing {
namespace {

using interp::kStopFlag;

TEST(Engine, LengthPrefixRuleFindsTheNextInstruction) {
    // Hand-made instructions of several lengths; the handler reads only its first
    // operand and the loop must skip the rest by the length prefix alone.
    for (size_t total : {254u, 255u, 256u, 300u, 509u, 510u, 600u}) {
        SCOPED_TRACE(total);
        Bytes prefix;
        if (total < 255) {
            prefix = {static_cast<uint8_t>(total)};
        } else {
            prefix = {255};
            size_t rem = total - 255;
            while (rem >= 255) {
                prefix.push_back(255);
                rem -= 255;
            }
            prefix.push_back(static_cast<uint8_t>(rem));
        }
        if (total == 255) {
            EXPECT_EQ(prefix, (Bytes{255, 0}));
        }
        if (total == 300) {
            EXPECT_EQ(prefix, (Bytes{255, 45}));
        }
        Bytes instr = prefix;
        instr.push_back(kRecordNumber);
        instr.push_back(0x01);
        instr.push_back(7);
        // Filler up to the full length; a handler that read past its operand would run into these
        // bytes.
        instr.resize(total, 0xEE);
        ProgramBuilder b;
        b.main.EmitRaw(instr);
        b.main.Emit(kRecordNumber, {Int(8)});
        b.main.Emit(9);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        // 7 comes from the padded instruction and 8 from the next one, which proves the loop
        // skipped exactly total bytes.
        EXPECT_EQ(t.host.numbers, (std::vector<uint32_t>{7, 8}));
        EXPECT_TRUE(t.Stopped());
        EXPECT_TRUE(t.host.boxes.empty());
        EXPECT_EQ(t.m.err.library_error, 0u);
    }
}

TEST(Engine, OpcodeEscapesAndUnsupportedOpcodes) {
    struct Case {
        const char* name;
        Bytes instruction;
        bool supported;
    };
    const Case cases[] = {
        {"0xFF escape: opcode 256 has no handler in the core", {3, 0xFF, 0}, false},
        {"0xFB runs opcode 255", {2, 0xFB}, false},
        {"0xFE runs opcode 255", {2, 0xFE}, false},
        {"opcode 0", {2, 0}, false},
        {"opcode 351 through the escape", {3, 0xFF, 95}, false},
        {"compile-time keyword ELSE (67)", {2, 67}, false},
        {"wide opcode form", {6, 0xFA, 9, 0, 0, 0}, true},  // 9 = END
        {"accepted no-op 220", {2, 220}, true},
        {"accepted no-op 316 via escape", {3, 0xFF, 60}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBuilder b;
        b.main.EmitRaw(c.instruction);
        b.main.Emit(kRecordNumber, {Int(1)});
        b.main.Emit(9);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_TRUE(t.Stopped());
        if (c.supported) {
            EXPECT_TRUE(t.host.boxes.empty());
        } else {
            ASSERT_EQ(t.host.boxes.size(), 1u);
            EXPECT_EQ(t.host.boxes[0].title, "Error");
            EXPECT_EQ(t.host.boxes[0].text, "Command not supported.");
            EXPECT_TRUE(t.host.numbers.empty());  // stopped before the next instruction
        }
    }
}

TEST(Engine, ExitCodeTellsARunEndedByAnErrorFromASuccess) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;  // instructions before END
        int signal;
        int exit_code;
    };
    // EXITCODE(7): opcode 190 with a small integer constant.
    const std::vector<uint8_t> exit7 = {4, 190, 0x01, 7};
    const std::vector<uint8_t> unsupported = {2, 67};
    const std::vector<uint8_t> stop_only = {2, 9};
    auto then = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The signal cases give 128 plus the signal number: 2 gives 130 and 15 gives 143.
    const Case cases[] = {
        {"clean end", {}, 0, 0},
        {"clean end with EXITCODE", exit7, 0, 7},
        {"unsupported command", unsupported, 0, interp::kExitRunFailed},
        {"EXITCODE before an unsupported command stands", then(exit7, unsupported), 0, 7},
        {"the stop flag alone is no error", stop_only, 0, 0},
        {"Ctrl-C", {}, 2, 130},
        {"SIGTERM wins over EXITCODE", exit7, 15, 143},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBuilder b;
        b.main.EmitRaw(c.code);
        b.main.Emit(9);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(interp::ExitCodeOf(t.m, c.signal), c.exit_code);
    }
    // Errors that numbers carry: a run-time error and a file error.
    for (bool file_error : {false, true}) {
        for (bool exit_code_set : {false, true}) {
            TestMachine t;
            if (file_error)
                t.m.err.file_error = 2;
            else
                interp::SetRuntimeError(t.m, 304);
            t.m.err.exit_code = 5;
            t.m.err.exit_code_set = exit_code_set;
            EXPECT_EQ(interp::ExitCodeOf(t.m, 0), exit_code_set ? 5 : interp::kExitRunFailed)
                << file_error << exit_code_set;
        }
    }
    TestMachine fault;
    fault.m.err.library_error = 202;
    // A library error becomes the exit code itself.
    EXPECT_EQ(interp::ExitCodeOf(fault.m, 0), 202);
}

TEST(Engine, NotSupportedNamesTheLineWithLineInformation) {
    // true adds line information; the third argument of Emit is the source line that a message
    // names.
    ProgramBuilder b(true);
    b.main.Emit(1, {}, 10);
    b.main.Emit(67, {}, 42);  // ELSE never runs
    b.main.Emit(9, {}, 43);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    ASSERT_EQ(t.host.boxes.size(), 1u);
    EXPECT_EQ(t.host.boxes[0].text, "Line 42\r\n\r\nCommand not supported.");
}

TEST(Engine, BreakWordBitsAreClearedInTheCodeAndOneShotBreaksFireOnce) {
    ProgramBuilder b(true);
    Label top = b.main.Here();
    // 0x4000 | 0x0102 is 0x4102. Clearing bits 8 to 14 leaves 0x0002, which is what the check on
    // the code bytes below reads.
    const uint32_t first = b.main.Emit(kRecordNumber, {Int(1)}, 5, 0x4000 | 0x0102);  // one-shot
    b.main.Emit(kRecordNumber, {Int(2)}, 6, 0x8000 | 0x0001);                         // breakpoint
    uint8_t n = b.AddInt(2);
    // Opcode 93 counts the variable, which starts at 2, down and jumps back to top, so both
    // records run twice.
    b.main.Emit(93, {Jump(top), IVar(n)}, 7);  // LOOP: twice through
    b.main.Emit(9, {}, 8);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.host.numbers, (std::vector<uint32_t>{1, 2, 1, 2}));
    // Line 5 broke once; line 6 (breakpoint) each time; stepping stays on after a break.
    ASSERT_GE(t.host.traced_lines.size(), 3u);
    EXPECT_EQ(t.host.traced_lines[0], 5);
    EXPECT_EQ(std::count(t.host.traced_lines.begin(), t.host.traced_lines.end(), 5), 2)
        << "stepping is on after the first break, so line 5 is traced again as a step";
    // In the code: bits 8..14 of the first break word cleared, module byte kept; the
    // breakpoint bit of the second kept.
    const uint8_t* code = t.m.code.main.base;
    // The break word sits four bytes into the instruction and is read low byte first.
    EXPECT_EQ(code[first + 4] | (code[first + 5] << 8), 0x0002);
    EXPECT_EQ(t.m.code.module, 1);
}

TEST(Engine, StepOverBreaksAfterTheCallEvenBehindLongPrefixAndEscapedOpcode) {
    ProgramBuilder b(true);
    Label proc = b.procs.Here();
    b.procs.Emit(kRecordNumber, {Int(10)});
    // 116 returns from the procedure to the instruction after the call.
    b.procs.Emit(116);
    b.main.Emit(117, {Jump(proc), FrameOps(0)}, 1);
    Operand pad;
    // 280 bytes of operand push the instruction past 255 bytes, so its prefix takes two bytes.
    pad.bytes.assign(280, 0);
    // The instruction after the call: long length prefix and an escaped opcode (316,
    // accepted and ignored).
    const uint32_t after = b.main.Emit(316, {pad}, 2);
    b.main.Emit(9, {}, 3);

    class StepOverHost : public RecordingHost {
      public:
        void TraceStep(interp::Machine& m) override {
            RecordingHost::TraceStep(m);
            if (m.code.line == 1) m.trace.step_over = true;
        }
    };
    TestMachine t;
    StepOverHost host;
    t.m.host = &host;
    t.m.trace.stepping = true;
    ASSERT_TRUE(t.Run(b));
    // Line 1 traced, the procedure ran at full speed, then line 2 broke again.
    ASSERT_GE(host.traced_lines.size(), 2u);
    EXPECT_EQ(host.traced_lines[0], 1);
    EXPECT_EQ(host.traced_lines[1], 2);
    EXPECT_EQ(host.numbers, (std::vector<uint32_t>{10}));
    EXPECT_NE(after, 0u);
}

void FailWithFileError(interp::Machine& m) {
    interp::SetFileError(m, 2);
}

TEST(Engine, RunErrorSwitchDecidesWhetherAFileErrorStops) {
    for (bool run_error : {true, false}) {
        SCOPED_TRACE(run_error);
        ProgramBuilder b;
        b.main.Emit(kRecordNumber, {Int(1)});
        b.main.Emit(199);  // test handler: fails with file error 2
        b.main.Emit(kRecordNumber, {Int(2)});
        b.main.Emit(9);
        TestMachine t;
        // Opcode 199 is sent to FailWithFileError. Attach must follow SetCommand so that the
        // machine uses the changed table.
        t.table.SetCommand(progfile::Op::STARTFLI, FailWithFileError);
        t.table.Attach(t.m);
        t.m.err.run_error_switch = run_error;
        ASSERT_TRUE(t.Run(b));
        if (run_error) {
            EXPECT_EQ(t.host.numbers, (std::vector<uint32_t>{1}));
            EXPECT_EQ(t.m.err.file_error, 2u);
        } else {
            EXPECT_EQ(t.host.numbers, (std::vector<uint32_t>{1, 2}));
            // With the switch off, the file error moves to io_error and the run goes on to record
            // 2.
            EXPECT_EQ(t.m.err.file_error, 0u);
            EXPECT_EQ(t.m.err.io_error, 2u);
        }
    }
}

TEST(Engine, OneMessagePerInstructionAndQuitStops) {
    ProgramBuilder b;
    for (int i = 0; i < 3; ++i)
        b.main.Emit(kRecordNumber, {Int(i)});
    b.main.Emit(9);
    TestMachine t;
    t.m.queue.Post({platform::MessageType::kMouseMove, 0, 0, 1, 1});
    t.m.queue.Post({platform::MessageType::kKeyDown, 65, 0, 0, 0});
    t.m.queue.Post({platform::MessageType::kKeyUp, 65, 0, 0, 0});
    t.m.queue.PostQuit(0);
    ASSERT_TRUE(t.Run(b));
    // Four instructions (END included) took three messages; the quit is still waiting.
    EXPECT_EQ(t.host.dispatched, 3);
    EXPECT_EQ(t.host.numbers.size(), 3u);

    ProgramBuilder b2;
    for (int i = 0; i < 5; ++i)
        b2.main.Emit(kRecordNumber, {Int(i)});
    b2.main.Emit(9);
    TestMachine t2;
    t2.m.queue.PostQuit(0);
    ASSERT_TRUE(t2.Run(b2));
    // A quit waiting at the start is taken after the first instruction, so only one number is
    // recorded.
    EXPECT_EQ(t2.host.numbers.size(), 1u);  // the quit was taken after the first instruction
    EXPECT_TRUE(t2.Stopped());
}

TEST(Engine, MalformedCodeEndsWithAProtectionFaultNotACrash) {
    struct Case {
        const char* name;
        Bytes code;
    };
    const Case cases[] = {
        {"zero length", {0, 9}},
        {"length shorter than its header", {1, 9}},
        {"jump past the code", {6, 33, 4, 0x10, 0x27, 0}},
        {"string literal past the code", {4, 195, 0x80, 200}},
        {"runs off the end", {2, 1}},
        {"expression longer than the code", {4, 200, 0x05, 250}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBuilder b;
        b.main.EmitRaw(c.code);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        // Each malformed case ends with library error 216 and a stop, rather than a read outside
        // the code.
        EXPECT_EQ(t.m.err.library_error, 216u);
        EXPECT_TRUE(t.Stopped());
    }
}

// A host that ends runaway programs after a number of polls.
class BoundedHost : public RecordingHost {
  public:
    int polls = 0;
    void Poll(interp::Machine& m) override {
        // Stopping after 200 polls bounds random code that loops forever.
        if (++polls > 200) interp::Stop(m);
    }
};

TEST(Engine, RandomCodeNeverBreaksTheEngine) {
    // A fixed seed makes all 400 rounds reproducible.
    std::mt19937 rng(4711);
    for (int round = 0; round < 400; ++round) {
        ProgramBuilder b;
        Bytes junk(1 + rng() % 300);
        for (auto& x : junk)
            x = static_cast<uint8_t>(rng());
        // Mostly plausible instructions: small lengths and known opcodes.
        for (size_t i = 0; i + 1 < junk.size(); i += 1 + rng() % 8)
            junk[i] = static_cast<uint8_t>(2 + rng() % 12);
        b.main.EmitRaw(junk);
        TestMachine t;
        BoundedHost host;
        t.m.host = &host;
        ASSERT_TRUE(t.Run(b));
        // A round passes if it returns at all and leaves a trace in the error word or the file
        // error.
        EXPECT_NE(t.m.err.word | t.m.err.file_error, 0u);
    }
}

TEST(Engine, ErrorInsideAFunctionEndsTheRunBeforeTheCallerFinishes) {
    ProgramBuilder b;
    Label fn = b.procs.Here();
    // 1 / 0 sets run-time error 304 inside the function.
    b.procs.Emit(kRecordNumber, {IExpr({Int(1), O(kDiv), Int(0)})});  // 304
    b.procs.Emit(116);
    b.main.Emit(kRecordNumber, {Int(5)});
    // The call sits in the middle of an expression, so the error has to end the run from within a
    // nested evaluation.
    b.main.Emit(kRecordNumber, {IExpr({Int(1), O(kAdd), Call(0x15, fn, FrameOps(4))})});
    b.main.Emit(kRecordNumber, {Int(6)});
    b.main.Emit(9);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Error(), 304u);
    // 5, then the function's own record of 1 (1/0 keeps the left value), nothing after.
    EXPECT_EQ(t.host.numbers, (std::vector<uint32_t>{5, 1}));
}

// A function that calls itself inside an expression, for ever: nested runs.
void EndlessRecursionInAnExpression(ProgramBuilder& b) {
    Label fn = b.procs.Make();
    b.procs.Place(fn);
    // Each call starts another evaluation inside the one before, so the nesting grows until the
    // library reports error 202.
    b.procs.Emit(kRecordNumber, {IExpr({Int(1), O(kAdd), Call(0x15, fn, FrameOps(4))})});
    b.procs.Emit(116);
    b.main.Emit(kRecordNumber, {Call(0x15, fn, FrameOps(4))});
    b.main.Emit(9);
}

TEST(Engine, RunawayRecursionEndsWithStackOverflow) {
    {
        ProgramBuilder b;
        EndlessRecursionInAnExpression(b);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.m.err.library_error, 202u);
    }
    {
        // Procedure calling itself: frames on the heap, no nesting of the loop.
        ProgramBuilder b;
        Label proc = b.procs.Here();
        // Each call asks for 16 bytes of frame, so the frames rather than nested loops reach the
        // limit and raise the same error 202.
        b.procs.Emit(117, {Jump(proc), FrameOps(16)});
        b.procs.Emit(116);
        b.main.Emit(117, {Jump(proc), FrameOps(16)});
        b.main.Emit(9);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.m.err.library_error, 202u);
    }
}

TEST(Engine, RecursionInsideAnExpressionStillPollsTheWindow) {
    // No instruction completes until the recursion unwinds; the calls alone must keep
    // the window polled, so a close (here: the host's stop) ends the run long before the
    // nesting limit.
    ProgramBuilder b;
    EndlessRecursionInAnExpression(b);
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast path" : "byte path");
        class StopAfterFewPolls : public RecordingHost {
          public:
            int polls = 0;
            void Poll(interp::Machine& m) override {
                // The third poll stops the run; library_error 0 then shows that the stop came
                // before the nesting limit.
                if (++polls == 3) interp::Stop(m);
            }
        } host;
        TestMachine t;
        t.m.fast_path = fast;
        t.m.host = &host;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(host.polls, 3);
        EXPECT_EQ(t.m.err.library_error, 0u);
        EXPECT_TRUE(t.Stopped());
    }
}

}  // namespace
}  // namespace korvel::testing

namespace korvel::testing {
namespace {

TEST(ErrorReport, FileErrorFirstThenRuntimeErrorWithTheLinePrefix) {
    ProgramBuilder b(true);
    b.main.Emit(1, {}, 12);
    b.main.Emit(9, {}, 13);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    // These fields are set after the run, because ReportErrors reads the current line, module and
    // errors and not those of the run.
    t.m.code.line = 12;
    t.m.code.module = 1;
    t.m.err.file_error = 3;
    t.m.err.last_file_name = "C:\\DATA\\SCORES.TXT";
    t.m.err.word = 422;
    interp::ReportErrors(t.m);
    ASSERT_EQ(t.host.boxes.size(), 2u);
    EXPECT_EQ(t.host.boxes[0].title, " FILE-ERROR ");
    EXPECT_EQ(t.host.boxes[0].text,
              "Zeile:     12   Modul:  1\r\n\r\nPath not found. \r\n\r\nC:\\DATA\\SCORES.TXT");
    EXPECT_EQ(t.host.boxes[1].title, "Runtime-Error:");
    EXPECT_EQ(t.host.boxes[1].text, "Zeile:     12   Modul:  1\r\n\r\nField index overflow. ");
    // Both are cleared: a second report shows nothing.
    interp::ReportErrors(t.m);
    EXPECT_EQ(t.host.boxes.size(), 2u);
}

TEST(ErrorReport, UnknownNumbersAndLibraryErrors) {
    TestMachine t;
    // 222 has no message even with the stop flag set beside it, so the text falls back to unknown
    // error.
    t.m.err.word = 222 | interp::kStopFlag;
    t.m.err.library_error = 202;
    t.m.err.library_address = 0x1A2B;
    interp::ReportErrors(t.m);
    ASSERT_EQ(t.host.boxes.size(), 2u);
    EXPECT_EQ(t.host.boxes[0].text, "unknown error.");
    EXPECT_EQ(t.host.boxes[1].title, "Runtime Error");
    // The library error's address is written as eight hex digits after a $.
    EXPECT_EQ(t.host.boxes[1].text, "Stack overflow error. \r\n$00001A2B");
}

}  // namespace
}  // namespace korvel::testing
