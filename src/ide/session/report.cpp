/*
 * Turns raw figures into the text of the system information box and the printout. ParseMeminfo
 * pulls three kB values out of /proc/meminfo text and ReadMemoryFigures feeds it the live file;
 * SystemInfoLines formats them with the screen, project and module count into ten fixed slots;
 * PrintLines cuts or wraps text lines to a given width.
 */
#include "ide/session/report.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "ide/session/pathtext.h"

namespace korvel::ide {

MemoryFigures ParseMeminfo(std::string_view text) {
    MemoryFigures m;
    // Takes the first occurrence of key and parses up to 40 characters after it as ": <number>"; a
    // missing key or unparsable value gives 0. "MemTotal: 2048 kB" gives 2097152 bytes.
    auto value = [&](std::string_view key) -> uint64_t {
        const size_t at = text.find(key);
        if (at == std::string_view::npos) return 0;
        unsigned long long kb = 0;
        const std::string rest(text.substr(at + key.size(), 40));
        if (std::sscanf(rest.c_str(), ": %llu", &kb) != 1) return 0;
        return static_cast<uint64_t>(kb) * 1024;
    };
    m.total = value("MemTotal");
    m.available = value("MemAvailable");
    m.swap_free = value("SwapFree");
    return m;
}

MemoryFigures ReadMemoryFigures() {
    // An unreadable file yields empty text and so all-zero figures.
    std::ifstream in("/proc/meminfo");
    std::stringstream text;
    text << in.rdbuf();
    return ParseMeminfo(text.str());
}

std::vector<std::string> SystemInfoLines(const SystemInfo& info) {
    // Slots 3 and 9 are never filled and stay empty, as does slot 2 without a project.
    std::vector<std::string> lines(10);
    lines[0] = info.product;
    const char* colours = ", 16 mil. colors.";
    // Any depth but 4, 8, 15 and 16, including 24 and 32, shows as 16 million colours.
    switch (info.bits_per_pixel) {
        case 4:
            colours = ", 16 colors.";
            break;
        case 8:
            colours = ", 256 colors.";
            break;
        case 15:
            colours = ", 32768 colors.";
            break;
        case 16:
            colours = ", 65536 colors.";
            break;
        default:
            break;
    }
    lines[1] =
        std::to_string(info.screen_width) + " x " + std::to_string(info.screen_height) + colours;
    if (!info.project.empty()) lines[2] = ShortenPath(info.project, 28);
    constexpr uint64_t kMb = 1048576;
    // Adding 593920 before dividing rounds the total up once the remainder reaches 454656 bytes: 3
    // MB plus 500000 bytes shows as 4 MB. The other figures are truncated.
    lines[4] = std::to_string((info.memory.total + 593920) / kMb) + " MB";
    lines[5] = std::to_string(info.memory.available / kMb) + " MB";
    lines[6] = std::to_string(info.memory.swap_free / kMb) + " MB";
    // The used share in percent; min() keeps the subtraction from wrapping when available exceeds
    // total, and a total of 0 gives 0. Total 8 GB with 2 GB available gives 75.
    const uint64_t load =
        info.memory.total
            ? (info.memory.total - std::min(info.memory.available, info.memory.total)) * 100 /
                  info.memory.total
            : 0;
    lines[7] = std::to_string(load) + "  %";
    char count[8];
    // Three digits, zero-padded, last three only: 7 shows as "007", 1234 as "234".
    std::snprintf(count, sizeof count, "%03d", info.count % 1000);
    lines[8] = count;
    return lines;
}

std::vector<std::string> PrintLines(const std::vector<std::string>& lines, size_t capacity,
                                    bool wrap) {
    std::vector<std::string> out;
    // A capacity of 0 is treated as 1 so each wrap round consumes characters.
    if (capacity == 0) capacity = 1;
    for (const std::string& line : lines) {
        if (!wrap) {
            out.push_back(line.substr(0, capacity));
            continue;
        }
        std::string_view rest = line;
        while (rest.size() > capacity) {
            // Looks at capacity + 1 characters, so a blank right at the capacity can be the break.
            // Example: "ab cd" at capacity 3 breaks at the blank at index 2, gives "ab", drops
            // that blank and goes on with "cd".
            size_t cut = rest.substr(0, capacity + 1).find_last_of(' ');
            if (cut == std::string_view::npos || cut == 0) cut = capacity;
            out.emplace_back(rest.substr(0, cut));
            rest.remove_prefix(cut);
            if (!rest.empty() && rest.front() == ' ' && cut != capacity) rest.remove_prefix(1);
        }
        out.emplace_back(rest);
    }
    return out;
}

}  // namespace korvel::ide
