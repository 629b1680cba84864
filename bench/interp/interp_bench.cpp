// Instructions per second of the command loop on a few typical loops, each built twice:
// with the test assembler and as a Korvel ZQ program compiled by the compiler library.
//
// Then, when `lua5.4` is on the path, the same loops as whole programs side by side with
// Lua 5.4, line for line (Korvel's global variables are Lua globals, parameters and
// locals are Lua locals): `kor4play --headless` on the compiled program against `lua5.4`
// on the script, CPU time of the child (user + system, start-up included), the best of
// several interleaved runs each, and the ratio. An empty program measures start-up.
// Run: build/bin/bench_interp [--runs=N] [--iterations=N] [--kor4play=PATH] [--lua=PATH]
//      [--no-lua]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../../tests/unit/interp/bytecode.h"
#include "../common/child_cpu.h"
#include "compiler/compiler.h"
#include "interp/core.h"
#include "interp/engine.h"
#include "platform/clock.h"
#include "progfile/reader.h"

using namespace korvel;
using namespace korvel::testing;

namespace {

// Instruction codes used with the test assembler, named as LET, INC, FOR, NEXT, CALL, RETURN and
// END.
constexpr int kLet = 97, kInc = 91, kFor = 131, kNext = 132, kCall = 117, kReturn = 116, kEnd = 9;
// Loop passes for the in-process measurements; the side-by-side programs use --iterations instead,
// 5,000,000 by default.
constexpr int kIterations = 2'000'000;

// One measured loop: `body` emits the loop body through the builder, given the slots of the loop
// variable and the counter, and `korvel` holds the same body as source text.
struct Case {
    const char* name;
    // This counts the body only; Run adds one per pass for the NEXT.
    int per_iteration;  // instructions executed per loop pass
    std::function<void(ProgramBuilder&, uint8_t i, uint8_t counter)> body;
    const char* korvel;  // the same loop body in Korvel ZQ
};

// Runs a loaded program and returns instructions per second.
double Run(const Case& c, progfile::Program&& p) {
    interp::DispatchTable table;
    interp::RegisterCore(table);
    interp::Host host;
    platform::VirtualClock clock;
    interp::Machine m;
    table.Attach(m);
    m.host = &host;
    m.clock = &clock;
    interp::ResetMachine(m);
    interp::InstallProgram(m, std::move(p));
    auto start = std::chrono::steady_clock::now();
    interp::Run(m);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // On any error bit or library error, the case prints its error and scores 0 i/s instead of a
    // rate.
    if ((m.err.word & interp::kErrorMask) != 0 || m.err.library_error != 0) {
        std::fprintf(stderr, "%s: program failed (error %u, fault %u)\n", c.name,
                     m.err.word & interp::kErrorMask, m.err.library_error);
        return 0;
    }
    // Passes times (body + NEXT); the FOR, NEW and END run once and are left out. For example,
    // integer arithmetic gives 2,000,000 x (2 + 1) = 6,000,000 instructions, and if they take 0.5
    // s the result is 12,000,000 i/s.
    double instructions = static_cast<double>(kIterations) * (c.per_iteration + 1);
    return instructions / seconds;
}

// The loop as a Korvel ZQ source: the same FOR loop around the case's body, the same
// procedure and function.
double MeasureKorvel(const Case& c) {
    // Every case gets the same declarations, so any body can use I, X, F, S, ARR, P or FN.
    // NEW(ARR) runs before the loop, as the assembler version emits NEW before its FOR.
    std::string source =
        "DEF(I)\nDEF(X)\nDEFF(F)\nDEFS(S)\nDEFAI(ARR, 10)\n"
        "PROCEDURE P(N: INTEGER)\nX := N\nRETURN\n"
        "FUNCTION FN(N: INTEGER): INTEGER\nRESULT := N + 1\nRETURN\n"
        "BEGIN\nNEW(ARR)\n"
        "FOR I := 1 TO " +
        std::to_string(kIterations) + " DO\n" + c.korvel + "\nNEXT(I)\nEND\n";
    compiler::Options o;
    o.source = "/bench/LOOP.KVT";
    // Hands back the in-memory source for whatever path it is asked for, so nothing is read from
    // disk and o.source serves only as a name.
    o.read_file = [&](const std::string&, std::string& out) {
        out = source;
        return true;
    };
    progfile::ProgramImage image;
    compiler::Result r = compiler::CompileToImage(o, image);
    if (!r.ok) {
        std::fprintf(stderr, "%s: compile error %d %s at line %d\n", c.name, r.error,
                     r.message.c_str(), r.line);
        return 0;
    }
    // The image is turned into file bytes and read back through ReadMainProgram, the same loading
    // path the assembler version takes.
    Bytes bytes = progfile::BuildProgramBytes(image);
    progfile::MemorySource src(bytes);
    progfile::Program p;
    if (!progfile::ReadMainProgram(src, p).ok) return 0;
    return Run(c, std::move(p));
}

// Slot order: the loop variable, the counter and a third integer are added before any variables
// the body adds.
double Measure(const Case& c) {
    ProgramBuilder b;
    uint8_t i = b.AddInt();
    uint8_t counter = b.AddInt();
    b.AddInt();
    b.main.Emit(161, {WholeField(1), Int(4), Int(1), Int(10)});  // NEW for the field loop
    b.main.Emit(kFor, {IVar(i), Int(1), IVar(counter), Int32(kIterations), Int(1)});
    // `top` is taken after the FOR, so each NEXT jumps back to the body and not to the FOR.
    Label top = b.main.Here();
    c.body(b, i, counter);
    b.main.Emit(kNext, {IVar(i), IVar(counter), Jump(top)});
    b.main.Emit(kEnd);
    Bytes bytes = b.Build();
    progfile::MemorySource src(bytes);
    progfile::Program p;
    if (!progfile::ReadMainProgram(src, p).ok) return 0;
    return Run(c, std::move(p));
}

// --- side by side with Lua ---

struct Pair {
    // An empty `lua` script is run as `lua -e ""`, which measures Lua's start-up alone.
    const char* name;
    std::string korvel;  // whole program
    std::string lua;
};

std::vector<Pair> LuaPairs(long n) {
    const std::string count = std::to_string(n);
    // FIB(k) makes 2 FIB(k + 1) - 1 calls: the largest k with at most n of them.
    long k = 1;
    // a and b walk consecutive Fibonacci numbers, and each pass checks whether FIB(k + 1) still
    // fits within n calls. For n = 10, the checks see 3, 5 and 9, which all fit, then 15, which
    // does not, so k = 4 and FIB(4) makes 9 calls.
    for (long a = 1, b = 2; 2 * b - 1 <= n; ++k) {
        const long c = a + b;
        a = b;
        b = c;
    }
    const std::string depth = std::to_string(k);
    // The branches program does 100 WHILE passes per round, so n / 100 rounds give about n inner
    // passes; n = 5,000,000 gives 50,000 rounds.
    const std::string rounds = std::to_string(std::max(1L, n / 100));
    const std::string decl =
        "DEF(I)\nDEF(X)\nDEFF(F)\nDEFS(S)\nDEFAI(ARR, 10)\n"
        "PROCEDURE P(N: INTEGER)\nX := N\nRETURN\n"
        "FUNCTION FN(N: INTEGER): INTEGER\nRESULT := N + 1\nRETURN\n"
        "BEGIN\nNEW(ARR)\n";
    // Ends by opening a `do` block; `loop` closes it with the second "end" after the for loop's
    // own.
    const std::string lua_decl =
        "X = 0\nF = 0.0\nS = ''\nARR = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}\n"
        "function P(N)\nX = N\nend\n"
        "function FN(N)\nlocal RESULT = N + 1\nreturn RESULT\nend\n"
        "do\n";
    // Wraps one body in the FOR loop of each language, both counting from 1 to n.
    auto loop = [&](const char* name, const std::string& k, const std::string& l) {
        return Pair{name, decl + "FOR I := 1 TO " + count + " DO\n" + k + "\nNEXT(I)\nEND\n",
                    lua_decl + "for I = 1, " + count + " do\n" + l + "\nend\nend\n"};
    };
    return {
        loop("integer", "X := X + I * 3\nINC(X)", "X = X + I * 3\nX = X + 1"),
        loop("float", "F := F * 0.5 + I", "F = F * 0.5 + I"),
        loop("string", "S := 'Hello ' + 'World'\nS := S + '!'",
             "S = 'Hello ' .. 'World'\nS = S .. '!'"),
        loop("array", "ARR[5] := ARR[5] + I", "ARR[5] = ARR[5] + I"),
        loop("procedure call", "P(I)", "P(I)"),
        loop("function call", "X := FN(I)", "X = FN(I)"),
        // Recursion with a condition in the body, about n calls in all.
        Pair{"recursion",
             "DEF(X)\nFUNCTION FIB(K: INTEGER): INTEGER\nIF K < 2\nRESULT := K\nELSE\n"
             "RESULT := FIB(K - 1) + FIB(K - 2)\nENDIF\nRETURN\nBEGIN\nX := FIB(" +
                 depth + ")\nEND\n",
             "X = 0\nfunction FIB(K)\nlocal RESULT\nif K < 2 then\nRESULT = K\nelse\n"
             "RESULT = FIB(K - 1) + FIB(K - 2)\nend\nreturn RESULT\nend\nX = FIB(" +
                 depth + ")\n"},
        // Branches: a WHILE loop inside the FOR loop, a condition with ELSE, n rounds.
        Pair{"branches",
             "DEF(I)\nDEF(J)\nDEF(C)\nDEF(K)\nBEGIN\nFOR I := 1 TO " + rounds +
                 " DO\nJ := 0\nWHILE J < 100\nK := J MOD 7\nIF K = 3\nC := C + J\nELSE\n"
                 "C := C - 1\nENDIF\nINC(J)\nWEND\nNEXT(I)\nEND\n",
             "I = 0\nJ = 0\nC = 0\nK = 0\nfor I = 1, " + rounds +
                 " do\nJ = 0\nwhile J < 100 do\nK = J % 7\nif K == 3 then\nC = C + J\nelse\n"
                 "C = C - 1\nend\nJ = J + 1\nend\nend\n"},
        Pair{"empty program", "BEGIN\nEND\n", ""},
    };
}

// Every pair reuses the same three file names in a directory named by process id, each one
// overwritten by the next pair. Within a run, kor4play and lua go one after the other, so a busy
// moment hits both.
int SideBySide(const std::string& kor4play, const std::string& lua, int runs, long n) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("korvel-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::printf("\nside by side with %s (CPU time, best of %d runs, %ld iterations)\n", lua.c_str(),
                runs, n);
    std::printf("%-16s %12s %12s %8s\n", "program", "korvel s", "lua s", "ratio");
    int failures = 0;
    for (const Pair& p : LuaPairs(n)) {
        const fs::path source = dir / "LOOP.KVT";
        const fs::path program = dir / "LOOP.KV4";
        const fs::path script = dir / "loop.lua";
        std::ofstream(source, std::ios::binary) << p.korvel;
        std::ofstream(script, std::ios::binary) << p.lua;
        compiler::Options o;
        o.source = source.string();
        o.output = program.string();
        compiler::Result r = compiler::Compile(o);
        if (!r.ok) {
            std::fprintf(stderr, "%s: compile error %d %s\n", p.name, r.error, r.message.c_str());
            ++failures;
            continue;
        }
        double best_k = 1e9, best_l = 1e9;
        for (int i = 0; i < runs; ++i) {
            const double k = bench::ChildCpuSeconds({kor4play, "--headless", program.string()});
            // The empty pair runs lua on an empty -e chunk, so that row measures start-up alone.
            const double l = p.lua.empty() ? bench::ChildCpuSeconds({lua, "-e", ""})
                                           : bench::ChildCpuSeconds({lua, script.string()});
            // A failed run stops the rest of this pair's runs; its row is still printed from the
            // runs before it.
            if (k < 0 || l < 0) {
                std::fprintf(stderr, "%s: a run failed\n", p.name);
                ++failures;
                break;
            }
            best_k = std::min(best_k, k);
            best_l = std::min(best_l, l);
        }
        // A ratio below 1 means Korvel took less CPU time; it is 0 when Lua measured 0.
        std::printf("%-16s %12.4f %12.4f %7.2fx\n", p.name, best_k, best_l,
                    best_l > 0 ? best_k / best_l : 0.0);
    }
    fs::remove_all(dir);
    // Exit status 1 if any pair failed to compile or run.
    return failures == 0 ? 0 : 1;
}

}  // namespace

// Options are read first, and --help exits before any measuring.
int main(int argc, char** argv) {
    int runs = 7;
    long iterations = 5'000'000;
    bool with_lua = true;
    std::string kor4play, lua;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::puts(
                "Usage: bench_interp [--runs=N] [--iterations=N] [--kor4play=PATH] [--lua=PATH]\n"
                "                    [--no-lua]\n"
                "Prints instructions per second of the interpreter on typical loops, once built\n"
                "with the test assembler and once compiled from Korvel ZQ; then, when lua5.4 is\n"
                "found, runs the same loops as programs side by side with Lua 5.4 and prints the\n"
                "CPU time ratios (start-up included; below 1 means faster than Lua).");
            return 0;
        }
        if (a.rfind("--runs=", 0) == 0)
            runs = std::max(1, std::atoi(a.c_str() + 7));
        else if (a.rfind("--iterations=", 0) == 0)
            iterations = std::max(1L, std::atol(a.c_str() + 13));
        else if (a.rfind("--kor4play=", 0) == 0)
            kor4play = a.substr(11);
        else if (a.rfind("--lua=", 0) == 0)
            lua = a.substr(6);
        else if (a == "--no-lua")
            with_lua = false;
        else {
            std::fprintf(stderr, "bench_interp: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    // per_iteration counts the instructions the body emits and runs on each pass: LET and INC give
    // 2, a call gives CALL plus the callee's LET and RETURN, which is 3.
    const Case cases[] = {
        {"integer arithmetic", 2,
         [](ProgramBuilder& b, uint8_t i, uint8_t) {
             uint8_t x = b.AddInt();
             b.main.Emit(kLet, {IVar(x), IExpr({IVar(x), O(kAdd), IVar(i), O(kMul), Int(3)})});
             b.main.Emit(kInc, {IVar(x), Int(1)});
         },
         "X := X + I * 3\nINC(X)"},
        {"float arithmetic", 1,
         [](ProgramBuilder& b, uint8_t i, uint8_t) {
             uint8_t f = b.AddFloat();
             b.main.Emit(kLet, {FVar(f), FExpr({FVar(f), O(kMul), Flt(0.5f), O(kAdd), IVar(i)})});
         },
         "F := F * 0.5 + I"},
        {"string building", 2,
         [](ProgramBuilder& b, uint8_t, uint8_t) {
             uint8_t s = b.AddString();
             b.main.Emit(kLet, {SVar(s), StrExpr({Str("Hello "), Str("World")})});
             b.main.Emit(kLet, {SVar(s), StrExpr({SVar(s), Ch('!')})});
         },
         "S := 'Hello ' + 'World'\nS := S + '!'"},
        {"field access", 1,
         [](ProgramBuilder& b, uint8_t i, uint8_t) {
             b.main.Emit(kLet, {Elem(1, {Int(5)}), IExpr({Elem(1, {Int(5)}), O(kAdd), IVar(i)})});
         },
         "ARR[5] := ARR[5] + I"},
        {"procedure call", 3,
         [](ProgramBuilder& b, uint8_t i, uint8_t) {
             uint8_t x = b.AddInt();
             // The procedure goes into the procs section; the label marks its first instruction,
             // and the CALL in the main loop jumps to it.
             Label proc = b.procs.Here();
             b.procs.Emit(kLet, {IVar(x), FrameInt(0)});
             b.procs.Emit(kReturn);
             b.main.Emit(kCall, {Jump(proc), FrameOps(4, {{0x40, 0, IVar(i)}})});
         },
         "P(I)"},
        {"function call", 3,
         [](ProgramBuilder& b, uint8_t i, uint8_t) {
             uint8_t x = b.AddInt();
             Label fn = b.procs.Here();
             b.procs.Emit(kLet, {FrameInt(4), IExpr({FrameInt(0), O(kAdd), Int(1)})});
             b.procs.Emit(kReturn);
             b.main.Emit(kLet, {IVar(x), Call(0x15, fn, FrameOps(8, {{0x40, 0, IVar(i)}}))});
         },
         "X := FN(I)"},
    };
    std::printf("%-20s %15s %15s\n", "loop", "bytecode i/s", "korvel i/s");
    // Each case is measured twice, built by the assembler and compiled from source, and both rates
    // go on one line.
    for (const auto& c : cases) {
        double ips = Measure(c);
        double korvel = MeasureKorvel(c);
        std::printf("%-20s %15.0f %15.0f\n", c.name, ips, korvel);
    }
    if (!with_lua) return 0;
    // Lua is looked up on the path only when --lua did not name it.
    if (lua.empty()) lua = bench::FindOnPath("lua5.4");
    if (lua.empty()) {
        std::puts("\nlua5.4 not found: no side-by-side figures");
        return 0;
    }
    // Without --kor4play, it is taken from the directory of this executable, found through
    // /proc/self/exe.
    if (kor4play.empty()) {
        kor4play =
            (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kor4play").string();
    }
    return SideBySide(kor4play, lua, runs, iterations);
}
