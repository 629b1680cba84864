// The one name libkorvel_sdl.so exports: the loader in window_module.cpp finds the back
// end through it. Everything else in the module stays hidden, so its private copies of
// the framebuffer and message code never stand in for the interpreter's.
#include <cstring>

#include "platform/window_module.h"

#ifndef KORVEL_WINDOW_INTERFACE
#error "the build defines KORVEL_WINDOW_INTERFACE, the window interface's fingerprint"
#endif

namespace {

constexpr korvel::platform::SdlModuleEntry kEntry{
    &korvel::platform::CreateSdlWindowSystem,
    &korvel::platform::SdlVersionText,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const korvel::platform::SdlModuleEntry*
korvel_sdl_module_entry(const char* interface_fingerprint) {
    if (interface_fingerprint == nullptr ||
        std::strcmp(interface_fingerprint, KORVEL_WINDOW_INTERFACE) != 0) {
        return nullptr;
    }
    return &kEntry;
}
