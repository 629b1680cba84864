// System variable numbers shared by compiler and interpreter, generated from the one
// list in sysvars.def.
#pragma once

#include <cstdint>

namespace korvel::progfile {

inline constexpr int kSysVarCount = 110;  // 0..109

enum class SysVar : uint8_t {
#define KORVEL_SYSVAR(n, name, use, value) name = n,
#include "progfile/sysvars.def"
#undef KORVEL_SYSVAR
};

enum class SysVarUse : char {
    kRead = 'R',
    kConstant = 'C',
    kKeyName = 'K',
    kUnread = 'U',
};

struct SysVarInfo {
    uint8_t number;
    const char* name;  // "SV_<n>" for numbers without a name
    SysVarUse use;
    int32_t value;  // the constant or key code the compiler writes (C and K)
    constexpr bool has_name() const { return name[0] != 'S' || name[1] != 'V' || name[2] != '_'; }
};

// Indexed by number 0..109.
inline constexpr SysVarInfo kSysVarTable[] = {
#define KORVEL_SYSVAR(n, name, use, value) {n, #name, static_cast<SysVarUse>(#use[0]), value},
#include "progfile/sysvars.def"
#undef KORVEL_SYSVAR
};

// True when a program reading the number gets a value computed at run time; every other
// number reads -1.
constexpr bool SysVarHasValue(int number) {
    return number >= 0 && number < kSysVarCount && kSysVarTable[number].use == SysVarUse::kRead;
}

namespace sysvars_checks {

consteval bool DenseWithKnownUses() {
    for (int i = 0; i < kSysVarCount; ++i) {
        const SysVarInfo& v = kSysVarTable[i];
        if (v.number != i) return false;
        switch (v.use) {
            case SysVarUse::kRead:
            case SysVarUse::kUnread:
                if (v.value != 0) return false;
                break;
            case SysVarUse::kConstant:
                // Written as an 8-bit constant.
                if (v.value < 0 || v.value > 127) return false;
                break;
            case SysVarUse::kKeyName:
                // Written as a 16-bit constant.
                if (v.value <= 0 || v.value > 0xFFFF) return false;
                break;
            default:
                return false;
        }
        if (!v.has_name() && v.use != SysVarUse::kUnread) return false;
    }
    return true;
}

}  // namespace sysvars_checks

static_assert(sizeof(kSysVarTable) / sizeof(kSysVarTable[0]) == kSysVarCount);
static_assert(sysvars_checks::DenseWithKnownUses(),
              "sysvars.def must list every number 0..109 in order, with a use of R, C, K or "
              "U, values only for C and K, and unnamed numbers as U");

}  // namespace korvel::progfile
