// Text and profile files as programs read them: READTEXT into fields of two widths (all
// lines, and a window of lines), READINISTRING and READININUM, over the fuzzed bytes as a
// file. An input whose first byte is odd is repeated past 200 000 bytes, so the reader's
// chunked path for large files is fuzzed too.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "interp/core.h"
#include "interp/engine.h"
#include "interp/frames.h"
#include "interp/player.h"
#include "platform/clock.h"
#include "progfile/reader.h"
#include "progfile/source.h"
#include "progfile/writer.h"
#include "runtime/data/data.h"
#include "support.h"

namespace {

using namespace korvel;

const char kProgram[] =
    "DEFAS(LINES, 255, 40)\n"
    "DEFAS(SHORT, 3, 5)\n"
    "DEFS(S)\nDEFS(T)\nDEF(N)\n"
    "BEGIN\n"
    "RUNERROR(0)\n"
    "NEW(LINES)\nNEW(SHORT)\n"
    "READTEXT(LINES, 'IN.TXT', 1, 40)\n"
    "READTEXT(SHORT, 'in.txt', 2, 4)\n"
    "READINISTRING('IN.TXT', 'A', 'B', S)\n"
    "READINISTRING('IN.TXT', '', 'B', T)\n"
    "READININUM('In.Txt', 'a', 'n', N)\n"
    "END\n";

std::vector<uint8_t> g_program;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterPrivateDirectory("textfile");
    compiler::Options o;
    o.source = "/fuzz/MAIN.KVT";
    o.read_file = [](const std::string&, std::string& out) {
        out = kProgram;
        return true;
    };
    progfile::ProgramImage image;
    compiler::Result r = compiler::CompileToImage(o, image);
    if (!r.ok) {
        Fail("fuzz textfile: %s", r.message.c_str());
    }
    g_program = progfile::BuildProgramBytes(image);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out("IN.TXT", std::ios::binary | std::ios::trunc);
        size_t written = 0;
        do {
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
            written += size;
        } while (size > 0 && (data[0] & 1) && written <= 200000);
    }
    std::vector<std::unique_ptr<interp::Component>> components;
    components.push_back(data::MakeDataComponent());
    interp::DispatchTable table;
    interp::RegisterAllCommands(table, components);
    platform::VirtualClock clock;
    interp::Host host;
    interp::Machine m;
    table.Attach(m);
    m.host = &host;
    m.clock = &clock;
    interp::ResetMachine(m);
    for (auto& c : components) {
        m.components.push_back(c.get());
        c->Install(m);
    }
    progfile::MemorySource src(g_program);
    progfile::Program program;
    if (!progfile::ReadMainProgram(src, program).ok) Fail("the reading program does not load");
    interp::InstallProgram(m, std::move(program));
    interp::Run(m);
    // The program reads only: whatever the file holds, it ends without an error.
    if ((m.err.word & interp::kErrorMask) != 0 || m.err.library_error != 0) {
        Fail("reading ended in error %u (library %u)", m.err.word & interp::kErrorMask,
             m.err.library_error);
    }
    interp::DropFrames(m);
    for (auto it = m.components.rbegin(); it != m.components.rend(); ++it)
        (*it)->Release(m);
    return 0;
}
