// The compiler's vocabulary against the shared lists: every system variable and built-in
// function the interpreter knows is found under its name with its number, and the error
// texts come from the compile error list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/compile_errors.h"
#include "compiler/compiler.h"
#include "compiler/tables.h"
#include "progfile/builtins.h"
#include "progfile/sysvars.h"

namespace korvel::testing {
namespace {

using compiler::kTypeChar;
using compiler::kTypeFloat;
using compiler::kTypeInt;
using compiler::kTypeString;
using progfile::SysVarUse;

// Each entry of the shared list is checked against the compiler's lookups: an entry without a name
// (has_name false) must give 0 when its name is looked up, KeyCode gives the entry's value only
// for a key name, and SwitchValue gives it only for a constant; every other use gives -1 from
// both.
TEST(CompilerTables, EverySystemVariableOfTheListIsKnownByItsName) {
    for (const auto& v : progfile::kSysVarTable) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(compiler::SystemVariableNumber(v.name), v.has_name() ? v.number : 0);
        EXPECT_EQ(compiler::KeyCode(v.number), v.use == SysVarUse::kKeyName ? v.value : -1);
        EXPECT_EQ(compiler::SwitchValue(v.number), v.use == SysVarUse::kConstant ? v.value : -1);
    }
}

// These numbers are fixed here, apart from the shared list, so an edit that renumbers or retypes
// an entry fails this test even though the test above would still pass against the edited list.
TEST(CompilerTables, SystemVariablesHaveTheirDocumentedNumbersAndConstants) {
    struct Case {
        const char* name;
        int number;  // 0: not a system variable
        int key;     // key code, -1 when not a key name
        int on;      // switch constant, -1 when none
    };
    const Case cases[] = {
        {"XMAX", 1, -1, -1},
        {"ON", 3, -1, 1},
        {"OFF", 4, -1, 0},
        {"TRUE", 5, -1, 1},
        {"FALSE", 6, -1, 0},
        {"MOUSEX", 9, -1, -1},
        {"READKEY", 19, -1, -1},
        {"ESC", 20, 27, -1},
        {"RET", 21, 13, -1},
        {"END", 23, 0x4F00, -1},
        {"F1", 32, 0x3B00, -1},
        {"F10", 41, 0x4400, -1},
        {"F11", 42, 0x8500, -1},
        {"BACKSP", 44, 8, -1},
        {"STAB", 46, 0x0F00, -1},
        {"MOVIEX", 48, -1, -1},
        {"DATE", 58, -1, -1},
        {"ERRORLEVEL", 64, -1, -1},
        {"IOERROR", 78, -1, -1},
        {"WINDOWS", 86, -1, -1},
        {"SKEY", 92, -1, -1},
        {"SCREENX", 95, -1, -1},
        {"MIDIERROR", 102, -1, -1},
        {"MOVIEXVIS", 105, -1, -1},
        {"MOVIEFRAMERATE", 109, -1, -1},
        // Placeholders of unnamed numbers and unknown words are no names.
        {"SV_47", 0, -1, -1},
        {"SV_0", 0, -1, -1},
        {"JOY3X", 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = compiler::SystemVariableNumber(c.name);
        EXPECT_EQ(n, c.number);
        // An unknown name stops at number 0, because KeyCode and SwitchValue are asked by number
        // and 0 names no variable.
        if (n == 0) continue;
        EXPECT_EQ(compiler::KeyCode(n), c.key);
        EXPECT_EQ(compiler::SwitchValue(n), c.on);
    }
    // Numbers outside the named ones, -1 and 110 (one past MOVIEFRAMERATE's 109), answer -1 rather
    // than reading past the table.
    EXPECT_EQ(compiler::KeyCode(-1), -1);
    EXPECT_EQ(compiler::KeyCode(110), -1);
    EXPECT_EQ(compiler::SwitchValue(110), -1);
}

// A builtin found by name must have its list number and an argument count equal to the size of its
// list entry's args; a placeholder spelling such as SV_1 and an unknown word find nothing.
TEST(CompilerTables, EveryBuiltinOfTheListIsKnownByItsName) {
    for (const auto& b : progfile::kBuiltinTable) {
        SCOPED_TRACE(b.name);
        const compiler::Builtin* found = compiler::FindBuiltin(b.name);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->number, b.number);
        EXPECT_EQ(found->arg_count, static_cast<int>(b.args.size()));
    }
    EXPECT_EQ(compiler::FindBuiltin("SV_1"), nullptr);
    EXPECT_EQ(compiler::FindBuiltin("SQUARE"), nullptr);
}

TEST(CompilerTables, BuiltinsHaveTheirDocumentedSignatures) {
    struct Case {
        const char* name;
        int number;
        uint8_t result;
        std::vector<uint8_t> args;
        // Only STARTFSEL sets this; its one argument has type 0 and no type mask.
        bool literal = false;
    };
    // The type codes are combined with bitwise or, so one mask can admit two types: kText admits a
    // string or a char, and kNumber an int or a float, both for arguments and for results such as
    // SQR's.
    constexpr uint8_t kText = kTypeString | kTypeChar;
    constexpr uint8_t kNumber = kTypeInt | kTypeFloat;
    const Case cases[] = {
        {"PARAMSTR", 1, kTypeString, {kTypeInt}},
        {"STR", 2, kTypeString, {kNumber, kTypeInt}},
        {"CHR", 3, kTypeChar, {kTypeInt}},
        {"MID", 4, kTypeString, {kText, kTypeInt, kTypeInt}},
        {"GETFILEPATH", 8, kTypeString, {kTypeChar}},
        {"GETFILEEXT", 9, kTypeString, {kText}},
        {"LEN", 10, kTypeInt, {kText}},
        {"MAKELONG", 16, kTypeInt, {kTypeInt, kTypeInt}},
        {"INT", 19, kTypeFloat, {kNumber}},
        {"SQR", 21, kNumber, {kNumber}},
        {"ASIN", 27, kTypeFloat, {kTypeFloat}},
        {"RGB", 37, kTypeInt, {kTypeInt, kTypeInt, kTypeInt}},
        {"SGN", 38, kNumber, {kNumber}},
        {"STARTFSEL", 39, kTypeInt, {0}, true},
        {"FILESIZE", 40, kTypeInt, {kText}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const compiler::Builtin* b = compiler::FindBuiltin(c.name);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->number, c.number);
        EXPECT_EQ(b->result, c.result);
        EXPECT_EQ(b->literal_arg, c.literal);
        // Count is asserted, not just expected, so the loop below never reads args past the
        // builtin's own count.
        ASSERT_EQ(b->arg_count, static_cast<int>(c.args.size()));
        for (size_t i = 0; i < c.args.size(); ++i)
            EXPECT_EQ(b->args[i], c.args[i]) << "argument " << i;
    }
}

// EXPECT_STREQ fails on a null pointer, so numbers with no listed text must return an empty
// string, not null.
TEST(CompileErrorList, ErrorTextComesFromTheList) {
    for (const auto& e : compiler::kCompileErrors) {
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(compiler::ErrorText(e.number), e.text);
    }
    // Numbers between the listed ones, and around them, have no text.
    for (int n : {0, 2, 110, 257, 260, 261, 286, 287, 302, 341, 351, 367})
        EXPECT_STREQ(compiler::ErrorText(n), "") << n;
}

// The named constants must equal the fixed numbers; kErrDoExpected and kErrForDoExpected share the
// text "DO expected.", so an error is told apart by its number only.
TEST(CompileErrorList, NamesStandForTheDocumentedNumbers) {
    struct Case {
        int constant;
        int number;
        const char* text;
    };
    const Case cases[] = {
        {compiler::kErrDataSave, 258, "Data save error."},
        {compiler::kErrDataRead, 259, "Data read error."},
        {compiler::kErrEndExpected, 266, "END expected."},
        {compiler::kErrCloseParenExpected, 271, "\")\" expected."},
        {compiler::kErrTypeMismatch, 293, "Type mismatch."},
        {compiler::kErrDoExpected, 299, "DO expected."},
        {compiler::kErrForDoExpected, 320, "DO expected."},
        {compiler::kErrArrayTypeExpected, 364, "Array-type expected."},
        {compiler::kErrExpressionTooLong, 365, "Expression too long."},
        {compiler::kErrInstructionTooLong, 366, "Statement too long."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.constant, c.number);
        EXPECT_STREQ(compiler::ErrorText(c.constant), c.text) << c.number;
    }
}

}  // namespace
}  // namespace korvel::testing
