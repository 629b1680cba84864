#include "exebind/stub.h"

#include <cstdio>
#include <filesystem>

#include "exebind/exebind.h"

namespace korvel::exebind {

int RunBoundProgram(interp::PlayerSetup setup, int argc, char** argv) {
    // --help and --version must answer even from a stub that carries no program yet.
    const interp::PlayerOptions options = interp::ParsePlayerArgs(argc, argv, setup.flavor);
    if (options.help || options.version) {
        return interp::RunPlayer(setup, argc, argv);
    }
    // The running image, not argv[0]: that may be a bare name found on PATH or a link.
    std::error_code ec;
    std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    auto trailer = ec ? std::nullopt : ReadTrailer(self);
    if (!trailer) {
        std::fprintf(stderr, "%s: no program is bound to this executable; bind one with exebind\n",
                     setup.name.c_str());
        return 254;
    }
    setup.program_override = self;
    setup.program_base = trailer->program_offset;
    return interp::RunPlayer(setup, argc, argv);
}

}  // namespace korvel::exebind
