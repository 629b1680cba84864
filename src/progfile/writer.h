// Writing program files (the compiler's output). The file is assembled in a temporary
// file beside the target and renamed over it only when every write succeeded, so a
// failed compilation never leaves a half-written program behind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "progfile/header.h"

namespace korvel::progfile {

// File error set when the output drive lacks room for a linked resource.
inline constexpr uint32_t kErrNoDiskSpace = 200;

struct LinkedFile {
    std::string host_path;   // where to read the bytes
    std::string name;        // name as written in the source; stored bare and upper-cased
};

struct ProgramImage {
    // Window settings, line information flag, colour depth, size, entry, start colour,
    // sound/internet bytes and compile time come from here; the writer fills in the
    // signature, kind, scramble flags, block sizes, offsets and counts.
    ProgramHeader header;
    bool chain = false;
    std::vector<uint8_t> numeric;    // 4 bytes per numeric variable
    std::vector<uint8_t> procedure;  // empty: no procedure segment
    std::vector<uint8_t> code;       // main code segment
    std::vector<std::string> strings;  // initial values of string variables, Windows-1252
    std::vector<LinkedFile> resources;
};

struct WriteResult {
    bool ok = false;
    uint32_t file_error = 0;
    std::string detail;
};

// Free bytes on the file system holding `dir` (a host path); replaceable for tests.
using FreeSpaceProbe = std::function<uint64_t(const std::string& dir)>;
uint64_t FreeSpaceOf(const std::string& dir);

// The header exactly as it will be written (tail still plain), with every size, offset
// and count filled in.
ProgramHeader CompleteHeader(const ProgramImage& image);

// The whole file as bytes, for images without linked resources (run files, tests).
std::vector<uint8_t> BuildProgramBytes(const ProgramImage& image);

WriteResult WriteProgramFile(const std::string& host_path, const ProgramImage& image,
                             const FreeSpaceProbe& free_space = FreeSpaceOf);

}  // namespace korvel::progfile
