// Lines per second of the compiler on a generated project of 20,000+ lines: declarations,
// procedures and functions with parameters, locals and loops, and a main program of
// assignments, conditions, calls and commands. The sources are held in memory so the
// figure is the compiler's own. Run: build/bin/bench_compile [--lines=N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compiler/compiler.h"

using namespace korvel;

namespace {

std::string Generate(int target_lines, int& lines) {
    std::string s;
    lines = 0;
    auto line = [&](const std::string& text) {
        s += text;
        s += "\r\n";
        ++lines;
    };
    line("// generated for the compile benchmark");
    for (int i = 0; i < 40; ++i)
        line("DEF(V" + std::to_string(i) + ", " + std::to_string(i) + ")");
    for (int i = 0; i < 20; ++i)
        line("DEFF(FL" + std::to_string(i) + ")");
    for (int i = 0; i < 20; ++i)
        line("DEFS(ST" + std::to_string(i) + ", 'text')");
    line("DEFAI(GRID, 20, 20)");
    line("DEFAS(NAMES, 40, 100)");
    // Procedures and functions take 62% of the lines, the main program the rest (each
    // segment stays below its 199487-byte limit).
    int p = 0;
    while (lines < target_lines * 62 / 100) {
        std::string n = std::to_string(p++);
        line("PROCEDURE PROC" + n + "(A: INTEGER; B: FLOAT; T: STRING)");
        line("LOCALS(I, J, K: INTEGER; U: STRING)");
        line("FOR I := 1 TO A DO");
        line("  J := J + I * 3 - (A DIV 2) + GRID[1 + I MOD 20, 2]");
        line("  IF J > 100 & I < 50 THEN K := K + 1");
        line("  U := T + 'x' + STR(I, 0)");
        line("NEXT(I)");
        line("WHILE K > 0");
        line("  DEC(K)");
        line("  IF K = 5");
        line("    BREAK");
        line("  ENDIF");
        line("WEND");
        line("RETURN");
        line("FUNCTION FUNC" + n + "(X: INTEGER): INTEGER");
        line("IF X <= 1");
        line("  RESULT := 1");
        line("ELSE");
        line("  RESULT := X * FUNC" + n + "(X - 1)");
        line("ENDIF");
        line("RETURN");
    }
    line("BEGIN");
    line("NEW(GRID)");
    line("NEW(NAMES)");
    int k = 0;
    while (lines < target_lines - 1) {
        std::string a = "V" + std::to_string(k % 40), b = "V" + std::to_string((k + 7) % 40);
        std::string f = "FL" + std::to_string(k % 20), t = "ST" + std::to_string(k % 20);
        std::string n = std::to_string(k % p);
        line(a + " := " + b + " * 3 + (" + a + " - 1) DIV 2 + GRID[2, 3]");
        line(f + " := " + f + " * 0.5 + " + a + " / 3");
        line(t + " := " + t + " + 'abc' + NAMES[" + std::to_string(1 + k % 100) + "]");
        line("IF " + a + " > " + b + " & (" + t + " <> 'x') THEN INC(" + a + ")");
        line("PROC" + n + "(" + a + ", " + f + ", " + t + ")");
        line(b + " := FUNC" + n + "(5) + LEN(" + t + ")");
        line("PRINTAT(10, 20, 'Value: ' + STR(" + a + ", 6))");
        line("REPEAT");
        line("  INC(" + a + ", 2)");
        line("UNTIL " + a + " >= 100");
        ++k;
    }
    line("END");
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    int target = 24000;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::puts(
                "Usage: bench_compile [--lines=N]\n"
                "Compiles a generated source of N lines (default 24000, at least 20000) held in\n"
                "memory, five times, and prints the best time and lines per second.");
            return 0;
        }
        if (a.rfind("--lines=", 0) == 0) target = std::atoi(a.c_str() + 8);
    }
    if (target < 20000) target = 20000;
    int lines = 0;
    const std::string source = Generate(target, lines);
    if (std::getenv("KORVEL_DUMP")) std::fwrite(source.data(), 1, source.size(), stdout);
    compiler::Options o;
    o.source = "/bench/GENERATED.KVT";
    o.read_file = [&](const std::string&, std::string& out) {
        out = source;
        return true;
    };
    double best = 1e30;
    compiler::Result r;
    for (int run = 0; run < 5; ++run) {
        progfile::ProgramImage image;
        auto start = std::chrono::steady_clock::now();
        r = compiler::CompileToImage(o, image);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!r.ok) {
            std::fprintf(stderr, "compile failed: error %d (%s) at line %d:%d\n", r.error,
                         r.message.c_str(), r.line, r.column);
            return 1;
        }
        if (s < best) best = s;
    }
    std::printf("source lines        %d\n", lines);
    std::printf("code bytes          %u + %u (procedures)\n", r.code_size, r.procedure_size);
    std::printf("best of 5           %.1f ms (two passes)\n", best * 1000);
    std::printf("lines per second    %.0f\n", lines / best);
    return 0;
}
