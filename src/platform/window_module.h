// The SDL back end as a module loaded on demand. SDL and the sixty-odd libraries under it
// (X11, Wayland, sound servers, D-Bus) cost more to load than a short program takes to
// run, so the interpreter links none of it: the back end is built as libkorvel_sdl.so and
// opened only when a run wants a real window and the environment names a display.
//
// The module is looked for, in this order:
//   - the file KORVEL_SDL_MODULE names, when that variable is set (and nowhere else);
//   - beside the running executable (the build tree: build/bin/);
//   - in the installed library folder, found relative to the executable's folder
//     (bin/../lib/korvel/), then at its absolute install path.
// A module from another build is refused: both sides carry a fingerprint of the window
// interface, and the module answers only when they agree.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/display.h"

namespace korvel::platform {

class Clock;

// True when the environment names somewhere a window could be shown: an X11 or Wayland
// display, or an SDL video driver the user chose (kmsdrm on a console). Without one SDL
// would fall back to drivers nobody can see or type into.
inline bool DisplayNamed() {
    const auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0';
    };
    return set("SDL_VIDEODRIVER") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// The real desktop through the module. Null when there is no window system: no display
// named (the module is not even loaded then), SDL could not open one, or the module is
// missing or refused; in the last case `problem` says why, ready to print.
std::unique_ptr<WindowSystem> LoadSdlWindowSystem(int scale, const Clock& clock,
                                                  std::string& problem);

// "SDL 2.x.y" as the module links it, for --version; loads the module. Names the problem
// when there is no usable module.
std::string SdlModuleVersionText();

// What the module exports, under the C name kSdlModuleEntryName. It answers the
// fingerprint of the interface it was built against; null when that is not its own.
struct SdlModuleEntry {
    std::unique_ptr<WindowSystem> (*create)(int scale, const Clock& clock);
    std::string (*version)();
};
using SdlModuleEntryFunction = const SdlModuleEntry* (*)(const char* interface_fingerprint);
inline constexpr const char kSdlModuleEntryName[] = "korvel_sdl_module_entry";
inline constexpr const char kSdlModuleFileName[] = "libkorvel_sdl.so";

}  // namespace korvel::platform
