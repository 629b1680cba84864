// Span painting, clip lists, mono row packing and interval sets.
#include "platform/gdi/raster.h"

#include <algorithm>

#include "platform/gdi/row_kernels.h"

namespace korvel::platform::gdi::detail {
namespace {

// The mask is applied to the solid value and to each pattern entry before the raster operation.
template <typename T>
[[gnu::always_inline]] inline void PaintRowOn(T* d, int x0, int n, int y, const Ink& ink, T mask) {
    // Pens and brushes have no source, so every source element reads as 0.
    const auto no_source = [](int) { return T{0}; };
    if (!ink.patterned) {
        const T v = static_cast<T>(ink.solid & mask);
        if (ink.rop == 0xF0) {
            std::fill_n(d, n, v);
            return;
        }
        RopRow<T>(
            ink.rop, d, n, [v](int) { return v; }, no_source, mask);
        return;
    }
    // One pattern row, rotated so that element i of the span reads entry i & 7.
    T row[8];
    // & 7 wraps differences left of or above the origin too, since (-1) & 7 is 7. Example: x0 = 10
    // and origin_x = 3 make row[0] pattern column 7 and row[1] column 0.
    const int py = (y - ink.origin_y) & 7;
    for (int i = 0; i < 8; ++i) {
        row[i] = static_cast<T>(
            ink.pattern[static_cast<size_t>(py * 8 + ((x0 + i - ink.origin_x) & 7))] & mask);
    }
    RopRow<T>(
        ink.rop, d, n, [&row](int i) { return row[i & 7]; }, no_source, mask);
}

template <typename T>
void PaintRowPlain(T* d, int x0, int n, int y, const Ink& ink, T mask) {
    PaintRowOn<T>(d, x0, n, y, ink, mask);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same body is compiled for AVX2. Because PaintRowOn and RopRow are always inlined, their
// loops are vectorised at that width here.
template <typename T>
__attribute__((target("avx2"))) void PaintRowAvx2(T* d, int x0, int n, int y, const Ink& ink,
                                                  T mask) {
    PaintRowOn<T>(d, x0, n, y, ink, mask);
}
#endif

// The row loops compiled for AVX2 where the processor has it, 32 bytes a step.
template <typename T>
void PaintRow(T* d, int x0, int n, int y, const Ink& ink, T mask) {
#if defined(__x86_64__) && defined(__GNUC__)
    // Only spans of at least 64 bytes take the AVX2 copy: 16 pixels at 32 bits, or 64 at 8 bits.
    if (n * static_cast<int>(sizeof(T)) >= 64 && CurrentVectorLevel() >= VectorLevel::kAvx2) {
        PaintRowAvx2<T>(d, x0, n, y, ink, mask);
        return;
    }
#endif
    PaintRowPlain<T>(d, x0, n, y, ink, mask);
}

}  // namespace

void PaintSpan(Bitmap& bitmap, int y, int x0, int x1, const Ink& ink) {
    const int n = x1 - x0;
    if (n <= 0) return;
    switch (bitmap.format()) {
        case PixelFormat::kBgrx32:
            // The mask keeps the unused top byte of each 32-bit pixel at zero.
            PaintRow<uint32_t>(Row32(bitmap, y) + x0, x0, n, y, ink, 0xFFFFFFu);
            return;
        case PixelFormat::kIndexed8:
            PaintRow<uint8_t>(bitmap.Row(y) + x0, x0, n, y, ink, 0xFF);
            return;
        case PixelFormat::kMono1: {
            // Whole bytes of a solid copy go straight in; anything else through an
            // unpacked row.
            uint8_t buffer[256];
            // Works in chunks of up to 256 pixels through the byte buffer, painting with mask 1.
            // PackMono writes back only the chunk's bits.
            for (int start = x0; start < x1; start += 256) {
                const int count = std::min(256, x1 - start);
                UnpackMono(bitmap.Row(y), start, count, buffer);
                PaintRow<uint8_t>(buffer, start, count, y, ink, 1);
                PackMono(buffer, count, bitmap.Row(y), start);
            }
            return;
        }
    }
}

void PaintBox(Bitmap& bitmap, int y0, int y1, int x0, int x1, const Ink& ink) {
    if (y0 >= y1 || x0 >= x1) return;
    const size_t pixel_bytes = bitmap.format() == PixelFormat::kBgrx32 ? 4 : 1;
    // The fast path needs a solid ink, because a pattern row is chosen once per PaintRow call. It
    // also needs full-width rows with no padding between them, so consecutive rows form one run in
    // memory. Mono bitmaps always take the per-row path.
    const bool whole_rows = !ink.patterned && bitmap.format() != PixelFormat::kMono1 && x0 == 0 &&
                            x1 == bitmap.width() &&
                            static_cast<size_t>(x1) * pixel_bytes == bitmap.stride();
    if (!whole_rows) {
        for (int y = y0; y < y1; ++y)
            PaintSpan(bitmap, y, x0, x1, ink);
        return;
    }
    // As one span, a bounded number of rows at a time so the count stays an int.
    const int rows_per_run = std::max(1, (1 << 24) / x1);
    for (int y = y0; y < y1; y += rows_per_run) {
        const int n = std::min(rows_per_run, y1 - y) * x1;
        if (pixel_bytes == 4)
            PaintRow<uint32_t>(Row32(bitmap, y), 0, n, y, ink, 0xFFFFFFu);
        else
            PaintRow<uint8_t>(bitmap.Row(y), 0, n, y, ink, 0xFF);
    }
}

bool ClipList::Contains(int x, int y) const {
    for (const Rect& r : rects()) {
        if (r.Contains(x, y)) return true;
    }
    return false;
}

void PaintSpanClipped(Bitmap& bitmap, const ClipList& clip, int y, int x0, int x1, const Ink& ink) {
    // Rows outside the bounding box are rejected before scanning the rectangles.
    if (y < clip.bounds.top || y >= clip.bounds.bottom) return;
    for (const Rect& r : clip.rects()) {
        if (y < r.top || y >= r.bottom) continue;
        const int a = std::max(x0, r.left);
        const int b = std::min(x1, r.right);
        if (a < b) PaintSpan(bitmap, y, a, b, ink);
    }
}

void PaintPixelClipped(Bitmap& bitmap, const ClipList& clip, int x, int y, const Ink& ink) {
    if (!clip.bounds.Contains(x, y)) return;
    // With a single rectangle the bounds test already equals the rectangle test, so the scan is
    // only needed for several.
    if (clip.rects().size() > 1 && !clip.Contains(x, y)) return;
    if (ink.rop == 0xF0) {
        // The pattern-copy operation writes the ink value directly; every other operation combines
        // ink, a zero source and the current value, then masks.
        bitmap.SetValue(x, y, ink.At(x, y));
        return;
    }
    const uint32_t mask = ValueMask(bitmap.format());
    const uint32_t d = bitmap.GetValue(x, y);
    bitmap.SetValue(x, y, Rop3Generic<uint32_t>(ink.rop, ink.At(x, y), 0, d) & mask);
}

// Pixel x is bit 7 - (x & 7) of byte x >> 3, most significant bit first.
void UnpackMono(const uint8_t* row, int x0, int n, uint8_t* out) {
    for (int i = 0; i < n; ++i) {
        const int x = x0 + i;
        out[i] = static_cast<uint8_t>((row[x >> 3] >> (7 - (x & 7))) & 1);
    }
}

// Partial bytes at either end are updated bit by bit so neighbouring pixels keep their values;
// whole bytes are overwritten. Example: x0 = 5 and n = 12 give three leading bits (pixels 5 to 7),
// one whole byte (8 to 15) and one trailing bit (16).
void PackMono(const uint8_t* in, int n, uint8_t* row, int x0) {
    int i = 0;
    // Leading bits up to a byte boundary, whole bytes, trailing bits.
    while (i < n && ((x0 + i) & 7) != 0) {
        const int x = x0 + i;
        const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
        row[x >> 3] = static_cast<uint8_t>(in[i] & 1 ? row[x >> 3] | bit : row[x >> 3] & ~bit);
        ++i;
    }
    for (; i + 8 <= n; i += 8) {
        uint8_t byte = 0;
        for (int k = 0; k < 8; ++k)
            byte = static_cast<uint8_t>((byte << 1) | (in[i + k] & 1));
        row[(x0 + i) >> 3] = byte;
    }
    for (; i < n; ++i) {
        const int x = x0 + i;
        const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
        row[x >> 3] = static_cast<uint8_t>(in[i] & 1 ? row[x >> 3] | bit : row[x >> 3] & ~bit);
    }
}

// Drops empty intervals, sorts by start and joins overlapping or touching ones in place. Example:
// [5,8), [1,3), [3,4), [7,10) become [1,4), [5,10).
void MergeIntervals(std::vector<Interval>& v) {
    std::erase_if(v, [](const Interval& i) { return i.b <= i.a; });
    if (v.size() < 2) return;
    std::sort(v.begin(), v.end(), [](const Interval& l, const Interval& r) { return l.a < r.a; });
    size_t out = 0;
    for (size_t i = 1; i < v.size(); ++i) {
        if (v[i].a <= v[out].b) {
            v[out].b = std::max(v[out].b, v[i].b);
        } else {
            v[++out] = v[i];
        }
    }
    v.resize(out + 1);
}

// cut must be sorted and disjoint, because the scan stops at the first cut starting past the
// piece. Example: piece [0,10) minus [2,4) and [6,12) leaves [0,2) and [4,6); the second cut moves
// a to 12, past the piece, so nothing follows.
void SubtractIntervals(std::vector<Interval>& v, const std::vector<Interval>& cut) {
    if (cut.empty()) return;
    std::vector<Interval> result;
    for (const Interval& piece : v) {
        int a = piece.a;
        for (const Interval& c : cut) {
            if (c.b <= a) continue;
            if (c.a >= piece.b) break;
            if (c.a > a) result.push_back({a, c.a});
            a = std::max(a, c.b);
            if (a >= piece.b) break;
        }
        if (a < piece.b) result.push_back({a, piece.b});
    }
    v = std::move(result);
}

}  // namespace korvel::platform::gdi::detail
