// BitBlt and StretchBlt: clip once per call, then one row loop per format pair. The
// columns and rows of a stretch come from tables worked out with a running quotient,
// never a division per pixel, and kept for the next stretch of the same geometry. Whole
// rows that follow one another on both sides are one memmove; otherwise a row that maps
// one to one with nothing to convert is a memmove, a stretched row a gather (8 or 32
// bits), an 8-bit row onto 32 bits a palette expansion (vector loops, row_kernels.h)
// and a true colour onto 8 bits a NearestColorMap row. SRCCOPY writes straight into the
// destination row; other operations combine the source row with it through one
// raster-operation kernel, straight from the source when nothing needs converting and
// through a row buffer otherwise.
#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/gdi/dc.h"
#include "platform/gdi/dc_detail.h"
#include "platform/gdi/row_kernels.h"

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
    bool operator==(const Axis&) const = default;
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

// Source indexes of the destination indexes first .. first + count - 1 of an axis:
// floor(i m / n) advanced by its quotient and remainder, one division per call.
void SourceIndexes(const Axis& a, int64_t first, int count, int32_t* out) {
    if (a.Identity()) {
        for (int k = 0; k < count; ++k)
            out[k] = static_cast<int32_t>(a.s0 + first + k);
        return;
    }
    const Int128 start = Int128{first} * a.m;
    int64_t q = static_cast<int64_t>(start / a.n);
    int64_t r = static_cast<int64_t>(start % a.n);
    const int64_t step = a.m / a.n;
    const int64_t rest = a.m % a.n;
    for (int k = 0; k < count; ++k) {
        out[k] = static_cast<int32_t>(a.mirror ? a.s0 + a.m - 1 - q : a.s0 + q);
        q += step;
        r += rest;
        if (r >= a.n) {
            r -= a.n;
            ++q;
        }
    }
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
            std::array<uint8_t, 256> nearest{};
            detail::NearestCache(c.dest_table)
                .map()
                .MapRow(sb.color_table().data(), nearest.data(), 256);
            std::copy(nearest.begin(), nearest.end(), c.lut.begin());
        }
        return c;
    }
    if (c.from == PixelFormat::kIndexed8) {  // to 32 bits
        for (size_t i = 0; i < 256; ++i)
            c.lut[i] = sb.color_table()[i] & 0xFFFFFFu;
    }
    return c;
}

// What one source row turns into: n destination values of type T for the columns
// (x0 + i, or columns[i] when stretched), converted. The scratch rows hold n values.
struct RowSource {
    const Bitmap* bitmap;
    const int32_t* columns;  // null: x0, x0 + 1, ...
    int x0;
    int n;
    const Conversion* conv;
    NearestColorMap* nearest;             // true colour to 8 bits
    const detail::ByteGather* gather;     // stretched 8-bit rows
    const detail::PixelGather* pixels;    // stretched 32-bit rows
    const detail::PaletteExpand* expand;  // 8 bits to 32
    uint32_t* scratch32;
    uint8_t* scratch8;
};

template <typename T>
void ConvertRow(const RowSource& r, int sy, T* out) {
    // Everything in locals: `out` could alias the description as far as the compiler
    // knows, and reloading it every pixel would keep the loops from vectorising.
    const Conversion& c = *r.conv;
    const int n = r.n;
    const int x0 = r.x0;
    const int32_t* col = r.columns;
    switch (c.from) {
        case PixelFormat::kBgrx32: {
            const uint32_t* row = detail::Row32(*r.bitmap, sy);
            if (c.to == PixelFormat::kIndexed8) {
                if constexpr (sizeof(T) == 1) {
                    const uint32_t* pixels = row + x0;
                    if (col != nullptr) {
                        r.pixels->Run(row, r.scratch32);
                        pixels = r.scratch32;
                    }
                    r.nearest->MapRow(pixels, out, static_cast<size_t>(n));
                }
            } else if (c.to == PixelFormat::kBgrx32) {
                if (col != nullptr) {
                    if constexpr (sizeof(T) == 4) r.pixels->Run(row, out);
                } else {
                    const uint32_t* from = row + x0;
                    for (int i = 0; i < n; ++i)
                        out[i] = static_cast<T>(from[i] & 0xFFFFFFu);
                }
            } else {
                const uint32_t bk = c.source_bk;
                for (int i = 0; i < n; ++i) {
                    const uint32_t v = row[col != nullptr ? col[i] : x0 + i] & 0xFFFFFFu;
                    out[i] = static_cast<T>(v == bk ? 1 : 0);
                }
            }
            return;
        }
        case PixelFormat::kIndexed8: {
            const uint8_t* row = r.bitmap->Row(sy);
            // The source indexes of the row, gathered first when stretched.
            const uint8_t* indexes = row + x0;
            if (c.identity) {
                if constexpr (sizeof(T) == 1) {
                    if (col == nullptr) {
                        std::memcpy(out, indexes, static_cast<size_t>(n));
                    } else {
                        r.gather->Run(row, out);
                    }
                }
                return;
            }
            if (col != nullptr) {
                r.gather->Run(row, r.scratch8);
                indexes = r.scratch8;
            }
            if constexpr (sizeof(T) == 4) {
                r.expand->Run(indexes, out, n);
            } else {
                const uint32_t* lut = c.lut.data();
                for (int i = 0; i < n; ++i)
                    out[i] = static_cast<T>(lut[indexes[i]]);
            }
            return;
        }
        case PixelFormat::kMono1: {
            const uint8_t* row = r.bitmap->Row(sy);
            for (int i = 0; i < n; ++i) {
                const int x = col != nullptr ? col[i] : x0 + i;
                const uint32_t bit = (row[x >> 3] >> (7 - (x & 7))) & 1u;
                out[i] = static_cast<T>(c.identity ? bit : c.lut[bit]);
            }
            return;
        }
    }
}

// Combines one converted source row with the destination row through the operation.
template <typename T>
[[gnu::always_inline]] inline void CombineRowOn(uint8_t code, T* d, const T* s, int n, int x0,
                                                int y, const detail::Ink& ink, T mask) {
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
        code, d, n, [&pattern](int i) { return pattern[i & 7]; },
        [s, mask](int i) { return static_cast<T>(s[i] & mask); }, mask);
}

template <typename T>
void CombineRowPlain(uint8_t code, T* d, const T* s, int n, int x0, int y, const detail::Ink& ink,
                     T mask) {
    CombineRowOn<T>(code, d, s, n, x0, y, ink, mask);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <typename T>
__attribute__((target("avx2"))) void CombineRowAvx2(uint8_t code, T* d, const T* s, int n, int x0,
                                                    int y, const detail::Ink& ink, T mask) {
    CombineRowOn<T>(code, d, s, n, x0, y, ink, mask);
}
#endif

// The row loops compiled for AVX2 where the processor has it, 32 bytes a step.
template <typename T>
void CombineRow(uint8_t code, T* d, const T* s, int n, int x0, int y, const detail::Ink& ink,
                T mask) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (n * static_cast<int>(sizeof(T)) >= 64 &&
        detail::CurrentVectorLevel() >= detail::VectorLevel::kAvx2) {
        CombineRowAvx2<T>(code, d, s, n, x0, y, ink, mask);
        return;
    }
#endif
    CombineRowPlain<T>(code, d, s, n, x0, y, ink, mask);
}

// Source indexes of the destination indexes [first, first + count) of one axis, worked
// out again only when the axis or the range changes.
struct AxisTable {
    Axis axis;
    int64_t first = 0;
    int count = -1;
    std::vector<int32_t> indexes;

    // True when the table had to be worked out again.
    bool For(const Axis& a, int64_t from, int n) {
        if (a == axis && from == first && n == count) return false;
        indexes.resize(static_cast<size_t>(n));
        SourceIndexes(a, from, n, indexes.data());
        axis = a;
        first = from;
        count = n;
        return true;
    }
};

// A stretch's source index per destination column and row, and the gather built on the
// columns. The last ones made on a thread are kept: a program that stretches the same
// picture frame after frame, and every clip part of one call, finds them made, with no
// tables worked out and nothing allocated again.
struct StretchPlan {
    AxisTable columns;
    AxisTable rows;
    std::optional<detail::ByteGather> gather;
    int row_width = 0;
    detail::VectorLevel level = detail::VectorLevel::kScalar;
    std::optional<detail::PixelGather> pixel_gather;
    int pixel_row_width = 0;
    detail::VectorLevel pixel_level = detail::VectorLevel::kScalar;

    const int32_t* Columns(const Axis& axis, int64_t first, int count) {
        if (columns.For(axis, first, count)) {
            gather.reset();
            pixel_gather.reset();
        }
        return columns.indexes.data();
    }
    const int32_t* Rows(const Axis& axis, int64_t first, int count) {
        rows.For(axis, first, count);
        return rows.indexes.data();
    }
    // The gather of the current columns over source rows `width` pixels long: 8-bit rows
    // (ByteGather) or 32-bit rows (PixelGather).
    template <typename G>
    const G* GatherOf(std::optional<G>& kept, int& kept_width, detail::VectorLevel& kept_level,
                      int width) {
        const detail::VectorLevel now = detail::CurrentVectorLevel();
        if (!kept || width != kept_width || now != kept_level) {
            kept.emplace(columns.indexes.data(), columns.count, width);
            kept_width = width;
            kept_level = now;
        }
        return &*kept;
    }
    const detail::ByteGather* Gather(int width) {
        return GatherOf(gather, row_width, level, width);
    }
    const detail::PixelGather* PixelGatherFor(int width) {
        return GatherOf(pixel_gather, pixel_row_width, pixel_level, width);
    }
};

// Row buffers of a blit, kept per thread like the plan; each grows to the widest row.
struct RowBuffers {
    std::vector<uint32_t> scratch32, buf32;
    std::vector<uint8_t> scratch8, buf8, dst_bits;

    template <typename T>
    static T* Hold(std::vector<T>& v, int n) {
        if (v.size() < static_cast<size_t>(n)) v.resize(static_cast<size_t>(n));
        return v.data();
    }
};

thread_local StretchPlan t_plan;
thread_local RowBuffers t_buffers;

struct Job {
    Bitmap* dest;
    const Bitmap* source;
    Axis ax;
    Axis ay;
    uint8_t code;
    detail::Ink ink;
    Conversion conv;
    bool in_place;  // reading the very pixels being written, without a snapshot
    NearestColorMap* nearest;
};

// Blits destination indexes [i0, i1) x [j0, j1) of the axes.
void BlitPart(Job& job, int64_t i0, int64_t i1, int64_t j0, int64_t j1, bool bottom_up) {
    Bitmap& db = *job.dest;
    const Bitmap& sb = *job.source;
    const int n = static_cast<int>(i1 - i0);
    const int dx = static_cast<int>(job.ax.d0 + i0);
    const int sx0 = static_cast<int>(job.ax.Source(i0));
    const bool stretched = !job.ax.Identity();
    const int32_t* columns = stretched ? t_plan.Columns(job.ax, i0, n) : nullptr;
    const int rows = static_cast<int>(j1 - j0);
    // Source rows: a table when stretched, else a plain offset.
    const int32_t* source_rows = job.ay.Identity() ? nullptr : t_plan.Rows(job.ay, j0, rows);
    const int row_offset = static_cast<int>(job.ay.s0 + j0);
    auto source_row = [&](int j) {
        return source_rows == nullptr ? row_offset + j : source_rows[j];
    };

    const PixelFormat df = db.format();
    const bool direct = job.code == 0xCC && df != PixelFormat::kMono1 && !job.in_place;
    const bool plain_copy = job.code == 0xCC && job.conv.identity && !stretched &&
                            df != PixelFormat::kMono1 && sb.format() == df;
    const size_t pixel_bytes = df == PixelFormat::kBgrx32 ? 4 : 1;
    // A row that depends only on its source row equals the previous one when the source
    // row repeats (vertical enlargement): copy it instead of converting again.
    const bool row_reuse =
        !detail::RopUsesDest(job.code) && !job.ink.patterned && df != PixelFormat::kMono1;

    const bool eight_bit_source = sb.format() == PixelFormat::kIndexed8;
    const detail::ByteGather* gather =
        stretched && eight_bit_source ? t_plan.Gather(sb.width()) : nullptr;
    const detail::PixelGather* pixel_gather =
        stretched && sb.format() == PixelFormat::kBgrx32 && df != PixelFormat::kMono1
            ? t_plan.PixelGatherFor(sb.width())
            : nullptr;
    std::optional<detail::PaletteExpand> expand;
    if (eight_bit_source && df == PixelFormat::kBgrx32) expand.emplace(job.conv.lut);
    RowBuffers& buffers = t_buffers;
    uint32_t* scratch32 = nullptr;
    uint8_t* scratch8 = nullptr;
    if (stretched && job.conv.from == PixelFormat::kBgrx32 && df == PixelFormat::kIndexed8)
        scratch32 = RowBuffers::Hold(buffers.scratch32, n);
    if (stretched && eight_bit_source && !job.conv.identity)
        scratch8 = RowBuffers::Hold(buffers.scratch8, n);
    const RowSource source{&sb,       columns,      sx0,
                           n,         &job.conv,    job.nearest,
                           gather,    pixel_gather, expand ? &*expand : nullptr,
                           scratch32, scratch8};

    // Values that pass unchanged (8-bit indexes of one table, 32-bit colours) combine
    // with the destination straight from the source row, when it is not the row being
    // written.
    const bool combine_in_place = !direct && !stretched && job.conv.identity && sb.format() == df &&
                                  df != PixelFormat::kMono1 && !job.in_place;
    uint32_t* buf32 = nullptr;
    uint8_t* buf8 = nullptr;
    uint8_t* dst_bits = nullptr;
    if (!direct && !plain_copy) {
        if (df == PixelFormat::kBgrx32)
            buf32 = RowBuffers::Hold(buffers.buf32, n);
        else
            buf8 = RowBuffers::Hold(buffers.buf8, n);
        if (df == PixelFormat::kMono1) dst_bits = RowBuffers::Hold(buffers.dst_bits, n);
    }

    int previous_sy = -1;
    int previous_dy = -1;
    if (direct && gather && job.conv.identity) {
        // The stretch of an 8-bit picture: gathered rows, repeated rows copied.
        for (int j = 0; j < rows; ++j) {
            const int sy = source_row(j);
            uint8_t* drow = db.Row(static_cast<int>(job.ay.d0 + j0 + j)) + dx;
            if (sy == previous_sy) {
                std::memcpy(drow, db.Row(previous_dy) + dx, static_cast<size_t>(n));
            } else {
                gather->Run(sb.Row(sy), drow);
                previous_sy = sy;
            }
            previous_dy = static_cast<int>(job.ay.d0 + j0 + j);
        }
        return;
    }
    if (plain_copy && n == 1) {
        // A column (the column effects blit many): one pixel a row, read whole before it
        // is written, without a call per row.
        for (int k = 0; k < rows; ++k) {
            const int j = bottom_up ? rows - 1 - k : k;
            uint8_t* d = db.Row(static_cast<int>(job.ay.d0 + j0 + j)) +
                         static_cast<size_t>(dx) * pixel_bytes;
            const uint8_t* s = sb.Row(source_row(j)) + static_cast<size_t>(sx0) * pixel_bytes;
            if (pixel_bytes == 4) {
                uint32_t v;
                std::memcpy(&v, s, 4);
                std::memcpy(d, &v, 4);
            } else {
                *d = *s;
            }
        }
        return;
    }
    const size_t row_bytes = static_cast<size_t>(n) * pixel_bytes;
    if (plain_copy && source_rows == nullptr && dx == 0 && sx0 == 0 && row_bytes == db.stride() &&
        row_bytes == sb.stride()) {
        // Whole rows one after the other on both sides: one block, which memmove moves as
        // the rows would be moved one by one in either order.
        std::memmove(db.Row(static_cast<int>(job.ay.d0 + j0)), sb.Row(row_offset),
                     row_bytes * static_cast<size_t>(rows));
        return;
    }
    for (int k = 0; k < rows; ++k) {
        const int j = bottom_up ? rows - 1 - k : k;
        const int dy = static_cast<int>(job.ay.d0 + j0 + j);
        const int sy = source_row(j);
        uint8_t* drow = db.Row(dy) + static_cast<size_t>(dx) * pixel_bytes;
        if (plain_copy) {
            std::memmove(drow, sb.Row(sy) + static_cast<size_t>(sx0) * pixel_bytes,
                         static_cast<size_t>(n) * pixel_bytes);
            continue;
        }
        if (row_reuse && sy == previous_sy) {
            std::memcpy(drow, db.Row(previous_dy) + static_cast<size_t>(dx) * pixel_bytes,
                        static_cast<size_t>(n) * pixel_bytes);
            previous_dy = dy;
            continue;
        }
        switch (df) {
            case PixelFormat::kBgrx32: {
                uint32_t* d = reinterpret_cast<uint32_t*>(drow);
                if (direct) {
                    ConvertRow<uint32_t>(source, sy, d);
                } else if (combine_in_place) {
                    CombineRow<uint32_t>(job.code, d, detail::Row32(sb, sy) + sx0, n, dx, dy,
                                         job.ink, 0xFFFFFFu);
                } else {
                    ConvertRow<uint32_t>(source, sy, buf32);
                    CombineRow<uint32_t>(job.code, d, buf32, n, dx, dy, job.ink, 0xFFFFFFu);
                }
                break;
            }
            case PixelFormat::kIndexed8:
                if (direct) {
                    ConvertRow<uint8_t>(source, sy, drow);
                } else if (combine_in_place) {
                    CombineRow<uint8_t>(job.code, drow, sb.Row(sy) + sx0, n, dx, dy, job.ink, 0xFF);
                } else {
                    ConvertRow<uint8_t>(source, sy, buf8);
                    CombineRow<uint8_t>(job.code, drow, buf8, n, dx, dy, job.ink, 0xFF);
                }
                break;
            case PixelFormat::kMono1:
                ConvertRow<uint8_t>(source, sy, buf8);
                detail::UnpackMono(db.Row(dy), dx, n, dst_bits);
                CombineRow<uint8_t>(job.code, dst_bits, buf8, n, dx, dy, job.ink, 1);
                detail::PackMono(dst_bits, n, db.Row(dy), dx);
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
            MakeConversion(*this, *source),
            false,
            nullptr};
    if (job.ax.n == 0 || job.ay.n == 0 || job.ax.m == 0 || job.ay.m == 0) return true;
    if (detail::RopUsesPattern(code)) job.ink = detail::BrushInk(*this, brush_, code);

    // Reading and writing the same pixels: a plain move picks its row order; anything
    // stretched or mirrored reads from a snapshot instead. (Made only when needed: even an
    // empty bitmap allocates its colour table, and most blits need none.)
    std::optional<Bitmap> snapshot;
    bool bottom_up = false;
    const bool same_pixels = source->bitmap() == bitmap_ ||
                             (!bitmap_->empty() && source->bitmap()->Row(0) == bitmap_->Row(0));
    if (same_pixels) {
        // With several clip rectangles one part could read what another already wrote.
        if (job.ax.Identity() && job.ay.Identity() && !has_clip_) {
            bottom_up = job.ay.d0 > job.ay.s0;
        } else {
            // Only the source rectangle is copied (source pixels s0 .. s0 + m - 1 of each
            // axis, mirrored or not): an effect that moves a picture row by row within one
            // buffer copies each row once, not the whole buffer each time.
            const Bitmap& whole = *source->bitmap();
            const int64_t left = std::clamp<int64_t>(job.ax.s0, 0, whole.width());
            const int64_t right = std::clamp<int64_t>(job.ax.s0 + job.ax.m, 0, whole.width());
            const int64_t top = std::clamp<int64_t>(job.ay.s0, 0, whole.height());
            const int64_t bottom = std::clamp<int64_t>(job.ay.s0 + job.ay.m, 0, whole.height());
            if (left >= right || top >= bottom) return true;  // nothing of the source is read
            snapshot.emplace(whole.ClonePart(static_cast<int>(left), static_cast<int>(top),
                                             static_cast<int>(right - left),
                                             static_cast<int>(bottom - top)));
            if (!snapshot->ok()) return false;
            job.source = &*snapshot;
            job.ax.s0 -= left;
            job.ay.s0 -= top;
        }
    }
    job.in_place = same_pixels && !snapshot;

    std::optional<detail::NearestCache> nearest;
    if (job.conv.from == PixelFormat::kBgrx32 && job.conv.to == PixelFormat::kIndexed8) {
        nearest.emplace(job.conv.dest_table);
        job.nearest = &nearest->map();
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
        BlitPart(job, i0, i1, j0, j1, bottom_up);
    }
    return true;
}

}  // namespace korvel::platform::gdi
