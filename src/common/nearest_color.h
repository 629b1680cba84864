// The nearest entry of a colour table, for everything that turns a true colour into a
// palette index: the framebuffer's fills and every 8-bit conversion of the software GDI.
// It sits in row loops behind small caches, so it stays inline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvel {

// Index of the entry of `table` (0x00RRGGBB pixels) nearest to `rgb` by squared RGB
// distance. On a tie the lowest index wins, so a table that repeats a colour always
// answers with its first copy. An empty table gives 0.
inline int NearestColorIndex(std::span<const uint32_t> table, uint32_t rgb) {
    const int r = static_cast<int>((rgb >> 16) & 0xFF);
    const int g = static_cast<int>((rgb >> 8) & 0xFF);
    const int b = static_cast<int>(rgb & 0xFF);
    int best = 0;
    int best_distance = 1 << 30;
    for (size_t i = 0; i < table.size(); ++i) {
        const int dr = static_cast<int>((table[i] >> 16) & 0xFF) - r;
        const int dg = static_cast<int>((table[i] >> 8) & 0xFF) - g;
        const int db = static_cast<int>(table[i] & 0xFF) - b;
        const int distance = dr * dr + dg * dg + db * db;
        // Strictly smaller: on a tie the earlier entry stays.
        if (distance < best_distance) {
            best_distance = distance;
            best = static_cast<int>(i);
            if (distance == 0) break;
        }
    }
    return best;
}

}  // namespace korvel
