// Compile error numbers and texts, generated from the one list in compile_errors.def.
#pragma once

#include <cstddef>

namespace korvel::compiler {

#define KORVEL_COMPILE_ERROR(n, name, text) inline constexpr int kErr##name = n;
#include "compiler/compile_errors.def"
#undef KORVEL_COMPILE_ERROR

struct CompileErrorInfo {
    int number;
    const char* name;
    const char* text;
};

inline constexpr CompileErrorInfo kCompileErrors[] = {
#define KORVEL_COMPILE_ERROR(n, name, text) {n, #name, text},
#include "compiler/compile_errors.def"
#undef KORVEL_COMPILE_ERROR
};

namespace compile_errors_checks {

consteval bool AscendingWithTexts() {
    int previous = 0;
    for (const auto& e : kCompileErrors) {
        if (e.number <= previous || e.text[0] == '\0') return false;
        previous = e.number;
    }
    // The driver keeps only the low 15 bits of the number it hands back.
    return previous <= 0x7FFF;
}

}  // namespace compile_errors_checks

static_assert(compile_errors_checks::AscendingWithTexts(),
              "compile_errors.def: ascending numbers, each once and with a text");

}  // namespace korvel::compiler
