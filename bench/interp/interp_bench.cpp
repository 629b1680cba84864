// Instructions per second of the command loop on a few typical loops, each built twice:
// with the test assembler and as a Korvel ZQ program compiled by the compiler library.
// Run: build/bin/bench_interp
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "../../tests/unit/interp/bytecode.h"
#include "compiler/compiler.h"
#include "interp/core.h"
#include "interp/engine.h"
#include "platform/clock.h"
#include "progfile/reader.h"

using namespace korvel;
using namespace korvel::testing;

namespace {

constexpr int kLet = 97, kInc = 91, kFor = 131, kNext = 132, kCall = 117, kReturn = 116, kEnd = 9;
constexpr int kIterations = 2'000'000;

struct Case {
    const char* name;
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
    if ((m.err.word & interp::kErrorMask) != 0 || m.err.library_error != 0) {
        std::fprintf(stderr, "%s: program failed (error %u, fault %u)\n", c.name,
                     m.err.word & interp::kErrorMask, m.err.library_error);
        return 0;
    }
    double instructions = static_cast<double>(kIterations) * (c.per_iteration + 1);
    return instructions / seconds;
}

// The loop as a Korvel ZQ source: the same FOR loop around the case's body, the same
// procedure and function.
double MeasureKorvel(const Case& c) {
    std::string source =
        "DEF(I)\nDEF(X)\nDEFF(F)\nDEFS(S)\nDEFAI(ARR, 10)\n"
        "PROCEDURE P(N: INTEGER)\nX := N\nRETURN\n"
        "FUNCTION FN(N: INTEGER): INTEGER\nRESULT := N + 1\nRETURN\n"
        "BEGIN\nNEW(ARR)\n"
        "FOR I := 1 TO " +
        std::to_string(kIterations) + " DO\n" + c.korvel + "\nNEXT(I)\nEND\n";
    compiler::Options o;
    o.source = "/bench/LOOP.KVT";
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
    Bytes bytes = progfile::BuildProgramBytes(image);
    progfile::MemorySource src(bytes);
    progfile::Program p;
    if (!progfile::ReadMainProgram(src, p).ok) return 0;
    return Run(c, std::move(p));
}

double Measure(const Case& c) {
    ProgramBuilder b;
    uint8_t i = b.AddInt();
    uint8_t counter = b.AddInt();
    b.AddInt();
    b.main.Emit(161, {WholeField(1), Int(4), Int(1), Int(10)});  // NEW for the field loop
    b.main.Emit(kFor, {IVar(i), Int(1), IVar(counter), Int32(kIterations), Int(1)});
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

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::puts(
            "Usage: bench_interp\nPrints instructions per second of the interpreter on typical "
            "loops,\nonce built with the test assembler and once compiled from Korvel ZQ.");
        return 0;
    }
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
    for (const auto& c : cases) {
        double ips = Measure(c);
        double korvel = MeasureKorvel(c);
        std::printf("%-20s %15.0f %15.0f\n", c.name, ips, korvel);
    }
    return 0;
}
