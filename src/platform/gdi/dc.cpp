// DC state: selection, colours, clip region, palette, colour resolution, pixels.
#include <algorithm>
#include <climits>
#include <utility>

#include "platform/gdi/dc.h"
#include "platform/gdi/dc_detail.h"

namespace korvel::platform::gdi {
namespace {

// Stands for "the whole surface" when a clip operation needs a region to start from and
// none is selected; drawing intersects it with the bitmap anyway.
constexpr Rect kEverything{INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2};

// Swaps the coordinates so left <= right and top <= bottom; an inverted {10, 10, 0, 0} becomes {0,
// 0, 10, 10} instead of reading as empty.
Rect Ordered(const Rect& r) {
    return Rect{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                std::max(r.top, r.bottom)};
}

// a minus b as up to four disjoint rectangles appended to `out`.
void SubtractRect(const Rect& a, const Rect& b, std::vector<Rect>& out) {
    const Rect common = Intersect(a, b);
    if (common.Empty()) {
        out.push_back(a);
        return;
    }
    // The top and bottom bands span a's full width, and the side bands cover only the rows of the
    // overlap, so no two pieces overlap. For a = {0, 0, 10, 10} and b = {3, 3, 6, 6} this gives
    // {0, 0, 10, 3}, {0, 6, 10, 10}, {0, 3, 3, 6} and {6, 3, 10, 6}.
    if (a.top < common.top) out.push_back({a.left, a.top, a.right, common.top});
    if (common.bottom < a.bottom) out.push_back({a.left, common.bottom, a.right, a.bottom});
    if (a.left < common.left) out.push_back({a.left, common.top, common.left, common.bottom});
    if (common.right < a.right) out.push_back({common.right, common.top, a.right, common.bottom});
}

}  // namespace

// Only swaps the pointer and returns the old one, so the caller keeps ownership of both bitmaps.
Bitmap* Dc::SelectBitmap(Bitmap* bitmap) {
    Bitmap* previous = bitmap_;
    bitmap_ = bitmap;
    return previous;
}

Pen Dc::SelectPen(const Pen& pen) {
    Pen previous = pen_;
    pen_ = pen;
    return previous;
}

Brush Dc::SelectBrush(const Brush& brush) {
    Brush previous = brush_;
    brush_ = brush;
    return previous;
}

Color Dc::SetTextColor(Color color) {
    return std::exchange(text_color_, color);
}
Color Dc::SetBkColor(Color color) {
    return std::exchange(bk_color_, color);
}
BkMode Dc::SetBkMode(BkMode mode) {
    return std::exchange(bk_mode_, mode);
}
Rop2 Dc::SetRop2(Rop2 mode) {
    const int code = static_cast<int>(mode);
    if (code < 1 || code > 16) return rop2_;  // SetROP2 refuses unknown modes
    return std::exchange(rop2_, mode);
}
Point Dc::MoveTo(int x, int y) {
    return std::exchange(position_, Point{x, y});
}
Point Dc::SetBrushOrigin(int x, int y) {
    return std::exchange(brush_origin_, Point{x, y});
}

// An empty rectangle still sets has_clip_, which leaves a region that hides everything; this
// differs from RemoveClip.
void Dc::SetClipRect(const Rect& rect) {
    has_clip_ = true;
    clip_.clear();
    const Rect r = Ordered(rect);
    if (!r.Empty()) clip_.push_back(r);
}

// Each new rectangle has every rectangle already held subtracted from it in turn. With {0, 0, 10,
// 10} held, adding {5, 0, 15, 10} stores only {10, 0, 15, 10}, so PtVisible and MakeClipList never
// see a pixel twice.
void Dc::SetClipRects(std::span<const Rect> rects) {
    has_clip_ = true;
    clip_.clear();
    for (const Rect& given : rects) {
        // Add only what the region does not hold yet, so the list stays disjoint.
        std::vector<Rect> pieces{Ordered(given)};
        for (const Rect& held : clip_) {
            std::vector<Rect> next;
            for (const Rect& p : pieces)
                SubtractRect(p, held, next);
            pieces = std::move(next);
        }
        for (const Rect& p : pieces) {
            if (!p.Empty()) clip_.push_back(p);
        }
    }
}

void Dc::RemoveClip() {
    has_clip_ = false;
    clip_.clear();
}

// Without a clip there is nothing to narrow, so the rectangle becomes the whole region; the bitmap
// bounds are applied later by MakeClipList.
void Dc::IntersectClipRect(const Rect& rect) {
    const Rect r = Ordered(rect);
    if (!has_clip_) {
        SetClipRect(r);
        return;
    }
    // Because the held rectangles are disjoint, their pieces after intersection stay disjoint, so
    // the list needs no further merging.
    std::vector<Rect> next;
    for (const Rect& held : clip_) {
        const Rect common = Intersect(held, r);
        if (!common.Empty()) next.push_back(common);
    }
    clip_ = std::move(next);
}

// Without a clip there is nothing to cut from yet, so the region starts as kEverything; the empty
// pieces left by SubtractRect are then dropped.
void Dc::ExcludeClipRect(const Rect& rect) {
    if (!has_clip_) {
        has_clip_ = true;
        clip_.assign(1, kEverything);
    }
    const Rect r = Ordered(rect);
    std::vector<Rect> next;
    for (const Rect& held : clip_)
        SubtractRect(held, r, next);
    std::erase_if(next, [](const Rect& x) { return x.Empty(); });
    clip_ = std::move(next);
}

// Reports the bounding box of the clip rectangles after they are cut to the bitmap, not of the raw
// clip_ list.
Rect Dc::ClipBox() const {
    return detail::MakeClipList(*this).bounds;
}

// A point must be inside the bitmap and, when a clip exists, inside one of its rectangles; with no
// bitmap nothing is visible.
bool Dc::PtVisible(int x, int y) const {
    if (bitmap_ == nullptr || !bitmap_->bounds().Contains(x, y)) return false;
    if (!has_clip_) return true;
    for (const Rect& r : clip_) {
        if (r.Contains(x, y)) return true;
    }
    return false;
}

const Palette* Dc::SelectPalette(const Palette* palette) {
    return std::exchange(palette_, palette);
}

// Copies each non-explicit entry into the same slot of the 8-bit colour table and counts only the
// slots whose value actually changed. A second call with the same palette therefore returns 0.
int Dc::RealizePalette() {
    if (bitmap_ == nullptr || bitmap_->format() != PixelFormat::kIndexed8) return 0;
    if (palette_ == nullptr) return 0;  // the static colours are in every table already
    const Palette& pal = *palette_;
    auto table = bitmap_->color_table();
    int changed = 0;
    for (int i = 0; i < pal.size(); ++i) {
        // An explicit entry holds a hardware index, not a colour, so it does not change the table.
        if (pal.entry(i).flags & kPcExplicit) continue;
        const uint32_t rgb = pal.PixelOf(i);
        if (table[static_cast<size_t>(i)] != rgb) {
            table[static_cast<size_t>(i)] = rgb;
            ++changed;
        }
    }
    return changed;
}

// Turns a COLORREF or PALETTEINDEX colour into what is stored in the selected bitmap: a 0x00RRGGBB
// pixel, an 8-bit table index or a 0/1 bit. The default palette stands in when none is selected.
uint32_t Dc::DeviceValue(Color color) const {
    if (bitmap_ == nullptr) return 0;
    const Palette& pal = palette_ != nullptr ? *palette_ : DefaultPalette();
    switch (bitmap_->format()) {
        case PixelFormat::kBgrx32:
            if (IsPaletteIndex(color)) return pal.PixelOf(static_cast<int>(color & 0xFFFF));
            return ToPixel(color);
        case PixelFormat::kIndexed8: {
            if (IsPaletteIndex(color)) {
                const int index = static_cast<int>(color & 0xFFFF);
                // With no palette selected, any index below 256 is used as the table index
                // directly; an index past the palette's size maps to 0.
                const int count = palette_ != nullptr ? palette_->size() : 256;
                if (index >= count) return 0;
                if (palette_ != nullptr && (palette_->entry(index).flags & kPcExplicit)) {
                    return palette_->entry(index).red;  // the hardware index it stands for
                }
                return static_cast<uint32_t>(index);
            }
            // A plain RGB colour picks the nearest colour in the bitmap's current table, so the
            // result depends on what RealizePalette has written there.
            auto table = bitmap_->color_table();
            return static_cast<uint32_t>(NearestColorIndex(table, ToPixel(color)));
        }
        case PixelFormat::kMono1: {
            // A monochrome target maps the colour to whichever of black or white is nearer, giving
            // bit 0 or bit 1.
            const uint32_t rgb = IsPaletteIndex(color)
                                     ? pal.PixelOf(static_cast<int>(color & 0xFFFF))
                                     : ToPixel(color);
            const uint32_t black_white[2] = {0x000000, 0xFFFFFF};
            return static_cast<uint32_t>(NearestColorIndex(black_white, rgb));
        }
    }
    return 0;
}

// Reverses DeviceValue by looking up what the stored value shows as, returning a COLORREF; with no
// bitmap it returns kInvalidColor.
Color Dc::ColorOfValue(uint32_t value) const {
    if (bitmap_ == nullptr) return kInvalidColor;
    switch (bitmap_->format()) {
        case PixelFormat::kBgrx32:
            return FromPixel(value);
        case PixelFormat::kIndexed8:
            // Masking to the low byte keeps the lookup within 256 table slots.
            return FromPixel(bitmap_->color_table()[value & 0xFF]);
        case PixelFormat::kMono1:
            return (value & 1) ? RgbColor(255, 255, 255) : RgbColor(0, 0, 0);
    }
    return kInvalidColor;
}

Color Dc::SetPixel(int x, int y, Color color) {
    if (!PtVisible(x, y)) return kInvalidColor;
    const uint32_t value = DeviceValue(color);
    bitmap_->SetValue(x, y, value);
    // Returns the colour the pixel actually shows, which can differ from the one requested on
    // 8-bit or monochrome targets.
    return ColorOfValue(value);
}

Color Dc::GetPixel(int x, int y) const {
    if (!PtVisible(x, y)) return kInvalidColor;
    return ColorOfValue(bitmap_->GetValue(x, y));
}

Brush Brush::Solid(Color color) {
    Brush b;
    b.style = BrushStyle::kSolid;
    b.color = color;
    return b;
}

Brush Brush::Null() {
    Brush b;
    b.style = BrushStyle::kNull;
    return b;
}

// Samples the bitmap as a repeating 8x8 tile: a 3x2 bitmap is read at x % 3 and y % 2. Both the
// bit rows and the RGB colours are filled, whatever the format.
Brush Brush::Pattern(const Bitmap& bitmap) {
    Brush b;
    b.style = BrushStyle::kPattern;
    if (bitmap.empty()) {
        // Nothing to repeat: a pattern of black, as good as any and never out of bounds.
        b.colors.fill(RgbColor(0, 0, 0));
        return b;
    }
    b.mono = bitmap.format() == PixelFormat::kMono1;
    for (int y = 0; y < 8; ++y) {
        uint8_t bits = 0;
        for (int x = 0; x < 8; ++x) {
            const int sx = x % bitmap.width();
            const int sy = y % bitmap.height();
            // Shifting left eight times puts column 0 in bit 7, which matches the (7 - x) read in
            // BrushInk.
            bits = static_cast<uint8_t>((bits << 1) | (bitmap.GetValue(sx, sy) & 1));
            b.colors[static_cast<size_t>(y * 8 + x)] = FromPixel(bitmap.GetRgb(sx, sy));
        }
        b.mono_rows[static_cast<size_t>(y)] = bits;
    }
    return b;
}

Brush Brush::MonoPattern(const std::array<uint8_t, 8>& rows) {
    Brush b;
    b.style = BrushStyle::kPattern;
    b.mono = true;
    b.mono_rows = rows;
    return b;
}

namespace detail {

// Cuts each clip rectangle to the bitmap, or uses the whole bitmap when there is no clip, then
// takes the union box of the pieces as bounds. An empty list leaves bounds unset.
ClipList MakeClipList(const Dc& dc) {
    ClipList list;
    if (dc.bitmap() == nullptr) return list;
    const Rect bounds = dc.bitmap()->bounds();
    if (!dc.has_clip()) {
        if (!bounds.Empty()) list.Add(bounds);
    } else {
        for (const Rect& r : dc.clip_rects()) {
            const Rect c = Intersect(r, bounds);
            if (!c.Empty()) list.Add(c);
        }
    }
    if (!list.rects().empty()) {
        list.bounds = list.rects()[0];
        for (const Rect& r : list.rects()) {
            list.bounds.left = std::min(list.bounds.left, r.left);
            list.bounds.top = std::min(list.bounds.top, r.top);
            list.bounds.right = std::max(list.bounds.right, r.right);
            list.bounds.bottom = std::max(list.bounds.bottom, r.bottom);
        }
    }
    return list;
}

// The pen's colour is resolved through DeviceValue at the moment this is called, so a later
// palette or colour-table change is not reflected.
Ink PenInk(const Dc& dc) {
    Ink ink;
    ink.rop = Rop2ToRop3(static_cast<int>(dc.rop2()));
    ink.solid = dc.DeviceValue(dc.pen().color);
    return ink;
}

Ink BrushInk(const Dc& dc, const Brush& brush, uint8_t rop) {
    Ink ink;
    ink.rop = rop;
    ink.origin_x = dc.brush_origin().x;
    ink.origin_y = dc.brush_origin().y;
    // Solid and null brushes both take this path and keep only a single device value.
    if (brush.style != BrushStyle::kPattern) {
        ink.solid = dc.DeviceValue(brush.color);
        return ink;
    }
    ink.patterned = true;
    if (brush.mono) {
        const uint32_t fore = dc.DeviceValue(dc.text_color());
        const uint32_t back = dc.DeviceValue(dc.bk_color());
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const bool set = (brush.mono_rows[static_cast<size_t>(y)] >> (7 - x)) & 1;
                // In a monochrome pattern a 0 bit draws the text colour and a 1 bit draws the
                // background colour; both colours are read from the DC at this moment.
                ink.pattern[static_cast<size_t>(y * 8 + x)] = set ? back : fore;
            }
        }
    } else {
        // Colour patterns convert each of the 64 cells separately, so on an 8-bit target every
        // cell gets its own nearest table entry.
        for (size_t i = 0; i < 64; ++i)
            ink.pattern[i] = dc.DeviceValue(brush.colors[i]);
    }
    return ink;
}

}  // namespace detail
}  // namespace korvel::platform::gdi
