// The start of a run-only interpreter: find the program bound behind the stub in the
// stub's own executable file and run it with the interpreter's player.
#pragma once

#include "interp/player.h"

namespace korvel::exebind {

// The window a screen saver draws into when an X11 screen-saver daemon runs it: the one
// XSCREENSAVER_WINDOW names (pass getenv's result), overridden by "-window-id ID"
// (decimal or 0x hex) or "-root" on the command line. 0: a window of its own.
uint64_t ForeignWindow(int argc, char** argv, const char* xscreensaver_window);

// `setup` carries the components, window system, usage text and flavour; the program's
// location is filled in here. Returns the process exit code (254 when no program is
// bound to this executable).
int RunBoundProgram(interp::PlayerSetup setup, int argc, char** argv);

}  // namespace korvel::exebind
