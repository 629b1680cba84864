// Compile speed on a generated project of 20,000+ lines: declarations, procedures and
// functions with parameters, locals and loops, and a main program of assignments,
// conditions, calls and commands.
//
// Two figures: the compiler library's lines per second on the source held in memory (its
// own speed, both passes), and the `korvelc` command against `luac5.4 -p` on the same
// program written line for line in Lua (start-up, reading and writing included), in CPU
// time of the child (user + system), the best of several runs each, interleaved.
// Run: build/bin/bench_compile [--lines=N] [--runs=N] [--korvelc=PATH] [--luac=PATH]

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/child_cpu.h"
#include "compiler/compiler.h"

using namespace korvel;

namespace {

// The benchmark program in both languages, line for line: the same statements (Lua's
// nearest equivalents), so both compilers read the same number of lines of like shape.
struct Sources {
    // The Korvel text, each line ended by CR LF.
    std::string kvt;
    // The Lua text, each line ended by LF alone.
    std::string lua;
    // Lines appended so far; each call of the `line` helper adds one line to both texts, so this
    // is the line count of either.
    int lines = 0;
};

// "V7": built by appending (a prefix literal added in front of a temporary trips a false
// -Wrestrict warning of GCC 12).
std::string Numbered(const char* prefix, int n) {
    std::string s = prefix;
    s += std::to_string(n);
    return s;
}

// Builds 83 header lines, then 21-line procedure-and-function blocks until 62% of the target, then
// BEGIN, two NEW lines, 10-line main blocks until target - 1, then END. Example for 24000: 705
// blocks reach 14888 lines (p = 705), the main part starts at 14891, 911 blocks reach 24001, and
// END makes 24002. The checks fall only between blocks, so the result can pass the target by a few
// lines.
Sources Generate(int target_lines) {
    Sources s;
    // Appending to both texts in one call keeps them line for line.
    auto line = [&](const std::string& kvt, const std::string& lua) {
        s.kvt += kvt;
        s.kvt += "\r\n";
        s.lua += lua;
        s.lua += '\n';
        ++s.lines;
    };
    line("// generated for the compile benchmark", "-- generated for the compile benchmark");
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        line("DEF(V" + n + ", " + n + ")", "V" + n + " = " + n);
    }
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        line("DEFF(FL" + n + ")", "FL" + n + " = 0.0");
    }
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        line("DEFS(ST" + n + ", 'text')", "ST" + n + " = 'text'");
    }
    // Lua's tables start empty and get their rows and entries in the main program, after NEW.
    line("DEFAI(GRID, 20, 20)", "GRID = {}");
    line("DEFAS(NAMES, 40, 100)", "NAMES = {}");
    // Procedures and functions take 62% of the lines, the main program the rest (each
    // segment stays below its 199487-byte limit).
    int p = 0;
    // Tested only between blocks, so this section can end up to 20 lines past 62%.
    while (s.lines < target_lines * 62 / 100) {
        const std::string n = std::to_string(p++);
        line("PROCEDURE PROC" + n + "(A: INTEGER; B: FLOAT; T: STRING)",
             "function PROC" + n + "(A, B, T)");
        line("LOCALS(I, J, K: INTEGER; U: STRING)", "local I, J, K, U = 0, 0, 0, ''");
        line("FOR I := 1 TO A DO", "for I = 1, A do");
        line("  J := J + I * 3 - (A DIV 2) + GRID[1 + I MOD 20, 2]",
             "  J = J + I * 3 - (A // 2) + GRID[1 + I % 20][2]");
        line("  IF J > 100 & I < 50 THEN K := K + 1", "  if J > 100 and I < 50 then K = K + 1 end");
        line("  U := T + 'x' + STR(I, 0)", "  U = T .. 'x' .. tostring(I)");
        line("NEXT(I)", "end");
        line("WHILE K > 0", "while K > 0 do");
        line("  DEC(K)", "  K = K - 1");
        line("  IF K = 5", "  if K == 5 then");
        line("    BREAK", "    break");
        line("  ENDIF", "  end");
        line("WEND", "end");
        line("RETURN", "end");
        line("FUNCTION FUNC" + n + "(X: INTEGER): INTEGER", "function FUNC" + n + "(X)");
        // RESULT is declared local on this line rather than its own, so the Lua text keeps the
        // same line count.
        line("IF X <= 1", "local RESULT if X <= 1 then");
        line("  RESULT := 1", "  RESULT = 1");
        line("ELSE", "else");
        line("  RESULT := X * FUNC" + n + "(X - 1)", "  RESULT = X * FUNC" + n + "(X - 1)");
        line("ENDIF", "end");
        // Lua's `end` here closes the function, matching Korvel's RETURN.
        line("RETURN", "return RESULT end");
    }
    // Lua's `do` opens the block that the final `end` closes, as BEGIN pairs with END.
    line("BEGIN", "do");
    line("NEW(GRID)", "for i = 1, 20 do GRID[i] = {} end");
    line("NEW(NAMES)", "for i = 1, 100 do NAMES[i] = '' end");
    int k = 0;
    // Stops one short of the target so that END fits; a 10-line block started at target - 2 still
    // runs to its end.
    while (s.lines < target_lines - 1) {
        const std::string a = Numbered("V", k % 40), b = Numbered("V", (k + 7) % 40);
        const std::string f = Numbered("FL", k % 20), t = Numbered("ST", k % 20);
        // p is at least one here, because main raises the target to 20000 and the procedure loop
        // runs at least once; e stays between 1 and 100.
        const std::string n = std::to_string(k % p), e = std::to_string(1 + k % 100);
        line(a + " := " + b + " * 3 + (" + a + " - 1) DIV 2 + GRID[2, 3]",
             a + " = " + b + " * 3 + (" + a + " - 1) // 2 + GRID[2][3]");
        line(f + " := " + f + " * 0.5 + " + a + " / 3", f + " = " + f + " * 0.5 + " + a + " / 3");
        line(t + " := " + t + " + 'abc' + NAMES[" + e + "]",
             t + " = " + t + " .. 'abc' .. NAMES[" + e + "]");
        line("IF " + a + " > " + b + " & (" + t + " <> 'x') THEN INC(" + a + ")",
             "if " + a + " > " + b + " and (" + t + " ~= 'x') then " + a + " = " + a + " + 1 end");
        line("PROC" + n + "(" + a + ", " + f + ", " + t + ")",
             "PROC" + n + "(" + a + ", " + f + ", " + t + ")");
        line(b + " := FUNC" + n + "(5) + LEN(" + t + ")",
             b + " = FUNC" + n + "(5) + string.len(" + t + ")");
        line("PRINTAT(10, 20, 'Value: ' + STR(" + a + ", 6))",
             "print(10, 20, 'Value: ' .. string.format('%6d', " + a + "))");
        line("REPEAT", "repeat");
        line("  INC(" + a + ", 2)", "  " + a + " = " + a + " + 2");
        line("UNTIL " + a + " >= 100", "until " + a + " >= 100");
        ++k;
    }
    line("END", "end");
    return s;
}

// True only when every byte was written and the file closed without error.
bool WriteFile(const std::string& path, const std::string& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // The file is closed even after a short write, and both results decide the return.
    return std::fclose(f) == 0 && ok;
}

// The compiler library on the source in memory: the best of five, in seconds.
bool InProcess(const Sources& src, double& best, compiler::Result& r) {
    compiler::Options o;
    // Only a name: read_file ignores the path it gets and hands back the text in memory, so no
    // disk reading is timed.
    o.source = "/bench/GENERATED.KVT";
    o.read_file = [&](const std::string&, std::string& out) {
        out = src.kvt;
        return true;
    };
    // Starts higher than any real time, so the first run sets it.
    best = 1e30;
    for (int run = 0; run < 5; ++run) {
        // Each run compiles into a new image.
        progfile::ProgramImage image;
        auto start = std::chrono::steady_clock::now();
        // r keeps the last run's result, which main reads for the code sizes.
        r = compiler::CompileToImage(o, image);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The first failing run ends the measurement with its error and position.
        if (!r.ok) {
            std::fprintf(stderr, "compile failed: error %d (%s) at line %d:%d\n", r.error,
                         r.message.c_str(), r.line, r.column);
            return false;
        }
        if (s < best) best = s;
    }
    return true;
}

// korvelc and luac side by side on the written sources; false when either failed.
bool SideBySide(const Sources& src, int runs, const std::string& korvelc, const std::string& luac) {
    // mkdtemp replaces the XXXXXX in the string itself, so the created name is left in templ.
    std::string templ = (std::filesystem::temp_directory_path() / "bench_compile.XXXXXX").string();
    if (!::mkdtemp(templ.data())) {
        std::perror("bench_compile: mkdtemp");
        return false;
    }
    const std::string dir = templ;
    const std::string kvt = dir + "/GENERATED.KVT", lua = dir + "/generated.lua";
    const std::string out = dir + "/GENERATED.KV4";
    // Both sources and korvelc's output go into the one folder, which remove_all clears
    // afterwards.
    bool ok = WriteFile(kvt, src.kvt) && WriteFile(lua, src.lua);
    if (!ok) std::fprintf(stderr, "bench_compile: cannot write the sources to %s\n", dir.c_str());
    double best_korvel = 1e30, best_lua = 1e30;
    // Each run times korvelc and then luac, so changing load on the machine hits both alike; the
    // loop stops after the first failing run.
    for (int run = 0; ok && run < runs; ++run) {
        const double k = bench::ChildCpuSeconds({korvelc, "-o", out, kvt});
        const double l = bench::ChildCpuSeconds({luac, "-p", lua});
        // ChildCpuSeconds gives a negative time when the child could not run or failed.
        if (k < 0)
            std::fprintf(stderr, "bench_compile: %s failed on %s\n", korvelc.c_str(), kvt.c_str());
        if (l < 0)
            std::fprintf(stderr, "bench_compile: %s -p failed on %s\n", luac.c_str(), lua.c_str());
        ok = k >= 0 && l >= 0;
        // A failed run's time is folded in too, but it is never printed, because the function then
        // returns false.
        best_korvel = std::min(best_korvel, k);
        best_lua = std::min(best_lua, l);
    }
    std::error_code ec;
    // The error_code form keeps a failed cleanup from throwing; cleanup runs before the result is
    // checked, so the folder goes either way.
    std::filesystem::remove_all(dir, ec);
    if (!ok) return false;
    std::printf("korvelc             %.1f ms CPU (best of %d, %zu bytes)\n", best_korvel * 1000,
                runs, src.kvt.size());
    std::printf("luac5.4 -p          %.1f ms CPU (best of %d, %zu bytes)\n", best_lua * 1000, runs,
                src.lua.size());
    // The floor of one microsecond avoids dividing by zero when luac's time rounds to nothing.
    std::printf("korvelc / luac      %.2f\n", best_korvel / std::max(best_lua, 1e-6));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int target = 24000;
    int runs = 9;
    std::string korvelc, luac;
    // Options are matched one by one without else; unknown arguments are ignored.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::puts(
                "Usage: bench_compile [--lines=N] [--runs=N] [--korvelc=PATH] [--luac=PATH]\n"
                "Compiles a generated source of N lines (default 24000, at least 20000) held in\n"
                "memory, five times, and prints the best time and lines per second. Then writes\n"
                "the program and the same program in Lua to a temporary directory and times\n"
                "korvelc (default: beside this program) against luac -p (default: luac5.4 on\n"
                "the PATH) on them, CPU time, best of N runs (default 9), and prints the ratio.\n"
                "KORVEL_DUMP=kvt or KORVEL_DUMP=lua prints that source instead.");
            return 0;
        }
        // A value atoi cannot read gives 0, which the check after the loop raises to 20000.
        if (a.rfind("--lines=", 0) == 0) target = std::atoi(a.c_str() + 8);
        // Zero or a negative count becomes one run.
        if (a.rfind("--runs=", 0) == 0) runs = std::max(1, std::atoi(a.c_str() + 7));
        if (a.rfind("--korvelc=", 0) == 0) korvelc = a.substr(10);
        if (a.rfind("--luac=", 0) == 0) luac = a.substr(7);
    }
    if (target < 20000) target = 20000;
    const Sources src = Generate(target);
    // Dumping happens before any timing; any value but "lua" dumps the Korvel text.
    if (const char* dump = std::getenv("KORVEL_DUMP")) {
        const std::string& text = std::strcmp(dump, "lua") == 0 ? src.lua : src.kvt;
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    double best = 0;
    compiler::Result r;
    if (!InProcess(src, best, r)) return 1;
    std::printf("source lines        %d\n", src.lines);
    std::printf("code bytes          %u + %u (procedures)\n", r.code_size, r.procedure_size);
    std::printf("best of 5           %.1f ms (two passes, in memory)\n", best * 1000);
    std::printf("lines per second    %.0f\n", src.lines / best);
    // Flushed so the in-memory figures are out before the child processes start.
    std::fflush(stdout);

    if (korvelc.empty()) {
        std::error_code ec;
        // Without --korvelc, korvelc is looked for in the folder of this executable; if the link
        // cannot be read, korvelc stays empty and the comparison is skipped below.
        auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) korvelc = (self.parent_path() / "korvelc").string();
    }
    if (luac.empty()) luac = bench::FindOnPath("luac5.4");
    // A missing tool is reported as skipped and the exit status stays 0, since the in-memory
    // figures were already printed.
    if (korvelc.empty() || ::access(korvelc.c_str(), X_OK) != 0) {
        std::printf("korvelc / luac      skipped: no korvelc (--korvelc=PATH)\n");
        return 0;
    }
    if (luac.empty() || ::access(luac.c_str(), X_OK) != 0) {
        std::printf("korvelc / luac      skipped: no luac5.4 on the PATH (--luac=PATH)\n");
        return 0;
    }
    return SideBySide(src, runs, korvelc, luac) ? 0 : 1;
}
