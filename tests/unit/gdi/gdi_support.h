// Small fixtures for the GDI tests: bitmaps with known colour tables and pixel sets.
#pragma once

#include <set>
#include <utility>

#include "platform/gdi/dc.h"

namespace korvel::platform::gdi::testing {

using PixelSet = std::set<std::pair<int, int>>;

// 8-bit bitmap whose table entry i is grey (i, i, i), so index and colour agree.
inline Bitmap GreyBitmap(int w, int h) {
    Bitmap b(w, h, PixelFormat::kIndexed8);
    for (uint32_t i = 0; i < 256; ++i)
        b.color_table()[i] = (i << 16) | (i << 8) | i;
    return b;
}

// Pixels whose raw value differs from `background`.
inline PixelSet Painted(const Bitmap& b, uint32_t background = 0) {
    PixelSet s;
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) {
            if (b.GetValue(x, y) != background) s.insert({x, y});
        }
    }
    return s;
}

// Pixels of `b` whose raw value is `value`.
inline PixelSet WithValue(const Bitmap& b, uint32_t value) {
    PixelSet s;
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) {
            if (b.GetValue(x, y) == value) s.insert({x, y});
        }
    }
    return s;
}

// A DC over `b` drawing with palette index `index` as pen (8-bit targets).
inline Dc PenDc(Bitmap& b, uint16_t index) {
    Dc dc(&b);
    dc.SelectPen(Pen::Solid(PaletteIndex(index)));
    return dc;
}

}  // namespace korvel::platform::gdi::testing
