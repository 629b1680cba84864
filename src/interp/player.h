// Start-up, window creation and the exit procedure of the interpreters (kor4play, the
// EXE stub, the screen saver): everything between main() and the command loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interp/component.h"
#include "interp/engine.h"
#include "interp/machine.h"
#include "interp/runonly.h"
#include "platform/display.h"

namespace korvel::interp {

struct PlayerOptions {
    // DOS-style options.
    bool no_errors = false;
    bool call = false;  // /CALL
    bool step = false;
    bool asbuf = false;
    std::optional<int> x, y;
    // Our own.
    bool headless = false;
    int display_width = 1024, display_height = 768, display_bpp = 32;
    bool display_given = false;
    std::string events_file;
    std::string screenshot;
    std::vector<uint64_t> screenshot_at_ms;  // headless: moments for more screenshots
    std::string audio_out;
    std::string cd_dir;  // the virtual CD's folder (passed on as KORVEL_CD)
    int scale = 1;
    bool help = false;
    bool version = false;
    bool preview = false;  // screen saver /P: end at once
    std::string error;     // a malformed option

    std::vector<std::string>
        params;           // parameters as the program sees them (cp1252); [0] = interpreter
    std::string program;  // first non-option parameter (as given)
};

// Parses argv: the DOS-style options compared in upper case, /X= and /Y= with the
// number attached or as the next parameter, our --options, and the parameters. The
// run-only flavours know no IDE options (/CALL, /STEP, /ASBUF are plain parameters to
// them); the screen saver takes /X0=n, /Y0=n and /P and ignores everything else.
PlayerOptions ParsePlayerArgs(int argc, char** argv,
                              PlayerFlavor flavor = PlayerFlavor::kInterpreter);

using WindowSystemFactory =
    std::function<std::unique_ptr<platform::WindowSystem>(int scale, const platform::Clock&)>;

struct PlayerSetup {
    std::vector<std::unique_ptr<Component>> components;
    WindowSystemFactory create_window_system;       // the real desktop; null: always headless
    std::string usage;                              // --help text
    std::function<std::string()> library_versions;  // --version: the libraries linked
    std::string name = "kor4play";
    PlayerFlavor flavor = PlayerFlavor::kInterpreter;
    // Where the program is: a file on its own, or the program bound behind a stub.
    uint64_t program_base = 0;
    std::string program_override;  // host path of the program (stubs: their own file)
    std::vector<uint32_t> window_icon;  // 32×32 0xAARRGGBB, or empty for the default
    uint64_t foreign_window = 0;        // see platform::WindowSpec::foreign_window
};

// Exit codes besides the program's EXITCODE value.
inline constexpr int kExitRunFailed = 253;   // an error ended the run and no EXITCODE was set
inline constexpr int kExitCannotLoad = 254;  // the program cannot be loaded
inline constexpr int kExitNoProgram = 255;   // no program named
// Stack of the thread a program runs on: deep enough for kMaxNestedRuns nested function
// calls (a level takes well under 1 KiB in an optimised build, several in a sanitizer
// build). Only the pages a run touches are ever committed.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr size_t kRunStackBytes = size_t{4} << 30;
#else
inline constexpr size_t kRunStackBytes = size_t{1} << 30;
#endif

// Fills a dispatch table as every interpreter does: the language core, the window
// commands, then each component's commands in order.
void RegisterAllCommands(DispatchTable& table,
                         const std::vector<std::unique_ptr<Component>>& components);

// The process exit code of a run that has ended, read before the exit procedure clears
// the errors: the library fault number, 128 + a termination signal, 253 for a run ended
// by an error without EXITCODE, else the EXITCODE value.
int ExitCodeOf(const Machine& m, int termination_signal);

// Runs the interpreter on a thread with a stack of kRunStackBytes: returns the process
// exit code.
int RunPlayer(const PlayerSetup& setup, int argc, char** argv);

}  // namespace korvel::interp
