// BitBlt and StretchBlt: clip once per call, then one row loop per format pair. Same-
// format copies move whole rows with memmove; everything else converts a source row into
// the destination's format and combines it with one raster-operation kernel.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/gdi/dc.h"
#include "platform/gdi/dc_detail.h"

namespace korvel::platform::gdi {
namespace {

__extension__ typedef __int128 Int128;

Int128 CeilDiv(Int128 n, Int128 d) {  // d > 0
    Int128 q = n / d;
    if ((n % d) != 0 && n > 0) ++q;
    return q;
}

// One axis of a stretch: destination pixels d0 .. d0+n-1 take source pixel
// s0 + j (or s0 + m - 1 - j when mirrored) with j = floor(i * m / n).
struct Axis {
    int64_t d0 = 0;
    int64_t n = 0;
    int64_t s0 = 0;
    int64_t m = 0;
    bool mirror = false;

    int64_t Source(int64_t i) const {
        const int64_t j = n == m ? i : static_cast<int64_t>(Int128{i} * m / n);
        return mirror ? s0 + m - 1 - j : s0 + j;
    }
    bool Identity() const { return n == m && !mirror; }
    // Destination indexes [first, last) inside [d_lo, d_hi) whose source lies in
    // [0, source_size).
    void Range(int64_t d_lo, int64_t d_hi, int64_t source_size, int64_t& first,
               int64_t& last) const {
        first = std::max<int64_t>(0, d_lo - d0);
        last = std::min<int64_t>(n, d_hi - d0);
        // Valid j form [j_lo, j_hi); j = floor(i m / n) >= j_lo  <=>  i >= ceil(j_lo n / m).
        const int64_t j_lo = mirror ? s0 + m - source_size : -s0;
        const int64_t j_hi = mirror ? s0 + m : source_size - s0;
        const int64_t i_lo =
            static_cast<int64_t>(std::max<Int128>(0, CeilDiv(Int128{j_lo} * n, Int128{m})));
        const int64_t i_hi = static_cast<int64_t>(
            std::clamp<Int128>(CeilDiv(Int128{j_hi} * n, Int128{m}), 0, Int128{n}));
        first = std::max(first, i_lo);
        last = std::min(last, i_hi);
    }
};

Axis MakeAxis(int d, int dn, int s, int sn) {
    Axis a;
    a.d0 = dn < 0 ? int64_t{d} + dn : d;
    a.n = std::llabs(int64_t{dn});
    a.s0 = sn < 0 ? int64_t{s} + sn : s;
    a.m = std::llabs(int64_t{sn});
    a.mirror = (dn < 0) != (sn < 0);
    return a;
}

// Source-to-destination colour conversion for one call.
struct Conversion {
    PixelFormat from;
    PixelFormat to;
    std::array<uint32_t, 256> lut{};  // 8- or 1-bit source values to destination values
    bool identity = false;            // source values are destination values already
    uint32_t source_bk = 0;           // colour-to-mono: the source's background value
    const uint32_t* dest_table = nullptr;
};

Conversion MakeConversion(const Dc& dest, const Dc& source) {
    const Bitmap& db = *dest.bitmap();
    const Bitmap& sb = *source.bitmap();
    Conversion c;
    c.from = sb.format();
    c.to = db.format();
    c.dest_table = db.color_table().data();
    if (c.to == PixelFormat::kMono1) {
        // Colour to mono: 1 where the source pixel has the source DC's background colour.
        c.source_bk = source.DeviceValue(source.bk_color());
        if (c.from == PixelFormat::kMono1) c.identity = true;
        if (c.from == PixelFormat::kIndexed8) {
            for (uint32_t i = 0; i < 256; ++i)
                c.lut[i] = i == c.source_bk ? 1 : 0;
        }
        return c;
    }
    if (c.from == PixelFormat::kMono1) {
        // Mono to colour: 0 takes the destination's text colour, 1 its background.
        c.lut[0] = dest.DeviceValue(dest.text_color());
        c.lut[1] = dest.DeviceValue(dest.bk_color());
        return c;
    }
    if (c.from == c.to) {
        if (c.to == PixelFormat::kBgrx32 || sb.SameColorTable(db)) {
            c.identity = true;
        } else {
            // Different colour tables: each source colour to its nearest destination entry.
            auto table = db.color_table();
            for (size_t i = 0; i < 256; ++i) {
                c.lut[i] = static_cast<uint32_t>(NearestColorIndex(table, sb.color_table()[i]));
            }
        }
        return c;
    }
    if (c.from == PixelFormat::kIndexed8) {  // to 32 bits
        for (size_t i = 0; i < 256; ++i)
            c.lut[i] = sb.color_table()[i] & 0xFFFFFFu;
    }
    return c;
}

// Converts n source pixels (columns x0 + i, or xmap[i] when given) of one source row.
template <typename T>
void FetchRow(const Bitmap& sb, int sy, const int* xmap, int x0, int n, Conversion& c,
              detail::NearestCache* cache, T* out) {
    auto run = [&](auto raw, auto conv) {
        if (xmap != nullptr) {
            for (int i = 0; i < n; ++i)
                out[i] = static_cast<T>(conv(raw(xmap[i])));
        } else {
            for (int i = 0; i < n; ++i)
                out[i] = static_cast<T>(conv(raw(x0 + i)));
        }
    };
    // Indexed and 1-bit sources: values as they are, or through the lookup table.
    auto run_table = [&](auto raw) {
        if (c.identity) {
            run(raw, [](uint32_t v) { return v; });
        } else {
            const uint32_t* lut = c.lut.data();
            run(raw, [lut](uint32_t v) { return lut[v]; });
        }
    };
    switch (c.from) {
        case PixelFormat::kBgrx32: {
            const uint32_t* row = detail::Row32(sb, sy);
            auto raw = [row](int x) { return row[x] & 0xFFFFFFu; };
            if (c.to == PixelFormat::kBgrx32) {
                run(raw, [](uint32_t v) { return v; });
            } else if (c.to == PixelFormat::kIndexed8) {
                run(raw, [cache](uint32_t v) { return cache->Lookup(v); });
            } else {
                const uint32_t bk = c.source_bk;
                run(raw, [bk](uint32_t v) { return v == bk ? 1u : 0u; });
            }
            return;
        }
        case PixelFormat::kIndexed8: {
            const uint8_t* row = sb.Row(sy);
            run_table([row](int x) { return uint32_t{row[x]}; });
            return;
        }
        case PixelFormat::kMono1: {
            const uint8_t* row = sb.Row(sy);
            run_table([row](int x) { return uint32_t{(row[x >> 3] >> (7 - (x & 7))) & 1u}; });
            return;
        }
    }
}

// Combines one converted source row with the destination row through the operation.
template <typename T>
void CombineRow(uint8_t code, T* d, const T* s, int n, int x0, int y, const detail::Ink& ink,
                T mask) {
    T pattern[8];
    if (ink.patterned) {
        const int py = (y - ink.origin_y) & 7;
        for (int i = 0; i < 8; ++i) {
            pattern[i] = static_cast<T>(
                ink.pattern[static_cast<size_t>(py * 8 + ((x0 + i - ink.origin_x) & 7))] & mask);
        }
    } else {
        std::fill_n(pattern, 8, static_cast<T>(ink.solid & mask));
    }
    detail::RopRow<T>(
        code, d, n, [&pattern](int i) { return pattern[i & 7]; }, [s](int i) { return s[i]; },
        mask);
}

struct Job {
    Bitmap* dest;
    const Bitmap* source;
    Axis ax;
    Axis ay;
    uint8_t code;
    detail::Ink ink;
    Conversion conv;
};

// Blits the destination rectangle [x_first, x_last) x [y_first, y_last) in axis indexes.
void BlitPart(Job& job, int64_t i0, int64_t i1, int64_t j0, int64_t j1, bool bottom_up,
              detail::NearestCache* cache) {
    Bitmap& db = *job.dest;
    const Bitmap& sb = *job.source;
    const int n = static_cast<int>(i1 - i0);
    const int dx = static_cast<int>(job.ax.d0 + i0);
    std::vector<int> xmap;
    const int* xm = nullptr;
    const int sx0 = static_cast<int>(job.ax.Source(i0));
    if (!job.ax.Identity()) {
        xmap.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            xmap[static_cast<size_t>(i)] = static_cast<int>(job.ax.Source(i0 + i));
        xm = xmap.data();
    }
    const PixelFormat df = db.format();
    const bool plain_copy =
        job.code == 0xCC && job.conv.identity && xm == nullptr && df != PixelFormat::kMono1;
    const size_t pixel_bytes = df == PixelFormat::kBgrx32 ? 4 : 1;
    // A row that depends only on its source row equals the previous one when the source
    // row repeats (vertical enlargement): copy it instead of converting again.
    const bool row_reuse =
        !detail::RopUsesDest(job.code) && !job.ink.patterned && df != PixelFormat::kMono1;

    std::vector<uint32_t> buf32;
    std::vector<uint8_t> buf8;
    std::vector<uint8_t> dst_bits;
    if (df == PixelFormat::kBgrx32)
        buf32.resize(static_cast<size_t>(n));
    else
        buf8.resize(static_cast<size_t>(n));
    if (df == PixelFormat::kMono1) dst_bits.resize(static_cast<size_t>(n));

    int64_t previous_sy = -1;
    int previous_dy = -1;
    for (int64_t k = 0; k < j1 - j0; ++k) {
        const int64_t j = bottom_up ? j1 - 1 - k : j0 + k;
        const int dy = static_cast<int>(job.ay.d0 + j);
        const int sy = static_cast<int>(job.ay.Source(j));
        if (plain_copy) {
            std::memmove(db.Row(dy) + static_cast<size_t>(dx) * pixel_bytes,
                         sb.Row(sy) + static_cast<size_t>(sx0) * pixel_bytes,
                         static_cast<size_t>(n) * pixel_bytes);
            continue;
        }
        if (row_reuse && sy == previous_sy) {
            std::memcpy(db.Row(dy) + static_cast<size_t>(dx) * pixel_bytes,
                        db.Row(previous_dy) + static_cast<size_t>(dx) * pixel_bytes,
                        static_cast<size_t>(n) * pixel_bytes);
            previous_dy = dy;
            continue;
        }
        switch (df) {
            case PixelFormat::kBgrx32:
                FetchRow<uint32_t>(sb, sy, xm, sx0, n, job.conv, cache, buf32.data());
                CombineRow<uint32_t>(job.code, detail::Row32(db, dy) + dx, buf32.data(), n, dx, dy,
                                     job.ink, 0xFFFFFFu);
                break;
            case PixelFormat::kIndexed8:
                FetchRow<uint8_t>(sb, sy, xm, sx0, n, job.conv, cache, buf8.data());
                CombineRow<uint8_t>(job.code, db.Row(dy) + dx, buf8.data(), n, dx, dy, job.ink,
                                    0xFF);
                break;
            case PixelFormat::kMono1:
                FetchRow<uint8_t>(sb, sy, xm, sx0, n, job.conv, cache, buf8.data());
                detail::UnpackMono(db.Row(dy), dx, n, dst_bits.data());
                CombineRow<uint8_t>(job.code, dst_bits.data(), buf8.data(), n, dx, dy, job.ink, 1);
                detail::PackMono(dst_bits.data(), n, db.Row(dy), dx);
                break;
        }
        previous_sy = sy;
        previous_dy = dy;
    }
}

}  // namespace

bool Dc::BitBlt(int x, int y, int width, int height, const Dc* source, int x_src, int y_src,
                uint32_t rop) {
    return StretchBlt(x, y, width, height, source, x_src, y_src, width, height, rop);
}

bool Dc::StretchBlt(int x, int y, int width, int height, const Dc* source, int x_src, int y_src,
                    int width_src, int height_src, uint32_t rop) {
    if (bitmap_ == nullptr) return false;
    const uint8_t code = detail::Rop3Index(rop);
    if (!detail::RopUsesSource(code)) return PatBlt(x, y, width, height, rop);
    if (source == nullptr || source->bitmap() == nullptr) return false;
    if (detail::RopUsesPattern(code) && brush_.style == BrushStyle::kNull) return true;

    Job job{bitmap_,
            source->bitmap(),
            MakeAxis(x, width, x_src, width_src),
            MakeAxis(y, height, y_src, height_src),
            code,
            {},
            MakeConversion(*this, *source)};
    if (job.ax.n == 0 || job.ay.n == 0 || job.ax.m == 0 || job.ay.m == 0) return true;
    if (detail::RopUsesPattern(code)) job.ink = detail::BrushInk(*this, brush_, code);

    // Reading and writing the same pixels: a plain move picks its row order; anything
    // stretched or mirrored reads from a snapshot instead.
    Bitmap snapshot;
    bool bottom_up = false;
    const bool same_pixels = source->bitmap() == bitmap_ ||
                             (!bitmap_->empty() && source->bitmap()->Row(0) == bitmap_->Row(0));
    if (same_pixels) {
        // With several clip rectangles one part could read what another already wrote.
        if (job.ax.Identity() && job.ay.Identity() && !has_clip_) {
            bottom_up = job.ay.d0 > job.ay.s0;
        } else {
            snapshot = source->bitmap()->Clone();
            if (!snapshot.ok()) return false;
            job.source = &snapshot;
        }
    }

    std::unique_ptr<detail::NearestCache> cache;
    if (job.conv.from == PixelFormat::kBgrx32 && job.conv.to == PixelFormat::kIndexed8) {
        cache = std::make_unique<detail::NearestCache>(job.conv.dest_table);
    }
    const detail::ClipList clip = detail::MakeClipList(*this);
    // Disjoint clip rectangles are independent, except that an overlapping move must
    // still visit rows in one order overall; the bands of a rectangle list are sorted
    // top to bottom, so walking the list backwards serves the bottom-up case.
    std::vector<Rect> parts(clip.rects().begin(), clip.rects().end());
    std::sort(parts.begin(), parts.end(),
              [](const Rect& a, const Rect& b) { return a.top < b.top; });
    if (bottom_up) std::reverse(parts.begin(), parts.end());
    for (const Rect& part : parts) {
        int64_t i0;
        int64_t i1;
        int64_t j0;
        int64_t j1;
        job.ax.Range(part.left, part.right, job.source->width(), i0, i1);
        job.ay.Range(part.top, part.bottom, job.source->height(), j0, j1);
        if (i0 >= i1 || j0 >= j1) continue;
        BlitPart(job, i0, i1, j0, j1, bottom_up, cache.get());
    }
    return true;
}

}  // namespace korvel::platform::gdi
