// Start-up cost: the CPU time (user + system) of `kor4play --headless` on an empty
// program, side by side with `lua5.4 -e ''` when Lua is on the path, the best of N
// interleaved runs each, and the ratio. The floor every process pays (`true`) is shown
// for scale, as is a program that prints one line, which is what starting the font
// libraries costs on top.
// Run: build/bin/bench_startup [--runs=N] [--kor4play=PATH] [--lua=PATH]
//      [--max-ratio=R]   (exit status 1 when the empty program exceeds R times Lua's time)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// CPU seconds a child spends on `argv`; negative when it could not run or failed.
double ChildCpu(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        const std::string candidate = p.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

bool Compile(const fs::path& dir, const char* name, const std::string& text, fs::path& program) {
    const fs::path source = dir / (std::string(name) + ".KVT");
    program = dir / (std::string(name) + ".KV4");
    std::ofstream(source, std::ios::binary) << text;
    korvel::compiler::Options o;
    o.source = source.string();
    o.output = program.string();
    const korvel::compiler::Result r = korvel::compiler::Compile(o);
    if (!r.ok) {
        std::fprintf(stderr, "%s: compile error %d %s\n", name, r.error, r.message.c_str());
    }
    return r.ok;
}

struct Row {
    const char* name;
    std::vector<std::string> argv;
    double best = 1e9;
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    double max_ratio = 0;
    std::string kor4play, lua;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--runs=", 0) == 0) {
            runs = std::max(1, std::atoi(a.c_str() + 7));
        } else if (a.rfind("--kor4play=", 0) == 0) {
            kor4play = a.substr(11);
        } else if (a.rfind("--lua=", 0) == 0) {
            lua = a.substr(6);
        } else if (a.rfind("--max-ratio=", 0) == 0) {
            max_ratio = std::atof(a.c_str() + 12);
        } else {
            std::fprintf(stderr,
                         "Usage: bench_startup [--runs=N] [--kor4play=PATH] [--lua=PATH] "
                         "[--max-ratio=R]\n");
            return 2;
        }
    }
    if (kor4play.empty())
        kor4play = (fs::read_symlink("/proc/self/exe").parent_path() / "kor4play").string();
    if (lua.empty()) lua = FindOnPath("lua5.4");
    const std::string floor = FindOnPath("true");

    const fs::path dir = fs::temp_directory_path() / ("korvel-startup-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path empty, text;
    const bool compiled = Compile(dir, "EMPTY", "BEGIN\nEND\n", empty) &&
                          Compile(dir, "TEXT", "BEGIN\nPRINT('Hello')\nEND\n", text);
    if (!compiled) {
        fs::remove_all(dir);
        return 1;
    }

    std::vector<Row> rows;
    if (!floor.empty()) rows.push_back({"process (true)", {floor}});
    if (!lua.empty()) rows.push_back({"lua5.4 -e ''", {lua, "-e", ""}});
    rows.push_back({"empty program", {kor4play, "--headless", empty.string()}});
    rows.push_back({"one PRINT", {kor4play, "--headless", text.string()}});
    // Interleaved, so a busy moment on the machine falls on every row alike.
    int failures = 0;
    for (int i = 0; i < runs && failures == 0; ++i) {
        for (Row& r : rows) {
            const double t = ChildCpu(r.argv);
            if (t < 0) {
                std::fprintf(stderr, "%s: a run failed\n", r.name);
                ++failures;
                break;
            }
            r.best = std::min(r.best, t);
        }
    }
    fs::remove_all(dir);
    if (failures != 0) return 1;

    std::printf("start-up, CPU time (user + system), best of %d runs\n", runs);
    double lua_best = 0, empty_best = 0;
    for (const Row& r : rows) {
        std::printf("%-16s %9.2f ms\n", r.name, r.best * 1e3);
        if (r.argv[0] == lua) lua_best = r.best;
        if (std::string(r.name) == "empty program") empty_best = r.best;
    }
    if (lua_best <= 0) {
        std::printf("lua5.4 not found: no ratio\n");
        return 0;
    }
    const double ratio = empty_best / lua_best;
    std::printf("empty program / lua5.4: %.2fx\n", ratio);
    if (max_ratio > 0 && ratio > max_ratio) {
        std::printf("above the limit of %.2fx\n", max_ratio);
        return 1;
    }
    return 0;
}
