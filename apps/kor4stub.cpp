// kor4stub: the run-only interpreter that exebind copies in front of a program to make
// a stand-alone executable. It runs the program bound to its own file.
#include "components.h"
#include "exebind/stub.h"

namespace {

const char kUsage[] =
    "Usage: PROGRAM [options] [parameters]\n"
    "A Korvel ZQ program bound into a stand-alone executable (built by exebind).\n"
    "\n"
    "Options (any letter case):\n"
    "  /NOERRORS            show no error report at the end (the exit code is still set)\n"
    "  /X=n, /Y=n           window position\n"
    "  --headless           no window system (also KORVEL_HEADLESS=1)\n"
    "  --display=WxH[x8], --events=FILE, --screenshot=FILE,\n"
    "  --screenshot-at=MS[,MS...], --scale=N\n"
    "                       as for kor4play\n"
    "  --help               this text\n"
    "  --version            version and libraries\n"
    "\n"
    "Exit code: the program's EXITCODE value (0 by default); 253 when a run-time error,\n"
    "a file error or an unsupported command ended the run and the program set no\n"
    "EXITCODE; 254 when no program is bound or it cannot be loaded; 128 + the signal\n"
    "number when ended by Ctrl-C (130) or SIGTERM (143).\n";

}  // namespace

int main(int argc, char** argv) {
    korvel::interp::PlayerSetup setup;
    setup.usage = kUsage;
    setup.name = "kor4stub";
    setup.flavor = korvel::interp::PlayerFlavor::kExeStub;
    WireComponents(setup);
    return korvel::exebind::RunBoundProgram(std::move(setup), argc, argv);
}
