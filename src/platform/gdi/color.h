// Colours, geometry and logical palettes of the software GDI.
//
// Two colour representations meet here, and mixing them up is the classic bug:
//  - `Color` is what programs and the runtime hand in: Windows' COLORREF, 0x00BBGGRR
//    (red in the low byte), or 0x01000000 | index for an explicit palette entry
//    (PALETTEINDEX), or 0x02BBGGRR for "the nearest entry of the target's palette"
//    (PALETTERGB).
//  - pixels and colour tables hold 0x00RRGGBB, which is the B, G, R, X byte order of a
//    32-bit DIB in memory and the layout of the platform framebuffer's palette.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/nearest_color.h"

namespace korvel::platform::gdi {

using Color = uint32_t;

// What GetPixel answers outside the bitmap or the clip region (CLR_INVALID).
inline constexpr Color kInvalidColor = 0xFFFFFFFF;

constexpr Color RgbColor(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<Color>(r) | (static_cast<Color>(g) << 8) | (static_cast<Color>(b) << 16);
}
constexpr Color PaletteIndex(uint16_t index) {
    return 0x01000000u | index;
}
constexpr Color PaletteRgb(uint8_t r, uint8_t g, uint8_t b) {
    return 0x02000000u | RgbColor(r, g, b);
}
constexpr bool IsPaletteIndex(Color c) {
    return (c >> 24) == 0x01;
}
constexpr uint8_t RedOf(Color c) {
    return static_cast<uint8_t>(c);
}
constexpr uint8_t GreenOf(Color c) {
    return static_cast<uint8_t>(c >> 8);
}
constexpr uint8_t BlueOf(Color c) {
    return static_cast<uint8_t>(c >> 16);
}

// COLORREF (low 24 bits) to the 0x00RRGGBB pixel layout and back.
constexpr uint32_t ToPixel(Color c) {
    return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}
constexpr Color FromPixel(uint32_t p) {
    return ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
}

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// Right and bottom are exclusive, as everywhere in GDI: {0, 0, 2, 2} holds four pixels.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool Empty() const { return right <= left || bottom <= top; }
    int64_t Width() const { return static_cast<int64_t>(right) - left; }
    int64_t Height() const { return static_cast<int64_t>(bottom) - top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The common part of two rectangles; an empty rectangle when they do not meet.
Rect Intersect(const Rect& a, const Rect& b);

// Palette entry flags (PC_RESERVED, PC_EXPLICIT, PC_NOCOLLAPSE). An explicit entry's
// red and green bytes hold a hardware index instead of a colour.
inline constexpr uint8_t kPcReserved = 0x01;
inline constexpr uint8_t kPcExplicit = 0x02;
inline constexpr uint8_t kPcNoCollapse = 0x04;

struct PaletteEntry {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t flags = 0;
    friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

// A logical palette of 1..256 entries (CreatePalette). Selecting it into a DC makes
// PALETTEINDEX colours mean its entries; realizing it writes its colours into an 8-bit
// target's colour table, which is the hardware palette of our emulated display.
class Palette {
  public:
    explicit Palette(int count = 256);  // all black, flags 0
    explicit Palette(std::span<const PaletteEntry> entries);

    int size() const { return static_cast<int>(entries_.size()); }
    std::span<const PaletteEntry> entries() const { return entries_; }
    // Entries outside the palette read as entry 0, as GDI treats a bad PALETTEINDEX.
    const PaletteEntry& entry(int index) const;
    uint32_t PixelOf(int index) const;  // 0x00RRGGBB of an entry

    // SetPaletteEntries: entries past the end are ignored. Returns how many were set.
    int SetEntries(int start, std::span<const PaletteEntry> entries);

    // GetNearestPaletteIndex on the colour's RGB part (a PALETTEINDEX colour is taken
    // as the entry it names).
    int NearestIndex(Color color) const;

  private:
    std::vector<PaletteEntry> entries_;
};

// The 20 static colours of a Windows display (DEFAULT_PALETTE): what PALETTEINDEX
// means in a DC that has no palette selected.
const Palette& DefaultPalette();

}  // namespace korvel::platform::gdi
