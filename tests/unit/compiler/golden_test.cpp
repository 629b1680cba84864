// The exact bytes statements compile to.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "compile_helper.h"

namespace korvel::testing {
namespace {

// Numbering that follows from these declarations: ~XMAX and ~YMAX are numeric variables
// 1 and 2, so X is 3, A is 4, F is 5; S is string variable 1; COMMON is array 1, so ARR
// is array 2 and T array 3.
const char kPrelude[] =
    "DEF(X)\n"
    "DEF(A)\n"
    "DEFF(F)\n"
    "DEFS(S)\n"
    "DEFAI(ARR, 10, 4)\n"
    "DEFAS(T, 20, 5)\n"
    "CONST(TEN, 10)\n"
    "CONST(NAME, 'Korvel')\n"
    "BEGIN\n";

// The first instruction of the main program.
Bytes FirstInstruction(const std::string& statement) {
    auto code = MainCode(std::string(kPrelude) + statement + "\nEND\n");
    if (code.size() < 2) return {};
    EXPECT_EQ(code.back(), (Bytes{2, 9})) << "END closes the main program";
    return code.front();
}

struct Golden {
    const char* statement;
    Bytes bytes;
};

class GoldenBytes : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenBytes, Statement) {
    EXPECT_EQ(FirstInstruction(GetParam().statement), GetParam().bytes) << GetParam().statement;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, GoldenBytes,
    ::testing::Values(
        // Single operands go bare: variable, smallest integer token, one-character string.
        Golden{"PRINTAT(X, 10, 'A')", {9, 19, 0x10, 3, 0x01, 10, 0x88, 'A', 0}},
        // Compound numeric and string expressions carry their headers.
        Golden{"PRINTAT(X + 1, 10, 'AB' + S)",
               {20, 19,   0x05, 5,    0x10, 3,   0x01, 0x01, 1,    0x01,
                10, 0xFF, 7,    0x80, 2,    'A', 'B',  0x01, 0x90, 1}},
        // INC without a count and with count 1 both write the bare constant 1.
        Golden{"INC(X)", {6, 91, 0x10, 3, 0x01, 1}}, Golden{"INC(X, 1)", {6, 91, 0x10, 3, 0x01, 1}},
        Golden{"DEC(X, A)", {6, 92, 0x10, 3, 0x10, 4}}, Golden{"BEEP", {2, 110}},
        Golden{"BEEP 1", {2, 110}}, Golden{"PRINT(S[3])", {6, 85, 0xB8, 1, 0x01, 3}},
        Golden{"GETPIXEL(1, 2, X)", {8, 115, 0x01, 1, 0x01, 2, 0x10, 3}},
        Golden{"STR(F, 5, S)", {8, 69, 0x12, 5, 0x01, 5, 0x90, 1}},
        Golden{"READARR(ARR, 'f')", {7, 123, 0x21, 2, 0x88, 'f', 0}},
        Golden{"SAVETEXT(T, 'x.txt', 1, 5)",
               {15, 39, 0xD1, 3, 0x80, 5, 'x', '.', 't', 'x', 't', 0x01, 1, 0x01, 5}},
        // Opcodes from 256 on are escaped with 0xFF.
        Golden{"INITSPRITE(1, 2, 3, 4)", {11, 0xFF, 0, 1, 1, 1, 2, 1, 3, 1, 4}},
        Golden{"CARETMOVE(1, 2)", {7, 0xFF, 93, 1, 1, 1, 2}},
        Golden{"FIELDBASE(0)", {5, 0xFF, 46, 1, 0}},
        Golden{"NEW(ARR)", {14, 161, 0x21, 2, 0x01, 2, 0x01, 2, 0x03, 10, 0, 0x03, 4, 0}},
        Golden{"NEW(T)", {14, 161, 0xD1, 3, 0x01, 0, 0x01, 2, 0x03, 20, 0, 0x03, 5, 0}},
        Golden{"DISPOSE(T)", {4, 160, 0xD1, 3}},
        Golden{"COPYBLOCK(ARR, 0, S, 1, 2, 3)",
               {15, 0xFF, 297 - 256, 0x21, 2, 0x01, 0, 0x90, 1, 0x01, 1, 0x01, 2, 0x01, 3}}));

INSTANTIATE_TEST_SUITE_P(
    Assignments, GoldenBytes,
    ::testing::Values(
        // Precedence marks: a + (b * c) ...
        Golden{"X := A + X * 3",
               {16, 97, 0x10, 3, 0x05, 10, 0x10, 4, 0x01, 0x05, 0x10, 3, 0x03, 0x01, 3, 0x06}},
        // ... a * b + c stays as it is ...
        Golden{"X := A * X + 3", {14, 97, 0x10, 3, 0x05, 8, 0x10, 4, 0x03, 0x10, 3, 0x01, 0x01, 3}},
        // ... a + (b * c) - (d * e) ...
        Golden{"X := X + A * X - A * X",
               {24,   97,   0x10, 3,    0x05, 18,   0x10, 3, 0x01, 0x05, 0x10, 4,
                0x03, 0x10, 3,    0x06, 0x02, 0x05, 0x10, 4, 0x03, 0x10, 3,    0x06}},
        // ... and a < (b + (c * d) with one closing mark.
        Golden{"X := X < A + X * A", {20,   97, 0x10, 3,    0x05, 14, 0x10, 3,    0x13, 0x05,
                                      0x10, 4,  0x01, 0x05, 0x10, 3,  0x03, 0x10, 4,    0x06}},
        // A float operand anywhere makes the header 0x07.
        Golden{"F := 1 + F", {11, 97, 0x12, 5, 0x07, 5, 0x01, 1, 0x01, 0x12, 5}},
        Golden{"F := F + 1", {11, 97, 0x12, 5, 0x07, 5, 0x12, 5, 0x01, 0x01, 1}},
        // Integer-or-float function results count as float where floats are accepted,
        // as integer where only integers are.
        Golden{"F := ABS(A) + 1", {13, 97, 0x12, 5, 0x07, 7, 0x14, 23, 0x10, 4, 0x01, 0x01, 1}},
        Golden{"X := ABS(A) + 1", {13, 97, 0x10, 3, 0x05, 7, 0x14, 23, 0x10, 4, 0x01, 0x01, 1}},
        // The smallest constant token.
        Golden{"X := 127", {6, 97, 0x10, 3, 0x01, 127}},
        Golden{"X := -128", {6, 97, 0x10, 3, 0x01, 0x80}},
        Golden{"X := -129", {7, 97, 0x10, 3, 0x02, 0x7F, 0xFF}},
        Golden{"X := 200", {7, 97, 0x10, 3, 0x02, 200, 0}},
        Golden{"X := 1000", {7, 97, 0x10, 3, 0x03, 0xE8, 0x03}},
        Golden{"X := 70000", {9, 97, 0x10, 3, 0x04, 0x70, 0x11, 0x01, 0x00}},
        Golden{"X := -40000", {9, 97, 0x10, 3, 0x04, 0xC0, 0x63, 0xFF, 0xFF}},
        Golden{"X := $FF", {7, 97, 0x10, 3, 0x02, 0xFF, 0}},
        Golden{"X := %1010", {6, 97, 0x10, 3, 0x01, 10}},
        Golden{"X := TEN", {6, 97, 0x10, 3, 0x01, 10}},
        Golden{"F := 1.5E2", {9, 97, 0x12, 5, 0x0A, 0x00, 0x00, 0x16, 0x43}},
        Golden{"F := PI", {9, 97, 0x12, 5, 0x0A, 0xDB, 0x0F, 0x49, 0x40}},
        // System variables: switches and key names are constants, the rest read at run time.
        Golden{"X := ON", {6, 97, 0x10, 3, 0x01, 1}},
        Golden{"X := FALSE", {6, 97, 0x10, 3, 0x01, 0}},
        Golden{"X := MOUSEX", {6, 97, 0x10, 3, 0x11, 9}},
        Golden{"X := READKEY = ESC", {12, 97, 0x10, 3, 0x05, 6, 0x11, 19, 0x12, 0x88, 0x1B, 0x00}},
        Golden{"X := F12", {7, 97, 0x10, 3, 0x88, 0x00, 0x86}},
        // Array elements, text field elements and characters.
        Golden{"X := ARR[2, A]", {10, 97, 0x10, 3, 0x20, 2, 0x01, 2, 0x10, 4}},
        Golden{"ARR[1, 1] := 5", {10, 97, 0x20, 2, 0x01, 1, 0x01, 1, 0x01, 5}},
        Golden{"S := T[2]", {8, 97, 0x90, 1, 0xD0, 3, 0x01, 2}},
        Golden{"S := T[2, 3]", {10, 97, 0x90, 1, 0xF8, 3, 0x01, 2, 0x01, 3}},
        Golden{"S[1] := 'x'", {9, 97, 0xB8, 1, 0x01, 1, 0x88, 'x', 0}},
        Golden{"S := NAME", {12, 97, 0x90, 1, 0x80, 6, 'K', 'o', 'r', 'v', 'e', 'l'}},
        Golden{"S := ''", {6, 97, 0x90, 1, 0x80, 0}},
        Golden{"S := #65", {7, 97, 0x90, 1, 0x88, 'A', 0}},
        Golden{"S := 'AB' + S", {13, 97, 0x90, 1, 0xFF, 7, 0x80, 2, 'A', 'B', 0x01, 0x90, 1}},
        Golden{"X := LEN(S)", {8, 97, 0x10, 3, 0x14, 10, 0x90, 1}},
        Golden{"S := CHR(65)", {8, 97, 0x90, 1, 0x14, 3, 0x01, 65}},
        // String comparisons stand as the first operand of an expression or group.
        Golden{"X := S = 'x'", {12, 97, 0x10, 3, 0x05, 6, 0x90, 1, 0x12, 0x88, 'x', 0}},
        Golden{"X := X = 1 & (S = 'x')", {20, 97,   0x10, 3,    0x05, 14,   0x10, 3,   0x12, 0x01,
                                          1,  0x10, 0x05, 0x90, 1,    0x12, 0x88, 'x', 0,    0x06}},
        // Word operators followed by "(" leave it to open a group.
        Golden{"X := A AND(X)", {13, 97, 0x10, 3, 0x05, 7, 0x10, 4, 0x07, 0x05, 0x10, 3, 0x06}},
        Golden{"X := A shl 2", {11, 97, 0x10, 3, 0x05, 5, 0x10, 4, 0x0A, 0x01, 2}},
        Golden{"X := A MOD 3 <> 0",
               {14, 97, 0x10, 3, 0x05, 8, 0x10, 4, 0x0D, 0x01, 3, 0x17, 0x01, 0}}));

TEST(Golden, IfThenJumpsBehindTheStatement) {
    auto code = MainCode(std::string(kPrelude) + "IF A = 1 THEN PRINT('yes')\nEND\n");
    ASSERT_EQ(code.size(), 3u);
    // IF: jump operand (32-bit form, forward), then the condition.
    Bytes expected_if = {14, 66, 0x04, 21, 0, 0, 0, 0x05, 5, 0x10, 4, 0x12, 0x01, 1};
    EXPECT_EQ(code[0], expected_if);
    EXPECT_EQ(code[1], (Bytes{7, 85, 0x80, 3, 'y', 'e', 's'}));
}

TEST(Golden, IfElseEndif) {
    auto code = MainCode(std::string(kPrelude) + "IF X\nBEEP\nELSE\nPRINT('no')\nENDIF\nEND\n");
    ASSERT_EQ(code.size(), 5u);
    // IF (9 bytes) BEEP (2) GOTO (7) PRINT (6) END.
    EXPECT_EQ(code[0], (Bytes{9, 66, 0x04, 18, 0, 0, 0, 0x10, 3}));
    EXPECT_EQ(code[2], (Bytes{7, 33, 0x04, 24, 0, 0, 0}));
}

TEST(Golden, WhileWendTargets) {
    auto code = MainCode(std::string(kPrelude) + "BEEP\nWHILE A < 10\nINC(A)\nWEND\nEND\n");
    ASSERT_EQ(code.size(), 5u);
    // WHILE at 2 jumps behind WEND's GOTO (2 + 15 + 6 + 5 = 28); WEND jumps to WHILE.
    EXPECT_EQ(code[1],
              (Bytes{15, 0xFF, 265 - 256, 0x04, 28, 0, 0, 0, 0x05, 5, 0x10, 4, 0x13, 0x01, 10}));
    EXPECT_EQ(code[3], (Bytes{5, 33, 0x03, 2, 0}));
}

TEST(Golden, LoopTargetAtOffsetZeroTakesTheLongForm) {
    auto code = MainCode(std::string(kPrelude) + "DO\nBEEP\nLOOP(X)\nEND\n");
    ASSERT_EQ(code.size(), 3u);
    EXPECT_EQ(code[1], (Bytes{9, 93, 0x04, 0, 0, 0, 0, 0x10, 3}));
}

TEST(Golden, RepeatUntil) {
    auto code = MainCode(std::string(kPrelude) + "BEEP\nREPEAT\nINC(X)\nUNTIL X >= 5\nEND\n");
    ASSERT_EQ(code.size(), 4u);
    EXPECT_EQ(code[2], (Bytes{12, 125, 0x03, 2, 0, 0x05, 5, 0x10, 3, 0x16, 0x01, 5}));
}

TEST(Golden, ForNextUsesHiddenCounterPairs) {
    auto code = MainCode(std::string(kPrelude) +
                         "FOR X := 1 TO 10 DO\n"
                         "FOR A := 10 DOWNTO 1 DO\n"
                         "NEXT(A)\n"
                         "NEXT(X)\n"
                         "FOR A := 0 TO 8 STEP 2 DO\n"
                         "NEXT(A)\n"
                         "END\n");
    ASSERT_EQ(code.size(), 7u);
    // Level 1 uses the pair 6, 7 (after X, A, F); level 2 the pair 8, 9.
    EXPECT_EQ(code[0], (Bytes{12, 131, 0x10, 3, 0x01, 1, 0x10, 6, 0x01, 10, 0x01, 1}));
    EXPECT_EQ(code[1], (Bytes{12, 131, 0x10, 4, 0x01, 10, 0x10, 8, 0x01, 1, 0x01, 0xFF}));
    EXPECT_EQ(code[2], (Bytes{9, 132, 0x10, 4, 0x10, 8, 0x03, 24, 0}));
    EXPECT_EQ(code[3], (Bytes{9, 132, 0x10, 3, 0x10, 6, 0x03, 12, 0}));
    EXPECT_EQ(code[4], (Bytes{12, 131, 0x10, 4, 0x01, 0, 0x10, 6, 0x01, 8, 0x01, 2}));
}

TEST(Golden, BreakLeavesTheInnermostOpenLoop) {
    auto code = MainCode(std::string(kPrelude) +
                         "REPEAT\n"
                         "WHILE X\n"
                         "WEND\n"
                         "BREAK\n"
                         "UNTIL X\n"
                         "END\n");
    ASSERT_EQ(code.size(), 5u);
    // WHILE (10) GOTO (7) BREAK (7) UNTIL (9): BREAK jumps behind UNTIL, to 33.
    EXPECT_EQ(code[2], (Bytes{7, 33, 0x04, 33, 0, 0, 0}));
}

TEST(Golden, ExitJumpsToEndOrReturn) {
    Compiled c = CompileText("PROCEDURE P\nEXIT\nBEEP\nRETURN\nBEGIN\nBEEP\nEXIT\nBEEP\nEND\n");
    ASSERT_TRUE(c.result.ok) << c.result.message;
    auto procs = Instructions(c.image.procedure);
    ASSERT_EQ(procs.size(), 3u);
    EXPECT_EQ(procs[0], (Bytes{7, 33, 0x04, 9, 0, 0, 0}));
    auto code = Instructions(c.image.code);
    EXPECT_EQ(code[1], (Bytes{7, 33, 0x04, 11, 0, 0, 0}));
}

TEST(Golden, LabelReferencesKeepTheirPassZeroForm) {
    auto code = MainCode(std::string(kPrelude) +
                         "BEEP\n"
                         ":Top BEEP\n"
                         "GOTO('Later')\n"
                         "GOTO('Top')\n"
                         ":Later\n"
                         "END\n");
    ASSERT_EQ(code.size(), 5u);
    // Both references were written as 0 in pass 0, so both keep the 32-bit form.
    EXPECT_EQ(code[2], (Bytes{7, 33, 0x04, 18, 0, 0, 0}));
    EXPECT_EQ(code[3], (Bytes{7, 33, 0x04, 2, 0, 0, 0}));
}

TEST(Golden, ProcedureCallsWithValueAndVarParameters) {
    Compiled c = CompileText(
        "DEF(X)\n"
        "PROCEDURE P(N: INTEGER; T: STRING; VAR V: INTEGER)\n"
        "V := N\n"
        "RETURN\n"
        "BEGIN\n"
        "P(1, 'xy', X)\n"
        "END\n");
    ASSERT_TRUE(c.result.ok) << c.result.message;
    auto procs = Instructions(c.image.procedure);
    // V is at frame offset 260 (4 + 256); N at 0.
    EXPECT_EQ(procs[0], (Bytes{8, 97, 0x40, 4, 1, 0x40, 0, 0}));
    auto code = Instructions(c.image.code);
    EXPECT_EQ(code[0], (Bytes{25,   117, 0x04, 0, 0, 0,    0, 0x08, 0x01, 3,    0x40, 0, 0,
                              0x01, 1,   0x42, 4, 0, 0x80, 2, 'x',  'y',  0x13, 0x10, 3}));
    EXPECT_EQ(c.image.header.entry, 0);
}

TEST(Golden, FunctionCallInAnExpression) {
    Compiled f = CompileText(
        "DEF(X)\n"
        "PROCEDURE Q\n"
        "RETURN\n"
        "FUNCTION TWICE(N: INTEGER): INTEGER\n"
        "RESULT := N * 2\n"
        "RETURN\n"
        "BEGIN\n"
        "X := TWICE(X) + 1\n"
        "END\n");
    ASSERT_TRUE(f.result.ok) << f.result.message;
    auto code = Instructions(f.image.code);
    // Q is the single RETURN at 0; TWICE starts at 2: 0x15, short address, frame 8, 1
    // parameter, then the parameter entry.
    EXPECT_EQ(code[0], (Bytes{21, 97, 0x10, 3, 0x05, 15,   0x15, 0x03, 2,    0, 8,
                              0,  1,  0x40, 0, 0,    0x10, 3,    0x01, 0x01, 1}));
}

TEST(Golden, RecursiveCallsGetTheWholeFrame) {
    Compiled c = CompileText(
        "PROCEDURE R(N: INTEGER)\n"
        "IF N > 0 THEN R(N - 1)\n"
        "LOCALS(L: STRING; I)\n"
        "FOR I := 1 TO 2 DO\n"
        "NEXT(I)\n"
        "RETURN\n"
        "BEGIN\n"
        "R(3)\n"
        "END\n");
    ASSERT_TRUE(c.result.ok) << c.result.message;
    // Frame: N 4, L 256, I 4, one FOR slot 8 = 272, also for the call inside R.
    auto procs = Instructions(c.image.procedure);
    const Bytes& inner = procs[1];
    EXPECT_EQ(inner[1], 117);
    EXPECT_EQ(LoadLE16(&inner[7]), 272);
    auto code = Instructions(c.image.code);
    EXPECT_EQ(LoadLE16(&code[0][7]), 272);
}

TEST(Golden, ChainCallsAndChainParameters) {
    Compiled c = CompileText(
        "CHAIN NEXTPART(N: INTEGER; T: STRING)\n"
        "BEGIN\n"
        "NEXTPART('part.kc4', 5, 'ab')\n"
        "END\n");
    ASSERT_TRUE(c.result.ok) << c.result.message;
    auto code = Instructions(c.image.code);
    EXPECT_EQ(code[0], (Bytes{27, 79,   0x80, 8, 'p',  'a', 'r',  't', '.', 'k',  'c', '4', 4,  1,
                              2,  0x60, 0,    0, 0x01, 5,   0x62, 4,   0,   0x80, 2,   'a', 'b'}));

    compiler::Options chain;
    chain.mode = compiler::Mode::kChain;
    Compiled part = CompileText(
        "DECLARECHAIN PART(N: INTEGER; T: STRING)\n"
        "PROCEDURE P\n"
        "RETURN\n"
        "BEGIN\n"
        "EXITCODE(N)\n"
        "PRINT(T)\n"
        "END\n",
        chain);
    ASSERT_TRUE(part.result.ok) << part.result.message;
    EXPECT_TRUE(part.image.procedure.empty());
    EXPECT_TRUE(part.image.chain);
    EXPECT_EQ(part.image.header.entry, 2) << "the main program starts behind the procedures";
    auto pc = Instructions(part.image.code);
    EXPECT_EQ(pc[1], (Bytes{5, 190, 0x60, 0, 0}));
    EXPECT_EQ(pc[2], (Bytes{5, 85, 0x62, 4, 0}));
}

TEST(Golden, StringListsUseKindD2) {
    auto ok = MainCode(
        "DEFLIST(L)\n"
        "DEFS(S)\n"
        "DEF(N)\n"
        "BEGIN\n"
        "NEW(L)\n"
        "LISTADD(L, 'ab')\n"
        "S := L[1]\n"
        "L[N] := S\n"
        "LISTCOUNT(L, N)\n"
        "READFILES(L, '.', '*.*', 0)\n"
        "END\n");
    ASSERT_EQ(ok.size(), 7u);
    EXPECT_EQ(ok[0], (Bytes{4, 161, 0xD2, 1}));
    EXPECT_EQ(ok[1], (Bytes{9, 0xFF, 323 - 256, 0xD2, 1, 0x80, 2, 'a', 'b'}));
    EXPECT_EQ(ok[2], (Bytes{8, 97, 0x90, 1, 0xD2, 1, 0x01, 1}));
    EXPECT_EQ(ok[3], (Bytes{8, 97, 0xD2, 1, 0x10, 3, 0x90, 1}));
    EXPECT_EQ(ok[4], (Bytes{7, 0xFF, 327 - 256, 0xD2, 1, 0x10, 3}));
    EXPECT_EQ(ok[5][1], 202);
    EXPECT_EQ(ok[5][2], 0xD2);
}

TEST(Golden, DebugInformationAndBreakpoints) {
    compiler::Options o;
    o.debug_info = true;
    o.breakpoints = {{"", 4}};
    SourceSet set;
    set.Add("/src/LIB.INC", "PROCEDURE P\nBEEP\nRETURN\n");
    Compiled c = set.Compile(
        "DEF(X)\n"
        "INCLUDE('LIB.INC')\n"
        "BEGIN\n"
        "IF X = 1 THEN BEEP\n"
        "BEEP\n"
        "END\n",
        o);
    ASSERT_TRUE(c.result.ok) << c.result.message;
    EXPECT_EQ(c.image.header.line_info, 1);
    auto procs = Instructions(c.image.procedure);
    // Included lines carry include depth 2 and the running line number (3 lines of the
    // main file read so far, the include's second line).
    EXPECT_EQ(procs[0], (Bytes{6, 110, 4, 0, 2, 0}));
    auto code = Instructions(c.image.code);
    ASSERT_EQ(code.size(), 4u);
    // The running line of "IF" is 7 (2 main lines, 3 included, BEGIN, IF). The breakpoint
    // list names line 4 of the main file: its first instruction gets bit 15, only it.
    EXPECT_EQ(code[0][2], 7);
    EXPECT_EQ(LoadLE16(&code[0][4]), 0x8001);
    EXPECT_EQ(LoadLE16(&code[1][4]), 0x0001);
    EXPECT_EQ(code[2], (Bytes{6, 110, 8, 0, 1, 0}));
    EXPECT_EQ(c.result.begin_line, 6);
}

TEST(Golden, LongInstructionsGetASecondLengthByte) {
    // Three string expressions of 38 variables each: far more bytes than characters.
    std::string terms;
    for (int i = 0; i < 38; ++i)
        terms += (i ? "+S" : "S");
    std::string line = "ALBOX(X,X,X,X,X,X,X,X," + terms + "," + terms + "," + terms + ",X)";
    ASSERT_LE(line.size(), 255u);
    auto code = MainCode(std::string(kPrelude) + line + "\nEND\n");
    ASSERT_EQ(code.size(), 2u);
    const Bytes& albox = code[0];
    // 2 (length) + 1 (opcode) + 8 * 2 + 3 * (2 + 38 * 2 + 37) + 2 = 366.
    ASSERT_EQ(albox.size(), 366u);
    EXPECT_EQ(albox[0], 0xFF);
    EXPECT_EQ(albox[1], 366 - 255);
    EXPECT_EQ(albox[2], 225);
}

TEST(Golden, ScreenAndApplicationSettingsReachTheHeader) {
    compiler::Options o;
    o.app.width = 800;
    o.app.height = 600;
    o.app.window_mode = 0;
    o.app.force_title_bar = true;
    o.app.minimize_box = true;
    o.app.background = 2;
    o.color_depth = 16;
    Compiled plain = CompileText("BEGIN\nSOUND('a.wav')\nEND\n", o);
    ASSERT_TRUE(plain.result.ok);
    const auto& h = plain.image.header;
    EXPECT_EQ(h.width, 800);
    EXPECT_EQ(h.height, 600);
    EXPECT_EQ(h.color_depth, 16);
    EXPECT_EQ(h.window_mode, 0);
    EXPECT_EQ(h.caption, 1);
    EXPECT_EQ(h.system_menu, 0);
    EXPECT_EQ(h.caption_buttons, 1);
    EXPECT_EQ(h.start_color, 0x00808080u);
    EXPECT_EQ(h.uses_sound, 1);
    EXPECT_EQ(h.uses_internet, 0);
    // ~XMAX and ~YMAX hold the size less one.
    ASSERT_GE(plain.image.numeric.size(), 8u);
    EXPECT_EQ(LoadLE32(&plain.image.numeric[0]), 799u);
    EXPECT_EQ(LoadLE32(&plain.image.numeric[4]), 599u);

    Compiled screen = CompileText("SCREEN(320, 200, 8)\nBEGIN\nEND\n", o);
    ASSERT_TRUE(screen.result.ok);
    EXPECT_EQ(screen.image.header.width, 320);
    EXPECT_EQ(screen.image.header.height, 200);
    EXPECT_EQ(screen.image.header.color_depth, 8);
}

TEST(Golden, InitialValuesOfVariables) {
    Compiled c = CompileText(
        "DEF(I, -2)\nDEFF(F, 3)\nDEFS(S, 'hi')\nCONST(GREETING, 'yo')\nDEFS(T, GREETING)\n"
        "BEGIN\nEND\n");
    ASSERT_TRUE(c.result.ok) << c.result.message;
    ASSERT_EQ(c.image.numeric.size(), 16u);
    EXPECT_EQ(LoadLE32s(&c.image.numeric[8]), -2);
    EXPECT_EQ(LoadLEFloat(&c.image.numeric[12]), 3.0f);
    EXPECT_EQ(c.image.strings, (std::vector<std::string>{"hi", "yo"}));
    EXPECT_TRUE(c.image.procedure.empty()) << "no procedures: no procedure segment";
    EXPECT_EQ(c.image.code, (Bytes{2, 9}));
}

}  // namespace
}  // namespace korvel::testing

namespace korvel::testing {
namespace {

TEST(Golden, FunctionsBeyondProcedureNumber255) {
    // The procedure number sits in the low byte of a function's lookup flags; a large
    // number must not spill into the flag bits (0x200 would read as a system variable).
    std::string text = "DEF(X)\n";
    for (int i = 0; i < 300; ++i)
        text += "PROCEDURE P" + std::to_string(i) + "\nRETURN\n";
    text += "FUNCTION F: INTEGER\nRESULT := 2\nRETURN\nBEGIN\nX := F + 1\nEND\n";
    Compiled c = CompileText(text);
    ASSERT_TRUE(c.result.ok) << c.result.error << " " << c.result.message;
    auto code = Instructions(c.image.code);
    EXPECT_EQ(code[0][6], 0x15);
}

}  // namespace
}  // namespace korvel::testing
