// Start-up cost: the CPU time (user + system) of `kor4play --headless` on an empty
// program, side by side with `lua5.4 -e ''` when Lua is on the path, the best of N
// interleaved runs each, and the ratio. The floor every process pays (`true`) is shown
// for scale, as is a program that prints one line, which is what starting the font
// libraries costs on top.
// Run: build/bin/bench_startup [--runs=N] [--kor4play=PATH] [--lua=PATH]
//      [--max-ratio=R]   (exit status 1 when the empty program exceeds R times Lua's time)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/child_cpu.h"
#include "../common/compile_program.h"
#include "../common/usage.h"

namespace {

namespace fs = std::filesystem;

struct Row {
    const char* name;
    std::vector<std::string> argv;
    double best = 1e9;
};

}  // namespace

int main(int argc, char** argv) {
    if (korvel::bench::AnswerHelp(
            argc, argv,
            "Usage: bench_startup [--runs=N] [--kor4play=PATH] [--lua=PATH] [--max-ratio=R]\n"
            "Starts kor4play --headless on an empty program and lua5.4 -e '' N times each\n"
            "(default 20), interleaved, and prints the best CPU times (with `true` and a\n"
            "program that prints one line for scale) and the ratio to Lua's; with\n"
            "--max-ratio, exits 1 when the empty program takes more than R times Lua's.\n"))
        return 0;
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
    if (lua.empty()) lua = korvel::bench::FindOnPath("lua5.4");
    const std::string floor = korvel::bench::FindOnPath("true");

    const fs::path dir = fs::temp_directory_path() / ("korvel-startup-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path empty, text;
    const bool compiled =
        korvel::bench::CompileProgram(dir, "EMPTY", "BEGIN\nEND\n", empty) &&
        korvel::bench::CompileProgram(dir, "TEXT", "BEGIN\nPRINT('Hello')\nEND\n", text);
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
            const double t = korvel::bench::ChildCpuSeconds(r.argv);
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
