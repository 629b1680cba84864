// Operand kind bytes shared by compiler and interpreter, generated from the one list in
// operand_kinds.def so the bytes one writes are the bytes the other reads.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace korvel::progfile {

// The kinds as OperandKind::kGlobalInt and so on: plain bytes, so they serve as case
// labels of a switch on a kind byte and go straight into the code being emitted.
struct OperandKind {
#define KORVEL_OPERAND_KIND(byte, name, roles, text) static constexpr uint8_t k##name = byte;
#include "progfile/operand_kinds.def"
#undef KORVEL_OPERAND_KIND
};

// Inside a string expression (kStringExpression) the token that joins the next part on.
inline constexpr uint8_t kConcatenation = 0x01;

struct OperandKindInfo {
    uint8_t byte;
    const char* name;
    std::string_view roles;  // see operand_kinds.def
    const char* text;
    constexpr bool has(char role) const { return roles.find(role) != std::string_view::npos; }
};

inline constexpr OperandKindInfo kOperandKinds[] = {
#define KORVEL_OPERAND_KIND(byte, name, roles, text) {byte, #name, roles, text},
#include "progfile/operand_kinds.def"
#undef KORVEL_OPERAND_KIND
};

// Kinds by byte, with the role letters of each ("" for bytes that are no kind).
inline constexpr std::array<std::string_view, 256> kOperandRoles = [] {
    std::array<std::string_view, 256> roles{};
    for (const auto& k : kOperandKinds)
        roles[k.byte] = k.roles;
    return roles;
}();

// True when an operand of this kind can be read as a string.
constexpr bool IsStringKind(uint8_t byte) {
    return kOperandRoles[byte].find('s') != std::string_view::npos;
}

namespace operand_kinds_checks {

consteval bool AscendingAndKnownRoles() {
    int previous = -1;
    for (const auto& k : kOperandKinds) {
        if (k.byte <= previous) return false;
        previous = k.byte;
        if (k.roles.empty()) return false;
        for (char c : k.roles) {
            if (std::string_view("nsrpx").find(c) == std::string_view::npos) return false;
        }
    }
    return true;
}

// Inside an expression the interpreter takes every byte from the string literal up as the
// start of a string comparison, so no operand from there up may be numeric only.
consteval bool NoNumberFromLiteralUp() {
    for (const auto& k : kOperandKinds) {
        if (k.byte >= OperandKind::kStringLiteral && k.has('n') && !k.has('s')) return false;
    }
    return true;
}

}  // namespace operand_kinds_checks

static_assert(operand_kinds_checks::AscendingAndKnownRoles(),
              "operand_kinds.def: bytes ascending, each kind with roles from \"nsrpx\"");
static_assert(operand_kinds_checks::NoNumberFromLiteralUp(),
              "operand_kinds.def: no numeric-only kind from the string literal up");
// Families addressed as a base plus an offset: the frame and chain-parameter kinds by
// value type, the user function calls by result type.
static_assert(OperandKind::kFrameFloat == OperandKind::kFrameInt + 1 &&
              OperandKind::kFrameString == OperandKind::kFrameInt + 2 &&
              OperandKind::kFrameChar == OperandKind::kFrameInt + 3);
static_assert(OperandKind::kChainFloat == OperandKind::kChainInt + 1 &&
              OperandKind::kChainString == OperandKind::kChainInt + 2);
static_assert(OperandKind::kCallFloat == OperandKind::kCallInt + 1 &&
              OperandKind::kCallString == OperandKind::kCallInt + 2 &&
              OperandKind::kCallChar == OperandKind::kCallInt + 3);

}  // namespace korvel::progfile
