/*
 * Checks how the interpreter reads operands and evaluates expressions, and how NEW (opcode 161)
 * and dispose (160) manage numeric and text fields. Each case builds a program with
 * ProgramBuilder, ends it with opcode 9, runs it in a fresh TestMachine, and compares the values
 * captured by the kRecordNumber and kRecordString handlers in RecordingHost, along with the masked
 * error word. Some tests then reach into the machine with FindNumericField, FindTextField,
 * StoreNumber and LoadNumber to check field storage directly. A fresh machine per case keeps error
 * words, fields and recorded values from carrying over between cases.
 */
#include <gtest/gtest.h>

#include <climits>

#include "harness.h"

namespace korvel::testing {
namespace {

// expected is the recorded integer; error is the masked error word after the run, 0 when none is
// raised.
struct IntCase {
    const char* name;
    Operand expr;
    int32_t expected;
    uint32_t error;
};

// Operators bind strictly left to right, so 7 - 2 * 3 is (7 - 2) * 3 = 15; raw 0x05 opens a group
// that closes at the end, so 2 * (3 + 4) = 14; 9 / 0 raises 304 but keeps 9, so adding 1 still
// gives 10.
TEST(Operands, IntegerExpressionsRunLeftToRight) {
    const IntCase cases[] = {
        {"7 - 2 * 3 without parentheses", IExpr({Int(7), O(kSub), Int(2), O(kMul), Int(3)}), 15, 0},
        {"7 - (2 * 3)", IExpr({Int(7), O(kSub), Group({Int(2), O(kMul), Int(3)})}), 1, 0},
        {"group left open closes at the end",
         IExpr({Int(2), O(kMul), Raw({0x05}), Int(3), O(kAdd), Int(4)}), 14, 0},
        {"nested groups",
         IExpr({Group({Int(1), O(kAdd), Group({Int(2), O(kMul), Int(3)})}), O(kMul), Int(2)}), 14,
         0},
        {"division truncates toward zero", IExpr({Int(-7), O(kDiv), Int(2)}), -3, 0},
        {"remainder takes the sign of the left", IExpr({Int(-7), O(kMod), Int(2)}), -1, 0},
        {"division by zero keeps the left value", IExpr({Int(9), O(kDiv), Int(0), O(kAdd), Int(1)}),
         10, 304},
        {"remainder by zero", IExpr({Int(9), O(kMod), Int(0)}), 9, 304},
        {"min int divided by -1", IExpr({Int32(INT_MIN), O(kIDiv), Int(-1)}), INT_MIN, 0},
        {"min int remainder -1", IExpr({Int32(INT_MIN), O(kMod), Int(-1)}), 0, 0},
        {"addition wraps", IExpr({Int32(INT_MAX), O(kAdd), Int(1)}), INT_MIN, 0},
        {"shift left uses the low five bits", IExpr({Int(1), O(kShl), Int(33)}), 2, 0},
        {"shift right is logical", IExpr({Int(-1), O(kShr), Int(28)}), 15, 0},
        {"bit operators", IExpr({Int(12), O(kAnd), Int(10), O(kOr), Int(1), O(kXor), Int(3)}), 10,
         0},
        {"logical and/or", IExpr({Int(5), O(kLogAnd), Int(0), O(kLogOr), Int(7)}), 1, 0},
        {"signed comparison", IExpr({Int(-1), O(kLt), Int(1)}), 1, 0},
        {"comparison chain left to right", IExpr({Int(3), O(kGt), Int(2), O(kEq), Int(1)}), 1, 0},
        {"string comparison yields 1", IExpr({Str("abc"), O(kLt), Str("abd")}), 1, 0},
        {"string comparison inside a group",
         IExpr({Int(10), O(kAdd), Group({Str("b"), O(kEq), Str("b")})}), 11, 0},
        {"unknown operator keeps the left value", IExpr({Int(6), Raw({30}), Int(2)}), 6, 0},
    };
    // Worked checks: 1 shl 33 uses 33 & 31 = 1, giving 2; -1 shr 28 leaves 0xF = 15; 12 and 10 =
    // 8, or 1 = 9, xor 3 = 10; 3 > 2 gives 1, and then 1 = 1 gives 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBuilder b;
        // The expression is the only operand of kRecordNumber, so exactly one recorded number is
        // expected.
        b.main.Emit(kRecordNumber, {c.expr});
        b.main.Emit(9);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        ASSERT_EQ(t.host.numbers.size(), 1u);
        EXPECT_EQ(static_cast<int32_t>(t.host.numbers[0]), c.expected);
        EXPECT_EQ(t.host.types[0], interp::kTypeInt);
        EXPECT_EQ(t.Error(), c.error);
    }
}

// Bytes compare as unsigned values, so "\xE4" sorts after "z" and "Z" sorts before "a"; when one
// string is a prefix of the other, the shorter one is less.
TEST(Operands, StringComparisonsOrderByBytesThenLength) {
    struct Case {
        std::string a, b;
        int expected;  // -1, 0, 1
    };
    const Case cases[] = {
        {"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", -1}, {"abc", "abc", 0},
        {"", "", 0},        {"", "a", -1},     {"\xE4", "z", 1},  {"Z", "a", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        // Every operator is tried in both an integer and a float expression; want follows from the
        // sign of expected, e.g. -1 makes kLt, kLe and kNe true.
        for (ExprOp op : {kEq, kLt, kGt, kLe, kGe, kNe}) {
            ProgramBuilder b;
            b.main.Emit(kRecordNumber, {IExpr({Str(c.a), O(op), Str(c.b)})});
            b.main.Emit(kRecordNumber, {FExpr({Str(c.a), O(op), Str(c.b)})});
            b.main.Emit(9);
            TestMachine t;
            ASSERT_TRUE(t.Run(b));
            bool want = op == kEq   ? c.expected == 0
                        : op == kLt ? c.expected < 0
                        : op == kGt ? c.expected > 0
                        : op == kLe ? c.expected <= 0
                        : op == kGe ? c.expected >= 0
                                    : c.expected != 0;
            EXPECT_EQ(t.host.numbers[0], want ? 1u : 0u) << int(op);
            EXPECT_EQ(AsFloat(t.host.numbers[1]), want ? 1.0f : 0.0f) << int(op);
        }
    }
}

// A float expression converts integer operands without truncating, so 7 / 2 gives 3.5; 2.5 * 4
// stays 10 because kAnd leaves it unchanged; 1.0 / 0 raises 304 and keeps 1.0.
TEST(Operands, FloatExpressionsAndConversions) {
    ProgramBuilder b;
    uint8_t i = b.AddInt(7);
    uint8_t f = b.AddFloat(2.5f);
    b.main.Emit(kRecordNumber, {FExpr({IVar(i), O(kDiv), Int(2)})});  // 3.5
    b.main.Emit(kRecordNumber,
                {FExpr({FVar(f), O(kMul), Int(4), O(kAnd), Int(1)})});  // and ignored: 10
    b.main.Emit(kRecordNumber, {FVar(f)});
    b.main.Emit(kRecordNumber, {IVar(i)});
    b.main.Emit(kRecordNumber, {FExpr({Flt(1.0f), O(kDiv), Int(0)})});  // 304, 1.0
    b.main.Emit(9);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    ASSERT_EQ(t.host.numbers.size(), 5u);
    EXPECT_EQ(AsFloat(t.host.numbers[0]), 3.5f);
    EXPECT_EQ(AsFloat(t.host.numbers[1]), 10.0f);
    // A lone variable operand keeps its own type: the float slot records kTypeFloat and the
    // integer slot records kTypeInt.
    EXPECT_EQ(t.host.types[2], interp::kTypeFloat);
    EXPECT_EQ(AsFloat(t.host.numbers[2]), 2.5f);
    EXPECT_EQ(t.host.types[3], interp::kTypeInt);
    EXPECT_EQ(AsFloat(t.host.numbers[4]), 1.0f);
    EXPECT_EQ(t.Error(), 304u);
}

// The leading byte chooses the constant's width and sign, with values read little-endian: 0x01 FF
// is -1, 0x02 with 00 80 is -32768, 0x03 with the same bytes is 32768, and 0x04 reads four bytes
// into 0x12345678.
TEST(Operands, ConstantKinds) {
    const std::pair<Operand, int32_t> cases[] = {
        {Raw({0x01, 0xFF}), -1},
        {Raw({0x02, 0x00, 0x80}), -32768},
        {Raw({0x03, 0x00, 0x80}), 32768},
        {Raw({0x88, 0x41, 0x00}), 0x41},
        {Raw({0x04, 0x78, 0x56, 0x34, 0x12}), 0x12345678},
        {Raw({0x14, 5}), 0},    // a string function number in a numeric operand yields 0
        {Raw({0x14, 200}), 0},  // an unknown function number yields nothing
    };
    for (const auto& [op, want] : cases) {
        ProgramBuilder b;
        b.main.Emit(kRecordNumber, {op});
        b.main.Emit(9);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        ASSERT_EQ(t.host.numbers.size(), 1u);
        EXPECT_EQ(static_cast<int32_t>(t.host.numbers[0]), want);
    }
}

// Slot 9 lies beyond the string table and reads as empty; concatenation stops at 255 characters,
// so 200 x plus 100 y keeps only 55 y.
TEST(Operands, StringOperandsAndStringVariableSlots) {
    ProgramBuilder b;
    uint8_t s = b.AddString("Hi");
    uint8_t xs = b.AddString(std::string(200, 'x'));
    b.main.Emit(kRecordString, {SVar(s)});
    b.main.Emit(kRecordString, {StrChar(s, Int(0))});    // length byte as a character
    b.main.Emit(kRecordString, {StrChar(s, Int(2))});    // 'i'
    b.main.Emit(kRecordString, {StrChar(s, Int(5))});    // past the length: a blank
    b.main.Emit(kRecordString, {StrChar(s, Int(999))});  // clamped to 255: a blank
    b.main.Emit(kRecordString, {SVar(9)});               // beyond the table: empty
    b.main.Emit(kRecordString, {StrExpr({Str("a"), SVar(s), Ch('!')})});
    b.main.Emit(kRecordString, {StrExpr({SVar(xs), Str(std::string(100, 'y'))})});
    b.main.Emit(9);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    ASSERT_EQ(t.host.texts.size(), 8u);
    EXPECT_EQ(t.host.texts[0], "Hi");
    EXPECT_EQ(t.host.texts[1], std::string(1, '\x02'));
    EXPECT_EQ(t.host.texts[2], "i");
    EXPECT_EQ(t.host.texts[3], " ");
    EXPECT_EQ(t.host.texts[4], " ");
    EXPECT_EQ(t.host.texts[5], "");
    EXPECT_EQ(t.host.texts[6], "aHi!");
    EXPECT_EQ(t.host.texts[7], std::string(200, 'x') + std::string(55, 'y'));
}

// NEW numeric field: field, type, dimension count, sizes.
Operand NewField(uint8_t n, int type, std::initializer_list<int> dims) {
    // Operand layout is whole field, type, dimension count, then each size, so {3, 3} gives
    // WholeField(n), type, 2, 3, 3.
    Operand o = Cat({WholeField(n), Int(type), Int(static_cast<int>(dims.size()))});
    for (int d : dims)
        Append(o, Int(d));
    return o;
}

// Opcode 302 sets the index base first; field 7 is 3 x 3, so with base 1 each index must be 1 to
// 3, and 0 or 4 raises 422, while base 0 accepts 0.
TEST(Operands, NumericFieldElementsAndTheirErrors) {
    struct Case {
        const char* name;
        int base;
        Operand index_a, index_b;
        uint32_t error;
    };
    const Case cases[] = {
        {"base 1, first element", 1, Int(1), Int(1), 0},
        {"base 1, element 0 overflows", 1, Int(0), Int(1), 422},
        {"base 0, element 0 is the first", 0, Int(0), Int(0), 0},
        {"second index past its dimension", 1, Int(1), Int(4), 422},
        {"last element", 1, Int(3), Int(3), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBuilder b;
        b.main.Emit(302, {Int(c.base)});
        b.main.Emit(161, {NewField(7, 4, {3, 3})});
        b.main.Emit(kRecordNumber, {Elem(7, {c.index_a, c.index_b})});
        b.main.Emit(9);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.Error(), c.error);
    }
    // Undimensioned field and a second NEW.
    ProgramBuilder b;
    // Field 3 was never dimensioned, so reading an element raises 420.
    b.main.Emit(kRecordNumber, {Elem(3, {Int(1)})});
    b.main.Emit(9);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Error(), 420u);

    ProgramBuilder b2;
    b2.main.Emit(161, {NewField(7, 1, {4})});
    // NEW on a field that already exists raises 421.
    b2.main.Emit(161, {NewField(7, 1, {4})});
    b2.main.Emit(9);
    TestMachine t2;
    ASSERT_TRUE(t2.Run(b2));
    EXPECT_EQ(t2.Error(), 421u);
}

TEST(Operands, FieldElementsWidenByTypeAndStoreAtTheirWidth) {
    struct Case {
        int type;
        int32_t stored;
        int32_t read_back;
    };
    // Stored values are cut to the element width and widened by type on load: type 1 keeps 300 &
    // 0xFF = 44, type 2 reads 40000 as the signed 16-bit value -25536, type 3 reads -1 as the
    // unsigned 65535, and type 4 keeps all 32 bits.
    const Case cases[] = {{1, 300, 44}, {2, 40000, 40000 - 65536}, {3, -1, 65535}, {4, -5, -5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ProgramBuilder b;
        b.main.Emit(161, {NewField(2, c.type, {5})});
        b.main.Emit(kRecordNumber, {Elem(2, {Int(5)})});  // zero-filled
        b.main.Emit(9);
        TestMachine t;
        ASSERT_TRUE(t.Load(b));
        interp::Run(t.m);
        interp::NumericField* f = interp::FindNumericField(t.m, 2);
        ASSERT_NE(f, nullptr);
        // NEW zero-fills, so the element reads as 0 before any store.
        EXPECT_EQ(t.host.numbers.at(0), 0u);
        // Store through a reference decoded as a handler would.
        interp::Ref ref;
        // Kind 0x20 with number 2 addresses numeric field 2; index 4 is passed straight to
        // StoreNumber and LoadNumber.
        ref.kind = 0x20;
        ref.number = 2;
        ref.index = 4;
        interp::StoreNumber(t.m, static_cast<uint32_t>(c.stored), ref);
        EXPECT_EQ(interp::LoadNumber(t.m, ref).as_int(), c.read_back);
    }
}

TEST(Operands, TextFieldElementsAndTheCommonField) {
    ProgramBuilder b;
    // Text field 1 exists from the start (256 x 128).
    b.main.Emit(kRecordString, {TextElem(1, Int(1))});
    b.main.Emit(kRecordString, {TextElem(1, Int(128))});
    b.main.Emit(kRecordString, {TextElem(1, Int(129))});  // 423
    b.main.Emit(9);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Error(), 423u);
    EXPECT_EQ(t.host.texts.size(), 3u);

    ProgramBuilder b2;
    b2.main.Emit(161, {TextFieldRef(4), Int(0), Int(0), Int(5), Int(3)});  // width 5, 3 elements
    b2.main.Emit(9);
    TestMachine t2;
    ASSERT_TRUE(t2.Run(b2));
    interp::TextField* f = interp::FindTextField(t2.m, 4);
    ASSERT_NE(f, nullptr);
    // Three elements of width 5 take 18 bytes, six per element.
    EXPECT_EQ(f->storage_size, 18u);
    interp::Ref ref;
    ref.kind = 0xD0;
    ref.number = 4;
    ref.index = 3;
    interp::StoreString(t2.m, "abcdefgh", ref);  // cut to the width
    CountedString out;
    interp::LoadString(t2.m, ref, out);
    EXPECT_EQ(out.view(), "abcde");
    // Index 0 is outside the elements 1 to 3 here, so this store raises 423.
    ref.index = 0;
    interp::StoreString(t2.m, "x", ref);
    EXPECT_EQ(t2.Error(), 423u);
}

// A host with a memory budget (the fuzzer) limits what NEW allocates over a run: past it,
// NEW reports the field's out-of-memory error and allocates nothing.
TEST(Operands, NewStaysWithinTheFieldAllocationBudget) {
    // Field 7 takes 40 bytes first, so 80 leaves room for a second 40-byte numeric field and 79
    // does not (410), while 58 fits the 18-byte text field and 57 does not (1000).
    struct Case {
        const char* name;
        uint64_t budget;
        bool text;  // the second NEW: text field 4 of 3 x 5 characters (18 bytes), else
                    // numeric field 8 of 10 integers (40 bytes)
        uint32_t error;
    };
    const std::vector<Case> cases = {
        {"unlimited", UINT64_MAX, false, 0},
        {"numeric field within", 80, false, 0},
        {"numeric field past it", 79, false, 410},
        {"text field within", 58, true, 0},
        {"text field past it", 57, true, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBuilder b;
        b.main.Emit(161, {NewField(7, 4, {10})});  // 40 bytes
        if (c.text)
            b.main.Emit(161, {TextFieldRef(4), Int(0), Int(0), Int(5), Int(3)});
        else
            b.main.Emit(161, {NewField(8, 4, {10})});
        b.main.Emit(9);
        TestMachine t;
        t.m.field_allocation_budget = c.budget;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.Error(), c.error);
        // The 40 bytes of field 7 fit every budget, so field 7 always has storage.
        ASSERT_NE(interp::FindNumericField(t.m, 7), nullptr);
        EXPECT_NE(interp::FindNumericField(t.m, 7)->storage, nullptr);
        // The budgets within are used up exactly; a refused NEW takes nothing.
        if (c.budget != UINT64_MAX) {
            // A refused NEW leaves the budget minus 40, e.g. 79 leaves 39 and 57 leaves 17.
            EXPECT_EQ(t.m.field_allocation_budget, c.error == 0 ? 0u : c.budget - 40);
        }
    }
}

// Dispose raises 420 on a numeric field that was never made or was already disposed.
TEST(Operands, DisposeRules) {
    struct Case {
        const char* name;
        std::vector<Operand> program;
        uint32_t error;
    };
    std::vector<Case> cases;
    cases.push_back({"dispose of an undefined numeric field", {Cat({WholeField(3)})}, 420});
    // An empty program selects the NEW, dispose, dispose sequence below.
    cases.push_back({"dispose twice", {}, 420});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBuilder b;
        if (c.program.empty()) {
            b.main.Emit(161, {NewField(3, 4, {2})});
            b.main.Emit(160, {WholeField(3)});
            b.main.Emit(160, {WholeField(3)});
        } else {
            b.main.Emit(160, {c.program[0]});
        }
        b.main.Emit(9);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.Error(), c.error);
    }
    // A disposed numeric field can be dimensioned again and is zero-filled anew; an
    // unknown text field number is left alone.
    ProgramBuilder b;
    b.main.Emit(161, {NewField(3, 4, {2})});
    b.main.Emit(160, {WholeField(3)});
    // The second NEW keeps type 4 and 2 elements, so storage stays 8 bytes (2 x 4) rather than
    // nine one-byte elements, and element 2 reads without error.
    b.main.Emit(161, {NewField(3, 1, {9})});  // type and sizes of the first NEW are kept
    // Text field 9 was never made; disposing it raises no error.
    b.main.Emit(160, {TextFieldRef(9)});
    b.main.Emit(kRecordNumber, {Elem(3, {Int(2)})});
    b.main.Emit(9);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Error(), 0u);
    auto* f = interp::FindNumericField(t.m, 3);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, 4);
    EXPECT_EQ(f->storage_size, 8u);
}

}  // namespace
}  // namespace korvel::testing
