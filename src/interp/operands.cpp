/*
 * Reads the operands of the current instruction from the code segment at the operand pointer
 * `m.code.op` and evaluates them into numbers, strings and variable references. Each reader
 * consumes exactly its operand's bytes and advances the pointer, so handlers must call them in the
 * order the operands appear. Numeric expressions are length-prefixed groups, evaluated left to
 * right by IntGroup or FloatGroup through ApplyInt and ApplyFloat. Variables live in the numeric
 * globals, the string table, the current frame, the chain parameters, numeric fields and text
 * fields, all in `m.values`. A Ref from ReadRef records where a variable is, so StoreNumber,
 * StoreString, LoadNumber and LoadString can reach it later without reading more code.
 */
#include "interp/operands.h"

#include <cstring>
#include <limits>

#include "common/bytes.h"
#include "interp/arith.h"
#include "interp/component.h"
#include "interp/core.h"
#include "interp/engine.h"
#include "interp/frames.h"
#include "progfile/builtins.h"
#include "progfile/operand_kinds.h"
#include "progfile/runtime_errors.h"

namespace korvel::interp {

namespace {

using progfile::kErrDivision;
using progfile::kErrFieldIndex;
using progfile::kErrNotDimensioned;
using progfile::kErrTextIndex;
using progfile::kFaultProtection;
using progfile::OperandKind;

// Frame slot of `size` bytes at `offset`, or null when there is no frame or the slot
// lies outside it.
uint8_t* FrameSlot(Machine& m, uint32_t offset, uint32_t size) {
    // Slot size is checked with its offset, so a 4-byte read at offset frame_size - 2 yields null
    // rather than running past the frame.
    const ValueState& v = m.values;
    if (offset + size > v.frame_size) return nullptr;
    return v.frame_data + offset;
}

// Same rule as FrameSlot, over the chain parameter buffer, and only while has_chain_params is set.
uint8_t* ChainSlot(Machine& m, uint32_t offset, uint32_t size) {
    auto& v = m.values;
    if (!v.has_chain_params || offset + size > v.chain_params.size()) return nullptr;
    return v.chain_params.data() + offset;
}

// Each numeric global is one 4-byte little-endian cell, so global 3 starts at byte 12.
uint8_t* GlobalCell(Machine& m, uint8_t number) {
    return m.values.numeric.data() + 4u * number;
}

// Global string numbers count from 1: number 1 is slot 0, and number 0 or one past the table gives
// null.
StringSlot* GlobalString(Machine& m, uint8_t number) {
    auto& s = m.values.strings;
    if (number == 0 || number > s.size()) return nullptr;
    return &s[number - 1];
}

// A slot is a length byte followed by its characters; the length is capped by max_len, so a length
// byte of 200 in a 10-wide element yields 10 characters.
void SlotToString(const uint8_t* slot, size_t max_len, CountedString& out) {
    size_t n = slot[0];
    if (n > max_len) n = max_len;
    out.assign(std::string_view(reinterpret_cast<const char*>(slot + 1), n));
}

// Writes the length byte and the characters only: bytes past the new length keep what
// they held, as programs may rely on.
void StringToSlot(std::string_view s, uint8_t* slot, size_t max_len) {
    // Longer input is cut to max_len: "abc" into a slot with max_len 2 stores length 2 and "ab".
    size_t n = s.size() < max_len ? s.size() : max_len;
    slot[0] = static_cast<uint8_t>(n);
    if (n) std::memmove(slot + 1, s.data(), n);
}

// Builds a one-character string, used for character-indexed reads and character literals.
void OneChar(CountedString& out, uint8_t c) {
    char ch = static_cast<char>(c);
    out.assign(std::string_view(&ch, 1));
}

// Element of a numeric field: reads one index per dimension; false (with the error
// set) when the field is missing or an index is outside its dimension.
bool FieldElement(Machine& m, uint8_t number, uint32_t& linear, NumericField** out) {
    // Field numbers of 256 and above, fields never created and fields without storage all report
    // the not-dimensioned error.
    NumericField* f = FindNumericField(m, number);
    if (!f || !f->storage) {
        SetRuntimeError(m, kErrNotDimensioned);
        return false;
    }
    // Program indices are relative to field_base, so with base 1 the index 1 is element 0.
    const int64_t base = m.values.field_base;
    uint64_t index = 0;
    uint64_t stride = 1;
    bool ok = true;
    // The first index varies fastest: with dimensions 3 and 4, base 0 and indices (2, 1), index =
    // 2 + 1*3 = 5.
    for (int k = 0; k < f->dims; ++k) {
        int64_t i = static_cast<int64_t>(ReadInt(m)) - base;
        if (i < 0 || i >= static_cast<int64_t>(f->dim_size[k])) {
            // Only the first bad index sets the error, but the loop keeps reading the remaining
            // indices so the operand pointer still ends behind all of them.
            if (ok) SetRuntimeError(m, kErrFieldIndex);
            ok = false;
            continue;
        }
        index += static_cast<uint64_t>(i) * stride;
        stride *= f->dim_size[k];
    }
    if (!ok) return false;
    // The linear index is also checked against the storage's byte size, which covers storage
    // smaller than the dimensions imply.
    if ((index + 1) * f->ElementSize() > f->storage_size) {
        SetRuntimeError(m, kErrFieldIndex);
        return false;
    }
    linear = static_cast<uint32_t>(index);
    *out = f;
    return true;
}

// User function call inside an expression (operand kinds kCallInt..kCallChar).
void CallUserFunction(Machine& m, uint8_t kind) {
    // The jump target is read before anything else, since it follows the kind byte in the code.
    uint32_t target = ReadJump(m);
    // Any kind other than the int, float and string calls is treated as a character function.
    int32_t result_kind = kind == OperandKind::kCallInt      ? kResultInt
                          : kind == OperandKind::kCallFloat  ? kResultFloat
                          : kind == OperandKind::kCallString ? kResultString
                                                             : kResultChar;
    // Frame and code segment are saved before the push so FinishUserFunction can tell whether the
    // function returned normally.
    Frame* const caller = m.values.frame;
    const Segment caller_code = m.code.current;
    // The new frame returns to the instruction after the current one, its start plus its length.
    PushFrame(m, m.code.pc + m.code.length, result_kind);
    RunNested(m, target);
    FinishUserFunction(m, caller, caller_code, result_kind);
}

}  // namespace

// Called after RunNested for an expression-level function call; it either throws ProcessEnd or
// leaves the caller's frame and code current with a result to read.
void FinishUserFunction(Machine& m, Frame* caller, const Segment& caller_code,
                        int32_t result_kind) {
    // A run-time error or the stop flag ends the whole run here, before the calling
    // instruction can do anything with a missing result.
    if (m.err.word != 0) throw ProcessEnd{};
    // A file error ended the function without its RETURN: the calling instruction
    // finishes in its own frame and code (the result reads as 0), then the loop ends and
    // both reports are shown.
    if (m.values.frame != caller) {
        // Removes every frame the function left above the caller's.
        DropFrames(m, caller);
        m.code.current = caller_code;
        // Zero result typed float for float calls and int for the rest; the zeroed fn_string reads
        // as an empty string because its length byte is 0.
        m.values.fn_result = 0;
        m.values.fn_result_type = result_kind == kResultFloat ? kTypeFloat : kTypeInt;
        m.values.fn_string.fill(0);
    }
}

namespace {

// Reads one numeric operand, not a whole expression: a constant, variable, system variable,
// built-in, function call, field element or frame or chain variable.
Number ReadNumericOperand(Machine& m) {
    // The commonest forms (small constants and global variables) in one step.
    {
        CodeState& c = m.code;
        const uint32_t op = c.op;
        // Only taken when both the kind and its byte lie in the segment, so the fast path needs no
        // per-byte checks; otherwise the checked path below reads them.
        if (op + 2 <= c.current.limit) {
            const uint8_t* p = c.current.base + op;
            switch (p[0]) {
                case OperandKind::kInt8:
                    c.op = op + 2;
                    // The byte is sign-extended: 0xFF gives -1, stored as bits 0xFFFFFFFF.
                    return {static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[1]))),
                            kTypeInt};
                case OperandKind::kGlobalInt:
                    c.op = op + 2;
                    return {LoadLE32(GlobalCell(m, p[1])), kTypeInt};
                case OperandKind::kGlobalFloat:
                    c.op = op + 2;
                    return {LoadLE32(GlobalCell(m, p[1])), kTypeFloat};
                default:
                    break;
            }
        }
    }
    // Checked path, used for every other kind and near the segment limit.
    uint8_t kind = ReadByte(m);
    auto& v = m.values;
    switch (kind) {
        case OperandKind::kInt8:
            return {static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(ReadByte(m)))),
                    kTypeInt};
        case OperandKind::kInt16:
            return {static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(ReadU16(m)))),
                    kTypeInt};
        case OperandKind::kUint16:
        case OperandKind::kCharLiteral:
            return {ReadU16(m), kTypeInt};
        case OperandKind::kInt32:
            return {ReadU32(m), kTypeInt};
        case OperandKind::kFloat:
            return {ReadU32(m), kTypeFloat};
        case OperandKind::kGlobalInt:
            return {LoadLE32(GlobalCell(m, ReadByte(m))), kTypeInt};
        case OperandKind::kGlobalFloat:
            return {LoadLE32(GlobalCell(m, ReadByte(m))), kTypeFloat};
        case OperandKind::kSystemVariable: {
            int n = ReadByte(m);
            uint16_t type = kTypeInt;
            uint32_t value = ReadSystemVariable(m, n, type);
            return {value, type};
        }
        case OperandKind::kBuiltin: {
            int n = ReadByte(m);
            // Built-in numbers at or past kFunctionEntries yield integer 0 without calling
            // anything.
            if (n >= kFunctionEntries) return {0, kTypeInt};
            // Numeric built-ins leave their value in fn_builtin and result_type, set by
            // SetIntResult or SetFloatResult.
            m.dispatch[n](m);
            return {v.fn_builtin, v.result_type};
        }
        case OperandKind::kCallInt:
        case OperandKind::kCallFloat:
        case OperandKind::kCallString:
        case OperandKind::kCallChar:
            // fn_result and fn_result_type are read after FinishUserFunction, which sets them to 0
            // when the function ended without returning.
            CallUserFunction(m, kind);
            return {v.fn_result, v.fn_result_type};
        case OperandKind::kFieldElement: {
            uint8_t number = ReadByte(m);
            uint32_t linear = 0;
            NumericField* f = nullptr;
            // On a bad field or index the error is already set and the operand reads as integer 0.
            if (!FieldElement(m, number, linear, &f)) return {0, kTypeInt};
            return LoadElement(*f, linear);
        }
        case OperandKind::kFrameInt:
        case OperandKind::kFrameFloat: {
            // A frame slot out of range reads as 0 with the kind's type.
            uint8_t* s = FrameSlot(m, ReadU16(m), 4);
            return {s ? LoadLE32(s) : 0u, kind == OperandKind::kFrameInt ? kTypeInt : kTypeFloat};
        }
        case OperandKind::kChainInt:
        case OperandKind::kChainFloat: {
            uint8_t* s = ChainSlot(m, ReadU16(m), 4);
            return {s ? LoadLE32(s) : 0u, kind == OperandKind::kChainInt ? kTypeInt : kTypeFloat};
        }
        default:
            // Unknown kinds read as integer 0; only the kind byte is consumed.
            return {0, kTypeInt};
    }
}

// Looks ahead without consuming anything, to decide whether a group's first term is a string
// comparison.
bool AtStringComparison(Machine& m) {
    uint8_t k = PeekByte(m);
    if (k == OperandKind::kBuiltin) {
        uint8_t n = PeekByte(m, 1);
        return n >= 1 && n <= progfile::kLastStringBuiltin;
    }
    // Kinds at or above kStringLiteral, and any kind IsStringKind accepts, start a string operand.
    return k >= OperandKind::kStringLiteral || progfile::IsStringKind(k);
}

// Bytes compare as unsigned; when one string is a prefix of the other the shorter is smaller, so
// "ab" < "abc".
int CompareStrings(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        auto x = static_cast<uint8_t>(a[i]);
        auto y = static_cast<uint8_t>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Maps a relation byte and a three-way comparison to true or false; any byte outside 18 to 23
// gives false.
bool Relation(uint8_t op, int cmp) {
    switch (op) {
        case 18:
            return cmp == 0;
        case 19:
            return cmp < 0;
        case 20:
            return cmp > 0;
        case 21:
            return cmp <= 0;
        case 22:
            return cmp >= 0;
        case 23:
            return cmp != 0;
        default:
            return false;
    }
}

}  // namespace

// Both strings are read in full before comparing, so the operand pointer always ends past the
// second string.
bool ReadStringComparison(Machine& m) {
    CountedString a, b;
    ReadString(m, a);
    uint8_t op = ReadByte(m);
    ReadString(m, b);
    return Relation(op, CompareStrings(a.view(), b.view()));
}

namespace {

int32_t IntGroup(Machine& m, uint32_t end);
float FloatGroup(Machine& m, uint32_t end);

// An expression marker inside a group opens a nested group, closed by an optional group-end byte,
// like parentheses.
int32_t IntOperand(Machine& m, uint32_t end, bool first) {
    if (PeekByte(m) == OperandKind::kIntExpression) {
        ReadByte(m);
        int32_t v = IntGroup(m, end);
        if (m.code.op < end && PeekByte(m) == OperandKind::kGroupEnd) ReadByte(m);
        return v;
    }
    // Only the first term of a group may be a string comparison, giving 1 or 0; later terms are
    // always numeric.
    if (first && AtStringComparison(m)) return ReadStringComparison(m) ? 1 : 0;
    return static_cast<int32_t>(ReadNumericOperand(m).bits);
}

// Terms are combined strictly left to right, each operator byte followed by its right operand,
// until the group end or the expression end.
int32_t IntGroup(Machine& m, uint32_t end) {
    int32_t v = IntOperand(m, end, true);
    // The group-end byte is left in place for the enclosing IntOperand to consume.
    while (m.code.op < end && PeekByte(m) != OperandKind::kGroupEnd) {
        uint8_t op = ReadByte(m);
        int32_t r = IntOperand(m, end, false);
        v = ApplyInt(m, op, v, r);
    }
    return v;
}

// Float counterpart of IntOperand: nested groups and string comparisons are evaluated the same
// way, in float.
float FloatOperand(Machine& m, uint32_t end, bool first) {
    if (PeekByte(m) == OperandKind::kIntExpression) {
        ReadByte(m);
        float v = FloatGroup(m, end);
        if (m.code.op < end && PeekByte(m) == OperandKind::kGroupEnd) ReadByte(m);
        return v;
    }
    // A leading string comparison gives 1.0 or 0.0.
    if (first && AtStringComparison(m)) return ReadStringComparison(m) ? 1.0f : 0.0f;
    return ReadNumericOperand(m).to_float();
}

// Float counterpart of IntGroup; integer operands are converted with to_float before ApplyFloat.
float FloatGroup(Machine& m, uint32_t end) {
    float v = FloatOperand(m, end, true);
    while (m.code.op < end && PeekByte(m) != OperandKind::kGroupEnd) {
        uint8_t op = ReadByte(m);
        float r = FloatOperand(m, end, false);
        v = ApplyFloat(m, op, v, r);
    }
    return v;
}

// Reads the marker's length byte and returns the offset just behind the expression.
uint32_t ExpressionEnd(Machine& m) {
    ReadByte(m);  // marker
    uint32_t len = ReadByte(m);
    // The end is measured from just behind the length byte: marker at 10, length 5 at 11, end is
    // 17.
    return m.code.op + len;
}

}  // namespace

// Reinterprets the bits as a float whatever the type.
float Number::as_float() const {
    return BitsToFloat(bits);
}
// Integer bits are read as signed before conversion: bits 0xFFFFFFFE give -2.0.
float Number::to_float() const {
    return type == kTypeFloat ? BitsToFloat(bits) : static_cast<float>(static_cast<int32_t>(bits));
}

// Float counterpart of SetIntResult for numeric built-ins.
void SetFloatResult(Machine& m, float f) {
    m.values.fn_builtin = FloatToBits(f);
    m.values.result_type = kTypeFloat;
}

int32_t ClampInt(int64_t v, int32_t lo, int32_t hi) {
    // Swapped bounds are accepted: ClampInt(v, 10, 0) clamps to 0..10.
    if (lo > hi) std::swap(lo, hi);
    if (v < lo) return lo;
    if (v > hi) return hi;
    return static_cast<int32_t>(v);
}

// The operand pointer is compared with the current segment's limit before the byte is read.
uint8_t ReadByte(Machine& m) {
    CodeState& c = m.code;
    if (c.op >= c.current.limit) LibraryFault(m, kFaultProtection);
    return c.current.base[c.op++];
}

// `ahead` counts bytes past the operand pointer, which is not moved.
uint8_t PeekByte(Machine& m, uint32_t ahead) {
    CodeState& c = m.code;
    if (c.op + ahead >= c.current.limit) LibraryFault(m, kFaultProtection);
    return c.current.base[c.op + ahead];
}

// Both bytes must lie in the segment; values are little-endian.
uint16_t ReadU16(Machine& m) {
    CodeState& c = m.code;
    if (c.op + 2 > c.current.limit) LibraryFault(m, kFaultProtection);
    uint16_t v = LoadLE16(c.current.base + c.op);
    c.op += 2;
    return v;
}

uint32_t ReadU32(Machine& m) {
    CodeState& c = m.code;
    if (c.op + 4 > c.current.limit) LibraryFault(m, kFaultProtection);
    uint32_t v = LoadLE32(c.current.base + c.op);
    c.op += 4;
    return v;
}

// An expression marker makes the whole group the value; anything else is a single operand.
// result_type is set in every case.
Number ReadNumber(Machine& m) {
    uint8_t marker = PeekByte(m);
    if (marker == OperandKind::kIntExpression) {
        uint32_t end = ExpressionEnd(m);
        int32_t v = IntGroup(m, end);
        // The pointer jumps to the end given by the length byte, skipping anything the group left
        // unread.
        m.code.op = end;
        m.values.result_type = kTypeInt;
        return {static_cast<uint32_t>(v), kTypeInt};
    }
    if (marker == OperandKind::kFloatExpression) {
        uint32_t end = ExpressionEnd(m);
        float v = FloatGroup(m, end);
        m.code.op = end;
        m.values.result_type = kTypeFloat;
        return {FloatToBits(v), kTypeFloat};
    }
    Number n = ReadNumericOperand(m);
    m.values.result_type = n.type;
    return n;
}

// Float results are not converted: their raw bits are returned as an integer.
int32_t ReadInt(Machine& m) {
    return static_cast<int32_t>(ReadNumber(m).bits);
}

// The value is clamped, not rejected, so an index of 300 with the range 1..255 becomes 255.
int32_t ReadIntClamped(Machine& m, int32_t lo, int32_t hi) {
    return ClampInt(ReadInt(m), lo, hi);
}
// Negative values become 0.
int32_t ReadNat(Machine& m) {
    return ClampInt(ReadInt(m), 0, std::numeric_limits<int32_t>::max());
}
// Clamps into the unsigned 16-bit range.
int32_t ReadWord(Machine& m) {
    return ClampInt(ReadInt(m), 0, 65535);
}
// Any nonzero value, including the raw bits of a nonzero float, counts as on.
bool ReadSwitch(Machine& m) {
    return ReadInt(m) != 0;
}

// Both integer and float expressions are evaluated in float, and result_type is always set to
// float.
float ReadFloat(Machine& m) {
    uint8_t marker = PeekByte(m);
    if (marker == OperandKind::kIntExpression || marker == OperandKind::kFloatExpression) {
        uint32_t end = ExpressionEnd(m);
        float v = FloatGroup(m, end);
        m.code.op = end;
        m.values.result_type = kTypeFloat;
        return v;
    }
    Number n = ReadNumericOperand(m);
    m.values.result_type = kTypeFloat;
    return n.to_float();
}

// Integers and floats are both tested as floats, so 0 and 0.0 are false.
bool ReadCondition(Machine& m) {
    return ReadNumber(m).to_float() != 0.0f;
}

// A kInt32 kind means a 32-bit target; any other kind is followed by a 16-bit one.
uint32_t ReadJump(Machine& m) {
    uint8_t kind = ReadByte(m);
    return kind == OperandKind::kInt32 ? ReadU32(m) : ReadU16(m);
}

// Reads one string operand into `out`; kinds that cannot be resolved leave it empty, while their
// index operands are still consumed.
void ReadString(Machine& m, CountedString& out) {
    uint8_t kind = ReadByte(m);
    auto& v = m.values;
    switch (kind) {
        case OperandKind::kStringLiteral: {
            uint8_t len = ReadByte(m);
            CodeState& c = m.code;
            if (c.op + len > c.current.limit) LibraryFault(m, kFaultProtection);
            out.assign(std::string_view(reinterpret_cast<const char*>(c.current.base + c.op), len));
            c.op += len;
            return;
        }
        // Character literals take two bytes, the character and a filler, matching the 16-bit read
        // of the same kind in ReadNumericOperand.
        case OperandKind::kCharLiteral: {
            uint8_t ch = ReadByte(m);
            ReadByte(m);  // filler
            OneChar(out, ch);
            return;
        }
        case OperandKind::kGlobalString: {
            StringSlot* s = GlobalString(m, ReadByte(m));
            if (s)
                SlotToString(s->data(), 255, out);
            else
                out.clear();
            return;
        }
        // Index 0 reaches the length byte itself; characters are at 1 to 255.
        case OperandKind::kGlobalStringChar: {
            StringSlot* s = GlobalString(m, ReadByte(m));
            // The index is read even when the string number is invalid, so the pointer still
            // passes it.
            int32_t i = ReadIntClamped(m, 0, 255);
            if (s)
                OneChar(out, (*s)[i]);
            else
                out.clear();
            return;
        }
        case OperandKind::kFrameString: {
            uint8_t* s = FrameSlot(m, ReadU16(m), 256);
            if (s)
                SlotToString(s, 255, out);
            else
                out.clear();
            return;
        }
        case OperandKind::kFrameChar: {
            uint8_t* s = FrameSlot(m, ReadU16(m), 256);
            // Frame string characters are indexed from 1, the first byte after the length byte.
            int32_t i = ReadIntClamped(m, 1, 255);
            if (s)
                OneChar(out, s[i]);
            else
                out.clear();
            return;
        }
        case OperandKind::kChainString: {
            uint8_t* s = ChainSlot(m, ReadU16(m), 256);
            if (s)
                SlotToString(s, 255, out);
            else
                out.clear();
            return;
        }
        case OperandKind::kTextElement: {
            uint8_t n = ReadByte(m);
            // Element index is clamped before TextElement subtracts field_base and checks it
            // against the element count.
            int32_t i = ReadIntClamped(m, 0, 1048575);
            TextField* f = nullptr;
            uint8_t* e = TextElement(m, n, i, &f);
            if (e)
                SlotToString(e, f->width, out);
            else
                out.clear();
            return;
        }
        case OperandKind::kTextElementChar: {
            uint8_t n = ReadByte(m);
            int32_t i = ReadIntClamped(m, 0, 1048575);
            int32_t j = ReadIntClamped(m, 1, 255);
            TextField* f = nullptr;
            uint8_t* e = TextElement(m, n, i, &f);
            // Character positions past the field's width read as an empty string.
            if (e && static_cast<uint32_t>(j) <= f->width)
                OneChar(out, e[j]);
            else
                out.clear();
            return;
        }
        case OperandKind::kStringList: {
            uint8_t n = ReadByte(m);
            int32_t i = ReadNat(m);
            // With a list store present, a failed ReadEntry only empties `out`; the
            // not-dimensioned error is set here only when there is no list store.
            if (!m.lists || !m.lists->ReadEntry(m, n, static_cast<uint32_t>(i), out)) {
                if (!m.lists) SetRuntimeError(m, kErrNotDimensioned);
                out.clear();
            }
            return;
        }
        case OperandKind::kBuiltin: {
            uint8_t n = ReadByte(m);
            // Entry 0, numbers at or past kStringFunctions, a missing table and empty entries all
            // give an empty string.
            if (n >= 1 && n < kStringFunctions && m.string_functions && m.string_functions[n]) {
                m.string_functions[n](m, out);
            } else {
                out.clear();
            }
            return;
        }
        case OperandKind::kCallString:
            CallUserFunction(m, kind);
            // String functions leave their result as a counted slot in fn_string.
            SlotToString(v.fn_string.data(), 255, out);
            return;
        // A string expression is a length byte, a first string and any number of concatenation
        // bytes each followed by a string; the pointer then goes to the length-given end.
        case OperandKind::kStringExpression: {
            uint32_t len = ReadByte(m);
            uint32_t end = m.code.op + len;
            ReadString(m, out);
            CountedString part;
            while (m.code.op < end && PeekByte(m) == progfile::kConcatenation) {
                ReadByte(m);
                ReadString(m, part);
                out.append(part.view());
            }
            // Bytes up to the end that are not concatenations are skipped.
            m.code.op = end;
            return;
        }
        default:
            out.clear();
            return;
    }
}

// Handles field elements and references near the segment end, which ReadRef leaves to this path.
Ref ReadRefSlow(Machine& m) {
    CodeState& c = m.code;
    const uint32_t op = c.op;
    if (op + 2 > c.current.limit) LibraryFault(m, kFaultProtection);
    const uint8_t* p = c.current.base + op;
    Ref r;
    r.kind = p[0];
    // Frame kinds carry a 16-bit offset, three bytes in all; every other kind carries one number
    // byte.
    if (r.kind >= OperandKind::kFrameInt && r.kind <= OperandKind::kFrameChar) {
        if (op + 3 > c.current.limit) LibraryFault(m, kFaultProtection);
        r.offset = LoadLE16(p + 1);
        c.op = op + 3;
        return r;
    }
    r.number = p[1];
    c.op = op + 2;
    // Field element indices follow the number and are read and checked now; element_ok keeps the
    // result for the later store or load.
    if (r.kind == OperandKind::kFieldElement) {
        NumericField* f = nullptr;
        r.element_ok = FieldElement(m, r.number, r.index, &f);
    }
    return r;
}

// Reads the kind and its number or offset, then restores the pointer; field element indices are
// not read.
Ref PeekRef(Machine& m) {
    uint32_t saved = m.code.op;
    uint8_t kind = ReadByte(m);
    Ref r;
    r.kind = kind;
    if (kind >= OperandKind::kFrameInt && kind <= OperandKind::kFrameChar)
        r.offset = ReadU16(m);
    else
        r.number = ReadByte(m);
    m.code.op = saved;
    return r;
}

// Writes raw bits, so the caller picks int or float bits to suit the reference; kinds not listed
// here store nothing.
void StoreNumber(Machine& m, uint32_t bits, const Ref& ref) {
    switch (ref.kind) {
        case OperandKind::kGlobalInt:
        case OperandKind::kGlobalFloat:
            StoreLE32(GlobalCell(m, ref.number), bits);
            return;
        case OperandKind::kFrameInt:
        case OperandKind::kFrameFloat:
            if (uint8_t* s = FrameSlot(m, ref.offset, 4)) StoreLE32(s, bits);
            return;
        // A failed index check at read time makes the store do nothing.
        case OperandKind::kFieldElement: {
            if (!ref.element_ok) return;
            NumericField* f = FindNumericField(m, ref.number);
            // The field is looked up again and its storage bound rechecked, so a field now missing
            // or too small takes no write.
            if (f && f->storage &&
                (static_cast<uint64_t>(ref.index) + 1) * f->ElementSize() <= f->storage_size) {
                StoreElement(*f, ref.index, bits);
            }
            return;
        }
        default:
            return;
    }
}

// Strings are cut to 255 characters, the most a length byte can count; kinds not listed store
// nothing.
void StoreString(Machine& m, std::string_view value, const Ref& ref) {
    if (value.size() > 255) value = value.substr(0, 255);
    switch (ref.kind) {
        case OperandKind::kGlobalString:
            if (StringSlot* s = GlobalString(m, ref.number)) StringToSlot(value, s->data(), 255);
            return;
        case OperandKind::kFrameString:
            if (uint8_t* s = FrameSlot(m, ref.offset, 256)) StringToSlot(value, s, 255);
            return;
        case OperandKind::kTextElement:
        case OperandKind::kTextField: {
            TextField* f = nullptr;
            if (uint8_t* e = TextElement(m, ref.number, ref.index, &f)) {
                // Text elements hold at most their width, and never more than 255.
                StringToSlot(value, e, f->width < 255 ? f->width : 255);
            }
            return;
        }
        case OperandKind::kStringList:
            if (m.lists)
                m.lists->StoreEntry(m, ref.number, ref.index, value);
            else
                SetRuntimeError(m, kErrNotDimensioned);
            return;
        default:
            return;
    }
}

// Unresolvable references read as a default Number, which is integer 0.
Number LoadNumber(Machine& m, const Ref& ref) {
    switch (ref.kind) {
        case OperandKind::kGlobalInt:
            return {LoadLE32(GlobalCell(m, ref.number)), kTypeInt};
        case OperandKind::kGlobalFloat:
            return {LoadLE32(GlobalCell(m, ref.number)), kTypeFloat};
        case OperandKind::kFrameInt:
        case OperandKind::kFrameFloat: {
            uint8_t* s = FrameSlot(m, ref.offset, 4);
            return {s ? LoadLE32(s) : 0u,
                    ref.kind == OperandKind::kFrameInt ? kTypeInt : kTypeFloat};
        }
        case OperandKind::kFieldElement: {
            // A reference whose indices failed when it was read loads 0.
            if (!ref.element_ok) return {};
            NumericField* f = FindNumericField(m, ref.number);
            if (!f || !f->storage) return {};
            return LoadElement(*f, ref.index);
        }
        default:
            return {};
    }
}

void LoadString(Machine& m, const Ref& ref, CountedString& out) {
    // Cleared first, so every failed lookup leaves `out` empty.
    out.clear();
    switch (ref.kind) {
        case OperandKind::kGlobalString:
            if (StringSlot* s = GlobalString(m, ref.number)) SlotToString(s->data(), 255, out);
            return;
        case OperandKind::kFrameString:
            if (uint8_t* s = FrameSlot(m, ref.offset, 256)) SlotToString(s, 255, out);
            return;
        case OperandKind::kTextElement:
        case OperandKind::kTextField: {
            TextField* f = nullptr;
            if (uint8_t* e = TextElement(m, ref.number, ref.index, &f))
                SlotToString(e, f->width, out);
            return;
        }
        default:
            return;
    }
}

// Linear search by number; the first field with a matching number is returned.
TextField* FindTextField(Machine& m, int number) {
    for (auto& f : m.values.text_fields) {
        if (f->number == number) return f.get();
    }
    return nullptr;
}

// Checks that the field exists with storage, that the base-adjusted index is below count, and that
// the element fits the storage, setting an error on each failure.
uint8_t* TextElement(Machine& m, int field, int64_t index, TextField** out_field) {
    TextField* f = FindTextField(m, field);
    if (!f || !f->storage) {
        SetRuntimeError(m, kErrNotDimensioned);
        return nullptr;
    }
    // field_base is subtracted, so with base 1 the program's index 1 is element 0.
    int64_t i = index - static_cast<int64_t>(m.values.field_base);
    if (i < 0 || i >= static_cast<int64_t>(f->count)) {
        SetRuntimeError(m, kErrTextIndex);
        return nullptr;
    }
    // Each element takes width + 1 bytes, a length byte then its characters: width 10 and element
    // 2 start at byte 22.
    uint64_t at = static_cast<uint64_t>(i) * (f->width + 1);
    if (at + f->width + 1 > f->storage_size) {
        SetRuntimeError(m, kErrTextIndex);
        return nullptr;
    }
    if (out_field) *out_field = f;
    return f->storage + at;
}

}  // namespace korvel::interp
