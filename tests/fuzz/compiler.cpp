// Source text in, a program file or a compile error out. A program the compiler accepts
// must load again through the program-file reader: the two sides agree on every limit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compiler/compiler.h"
#include "progfile/reader.h"
#include "progfile/source.h"
#include "progfile/writer.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string source(reinterpret_cast<const char*>(data), size);
    korvel::compiler::Options o;
    o.source = "/fuzz/MAIN.KVT";
    // Only the main source exists: an INCLUDE of anything else is a missing file.
    o.read_file = [&](const std::string& path, std::string& out) {
        if (path != o.source) return false;
        out = source;
        return true;
    };
    o.file_exists = [&](const std::string& path) { return path == o.source; };
    o.free_space = [](const std::string&) { return uint64_t{1} << 40; };
    korvel::progfile::ProgramImage image;
    korvel::compiler::Result r = korvel::compiler::CompileToImage(o, image);
    if (!r.ok) {
        if (r.error == 0 || r.message.empty())
            Fail("compile failed without an error number or text");
        return 0;
    }
    std::vector<uint8_t> bytes = korvel::progfile::BuildProgramBytes(image);
    korvel::progfile::MemorySource src(bytes);
    korvel::progfile::Program p;
    korvel::progfile::LoadResult lr = korvel::progfile::ReadMainProgram(src, p);
    if (!lr.ok) {
        Fail("compiled program does not load: %u/%u %s", lr.runtime_error, lr.file_error,
             lr.detail.c_str());
    }
    return 0;
}
