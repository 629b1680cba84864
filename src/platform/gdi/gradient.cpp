// GradientFill for rectangles (horizontal, vertical) and triangles.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "platform/gdi/dc.h"
#include "platform/gdi/dc_detail.h"

namespace korvel::platform::gdi {
namespace {

// Edge functions reach about 2^65 and the colour mix multiplies them by 16-bit channels, so all
// intermediate products are kept in 128 bits.
__extension__ typedef __int128 Int128;

// 16-bit channels to one device value of the target.
class ValueMaker {
  public:
    // On 8-bit targets the nearest-colour cache is built once per GradientFill call from the
    // bitmap's colour table; other formats need no table.
    explicit ValueMaker(const Bitmap& b) : format_(b.format()) {
        if (format_ == PixelFormat::kIndexed8) {
            cache_ = std::make_unique<detail::NearestCache>(b.color_table().data());
        }
    }
    uint32_t operator()(uint32_t r16, uint32_t g16, uint32_t b16) {
        // Only the high byte of each 16-bit channel is kept, packed as 0xRRGGBB; for example r16 =
        // 0xFF80 gives red 0xFF. 32-bit targets store this directly, and 1-bit targets take index
        // 0 or 1 of black/white, whichever is nearer.
        const uint32_t rgb = ((r16 >> 8) << 16) | ((g16 >> 8) << 8) | (b16 >> 8);
        switch (format_) {
            case PixelFormat::kBgrx32:
                return rgb;
            case PixelFormat::kIndexed8:
                return cache_->Lookup(rgb);
            case PixelFormat::kMono1: {
                const uint32_t black_white[2] = {0x000000, 0xFFFFFF};
                return static_cast<uint32_t>(NearestColorIndex(black_white, rgb));
            }
        }
        return 0;
    }

  private:
    PixelFormat format_;
    std::unique_ptr<detail::NearestCache> cache_;
};

uint32_t Lerp(uint32_t a, uint32_t b, int64_t p, int64_t n) {
    // Truncating blend: p = 0 gives a exactly. For a = 0, b = 0xFFFF, n = 4, p = 1 it gives 65535
    // / 4 = 16383, whose high byte is 0x3F. The caller must pass n > 0.
    return static_cast<uint32_t>((Int128{a} * (n - p) + Int128{b} * p) / n);
}

void PutPixel(Bitmap& bitmap, int x, int y, uint32_t value) {
    bitmap.SetValue(x, y, value);
}

// Device values for pixels left .. left + values.size() - 1 of row y, all inside the bitmap.
void PutRow(Bitmap& bitmap, int y, int left, std::span<const uint32_t> values) {
    uint8_t* row = bitmap.Row(y);
    switch (bitmap.format()) {
        case PixelFormat::kBgrx32:
            // On 32-bit targets the whole run is copied at once; 1-bit pixels share bytes, so they
            // go one at a time through SetValue.
            std::memcpy(row + static_cast<size_t>(left) * 4, values.data(), values.size_bytes());
            break;
        case PixelFormat::kIndexed8:
            for (size_t i = 0; i < values.size(); ++i)
                row[static_cast<size_t>(left) + i] = static_cast<uint8_t>(values[i]);
            break;
        case PixelFormat::kMono1:
            for (size_t i = 0; i < values.size(); ++i)
                bitmap.SetValue(left + static_cast<int>(i), y, values[i]);
            break;
    }
}

}  // namespace

bool Dc::GradientFill(std::span<const TriVertex> vertices, std::span<const GradientRect> rects,
                      GradientMode mode) {
    if (bitmap_ == nullptr) return false;
    // Every index is checked before anything is drawn, so one bad index makes the call draw
    // nothing and return false.
    for (const GradientRect& gr : rects) {
        if (gr.upper_left >= vertices.size() || gr.lower_right >= vertices.size()) return false;
    }
    const detail::ClipList clip = detail::MakeClipList(*this);
    ValueMaker make(*bitmap_);
    const bool horizontal = mode == GradientMode::kRectH;
    std::vector<uint32_t> row_values;
    for (const GradientRect& gr : rects) {
        const TriVertex* a = &vertices[gr.upper_left];
        const TriVertex* b = &vertices[gr.lower_right];
        // The two vertices may be any opposite corners, so the covered area is rebuilt from their
        // minima and maxima.
        const Rect area{std::min(a->x, b->x), std::min(a->y, b->y), std::max(a->x, b->x),
                        std::max(a->y, b->y)};
        if (area.Empty()) continue;
        // The colour runs from the vertex on the low side of the gradient's axis.
        if (horizontal ? a->x > b->x : a->y > b->y) std::swap(a, b);
        // n is at least 1 because empty areas were skipped, so Lerp never divides by zero.
        const int64_t n = horizontal ? area.Width() : area.Height();
        for (const Rect& c : clip.rects()) {
            const Rect part = Intersect(area, c);
            if (part.Empty()) continue;
            if (horizontal) {
                // In horizontal mode every row of a clip piece has the same values, so they are
                // computed once and copied into each row.
                row_values.resize(static_cast<size_t>(part.Width()));
                for (int x = part.left; x < part.right; ++x) {
                    // p is measured from the whole area's edge, not the clipped piece's, so
                    // clipping does not shift the gradient.
                    const int64_t p = int64_t{x} - area.left;
                    row_values[static_cast<size_t>(x - part.left)] =
                        make(Lerp(a->red, b->red, p, n), Lerp(a->green, b->green, p, n),
                             Lerp(a->blue, b->blue, p, n));
                }
                for (int y = part.top; y < part.bottom; ++y)
                    PutRow(*bitmap_, y, part.left, row_values);
            } else {
                for (int y = part.top; y < part.bottom; ++y) {
                    const int64_t p = int64_t{y} - area.top;
                    // In vertical mode a row has a single colour, painted as a solid span.
                    detail::Ink ink;
                    ink.solid = make(Lerp(a->red, b->red, p, n), Lerp(a->green, b->green, p, n),
                                     Lerp(a->blue, b->blue, p, n));
                    detail::PaintSpan(*bitmap_, y, part.left, part.right, ink);
                }
            }
        }
    }
    return true;
}

bool Dc::GradientFill(std::span<const TriVertex> vertices,
                      std::span<const GradientTriangle> triangles) {
    if (bitmap_ == nullptr) return false;
    for (const GradientTriangle& t : triangles) {
        if (t.vertex1 >= vertices.size() || t.vertex2 >= vertices.size() ||
            t.vertex3 >= vertices.size()) {
            return false;
        }
    }
    const detail::ClipList clip = detail::MakeClipList(*this);
    ValueMaker make(*bitmap_);
    for (const GradientTriangle& t : triangles) {
        const TriVertex* v[3] = {&vertices[t.vertex1], &vertices[t.vertex2], &vertices[t.vertex3]};
        // Twice the signed area of (a, b, p). With y pointing down, a point below a rightward edge
        // gives a positive value; for example a = (0,0), b = (4,0), p = (0,2) gives 8.
        auto edge = [](const TriVertex& a, const TriVertex& b, int64_t px, int64_t py) {
            return Int128{int64_t{b.x} - a.x} * (py - a.y) -
                   Int128{int64_t{b.y} - a.y} * (px - a.x);
        };
        Int128 area = edge(*v[0], *v[1], v[2]->x, v[2]->y);
        // Collinear vertices enclose no pixel centres and are skipped; this also keeps the divisor
        // in mix non-zero.
        if (area == 0) continue;
        // Swapping two vertices fixes the winding so that inside points have all three weights
        // positive.
        if (area < 0) {
            std::swap(v[1], v[2]);
            area = -area;
        }
        // With this winding (y down) a top edge runs rightwards and a left edge upwards;
        // pixels on those edges belong to the triangle, pixels on the others do not.
        auto top_left = [](const TriVertex& a, const TriVertex& b) {
            return (a.y == b.y && b.x > a.x) || b.y < a.y;
        };
        // Each flag belongs to the edge opposite vertex i, matching weight wi below.
        const bool tl0 = top_left(*v[1], *v[2]);
        const bool tl1 = top_left(*v[2], *v[0]);
        const bool tl2 = top_left(*v[0], *v[1]);
        const Rect box{std::min({v[0]->x, v[1]->x, v[2]->x}), std::min({v[0]->y, v[1]->y, v[2]->y}),
                       std::max({v[0]->x, v[1]->x, v[2]->x}),
                       std::max({v[0]->y, v[1]->y, v[2]->y})};
        for (const Rect& c : clip.rects()) {
            // The box's right and bottom are vertex coordinates, which can be inside only
            // on a top or left edge; include them in the scan.
            const int64_t x_lo = std::max<int64_t>(box.left, c.left);
            // The box's right and bottom are inclusive vertex coordinates, hence the + 1.
            const int64_t x_hi = std::min<int64_t>(int64_t{box.right} + 1, c.right);
            const int64_t y_lo = std::max<int64_t>(box.top, c.top);
            const int64_t y_hi = std::min<int64_t>(int64_t{box.bottom} + 1, c.bottom);
            for (int64_t y = y_lo; y < y_hi; ++y) {
                // The weights are evaluated exactly once per row and then stepped by each edge's
                // x-derivative, -(b.y - a.y).
                Int128 w0 = edge(*v[1], *v[2], x_lo, y);
                Int128 w1 = edge(*v[2], *v[0], x_lo, y);
                Int128 w2 = edge(*v[0], *v[1], x_lo, y);
                const Int128 d0 = -(Int128{v[2]->y} - v[1]->y);
                const Int128 d1 = -(Int128{v[0]->y} - v[2]->y);
                const Int128 d2 = -(Int128{v[1]->y} - v[0]->y);
                for (int64_t x = x_lo; x < x_hi; ++x, w0 += d0, w1 += d1, w2 += d2) {
                    // A zero weight means the centre lies on that edge; it counts as inside only
                    // for top or left edges, so triangles sharing an edge paint its pixels once.
                    const bool in0 = w0 > 0 || (w0 == 0 && tl0);
                    const bool in1 = w1 > 0 || (w1 == 0 && tl1);
                    const bool in2 = w2 > 0 || (w2 == 0 && tl2);
                    if (!(in0 && in1 && in2)) continue;
                    // The three weights sum to area, so this is a barycentric average. At a vertex
                    // pixel that vertex's weight equals area and the others are 0, giving its
                    // exact colour.
                    auto mix = [&](uint16_t TriVertex::*channel) {
                        return static_cast<uint32_t>((w0 * (v[0]->*channel) +
                                                      w1 * (v[1]->*channel) +
                                                      w2 * (v[2]->*channel)) /
                                                     area);
                    };
                    PutPixel(
                        *bitmap_, static_cast<int>(x), static_cast<int>(y),
                        make(mix(&TriVertex::red), mix(&TriVertex::green), mix(&TriVertex::blue)));
                }
            }
        }
    }
    return true;
}

}  // namespace korvel::platform::gdi
