// Geometry helpers and logical palettes.
#include <algorithm>

#include "platform/gdi/color.h"

namespace korvel::platform::gdi {

// Takes the larger left and top and the smaller right and bottom, so {0, 0, 4, 4} and {2, 2, 6, 6}
// give {2, 2, 4, 4}; rectangles that do not meet give an inverted box, which is returned as the
// zero rectangle instead.
Rect Intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.Empty()) return Rect{};
    return r;
}

// Clamping keeps the size within 1..256, so entry() can always fall back to entries_[0]: a count
// of 0 gives one entry and 300 gives 256.
Palette::Palette(int count) : entries_(static_cast<size_t>(std::clamp(count, 1, 256))) {}

// Copies at most the first 256 entries, and an empty span becomes one black entry, which keeps the
// same 1..256 size rule.
Palette::Palette(std::span<const PaletteEntry> entries)
    : entries_(entries.begin(), entries.begin() + std::min<size_t>(entries.size(), 256)) {
    if (entries_.empty()) entries_.resize(1);
}

const PaletteEntry& Palette::entry(int index) const {
    if (index < 0 || index >= size()) return entries_[0];
    return entries_[static_cast<size_t>(index)];
}

uint32_t Palette::PixelOf(int index) const {
    const PaletteEntry& e = entry(index);
    // Packs the entry into the 0x00RRGGBB pixel layout; for example, {166, 202, 240} becomes
    // 0xA6CAF0.
    return (static_cast<uint32_t>(e.red) << 16) | (static_cast<uint32_t>(e.green) << 8) | e.blue;
}

int Palette::SetEntries(int start, std::span<const PaletteEntry> entries) {
    if (start < 0 || start >= size()) return 0;
    // Cuts the copy off at the end of the palette: start 250 with 10 entries on a 256-entry
    // palette sets 6 and returns 6.
    const int count = std::min(static_cast<int>(entries.size()), size() - start);
    std::copy_n(entries.begin(), count, entries_.begin() + start);
    return count;
}

int Palette::NearestIndex(Color color) const {
    const uint32_t rgb =
        IsPaletteIndex(color) ? PixelOf(static_cast<int>(color & 0xFFFF)) : ToPixel(color);
    // A fixed 256-slot buffer fits any palette, since size() is at most 256; only the first size()
    // slots are filled and passed to NearestColorIndex.
    std::array<uint32_t, 256> table{};
    for (int i = 0; i < size(); ++i)
        table[static_cast<size_t>(i)] = PixelOf(i);
    return NearestColorIndex(std::span<const uint32_t>(table.data(), static_cast<size_t>(size())),
                             rgb);
}

const Palette& DefaultPalette() {
    // Function-local static, built on the first call and shared by every later caller; its size is
    // 20.
    static const Palette palette([] {
        const PaletteEntry entries[20] = {
            {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},
            {0, 0, 128, 0},     {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0},
            {192, 220, 192, 0}, {166, 202, 240, 0}, {255, 251, 240, 0}, {160, 160, 164, 0},
            {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},     {255, 255, 0, 0},
            {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
        };
        return Palette(entries);
    }());
    return palette;
}

}  // namespace korvel::platform::gdi
