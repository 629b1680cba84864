// Value commands: LET, arithmetic, bit, random and string commands.
//
// In-place commands read their first operand as a value, go back to where it started and
// decode it again as the target. Both passes cover the same bytes, so the operand pointer
// is put behind the value's bytes afterwards: whatever the first operand is, the
// operands after it are read from the right place.
//
// Commands that produce a fresh integer (LEN, ASC, INSTR, SQRT, RANDOM, VAL's position)
// convert it when the target is a float variable or float field element; storing the
// integer's bits there would leave a meaningless float.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/bytes.h"
#include "common/codepage.h"
#include "interp/core.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "progfile/operand_kinds.h"
#include "progfile/runtime_errors.h"

namespace korvel::interp {

namespace {

using progfile::kErrCharIndex;
using progfile::kErrDivision;
using progfile::OperandKind;

constexpr uint8_t kFloatElement = 5;

bool ErrorPending(const Machine& m) {
    return (m.err.word & kErrorMask) != 0;
}

bool IsElement(uint8_t kind) {
    return kind == OperandKind::kFieldElement || kind == OperandKind::kTextElement ||
           kind == OperandKind::kTextField || kind == OperandKind::kStringList;
}

// A store into a field element or list entry that failed has set its error (420, 422,
// 423); the command then also stops the run.
void CheckElementStore(Machine& m, const Ref& ref) {
    if (IsElement(ref.kind) && ErrorPending(m)) Stop(m);
}

bool IsFloatTarget(Machine& m, const Ref& ref) {
    switch (ref.kind) {
        case OperandKind::kGlobalFloat:
        case OperandKind::kFrameFloat:
            return true;
        case OperandKind::kFieldElement: {
            const NumericField* f = FindNumericField(m, ref.number);
            return f && f->type == kFloatElement;
        }
        default:
            return false;
    }
}

void StoreBits(Machine& m, uint32_t bits, const Ref& ref) {
    StoreNumber(m, bits, ref);
    CheckElementStore(m, ref);
}

void StoreInteger(Machine& m, int32_t v, const Ref& ref) {
    uint32_t bits =
        IsFloatTarget(m, ref) ? FloatToBits(static_cast<float>(v)) : static_cast<uint32_t>(v);
    StoreBits(m, bits, ref);
}

void StoreText(Machine& m, std::string_view s, const Ref& ref) {
    StoreString(m, s, ref);
    CheckElementStore(m, ref);
}

// First operand of an in-place numeric command: its value (ReadInt) and its reference.
Ref ReadInPlaceInt(Machine& m, int32_t& value) {
    const uint32_t start = m.code.op;
    value = ReadInt(m);
    const uint32_t end = m.code.op;
    m.code.op = start;
    Ref ref = ReadRef(m);
    m.code.op = end;
    return ref;
}

// The same for a string variable.
Ref ReadInPlaceString(Machine& m, CountedString& value) {
    const uint32_t start = m.code.op;
    ReadString(m, value);
    const uint32_t end = m.code.op;
    m.code.op = start;
    Ref ref = ReadStringTarget(m);
    m.code.op = end;
    return ref;
}

Ref ReadNumericTarget(Machine& m) {
    return ReadRef(m);
}

uint8_t FirstChar(const CountedString& s) {
    return s.empty() ? 0 : s[0];
}

bool IsBlank(char c) {
    return c == ' ';
}
bool IsControlOrBlank(char c) {
    return static_cast<uint8_t>(c) <= 0x20;
}

// --- LET ---

void OpLet(Machine& m) {
    Ref ref = ReadRef(m);
    switch (ref.kind) {
        case OperandKind::kGlobalInt:
        case OperandKind::kFrameInt:
            StoreNumber(m, static_cast<uint32_t>(ReadInt(m)), ref);
            break;
        case OperandKind::kGlobalFloat:
        case OperandKind::kFrameFloat:
            StoreNumber(m, FloatToBits(ReadFloat(m)), ref);
            break;
        case OperandKind::kFieldElement: {
            // The value is read by the element type even when the index was bad, so it
            // is decoded (and its side effects happen) either way.
            uint32_t bits = IsFloatTarget(m, ref) ? FloatToBits(ReadFloat(m))
                                                  : static_cast<uint32_t>(ReadInt(m));
            StoreNumber(m, bits, ref);
            break;
        }
        case OperandKind::kGlobalString:
        case OperandKind::kFrameString: {
            CountedString s;
            ReadString(m, s);
            StoreString(m, s.view(), ref);
            break;
        }
        case OperandKind::kTextElement:
        case OperandKind::kTextField:
        case OperandKind::kStringList: {
            ref.index = static_cast<uint32_t>(ReadInt(m));
            CountedString s;
            ReadString(m, s);
            StoreString(m, s.view(), ref);
            break;
        }
        case OperandKind::kGlobalStringChar: {
            // Character of a global string variable; index 0 is the length byte.
            int32_t i = ReadInt(m);
            CountedString s;
            ReadString(m, s);
            if (i < 0 || i > 255) {
                SetRuntimeError(m, kErrCharIndex);
                break;
            }
            auto& strings = m.values.strings;
            if (ref.number >= 1 && ref.number <= strings.size()) {
                strings[ref.number - 1][static_cast<size_t>(i)] = FirstChar(s);
            }
            break;
        }
        case OperandKind::kFrameChar: {
            // Character of a frame string; index 0 is the length byte.
            int32_t i = ReadInt(m);
            CountedString s;
            ReadString(m, s);
            Frame* f = m.values.frame;
            if (i >= 0 && i <= 255 && f && static_cast<uint32_t>(ref.offset) + 256 <= f->size) {
                f->memory[ref.offset + static_cast<size_t>(i)] = FirstChar(s);
            }
            break;
        }
        case OperandKind::kTextElementChar: {
            // Character of a text field element; its length byte stays as it is.
            int32_t element = ReadInt(m);
            int32_t j = ReadInt(m);
            CountedString s;
            ReadString(m, s);
            TextField* f = nullptr;
            uint8_t* e = TextElement(m, ref.number, element, &f);
            if (e && j >= 1 && j <= 255 && static_cast<uint32_t>(j) <= f->width) {
                e[j] = FirstChar(s);
            }
            break;
        }
        default:
            break;  // not a variable: nothing to store
    }
    // A failed element store, or an error raised while the value was read, ends the run.
    if (ErrorPending(m)) Stop(m);
}

// --- integer commands ---

// INC/ADD (+1) and DEC/SUB (-1). Integers wrap modulo 2^32; a float target is counted
// in float arithmetic.
void AddTo(Machine& m, int sign) {
    Ref ref = ReadRef(m);
    int32_t v = ReadInt(m);
    Number cur = LoadNumber(m, ref);
    uint32_t bits;
    if (cur.type == kTypeFloat) {
        float delta = static_cast<float>(v);
        bits = FloatToBits(sign > 0 ? cur.as_float() + delta : cur.as_float() - delta);
    } else {
        bits = sign > 0 ? cur.bits + static_cast<uint32_t>(v) : cur.bits - static_cast<uint32_t>(v);
    }
    StoreBits(m, bits, ref);
}

void OpInc(Machine& m) {
    AddTo(m, 1);
}
void OpDec(Machine& m) {
    AddTo(m, -1);
}

void OpMod(Machine& m) {
    int32_t v;
    Ref ref = ReadInPlaceInt(m, v);
    int32_t d = ReadInt(m);
    if (d == 0) {
        SetRuntimeError(m, kErrDivision);
        return;
    }
    // x mod -1 is 0 for every x; asking the processor would trap on -2147483648.
    StoreBits(m, static_cast<uint32_t>(d == -1 ? 0 : v % d), ref);
}

template <typename Combine>
void BitCommand(Machine& m, Combine combine) {
    int32_t v;
    Ref ref = ReadInPlaceInt(m, v);
    uint32_t operand = static_cast<uint32_t>(ReadInt(m));
    StoreBits(m, combine(static_cast<uint32_t>(v), operand), ref);
}

void OpAnd(Machine& m) {
    BitCommand(m, [](uint32_t a, uint32_t b) { return a & b; });
}
void OpOr(Machine& m) {
    BitCommand(m, [](uint32_t a, uint32_t b) { return a | b; });
}
void OpXor(Machine& m) {
    BitCommand(m, [](uint32_t a, uint32_t b) { return a ^ b; });
}

void OpBound(Machine& m) {
    int32_t v;
    Ref ref = ReadInPlaceInt(m, v);
    int32_t lo = ReadInt(m);
    int32_t hi = ReadInt(m);
    StoreBits(m, static_cast<uint32_t>(ClampInt(v, lo, hi)), ref);
}

void OpSqrt(Machine& m) {
    int32_t v = ReadInt(m);
    Ref ref = ReadNumericTarget(m);
    if (v < 0) {
        SetRuntimeError(m, kErrDivision);
        return;
    }
    StoreInteger(m, IntegerSqrt(v), ref);
}

void OpRandom(Machine& m) {
    uint32_t n = static_cast<uint32_t>(ReadNat(m));
    Ref ref = ReadNumericTarget(m);
    StoreInteger(m, static_cast<int32_t>(NextRandom(m, n)), ref);
}

void OpRadians(Machine& m) {
    m.values.radians = ReadSwitch(m);
}

// --- conversions ---

void OpStr(Machine& m) {
    Number n = ReadNumber(m);
    int32_t width = ReadIntClamped(m, 0, 255);
    Ref ref = ReadStringTarget(m);
    CountedString s;
    FormatNumber(n.bits, n.type, width, s);
    StoreText(m, s.view(), ref);
}

void OpLen(Machine& m) {
    CountedString s;
    ReadString(m, s);
    Ref ref = ReadNumericTarget(m);
    StoreInteger(m, static_cast<int32_t>(s.size()), ref);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

uint32_t ParseDecimal(std::string_view s, double& value) {
    const size_t n = s.size();
    size_t i = 0;
    while (i < n && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const size_t number_start = i;
    size_t digits = 0;
    bool seen_nonzero = false;
    size_t int_digits_after_lead = 0;
    while (i < n && IsDigit(s[i])) {
        if (s[i] != '0') seen_nonzero = true;
        if (seen_nonzero) ++int_digits_after_lead;
        ++i;
        ++digits;
    }
    size_t fraction_zeros = 0;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && IsDigit(s[i])) {
            if (!seen_nonzero) {
                if (s[i] == '0')
                    ++fraction_zeros;
                else
                    seen_nonzero = true;
            }
            ++i;
            ++digits;
        }
    }
    if (digits == 0) return static_cast<uint32_t>(i + 1);
    // Decimal exponent of the first non-zero digit, to tell overflow from underflow.
    int64_t magnitude = int_digits_after_lead > 0 ? static_cast<int64_t>(int_digits_after_lead) - 1
                                                  : -static_cast<int64_t>(fraction_zeros) - 1;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        size_t exp_digits = 0;
        int64_t exponent = 0;
        while (i < n && IsDigit(s[i])) {
            if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
            ++i;
            ++exp_digits;
        }
        if (exp_digits == 0) return static_cast<uint32_t>(i + 1);
        magnitude += exp_negative ? -exponent : exponent;
    }
    if (i != n) return static_cast<uint32_t>(i + 1);

    double v = 0.0;
    auto r = std::from_chars(s.data() + number_start, s.data() + n, v);
    if (r.ec == std::errc::result_out_of_range) {
        v = !seen_nonzero ? 0.0 : magnitude > 0 ? HUGE_VAL : 0.0;
    } else if (r.ec != std::errc() || r.ptr != s.data() + n) {
        return static_cast<uint32_t>(r.ptr - s.data() + 1);
    }
    value = negative ? -v : v;
    return 0;
}

namespace {

// VAL: a float target gets the float, an integer target the value rounded to the nearest
// integer (ties to even, saturated at the 32-bit limits). Text that does not convert
// stores 0 and the position of the offending character.
void OpVal(Machine& m) {
    CountedString s;
    ReadString(m, s);
    Ref target = ReadNumericTarget(m);
    Ref position = ReadNumericTarget(m);
    double v = 0.0;
    uint32_t bad = ParseDecimal(s.view(), v);
    if (bad != 0) v = 0.0;
    uint32_t bits = IsFloatTarget(m, target)
                        ? FloatToBits(NarrowToFloat(v))
                        : static_cast<uint32_t>(SaturateToInt(std::nearbyint(v)));
    StoreBits(m, bits, target);
    StoreInteger(m, static_cast<int32_t>(bad), position);
}

void OpAsc(Machine& m) {
    CountedString s;
    ReadString(m, s);
    Ref ref = ReadNumericTarget(m);
    StoreInteger(m, FirstChar(s), ref);
}

void OpChr(Machine& m) {
    Ref ref = ReadStringTarget(m);
    char c = static_cast<char>(ReadIntClamped(m, 0, 255));
    StoreText(m, std::string_view(&c, 1), ref);
}

// --- string editing ---

// MID: Pascal's Copy; a start past the end gives the empty string.
void OpMid(Machine& m) {
    CountedString s;
    Ref ref = ReadInPlaceString(m, s);
    size_t start = static_cast<size_t>(ReadIntClamped(m, 1, 255));
    size_t count = static_cast<size_t>(ReadInt(m) & 255);
    std::string_view v = s.view();
    StoreText(m, v.substr(std::min(start - 1, v.size()), count), ref);
}

// INSERT: Pascal's Insert; a position of 0 inserts in front, one past the end appends.
void OpInsert(Machine& m) {
    CountedString source;
    ReadString(m, source);
    CountedString s;
    Ref ref = ReadInPlaceString(m, s);
    size_t pos = static_cast<size_t>(ReadInt(m) & 255);
    std::string_view v = s.view();
    if (pos < 1) pos = 1;
    if (pos > v.size() + 1) pos = v.size() + 1;
    CountedString result(v.substr(0, pos - 1));
    result.append(source.view());
    result.append(v.substr(pos - 1));
    StoreText(m, result.view(), ref);
}

// DELETE: Pascal's Delete; a position outside the text deletes nothing.
void OpDelete(Machine& m) {
    CountedString s;
    Ref ref = ReadInPlaceString(m, s);
    size_t pos = static_cast<size_t>(ReadInt(m) & 255);
    size_t count = static_cast<size_t>(ReadInt(m) & 255);
    std::string_view v = s.view();
    if (pos < 1 || pos > v.size() || count == 0) {
        StoreText(m, v, ref);
        return;
    }
    CountedString result(v.substr(0, pos - 1));
    result.append(v.substr(std::min(v.size(), pos - 1 + count)));
    StoreText(m, result.view(), ref);
}

void OpInstr(Machine& m) {
    CountedString sub;
    ReadString(m, sub);
    CountedString s;
    ReadString(m, s);
    Ref ref = ReadNumericTarget(m);
    // Like Pascal's Pos, an empty substring is found nowhere.
    size_t at = sub.empty() ? std::string_view::npos : s.view().find(sub.view());
    StoreInteger(m, at == std::string_view::npos ? 0 : static_cast<int32_t>(at + 1), ref);
}

// Opcode 244: writes the source over the variable from the position on. Mode 0 lets
// the text grow (up to 255; a gap between the old end and the position is filled with
// blanks), any other mode overwrites only characters inside the current length.
void OpOverwrite(Machine& m) {
    CountedString source;
    ReadString(m, source);
    CountedString s;
    Ref ref = ReadInPlaceString(m, s);
    const size_t pos = static_cast<size_t>(ReadIntClamped(m, 1, 255));
    const bool keep_length = ReadInt(m) != 0;
    uint8_t* slot = s.slot();
    const size_t len = slot[0];
    size_t new_len = len;
    size_t end = len;  // last position that may be written
    if (!keep_length && !source.empty()) {
        end = std::min<size_t>(255, pos - 1 + source.size());
        for (size_t k = len + 1; k < pos; ++k)
            slot[k] = ' ';
        new_len = std::max(len, end);
    }
    for (size_t k = 0; k < source.size() && pos + k <= end; ++k)
        slot[pos + k] = source[k];
    slot[0] = static_cast<uint8_t>(new_len);
    StoreText(m, s.view(), ref);
}

std::string_view TrimTrailingBlanks(std::string_view v) {
    while (!v.empty() && IsBlank(v.back()))
        v.remove_suffix(1);
    return v;
}

std::string_view TrimLeadingControls(std::string_view v) {
    while (!v.empty() && IsControlOrBlank(v.front()))
        v.remove_prefix(1);
    return v;
}

void OpTrim(Machine& m) {
    CountedString s;
    Ref ref = ReadInPlaceString(m, s);
    StoreText(m, TrimLeadingControls(TrimTrailingBlanks(s.view())), ref);
}

// TRIML: left-aligns in `width` characters: pads with blanks, or drops trailing blanks
// down to the width (never other characters).
void OpTrimLeft(Machine& m) {
    CountedString s;
    Ref ref = ReadInPlaceString(m, s);
    const size_t width = static_cast<size_t>(ReadIntClamped(m, 0, 255));
    std::string_view v = TrimLeadingControls(s.view());
    if (width == 0) {
        StoreText(m, v, ref);
        return;
    }
    while (v.size() > width && IsBlank(v.back()))
        v.remove_suffix(1);
    CountedString result(v);
    while (result.size() < width)
        result.push_back(' ');
    StoreText(m, result.view(), ref);
}

// TRIMR: width 0 drops trailing blanks; otherwise trims both ends and right-aligns in
// `width` characters (a longer text stays as trimmed).
void OpTrimRight(Machine& m) {
    CountedString s;
    Ref ref = ReadInPlaceString(m, s);
    const size_t width = static_cast<size_t>(ReadIntClamped(m, 0, 255));
    std::string_view v = TrimTrailingBlanks(s.view());
    if (width == 0) {
        StoreText(m, v, ref);
        return;
    }
    v = TrimLeadingControls(v);
    CountedString result;
    for (size_t k = v.size(); k < width; ++k)
        result.push_back(' ');
    result.append(v);
    StoreText(m, result.view(), ref);
}

template <uint8_t (*Map)(uint8_t)>
void OpMapCase(Machine& m) {
    CountedString s;
    Ref ref = ReadInPlaceString(m, s);
    uint8_t* slot = s.slot();
    for (size_t k = 1; k <= slot[0]; ++k)
        slot[k] = Map(slot[k]);
    StoreText(m, s.view(), ref);
}

}  // namespace

Ref ReadStringTarget(Machine& m) {
    Ref ref = ReadRef(m);
    switch (ref.kind) {
        case OperandKind::kTextElement:
        case OperandKind::kTextField:
        case OperandKind::kStringList:
            ref.index = static_cast<uint32_t>(ReadInt(m));
            break;
        case OperandKind::kGlobalStringChar:
        case OperandKind::kFrameChar:
            ReadInt(m);
            break;
        case OperandKind::kTextElementChar:
            ReadInt(m);
            ReadInt(m);
            break;
        default:
            break;
    }
    return ref;
}

void RegisterValueCommands(DispatchTable& t) {
    using progfile::Op;
    static constexpr CommandEntry kCommands[] = {
        {Op::LET, OpLet},
        {Op::INC, OpInc},
        {Op::ADD, OpInc},
        {Op::DEC, OpDec},
        {Op::SUB, OpDec},
        {Op::MOD, OpMod},
        {Op::AND, OpAnd},
        {Op::OR, OpOr},
        {Op::XOR, OpXor},
        {Op::BOUND, OpBound},
        {Op::SQRT, OpSqrt},
        {Op::RANDOM, OpRandom},
        {Op::RADIANS, OpRadians},
        {Op::STR, OpStr},
        {Op::LEN, OpLen},
        {Op::VAL, OpVal},
        {Op::ASC, OpAsc},
        {Op::CHR, OpChr},
        {Op::MID, OpMid},
        {Op::INSERT, OpInsert},
        {Op::DELETE, OpDelete},
        {Op::INSTR, OpInstr},
        {Op::OVERWRITE, OpOverwrite},
        {Op::TRIM, OpTrim},
        {Op::TRIML, OpTrimLeft},
        {Op::TRIMR, OpTrimRight},
        {Op::UPPERCASE, OpMapCase<AnsiToUpper>},
        {Op::LOWERCASE, OpMapCase<AnsiToLower>},
    };
    t.Register(kCommands);
}

}  // namespace korvel::interp
