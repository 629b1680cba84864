// Filled shapes: rectangles, ellipses, FillRect, InvertRect, PatBlt.
#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/gdi/dc.h"
#include "platform/gdi/dc_detail.h"

namespace korvel::platform::gdi {
namespace detail {
namespace {

// Row's exact inside test multiplies two squared box sides. Near the kMaxShapeSize cap that
// product reaches 2^112, which 64-bit integers cannot hold.
__extension__ typedef __int128 Int128;

}  // namespace

EllipseRows::EllipseRows(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}

// Finds the span of row y as k, the half-pixel distance from the centre to the outermost inside
// pixel centre: a floating estimate first, then exact 128-bit tests. For box 0,0,4,4 and y = 0: Y
// = -3, and the estimate 2.65 truncates to 2, then drops to 1 to match parity. The limit 256 - 144
// = 112 accepts k = 1 (16) but not k = 3 (144), so the row spans x 1..2 inclusive.
bool EllipseRows::Row(int y, int& x_left, int& x_right) const {
    if (y < top || y >= bottom || right <= left) return false;
    const int64_t w = static_cast<int64_t>(right) - left;
    const int64_t h = static_cast<int64_t>(bottom) - top;
    // Offsets from the centre in half pixels: X = 2x + 1 - (2 left + w), likewise Y. A
    // pixel is inside when X^2 h^2 + Y^2 w^2 <= w^2 h^2.
    const int64_t Y = 2 * static_cast<int64_t>(y) + 1 - (2 * static_cast<int64_t>(top) + h);
    // k keeps the parity of w - 1, so centre2 ± k below is always even and halves exactly, even
    // for negative coordinates.
    const int64_t parity = (w + 1) & 1;  // X is odd for even widths
    int64_t k;
    // Rows through the centre (Y of -1, 0 or 1) skip the estimate. For box 0,0,4,4, row 1 has Y =
    // -1 and spans x 0..3.
    if (std::llabs(Y) <= 1) {
        k = w - 1;  // the middle row(s) reach both sides of the box
    } else {
        const double yy = static_cast<double>(Y) / static_cast<double>(h);
        const double estimate = static_cast<double>(w) * std::sqrt(std::max(0.0, 1.0 - yy * yy));
        k = static_cast<int64_t>(estimate);
        // Only offsets of the right parity are pixel centres, so the estimate is rounded down to
        // one.
        if ((k & 1) != parity) --k;
        const Int128 ww = Int128{w} * w;
        const Int128 hh = Int128{h} * h;
        const Int128 limit = ww * hh - Int128{Y} * Y * ww;
        auto inside = [&](int64_t x) { return Int128{x} * x * hh <= limit; };
        // The estimate may be off by rounding either way: step down while the offset is outside,
        // then up while the next one is inside and still within the box.
        while (k >= 0 && !inside(k))
            k -= 2;
        while (k + 2 <= w - 1 && inside(k + 2))
            k += 2;
        // Every row keeps its middle pixel(s), so the figure reaches the top and bottom.
        if (k < parity) k = parity;
    }
    const int64_t centre2 = 2 * static_cast<int64_t>(left) + w - 1;  // 2x of the centre
    x_left = static_cast<int>((centre2 - k) / 2);
    x_right = static_cast<int>((centre2 + k) / 2);
    return true;
}

// Splits row y into half-open runs of pixels that border the outside. The top and bottom rows, and
// rows whose sides meet, give one run; other rows give a left and a right run. Columns covered by
// both neighbour rows count as interior.
void EllipseRows::OutlineRuns(int y, std::vector<Interval>& runs) const {
    runs.clear();
    int l;
    int r;
    if (!Row(y, l, r)) return;
    // A pixel is on the outline when the pixel above or below it is outside.
    int64_t inner_left = INT64_MIN;
    int64_t inner_right = INT64_MAX;
    bool open = false;
    // Neighbour rows are computed in 64 bits so y ± 1 cannot overflow; the range is checked before
    // casting back to int.
    for (const int64_t ny : {int64_t{y} - 1, int64_t{y} + 1}) {
        int nl;
        int nr;
        if (ny < top || ny >= bottom || !Row(static_cast<int>(ny), nl, nr)) {
            open = true;
            continue;
        }
        inner_left = std::max<int64_t>(inner_left, nl);
        inner_right = std::min<int64_t>(inner_right, nr);
    }
    if (open || inner_left > inner_right) {
        runs.push_back({l, r + 1});
        return;
    }
    // Interior columns run from inner_left to inner_right. Each side run ends or starts next to
    // them and is kept within the row's own span.
    const int64_t left_end = std::clamp<int64_t>(inner_left - 1, l, r);
    const int64_t right_start = std::clamp<int64_t>(inner_right + 1, l, r);
    // Side runs that touch or overlap merge into one run over the whole row.
    if (left_end + 1 >= right_start) {
        runs.push_back({l, r + 1});
        return;
    }
    runs.push_back({l, static_cast<int>(left_end + 1)});
    runs.push_back({static_cast<int>(right_start), r + 1});
}

}  // namespace detail

namespace {

// Ellipse draws nothing when the box is wider or taller than this, which keeps Row's 128-bit
// products in range.
constexpr int64_t kMaxShapeSize = int64_t{1} << 28;

// Corners may come in either order; the result always has left <= right and top <= bottom.
Rect OrderedBox(int l, int t, int r, int b) {
    return Rect{std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
}

// Filled shapes drawn without a border lose their right column and bottom row, as GDI
// draws them.
Rect WithoutBorder(const Rect& box) {
    // Box 0,0,10,10 becomes 0,0,9,9. The max keeps an empty box from inverting, and the 64-bit sum
    // keeps INT_MIN - 1 from overflowing.
    return Rect{box.left, box.top,
                static_cast<int>(std::max<int64_t>(box.left, int64_t{box.right} - 1)),
                static_cast<int>(std::max<int64_t>(box.top, int64_t{box.bottom} - 1))};
}

// Grows (or with a negative amount shrinks) a box on every side without overflowing.
Rect Grow(const Rect& r, int64_t by) {
    // Results are clamped to int. A shrink of more than half the box leaves right below left,
    // which callers test with Empty.
    auto c = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); };
    return Rect{c(r.left - by), c(r.top - by), c(r.right + by), c(r.bottom + by)};
}

void PaintIntervals(Bitmap& bitmap, const detail::ClipList& clip, int y,
                    const std::vector<detail::Interval>& runs, const detail::Ink& ink) {
    for (const detail::Interval& iv : runs) {
        detail::PaintSpanClipped(bitmap, clip, y, iv.a, iv.b, ink);
    }
}

// Fills a rectangle on every clip rectangle with an ink, row by row.
void PaintRect(Bitmap& bitmap, const detail::ClipList& clip, const Rect& rect,
               const detail::Ink& ink) {
    // Paints the part of rect that falls within each clip rectangle in turn.
    for (const Rect& c : clip.rects()) {
        const Rect part = Intersect(rect, c);
        detail::PaintBox(bitmap, part.top, part.bottom, part.left, part.right, ink);
    }
}

}  // namespace

bool Dc::Rectangle(int left, int top, int right, int bottom) {
    if (bitmap_ == nullptr) return false;
    Rect box = OrderedBox(left, top, right, bottom);
    const detail::ClipList clip = detail::MakeClipList(*this);
    // The binary raster mode is turned into a ternary code for the brush; the pen's ink comes from
    // PenInk.
    const uint8_t mix = detail::Rop2ToRop3(static_cast<int>(rop2_));
    const bool fill = brush_.style != BrushStyle::kNull;
    const detail::Ink brush = detail::BrushInk(*this, brush_, mix);
    // With no pen there is no border, so the brush fills the box less its right column and bottom
    // row.
    if (pen_.style == PenStyle::kNull) {
        box = WithoutBorder(box);
        if (fill) PaintRect(*bitmap_, clip, box, brush);
        return true;
    }
    if (box.Empty()) return true;
    // The pen straddles the box edge, with (w - 1) / 2 pixels outside and the rest inside. For w =
    // 3 the outer box grows by 1 and the hole shrinks by 2, so each side is three pixels thick,
    // one of them outside the box. For w = 1 the border is the box's own outermost pixels.
    const int64_t w = std::max(pen_.width, 1);
    const int64_t outside = (w - 1) / 2;
    const Rect outer = Grow(box, outside);
    const Rect hole = Grow(box, -(w - outside));
    // The brush fills only the hole, so the band painted below holds pen alone.
    if (fill) PaintRect(*bitmap_, clip, hole, brush);
    const detail::Ink pen = detail::PenInk(*this);
    // Only rows inside both the outer box and the clip bounds are walked. Rows crossing the hole
    // get two side runs; all other rows get one full run.
    const int y0 = std::max(outer.top, clip.bounds.top);
    const int y1 = std::min(outer.bottom, clip.bounds.bottom);
    std::vector<detail::Interval> runs;
    for (int y = y0; y < y1; ++y) {
        runs.clear();
        if (!hole.Empty() && y >= hole.top && y < hole.bottom) {
            runs.push_back({outer.left, hole.left});
            runs.push_back({hole.right, outer.right});
        } else {
            runs.push_back({outer.left, outer.right});
        }
        PaintIntervals(*bitmap_, clip, y, runs, pen);
    }
    return true;
}

bool Dc::Ellipse(int left, int top, int right, int bottom) {
    if (bitmap_ == nullptr) return false;
    Rect box = OrderedBox(left, top, right, bottom);
    const bool null_pen = pen_.style == PenStyle::kNull;
    // A null pen shrinks the box before the size checks, as Rectangle does.
    if (null_pen) box = WithoutBorder(box);
    // Empty and oversized boxes return true without drawing.
    if (box.Empty() || box.Width() > kMaxShapeSize || box.Height() > kMaxShapeSize) return true;
    const detail::ClipList clip = detail::MakeClipList(*this);
    if (clip.rects().empty()) return true;
    const uint8_t mix = detail::Rop2ToRop3(static_cast<int>(rop2_));
    const bool fill = brush_.style != BrushStyle::kNull;
    const detail::Ink brush = detail::BrushInk(*this, brush_, mix);
    const detail::Ink pen = detail::PenInk(*this);
    const int64_t w = std::max(pen_.width, 1);

    std::vector<detail::Interval> outline;
    std::vector<detail::Interval> inside;
    // A null pen or a one-pixel pen needs a single ellipse: its span is filled, or its outline
    // runs take the pen.
    if (null_pen || w == 1) {
        const detail::EllipseRows rows(box.left, box.top, box.right, box.bottom);
        const int y0 = std::max(box.top, clip.bounds.top);
        const int y1 = std::min(box.bottom, clip.bounds.bottom);
        for (int y = y0; y < y1; ++y) {
            int l;
            int r;
            if (!rows.Row(y, l, r)) continue;
            inside.clear();
            if (null_pen) {
                inside.push_back({l, r + 1});
                if (fill) PaintIntervals(*bitmap_, clip, y, inside, brush);
                continue;
            }
            rows.OutlineRuns(y, outline);
            // Two outline runs have the brush's interior between them. A single run (top, bottom,
            // or where the sides meet) leaves nothing to fill.
            if (outline.size() == 2) inside.push_back({outline[0].b, outline[1].a});
            if (fill) PaintIntervals(*bitmap_, clip, y, inside, brush);
            PaintIntervals(*bitmap_, clip, y, outline, pen);
        }
        return true;
    }
    // A wide pen: the band between the ellipse of the box grown by the pen's outer part
    // and the one of the box shrunk by its inner part; the brush fills the inner one.
    const int64_t outside = (w - 1) / 2;
    // The pen is split as in Rectangle: (w - 1) / 2 pixels outside the box, the rest inside.
    const Rect outer_box = Grow(box, outside);
    const Rect inner_box = Grow(box, -(w - outside));
    const detail::EllipseRows outer(outer_box.left, outer_box.top, outer_box.right,
                                    outer_box.bottom);
    const detail::EllipseRows inner(inner_box.left, inner_box.top, inner_box.right,
                                    inner_box.bottom);
    const int y0 = std::max(outer_box.top, clip.bounds.top);
    const int y1 = std::min(outer_box.bottom, clip.bounds.bottom);
    for (int y = y0; y < y1; ++y) {
        int l;
        int r;
        if (!outer.Row(y, l, r)) continue;
        outline.assign(1, {l, r + 1});
        inside.clear();
        // With an empty inner box the whole outer span goes to the pen. Otherwise the inner span
        // is taken out of outline for the pen and painted with the brush.
        if (!inner_box.Empty() && inner.Row(y, l, r)) inside.push_back({l, r + 1});
        detail::SubtractIntervals(outline, inside);
        if (fill) PaintIntervals(*bitmap_, clip, y, inside, brush);
        PaintIntervals(*bitmap_, clip, y, outline, pen);
    }
    return true;
}

bool Dc::FillRect(const Rect& rect, const Brush& brush) {
    if (bitmap_ == nullptr) return false;
    if (rect.Empty() || brush.style == BrushStyle::kNull) return true;
    // Code 0xF0 copies the brush's pattern whatever the DC's mix mode.
    PaintRect(*bitmap_, detail::MakeClipList(*this), rect, detail::BrushInk(*this, brush, 0xF0));
    return true;
}

bool Dc::InvertRect(const Rect& rect) {
    if (bitmap_ == nullptr) return false;
    if (rect.Empty()) return true;
    // Code 0x55 inverts the destination and needs no brush; the other Ink fields keep their
    // defaults.
    detail::Ink ink;
    ink.rop = 0x55;
    PaintRect(*bitmap_, detail::MakeClipList(*this), rect, ink);
    return true;
}

bool Dc::PatBlt(int x, int y, int width, int height, uint32_t rop) {
    if (bitmap_ == nullptr) return false;
    const uint8_t code = detail::Rop3Index(rop);
    if (detail::RopUsesSource(code)) return false;  // PatBlt has no source to read
    // A code that needs a pattern, paired with a null brush, succeeds without painting.
    if (detail::RopUsesPattern(code) && brush_.style == BrushStyle::kNull) return true;
    // A negative extent flips the origin: x = 10 with width = -4 covers columns 6 up to 10. The
    // 64-bit sums and the clamp keep extreme arguments from overflowing.
    const int64_t x0 = width < 0 ? int64_t{x} + width : x;
    const int64_t y0 = height < 0 ? int64_t{y} + height : y;
    const int64_t x1 = x0 + std::llabs(int64_t{width});
    const int64_t y1 = y0 + std::llabs(int64_t{height});
    auto c = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); };
    const Rect rect{c(x0), c(y0), c(x1), c(y1)};
    if (rect.Empty()) return true;
    PaintRect(*bitmap_, detail::MakeClipList(*this), rect, detail::BrushInk(*this, brush_, code));
    return true;
}

}  // namespace korvel::platform::gdi
