// Every way a source can be refused: the error number, its text and where it is reported.
#include <gtest/gtest.h>

#include "compile_helper.h"

namespace korvel::testing {
namespace {

// Describes one source and its expected outcome. An error of 0 means the source must compile;
// otherwise it gives the expected number, the line, and optionally the column.
struct ErrorCase {
    const char* name;
    std::string source;
    int error;
    int line;
    int column = 0;  // 0: not checked
};

// Lets gtest print a parameter by its case name in failure messages.
std::ostream& operator<<(std::ostream& os, const ErrorCase& c) {
    return os << c.name;
}

std::string Main(const std::string& declarations, const std::string& body) {
    return declarations + "BEGIN\n" + body + "END\n";
}

// Repeats the pattern count times, one per line, replacing the first # with the index. For
// example, Many("DEF(V#)", 3) gives DEF(V0), DEF(V1) and DEF(V2) on three lines.
std::string Many(const std::string& pattern, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        size_t mark = pattern.find('#');
        s += mark == std::string::npos
                 ? pattern + "\n"
                 : pattern.substr(0, mark) + std::to_string(i) + pattern.substr(mark + 1) + "\n";
    }
    return s;
}

// Params(3) gives "P0, P1, P2", used to reach the limit on parameters and locals.
std::string Params(int count) {
    std::string s;
    for (int i = 0; i < count; ++i)
        s += (i ? ", P" : "P") + std::to_string(i);
    return s;
}

class CompileErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CompileErrors, Reported) {
    const ErrorCase& c = GetParam();
    Compiled r = CompileText(c.source);
    if (c.error == 0) {
        EXPECT_TRUE(r.result.ok) << r.result.error << " " << r.result.message;
        return;
    }
    EXPECT_FALSE(r.result.ok);
    EXPECT_EQ(r.result.error, c.error) << r.result.message;
    EXPECT_EQ(r.result.line, c.line);
    if (c.column) {
        EXPECT_EQ(r.result.column, c.column);
    }
    // Every error lies on a line of the source, at a column from 1 to just past its end.
    std::string line;
    // The loop skips c.line minus one newlines to find where the reported line starts. If the
    // source has fewer lines, start becomes npos and the assertion fails.
    size_t start = 0;
    for (int n = 1; n < c.line && start != std::string::npos; ++n) {
        start = c.source.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    ASSERT_NE(start, std::string::npos) << "the source has no line " << c.line;
    // On a last line without a newline, find returns npos, and substr then takes the rest of the
    // source.
    line = c.source.substr(start, c.source.find('\n', start) - start);
    EXPECT_GE(r.result.column, 1) << line;
    EXPECT_LE(r.result.column, static_cast<int>(line.size()) + 1) << line;
    EXPECT_EQ(r.result.message, compiler::ErrorText(c.error));
    EXPECT_FALSE(r.result.message.empty());
}

// A float where an integer is wanted gives 284. Malformed numbers, character codes above 255 and
// integers from 4294967296 upward give 282. A string or float in an integer place gives 293.
INSTANTIATE_TEST_SUITE_P(
    Literals, CompileErrors,
    ::testing::Values(
        ErrorCase{"FloatWhereIntegerWanted", Main("DEF(X)\n", "X := 1.5\n"), 284, 3},
        ErrorCase{"FloatConstantAsArraySize", "DEFAI(A, 1.5)\nBEGIN\nEND\n", 355, 1},
        ErrorCase{"DigitsRunIntoLetters", Main("DEF(X)\n", "X := 12X\n"), 282, 3},
        ErrorCase{"CharacterCodeAbove255", Main("DEFS(S)\n", "S := #256\n"), 282, 3},
        ErrorCase{"IntegerOutOfRange", Main("DEF(X)\n", "X := 4294967296\n"), 282, 3},
        ErrorCase{"HexWithoutDigits", Main("DEF(X)\n", "X := $\n"), 282, 3},
        ErrorCase{"UnclosedString", Main("DEFS(S)\n", "S := 'abc\n"), 277, 3},
        ErrorCase{"QuoteAtTheEnd", Main("DEFS(S)\n", "S := '\n"), 283, 3},
        ErrorCase{"StringConstantExpected", "DEFS(S, 5)\nBEGIN\nEND\n", 283, 1},
        ErrorCase{"StringLiteralDoesNotStartAComparison",
                  Main("DEFS(S)\nDEF(X)\n", "IF 'x' = S THEN X := 1\n"), 293, 4},
        ErrorCase{"FloatVariableInIntegerArgument", Main("DEFF(F)\n", "WAIT(F)\n"), 293, 3},
        ErrorCase{"FloatFunctionInIntegerArgument", Main("DEF(X)\n", "WAIT(SIN(X))\n"), 293, 3},
        ErrorCase{"StringAfterTheFirstOperand",
                  Main("DEFS(A)\nDEF(B)\n", "IF B = 1 & A = 'x' THEN BEEP\n"), 293, 4},
        ErrorCase{"IntegerVariableFromFloat", Main("DEF(X)\nDEFF(F)\n", "X := F\n"), 293, 4},
        ErrorCase{"DefWithFloatValue", "DEF(X, 2.5)\nBEGIN\nEND\n", 285, 1}));

// Columns are checked only where they are given. BEEP(1) is reported at column 5, its parenthesis,
// and Y := 1 at column 3, where := begins.
INSTANTIATE_TEST_SUITE_P(
    Syntax, CompileErrors,
    ::testing::Values(
        ErrorCase{"MissingArgument", Main("", "LINE(1, 2, 3)\n"), 274, 2},
        ErrorCase{"ArgumentsToACommandWithoutAny", Main("", "BEEP(1)\n"), 301, 2, 5},
        ErrorCase{"MissingOpeningParenthesis", Main("", "WAIT 5\n"), 270, 2},
        ErrorCase{"MissingClosingParenthesis", Main("", "WAIT(5\n"), 271, 2},
        ErrorCase{"CommaRightAfterParenthesis", Main("", "WAIT(,5)\n"), 354, 2},
        ErrorCase{"NoAssignmentOperator", Main("DEF(X)\n", "X = 5\n"), 276, 3},
        ErrorCase{"NoOperatorBetweenOperands", Main("DEF(X)\n", "IF X X THEN BEEP\n"), 298, 3},
        ErrorCase{"ClosingParenthesisLeftOver", Main("DEF(X)\n", "X := 5)\n"), 298, 3},
        ErrorCase{"StringOperatorNotApplicable", Main("DEFS(S)\n", "S := S - S\n"), 336, 3},
        ErrorCase{"StringWithoutComparison", Main("DEFS(S)\nDEF(X)\n", "X := S\n"), 327, 4},
        ErrorCase{"StringComparedArithmetically", Main("DEFS(S)\nDEF(X)\n", "X := (S + S)\n"), 327,
                  4},
        ErrorCase{"UndeclaredName", Main("", "Y := 1\n"), 268, 2, 3},
        ErrorCase{"AssignmentToConstant", Main("CONST(C, 1)\n", "C := 2\n"), 329, 3},
        ErrorCase{"AssignmentToSystemVariable", Main("", "MOUSEX := 2\n"), 328, 2},
        ErrorCase{"AssignmentToFunction", Main("", "SIN := 2\n"), 301, 2},
        ErrorCase{"MissingBracket", Main("DEFAI(A, 5)\nDEF(X)\n", "X := A\n"), 272, 4},
        ErrorCase{"UnclosedBracket", Main("DEFAI(A, 5)\nDEF(X)\n", "X := A[1\n"), 273, 4},
        ErrorCase{"StringVariableExpected", Main("DEF(X)\n", "TRIM(X)\n"), 294, 3},
        ErrorCase{"NotAnArray", Main("DEF(X)\n", "SAVEARR(X, 'f')\n"), 364, 3},
        ErrorCase{"NotAStringArray", Main("DEFAI(A, 5)\n", "SAVETEXT(A, 'f', 1, 1)\n"), 364, 3},
        ErrorCase{"IndexedStringInBlockCopy",
                  Main("DEFS(S)\nDEFAB(B, 10)\n", "COPYBLOCK(S[1], 0, B, 0, 0, 1)\n"), 363, 4}));

INSTANTIATE_TEST_SUITE_P(
    Declarations, CompileErrors,
    ::testing::Values(
        ErrorCase{"Redefined", "DEF(X)\nDEFS(X)\nBEGIN\nEND\n", 269, 2},
        ErrorCase{"SystemVariableName", "DEF(MOUSEX)\nBEGIN\nEND\n", 269, 1},
        ErrorCase{"UnderscoreName", "DEF(_X)\nBEGIN\nEND\n", 288, 1},
        ErrorCase{"TooManyVariables", Many("DEF(V#)", 253) + "BEGIN\nEND\n", 291, 253},
        ErrorCase{"TooManyStrings", Many("DEFS(V#)", 255) + "BEGIN\nEND\n", 291, 255},
        ErrorCase{"TooManyArrays", Many("DEFAB(V#, 1)", 254) + "BEGIN\nEND\n", 291, 254},
        ErrorCase{"StringArrayNeedsTwoSizes", "DEFAS(T, 10)\nBEGIN\nEND\n", 354, 1},
        ErrorCase{"StringArrayThirdSize", "DEFAS(T, 10, 2, 3)\nBEGIN\nEND\n", 331, 1},
        ErrorCase{"NinthDimension", "DEFAB(B,1,1,1,1,1,1,1,1,1)\nBEGIN\nEND\n", 331, 1},
        ErrorCase{"StringLengthAbove255", "DEFAS(T, 256, 2)\nBEGIN\nEND\n", 330, 1},
        ErrorCase{"ArrayTooLarge", "DEFAL(L, 4096, 1025)\nBEGIN\nEND\n", 330, 1},
        ErrorCase{"ZeroSize", "DEFAI(A, 0)\nBEGIN\nEND\n", 330, 1}));

INSTANTIATE_TEST_SUITE_P(
    Structure, CompileErrors,
    ::testing::Values(
        ErrorCase{"NoEnd", "BEGIN\nBEEP\n", 266, 2},
        ErrorCase{"StatementBeforeBegin", "BEEP\nBEGIN\nEND\n", 264, 1},
        ErrorCase{"DeclarationAfterProcedure", "PROCEDURE P\nRETURN\nDEF(X)\nBEGIN\nEND\n", 264, 3},
        ErrorCase{"SecondBegin", "BEGIN\nBEGIN\nEND\n", 265, 2},
        ErrorCase{"DefAfterBegin", "BEGIN\nDEF(X)\nEND\n", 314, 2},
        ErrorCase{"ProcedureAfterBegin", "BEGIN\nPROCEDURE P\nEND\n", 314, 2},
        ErrorCase{"ScreenWiderThanAnyWindow", "SCREEN(16385, 480, 32)\nBEGIN\nEND\n", 282, 1},
        ErrorCase{"ScreenTallerThanAnyWindow", "SCREEN(640, 32768, 32)\nBEGIN\nEND\n", 282, 1},
        ErrorCase{"ScreenNegative", "SCREEN(-1, 480, 32)\nBEGIN\nEND\n", 282, 1},
        ErrorCase{"ScreenLargestWindow", "SCREEN(16384, 16384, 32)\nBEGIN\nEND\n", 0, 0},
        ErrorCase{"ScreenInProcedure", "PROCEDURE P\nSCREEN(1, 1, 8)\nRETURN\nBEGIN\nEND\n", 314,
                  2},
        ErrorCase{"NestedProcedure", "PROCEDURE P\nPROCEDURE Q\nRETURN\nBEGIN\nEND\n", 338, 2},
        ErrorCase{"ProcedureWithoutReturn", "PROCEDURE P\nBEEP\nEND\n", 308, 3},
        ErrorCase{"LocalsOutsideProcedure", "BEGIN\nLOCALS(X)\nEND\n", 314, 2},
        ErrorCase{"VarInLocals", "PROCEDURE P\nLOCALS(VAR X)\nRETURN\nBEGIN\nEND\n", 306, 2},
        ErrorCase{"LocalRedefined", "PROCEDURE P(A)\nLOCALS(A)\nRETURN\nBEGIN\nEND\n", 305, 2},
        ErrorCase{"ThirtyThirdLocal",
                  "PROCEDURE P(" + Params(32) + ")\nLOCALS(Z)\nRETURN\nBEGIN\nEND\n", 304, 2},
        ErrorCase{"FunctionResultCountsExtra",
                  "FUNCTION F(" + Params(32) + "): INTEGER\nRETURN\nBEGIN\nEND\n", 0, 0},
        ErrorCase{"FunctionThirtyThirdName",
                  "FUNCTION F(" + Params(33) + "): INTEGER\nRETURN\nBEGIN\nEND\n", 304, 1},
        ErrorCase{"FunctionWithoutType", "FUNCTION F(A)\nRETURN\nBEGIN\nEND\n", 275, 1},
        ErrorCase{"UnknownType", "PROCEDURE P(A: REAL)\nRETURN\nBEGIN\nEND\n", 312, 1},
        ErrorCase{"EmptyType", "PROCEDURE P(A: )\nRETURN\nBEGIN\nEND\n", 309, 1},
        ErrorCase{"SemicolonBeforeClose", "PROCEDURE P(A: INTEGER; )\nRETURN\nBEGIN\nEND\n", 267,
                  1},
        ErrorCase{"TextAfterHeader", "PROCEDURE P(A) X\nRETURN\nBEGIN\nEND\n", 311, 1},
        ErrorCase{"DeclareChainOutsideChainMode", "DECLARECHAIN C(A)\nBEGIN\nEND\n", 339, 1},
        ErrorCase{"FewerArguments", "PROCEDURE P(A, B)\nRETURN\nBEGIN\nP(1)\nEND\n", 353, 4},
        ErrorCase{"ArgumentsToParameterless", "PROCEDURE P\nRETURN\nBEGIN\nP(1)\nEND\n", 271, 4},
        ErrorCase{"VarArgumentIsConstant", "PROCEDURE P(VAR A)\nRETURN\nBEGIN\nP(5)\nEND\n", 352,
                  4},
        ErrorCase{"VarArgumentIsSystemVariable",
                  "PROCEDURE P(VAR A)\nRETURN\nBEGIN\nP(MOUSEX)\nEND\n", 352, 4},
        ErrorCase{"VarArgumentOfOtherType",
                  "DEFF(F)\nPROCEDURE P(VAR A)\nRETURN\nBEGIN\nP(F)\nEND\n", 293, 5},
        ErrorCase{"TimerHandlerWithParameters",
                  "PROCEDURE P(A)\nRETURN\nBEGIN\nONTIMER(1, 100, 0, P)\nEND\n", 361, 4},
        ErrorCase{"TimerHandlerIsChain", "CHAIN C\nBEGIN\nONTIMER(1, 100, 0, C)\nEND\n", 362, 3}));

INSTANTIATE_TEST_SUITE_P(
    ControlFlow, CompileErrors,
    ::testing::Values(
        ErrorCase{"ElseOnThenLine", Main("DEF(X)\n", "IF X = 1 THEN ELSE\n"), 358, 3},
        ErrorCase{"EndifOnThenLine", Main("DEF(X)\n", "IF X = 1 THEN ENDIF\n"), 359, 3},
        ErrorCase{"NothingAfterThen", Main("DEF(X)\n", "IF X = 1 THEN\n"), 267, 3},
        ErrorCase{"ElseWithoutIf", Main("", "ELSE\n"), 324, 2},
        ErrorCase{"SecondElse", Main("DEF(X)\n", "IF X\nELSE\nELSE\nENDIF\n"), 325, 5},
        ErrorCase{"IfLeftOpen", Main("DEF(X)\n", "IF X\nBEEP\n"), 325, 5, 1},
        ErrorCase{"StepWithDownto", Main("DEF(I)\n", "FOR I := 10 DOWNTO 1 STEP 2 DO\nNEXT(I)\n"),
                  360, 3},
        ErrorCase{"ForWithoutDo", Main("DEF(I)\n", "FOR I := 1 TO 10\nNEXT(I)\n"), 320, 3},
        ErrorCase{"ForWithoutTo", Main("DEF(I)\n", "FOR I := 1 UPTO 10 DO\nNEXT(I)\n"), 318, 3},
        ErrorCase{"ForOverFloat", Main("DEFF(F)\n", "FOR F := 1 TO 10 DO\nNEXT(F)\n"), 285, 3},
        ErrorCase{"ForWithoutAssignment", Main("DEF(I)\n", "FOR I = 1 TO 2 DO\nNEXT(I)\n"), 276, 3},
        ErrorCase{"WrongNextVariable", Main("DEF(I)\nDEF(J)\n", "FOR I := 1 TO 2 DO\nNEXT(J)\n"),
                  321, 5},
        ErrorCase{"NextWithoutFor", Main("DEF(I)\n", "NEXT(I)\n"), 317, 3},
        ErrorCase{"ForLeftOpen", Main("DEF(I)\n", "FOR I := 1 TO 2 DO\n"), 322, 4},
        ErrorCase{"LoopWithoutDo", Main("DEF(I)\n", "LOOP(I)\n"), 299, 3},
        ErrorCase{"LoopClosesWhile", Main("DEF(I)\n", "WHILE I\nLOOP(I)\n"), 357, 4},
        ErrorCase{"LoopOfFloat", Main("DEFF(F)\n", "DO\nLOOP(F)\n"), 285, 4},
        ErrorCase{"UntilWithoutRepeat", Main("DEF(I)\n", "UNTIL I\n"), 315, 3},
        ErrorCase{"WendClosesRepeat", Main("", "REPEAT\nWEND\n"), 316, 3},
        ErrorCase{"WendWithoutWhile", Main("", "WEND\n"), 356, 2},
        ErrorCase{"DoLeftOpen", Main("", "DO\n"), 300, 3},
        ErrorCase{"BreakOutsideLoop", Main("", "BREAK\n"), 323, 2},
        ErrorCase{
            "TooManyNestedLoopsInProcedure",
            "PROCEDURE P\nLOCALS(I)\n" + Many("FOR I := 1 TO 2 DO", 9) + "RETURN\nBEGIN\nEND\n",
            326, 11}));

// A GOTO must name a label of the same procedure. Labels differ by letter case, so :Start and
// :start coexist, and text after a label is compiled as a statement.
INSTANTIATE_TEST_SUITE_P(
    Labels, CompileErrors,
    ::testing::Values(
        ErrorCase{"LabelNotFound", Main("", "GOTO('nowhere')\n"), 278, 2},
        ErrorCase{"LabelWithBlank", Main("", ":a\nGOTO('a b')\n"), 278, 3},
        ErrorCase{"LabelOfAnotherProcedure",
                  "PROCEDURE P\n:Inside\nRETURN\nBEGIN\nGOTO('Inside')\nEND\n", 278, 5},
        ErrorCase{"LabelRedefined", Main("", ":a\n:a\n"), 280, 3},
        ErrorCase{"MainLabel27", Main("", ":#27\n"), 280, 2},
        ErrorCase{"EmptyLabel", Main("", ":\n"), 279, 2},
        ErrorCase{"LabelsDifferInCase", Main("", ":Start\n:start\nGOTO('start')\n"), 0, 0},
        ErrorCase{"RestOfLabelLineIsAStatement", Main("DEF(X)\n", ":a X := \n"), 284, 3}));

// Each "+1" adds two token bytes. With 124 of them, the tokens pass 255 bytes while the source
// line stays at 254 characters, so 365 comes from the token size rather than from the line length.
TEST(CompileErrors, ExpressionOver255TokenBytesIsRefused) {
    std::string sum = "X := 1";
    for (int i = 0; i < 124; ++i)
        sum += "+1";
    ASSERT_LE(sum.size(), 255u);
    Compiled r = CompileText(Main("DEF(X)\n", sum + "\n"));
    EXPECT_EQ(r.result.error, 365);
    EXPECT_EQ(r.result.message, "Expression too long.");
    // 84 terms stay below the limit: 84 * 2 + 83 = 251 bytes.
    std::string fits = "X := 1";
    for (int i = 0; i < 83; ++i)
        fits += "+1";
    EXPECT_TRUE(CompileText(Main("DEF(X)\n", fits + "\n")).result.ok);
}

TEST(CompileErrors, SegmentLimit) {
    // Each source line is 210 characters long: the 7 characters of PRINT(' plus 200, the closing
    // quote and parenthesis, and the line end.
    std::string text(200, 'x');
    std::string body;
    for (int i = 0; i < 990; ++i)
        body += "PRINT('" + text + "')\n";
    Compiled r = CompileText(Main("", body));
    EXPECT_EQ(r.result.error, 263);
    // 977 instructions of 204 bytes stay below 199488; the 978th reaches it.
    EXPECT_EQ(r.result.line, 1 + 978);
    // body.size() / 990 is the length of one line, so this prefix holds exactly the first 977
    // PRINT lines.
    Compiled fits = CompileText(Main("", body.substr(0, body.size() / 990 * 977)));
    EXPECT_TRUE(fits.result.ok) << fits.result.message;
}

TEST(CompileErrors, MissingSourcesAndIncludes) {
    // Without a SourceSet the real file system is read, so a path that does not exist fails with
    // 259 and the data-read text.
    compiler::Options o;
    o.source = "/nonexistent/korvel/MAIN.KVT";
    Compiled r;
    r.result = compiler::CompileToImage(o, r.image);
    EXPECT_EQ(r.result.error, 259);
    EXPECT_EQ(r.result.message, "Data read error.");

    Compiled inc = CompileText("DEF(X)\nINCLUDE('MISSING.INC')\nBEGIN\nEND\n");
    EXPECT_EQ(inc.result.error, 262);
    EXPECT_EQ(inc.result.line, 2);
}

TEST(CompileErrors, ErrorsInIncludedFilesNameThatFile) {
    SourceSet set;
    set.Add("/src/LIB.INC", "PROCEDURE P\nBEEP\nWAIT(\nRETURN\n");
    Compiled r = set.Compile("DEF(X)\nINCLUDE('LIB.INC')\nBEGIN\nEND\n");
    EXPECT_EQ(r.result.error, 284);  // "(" followed by the end of the line
    EXPECT_EQ(r.result.file, "LIB.INC");
    EXPECT_EQ(r.result.path, "/src/LIB.INC");
    EXPECT_EQ(r.result.line, 3);
}

// Every error number the compiler uses must map to a non-empty text. Three texts are compared
// character for character.
TEST(CompileErrors, EveryNumberHasItsText) {
    const int numbers[] = {258, 259, 262, 263, 264, 265, 266, 267, 268, 269, 270, 271, 272, 273,
                           274, 275, 276, 277, 278, 279, 280, 281, 282, 283, 284, 285, 288, 291,
                           293, 294, 298, 299, 300, 301, 303, 304, 305, 306, 307, 308, 309, 311,
                           312, 314, 315, 316, 317, 318, 320, 321, 322, 323, 324, 325, 326, 327,
                           328, 329, 330, 331, 333, 334, 335, 336, 337, 338, 339, 340, 352, 353,
                           354, 355, 356, 357, 358, 359, 360, 361, 362, 363, 364, 365, 366};
    for (int n : numbers)
        EXPECT_STRNE(compiler::ErrorText(n), "") << n;
    EXPECT_STREQ(compiler::ErrorText(277), "\"'#39'\" expected.");
    EXPECT_STREQ(compiler::ErrorText(340), "Chain deklaration redefined.");
    EXPECT_STREQ(compiler::ErrorText(352), "LOC, SYS, FKT, ARR, CONST not allowed here.");
}

}  // namespace
}  // namespace korvel::testing
