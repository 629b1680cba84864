// Built-in functions of expressions (operand kind 0x14, numbers from progfile/builtins.def):
// numbers 1..9 deliver strings, 10..40 numbers. Each reads its own operands, left to right,
// and leaves its value in the function result (SetIntResult / SetFloatResult) or in `out`.
//
// Float arithmetic runs in double and is rounded to single at the end, close to what
// extended-precision evaluation gives. Out-of-domain arguments never trap (the
// floating-point exceptions stay masked); they give the IEEE values: LN/LG of 0 give
// -infinity, of a negative number NaN, EXP overflows to +infinity. Conversions to
// integer (ROUND, TRUNC) saturate at the 32-bit limits and give 0 for NaN.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>

#include "common/bytes.h"
#include "interp/core.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "platform/paths.h"
#include "progfile/builtins.h"
#include "progfile/operand_kinds.h"
#include "progfile/runtime_errors.h"

namespace korvel::interp {

namespace {

using progfile::Fn;
using progfile::kErrArcRange;
using progfile::kErrDivision;
using progfile::kErrSquareRange;
using progfile::OperandKind;

// Largest integer whose square still fits in 32 bits.
constexpr int32_t kMaxSquareBase = 46340;
constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kLog10E = 0.4342944819;

void Assign(CountedString& out, const char* text, size_t n) {
    out.assign(std::string_view(text, n));
}

// --- string functions 1..9 ---

void FnParamStr(Machine& m, CountedString& out) {
    size_t i = static_cast<size_t>(ReadIntClamped(m, 0, 128));
    if (i < m.prog.params.size())
        out.assign(m.prog.params[i]);
    else
        out.clear();
}

void FnStr(Machine& m, CountedString& out) {
    Number n = ReadNumber(m);
    int32_t width = ReadIntClamped(m, 0, 255);
    FormatNumber(n.bits, n.type, width, out);
}

void FnChr(Machine& m, CountedString& out) {
    char c = static_cast<char>(ReadIntClamped(m, 0, 255));
    Assign(out, &c, 1);
}

void FnMid(Machine& m, CountedString& out) {
    CountedString s;
    ReadString(m, s);
    int32_t start = ReadInt(m);
    int32_t count = ReadInt(m);
    const int32_t len = static_cast<int32_t>(s.size());
    if (len == 0) {
        out.clear();
        return;
    }
    start = ClampInt(start, 1, len);
    count = ClampInt(count, 0, len - start + 1);
    out.assign(s.view().substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
}

// HEX and BIN: `bits_per_digit` bits per digit, leading zeros dropped down to `digits`
// (at most the full width, at least one).
void Digits(Machine& m, CountedString& out, int bits_per_digit) {
    uint32_t value = static_cast<uint32_t>(ReadInt(m));
    int32_t digits = ReadWord(m);
    const int total = 32 / bits_per_digit;
    if (digits > total) digits = total;
    if (digits < 1) digits = 1;
    char text[32];
    int n = total;
    while (n > digits &&
           ((value >> ((n - 1) * bits_per_digit)) & ((1u << bits_per_digit) - 1)) == 0) {
        --n;
    }
    for (int k = 0; k < n; ++k) {
        uint32_t d = (value >> ((n - 1 - k) * bits_per_digit)) & ((1u << bits_per_digit) - 1);
        text[k] = "0123456789ABCDEF"[d];
    }
    Assign(out, text, static_cast<size_t>(n));
}

void FnHex(Machine& m, CountedString& out) {
    Digits(m, out, 4);
}
void FnBin(Machine& m, CountedString& out) {
    Digits(m, out, 1);
}

void FnFileName(Machine& m, CountedString& out) {
    CountedString s;
    ReadString(m, s);
    out.assign(platform::FileNamePart(s.view()));
}

void FnFilePath(Machine& m, CountedString& out) {
    CountedString s;
    ReadString(m, s);
    out.assign(platform::DirectoryPart(s.view()));
}

void FnFileExt(Machine& m, CountedString& out) {
    CountedString s;
    ReadString(m, s);
    out.assign(platform::ExtensionPart(s.view()));
}

// --- numeric functions 10..40 ---

void FnLen(Machine& m) {
    CountedString s;
    ReadString(m, s);
    SetIntResult(m, static_cast<int32_t>(s.size()));
}

void FnAsc(Machine& m) {
    CountedString s;
    ReadString(m, s);
    SetIntResult(m, s.empty() ? 0 : s[0]);
}

void FnHi(Machine& m) {
    SetIntResult(m, (ReadInt(m) >> 8) & 255);
}
void FnLo(Machine& m) {
    SetIntResult(m, ReadInt(m) & 255);
}
void FnHiWord(Machine& m) {
    SetIntResult(m, static_cast<int32_t>(static_cast<uint32_t>(ReadInt(m)) >> 16));
}
void FnLoWord(Machine& m) {
    SetIntResult(m, ReadInt(m) & 65535);
}

void FnMakeLong(Machine& m) {
    uint32_t low = static_cast<uint32_t>(ReadInt(m)) & 65535u;
    uint32_t high = static_cast<uint32_t>(ReadInt(m)) & 65535u;
    SetIntResult(m, static_cast<int32_t>((high << 16) | low));
}

void FnRound(Machine& m) {
    // nearbyint rounds ties to even in the default rounding mode, as the FPU does.
    SetIntResult(m, SaturateToInt(std::nearbyint(static_cast<double>(ReadFloat(m)))));
}

void FnTrunc(Machine& m) {
    SetIntResult(m, SaturateToInt(std::trunc(static_cast<double>(ReadFloat(m)))));
}

void FnInt(Machine& m) {
    SetFloatResult(m, std::trunc(ReadFloat(m)));
}

void FnFrac(Machine& m) {
    float f = ReadFloat(m);
    SetFloatResult(m, f - std::trunc(f));
}

void FnSqr(Machine& m) {
    Number n = ReadNumber(m);
    if (n.type == kTypeFloat) {
        float f = n.as_float();
        SetFloatResult(m, f * f);
        return;
    }
    int32_t v = n.as_int();
    if (v > kMaxSquareBase || v < -kMaxSquareBase) {
        SetRuntimeError(m, kErrSquareRange);
        SetIntResult(m, 0);
        return;
    }
    SetIntResult(m, v * v);
}

void FnSqrt(Machine& m) {
    Number n = ReadNumber(m);
    if (n.type == kTypeFloat) {
        float f = n.as_float();
        if (f < 0.0f) {
            SetRuntimeError(m, kErrDivision);
            SetFloatResult(m, 0.0f);
            return;
        }
        SetFloatResult(m, std::sqrt(f));
        return;
    }
    int32_t v = n.as_int();
    if (v < 0) {
        SetRuntimeError(m, kErrDivision);
        SetIntResult(m, 0);
        return;
    }
    SetIntResult(m, IntegerSqrt(v));
}

void FnAbs(Machine& m) {
    Number n = ReadNumber(m);
    if (n.type == kTypeFloat) {
        SetFloatResult(m, std::fabs(n.as_float()));
        return;
    }
    // Unsigned negation: the absolute value of -2147483648 wraps to itself.
    uint32_t u = n.bits;
    if (n.as_int() < 0) u = 0u - u;
    SetIntResult(m, static_cast<int32_t>(u));
}

// Argument of SIN, COS and TAN in radians: converted from degrees unless RADIANS is on;
// only arguments above 2*pi are reduced, so negative ones keep their value.
double AngleArgument(Machine& m) {
    double x = ReadFloat(m);
    if (!m.values.radians) x *= kPi / 180.0;
    if (x > kTwoPi) x = std::fmod(x, kTwoPi);
    return x;
}

void AngleResult(Machine& m, double radians) {
    if (!m.values.radians) radians *= 180.0 / kPi;
    SetFloatResult(m, NarrowToFloat(radians));
}

void FnSin(Machine& m) {
    SetFloatResult(m, NarrowToFloat(std::sin(AngleArgument(m))));
}
void FnCos(Machine& m) {
    SetFloatResult(m, NarrowToFloat(std::cos(AngleArgument(m))));
}

void FnTan(Machine& m) {
    double x = AngleArgument(m);
    SetFloatResult(m, NarrowToFloat(std::sin(x) / std::cos(x)));
}

void FnArcSin(Machine& m) {
    double x = ReadFloat(m);
    if (std::fabs(x) > 1.0) {
        SetRuntimeError(m, kErrArcRange);
        SetFloatResult(m, 0.0f);
        return;
    }
    double r =
        std::fabs(x) == 1.0 ? std::copysign(kPi / 2.0, x) : std::atan(x / std::sqrt(1.0 - x * x));
    AngleResult(m, r);
}

void FnArcCos(Machine& m) {
    double x = ReadFloat(m);
    if (std::fabs(x) > 1.0) {
        SetRuntimeError(m, kErrArcRange);
        SetFloatResult(m, 0.0f);
        return;
    }
    // Programs know this formula's results: it is the arc cosine only for x > 0, a
    // negative x gives the negative angle of -x's supplement.
    double r = x == 0.0 ? kPi / 2.0 : std::atan(std::sqrt(1.0 - x * x) / x);
    AngleResult(m, r);
}

void FnArcTan(Machine& m) {
    AngleResult(m, std::atan(static_cast<double>(ReadFloat(m))));
}
void FnExp(Machine& m) {
    SetFloatResult(m, NarrowToFloat(std::exp(static_cast<double>(ReadFloat(m)))));
}
void FnLn(Machine& m) {
    SetFloatResult(m, NarrowToFloat(std::log(static_cast<double>(ReadFloat(m)))));
}
void FnLg(Machine& m) {
    SetFloatResult(m, NarrowToFloat(std::log(static_cast<double>(ReadFloat(m))) * kLog10E));
}

void FnMax(Machine& m) {
    int32_t a = ReadInt(m);
    int32_t b = ReadInt(m);
    SetIntResult(m, a > b ? a : b);
}

void FnMin(Machine& m) {
    int32_t a = ReadInt(m);
    int32_t b = ReadInt(m);
    SetIntResult(m, a < b ? a : b);
}

// DISKFREE and DISKSIZE: KiB of the drive's file system as a 32-bit program sees it
// (clamped to 2147483647), -1 when the drive cannot be asked. Drive 0 is the drive of
// the current directory, 1..26 the roots of A:..Z: as the drive mapping gives them.
int32_t DiskKiB(Machine& m, bool free_space) {
    int32_t drive = ReadIntClamped(m, 0, 26);
    std::string root =
        drive == 0 ? std::string(".") : platform::DriveRoot(static_cast<char>('A' + drive - 1));
    struct statvfs st;
    if (::statvfs(root.c_str(), &st) != 0) return -1;
    const uint64_t blocks = free_space ? st.f_bavail : st.f_blocks;
    const uint64_t kib = blocks * st.f_frsize / 1024;
    return kib > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
               ? std::numeric_limits<int32_t>::max()
               : static_cast<int32_t>(kib);
}

void FnDiskFree(Machine& m) {
    SetIntResult(m, DiskKiB(m, true));
}
void FnDiskSize(Machine& m) {
    SetIntResult(m, DiskKiB(m, false));
}

void FnRgb(Machine& m) {
    int32_t r = ReadInt(m) & 255;
    int32_t g = ReadInt(m) & 255;
    int32_t b = ReadInt(m) & 255;
    SetIntResult(m, r + g * 256 + b * 65536 + 16777216);
}

void FnSgn(Machine& m) {
    Number n = ReadNumber(m);
    if (n.type == kTypeFloat) {
        float f = n.as_float();
        SetFloatResult(m, f > 0.0f ? 1.0f : f < 0.0f ? -1.0f : 0.0f);
        return;
    }
    int32_t v = n.as_int();
    SetIntResult(m, v > 0 ? 1 : v < 0 ? -1 : 0);
}

// STARTFSEL as the core knows it: without a file selector there is nothing to confirm,
// so it answers 0 and leaves its variable alone (the system-services component sets its
// own evaluator over this one). The operand is a variable; a number the compiler let
// through is skipped as a number so the rest of the expression stays in step.
void FnStartFileSelector(Machine& m) {
    uint8_t kind = PeekByte(m);
    if (kind < OperandKind::kGlobalInt || kind == OperandKind::kCharLiteral)
        ReadNumber(m);
    else
        ReadStringTarget(m);
    SetIntResult(m, 0);
}

// FILESIZE: a linked resource of that name first, else the file itself; -1 (with no
// file error) when it cannot be opened, 2147483647 when the size needs more than 31 bits.
void FnFileSize(Machine& m) {
    CountedString name;
    ReadString(m, name);
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    if (m.prog.resources && !m.prog.resources->empty()) {
        if (const auto* e = m.prog.resources->Find(name.view())) {
            SetIntResult(m, static_cast<int32_t>(e->size > kMax ? kMax : e->size));
            return;
        }
    }
    int32_t result = -1;
    std::string path = name.empty() ? std::string() : platform::MapPath(name.view());
    if (!path.empty()) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st;
            // A directory opens on Linux but not as a file on Windows.
            if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) {
                uint64_t size = static_cast<uint64_t>(st.st_size);
                result = static_cast<int32_t>(size > kMax ? kMax : size);
            }
            ::close(fd);
        }
    }
    SetIntResult(m, result);
}

}  // namespace

// Double to single; beyond the float range the IEEE infinities (a plain conversion of
// such a value would be undefined in C++).
float NarrowToFloat(double d) {
    // Half a unit in the last place above the largest float: from here on round to nearest
    // gives infinity.
    constexpr double kOverflow = std::numeric_limits<float>::max() + 0x1p103;
    if (d >= kOverflow) return std::numeric_limits<float>::infinity();
    if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// Double to integer the way the language's conversions end: out-of-range values stick
// to the nearest limit, NaN gives 0.
int32_t SaturateToInt(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}

void FormatNumber(uint32_t bits, uint16_t type, int32_t width, CountedString& out) {
    char text[64];
    int n;
    if (type == kTypeFloat) {
        const float f = BitsToFloat(bits);
        if (std::isnan(f))
            n = std::snprintf(text, sizeof text, "Nan");
        else if (std::isinf(f))
            n = std::snprintf(text, sizeof text, f > 0 ? "+Inf" : "-Inf");
        else
            n = std::snprintf(text, sizeof text, "%.8f", static_cast<double>(f));
    } else {
        n = std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(bits));
    }
    if (n < 0) n = 0;
    out.clear();
    for (int32_t pad = width - n; pad > 0; --pad)
        out.push_back(' ');
    out.append(std::string_view(text, static_cast<size_t>(n)));
}

int32_t IntegerSqrt(int32_t x) {
    if (x <= 0) return 0;
    const uint32_t ux = static_cast<uint32_t>(x);
    uint32_t g = ((ux >> 10) + 1024) >> 1;
    uint32_t p;
    do {
        p = g;
        g = (p + ux / p) >> 1;
    } while (g < p);
    return static_cast<int32_t>(g);
}

namespace {

struct StringFunctionEntry {
    Fn fn;
    StringFunction run;
};
struct FunctionEntry {
    Fn fn;
    Handler run;
};

constexpr StringFunctionEntry kStringFunctionTable[] = {
    {Fn::PARAMSTR, FnParamStr},
    {Fn::STR, FnStr},
    {Fn::CHR, FnChr},
    {Fn::MID, FnMid},
    {Fn::HEX, FnHex},
    {Fn::BIN, FnBin},
    {Fn::GETFILENAME, FnFileName},
    {Fn::GETFILEPATH, FnFilePath},
    {Fn::GETFILEEXT, FnFileExt},
};

constexpr FunctionEntry kFunctionTable[] = {
    {Fn::LEN, FnLen},
    {Fn::ASC, FnAsc},
    {Fn::HI, FnHi},
    {Fn::LO, FnLo},
    {Fn::HIWORD, FnHiWord},
    {Fn::LOWORD, FnLoWord},
    {Fn::MAKELONG, FnMakeLong},
    {Fn::ROUND, FnRound},
    {Fn::TRUNC, FnTrunc},
    {Fn::INT, FnInt},
    {Fn::FRAC, FnFrac},
    {Fn::SQR, FnSqr},
    {Fn::SQRT, FnSqrt},
    {Fn::ABS, FnAbs},
    {Fn::SIN, FnSin},
    {Fn::COS, FnCos},
    {Fn::TAN, FnTan},
    {Fn::ASIN, FnArcSin},
    {Fn::ACOS, FnArcCos},
    {Fn::ATAN, FnArcTan},
    {Fn::EXP, FnExp},
    {Fn::LN, FnLn},
    {Fn::LG, FnLg},
    {Fn::MAX, FnMax},
    {Fn::MIN, FnMin},
    {Fn::DISKFREE, FnDiskFree},
    {Fn::DISKSIZE, FnDiskSize},
    {Fn::RGB, FnRgb},
    {Fn::SGN, FnSgn},
    {Fn::STARTFSEL, FnStartFileSelector},
    {Fn::FILESIZE, FnFileSize},
};

// String and numeric built-ins are dispatched apart: each must sit in the table of its
// kind, and the dispatch tables must hold exactly the numbers of the list.
consteval bool TablesMatchTheList() {
    for (const auto& e : kStringFunctionTable) {
        if (!progfile::BuiltinOf(e.fn).delivers_string()) return false;
    }
    for (const auto& e : kFunctionTable) {
        if (progfile::BuiltinOf(e.fn).delivers_string()) return false;
    }
    return true;
}
static_assert(TablesMatchTheList());
static_assert(kStringFunctions == progfile::kLastStringBuiltin + 1);
static_assert(kFunctionEntries == progfile::kBuiltinCount + 1);

}  // namespace

void RegisterBuiltins(DispatchTable& table) {
    for (const auto& e : kStringFunctionTable)
        table.SetStringFunction(static_cast<int>(e.fn), e.run);
    for (const auto& e : kFunctionTable)
        table.SetFunction(static_cast<int>(e.fn), e.run);

    RegisterValueCommands(table);
}

}  // namespace korvel::interp
