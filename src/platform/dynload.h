// Binding a table of functions from a library opened at run time. The synthesizer, the
// CD decoder and the sequencer are heavy to load and most runs use none of them, so they
// are opened on first use instead of being linked.
#pragma once

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <type_traits>

namespace korvel::platform {

// Opens the first of `sonames` that loads (kept open for the rest of the process); null
// with `problem` set when none does.
template <size_t N>
void* OpenFirstLibrary(const char* const (&sonames)[N], std::string& problem) {
    for (const char* name : sonames) {
        if (void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return lib;
    }
    const char* why = dlerror();
    problem = why ? why : std::string("cannot open ") + sonames[0];
    return nullptr;
}

// Looks `name` up into `slot`; a missing one is added to `problem`.
template <typename F>
bool BindFunction(void* lib, const char* name, F& slot, std::string& problem) {
    slot = reinterpret_cast<F>(dlsym(lib, name));
    if (slot) return true;
    problem += std::string(problem.empty() ? "" : ", ") + "no " + name;
    return false;
}

// The function table `Table` filled once per process by `open(table, problem)`; later
// calls give the same answer. Null, with `problem` set, when it could not be filled.
template <typename Table, typename Open>
const Table* OpenTableOnce(Open open, std::string& problem) {
    static std::once_flag once;
    static Table table;
    static const Table* opened = nullptr;
    static std::string why;
    std::call_once(once, [&] {
        if (open(table, why)) opened = &table;
    });
    if (!opened) problem = why;
    return opened;
}

}  // namespace korvel::platform
