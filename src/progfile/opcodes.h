// Command numbers (opcodes) shared by compiler and interpreter, generated from the one
// list in opcodes.def so the two can never drift apart.
#pragma once

#include <cstdint>

namespace korvel::progfile {

inline constexpr int kOpcodeCount = 351;  // 0..350

enum class Op : uint16_t {
#define KORVEL_OP(n, kw, sig, run) kw = n,
#include "progfile/opcodes.def"
#undef KORVEL_OP
};

// The command number an opcode stands for.
constexpr int OpNumber(Op op) {
    return static_cast<int>(op);
}
// The two numbers without a keyword that compiler and interpreter both single out: a
// procedure call, and the assignment or call a line without a command word becomes
// during compilation.
inline constexpr Op kOpProcedureCall = Op::OP_117;
inline constexpr Op kOpAssignment = Op::OP_346;

enum class OpRun : char {
    kExecuted = 'X',
    kNotSupported = 'N',
    kIgnored = 'Z',
};

struct OpInfo {
    uint16_t number;
    const char* keyword;    // "OP_<n>" for numbers without a keyword
    const char* signature;  // see opcodes.def
    OpRun run;
    bool has_keyword() const { return keyword[0] != 'O' || keyword[1] != 'P' || keyword[2] != '_'; }
};

// Indexed by opcode 0..350.
inline constexpr OpInfo kOpTable[] = {
#define KORVEL_OP(n, kw, sig, run) {n, #kw, sig, static_cast<OpRun>(#run[0])},
#include "progfile/opcodes.def"
#undef KORVEL_OP
};

consteval bool OpTableIsDense() {
    for (int i = 0; i < kOpcodeCount; ++i) {
        if (kOpTable[i].number != i) return false;
    }
    return true;
}
static_assert(sizeof(kOpTable) / sizeof(kOpTable[0]) == kOpcodeCount);
static_assert(OpTableIsDense(), "opcodes.def must list every number 0..350 in order");

}  // namespace korvel::progfile
