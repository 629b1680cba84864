// Reading program files: the main-program read sequence (interpreters, builder) and the
// chain read sequence (CALLCHAIN). Every block is read through a bounds-checked source;
// a truncated or hostile file fails the load with a file error, never reads or allocates
// past what the file holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/counted_string.h"
#include "progfile/header.h"
#include "progfile/resources.h"
#include "progfile/runtime_errors.h"  // kErrNotAProgram, kErrNotAChain
#include "progfile/source.h"

namespace korvel::progfile {

// Zero bytes kept after each code segment, so that decoding the header of a truncated
// last instruction reads zeros instead of running off the buffer.
inline constexpr size_t kCodePadding = 16;
// Zero bytes kept after the numeric variable block.
inline constexpr size_t kDataPadding = 16;

struct Program {
    ProgramHeader header;                 // tail already unscrambled
    std::vector<uint8_t> numeric;         // data_size + kDataPadding bytes
    std::vector<uint8_t> procedure;       // procedure_size + kCodePadding, empty when absent
    std::vector<uint8_t> code;            // code_size + kCodePadding bytes, plain
    std::vector<CountedString> strings;   // initial values of string variables 1..S
    ResourceTable resources;              // entries' offsets are absolute in the file

    uint32_t code_size() const { return header.code_size; }
    uint32_t procedure_size() const { return procedure.empty() ? 0 : header.procedure_size; }
};

struct LoadResult {
    bool ok = false;
    uint32_t runtime_error = 0;  // 300 or 800 when the file is not of the right kind
    uint32_t file_error = 0;     // DOS-style code when an open or read failed
    std::string detail;          // why, in words, for diagnostics on the terminal
};

// Main program from a source whose offset 0 is the header (use OffsetSource for a
// program bound into an executable).
LoadResult ReadMainProgram(ByteSource& source, Program& out);
// Chain program; chain code is never unscrambled.
LoadResult ReadChainProgram(ByteSource& source, Program& out);

// Convenience: open a host path (at `base` within it) and read.
LoadResult LoadMainProgramFile(const std::string& host_path, Program& out, uint64_t base = 0);
LoadResult LoadChainFile(const std::string& host_path, Program& out);

// Splits a plain string initialiser list into `count` counted strings; false when the
// list ends early.
bool ParseStringList(std::span<const uint8_t> list, uint32_t count,
                     std::vector<CountedString>& out);

}  // namespace korvel::progfile
