// Run-time error and run-time library error numbers with their texts, generated from the
// one list in runtime_errors.def: the program reader, the interpreter and every runtime
// component raise them by these names, and the report takes its texts from here.
#pragma once

#include <cstdint>

namespace korvel::progfile {

#define KORVEL_RUNTIME_ERROR(n, name, text) inline constexpr uint32_t kErr##name = n;
#define KORVEL_LIBRARY_ERROR(n, name, text) inline constexpr uint32_t kFault##name = n;
#include "progfile/runtime_errors.def"
#undef KORVEL_RUNTIME_ERROR
#undef KORVEL_LIBRARY_ERROR

struct ErrorInfo {
    uint32_t number;
    const char* name;
    const char* text;  // "" for a runtime error without a message of its own
};

inline constexpr ErrorInfo kRuntimeErrors[] = {
#define KORVEL_RUNTIME_ERROR(n, name, text) {n, #name, text},
#define KORVEL_LIBRARY_ERROR(n, name, text)
#include "progfile/runtime_errors.def"
#undef KORVEL_RUNTIME_ERROR
#undef KORVEL_LIBRARY_ERROR
};

inline constexpr ErrorInfo kLibraryErrors[] = {
#define KORVEL_RUNTIME_ERROR(n, name, text)
#define KORVEL_LIBRARY_ERROR(n, name, text) {n, #name, text},
#include "progfile/runtime_errors.def"
#undef KORVEL_RUNTIME_ERROR
#undef KORVEL_LIBRARY_ERROR
};

// The entry of `number` in one of the lists, or null.
template <size_t N>
constexpr const ErrorInfo* FindError(const ErrorInfo (&list)[N], uint32_t number) {
    for (const ErrorInfo& e : list) {
        if (e.number == number) return &e;
    }
    return nullptr;
}

namespace runtime_errors_checks {

template <size_t N>
consteval bool Ascending(const ErrorInfo (&list)[N]) {
    for (size_t i = 1; i < N; ++i) {
        if (list[i].number <= list[i - 1].number) return false;
    }
    return true;
}

}  // namespace runtime_errors_checks

static_assert(runtime_errors_checks::Ascending(kRuntimeErrors),
              "runtime_errors.def: runtime errors in ascending order, each number once");
static_assert(runtime_errors_checks::Ascending(kLibraryErrors),
              "runtime_errors.def: library errors in ascending order, each number once");

}  // namespace korvel::progfile
