/*
 * Finds and opens the SDL window back-end library at most once per process, then reaches its
 * window systems and version text through the table its entry function returns for this build's
 * interface fingerprint. Candidates() gives the search order, and Module() keeps the single
 * outcome in a function-local static. That way LoadSdlWindowSystem and SdlModuleVersionText share
 * one load attempt and one problem message. LoadSdlWindowSystem checks for a named display before
 * it triggers that load.
 */
#include "platform/window_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/clock.h"

#ifndef KORVEL_WINDOW_INTERFACE
#error "the build defines KORVEL_WINDOW_INTERFACE, the window interface's fingerprint"
#endif

namespace korvel::platform {
namespace {

// Returns the folder with its trailing slash, e.g. "/opt/k/bin/korvel" gives "/opt/k/bin/". It
// returns empty when /proc/self/exe cannot be read or holds no slash, and then Candidates() skips
// both executable-relative paths.
std::string ExecutableFolder() {
    std::vector<char> buffer(PATH_MAX);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    // readlink does not write a terminating NUL, so the string is built from the returned length
    // n.
    std::string path(buffer.data(), static_cast<size_t>(n));
    const size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::vector<std::string> Candidates() {
    // A set but empty KORVEL_SDL_MODULE counts as unset, so the usual search runs.
    if (const char* chosen = std::getenv("KORVEL_SDL_MODULE"); chosen && *chosen) {
        return {chosen};
    }
    std::vector<std::string> out;
    const std::string folder = ExecutableFolder();
    if (!folder.empty()) {
        out.push_back(folder + kSdlModuleFileName);
        out.push_back(folder + KORVEL_MODULE_DIR_FROM_BIN + "/" + kSdlModuleFileName);
    }
    out.push_back(std::string(KORVEL_MODULE_DIR) + "/" + kSdlModuleFileName);
    return out;
}

struct Loaded {
    const SdlModuleEntry* entry = nullptr;
    std::string problem;
};

// Opened once and never closed: the window system's code lives in it for the rest of the
// process.
const Loaded& Module() {
    // The lambda runs once, on the first call; a failure is cached the same way as a success and
    // is never retried.
    static const Loaded loaded = [] {
        Loaded l;
        std::string tried;
        for (const std::string& path : Candidates()) {
            // Missing files are only collected for the final message. The first existing file
            // decides the outcome: if it fails to open or refuses the fingerprint, no later
            // candidate is tried.
            if (access(path.c_str(), F_OK) != 0) {
                tried += (tried.empty() ? "" : ", ") + path;
                continue;
            }
            // RTLD_NOW resolves every symbol here, so unresolved dependencies fail at open instead
            // of mid-run; the handle is never closed.
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                const char* why = dlerror();
                l.problem = "cannot load the window back end " + path + ": " +
                            (why ? why : "unknown error");
                return l;
            }
            auto entry =
                reinterpret_cast<SdlModuleEntryFunction>(dlsym(handle, kSdlModuleEntryName));
            // A missing entry symbol and a refused fingerprint both leave entry null and give the
            // same message.
            l.entry = entry ? entry(KORVEL_WINDOW_INTERFACE) : nullptr;
            if (l.entry == nullptr) {
                l.problem = "the window back end " + path +
                            " belongs to another build of Korvel ZQ; not using it";
            }
            return l;
        }
        // Reached only when no candidate path exists at all.
        l.problem = "no window back end (" + std::string(kSdlModuleFileName) +
                    ") found; looked for " + tried;
        return l;
    }();
    return loaded;
}

}  // namespace

std::unique_ptr<WindowSystem> LoadSdlWindowSystem(int scale, const Clock& clock,
                                                  std::string& problem) {
    // Cleared first, so a null result with an empty problem means no display was named.
    problem.clear();
    if (!DisplayNamed()) return nullptr;
    const Loaded& module = Module();
    if (module.entry == nullptr) {
        problem = module.problem;
        return nullptr;
    }
    return module.entry->create(scale, clock);
}

std::string SdlModuleVersionText() {
    const Loaded& module = Module();
    // Loads the module even when no display is named.
    if (module.entry == nullptr) return "SDL (not available: " + module.problem + ")";
    return module.entry->version();
}

}  // namespace korvel::platform
