// Built-in function numbers shared by compiler and interpreter, generated from the one
// list in builtins.def.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvel::progfile {

inline constexpr int kBuiltinCount = 40;      // 1..40
inline constexpr int kLastStringBuiltin = 9;  // 1..9 deliver strings, the rest numbers
inline constexpr int kMaxBuiltinArguments = 3;

enum class Fn : uint8_t {
#define KORVEL_BUILTIN(n, name, result, args) name = n,
#include "progfile/builtins.def"
#undef KORVEL_BUILTIN
};

struct BuiltinInfo {
    uint8_t number;
    const char* name;
    char result;            // see builtins.def
    std::string_view args;  // one letter per argument
    constexpr bool delivers_string() const { return result == 's' || result == 'c'; }
};

// Indexed by number - 1.
inline constexpr BuiltinInfo kBuiltinTable[] = {
#define KORVEL_BUILTIN(n, name, result, args) {n, #name, #result[0], args},
#include "progfile/builtins.def"
#undef KORVEL_BUILTIN
};

constexpr const BuiltinInfo& BuiltinOf(Fn f) {
    return kBuiltinTable[static_cast<int>(f) - 1];
}

namespace builtins_checks {

consteval bool DenseAndWellFormed() {
    for (int i = 0; i < kBuiltinCount; ++i) {
        const BuiltinInfo& b = kBuiltinTable[i];
        if (b.number != i + 1) return false;
        // The interpreter keeps string and numeric functions in separate tables.
        if (b.delivers_string() != (b.number <= kLastStringBuiltin)) return false;
        if (std::string_view("scifn").find(b.result) == std::string_view::npos) return false;
        if (b.args.empty() || b.args.size() > kMaxBuiltinArguments) return false;
        for (char c : b.args) {
            if (std::string_view("ifnscl").find(c) == std::string_view::npos) return false;
            if (c == 'l' && b.args.size() != 1) return false;
        }
    }
    return true;
}

}  // namespace builtins_checks

static_assert(sizeof(kBuiltinTable) / sizeof(kBuiltinTable[0]) == kBuiltinCount);
static_assert(builtins_checks::DenseAndWellFormed(),
              "builtins.def must list every number 1..40 in order, strings first (1..9), "
              "with at most three known argument letters");

}  // namespace korvel::progfile
