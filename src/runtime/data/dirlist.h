// Directory listings for READFILES through the five-function lister interface. The
// interpreter carries a local lister; the internet component fills in the FTP one with
// the same five entry points, and READFILES picks by the path's prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "interp/engine.h"
#include "interp/machine.h"

namespace korvel::data {

// Bits of the listing flags.
inline constexpr uint32_t kListSorted = 1;  // READFILES only
inline constexpr uint32_t kListSize = 2;
inline constexpr uint32_t kListDate = 4;
inline constexpr uint32_t kListTime = 8;
inline constexpr uint32_t kListLongNames = 16;
inline constexpr uint32_t kListFiles = 32;
inline constexpr uint32_t kListDirectories = 64;
inline constexpr uint32_t kListDrives = 128;
inline constexpr uint32_t kListDetailsFirst = 256;

// One lister's entry points. A listing is an opaque handle from `init`, filled by `read`
// (path and masks as the program wrote them, Windows-1252; returns the entry count),
// handed out entry by entry in found order (`get_file`) or sorted without repeats
// (`get_sorted_file`), each false when nothing is left, and freed by `close`.
struct DirectoryLister {
    void* (*init)() = nullptr;
    int32_t (*read)(void* listing, const std::string& path, const std::string& masks,
                    uint32_t flags) = nullptr;
    void (*close)(void* listing) = nullptr;
    bool (*get_file)(void* listing, std::string& out, size_t max_length) = nullptr;
    bool (*get_sorted_file)(void* listing, std::string& out, size_t max_length) = nullptr;
    int32_t state = 0;
};

// The lister of local folders.
const DirectoryLister& LocalLister();
// The FTP lister the internet component fills in; empty until it does, and then FTP
// paths list nothing.
DirectoryLister& FtpLister(interp::Machine& m);

void RegisterDirectoryCommands(interp::DispatchTable& t);

}  // namespace korvel::data
