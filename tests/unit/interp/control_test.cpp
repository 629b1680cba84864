/*
 * Assembles small programs with ProgramBuilder, runs each in a fresh TestMachine and checks what
 * the program recorded on the host (numbers, texts, value types), along with error codes and
 * machine state afterwards. The tests cover counted loops, conditional and unconditional jumps,
 * procedure and function calls with their frames, by-reference parameters, recursion, clock
 * comparisons, timeouts and chains loaded from files. Jump operands name labels, and
 * Segment::Finish patches them, so labels may be used before they are placed. Opcode 9 ends every
 * program here, and the host's records are the only output checked apart from errors and
 * variables.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"
#include "support/temp_dir.h"

namespace korvel::testing {
namespace {

// Converts the recorded unsigned numbers to signed ones, so that negative values such as -1
// compare equal to the expected int32 lists.
std::vector<int32_t> Ints(const std::vector<uint32_t>& v) {
    return std::vector<int32_t>(v.begin(), v.end());
}

TEST(Control, ForLoopsRunTheirComputedCount) {
    struct Case {
        int start, end, step;
        std::vector<int32_t> seen;
    };
    // The body always runs at least once: 1..0 step 1 records 1, and so does 1..3 step -1.
    // Otherwise the count follows the bounds: 1..10 step 3 gives 1, 4, 7, 10.
    const Case cases[] = {
        {1, 0, 1, {1}}, {1, 10, 3, {1, 4, 7, 10}}, {10, 1, -3, {10, 7, 4, 1}},
        {5, 5, 1, {5}}, {1, 3, -1, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end) + " step " +
                     std::to_string(c.step));
        ProgramBuilder b;
        uint8_t v = b.AddInt();
        uint8_t counter = b.AddInt();
        b.AddInt();  // the step cell after the counter
        // Operands are the loop variable, start, the counter cell, end and step. Int picks the
        // one-byte form for all these small values.
        b.main.Emit(131, {IVar(v), Int(c.start), IVar(counter), Int(c.end), Int(c.step)});
        Label body = b.main.Here();
        b.main.Emit(kRecordNumber, {IVar(v)});
        // Closes the loop: it takes the variable, the counter and a jump back to the body, which
        // is placed right after the opening instruction.
        b.main.Emit(132, {IVar(v), IVar(counter), Jump(body)});
        b.main.Emit(9);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(Ints(t.host.numbers), c.seen);
        EXPECT_EQ(t.Error(), 0u);
    }
}

TEST(Control, ForChangingTheVariableDoesNotChangeTheCountAndStepZeroFails) {
    ProgramBuilder b;
    uint8_t v = b.AddInt();
    uint8_t counter = b.AddInt();
    b.AddInt();
    b.main.Emit(131, {IVar(v), Int(1), IVar(counter), Int(3), Int(1)});
    Label body = b.main.Here();
    b.main.Emit(kRecordNumber, {IVar(v)});
    // Writing 100 into the loop variable does not shorten the loop. Each pass records 101 after
    // the first, and there are still exactly three passes, so the count lives in the counter
    // rather than in v.
    b.main.Emit(kStoreNumber, {IVar(v), Int(100)});
    b.main.Emit(132, {IVar(v), IVar(counter), Jump(body)});
    // A step of zero fails with error 304 before the next instruction, so -1 is never recorded.
    b.main.Emit(131, {IVar(v), Int(1), IVar(counter), Int(3), Int(0)});
    b.main.Emit(kRecordNumber, {Int(-1)});
    b.main.Emit(9);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(Ints(t.host.numbers), (std::vector<int32_t>{1, 101, 101}));
    EXPECT_EQ(t.Error(), 304u);
}

TEST(Control, LoopIfWhileAndGoto) {
    for (int start : {0, 1, 3}) {
        ProgramBuilder b;
        uint8_t n = b.AddInt(start);
        Label body = b.main.Here();
        b.main.Emit(kRecordNumber, {IVar(n)});
        // Jumps back to the body depending on n. A start of 3 gives three records, while 0 and 1
        // each give one, because the body runs before the test.
        b.main.Emit(93, {Jump(body), IVar(n)});
        b.main.Emit(9);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.host.numbers.size(), static_cast<size_t>(start > 1 ? start : 1)) << start;
    }
    ProgramBuilder b;
    uint8_t n = b.AddInt(0);
    Label top = b.main.Here();
    // done and skip are created before their positions are known; they are placed further down and
    // resolved only when the image is built.
    Label done = b.main.Make();
    Label skip = b.main.Make();
    b.main.Emit(265, {Jump(done), IExpr({IVar(n), O(kLt), Int(3)})});  // WHILE n < 3
    b.main.Emit(kStoreNumber, {IVar(n), IExpr({IVar(n), O(kAdd), Int(1)})});
    // The IF jumps to skip when the condition is false. Trace: n becomes 1 (skipped), 2
    // (recorded), 3 (skipped), then the WHILE fails and jumps to done, giving {2}.
    b.main.Emit(66, {Jump(skip), IExpr({IVar(n), O(kEq), Int(2)})});  // IF n = 2
    b.main.Emit(kRecordNumber, {IVar(n)});
    b.main.Place(skip);
    b.main.Emit(33, {Jump(top)});
    b.main.Place(done);
    b.main.Emit(9);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(Ints(t.host.numbers), (std::vector<int32_t>{2}));
}

TEST(Control, ProceduresGetFreshZeroedFramesAndResumeAfterTheCall) {
    ProgramBuilder b;
    // PROCEDURE p(a): local at offset 4 recorded, then set, so a reused frame would show it.
    Label proc = b.procs.Here();
    b.procs.Emit(kRecordNumber, {FrameInt(0)});
    b.procs.Emit(kRecordNumber, {FrameInt(4)});
    b.procs.Emit(kStoreNumber, {FrameInt(4), Int(77)});
    b.procs.Emit(116);
    // An 8-byte frame with the int argument at offset 0 leaves offset 4 as the local. Both calls
    // record 0 there, although the first call stored 77.
    b.main.Emit(117, {Jump(proc), FrameOps(8, {{0x40, 0, Int(5)}})});
    b.main.Emit(117, {Jump(proc), FrameOps(8, {{0x40, 0, Int(6)}})});
    b.main.Emit(kRecordNumber, {Int(-1)});
    // After this RETURN, -2 is still recorded, so a RETURN with no active frame does not stop or
    // jump.
    b.main.Emit(116);  // RETURN without a frame is ignored
    b.main.Emit(kRecordNumber, {Int(-2)});
    b.main.Emit(9);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(Ints(t.host.numbers), (std::vector<int32_t>{5, 0, 6, 0, -1, -2}));
}

TEST(Control, FunctionsReturnIntegerFloatAndStringResults) {
    ProgramBuilder b;
    // FUNCTION sq(x): RESULT at offset 4 := x * x
    Label sq = b.procs.Here();
    // The result slot is offset 4, after the 4-byte parameter. 1 + sq(7) = 1 + 49 = 50, which
    // shows that the call result takes part in the caller's expression.
    b.procs.Emit(kStoreNumber, {FrameInt(4), IExpr({FrameInt(0), O(kMul), FrameInt(0)})});
    b.procs.Emit(116);
    Label half = b.procs.Here();
    // The argument is passed as Int(5) into a float slot (kind 0x41), so the float frame value is
    // 5 and 5 / 2 gives 2.5, recorded with float type.
    b.procs.Emit(kStoreNumber, {FrameFlt(4), FExpr({FrameFlt(0), O(kDiv), Int(2)})});
    b.procs.Emit(116);
    Label greet = b.procs.Here();
    // String slots here are 256 bytes wide: the parameter is at 0, the result at 256, and the
    // frame is 512 bytes. The call kind 0x17 makes the caller take a string result.
    b.procs.Emit(kStoreString, {FrameStr(256), StrExpr({Str("Hello "), FrameStr(0)})});
    b.procs.Emit(116);
    b.main.Emit(kRecordNumber,
                {IExpr({Int(1), O(kAdd), Call(0x15, sq, FrameOps(8, {{0x40, 0, Int(7)}}))})});
    b.main.Emit(kRecordNumber, {Call(0x16, half, FrameOps(8, {{0x41, 0, Int(5)}}))});
    b.main.Emit(kRecordString, {Call(0x17, greet, FrameOps(512, {{0x42, 0, Str("Ann")}}))});
    b.main.Emit(9);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    ASSERT_EQ(t.host.numbers.size(), 2u);
    EXPECT_EQ(t.host.numbers[0], 50u);
    EXPECT_EQ(t.host.types[1], interp::kTypeFloat);
    EXPECT_EQ(AsFloat(t.host.numbers[1]), 2.5f);
    ASSERT_EQ(t.host.texts.size(), 1u);
    EXPECT_EQ(t.host.texts[0], "Hello Ann");
    // Once all three calls have returned, no frame is left active.
    EXPECT_EQ(t.m.values.frame, nullptr);
}

TEST(Control, RecursiveFunctionsGetAFramePerCall) {
    ProgramBuilder b;
    // FUNCTION fact(n): IF n <= 1 THEN RESULT := 1 ELSE RESULT := n * fact(n - 1)
    Label fact = b.procs.Here();
    Label recurse = b.procs.Make();
    Label out = b.procs.Make();
    // Jumps to recurse when n <= 1 is false. After the inner call, FrameInt(0) must still read
    // this call's n, which only holds if each call has its own frame: fact(10) = 3628800.
    b.procs.Emit(66, {Jump(recurse), IExpr({FrameInt(0), O(kLe), Int(1)})});
    b.procs.Emit(kStoreNumber, {FrameInt(4), Int(1)});
    b.procs.Emit(33, {Jump(out)});
    b.procs.Place(recurse);
    b.procs.Emit(kStoreNumber,
                 {FrameInt(4),
                  IExpr({FrameInt(0), O(kMul),
                         Call(0x15, fact,
                              FrameOps(8, {{0x40, 0, IExpr({FrameInt(0), O(kSub), Int(1)})}}))})});
    b.procs.Place(out);
    b.procs.Emit(116);
    b.main.Emit(kRecordNumber, {Call(0x15, fact, FrameOps(8, {{0x40, 0, Int(10)}}))});
    b.main.Emit(9);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    ASSERT_EQ(t.host.numbers.size(), 1u);
    EXPECT_EQ(t.host.numbers[0], 3628800u);
}

TEST(Control, VarParametersReachTheCallersVariables) {
    ProgramBuilder b;
    uint8_t i = b.AddInt(5);
    uint8_t f = b.AddFloat(1.5f);
    uint8_t s = b.AddString("abc");
    // PROCEDURE change(VAR a, VAR b#, VAR c$, d): a := a + d; b# := b# * 2; c$ := c$ + '!'
    Label change = b.procs.Here();
    b.procs.Emit(kStoreNumber, {FrameInt(0), IExpr({FrameInt(0), O(kAdd), FrameInt(264)})});
    b.procs.Emit(kStoreNumber, {FrameFlt(4), FExpr({FrameFlt(4), O(kMul), Int(2)})});
    b.procs.Emit(kStoreString, {FrameStr(8), StrExpr({FrameStr(8), Ch('!')})});
    b.procs.Emit(116);
    // By-reference entries (0x13) carry no offset, yet the procedure reads them at 0, 4 and 8 in
    // entry order. The value d is placed explicitly at 264, after a 256-byte string slot, so the
    // frame is 268 bytes. Results: 5 + 10 = 15, 1.5 * 2 = 3.0, "abc" + "!".
    b.main.Emit(117, {Jump(change), FrameOps(268, {{0x13, 0, IVar(i)},
                                                   {0x13, 0, FVar(f)},
                                                   {0x13, 0, SVar(s)},
                                                   {0x40, 264, Int(10)}})});
    b.main.Emit(9);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Int(i), 15);
    EXPECT_EQ(t.Float(f), 3.0f);
    EXPECT_EQ(t.String(s), "abc!");
}

TEST(Control, VarParametersInRecursion) {
    ProgramBuilder b;
    uint8_t total = b.AddInt(0);
    // PROCEDURE sum(VAR t, n): IF n > 0 THEN t := t + n; sum(t, n - 1)
    Label sum = b.procs.Here();
    Label out = b.procs.Make();
    b.procs.Emit(66, {Jump(out), IExpr({FrameInt(4), O(kGt), Int(0)})});
    b.procs.Emit(kStoreNumber, {FrameInt(0), IExpr({FrameInt(0), O(kAdd), FrameInt(4)})});
    b.procs.Emit(kStoreNumber, {IVar(total), FrameInt(0)});  // hand the running total on
    b.procs.Emit(117, {Jump(sum), FrameOps(8, {{0x13, 0, IVar(total)},
                                               {0x40, 4, IExpr({FrameInt(4), O(kSub), Int(1)})}})});
    // Writes total back through the reference after the inner call returns. Starting from
    // sum(total, 4), the additions are 4 + 3 + 2 + 1 = 10.
    b.procs.Emit(kStoreNumber, {FrameInt(0), IVar(total)});
    b.procs.Place(out);
    b.procs.Emit(116);
    b.main.Emit(117, {Jump(sum), FrameOps(8, {{0x13, 0, IVar(total)}, {0x40, 4, Int(4)}})});
    b.main.Emit(9);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Int(total), 10);
}

TEST(Control, CheckTimeAndCheckDateCompareWithTheLocalClock) {
    struct Case {
        int opcode;
        int32_t value;
        bool jumps;
    };
    // Local time fixed at 15.12.2026 13:45:30.
    const Case cases[] = {
        {84, 134530, true},  // equal to the current second
        {84, 134529, true},    {84, 134531, false}, {86, 14122026, true},  // yesterday
        {86, 15122026, false},                                             // today
        {86, 1012027, false},                                              // next year
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ProgramBuilder b;
        Label target = b.main.Make();
        // Int32 forces the four-byte form, so the instruction sees the same operand kind whatever
        // the value is.
        b.main.Emit(c.opcode, {Jump(target), Int32(c.value)});
        b.main.Emit(kRecordNumber, {Int(0)});
        b.main.Place(target);
        b.main.Emit(9);
        TestMachine t;
        t.clock.SetLocalTime({2026, 12, 15, 13, 45, 30, 0, 0});
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.host.numbers.empty(), c.jumps);
    }
}

TEST(Control, TimeoutJumpsAfterItsTimeOrContinuesOnAKey) {
    for (bool key : {false, true}) {
        ProgramBuilder b;
        Label expired = b.main.Make();
        // With no key, the jump to expired comes only after at least 2000 ms of the machine's
        // clock have passed. A key posted beforehand lets execution fall through and record 1.
        b.main.Emit(53, {Jump(expired), Int(2)});
        b.main.Emit(kRecordNumber, {Int(1)});
        b.main.Place(expired);
        b.main.Emit(9);
        TestMachine t;
        if (key) t.m.queue.Post({platform::MessageType::kKeyDown, 'A', 0, 0, 0});
        uint64_t before = t.clock.NowMs();
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.host.numbers.size(), key ? 1u : 0u);
        if (!key) {
            EXPECT_GE(t.clock.NowMs() - before, 2000u);
        }
    }
}

// Chains: written as chain files next to the test, called by name.
class ChainTest : public ::testing::Test {
  protected:
    // Turns a built program into a chain image, with its procedure segment emptied, and writes it
    // into the temporary directory. A failed write is reported as a test failure but still returns
    // the path.
    std::string WriteChain(const std::string& name, ProgramBuilder& b) {
        progfile::ProgramImage img = b.Image();
        img.chain = true;
        img.procedure.clear();
        std::string path = dir.file(name);
        EXPECT_TRUE(progfile::WriteProgramFile(path, img).ok);
        return path;
    }
    // Saves the working directory and restores it in TearDown, so a change made during a run does
    // not carry into later tests.
    void SetUp() override { saved = std::filesystem::current_path(); }
    void TearDown() override { std::filesystem::current_path(saved); }
    TempDir dir;
    std::filesystem::path saved;
};

TEST_F(ChainTest, ChainSeesParametersSharedFieldsAndCommonTextButNotVariables) {
    ProgramBuilder chain;
    uint8_t own = chain.AddInt(42);
    chain.main.Emit(kRecordNumber, {ChainInt(0)});
    chain.main.Emit(kRecordString, {ChainStr(4)});
    chain.main.Emit(kRecordNumber, {IVar(own)});
    chain.main.Emit(kRecordNumber, {Elem(5, {Int(2)})});    // the caller's numeric field
    chain.main.Emit(kRecordString, {TextElem(1, Int(3))});  // the common text field
    chain.main.Emit(kStoreNumber, {IVar(own), Int(1)});
    chain.main.Emit(9);
    std::string path = WriteChain("sub.kc4", chain);

    ProgramBuilder b;
    uint8_t mine = b.AddInt(7);
    b.main.Emit(161, {WholeField(5), Int(4), Int(1), Int(3)});
    b.main.Emit(kStoreNumber, {Elem(5, {Int(2)}), Int(99)});
    b.main.Emit(kStoreString, {TextElem(1, Int(3)), Str("shared")});
    // Operands: the chain path, a 260-byte parameter area (4 bytes of int plus a 256-byte string),
    // two entries, then int 11 at offset 0 and string "hi" at offset 4. The chain reads these back
    // with ChainInt(0) and ChainStr(4).
    b.main.Emit(79, {Str(path), U16(260), Raw({2}), Raw({0x60}), U16(0), Int(11), Raw({0x62}),
                     U16(4), Str("hi")});
    b.main.Emit(kRecordNumber, {IVar(mine)});
    b.main.Emit(9);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Error(), 0u);
    // The chain sees 11 and "hi" as parameters, its own 42 rather than the caller's 7, and the
    // caller's field element 99 and text "shared". Its store to own does not touch mine.
    EXPECT_EQ(Ints(t.host.numbers), (std::vector<int32_t>{11, 42, 99, 7}));
    EXPECT_EQ(t.host.texts, (std::vector<std::string>{"hi", "shared"}));
    // After the chain ends, the machine has no chain loaded.
    EXPECT_EQ(t.m.prog.chain, nullptr);
    EXPECT_EQ(t.Int(mine), 7);
}

TEST_F(ChainTest, EndInANestedChainReturnsToTheInnerCaller) {
    ProgramBuilder inner;
    inner.main.Emit(kRecordNumber, {Int(3)});
    inner.main.Emit(9);
    std::string inner_path = WriteChain("inner.kc4", inner);

    ProgramBuilder outer;
    outer.main.Emit(kRecordNumber, {Int(2)});
    // The END inside inner returns only to outer, which goes on to record 4 before returning to
    // the base program, which records 5.
    outer.main.Emit(79, {Str(inner_path), U16(0), Raw({0})});
    outer.main.Emit(kRecordNumber, {Int(4)});
    outer.main.Emit(9);
    std::string outer_path = WriteChain("outer.kc4", outer);

    ProgramBuilder b;
    b.main.Emit(kRecordNumber, {Int(1)});
    b.main.Emit(79, {Str(outer_path), U16(0), Raw({0})});
    b.main.Emit(kRecordNumber, {Int(5)});
    b.main.Emit(9);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(Ints(t.host.numbers), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(ChainTest, ChainsThatCannotBeEnteredStopTheCaller) {
    ProgramBuilder main_prog;
    main_prog.main.Emit(9);
    std::string not_chain = dir.Write("prog.kv4", main_prog.Build());
    struct Case {
        std::string name;
        uint32_t error, file_error;
    };
    const Case cases[] = {
        {dir.file("missing.kc4"), 0, 2},
        {not_chain, 800, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBuilder b;
        b.main.Emit(79, {Str(c.name), U16(0), Raw({0})});
        b.main.Emit(kRecordNumber, {Int(1)});
        b.main.Emit(9);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_TRUE(t.Stopped());
        EXPECT_EQ(t.Error(), c.error);
        EXPECT_EQ(t.m.err.file_error, c.file_error);
        EXPECT_TRUE(t.host.numbers.empty());
        EXPECT_EQ(t.m.prog.chain, nullptr);
    }
}

}  // namespace
}  // namespace korvel::testing
