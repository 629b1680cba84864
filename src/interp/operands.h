// Operand readers: every handler reads its operands through these, at the operand
// pointer, strictly left to right. Reads never leave the code buffer: a program that
// would make them do so ends with a protection fault instead.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/bytes.h"
#include "common/counted_string.h"
#include "interp/machine.h"

namespace korvel::interp {

struct Number {
    uint32_t bits = 0;
    uint16_t type = kTypeInt;
    int32_t as_int() const { return static_cast<int32_t>(bits); }
    float as_float() const;
    // The value converted to float (integers converted, floats as they are).
    float to_float() const;
};

uint8_t ReadByte(Machine& m);
uint8_t PeekByte(Machine& m, uint32_t ahead = 0);
uint16_t ReadU16(Machine& m);
uint32_t ReadU32(Machine& m);

int32_t ReadInt(Machine& m);
int32_t ReadIntClamped(Machine& m, int32_t lo, int32_t hi);
int32_t ReadNat(Machine& m);
int32_t ReadWord(Machine& m);
bool ReadSwitch(Machine& m);
float ReadFloat(Machine& m);
Number ReadNumber(Machine& m);
bool ReadCondition(Machine& m);
// A string comparison as the first term of a group: string, relation byte, string.
bool ReadStringComparison(Machine& m);
void ReadString(Machine& m, CountedString& out);
uint32_t ReadJump(Machine& m);

// Variable references. The common kinds (global and frame variables) are decoded inline,
// the reference built in registers; field elements, which read their indices, and reads
// near the end of the code take the out-of-line path.
Ref ReadRefSlow(Machine& m);
inline Ref ReadRef(Machine& m) {
    CodeState& c = m.code;
    const uint32_t op = c.op;
    if (op + 3 <= c.current.limit) {
        const uint8_t* p = c.current.base + op;
        const uint8_t kind = p[0];
        if (kind >= 0x40 && kind <= 0x43) {  // frame variables: 16-bit offset
            c.op = op + 3;
            return Ref{kind, 0, LoadLE16(p + 1), 0, true};
        }
        if (kind != 0x20) {  // everything but a field element: one number byte
            c.op = op + 2;
            return Ref{kind, p[1], 0, 0, true};
        }
    }
    return ReadRefSlow(m);
}
Ref PeekRef(Machine& m);

void StoreNumber(Machine& m, uint32_t bits, const Ref& ref);
void StoreString(Machine& m, std::string_view value, const Ref& ref);

// Current values behind a reference, for in-place commands and by-reference copies.
Number LoadNumber(Machine& m, const Ref& ref);
void LoadString(Machine& m, const Ref& ref, CountedString& out);

// Numeric and text field access used by handlers of other components.
inline NumericField* FindNumericField(Machine& m, int number) {
    return static_cast<unsigned>(number) < 256 ? m.values.field_by_number[number] : nullptr;
}
TextField* FindTextField(Machine& m, int number);
// Element address of a text field by index as the program gives it (base applied);
// null with error 420 / 423 set when there is none.
uint8_t* TextElement(Machine& m, int field, int64_t index, TextField** out_field = nullptr);

// After a user function's nested run (`caller` and `caller_code` as they were before the
// frame was pushed): an error ends the whole run; a file error that ended the function
// without its RETURN drops its frames and leaves the result 0.
void FinishUserFunction(Machine& m, Frame* caller, const Segment& caller_code, int32_t result_kind);

// Cut a counted string to at most `max` characters.
inline void CutTo(CountedString& s, size_t max) {
    s.truncate(max);
}

// Numeric built-in functions write their value here (entries 10..40 of the table).
inline void SetIntResult(Machine& m, int32_t v) {
    m.values.fn_builtin = static_cast<uint32_t>(v);
    m.values.result_type = kTypeInt;
}
void SetFloatResult(Machine& m, float f);

int32_t ClampInt(int64_t v, int32_t lo, int32_t hi);

}  // namespace korvel::interp
