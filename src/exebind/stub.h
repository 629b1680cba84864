// The start of a run-only interpreter: find the program bound behind the stub in the
// stub's own executable file and run it with the interpreter's player.
#pragma once

#include "interp/player.h"

namespace korvel::exebind {

// `setup` carries the components, window system, usage text and flavour; the program's
// location is filled in here. Returns the process exit code (254 when no program is
// bound to this executable).
int RunBoundProgram(interp::PlayerSetup setup, int argc, char** argv);

}  // namespace korvel::exebind
