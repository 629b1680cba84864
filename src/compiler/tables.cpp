/*
 * Builds name indexes over the opcode, system-variable and built-in tables that the interpreter
 * shares, and answers the compiler's word lookups from them. Each lookup function fills its own
 * static WordIndex on its first call and returns 0 for a word it lacks. Built-in entries are also
 * turned, at compile time, into Builtin records whose result and argument kinds are type bit
 * masks.
 */
#include "compiler/tables.h"

#include <array>

#include "compiler/names.h"
#include "progfile/builtins.h"
#include "progfile/opcodes.h"
#include "progfile/sysvars.h"

namespace korvel::compiler {

namespace {

// Command numbers start at 1, so the highest usable index into kOpTable is one below the opcode
// count.
constexpr int kLastCommand = progfile::kOpcodeCount - 1;

// The compiler's view of a built-in function, from its line in builtins.def.
constexpr uint8_t TypeOfLetter(char c) {
    // Any other letter, including 'l' for a literal argument, maps to the empty mask 0.
    switch (c) {
        case 'i':
            return kTypeInt;
        case 'f':
            return kTypeFloat;
        case 'n':
            // 'n' accepts either numeric type: 1 | 2 gives the mask 3.
            return kTypeInt | kTypeFloat;
        case 'c':
            return kTypeChar;
        case 's':
            return kTypeString;
        default:
            return 0;
    }
}

// Argument kinds: a string argument accepts a character too.
constexpr uint8_t ArgumentOfLetter(char c) {
    return c == 's' ? (kTypeString | kTypeChar) : TypeOfLetter(c);
}

constexpr Builtin MakeBuiltin(const progfile::BuiltinInfo& info) {
    // Starts with no arguments; each letter of info.args appends one kind, so arg_count ends equal
    // to the letter count, and args has room for three.
    Builtin b{info.number, TypeOfLetter(info.result), {0, 0, 0}, 0, false};
    for (char c : info.args) {
        // A literal argument sets the flag and is still stored, as kind 0, because 'l' maps to no
        // type.
        b.literal_arg = b.literal_arg || c == 'l';
        b.args[b.arg_count++] = ArgumentOfLetter(c);
    }
    return b;
}

// Evaluated at compile time; FindBuiltin reads slot number - 1, which holds table entry i for
// number i + 1.
constexpr auto kBuiltins = [] {
    std::array<Builtin, progfile::kBuiltinCount> table{};
    for (int i = 0; i < progfile::kBuiltinCount; ++i)
        table[i] = MakeBuiltin(progfile::kBuiltinTable[i]);
    return table;
}();

}  // namespace

int CommandNumber(std::string_view upper_word) {
    // Built once, on the first call; initialisation of a function-local static is thread-safe.
    static const auto index = [] {
        WordIndex<int> m(kLastCommand);
        for (int n = 1; n <= kLastCommand; ++n) {
            const auto& op = progfile::kOpTable[n];
            // Leaves out the label and assignment opcodes and any opcode without a keyword, so no
            // source word maps to them.
            if (n == progfile::OpNumber(progfile::Op::LABEL) ||
                n == progfile::OpNumber(progfile::kOpAssignment) || !op.has_keyword())
                continue;
            m.Add(op.keyword, n);
        }
        return m;
    }();
    // The default 0 never collides with a command, since numbers are added from 1.
    return index.Find(upper_word, 0);
}

int SystemVariableNumber(std::string_view upper_name) {
    static const auto index = [] {
        WordIndex<int> m(progfile::kSysVarCount);
        for (const auto& v : progfile::kSysVarTable) {
            if (v.has_name()) m.Add(v.name, v.number);
        }
        return m;
    }();
    return index.Find(upper_name, 0);
}

int KeyCode(int v) {
    // A number outside the table gives -1 instead of reading past its end.
    if (v < 0 || v >= progfile::kSysVarCount) return -1;
    const auto& info = progfile::kSysVarTable[v];
    return info.use == progfile::SysVarUse::kKeyName ? info.value : -1;
}

int SwitchValue(int v) {
    if (v < 0 || v >= progfile::kSysVarCount) return -1;
    const auto& info = progfile::kSysVarTable[v];
    return info.use == progfile::SysVarUse::kConstant ? info.value : -1;
}

const Builtin* FindBuiltin(std::string_view upper_name) {
    static const auto index = [] {
        WordIndex<int> m(progfile::kBuiltinCount);
        for (const auto& b : progfile::kBuiltinTable)
            m.Add(b.name, b.number);
        return m;
    }();
    int n = index.Find(upper_name, 0);
    // The index stores 1-based numbers and 0 means absent, hence n - 1.
    return n ? &kBuiltins[n - 1] : nullptr;
}

}  // namespace korvel::compiler
