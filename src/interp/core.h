// The language core: registration of the engine's own handlers (values, fields, control
// flow, chains, built-in functions and value commands) and machine start-up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "interp/engine.h"
#include "interp/machine.h"

namespace korvel::interp {

// Sets every handler of the language core into the table.
void RegisterCore(DispatchTable& table);
void RegisterBuiltins(DispatchTable& table);
// The value commands (LET, arithmetic, bit, random and string commands); called by
// RegisterBuiltins.
void RegisterValueCommands(DispatchTable& table);

// Text of STR (function 2 and command 69): the number in decimal, integers without
// decimals, floats with 8 decimal places, right-aligned in `width` characters (longer
// text is kept whole, cut only at 255).
void FormatNumber(uint32_t bits, uint16_t type, int32_t width, CountedString& out);
// The language's integer square root of x >= 0 (function 22 and command 337). Its
// Newton iteration stops one step late for some numbers (8 gives 3, 15 gives 4); programs
// see exactly those values.
int32_t IntegerSqrt(int32_t x);
// Decimal text as Pascal's Val reads it (VAL, numeric input fields): leading blanks
// skipped, an optional sign, digits with an optional point (at least one digit on either
// side), an optional exponent; nothing may follow, trailing blanks included. Returns 0 with
// the value, or the 1-based position of the first character that does not fit (one past
// the end when the text stops too early).
uint32_t ParseDecimal(std::string_view s, double& value);
// Float results computed in double: rounded to single, the infinities beyond its range.
float NarrowToFloat(double d);
// Float to integer conversions: saturate at the 32-bit limits, NaN gives 0.
int32_t SaturateToInt(double d);
// Reads a string variable reference as a storing command needs it: for text field
// elements and string list entries the element index (ReadInt) into `index`; for the
// character kinds (0xB8, 0x43, 0xF8) the index operands are read and dropped (those are
// not string targets), so the operands after them are decoded from the right place.
Ref ReadStringTarget(Machine& m);

// Resets the machine to its start state (no program): RUNERROR on, user break on,
// field index base 1, text field 1 with 256 x DefaultTextFieldCount, the random generator seeded.
void ResetMachine(Machine& m);

// Loads a main program from a host path and installs it. False when loading failed;
// the error word or the file error then says why.
bool LoadProgram(Machine& m, const std::string& host_path, uint64_t base = 0);

// Fields.
bool CreateTextField(Machine& m, uint8_t number, uint32_t width, uint32_t count);
// Elements of the text field 1 every run starts with: the screen saver gets twice as many.
inline uint32_t DefaultTextFieldCount(const Machine& m) {
    return m.screen_saver ? 256 : 128;
}
void DisposeTextField(Machine& m, TextField& f);
void OpNew(Machine& m);
void OpDispose(Machine& m);
void OpFieldBase(Machine& m);

// Chains.
void OpCallChain(Machine& m);
void OpEnd(Machine& m);
// Leaves every active chain (exit procedure).
void LeaveAllChains(Machine& m);

// A system variable's value (operand kind of system variables): a component's reader
// when one is installed, else the core's; `type` receives the value's type.
uint32_t ReadSystemVariable(Machine& m, int number, uint16_t& type);

// The language's random generator (shared with the transition effects).
uint32_t NextRandom(Machine& m, uint32_t bound);

}  // namespace korvel::interp
