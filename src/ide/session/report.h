// What the system information box and the printout show, worked out without a window
// system so the rules can be tested.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::ide {

// Memory figures as the system information box shows them.
struct MemoryFigures {
    uint64_t total = 0;      // physical memory, bytes
    uint64_t available = 0;  // physical memory available, bytes
    uint64_t swap_free = 0;  // page file available, bytes
};
// Reads the figures from the text of /proc/meminfo; missing lines give 0.
MemoryFigures ParseMeminfo(std::string_view text);
MemoryFigures ReadMemoryFigures();

struct SystemInfo {
    std::string product;
    int screen_width = 0, screen_height = 0, bits_per_pixel = 32;
    std::string project;  // empty without a project
    MemoryFigures memory;
    int count = 0;  // line 109: the number of open modules
};
// The ten lines 101..110 of the box ("" for the lines it leaves empty).
std::vector<std::string> SystemInfoLines(const SystemInfo& info);

// The lines a printout holds: each text line as it is (cut at `capacity` characters), or
// with `wrap` broken after the last blank at or before the capacity (at the capacity
// itself when there is none) and continued on the next line.
std::vector<std::string> PrintLines(const std::vector<std::string>& lines, size_t capacity,
                                    bool wrap);

}  // namespace korvel::ide
