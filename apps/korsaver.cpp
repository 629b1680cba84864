// korsaver: the screen-saver build of the run-only interpreter; exebind --saver binds a
// program to it. It ends when the user presses a key, clicks or moves the mouse.
#include <cstdlib>

#include "components.h"
#include "exebind/stub.h"

namespace {

// Help text handed to the player through setup.usage, in the same way as for kor4play and
// kor4stub.
const char kUsage[] =
    "Usage: SAVER.scr [/S | /C | /P] [/X0=n] [/Y0=n]\n"
    "A Korvel ZQ program bound as a screen saver (built by exebind --saver).\n"
    "It ends on any key, mouse click or a mouse move of more than 2 pixels.\n"
    "\n"
    "Options (any letter case):\n"
    "  /P                   preview request: end at once without drawing\n"
    "  /S, /C, others       ignored: the program runs\n"
    "  /X0=n, /Y0=n         window position\n"
    "  -root, -window-id ID draw into the root window or the given X11 window (as\n"
    "                       screen-saver daemons ask; XSCREENSAVER_WINDOW too)\n"
    "  --headless           no window system (also KORVEL_HEADLESS=1)\n"
    "  --display=WxH[x8], --events=FILE, --screenshot=FILE,\n"
    "  --screenshot-at=MS[,MS...], --scale=N\n"
    "                       as for kor4play\n"
    "  --help               this text\n"
    "  --version            version and libraries\n"
    "\n"
    "Errors are always reported.\n"
    "Exit code: the program's EXITCODE value (0 by default); 253 when a run-time error,\n"
    "a file error or an unsupported command ended the run and the program set no\n"
    "EXITCODE; 254 when no program is bound or it cannot be loaded; 128 + the signal\n"
    "number when ended by Ctrl-C (130) or SIGTERM (143).\n";

}  // namespace

int main(int argc, char** argv) {
    korvel::interp::PlayerSetup setup;
    setup.usage = kUsage;
    setup.name = "korsaver";
    setup.flavor = korvel::interp::PlayerFlavor::kScreenSaver;
    // The command line and the XSCREENSAVER_WINDOW variable are given to ForeignWindow before the
    // player starts. getenv yields a null pointer when the variable is unset.
    setup.foreign_window =
        korvel::exebind::ForeignWindow(argc, argv, std::getenv("XSCREENSAVER_WINDOW"));
    // Called after setup.name is assigned, because the SDL-module build's window lambda copies the
    // name when it is created.
    WireComponents(setup);
    // The setup is moved into RunBoundProgram, so it must not be used after this call.
    return korvel::exebind::RunBoundProgram(std::move(setup), argc, argv);
}
