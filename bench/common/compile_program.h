// Compiling a benchmark's own small programs into a scratch folder.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "compiler/compiler.h"

namespace korvel::bench {

// Writes `text` as dir/NAME.KVT and compiles it into dir/NAME.KV4 (`program`); false,
// with the compiler's message on standard error, when it does not compile.
inline bool CompileProgram(const std::filesystem::path& dir, const std::string& name,
                           const std::string& text, std::filesystem::path& program) {
    const std::filesystem::path source = dir / (name + ".KVT");
    program = dir / (name + ".KV4");
    std::ofstream(source, std::ios::binary) << text;
    korvel::compiler::Options o;
    o.source = source.string();
    o.output = program.string();
    const korvel::compiler::Result r = korvel::compiler::Compile(o);
    if (!r.ok) {
        std::fprintf(stderr, "%s: compile error %d %s\n", name.c_str(), r.error, r.message.c_str());
    }
    return r.ok;
}

}  // namespace korvel::bench
