// Operand readers: every handler reads its operands through these, at the operand
// pointer, strictly left to right. Reads never leave the code buffer: a program that
// would make them do so ends with a protection fault instead.
#pragma once

#include <cstdint>
#include <string_view>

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
void ReadString(Machine& m, CountedString& out);
uint32_t ReadJump(Machine& m);

// Variable references.
Ref ReadRef(Machine& m);
Ref PeekRef(Machine& m);

void StoreNumber(Machine& m, uint32_t bits, const Ref& ref);
void StoreString(Machine& m, std::string_view value, const Ref& ref);

// Current values behind a reference, for in-place commands and by-reference copies.
Number LoadNumber(Machine& m, const Ref& ref);
void LoadString(Machine& m, const Ref& ref, CountedString& out);

// Numeric and text field access used by handlers of other components.
NumericField* FindNumericField(Machine& m, int number);
TextField* FindTextField(Machine& m, int number);
// Element address of a text field by index as the program gives it (base applied);
// null with error 420 / 423 set when there is none.
uint8_t* TextElement(Machine& m, int field, int64_t index, TextField** out_field = nullptr);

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
