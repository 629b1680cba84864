// Window procedures of the run-only interpreters (the EXE stub and the screen saver).
// They differ from the interpreter's only in the messages named in runonly.cpp; all
// others go to WindowHost.
#pragma once

#include <memory>

#include "interp/window.h"

namespace korvel::interp {

// Which interpreter runs: the run-only builds take fewer options and have no IDE link.
enum class PlayerFlavor { kInterpreter, kExeStub, kScreenSaver };

// The message a starting stand-alone program broadcasts when it must be the only one,
// and the one an interpreter broadcasts when it ends.
inline constexpr uint32_t kBusSingleInstance = 64000;
inline constexpr uint32_t kBusRestore = 64002;
// Mouse travel (pixels, either axis) a screen saver tolerates before it ends.
inline constexpr int kSaverMouseSlack = 2;

std::unique_ptr<WindowHost> MakeWindowHost(PlayerFlavor flavor);

}  // namespace korvel::interp
