// Private core of the software GDI: raster-operation kernels over rows, span and pixel
// painting with an "ink" (pen or brush resolved to device values), clip lists and the
// nearest-colour cache. Everything the public calls do ends in these loops; they run
// once per row or span, never through a virtual call per pixel.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/gdi/bitmap.h"
#include "platform/gdi/color.h"

namespace korvel::platform::gdi::detail {

// Bit k of a ternary ROP code is the result for pattern = bit 2 of k, source = bit 1,
// destination = bit 0 (so SRCCOPY is 0xCC, PATCOPY 0xF0, DSTINVERT 0x55).
constexpr uint8_t Rop3Index(uint32_t rop) {
    return static_cast<uint8_t>(rop >> 16);
}
constexpr bool RopUsesSource(uint8_t r) {
    return ((r >> 2) ^ r) & 0x33;
}
constexpr bool RopUsesPattern(uint8_t r) {
    return ((r >> 4) ^ r) & 0x0F;
}
constexpr bool RopUsesDest(uint8_t r) {
    return ((r >> 1) ^ r) & 0x55;
}

// A binary mix mode (pen against destination) as the equivalent ternary code with the
// pen in the pattern's place: R2 code - 1 is the truth table over (pen << 1 | dest).
constexpr uint8_t Rop2ToRop3(int rop2_code) {
    const int table = (rop2_code - 1) & 0xF;
    int r = 0;
    for (int k = 0; k < 8; ++k) {
        const int p = (k >> 2) & 1;
        const int d = k & 1;
        if ((table >> (p * 2 + d)) & 1) r |= 1 << k;
    }
    return static_cast<uint8_t>(r);
}

template <typename T>
inline T Rop3Generic(uint8_t rop, T p, T s, T d) {
    T r = 0;
    for (int k = 0; k < 8; ++k) {
        if ((rop >> k) & 1) {
            r |= static_cast<T>(((k & 4) ? p : static_cast<T>(~p)) &
                                ((k & 2) ? s : static_cast<T>(~s)) &
                                ((k & 1) ? d : static_cast<T>(~d)));
        }
    }
    return r;
}

// d[i] := rop(p(i), s(i), d[i]) & mask for i in 0..n-1. `p` and `s` are callables giving
// the pattern and source value of element i; the common operations get their own loop
// so the compiler can vectorise them.
// Always inlined, so a caller compiled for a wider vector unit gets loops of its width.
template <typename T, typename P, typename S>
[[gnu::always_inline]] inline void RopRow(uint8_t rop, T* d, int n, P p, S s, T mask) {
    switch (rop) {
        case 0x00:
            for (int i = 0; i < n; ++i)
                d[i] = 0;
            return;
        case 0xFF:
            for (int i = 0; i < n; ++i)
                d[i] = mask;
            return;
        case 0xAA:
            return;
        case 0x55:
            for (int i = 0; i < n; ++i)
                d[i] = static_cast<T>(~d[i] & mask);
            return;
        case 0xCC:
            for (int i = 0; i < n; ++i)
                d[i] = s(i);
            return;
        case 0x33:
            for (int i = 0; i < n; ++i)
                d[i] = static_cast<T>(~s(i) & mask);
            return;
        case 0x88:
            for (int i = 0; i < n; ++i)
                d[i] = static_cast<T>(d[i] & s(i));
            return;
        case 0xEE:
            for (int i = 0; i < n; ++i)
                d[i] = static_cast<T>(d[i] | s(i));
            return;
        case 0x66:
            for (int i = 0; i < n; ++i)
                d[i] = static_cast<T>(d[i] ^ s(i));
            return;
        case 0x22:
            for (int i = 0; i < n; ++i)
                d[i] = static_cast<T>(d[i] & ~s(i));
            return;
        case 0x44:
            for (int i = 0; i < n; ++i)
                d[i] = static_cast<T>(s(i) & ~d[i] & mask);
            return;
        case 0x11:
            for (int i = 0; i < n; ++i)
                d[i] = static_cast<T>(~(s(i) | d[i]) & mask);
            return;
        case 0xBB:
            for (int i = 0; i < n; ++i)
                d[i] = static_cast<T>((~s(i) | d[i]) & mask);
            return;
        case 0xC0:
            for (int i = 0; i < n; ++i)
                d[i] = static_cast<T>(p(i) & s(i));
            return;
        case 0xF0:
            for (int i = 0; i < n; ++i)
                d[i] = p(i);
            return;
        case 0x0F:
            for (int i = 0; i < n; ++i)
                d[i] = static_cast<T>(~p(i) & mask);
            return;
        case 0x5A:
            for (int i = 0; i < n; ++i)
                d[i] = static_cast<T>(d[i] ^ p(i));
            return;
        case 0xA0:
            for (int i = 0; i < n; ++i)
                d[i] = static_cast<T>(d[i] & p(i));
            return;
        case 0xFA:
            for (int i = 0; i < n; ++i)
                d[i] = static_cast<T>(d[i] | p(i));
            return;
        case 0xFB:
            for (int i = 0; i < n; ++i)
                d[i] = static_cast<T>((p(i) | ~s(i) | d[i]) & mask);
            return;
        case 0xCA:  // DSPDxax: source where the pattern is set, else destination
            for (int i = 0; i < n; ++i)
                d[i] = static_cast<T>((d[i] & ~p(i)) | (s(i) & p(i)));
            return;
        default:
            for (int i = 0; i < n; ++i) {
                d[i] = static_cast<T>(Rop3Generic<T>(rop, p(i), s(i), d[i]) & mask);
            }
            return;
    }
}

// Mask of meaningful bits in a device value of a format.
constexpr uint32_t ValueMask(PixelFormat f) {
    return f == PixelFormat::kBgrx32 ? 0xFFFFFFu : f == PixelFormat::kIndexed8 ? 0xFFu : 1u;
}

// A pen or brush resolved for one target: a solid device value or an 8 x 8 pattern of
// them, aligned to the brush origin, combined with the destination through `rop`.
struct Ink {
    uint8_t rop = 0xF0;
    bool patterned = false;
    uint32_t solid = 0;
    std::array<uint32_t, 64> pattern{};
    int origin_x = 0;
    int origin_y = 0;

    uint32_t At(int x, int y) const {
        if (!patterned) return solid;
        return pattern[static_cast<size_t>(((y - origin_y) & 7) * 8 + ((x - origin_x) & 7))];
    }
};

// Paints [x0, x1) of row y. The caller has clipped: 0 <= x0 < x1 <= width, row valid.
void PaintSpan(Bitmap& bitmap, int y, int x0, int x1, const Ink& ink);
// PaintSpan over columns [x0, x1) of rows [y0, y1). Whole rows that follow one another in
// memory, painted with one value, go as one span.
void PaintBox(Bitmap& bitmap, int y0, int y1, int x0, int x1, const Ink& ink);

// The rectangles drawing may touch: the clip region within the bitmap, or the bitmap.
// Disjoint, so nothing is painted twice.
// The single-rectangle case (no clip region, or one rectangle) allocates nothing, so a
// LineTo costs no trip to the heap.
struct ClipList {
    std::span<const Rect> rects() const {
        if (!many.empty()) return many;
        return std::span<const Rect>(&one, has_one ? 1 : 0);
    }
    void Add(const Rect& r) {
        if (!has_one) {
            one = r;
            has_one = true;
            return;
        }
        if (many.empty()) many.push_back(one);
        many.push_back(r);
    }
    bool Contains(int x, int y) const;

    Rect one;
    bool has_one = false;
    std::vector<Rect> many;
    Rect bounds;  // the rectangles' bounding box
};

// Paints [x0, x1) of row y with every clip rectangle applied.
void PaintSpanClipped(Bitmap& bitmap, const ClipList& clip, int y, int x0, int x1, const Ink& ink);
void PaintPixelClipped(Bitmap& bitmap, const ClipList& clip, int x, int y, const Ink& ink);

// Exact nearest-colour lookups into one colour table for the length of a drawing call,
// through the thread's NearestColorMap, which keeps what it learnt while the table stays
// the same from call to call.
class NearestCache {
  public:
    explicit NearestCache(const uint32_t* table, int count = 256)
        : lease_(std::span<const uint32_t>(table, static_cast<size_t>(count))) {}
    uint8_t Lookup(uint32_t rgb) { return static_cast<uint8_t>(lease_.map().Find(rgb)); }
    NearestColorMap& map() { return lease_.map(); }

  private:
    NearestColorLease lease_;
};

// 1-bit rows unpacked to one byte (0 or 1) per pixel and back.
void UnpackMono(const uint8_t* row, int x0, int n, uint8_t* out);
void PackMono(const uint8_t* in, int n, uint8_t* row, int x0);

inline uint32_t* Row32(Bitmap& b, int y) {
    return reinterpret_cast<uint32_t*>(b.Row(y));
}
inline const uint32_t* Row32(const Bitmap& b, int y) {
    return reinterpret_cast<const uint32_t*>(b.Row(y));
}

// Sorted disjoint integer intervals [a, b) of one row, used by shapes built from
// several pieces (wide lines, rings) so that no pixel is painted twice.
struct Interval {
    int a = 0;
    int b = 0;
};
void MergeIntervals(std::vector<Interval>& v);
// v := v minus the (merged) intervals in `cut`.
void SubtractIntervals(std::vector<Interval>& v, const std::vector<Interval>& cut);

}  // namespace korvel::platform::gdi::detail
