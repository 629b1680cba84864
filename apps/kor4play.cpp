// kor4play: runs a compiled Korvel ZQ program in its window.
#include "components.h"

namespace {

// Help text placed in setup.usage. The player receives it together with the rest of the setup;
// main itself parses no options.
const char kUsage[] =
    "Usage: kor4play [options] PROGRAM.KV4 [parameters]\n"
    "Runs a compiled Korvel ZQ program.\n"
    "\n"
    "DOS-style options (any letter case):\n"
    "  /NOERRORS            show no error report at the end (the exit code is still set)\n"
    "  /CALL                started by the IDE: run KORANI.KV45 from the temporary directory\n"
    "  /STEP                start with single stepping on\n"
    "  /ASBUF               with /CALL: save the screen buffer as BUFFER.TMP at exit\n"
    "  /X=n, /Y=n           window position (the number may follow as its own parameter)\n"
    "Further options:\n"
    "  --headless           no window system: virtual clock, message boxes on standard error\n"
    "                       (also KORVEL_HEADLESS=1)\n"
    "  --display=WxH[x8]    headless display size; x8 emulates a 256-colour display\n"
    "  --events=FILE        headless scripted input (keys, text, mouse, close, answers)\n"
    "  --screenshot=FILE    save the window's client area as a BMP file at exit\n"
    "  --screenshot-at=MS[,MS...]\n"
    "                       headless: also save it when the virtual clock passes each\n"
    "                       moment, as FILE-MS.bmp (screenshot-MS.bmp without --screenshot)\n"
    "  --audio-out=FILE     headless: save what the program played as a WAV file (16-bit\n"
    "                       stereo, 44100 Hz) at exit, timed by the virtual clock\n"
    "  --cd=DIR             a virtual CD: the audio files in DIR (track01.wav, .flac,\n"
    "                       .ogg, .mp3 ...) are its tracks in name order (also\n"
    "                       KORVEL_CD=DIR)\n"
    "  --scale=N            enlarge the window N times (1..8)\n"
    "  --help               this text\n"
    "  --version            version and the libraries in use\n"
    "\n"
    "With no window system (neither DISPLAY nor WAYLAND_DISPLAY set) the program runs\n"
    "headless.\n"
    "\n"
    "Exit code: the program's EXITCODE value (0 by default); 253 when a run-time error,\n"
    "a file error or an unsupported command ended the run and the program set no\n"
    "EXITCODE; 254 when the program cannot be loaded; 255 when no program is named;\n"
    "128 + the signal number when ended by Ctrl-C (130) or SIGTERM (143).\n";

}  // namespace

// Unlike kor4stub and korsaver, this entry leaves setup.flavor at its default and goes straight to
// RunPlayer. That player takes the program file from the command line rather than from a bound
// executable.
int main(int argc, char** argv) {
    korvel::interp::PlayerSetup setup;
    setup.usage = kUsage;
    setup.name = "kor4play";
    // WireComponents must run after setup.name is set. In the SDL-module build, its window-system
    // lambda copies the name when the lambda is created and uses it to prefix load problems
    // printed on standard error.
    WireComponents(setup);
    // The original argc and argv are passed on untouched; options, the program file and its
    // parameters are all read by the player.
    return korvel::interp::RunPlayer(setup, argc, argv);
}
