// The interpreter against the shared lists: report texts of the run-time errors, which
// system variables have a value, and an evaluator for every built-in function.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "interp/errors.h"
#include "interp/window.h"
#include "progfile/builtins.h"
#include "progfile/runtime_errors.h"
#include "progfile/sysvars.h"

namespace korvel::testing {
namespace {

// Compared with EXPECT_STREQ, so the trailing space that many texts end with must match exactly;
// numbers with no text of their own, or with no entry at all, give "unknown error.".
TEST(RuntimeErrorList, ReportTextsOfKeyNumbers) {
    struct Case {
        uint32_t number;
        const char* text;
    };
    const Case cases[] = {
        {progfile::kErrNotAProgram, "File is not a Korvel program. "},
        {progfile::kErrDivision, "Division by zero. "},
        {progfile::kErrNoMemory, "Insufficient memory. "},
        {progfile::kErrFieldNoMemory, "Insufficient memory. "},
        {progfile::kErrNotDimensioned, "Field not dimensioned. "},
        {progfile::kErrFieldIndex, "Field index overflow. "},
        {progfile::kErrTextIndex, "Text field index under/overflow. "},
        {progfile::kErrBufferEmpty, "Win-buffer is empty."},
        {progfile::kErrUnknownPicture, "Unknown Picture format."},
        {progfile::kErrPcxFormat, "PCX: Format not supported. "},
        {progfile::kErrFontNotLoaded, "Font: not loaded."},
        {progfile::kErrMovieAlreadyInitialised, "AVI/FLI already initialised. "},
        {progfile::kErrNotAChain, "File is not a Korvel Chain"},
        {progfile::kErrTextNoMemory, "Insufficient memory for text file"},
        // Raised without a message of their own.
        {progfile::kErrCharIndex, "unknown error."},
        {progfile::kErrSquareRange, "unknown error."},
        {progfile::kErrArcRange, "unknown error."},
        // Not in the list at all.
        {0, "unknown error."},
        {302, "unknown error."},
        {1001, "unknown error."},
    };
    // Streaming c.number names the failing case, since the loop alone would only report the line.
    for (const Case& c : cases)
        EXPECT_STREQ(interp::RuntimeErrorMessage(c.number), c.text) << c.number;
}

// Pins the names to their numbers, so the by-name expectations above still test the numbers a
// program reports.
TEST(RuntimeErrorList, NamesStandForTheDocumentedNumbers) {
    EXPECT_EQ(progfile::kErrCharIndex, 1u);
    EXPECT_EQ(progfile::kErrSquareRange, 222u);
    EXPECT_EQ(progfile::kErrArcRange, 255u);
    EXPECT_EQ(progfile::kErrNotAProgram, 300u);
    EXPECT_EQ(progfile::kErrDivision, 304u);
    EXPECT_EQ(progfile::kErrFieldNoMemory, 410u);
    EXPECT_EQ(progfile::kErrNotDimensioned, 420u);
    EXPECT_EQ(progfile::kErrTextIndex, 423u);
    EXPECT_EQ(progfile::kErrBufferEmpty, 430u);
    EXPECT_EQ(progfile::kErrNotAChain, 800u);
    EXPECT_EQ(progfile::kErrTextNoMemory, 1000u);
    EXPECT_EQ(progfile::kFaultStackOverflow, 202u);
    EXPECT_EQ(progfile::kFaultProtection, 216u);
}

TEST(RuntimeErrorList, EveryListedErrorIsReportedWithItsText) {
    // Walks the whole shared list, so any entry added there is covered; an entry whose text is
    // empty is expected as "unknown error.".
    for (const auto& e : progfile::kRuntimeErrors) {
        SCOPED_TRACE(e.name);
        const std::string expected = e.text[0] ? e.text : "unknown error.";
        EXPECT_EQ(interp::RuntimeErrorMessage(e.number), expected);
    }
    // Library errors have no fallback here: each listed text must come back unchanged.
    for (const auto& e : progfile::kLibraryErrors) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(interp::LibraryErrorMessage(e.number), e.text);
    }
}

// Texts end differently by number, with the floating-point ones cut after \r; a number without an
// entry, even one the runtime list knows such as 304, comes back as "Fehler: " followed by the
// decimal number.
TEST(RuntimeErrorList, LibraryErrorTexts) {
    struct Case {
        uint32_t number;
        const char* text;
    };
    const Case cases[] = {
        {200, "Division by zero. \r\n$"},
        {201, "Range check error. \r\n$"},
        {202, "Stack overflow error. \r\n$"},
        {203, "Heap overflow. \r\n$"},
        {204, "Invalid pointer operation. \r\n$"},
        {205, "Floating point operation error. \r"},
        {206, "Floating point operation error. \r"},
        {207, "Floating point operation error. \r"},
        {215, "Arithmetic overflow error. \r"},
        {216, "General protection fault.\r\n$"},
        {218, "Hardware protection fault.\r\n$"},
        {0, "Fehler: 0"},
        {208, "Fehler: 208"},
        {217, "Fehler: 217"},
        {304, "Fehler: 304"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(interp::LibraryErrorMessage(c.number), c.text) << c.number;
}

// kNone is 0xFFFFFFFF; every table entry not read at run time, and the numbers -1, 110 and 255,
// must return it with type kTypeInt.
TEST(SystemVariableList, OnlyNumbersReadAtRunTimeHaveAValue) {
    TestMachine t;
    const uint32_t kNone = static_cast<uint32_t>(-1);
    for (const auto& v : progfile::kSysVarTable) {
        if (v.use == progfile::SysVarUse::kRead) continue;
        uint16_t type = 0;
        EXPECT_EQ(interp::ReadSystemVariable(t.m, v.number, type), kNone) << v.name;
        EXPECT_EQ(type, interp::kTypeInt) << v.name;
    }
    for (int n : {-1, 110, 255}) {
        uint16_t type = 0;
        EXPECT_EQ(interp::ReadSystemVariable(t.m, n, type), kNone) << n;
    }
    // A few values the core computes without a window.
    struct Case {
        progfile::SysVar var;
        int32_t value;
    };
    // On a fresh machine the screen limits read as 639 and 479, and the key and mouse state read
    // as 0.
    const Case cases[] = {
        {progfile::SysVar::XMAX, 639},     {progfile::SysVar::YMAX, 479},
        {progfile::SysVar::STARTTRACK, 1}, {progfile::SysVar::WINDOWS, 1},
        {progfile::SysVar::KEYPRESSED, 0}, {progfile::SysVar::MOUSE, 0},
    };
    for (const Case& c : cases) {
        uint16_t type = 0;
        // The enum value serves both as the number passed to ReadSystemVariable and as the index
        // into kSysVarTable for the failure name.
        const int n = static_cast<int>(c.var);
        EXPECT_EQ(static_cast<int32_t>(interp::ReadSystemVariable(t.m, n, type)), c.value)
            << progfile::kSysVarTable[n].name;
    }
}

TEST(BuiltinList, TheCoreEvaluatesEveryListedFunction) {
    TestMachine t;
    // A machine given only an empty table holds the default dispatch entries; a numeric built-in
    // counts as evaluated when the core's entry differs from that default.
    interp::DispatchTable empty;
    interp::Machine bare;
    empty.Attach(bare);
    for (const auto& b : progfile::kBuiltinTable) {
        SCOPED_TRACE(b.name);
        if (b.delivers_string()) {
            // String-valued built-ins live in a separate table and need only a non-null handler.
            EXPECT_NE(t.m.string_functions[b.number], nullptr);
        } else {
            EXPECT_NE(t.m.dispatch[b.number], bare.dispatch[b.number]);
        }
    }
}

}  // namespace
}  // namespace korvel::testing
