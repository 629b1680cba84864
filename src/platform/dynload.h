// Binding a table of functions from a library opened at run time. The synthesizer, the
// CD decoder and the sequencer are heavy to load and most runs use none of them, so they
// are opened on first use instead of being linked.
#pragma once

#include <dlfcn.h>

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

}  // namespace korvel::platform
