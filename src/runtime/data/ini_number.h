// The integer conversion of INI values (opcode 307), separate so it can be tested alone.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvel::data {

// Leading blanks, an optional sign, then decimal digits or hexadecimal ones after "$",
// "x", "X", "0x" or "0X". A text that does not convert wholly (trailing characters, no
// digits, a value beyond 32 bits) gives the value of the digits read before the first
// character that does not belong, and its sign is not applied.
int32_t IniNumber(std::string_view text);

}  // namespace korvel::data
