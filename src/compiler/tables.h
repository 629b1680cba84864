// The compiler's fixed vocabulary: command words, system variables with the key codes
// they stand for, and the built-in functions. Built into the compiler from the lists the
// interpreter reads too (progfile/opcodes.def, sysvars.def, builtins.def).
#pragma once

#include <cstdint>
#include <string_view>

namespace korvel::compiler {

// Value types as bit masks.
inline constexpr uint8_t kTypeInt = 1;
inline constexpr uint8_t kTypeFloat = 2;
inline constexpr uint8_t kTypeChar = 4;
inline constexpr uint8_t kTypeString = 8;

// Command number of an upper-case command word, or 0 when the word names no command.
// Numbers 1..350 without 346; the label command (70) has no word.
int CommandNumber(std::string_view upper_word);

// Number (1..109) of a system variable name, or 0.
int SystemVariableNumber(std::string_view upper_name);
// Key code of a key-name system variable, or -1 when the variable is not a key name.
int KeyCode(int system_variable);
// The constant ON/TRUE (1) and OFF/FALSE (0) stand for, or -1.
int SwitchValue(int system_variable);

struct Builtin {
    int number;       // 1..40
    uint8_t result;   // type mask; 3 means integer or float
    uint8_t args[3];  // argument kinds: 1, 2, 3 numeric masks; 4, 12 string; 0 none
    int arg_count;
    bool literal_arg;  // STARTFSEL: one number literal, not type-checked
};

// The built-in function of that name, or null.
const Builtin* FindBuiltin(std::string_view upper_name);

}  // namespace korvel::compiler
