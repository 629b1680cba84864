/*
 * Tests the interpreter's built-in functions and value commands by building small bytecode
 * programs with ProgramBuilder, running them in a TestMachine and checking variables, result type,
 * error code and whether execution stopped. Numeric and string functions are evaluated as the
 * value of a LET through Eval and EvalString. Commands such as INC, MOD, VAL and the string
 * editing commands are emitted directly by opcode. Most tests are tables whose case names go to
 * SCOPED_TRACE. A few load the program first and then change the machine (resources, parameters,
 * random seed) before calling interp::Run.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "harness.h"
#include "support/temp_dir.h"

namespace korvel::testing {
namespace {

using interp::kTypeFloat;
using interp::kTypeInt;

// Shared limits for saturation, wrap-around and overflow cases.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// String literal operand. Built with its final size reserved: bytecode.h's Str() grows a
// two-byte vector, which GCC 12 at -O3 reports as a false -Warray-bounds in this file.
Operand Text(std::string_view s) {
    // The operand is the marker byte, a one-byte length and the characters. Only the low 8 bits of
    // the size survive the cast, so texts must stay within 255 bytes.
    Operand o;
    o.bytes.reserve(2 + s.size());
    o.bytes.push_back(0x80);
    o.bytes.push_back(static_cast<uint8_t>(s.size()));
    o.bytes.insert(o.bytes.end(), s.begin(), s.end());
    return o;
}

// Bits and AsFloat move the 32-bit pattern through memcpy. This lets raw variable cells be
// compared with float expectations, including the sign of zero.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float AsFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Opcodes of the commands these tests emit directly. Built-in functions are instead chosen by the
// number given to Fn.
enum Opcode : int {
    kLet = 97,
    kEnd = 9,
    kNew = 161,
    kCall = 117,
    kReturn = 116,
    kInc = 91,
    kDec = 92,
    kAddCmd = 139,
    kSubCmd = 140,
    kModCmd = 128,
    kAndCmd = 167,
    kOrCmd = 168,
    kXorCmd = 169,
    kBound = 164,
    kSqrtCmd = 337,
    kRandom = 138,
    kRadians = 275,
    kStrCmd = 69,
    kLenCmd = 126,
    kValCmd = 149,
    kAscCmd = 170,
    kChrCmd = 174,
    kMidCmd = 172,
    kInsert = 141,
    kDelete = 146,
    kInstr = 147,
    kOverwrite = 244,
    kTrim = 165,
    kTrimL = 227,
    kTrimR = 229,
    kUpper = 243,
    kLower = 274,
};

// NEW of numeric field `n`: element type, one dimension of `size` elements.
void NewField(Segment& s, uint8_t n, int type, int size) {
    s.Emit(kNew, {WholeField(n), Int(type), Int(1), Int(size)});
}

// bits is the raw 32-bit cell of the target variable, type is the interpreter's result_type after
// the LET, error is its error code and stopped says whether execution halted.
struct Outcome {
    uint32_t bits = 0;
    uint16_t type = 0;
    uint32_t error = 0;
    bool stopped = false;
};

// Evaluates a numeric built-in as the value of LET into an integer variable: ReadInt
// hands the function's 32 bits through unconverted and leaves its result type behind,
// so both can be checked.
Outcome Eval(const Operand& call, bool radians = false) {
    ProgramBuilder b;
    uint8_t x = b.AddInt();
    // RADIANS 1 goes before the LET so that the trigonometric functions read and return radians.
    if (radians) b.main.Emit(kRadians, {Int(1)});
    b.main.Emit(kLet, {IVar(x), call});
    b.main.Emit(kEnd);
    TestMachine t;
    // EXPECT rather than ASSERT, because the helper must still return an Outcome for the caller to
    // check.
    EXPECT_TRUE(t.Run(b));
    return {t.Cell(x), t.m.values.result_type, t.Error(), t.Stopped()};
}

std::string EvalString(const Operand& call) {
    ProgramBuilder b;
    // The target starts as "old value", so cases expecting an empty result prove the function
    // really stored empty text.
    uint8_t s = b.AddString("old value");
    b.main.Emit(kLet, {SVar(s), call});
    b.main.Emit(kEnd);
    TestMachine t;
    EXPECT_TRUE(t.Run(b));
    EXPECT_EQ(t.Error(), 0u);
    return t.String(s);
}

// --- numeric functions ---

TEST(BuiltinNumeric, IntegerResults) {
    struct Case {
        const char* name;
        Operand call;
        int32_t expected;
    };
    // The byte functions shift without sign. HI of -1 is 255 and HIWORD of -1 is 65535. MAKELONG
    // keeps only the low 16 bits of each part, turning 0x7FFF0001 and -1 into 0xFFFF0001. ROUND
    // rounds ties to even, so 2.5 gives 2, 3.5 gives 4 and the float expression 7/2 = 3.5 also
    // gives 4. SQR accepts 46340, whose square 2147395600 still fits in 32 bits. ABS of the
    // smallest integer wraps back to itself.
    const Case cases[] = {
        {"LEN", Fn(10, {Text("hello")}), 5},
        {"LEN empty", Fn(10, {Text("")}), 0},
        {"ASC", Fn(11, {Text("A")}), 65},
        {"ASC is unsigned", Fn(11, {Text("\xE9x")}), 233},
        {"ASC empty", Fn(11, {Text("")}), 0},
        {"HI", Fn(12, {Int(0x1234)}), 0x12},
        {"HI of -1", Fn(12, {Int(-1)}), 255},
        {"LO", Fn(13, {Int(0x1234)}), 0x34},
        {"HIWORD", Fn(14, {Int32(0x12345678)}), 0x1234},
        {"HIWORD unsigned shift", Fn(14, {Int(-1)}), 65535},
        {"LOWORD", Fn(15, {Int(-1)}), 65535},
        {"MAKELONG low then high", Fn(16, {Int(0x5678), Int(0x1234)}), 0x12345678},
        {"MAKELONG masks both", Fn(16, {Int32(0x7FFF0001), Int(-1)}),
         static_cast<int32_t>(0xFFFF0001u)},
        {"ROUND tie to even down", Fn(17, {Flt(2.5f)}), 2},
        {"ROUND tie to even up", Fn(17, {Flt(3.5f)}), 4},
        {"ROUND negative tie", Fn(17, {Flt(-2.5f)}), -2},
        {"ROUND below tie", Fn(17, {Flt(2.4f)}), 2},
        {"ROUND of an integer operand", Fn(17, {Int(7)}), 7},
        {"ROUND of a float expression", Fn(17, {FExpr({Int(7), O(kDiv), Int(2)})}), 4},
        {"TRUNC", Fn(18, {Flt(2.7f)}), 2},
        {"TRUNC toward zero", Fn(18, {Flt(-2.7f)}), -2},
        {"SQR integer", Fn(21, {Int(-12)}), 144},
        {"SQR largest integer", Fn(21, {Int(46340)}), 2147395600},
        {"SQRT integer", Fn(22, {Int(16)}), 4},
        {"ABS integer", Fn(23, {Int(-5)}), 5},
        {"ABS of the smallest integer wraps", Fn(23, {Int32(kIntMin)}), kIntMin},
        {"MAX", Fn(33, {Int(3), Int(-5)}), 3},
        {"MIN", Fn(34, {Int(3), Int(-5)}), -5},
        {"RGB", Fn(37, {Int(1), Int(2), Int(3)}), 1 + 2 * 256 + 3 * 65536 + 16777216},
        {"RGB masks each part", Fn(37, {Int(257), Int(-1), Int(0)}), 1 + 255 * 256 + 16777216},
        {"SGN negative", Fn(38, {Int(-7)}), -1},
        {"SGN zero", Fn(38, {Int(0)}), 0},
        {"SGN positive", Fn(38, {Int32(kIntMax)}), 1},
    };
    // Each integer function must also leave result_type as integer and raise no error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = Eval(c.call);
        EXPECT_EQ(static_cast<int32_t>(r.bits), c.expected);
        EXPECT_EQ(r.type, kTypeInt);
        EXPECT_EQ(r.error, 0u);
    }
}

TEST(BuiltinNumeric, FloatResults) {
    struct Case {
        const char* name;
        Operand call;
        float expected;
    };
    // The tolerance is relative: 1e-5 times the larger of 1 and |expected|. For SQR 50000 the
    // expected value is 2.5e9, so the allowance is 25000.
    const float e = std::numbers::e_v<float>;
    // INT truncates toward zero but returns a float (-2.75 gives -2.0), and FRAC keeps the sign
    // (-0.75). ATAN 1 giving 45 shows that angles default to degrees. SQR of a float passes the
    // integer limit without error.
    const Case cases[] = {
        {"INT", Fn(19, {Flt(-2.75f)}), -2.0f},
        {"INT of an integer operand", Fn(19, {Int(9)}), 9.0f},
        {"FRAC keeps the sign", Fn(20, {Flt(-2.75f)}), -0.75f},
        {"FRAC", Fn(20, {Flt(2.75f)}), 0.75f},
        {"SQR float", Fn(21, {Flt(1.5f)}), 2.25f},
        {"SQR float beyond the integer limit", Fn(21, {Flt(50000.0f)}), 2.5e9f},
        {"SQRT float", Fn(22, {Flt(2.25f)}), 1.5f},
        {"ABS float", Fn(23, {Flt(-2.5f)}), 2.5f},
        {"ATAN", Fn(29, {Flt(1.0f)}), 45.0f},
        {"EXP", Fn(30, {Flt(1.0f)}), e},
        {"EXP of an integer operand", Fn(30, {Int(0)}), 1.0f},
        {"LN", Fn(31, {Flt(e)}), 1.0f},
        {"LG", Fn(32, {Flt(1000.0f)}), 3.0f},
        {"SGN float negative", Fn(38, {Flt(-2.5f)}), -1.0f},
        {"SGN float positive", Fn(38, {Flt(0.001f)}), 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = Eval(c.call);
        EXPECT_NEAR(AsFloat(r.bits), c.expected, 1e-5f * std::max(1.0f, std::fabs(c.expected)));
        EXPECT_EQ(r.type, kTypeFloat);
        EXPECT_EQ(r.error, 0u);
    }
}

TEST(BuiltinNumeric, FloatZeroOfEitherSignGivesFloatZeroFromSgn) {
    // Comparing bits rather than float values tells the zeros apart: SGN of -0.0 must give +0.0
    // exactly.
    for (float zero : {0.0f, -0.0f}) {
        Outcome r = Eval(Fn(38, {Flt(zero)}));
        EXPECT_EQ(r.bits, Bits(0.0f));
        EXPECT_EQ(r.type, kTypeFloat);
    }
}

TEST(BuiltinNumeric, RuntimeErrors) {
    struct Case {
        const char* name;
        Operand call;
        uint32_t error;
    };
    // The integer SQR limit is ±46340 inclusive, and so are the ±1 bounds of ASIN and ACOS; the
    // matching "is fine" cases expect no error. A negative SQRT operand fails for integers and
    // floats alike.
    const Case cases[] = {
        {"SQR above 46340", Fn(21, {Int(46341)}), 222},
        {"SQR below -46340", Fn(21, {Int(-46341)}), 222},
        {"SQRT of a negative integer", Fn(22, {Int(-1)}), 304},
        {"SQRT of a negative float", Fn(22, {Flt(-0.5f)}), 304},
        {"ASIN above 1", Fn(27, {Flt(1.5f)}), 255},
        {"ACOS below -1", Fn(28, {Flt(-1.01f)}), 255},
        {"ASIN at 1 is fine", Fn(27, {Flt(1.0f)}), 0},
        {"ACOS at -1 is fine", Fn(28, {Flt(-1.0f)}), 0},
        {"SQR at 46340 is fine", Fn(21, {Int(-46340)}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Eval(c.call).error, c.error);
    }
}

// The iteration starts above the root and stops at the first value not below its
// predecessor, so it lands on the root or one above it, never below.
TEST(BuiltinNumeric, IntegerSquareRootFollowsItsIteration) {
    // 7 gives 2 but 8 gives 3, because the iteration can stop one above the floor root.
    const std::pair<int32_t, int32_t> known[] = {{0, 0},  {7, 2},  {8, 3}, {9, 3},
                                                 {10, 3}, {15, 4}, {16, 4}};
    for (auto [x, root] : known) {
        SCOPED_TRACE(x);
        EXPECT_EQ(static_cast<int32_t>(Eval(Fn(22, {Int(x)})).bits), root);
    }
    // Fixed edge values, a dense sweep from 1 to 70000 in steps of 7, and a sparse sweep of
    // multiples of 997 across the whole positive range, all checked against the floor root.
    std::vector<int64_t> samples = {
        1, 2, 3, 4, 262143, 262144, 262145, 1000000, 46340LL * 46340, kIntMax};
    for (int64_t x = 1; x < 70000; x += 7)
        samples.push_back(x);
    // The bound kIntMax / 997 keeps every product x * 997 within int32_t, so the cast at the call
    // cannot wrap.
    for (int64_t x = 1; x < kIntMax / 997; x += 1000003)
        samples.push_back(x * 997);
    for (int64_t x : samples) {
        SCOPED_TRACE(x);
        const int64_t r = interp::IntegerSqrt(static_cast<int32_t>(x));
        // A double holds every 32-bit integer exactly, and its square root is accurate enough for
        // truncation to give the exact floor root.
        const int64_t floor_root = static_cast<int64_t>(std::sqrt(static_cast<double>(x)));
        EXPECT_TRUE(r == floor_root || r == floor_root + 1) << r;
        // Exact squares admit no slack: 16 must give 4, not 5.
        if (floor_root * floor_root == x) {
            EXPECT_EQ(r, floor_root);
        }
    }
}

TEST(BuiltinNumeric, OutOfDomainFloatsGiveDefinedValuesWithoutError) {
    struct Case {
        const char* name;
        Operand call;
        uint16_t type;
        uint32_t bits;  // expected; NaN checked separately
        bool nan;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // ROUND and TRUNC saturate at the int32_t limits instead of failing. 2147483648.0f is 2^31,
    // one past kIntMax, while -2^31 is exactly kIntMin. NaN rounds to 0, LN and LG of 0 give
    // negative infinity, and LN of a negative number gives NaN, all without an error code.
    const Case cases[] = {
        {"LN 0", Fn(31, {Flt(0.0f)}), kTypeFloat, Bits(-kInf), false},
        {"LG 0", Fn(32, {Int(0)}), kTypeFloat, Bits(-kInf), false},
        {"LN of a negative number", Fn(31, {Flt(-1.0f)}), kTypeFloat, 0, true},
        {"EXP overflow", Fn(30, {Flt(1000.0f)}), kTypeFloat, Bits(kInf), false},
        {"ROUND too large", Fn(17, {Flt(1e20f)}), kTypeInt, static_cast<uint32_t>(kIntMax), false},
        {"ROUND too small", Fn(17, {Flt(-1e20f)}), kTypeInt, static_cast<uint32_t>(kIntMin), false},
        {"TRUNC just past the limit", Fn(18, {Flt(2147483648.0f)}), kTypeInt,
         static_cast<uint32_t>(kIntMax), false},
        {"TRUNC of the smallest integer", Fn(18, {Flt(-2147483648.0f)}), kTypeInt,
         static_cast<uint32_t>(kIntMin), false},
        {"ROUND of NaN", Fn(17, {Flt(nan)}), kTypeInt, 0, false},
        {"ROUND of infinity", Fn(17, {Flt(kInf)}), kTypeInt, static_cast<uint32_t>(kIntMax), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = Eval(c.call);
        EXPECT_EQ(r.type, c.type);
        // NaN has more than one bit pattern, so it is checked with isnan and the case's bits field
        // is not used.
        if (c.nan)
            EXPECT_TRUE(std::isnan(AsFloat(r.bits)));
        else
            EXPECT_EQ(r.bits, c.bits);
        EXPECT_EQ(r.error, 0u);
    }
}

TEST(BuiltinAngles, DegreesUnlessRadiansIsOn) {
    const float pi = std::numbers::pi_v<float>;
    struct Case {
        const char* name;
        Operand call;
        bool radians;
        float expected;
    };
    // SIN 390 degrees equals SIN 30, and SIN 13 in radians is compared with std::sin. ASIN and
    // ACOS answer in degrees or radians to match the switch.
    const Case cases[] = {
        {"SIN 30 degrees", Fn(24, {Int(30)}), false, 0.5f},
        {"SIN -30 degrees", Fn(24, {Int(-30)}), false, -0.5f},
        {"SIN 390 degrees", Fn(24, {Int(390)}), false, 0.5f},
        {"COS 60 degrees", Fn(25, {Flt(60.0f)}), false, 0.5f},
        {"TAN 45 degrees", Fn(26, {Int(45)}), false, 1.0f},
        {"TAN -45 degrees", Fn(26, {Int(-45)}), false, -1.0f},
        {"SIN pi/6 radians", Fn(24, {Flt(pi / 6)}), true, 0.5f},
        {"COS pi radians", Fn(25, {Flt(pi)}), true, -1.0f},
        {"SIN 13 radians (reduced)", Fn(24, {Int(13)}), true, std::sin(13.0f)},
        {"ASIN 0.5 in degrees", Fn(27, {Flt(0.5f)}), false, 30.0f},
        {"ASIN 0.5 in radians", Fn(27, {Flt(0.5f)}), true, pi / 6},
        {"ASIN 1", Fn(27, {Flt(1.0f)}), false, 90.0f},
        {"ASIN -1", Fn(27, {Flt(-1.0f)}), false, -90.0f},
        {"ACOS 0.5", Fn(28, {Flt(0.5f)}), false, 60.0f},
        {"ACOS 0", Fn(28, {Flt(0.0f)}), false, 90.0f},
        {"ACOS 0 in radians", Fn(28, {Flt(0.0f)}), true, pi / 2},
        {"ACOS 1", Fn(28, {Flt(1.0f)}), false, 0.0f},
        // The arc tangent formula: a negative argument gives a negative angle.
        {"ACOS -0.5 by its formula", Fn(28, {Flt(-0.5f)}), false, -60.0f},
        {"ATAN 1 in radians", Fn(29, {Flt(1.0f)}), true, pi / 4},
        {"ATAN -1 in degrees", Fn(29, {Int(-1)}), false, -45.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's radians flag makes Eval emit RADIANS 1 before the LET.
        Outcome r = Eval(c.call, c.radians);
        EXPECT_EQ(r.type, kTypeFloat);
        EXPECT_NEAR(AsFloat(r.bits), c.expected, 1e-5f * std::max(1.0f, std::fabs(c.expected)));
        EXPECT_EQ(r.error, 0u);
    }
}

TEST(BuiltinAngles, RadiansSwitchesBackToDegrees) {
    ProgramBuilder b;
    uint8_t on = b.AddFloat();
    uint8_t off = b.AddFloat();
    // RADIANS 0 later in the same program restores degrees. The first SIN 90 is therefore sin of
    // 90 radians, and the second is 1.
    b.main.Emit(kRadians, {Int(1)});
    b.main.Emit(kLet, {FVar(on), Fn(24, {Int(90)})});
    b.main.Emit(kRadians, {Int(0)});
    b.main.Emit(kLet, {FVar(off), Fn(24, {Int(90)})});
    b.main.Emit(kEnd);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_NEAR(t.Float(on), std::sin(90.0f), 1e-5f);
    EXPECT_NEAR(t.Float(off), 1.0f, 1e-6f);
}

TEST(BuiltinNumeric, StartFileSelectorAnswersZeroAndKeepsTheExpressionInStep) {
    // The function's operand is decoded whatever it is, so the operator after it is
    // read from the right place.
    const Operand operands[] = {SVar(1), TextElem(1, IExpr({Int(1), O(kAdd), Int(1)})), Int(3),
                                Int32(100000)};
    for (const auto& operand : operands) {
        ProgramBuilder b;
        uint8_t x = b.AddInt();
        b.AddString("keep");
        b.main.Emit(kLet, {IVar(x), IExpr({Fn(39, {operand}), O(kAdd), Int(5)})});
        b.main.Emit(kEnd);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.Int(x), 5);
        EXPECT_EQ(t.String(1), "keep");
        EXPECT_EQ(t.Error(), 0u);
    }
}

TEST(BuiltinFiles, FileSizeOfFilesAndLinkedResources) {
    // The table's name is both the SCOPED_TRACE label and the path passed to the function.
    TempDir dir;
    const std::string file = dir.Write("data.bin", std::string(1234, 'x'));
    const std::string empty = dir.Write("empty.bin", std::string());
    struct Case {
        std::string name;
        int32_t expected;
    };
    // Missing files, directories and the empty name give -1 without setting file_error. Linked
    // resources match by file name regardless of case or directory. The 0x90000000 size of
    // HUGE.DAT, above kIntMax, is reported as kIntMax.
    const Case cases[] = {
        {file, 1234},
        {empty, 0},
        {dir.file("missing.bin"), -1},
        {dir.path().string(), -1},  // a directory is not a file
        {"", -1},
        {"C:\\ANYWHERE\\LINKED.WAV", 777},  // found by name in the resource table
        {"linked.wav", 777},
        {"HUGE.DAT", kIntMax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBuilder b;
        uint8_t x = b.AddInt();
        b.main.Emit(kLet, {IVar(x), Fn(40, {Text(c.name)})});
        b.main.Emit(kEnd);
        TestMachine t;
        // The resource table is filled after Load and before Run, so the program sees it at run
        // time.
        ASSERT_TRUE(t.Load(b));
        t.m.prog.program.resources.Add({100, 777, "LINKED.WAV"});
        t.m.prog.program.resources.Add({200, 0x90000000u, "HUGE.DAT"});
        interp::Run(t.m);
        EXPECT_EQ(t.Int(x), c.expected);
        EXPECT_EQ(t.Error(), 0u);
        EXPECT_EQ(t.m.err.file_error, 0u);
    }
}

// Total space uses f_blocks and free space uses f_bavail, each times f_frsize in 64 bits and then
// divided by 1024. For example, 1000000 blocks of 4096 bytes give 4000000 KiB. The result is
// clamped to kIntMax and is -1 when statvfs fails.
int32_t ExpectedKiB(const std::string& root, bool free_space) {
    struct statvfs st;
    if (::statvfs(root.c_str(), &st) != 0) return -1;
    uint64_t kib = (free_space ? st.f_bavail : st.f_blocks) * st.f_frsize / 1024;
    return kib > static_cast<uint64_t>(kIntMax) ? kIntMax : static_cast<int32_t>(kib);
}

TEST(BuiltinFiles, DiskSpaceInKibibytesPerDrive) {
    TempDir dir;
    ::setenv("KORVEL_DRIVE_Q", dir.path().c_str(), 1);
    ::setenv("KORVEL_DRIVE_R", (dir.path() / "no such directory").c_str(), 1);
    struct Case {
        const char* name;
        int fn;
        Operand drive;
        int32_t expected;
    };
    // By these cases, function 36 gives the total and 35 the free space. Drive 0 is the current
    // directory, 17 and 18 read KORVEL_DRIVE_Q and KORVEL_DRIVE_R, and 30 is read as the root
    // directory. A drive mapped to a directory that does not exist gives -1.
    const Case cases[] = {
        {"total of the current drive", 36, Int(0), ExpectedKiB(".", false)},
        {"drive Q (17) mapped to a directory", 36, Int(17),
         ExpectedKiB(dir.path().string(), false)},
        {"unmapped drive R (18)", 35, Int(18), -1},
        {"drive 30 counts as Z", 36, Int(30), ExpectedKiB("/", false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = Eval(Fn(static_cast<uint8_t>(c.fn), {c.drive}));
        EXPECT_EQ(static_cast<int32_t>(r.bits), c.expected);
        EXPECT_EQ(r.type, kTypeInt);
    }
    // Free space changes under other processes; it stays within the total.
    Outcome free_space = Eval(Fn(35, {Int(0)}));
    EXPECT_GE(static_cast<int32_t>(free_space.bits), 0);
    EXPECT_LE(static_cast<int32_t>(free_space.bits), ExpectedKiB(".", false));
    ::unsetenv("KORVEL_DRIVE_Q");
    ::unsetenv("KORVEL_DRIVE_R");
}

// --- string functions ---

TEST(BuiltinString, Functions) {
    struct Case {
        const char* name;
        Operand call;
        std::string expected;
    };
    // STR pads on the left to the width and never cuts. Floats always get 8 decimals, and the
    // width is clamped to 255, so the width 1000 case yields 254 spaces and a digit. CHR clamps
    // into 0..255. MID clamps its start into the string. HEX pads to at most 8 digits and BIN to
    // at most 32, both showing negatives in two's complement. In the nested case, HEX(0xBEEF, 8)
    // is "0000BEEF" and MID from LEN("four") = 4 with no count limit gives "BEEF".
    const Case cases[] = {
        {"STR integer right-aligned", Fn(2, {Int(42), Int(5)}), "   42"},
        {"STR negative integer", Fn(2, {Int(-42), Int(0)}), "-42"},
        {"STR wider than the width is not cut", Fn(2, {Int(12345), Int(3)}), "12345"},
        {"STR float with 8 decimals", Fn(2, {Flt(1.5f), Int(0)}), "1.50000000"},
        {"STR negative float right-aligned", Fn(2, {Flt(-0.25f), Int(12)}), " -0.25000000"},
        {"STR float expression", Fn(2, {FExpr({Int(7), O(kDiv), Int(2)}), Int(0)}), "3.50000000"},
        {"STR width clamped to 255", Fn(2, {Int(7), Int(1000)}), std::string(254, ' ') + "7"},
        {"STR negative width", Fn(2, {Int(7), Int(-3)}), "7"},
        {"CHR", Fn(3, {Int(65)}), "A"},
        {"CHR clamped above", Fn(3, {Int(300)}), "\xFF"},
        {"CHR clamped below", Fn(3, {Int(-1)}), std::string(1, '\0')},
        {"MID", Fn(4, {Text("hello"), Int(2), Int(3)}), "ell"},
        {"MID count past the end", Fn(4, {Text("hello"), Int(2), Int(99)}), "ello"},
        {"MID start clamped to the last character", Fn(4, {Text("hello"), Int(9), Int(2)}), "o"},
        {"MID start clamped to 1", Fn(4, {Text("hello"), Int(0), Int(2)}), "he"},
        {"MID negative count", Fn(4, {Text("hello"), Int(2), Int(-1)}), ""},
        {"MID of the empty string", Fn(4, {Text(""), Int(1), Int(5)}), ""},
        {"HEX 255 with 4 digits", Fn(5, {Int(255), Int(4)}), "00FF"},
        {"HEX 255 with 1 digit", Fn(5, {Int(255), Int(1)}), "FF"},
        {"HEX zero with 0 digits", Fn(5, {Int(0), Int(0)}), "0"},
        {"HEX digits above 8", Fn(5, {Int(255), Int(20)}), "000000FF"},
        {"HEX negative", Fn(5, {Int(-2), Int(1)}), "FFFFFFFE"},
        {"HEX upper case", Fn(5, {Int32(0xABCDEF), Int(0)}), "ABCDEF"},
        {"BIN", Fn(6, {Int(5), Int(1)}), "101"},
        {"BIN with 8 digits", Fn(6, {Int(5), Int(8)}), "00000101"},
        {"BIN zero", Fn(6, {Int(0), Int(0)}), "0"},
        {"BIN digits above 32", Fn(6, {Int(1), Int(40)}), std::string(31, '0') + "1"},
        {"BIN negative", Fn(6, {Int(-1), Int(0)}), std::string(32, '1')},
        {"GETFILENAME", Fn(7, {Text("C:\\dir\\file.txt")}), "file.txt"},
        {"GETFILEPATH", Fn(8, {Text("C:\\dir\\file.txt")}), "C:\\dir\\"},
        {"GETFILEEXT", Fn(9, {Text("C:\\dir\\file.txt")}), ".txt"},
        {"functions nest", Fn(4, {Fn(5, {Int(0xBEEF), Int(8)}), Int(5), Fn(10, {Text("four")})}),
         "BEEF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EvalString(c.call), c.expected);
    }
}

TEST(BuiltinString, ParamStrGivesTheCommandLine) {
    struct Case {
        Operand index;
        std::string expected;
    };
    // Index 0 is the first parameter entry and negative indices clamp to 0. Index 3, with three
    // entries, is already past the end and gives empty text.
    const Case cases[] = {
        {Int(0), "C:\\GAMES\\GAME.KVP"},
        {Int(2), "/fast"},
        {Int(3), ""},
        {Int(-4), "C:\\GAMES\\GAME.KVP"},  // clamped to 0
        {Int(1000), ""},
    };
    for (const auto& c : cases) {
        ProgramBuilder b;
        uint8_t s = b.AddString("old");
        b.main.Emit(kLet, {SVar(s), Fn(1, {c.index})});
        b.main.Emit(kEnd);
        TestMachine t;
        ASSERT_TRUE(t.Load(b));
        // Parameters are set after Load so they are in place for Run.
        t.m.prog.params = {"C:\\GAMES\\GAME.KVP", "level1", "/fast"};
        interp::Run(t.m);
        EXPECT_EQ(t.String(s), c.expected);
    }
}

// --- LET ---

TEST(ValueLet, GlobalVariablesReadTheValueByTheTargetType) {
    ProgramBuilder b;
    uint8_t i = b.AddInt();
    uint8_t raw = b.AddInt();
    uint8_t f = b.AddFloat();
    uint8_t fi = b.AddFloat();
    uint8_t s = b.AddString();
    // In an integer target, 7/2 gives 3; in a float target the same expression gives 3.5. An
    // integer operand converts to a float, -3 becoming -3.0.
    b.main.Emit(kLet, {IVar(i), IExpr({Int(7), O(kDiv), Int(2)})});
    b.main.Emit(kLet, {IVar(raw), Flt(1.0f)});  // a single float operand keeps its bits
    b.main.Emit(kLet, {FVar(f), IExpr({Int(7), O(kDiv), Int(2)})});
    b.main.Emit(kLet, {FVar(fi), Int(-3)});
    b.main.Emit(kLet, {SVar(s), StrExpr({Text("ab"), Ch('c')})});
    b.main.Emit(kEnd);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Int(i), 3);
    EXPECT_EQ(t.Cell(raw), Bits(1.0f));
    EXPECT_EQ(t.Float(f), 3.5f);
    EXPECT_EQ(t.Float(fi), -3.0f);
    EXPECT_EQ(t.String(s), "abc");
    EXPECT_EQ(t.Error(), 0u);
}

TEST(ValueLet, CharactersOfAGlobalString) {
    struct Case {
        const char* name;
        Operand index;
        Operand value;
        std::string expected;
        uint32_t error;
    };
    // Index 0 writes the length byte, so '\x02' shortens "hello" to "he". Only the first character
    // of the value is stored, and empty text stores code 0, which as a length empties the string.
    // Indices outside 0..255 set error 1 and leave the string unchanged.
    const Case cases[] = {
        {"first character", Int(1), Ch('J'), "Jello", 0},
        {"first character of a longer string", Int(5), Text("!?"), "hell!", 0},
        {"index 0 replaces the length byte", Int(0), Ch('\x02'), "he", 0},
        {"past the length: the length stays", Int(6), Ch('!'), "hello", 0},
        {"the empty string stores code 0", Int(0), Text(""), "", 0},
        {"index 256", Int(256), Ch('x'), "hello", 1},
        {"index -1", Int(-1), Ch('x'), "hello", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBuilder b;
        uint8_t s = b.AddString("hello");
        b.main.Emit(kLet, {StrChar(s, c.index), c.value});
        b.main.Emit(kEnd);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.String(s), c.expected);
        EXPECT_EQ(t.Error(), c.error);
    }
}

TEST(ValueLet, CharacterPastTheLengthShowsOnceTheLengthGrows) {
    ProgramBuilder b;
    uint8_t s = b.AddString("hello");
    // The '!' written past the length stays hidden until the length byte is raised from 5 to 6.
    b.main.Emit(kLet, {StrChar(s, Int(6)), Ch('!')});
    b.main.Emit(kLet, {StrChar(s, Int(0)), Ch('\x06')});
    b.main.Emit(kEnd);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.String(s), "hello!");
}

TEST(ValueLet, NumericFieldElementsStoreAtTheirWidth) {
    struct Case {
        int type;
        Operand value;
        uint32_t expected;  // bits read back through ReadInt
    };
    // The cases pin each element type's width. Type 1 keeps 8 bits (300 becomes 44), type 2 is
    // signed 16 bits (40000 becomes -25536), type 3 is unsigned 16 bits (70000 becomes 4464), type
    // 4 is 32 bits and type 5 is float, which converts 7/2 and integer 2.
    const Case cases[] = {
        {1, Int(300), 44},
        {2, Int32(40000), static_cast<uint32_t>(-25536)},
        {2, Int(-2), static_cast<uint32_t>(-2)},
        {3, Int32(70000), 4464},
        {4, Int32(-5), static_cast<uint32_t>(-5)},
        {5, IExpr({Int(7), O(kDiv), Int(2)}), Bits(3.5f)},  // float elements read with ReadFloat
        {5, Int(2), Bits(2.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ProgramBuilder b;
        // before and after start at -1, so reading 0 into them shows the neighbouring elements
        // were read and still hold zeros.
        uint8_t before = b.AddInt(-1);
        uint8_t x = b.AddInt();
        uint8_t after = b.AddInt(-1);
        NewField(b.main, 1, c.type, 3);
        b.main.Emit(kLet, {Elem(1, {Int(2)}), c.value});
        b.main.Emit(kLet, {IVar(before), Elem(1, {Int(1)})});
        b.main.Emit(kLet, {IVar(x), Elem(1, {Int(2)})});
        b.main.Emit(kLet, {IVar(after), Elem(1, {Int(3)})});
        b.main.Emit(kEnd);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.Cell(x), c.expected);
        EXPECT_EQ(t.Int(before), 0);  // neighbours untouched
        EXPECT_EQ(t.Int(after), 0);
        EXPECT_EQ(t.Error(), 0u);
    }
}

TEST(ValueLet, FailedStoresSetTheirErrorAndStop) {
    // The ASSERT on the second AddInt pins the variable number that the last case's IVar(kScratch)
    // relies on.
    constexpr uint8_t kScratch = 4;  // the variable added after the marker
    struct Case {
        const char* name;
        Operand target;
        Operand value;
        uint32_t error;
    };
    // Field 1 gets 3 elements, so indices 1..3 are valid and both 0 and 4 fail with 422. Text
    // field 1 is used without a NEW; 129 is past its end. The last case shows that an error raised
    // while the value is computed also stops execution after the LET.
    const Case cases[] = {
        {"numeric field index overflow", Elem(1, {Int(4)}), Int(1), 422},
        {"numeric field index below the base", Elem(1, {Int(0)}), Int(1), 422},
        {"numeric field not defined", Elem(2, {Int(1)}), Int(1), 420},
        {"text field index past the end", TextElem(1, Int(129)), Text("x"), 423},
        {"text field not defined", TextElem(9, Int(1)), Text("x"), 420},
        {"text field character of a missing element", TextChar(1, Int(0), Int(1)), Text("x"), 423},
        {"no string list component", Cat({Raw({0xD2, 1}), Int(1)}), Text("x"), 420},
        {"an error while the value is read", IVar(kScratch), IExpr({Int(8), O(kDiv), Int(0)}), 304},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBuilder b;
        uint8_t marker = b.AddInt();
        ASSERT_EQ(b.AddInt(), kScratch);
        NewField(b.main, 1, 4, 3);
        b.main.Emit(kLet, {c.target, c.value});
        // marker staying 0 proves execution stopped at the failing LET.
        b.main.Emit(kLet, {IVar(marker), Int(1)});  // must not run
        b.main.Emit(kEnd);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.Error(), c.error);
        EXPECT_TRUE(t.Stopped());
        EXPECT_EQ(t.Int(marker), 0);
    }
}

TEST(ValueLet, DivisionByZeroInTheValueStillStoresTheLeftValue) {
    ProgramBuilder b;
    uint8_t x = b.AddInt();
    // Division by zero leaves the left operand, 8, as the value, stores it, and still records
    // error 304.
    b.main.Emit(kLet, {IVar(x), IExpr({Int(8), O(kDiv), Int(0)})});
    b.main.Emit(kEnd);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Int(x), 8);
    EXPECT_EQ(t.Error(), 304u);
}

TEST(ValueLet, TextFieldElementsAndTheirCharacters) {
    ProgramBuilder b;
    uint8_t big = b.AddString();
    uint8_t small = b.AddString();
    // Text field 2: two ignored words, width 4, 2 elements.
    b.main.Emit(kNew, {TextFieldRef(2), Int(0), Int(0), Int(4), Int(2)});
    // "XY" written at character 2 stores only 'X', giving "aXc". The '!' at character 4 lands past
    // the length of 3 and does not show when the element is read.
    b.main.Emit(kLet, {TextElem(1, Int(3)), Text("abc")});
    b.main.Emit(kLet, {TextChar(1, Int(3), Int(2)), Text("XY")});
    b.main.Emit(kLet, {TextChar(1, Int(3), Int(4)), Ch('!')});  // past the length: hidden
    b.main.Emit(kLet, {SVar(big), TextElem(1, Int(3))});
    // Width 4 cuts "abcdefg" to "abcd". Character 4 can be replaced, while character 5 beyond the
    // width and index 0, the length byte, are both ignored, so the length stays 4.
    b.main.Emit(kLet, {TextElem(2, Int(2)), Text("abcdefg")});  // cut to the width
    b.main.Emit(kLet, {TextChar(2, Int(2), Int(4)), Ch('D')});
    b.main.Emit(kLet, {TextChar(2, Int(2), Int(5)), Ch('E')});  // beyond the width: nothing
    b.main.Emit(kLet,
                {TextChar(2, Int(2), Int(0)), Ch('\x01')});  // the length byte is not a character
    b.main.Emit(kLet, {SVar(small), TextElem(2, Int(2))});
    b.main.Emit(kEnd);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.String(big), "aXc");
    EXPECT_EQ(t.String(small), "abcD");
    EXPECT_EQ(t.Error(), 0u);
    // The character stored past the length is there in the element's storage.
    const interp::TextField* f = interp::FindTextField(t.m, 1);
    ASSERT_NE(f, nullptr);
    // Each element takes width + 1 bytes, a length byte and then the characters, and elements
    // count from 1. Element 3 therefore starts at 2 * (width + 1), and +4 is its character 4.
    EXPECT_EQ(f->storage[2 * (f->width + 1) + 4], '!');
    EXPECT_EQ(f->storage[3 * (f->width + 1)], 0);  // the next element untouched
}

TEST(ValueLet, FrameVariablesOfAProcedure) {
    ProgramBuilder b;
    uint8_t i = b.AddInt();
    uint8_t f = b.AddFloat();
    uint8_t s = b.AddString();
    // The character operand of the frame string at offset 8 takes the given index.
    auto frame_char = [](const Operand& index) { return Cat({Raw({0x43, 8, 0}), index}); };
    b.procs.Emit(kLet, {FrameInt(0), IExpr({Int(7), O(kDiv), Int(2)})});
    b.procs.Emit(kLet, {FrameFlt(4), IExpr({Int(7), O(kDiv), Int(2)})});
    b.procs.Emit(kLet, {FrameStr(8), Text("hello")});
    // Character 1 becomes 'J' and then the length becomes 3, so the frame string reads "Jel".
    // Index 300 changes nothing and, unlike a global string index out of range, sets no error.
    b.procs.Emit(kLet, {frame_char(Int(1)), Ch('J')});
    b.procs.Emit(kLet, {frame_char(Int(0)), Ch('\x03')});
    b.procs.Emit(kLet, {frame_char(Int(300)), Ch('x')});  // outside: nothing, no error
    b.procs.Emit(kLet, {IVar(i), FrameInt(0)});
    b.procs.Emit(kLet, {FVar(f), FrameFlt(4)});
    b.procs.Emit(kLet, {SVar(s), FrameStr(8)});
    b.procs.Emit(kReturn);
    // The frame of 264 bytes covers the integer at 0, the float at 4 and the string from 8. The
    // procedure copies each of them into a global before RETURN.
    b.main.Emit(kCall, {JumpTo(0), FrameOps(264)});
    b.main.Emit(kEnd);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Int(i), 3);
    EXPECT_EQ(t.Float(f), 3.5f);
    EXPECT_EQ(t.String(s), "Jel");
    EXPECT_EQ(t.Error(), 0u);
}

// --- integer commands ---

TEST(ValueArithmetic, InPlaceIntegerCommands) {
    struct Case {
        const char* name;
        int opcode;
        int32_t start;
        Operand rest;
        int32_t expected;
        uint32_t error;
    };
    // INC and SUB wrap at the int32_t limits. MOD takes the sign of the dividend (-17 MOD 5 is -2)
    // and gives 0 for kIntMin MOD -1. MOD by zero keeps the value and sets 304. BOUND clamps into
    // its range, and with the bounds given reversed, 15 still comes out as 10.
    const Case cases[] = {
        {"INC", kInc, 5, Int(3), 8, 0},
        {"ADD", kAddCmd, 5, Int(-3), 2, 0},
        {"INC wraps", kInc, kIntMax, Int(1), kIntMin, 0},
        {"DEC", kDec, 5, Int(3), 2, 0},
        {"SUB", kSubCmd, kIntMin, Int(1), kIntMax, 0},
        {"MOD", kModCmd, 17, Int(5), 2, 0},
        {"MOD keeps the dividend's sign", kModCmd, -17, Int(5), -2, 0},
        {"MOD of the smallest integer by -1", kModCmd, kIntMin, Int(-1), 0, 0},
        {"MOD by zero", kModCmd, 17, Int(0), 17, 304},
        {"AND", kAndCmd, 12, Int(10), 8, 0},
        {"OR", kOrCmd, 12, Int(10), 14, 0},
        {"XOR", kXorCmd, 12, Int(10), 6, 0},
        {"XOR with -1", kXorCmd, 12, Int(-1), ~12, 0},
        {"BOUND above", kBound, 15, Cat({Int(0), Int(10)}), 10, 0},
        {"BOUND below", kBound, -3, Cat({Int(0), Int(10)}), 0, 0},
        {"BOUND inside", kBound, 5, Cat({Int(0), Int(10)}), 5, 0},
        {"BOUND with bounds reversed", kBound, 15, Cat({Int(10), Int(0)}), 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBuilder b;
        uint8_t x = b.AddInt(c.start);
        // Each command's operands are the target variable followed by c.rest.
        b.main.Emit(c.opcode, {IVar(x), c.rest});
        b.main.Emit(kEnd);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.Int(x), c.expected);
        EXPECT_EQ(t.Error(), c.error);
    }
}

TEST(ValueArithmetic, CommandsOnFieldElementsAndFloats) {
    ProgramBuilder b;
    uint8_t i = b.AddInt(2);
    uint8_t f = b.AddFloat(1.5f);
    uint8_t e1 = b.AddInt();
    uint8_t e2 = b.AddInt();
    NewField(b.main, 1, 3, 4);
    b.main.Emit(kLet, {Elem(1, {Int(2)}), Int(17)});
    // The index expression is evaluated both when the value is read and when the target is.
    b.main.Emit(kModCmd, {Elem(1, {IVar(i)}), Int(5)});
    // The type 3 element starts at 0, so INC by 65537 leaves 1 in its 16 bits, and DEC 2 then
    // wraps to 65535. Meanwhile 17 MOD 5 leaves 2 in element 2, and the float 1.5 INC 2 gives 3.5.
    b.main.Emit(kInc, {Elem(1, {Int(3)}), Int32(65537)});  // 16-bit element wraps
    b.main.Emit(kDec, {Elem(1, {Int(3)}), Int(2)});
    b.main.Emit(kInc, {FVar(f), Int(2)});
    b.main.Emit(kLet, {IVar(e1), Elem(1, {Int(2)})});
    b.main.Emit(kLet, {IVar(e2), Elem(1, {Int(3)})});
    b.main.Emit(kEnd);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Int(e1), 2);
    EXPECT_EQ(t.Int(e2), 65535);
    EXPECT_EQ(t.Float(f), 3.5f);
    EXPECT_EQ(t.Error(), 0u);
}

TEST(ValueArithmetic, FailedElementStoreStops) {
    for (int opcode : {kInc, kModCmd, kAndCmd}) {
        SCOPED_TRACE(opcode);
        ProgramBuilder b;
        uint8_t marker = b.AddInt();
        NewField(b.main, 1, 4, 2);
        // Element 3 of a 2-element field fails with 422 for every opcode tried and stops before
        // the marker LET.
        b.main.Emit(opcode, {Elem(1, {Int(3)}), Int(1)});
        b.main.Emit(kLet, {IVar(marker), Int(1)});
        b.main.Emit(kEnd);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.Error(), 422u);
        EXPECT_TRUE(t.Stopped());
        EXPECT_EQ(t.Int(marker), 0);
    }
}

TEST(ValueArithmetic, SquareRootCommand) {
    // The command takes the operand first and the target second. For kIntMax the answer is 46340,
    // the floor root, since 46341 squared exceeds the range.
    const std::pair<int32_t, int32_t> cases[] = {{0, 0},  {7, 2},  {8, 3},
                                                 {15, 4}, {16, 4}, {kIntMax, 46340}};
    for (auto [x, root] : cases) {
        SCOPED_TRACE(x);
        ProgramBuilder b;
        uint8_t r = b.AddInt(-9);
        b.main.Emit(kSqrtCmd, {Int32(x), IVar(r)});
        b.main.Emit(kEnd);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.Int(r), root);
        EXPECT_EQ(t.Error(), 0u);
    }
    ProgramBuilder b;
    uint8_t r = b.AddInt(-9);
    // A negative operand sets 304 and leaves the target at its preset -9.
    b.main.Emit(kSqrtCmd, {Int(-1), IVar(r)});
    b.main.Emit(kEnd);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Error(), 304u);
    EXPECT_EQ(t.Int(r), -9);
}

TEST(ValueArithmetic, RandomDrawsFromTheLanguageGenerator) {
    ProgramBuilder b;
    uint8_t one = b.AddInt(-1);
    uint8_t zero = b.AddInt(-1);
    uint8_t big = b.AddInt(-1);
    uint8_t neg = b.AddInt(-1);
    const int kOnes = 20;
    std::vector<uint8_t> ones;
    for (int k = 0; k < kOnes; ++k) {
        ones.push_back(b.AddInt(-1));
        b.main.Emit(kRandom, {Int(1), IVar(ones.back())});
    }
    b.main.Emit(kRandom, {Int(1), IVar(one)});
    b.main.Emit(kRandom, {Int(0), IVar(zero)});
    b.main.Emit(kRandom, {Int(1000), IVar(big)});
    // RANDOM stores a value in 0..n-1 for n = 1000. For 1, 0 and negative n the tests expect 0.
    b.main.Emit(kRandom, {Int(-5), IVar(neg)});  // a natural operand: -5 counts as 0
    b.main.Emit(kEnd);
    TestMachine t;
    ASSERT_TRUE(t.Load(b));
    // The seed is set after Load so that Run draws from 12345.
    t.m.values.random_seed = 12345;
    interp::Run(t.m);
    for (uint8_t v : ones)
        EXPECT_EQ(t.Int(v), 0);
    EXPECT_EQ(t.Int(one), 0);
    EXPECT_EQ(t.Int(zero), 0);
    EXPECT_EQ(t.Int(neg), 0);
    // Known answer: seed 12345 advanced kOnes + 3 times, then scaled by 1000.
    uint32_t seed = 12345;
    // Every draw advances the seed, the draw with n = 0 included: 20 ones, then one and zero, make
    // big the 23rd draw. The result is the upper 32 bits of seed * 1000, which always falls in
    // 0..999.
    for (int k = 0; k < kOnes + 3; ++k)
        seed = seed * 134775813u + 1u;
    EXPECT_EQ(t.Int(big), static_cast<int32_t>((static_cast<uint64_t>(seed) * 1000) >> 32));
}

TEST(ValueArithmetic, IntegerResultsIntoFloatVariablesAreConverted) {
    ProgramBuilder b;
    uint8_t len = b.AddFloat();
    uint8_t root = b.AddFloat();
    uint8_t pos = b.AddFloat();
    // LEN, SQRT and INSTR compute integers (5, 4 and position 3 of the first 'l'), which are
    // converted when the target is a float.
    b.main.Emit(kLenCmd, {Text("hello"), FVar(len)});
    b.main.Emit(kSqrtCmd, {Int(16), FVar(root)});
    b.main.Emit(kInstr, {Text("l"), Text("hello"), FVar(pos)});
    b.main.Emit(kEnd);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Float(len), 5.0f);
    EXPECT_EQ(t.Float(root), 4.0f);
    EXPECT_EQ(t.Float(pos), 3.0f);
}

// --- string commands ---

TEST(ValueString, ValueCommands) {
    struct Case {
        const char* name;
        int opcode;
        Operand operands;  // everything before the integer result variable 1
        int32_t expected;
    };
    // INSTR takes the substring first and then the string, and returns the 1-based first position.
    // It returns 0 when the substring is absent, empty or longer than the string.
    const Case cases[] = {
        {"LEN", kLenCmd, Text("hello"), 5},
        {"ASC", kAscCmd, Text("A"), 65},
        {"ASC of the empty string", kAscCmd, Text(""), 0},
        {"INSTR", kInstr, Cat({Text("ll"), Text("hello")}), 3},
        {"INSTR first occurrence", kInstr, Cat({Text("l"), Text("hello")}), 3},
        {"INSTR absent", kInstr, Cat({Text("x"), Text("hello")}), 0},
        {"INSTR of the empty substring", kInstr, Cat({Text(""), Text("hello")}), 0},
        {"INSTR longer than the string", kInstr, Cat({Text("hello!"), Text("hello")}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBuilder b;
        uint8_t x = b.AddInt(-1);
        b.main.Emit(c.opcode, {c.operands, IVar(x)});
        b.main.Emit(kEnd);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.Int(x), c.expected);
    }
}

TEST(ValueString, StrAndChrStoreText) {
    ProgramBuilder b;
    uint8_t a = b.AddString();
    uint8_t c = b.AddString();
    uint8_t d = b.AddString();
    // STR takes its target last, here a variable and then text element 2, which the LET reads
    // back. CHR takes its target first.
    b.main.Emit(kStrCmd, {Int(42), Int(5), SVar(a)});
    b.main.Emit(kStrCmd, {Flt(-1.5f), Int(0), TextElem(1, Int(2))});
    b.main.Emit(kLet, {SVar(d), TextElem(1, Int(2))});
    b.main.Emit(kChrCmd, {SVar(c), Int(65)});  // the target comes first
    b.main.Emit(kEnd);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.String(a), "   42");
    EXPECT_EQ(t.String(d), "-1.50000000");
    EXPECT_EQ(t.String(c), "A");
}

TEST(ValueString, ValConvertsDecimalText) {
    struct Case {
        std::string text;
        bool float_target;
        double expected;
        int32_t position;
    };
    // position 0 means the whole text converted. Otherwise it is the 1-based position of the first
    // character rejected, with the end of the text counting as one past it: "12x" gives 3, ""
    // gives 1, "1e" gives 3. Leading blanks are accepted but trailing ones are not. A failed
    // conversion stores 0. Integer targets round ties to even (2.5 gives 2, 3.5 gives 4, -2.5
    // gives -2). Overflow saturates: kIntMax for integers, infinity for floats; underflow gives 0.
    const Case cases[] = {
        {"12x", false, 0, 3},
        {"2.5", false, 2, 0},
        {"3.5", false, 4, 0},
        {"-2.5", false, -2, 0},
        {"2.5", true, 2.5f, 0},
        {"  42", false, 42, 0},
        {"42 ", false, 0, 3},
        {"", false, 0, 1},
        {"abc", false, 0, 1},
        {"+7", false, 7, 0},
        {"-1.25e2", true, -125.0f, 0},
        {"1E3", false, 1000, 0},
        {".5", true, 0.5f, 0},
        {"5.", true, 5.0f, 0},
        {".", false, 0, 2},
        {"-", false, 0, 2},
        {"1e", false, 0, 3},
        {"1e+x", false, 0, 4},
        {"1.2.3", false, 0, 4},
        {"1e400", true, kInf, 0},
        {"1e400", false, kIntMax, 0},
        {"-1e-400", true, 0.0f, 0},
        {"3000000000", false, kIntMax, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + (c.float_target ? " into a float" : " into an integer"));
        ProgramBuilder b;
        uint8_t i = b.AddInt(-1);
        uint8_t f = b.AddFloat(-1);
        uint8_t pos = b.AddInt(-1);
        b.main.Emit(kValCmd, {Text(c.text), c.float_target ? FVar(f) : IVar(i), IVar(pos)});
        b.main.Emit(kEnd);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        if (c.float_target)
            EXPECT_EQ(t.Float(f), static_cast<float>(c.expected));
        else
            EXPECT_EQ(t.Int(i), static_cast<int64_t>(c.expected));
        EXPECT_EQ(t.Int(pos), c.position);
        EXPECT_EQ(t.Error(), 0u);
    }
}

TEST(ValueString, EditingCommands) {
    struct Case {
        const char* name;
        int opcode;
        std::string start;
        Operand before;  // operands in front of the variable
        Operand after;   // operands behind it
        std::string expected;
    };
    const std::string s250(250, 'a');
    // MID keeps the slice in place. A count of 256 acts as 0 and position 257 as 1. INSERT and
    // OVERWRITE cut the result to 255: 10 + 250 characters keep 245 of the a's. OVERWRITE's second
    // number 0 lets the string grow ("helXYZ"), while 1 keeps its length ("helXY"). A position
    // past the end pads with blanks. TRIML pads on the right and TRIMR aligns to the right;
    // neither cuts text other than blanks. The case commands also map some bytes above 127 and
    // leave others unchanged, as the expected strings fix byte by byte.
    const Case cases[] = {
        {"MID", kMidCmd, "hello", {}, Cat({Int(2), Int(3)}), "ell"},
        {"MID count past the end", kMidCmd, "hello", {}, Cat({Int(2), Int(99)}), "ello"},
        {"MID start past the end", kMidCmd, "hello", {}, Cat({Int(9), Int(2)}), ""},
        {"MID start clamped to 1", kMidCmd, "hello", {}, Cat({Int(0), Int(2)}), "he"},
        {"MID count 256 is 0", kMidCmd, "hello", {}, Cat({Int(1), Int(256)}), ""},
        {"INSERT", kInsert, "hello", Text("XY"), Int(3), "heXYllo"},
        {"INSERT at 0 inserts in front", kInsert, "hello", Text("XY"), Int(0), "XYhello"},
        {"INSERT past the end appends", kInsert, "hello", Text("XY"), Int(99), "helloXY"},
        {"INSERT position 257 is 1", kInsert, "hello", Text("XY"), Int(257), "XYhello"},
        {"INSERT cut to 255", kInsert, s250, Text("0123456789"), Int(1),
         "0123456789" + s250.substr(0, 245)},
        {"DELETE", kDelete, "hello", {}, Cat({Int(2), Int(2)}), "hlo"},
        {"DELETE past the end", kDelete, "hello", {}, Cat({Int(2), Int(99)}), "h"},
        {"DELETE at 0", kDelete, "hello", {}, Cat({Int(0), Int(2)}), "hello"},
        {"DELETE beyond the length", kDelete, "hello", {}, Cat({Int(6), Int(2)}), "hello"},
        {"OVERWRITE growing", kOverwrite, "hello", Text("XYZ"), Cat({Int(4), Int(0)}), "helXYZ"},
        {"OVERWRITE inside", kOverwrite, "hello", Text("XYZ"), Cat({Int(4), Int(1)}), "helXY"},
        {"OVERWRITE past the end with a gap", kOverwrite, "hello", Text("XYZ"),
         Cat({Int(8), Int(0)}), "hello  XYZ"},
        {"OVERWRITE past the end, length kept", kOverwrite, "hello", Text("XYZ"),
         Cat({Int(8), Int(1)}), "hello"},
        {"OVERWRITE position clamped to 1", kOverwrite, "hello", Text("XYZ"), Cat({Int(0), Int(0)}),
         "XYZlo"},
        {"OVERWRITE cut to 255", kOverwrite, s250, Text("0123456789"), Cat({Int(250), Int(0)}),
         s250.substr(0, 249) + "012345"},
        {"TRIM", kTrim, " \t ab c  ", {}, {}, "ab c"},
        {"TRIM leaves a trailing tab",
         kTrim,
         "\x01"
         "ab\t",
         {},
         {},
         "ab\t"},
        {"TRIM of blanks only", kTrim, "   ", {}, {}, ""},
        {"TRIML pads to the width", kTrimL, "  ab", {}, Int(5), "ab   "},
        {"TRIML width 0", kTrimL, " \tab  ", {}, Int(0), "ab  "},
        {"TRIML drops trailing blanks to the width", kTrimL, "ab    ", {}, Int(3), "ab "},
        {"TRIML never drops other characters", kTrimL, "  abcdef ", {}, Int(3), "abcdef"},
        {"TRIMR right-aligns", kTrimR, "ab", {}, Int(5), "   ab"},
        {"TRIMR trims both ends first", kTrimR, "\t ab  ", {}, Int(5), "   ab"},
        {"TRIMR width 0 keeps leading blanks", kTrimR, "  ab  ", {}, Int(0), "  ab"},
        {"TRIMR longer than the width", kTrimR, " abcdef ", {}, Int(3), "abcdef"},
        {"UPPERCASE", kUpper, "abc\xE9\xFF\xF7z1", {}, {}, "ABC\xC9\x9F\xF7Z1"},
        {"LOWERCASE", kLower, "ABC\xC0\x8A\xD7Z1", {}, {}, "abc\xE0\x9A\xD7z1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBuilder b;
        uint8_t s = b.AddString(c.start);
        // An empty {} operand in before or after adds nothing, so this one Emit covers every
        // command's operand layout.
        b.main.Emit(c.opcode, {c.before, SVar(s), c.after});
        b.main.Emit(kEnd);
        TestMachine t;
        ASSERT_TRUE(t.Run(b));
        EXPECT_EQ(t.String(s), c.expected);
        EXPECT_EQ(t.Error(), 0u);
    }
}

TEST(ValueString, InPlaceCommandsOnTextFieldElements) {
    ProgramBuilder b;
    uint8_t out = b.AddString();
    uint8_t idx = b.AddInt(2);
    b.main.Emit(kLet, {TextElem(1, Int(2)), Text("hello")});
    // idx holds 2, so the index expression picks the same element. "hello" becomes "ell", then
    // "ELL", then "<ELL" with the insert at position 1.
    b.main.Emit(kMidCmd, {TextElem(1, IVar(idx)), Int(2), Int(3)});
    b.main.Emit(kUpper, {TextElem(1, Int(2))});
    b.main.Emit(kInsert, {Text("<"), TextElem(1, Int(2)), Int(1)});
    b.main.Emit(kLet, {SVar(out), TextElem(1, Int(2))});
    b.main.Emit(kEnd);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.String(out), "<ELL");
    EXPECT_EQ(t.Error(), 0u);
}

TEST(ValueString, EditingAMissingTextFieldElementStops) {
    ProgramBuilder b;
    uint8_t marker = b.AddInt();
    // Element 200 does not exist, so the command fails with 423 and stops before the marker LET.
    b.main.Emit(kTrimL, {TextElem(1, Int(200)), Int(4)});
    b.main.Emit(kLet, {IVar(marker), Int(1)});
    b.main.Emit(kEnd);
    TestMachine t;
    ASSERT_TRUE(t.Run(b));
    EXPECT_EQ(t.Error(), 423u);
    EXPECT_TRUE(t.Stopped());
    EXPECT_EQ(t.Int(marker), 0);
}

}  // namespace
}  // namespace korvel::testing
