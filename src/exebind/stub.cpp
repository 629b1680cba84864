/*
 * Starts a run-only interpreter that carries its program in its own executable file.
 * RunBoundProgram answers --help and --version straight away. Otherwise it reads the trailer from
 * the file /proc/self/exe points to, has the player read the program from that file starting at
 * the trailer's offset, and passes any bound icon on as the window icon. ForeignWindow chooses the
 * window a screen saver draws into.
 */
#include "exebind/stub.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "exebind/exebind.h"

namespace korvel::exebind {

uint64_t ForeignWindow(int argc, char** argv, const char* xscreensaver_window) {
    auto number = [](const char* text) -> uint64_t {
        if (text == nullptr || *text == '\0') return 0;
        char* end = nullptr;
        errno = 0;
        // Base 0 accepts decimal and 0x hex (and a leading 0 as octal). Trailing text, an empty
        // string or an out-of-range value gives 0.
        const unsigned long long v = std::strtoull(text, &end, 0);
        return errno == 0 && *end == '\0' ? v : 0;
    };
    uint64_t window = number(xscreensaver_window);
    // Arguments are taken in order, so the last "-root" or "-window-id" wins over earlier ones and
    // over the environment value. A "-window-id" with no value after it is ignored.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-root") {
            window = platform::kRootWindow;
        } else if (a == "-window-id" && i + 1 < argc) {
            window = number(argv[++i]);
        }
    }
    return window;
}

int RunBoundProgram(interp::PlayerSetup setup, int argc, char** argv) {
    // --help and --version must answer even from a stub that carries no program yet.
    const interp::PlayerOptions options = interp::ParsePlayerArgs(argc, argv, setup.flavor);
    if (options.help || options.version) {
        return interp::RunPlayer(setup, argc, argv);
    }
    // The running image, not argv[0]: that may be a bare name found on PATH or a link.
    std::error_code ec;
    // A failed readlink sets `ec` and is treated the same as a file that has no trailer.
    std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    auto trailer = ec ? std::nullopt : ReadTrailer(self);
    if (!trailer) {
        std::fprintf(stderr, "%s: no program is bound to this executable; bind one with exebind\n",
                     setup.name.c_str());
        return 254;
    }
    setup.program_override = self;
    setup.program_base = trailer->program_offset;
    const std::vector<uint8_t> icon = ReadBoundIcon(self, *trailer);
    if (!icon.empty()) {
        const auto pixels = IconPixels(icon);
        setup.window_icon.assign(pixels.begin(), pixels.end());
    }
    return interp::RunPlayer(setup, argc, argv);
}

}  // namespace korvel::exebind
