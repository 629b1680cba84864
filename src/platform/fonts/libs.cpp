// Opening FreeType and fontconfig at run time (see FontLibs in internal.h).
#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <type_traits>

#include "platform/fonts/internal.h"

namespace korvel::platform::fonts_detail {
namespace {

// The libraries' sonames: the major versions their ABIs have kept for many years.
constexpr const char kFreeType[] = "libfreetype.so.6";
constexpr const char kFontconfig[] = "libfontconfig.so.1";

const FontLibs* opened = nullptr;

bool Open(FontLibs& libs, std::string& problem) {
    void* freetype = dlopen(kFreeType, RTLD_NOW | RTLD_LOCAL);
    void* fontconfig = freetype ? dlopen(kFontconfig, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (freetype == nullptr || fontconfig == nullptr) {
        const char* why = dlerror();
        problem = why ? why : "cannot open the font libraries";
        return false;
    }
    bool complete = true;
    const auto find = [&](void* library, const char* name, auto& slot) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
        if (slot == nullptr) {
            problem += std::string(problem.empty() ? "" : ", ") + "no " + name;
            complete = false;
        }
    };
#define KORVEL_FREETYPE_FUNCTION(name) find(freetype, #name, libs.name);
#define KORVEL_FONTCONFIG_FUNCTION(name) find(fontconfig, #name, libs.name);
#include "platform/fonts/functions.def"
#undef KORVEL_FREETYPE_FUNCTION
#undef KORVEL_FONTCONFIG_FUNCTION
    // Kept open for the rest of the process: faces and patterns live in them.
    return complete;
}

}  // namespace

const FontLibs* OpenFontLibs() {
    static const FontLibs* const libs = [] {
        static FontLibs table;
        std::string problem;
        if (!Open(table, problem)) {
            std::fprintf(stderr, "Text cannot be drawn: %s\n", problem.c_str());
            return static_cast<const FontLibs*>(nullptr);
        }
        opened = &table;
        return static_cast<const FontLibs*>(&table);
    }();
    return libs;
}

const FontLibs& Lib() {
    return *opened;
}

}  // namespace korvel::platform::fonts_detail
