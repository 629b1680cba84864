// The loader of the SDL back end module: the module is opened only when a display is
// named, and a missing, broken or foreign module leaves a message instead of a crash.
// The loader keeps what it found for the rest of the process, so every case runs in a
// child process of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/window_module.h"

namespace korvel::platform {
namespace {

bool Mapped(const std::string& name_part) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(name_part) != std::string::npos) return true;
    }
    return false;
}

struct Outcome {
    bool window = false;  // a window system came back
    std::string problem;
    bool sdl_mapped_before = false;
    bool sdl_mapped_after = false;
    std::string version;
};

// Runs the loader in a child with the given environment (empty value: unset).
Outcome LoadInChild(const std::vector<std::pair<std::string, std::string>>& env, bool ask_version) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        for (const auto& [name, value] : env) {
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        std::ostringstream out;
        out << Mapped("libSDL2") << '\n';
        if (ask_version) {
            const std::string version = SdlModuleVersionText();
            out << "0\n\n" << Mapped("libSDL2") << '\n' << version;
        } else {
            VirtualClock clock;
            std::string problem;
            const bool window = LoadSdlWindowSystem(1, clock, problem) != nullptr;
            out << window << '\n' << problem << '\n' << Mapped("libSDL2") << '\n';
        }
        const std::string text = out.str();
        const ssize_t written = write(fds[1], text.data(), text.size());
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome o;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    o.sdl_mapped_before = line == "1";
    std::getline(in, line);
    o.window = line == "1";
    std::getline(in, o.problem);
    std::getline(in, line);
    o.sdl_mapped_after = line == "1";
    std::getline(in, o.version);
    return o;
}

// Nothing of the display set but what a case names.
std::vector<std::pair<std::string, std::string>> Env(const std::string& module,
                                                     const std::string& display = {},
                                                     const std::string& driver = {}) {
    return {{"KORVEL_SDL_MODULE", module},
            {"DISPLAY", display},
            {"WAYLAND_DISPLAY", ""},
            {"SDL_VIDEODRIVER", driver}};
}

std::string NotAModule() {
    const std::string path = testing::TempDir() + "not_a_module.so";
    std::ofstream(path) << "this is text, not a shared object\n";
    return path;
}

TEST(WindowModuleTest, LoadsOnlyWithADisplayAndExplainsEveryFailure) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> env;
        const char* problem;  // a part of the message; "" for none
        bool sdl_loaded;
    };
    const std::string real = KORVEL_TEST_SDL_MODULE;
    const Case cases[] = {
        {"no display: not even a missing module is noticed", Env("/nonexistent/libkorvel_sdl.so"),
         "", false},
        {"no display: the real module stays unopened", Env(real), "", false},
        {"missing module", Env("/nonexistent/libkorvel_sdl.so", ":987"),
         "no window back end (libkorvel_sdl.so) found; looked for /nonexistent/libkorvel_sdl.so",
         false},
        {"a file that is no module", Env(NotAModule(), ":987"), "cannot load the window back end",
         false},
        {"a module of another build", Env(KORVEL_TEST_FOREIGN_MODULE, ":987"),
         "belongs to another build", false},
        // A display named only through a driver nobody can see: the module opens SDL,
        // which is how we know it was loaded, and declines.
        {"the real module", Env(real, "", "offscreen"), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = LoadInChild(c.env, false);
        EXPECT_FALSE(o.sdl_mapped_before) << "this test must not link SDL itself";
        EXPECT_FALSE(o.window);
        if (*c.problem == '\0') {
            EXPECT_EQ(o.problem, "");
        } else {
            EXPECT_NE(o.problem.find(c.problem), std::string::npos) << o.problem;
        }
        EXPECT_EQ(o.sdl_mapped_after, c.sdl_loaded);
    }
}

TEST(WindowModuleTest, VersionTextComesFromTheModuleOrNamesTheProblem) {
    const Outcome found = LoadInChild(Env(KORVEL_TEST_SDL_MODULE), true);
    EXPECT_EQ(found.version.rfind("SDL 2.", 0), 0u) << found.version;
    EXPECT_TRUE(found.sdl_mapped_after);

    const Outcome missing = LoadInChild(Env("/nonexistent/libkorvel_sdl.so"), true);
    EXPECT_EQ(missing.version.rfind("SDL (not available: no window back end", 0), 0u)
        << missing.version;
    EXPECT_FALSE(missing.sdl_mapped_after);
}

}  // namespace
}  // namespace korvel::platform
