// Compiling sources held in memory, and taking the resulting code apart instruction by
// instruction.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "compiler/compiler.h"

namespace korvel::testing {

using Bytes = std::vector<uint8_t>;

struct Compiled {
    compiler::Result result;
    progfile::ProgramImage image;
};

// Sources by host path; the main file is "/src/MAIN.KVT".
class SourceSet {
  public:
    static constexpr const char* kMain = "/src/MAIN.KVT";

    SourceSet& Add(const std::string& path, std::string text) {
        files_[path] = std::move(text);
        return *this;
    }

    Compiled Compile(const std::string& main, compiler::Options o = {}) {
        files_[kMain] = main;
        o.source = kMain;
        o.read_file = [this](const std::string& path, std::string& out) {
            auto it = files_.find(path);
            if (it == files_.end()) return false;
            out = it->second;
            return true;
        };
        o.file_exists = [this](const std::string& path) { return files_.count(path) > 0; };
        Compiled c;
        c.result = compiler::CompileToImage(o, c.image);
        return c;
    }

  private:
    std::map<std::string, std::string> files_;
};

inline Compiled CompileText(const std::string& text, compiler::Options o = {}) {
    SourceSet s;
    return s.Compile(text, std::move(o));
}

// Splits a code segment into instructions using their length prefixes.
inline std::vector<Bytes> Instructions(const Bytes& code) {
    std::vector<Bytes> out;
    size_t pos = 0;
    while (pos < code.size()) {
        size_t len = code[pos];
        if (len == 255) len = 255 + code[pos + 1];
        if (len == 0 || pos + len > code.size()) {
            ADD_FAILURE() << "broken length at " << pos;
            break;
        }
        out.emplace_back(code.begin() + static_cast<std::ptrdiff_t>(pos),
                         code.begin() + static_cast<std::ptrdiff_t>(pos + len));
        pos += len;
    }
    return out;
}

// Compiles a program that must succeed and returns its main code instructions.
inline std::vector<Bytes> MainCode(const std::string& text, compiler::Options o = {}) {
    Compiled c = CompileText(text, std::move(o));
    EXPECT_TRUE(c.result.ok) << c.result.error << " " << c.result.message << " at line "
                             << c.result.line << ":" << c.result.column;
    return Instructions(c.image.code);
}

}  // namespace korvel::testing
