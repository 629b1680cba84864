// Sprite composition: the background rows and the sprite rows of an area, fused row by
// row into one work bitmap, then one blit to the target.
#include "runtime/graphics/sprite_compose.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/gdi/row_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KORVEL_SPRITE_VECTORS 1
#endif

namespace korvel::graphics {

namespace {

// Lane masks for eight 8-bit pixels: byte k is 0xFF when bit 7 - k of the index is set,
// so a mask byte selects the pixels to keep in one 64-bit operation.
constexpr std::array<uint64_t, 256> kKeepBytes = [] {
    std::array<uint64_t, 256> t{};
    for (unsigned bits = 0; bits < 256; ++bits) {
        for (unsigned k = 0; k < 8; ++k) {
            if (bits & (0x80u >> k)) t[bits] |= uint64_t{0xFF} << (8 * k);
        }
    }
    return t;
}();

// Eight mask bits from bit x of a 1-bit row, the first pixel in bit 7. The caller asks
// only for bits inside the row, so the second byte exists whenever it is read.
inline unsigned MaskByte(const uint8_t* row, int x) {
    const int at = x >> 3;
    const int shift = x & 7;
    if (shift == 0) return row[at];
    return ((static_cast<unsigned>(row[at]) << 8 | row[at + 1]) >> (8 - shift)) & 0xFFu;
}

inline bool MaskBit(const uint8_t* row, int x) {
    return ((row[x >> 3] >> (7 - (x & 7))) & 1) != 0;
}

// Eight pixels: out = under where a bit of `keep` is set, else src (the first pixel in
// bit 7). `out` may be `under`.
inline void Blend8(uint8_t* out, const uint8_t* under, const uint8_t* src, unsigned keep) {
    const uint64_t k = kKeepBytes[keep];
    uint64_t u;
    uint64_t v;
    std::memcpy(&u, under, 8);
    std::memcpy(&v, src, 8);
    u = (u & k) | (v & ~k);
    std::memcpy(out, &u, 8);
}

inline void Blend8(uint32_t* out, const uint32_t* under, const uint32_t* src, unsigned keep) {
#if defined(__SSE2__)
    // Each lane tests its pixel's bit; equal lanes are all ones.
    const __m128i bits = _mm_set1_epi32(static_cast<int>(keep));
    const __m128i first = _mm_set_epi32(0x10, 0x20, 0x40, 0x80);
    const __m128i second = _mm_set_epi32(0x01, 0x02, 0x04, 0x08);
    const __m128i k0 = _mm_cmpeq_epi32(_mm_and_si128(bits, first), first);
    const __m128i k1 = _mm_cmpeq_epi32(_mm_and_si128(bits, second), second);
    const __m128i u0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(under));
    const __m128i u1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(under + 4));
    const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm_and_si128(k0, u0), _mm_andnot_si128(k0, s0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4),
                     _mm_or_si128(_mm_and_si128(k1, u1), _mm_andnot_si128(k1, s1)));
#else
    for (int k = 0; k < 8; ++k) {
        const uint32_t lane = 0u - ((keep >> (7 - k)) & 1u);  // all ones: keep under
        out[k] = (under[k] & lane) | (src[k] & ~lane);
    }
#endif
}

#if defined(KORVEL_SPRITE_VECTORS)
// Thirty-two mask bits from bit x of a 1-bit row, as the four bytes they fill when x is a
// multiple of 8 (the first pixel in bit 7 of the lowest byte). Only bits inside the row are
// read.
inline uint32_t MaskBits32(const uint8_t* row, int x) {
    const uint8_t* p = row + (x >> 3);
    const int shift = x & 7;
    uint32_t bytes = 0;
    if (shift == 0) {
        std::memcpy(&bytes, p, 4);
        return bytes;
    }
    const uint64_t be = (uint64_t{p[0]} << 32) | (uint64_t{p[1]} << 24) | (uint64_t{p[2]} << 16) |
                        (uint64_t{p[3]} << 8) | p[4];
    const uint32_t v = static_cast<uint32_t>((be << shift) >> 8);  // pixel x in bit 31
    return __builtin_bswap32(v);
}

// The vector part of MaskedRow: 32 pixels of 8 bits or 8 of 32 bits a step, the mask bits
// spread to the pixels' lanes and the two rows blended by them. Returns the pixels done.
__attribute__((target("avx2"))) int MaskedRowAvx2(uint8_t* out, const uint8_t* under,
                                                  const uint8_t* src, const uint8_t* mask, int mx,
                                                  int n) {
    // Byte j of the four mask bytes goes to pixels 8j..8j+7 (a shuffle stays in its
    // 128-bit half, where the broadcast put all four bytes too).
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                            2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i select = _mm256_set1_epi64x(0x0102040810204080);
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const uint32_t bits = MaskBits32(mask, mx + i);
        const __m256i lanes =
            _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)), spread);
        const __m256i keep = _mm256_cmpeq_epi8(_mm256_and_si256(lanes, select), select);
        const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(under + i));
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_blendv_epi8(v, u, keep));
    }
    return i;
}

__attribute__((target("avx2"))) int MaskedRowAvx2(uint32_t* out, const uint32_t* under,
                                                  const uint32_t* src, const uint8_t* mask, int mx,
                                                  int n) {
    const __m256i select = _mm256_setr_epi32(0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i lanes = _mm256_set1_epi32(static_cast<int>(MaskByte(mask, mx + i)));
        const __m256i keep = _mm256_cmpeq_epi32(_mm256_and_si256(lanes, select), select);
        const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(under + i));
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_blendv_epi8(v, u, keep));
    }
    return i;
}
#endif

}  // namespace

namespace compose_rows {

// A layer's columns within a chunk, at the band's first row.
struct Part {
    // The frame pixel under the chunk's first column; only the covered lanes are read.
    const uint8_t* pixels = nullptr;
    size_t stride = 0;
    const uint8_t* mask = nullptr;  // nullptr: opaque; else the first byte of the chunk's bits
    size_t mask_stride = 0;
    uint64_t cover = 0;  // the chunk's lanes the layer covers
    uint16_t bytes = 0;  // the mask bytes from `mask` that hold the covered lanes' bits
    uint8_t shift = 0;   // the chunk's first column's bit in the first of them (7 - bit number)
    // A row's 16 bytes from its mask pointer m all lie in the mask bitmap, and so need no
    // lane mask to be read, when m - plain_from <= plain_span (unsigned).
    uintptr_t plain_from = 0, plain_span = 0;
};

// Up to 64 columns of a band's rows: the background (or black), then the parts over it.
struct Chunk {
    int x = 0;
    uint64_t lanes = 0;       // all 64 unless the band is narrower
    uint64_t background = 0;  // lanes with a background pixel; the others are black
    uint32_t first = 0, count = 0;
};

}  // namespace compose_rows

namespace {

using compose_rows::Chunk;
using compose_rows::Part;

// A pointer `bytes` from `p`, which may lie outside the bitmap: only lanes that a lane
// mask keeps are read through it.
inline const uint8_t* Offset(const uint8_t* p, std::ptrdiff_t bytes) {
    return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(p) +
                                            static_cast<uintptr_t>(bytes));
}

// Bits [from, to) of a lane mask, 0 <= from, to <= 64.
inline uint64_t LaneBits(int from, int to) {
    if (from >= to) return 0;
    const uint64_t below_to = to >= 64 ? ~uint64_t{0} : (uint64_t{1} << to) - 1;
    return below_to & ~((uint64_t{1} << from) - 1);
}

#if defined(KORVEL_SPRITE_VECTORS)
// For each bit offset of a chunk's first column in its first mask byte: the mask byte of
// each lane and the bit in it.
struct SpreadTables {
    alignas(64) uint8_t index[8][64];
    alignas(64) uint8_t select[8][64];
};
constexpr SpreadTables kSpread = [] {
    SpreadTables t{};
    for (int shift = 0; shift < 8; ++shift) {
        for (int i = 0; i < 64; ++i) {
            t.index[shift][i] = static_cast<uint8_t>((shift + i) >> 3);
            t.select[shift][i] = static_cast<uint8_t>(0x80u >> ((shift + i) & 7));
        }
    }
    return t;
}();

#define KORVEL_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

KORVEL_AVX512 inline __m512i LoadLanes(__m512i into, uint64_t lanes, const uint8_t* from) {
    return _mm512_mask_loadu_epi8(into, lanes, from);
}

KORVEL_AVX512 inline __m512i LoadLanes(__m512i into, uint64_t lanes, const uint32_t* from) {
    return _mm512_mask_loadu_epi32(into, static_cast<__mmask16>(lanes), from);
}

KORVEL_AVX512 inline void StoreLanes(uint8_t* to, uint64_t lanes, __m512i v) {
    _mm512_mask_storeu_epi8(to, lanes, v);
}

KORVEL_AVX512 inline void StoreLanes(uint32_t* to, uint64_t lanes, __m512i v) {
    _mm512_mask_storeu_epi32(to, static_cast<__mmask16>(lanes), v);
}

// The rows of a band, chunk by chunk and a block of rows at a time: `out` and
// `background` at the band's first row and the area's first column (`background` with no
// lanes to read when the band has none). Each chunk gets its background, then each part
// stores its opaque pixels over it: the part's mask bits become the store's lane mask, so
// a row costs a load and a store per part, with the part's tables kept in registers.
template <typename P>
KORVEL_AVX512 void ChunkRows(uint8_t* out, size_t out_stride, const uint8_t* background,
                             size_t background_stride, int rows, std::span<const Chunk> chunks,
                             const Part* parts) {
    constexpr int kRegs = sizeof(P);  // registers for 64 pixels
    constexpr int kLanes = 64 / kRegs;
    constexpr size_t kRegBytes = 64;
    // Whether lane mask `m` keeps anything in register q: registers that a narrow chunk or
    // part leaves out are not touched at all.
    auto in = [](uint64_t m, int q) {
        if constexpr (kRegs == 1) {
            return true;
        } else {
            return ((m >> (q * kLanes)) & ((uint64_t{1} << kLanes) - 1)) != 0;
        }
    };
    // A chunk's rows of a block stay in the first-level cache between its parts.
    constexpr int kBlock = static_cast<int>(16384 / (kRegs * kRegBytes));
    for (int r0 = 0; r0 < rows; r0 += kBlock) {
        const int r1 = std::min(rows, r0 + kBlock);
        uint8_t* const block = out + static_cast<size_t>(r0) * out_stride;
        const uint8_t* const block_under = Offset(
            background, static_cast<std::ptrdiff_t>(static_cast<size_t>(r0) * background_stride));
        for (const Chunk& c : chunks) {
            const std::ptrdiff_t at =
                static_cast<std::ptrdiff_t>(c.x) * static_cast<std::ptrdiff_t>(sizeof(P));
            uint8_t* d = block + at;
            const uint8_t* bg = Offset(block_under, at);
            const bool whole = c.lanes == ~uint64_t{0};
            for (int r = r0; r < r1; ++r) {
                for (int q = 0; q < kRegs; ++q) {
                    if (!in(c.lanes, q)) continue;
                    const __m512i v =
                        in(c.background, q)
                            ? LoadLanes(_mm512_setzero_si512(), c.background >> (q * kLanes),
                                        reinterpret_cast<const P*>(bg + q * kRegBytes))
                            : _mm512_setzero_si512();
                    if (whole) {
                        _mm512_storeu_si512(d + q * kRegBytes, v);
                    } else {
                        StoreLanes(reinterpret_cast<P*>(d + q * kRegBytes), c.lanes >> (q * kLanes),
                                   v);
                    }
                }
                d += out_stride;
                bg = Offset(bg, static_cast<std::ptrdiff_t>(background_stride));
            }
            for (uint32_t k = c.first; k < c.first + c.count; ++k) {
                const Part& p = parts[k];
                d = block + at;
                const uint8_t* s = Offset(
                    p.pixels, static_cast<std::ptrdiff_t>(static_cast<size_t>(r0) * p.stride));
                if (p.mask == nullptr) {
                    for (int r = r0; r < r1; ++r) {
                        for (int q = 0; q < kRegs; ++q) {
                            if (!in(p.cover, q)) continue;
                            const uint64_t lanes = p.cover >> (q * kLanes);
                            StoreLanes(reinterpret_cast<P*>(d + q * kRegBytes), lanes,
                                       LoadLanes(_mm512_setzero_si512(), lanes,
                                                 reinterpret_cast<const P*>(s + q * kRegBytes)));
                        }
                        d += out_stride;
                        s = Offset(s, static_cast<std::ptrdiff_t>(p.stride));
                    }
                    continue;
                }
                // The chunk's mask bits spread to one byte lane per pixel.
                const __m512i index = _mm512_load_si512(kSpread.index[p.shift]);
                const __m512i select = _mm512_load_si512(kSpread.select[p.shift]);
                const uint8_t* bits = Offset(
                    p.mask, static_cast<std::ptrdiff_t>(static_cast<size_t>(r0) * p.mask_stride));
                for (int r = r0; r < r1; ++r) {
                    const __m128i raw =
                        reinterpret_cast<uintptr_t>(bits) - p.plain_from <= p.plain_span
                            ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits))
                            : _mm_maskz_loadu_epi8(p.bytes, bits);
                    const __m512i spread =
                        _mm512_shuffle_epi8(_mm512_maskz_broadcast_i32x4(0xFFFF, raw), index);
                    const uint64_t opaque =
                        p.cover & ~static_cast<uint64_t>(_mm512_test_epi8_mask(spread, select));
                    for (int q = 0; q < kRegs; ++q) {
                        if (!in(p.cover, q)) continue;
                        const uint64_t lanes = opaque >> (q * kLanes);
                        StoreLanes(reinterpret_cast<P*>(d + q * kRegBytes), lanes,
                                   LoadLanes(_mm512_setzero_si512(), lanes,
                                             reinterpret_cast<const P*>(s + q * kRegBytes)));
                    }
                    d += out_stride;
                    s = Offset(s, static_cast<std::ptrdiff_t>(p.stride));
                    bits = Offset(bits, static_cast<std::ptrdiff_t>(p.mask_stride));
                }
            }
        }
    }
}
#endif

// The frame row `src` over `under` into `out`, n pixels, the pixels whose mask bit (from
// bit mx of `mask`) is set taken from `under`: what work AND mask, then OR (source AND
// NOT mask) gives. `out` may be `under`, which draws over what is there. `vectors`: the
// processor has AVX2.
template <typename P>
void MaskedRow(P* out, const P* under, const P* src, const uint8_t* mask, int mx, int n,
               bool vectors) {
    int i = 0;
#if defined(KORVEL_SPRITE_VECTORS)
    if (vectors) i = MaskedRowAvx2(out, under, src, mask, mx, n);
#else
    (void)vectors;
#endif
    if (((mx + i) & 7) == 0) {
        // Whole mask bytes: no shifting.
        const uint8_t* bits = mask + ((mx + i) >> 3);
        for (; i + 8 <= n; i += 8)
            Blend8(out + i, under + i, src + i, *bits++);
    } else {
        for (; i + 8 <= n; i += 8)
            Blend8(out + i, under + i, src + i, MaskByte(mask, mx + i));
    }
    for (; i < n; ++i)
        out[i] = MaskBit(mask, mx + i) ? under[i] : src[i];
}

// A stretched row: pixel i from s[columns[i]], none where the column is negative (outside
// the source); with `keyed`, pixels of the key value are skipped.
template <typename P>
void StretchedRow(P* d, const P* s, const int32_t* columns, int n, bool keyed, P key) {
    if (keyed) {
        for (int i = 0; i < n; ++i) {
            const int32_t c = columns[i];
            if (c < 0) continue;
            const P p = s[c];
            if (p != key) d[i] = p;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const int32_t c = columns[i];
            if (c >= 0) d[i] = s[c];
        }
    }
}

// A keyed row at frame size: the pixels that are not the key.
template <typename P>
void KeyedRow(P* d, const P* s, int n, P key) {
    for (int i = 0; i < n; ++i) {
        const P p = s[i];
        if (p != key) d[i] = p;
    }
}

int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) {
    return std::max(lo, std::min(v, hi));
}

}  // namespace

// What drawing one layer into the area takes, worked out once per composition.
struct SpriteComposer::Plan {
    enum class Kind : uint8_t { kCopy, kMasked, kKeyed, kStretched };
    Kind kind = Kind::kCopy;
    const gdi::Bitmap* source = nullptr;
    const gdi::Bitmap* mask = nullptr;
    uint32_t key = 0;
    bool keyed = false;  // stretched: skip key pixels
    // Work-bitmap columns [x0, x1) and rows [y0, y1) the layer draws.
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    // Frame size: source pixel of work pixel (x, y) is (x + dx, y + dy).
    int dx = 0, dy = 0;
    // Stretched: source columns of x0.. in columns_[first..], source row of work row y.
    size_t first = 0;
    int64_t place_top = 0;  // in work rows
    int frame_y = 0, frame_height = 0, shown_height = 1;
};

// A run of a row's background part: copied from the background, or black where the area
// reaches past it.
struct SpriteComposer::Run {
    int from = 0, to = 0;
    bool background = false;
};

SpriteComposer::SpriteComposer() = default;
SpriteComposer::~SpriteComposer() = default;

gdi::Bitmap MakeKeyMask(const gdi::Bitmap& source, uint32_t key) {
    gdi::Bitmap mask(source.width(), source.height(), gdi::PixelFormat::kMono1);
    if (!mask.ok()) return mask;
    const bool wide = source.format() == gdi::PixelFormat::kBgrx32;
    const uint32_t k = wide ? key & 0xFFFFFFu : key & 0xFFu;
    for (int y = 0; y < source.height(); ++y) {
        uint8_t* out = mask.Row(y);
        const uint8_t* row = source.Row(y);
        for (int x = 0; x < source.width(); ++x) {
            uint32_t v;
            if (wide) {
                std::memcpy(&v, row + 4 * static_cast<size_t>(x), 4);
                v &= 0xFFFFFFu;
            } else {
                v = row[x];
            }
            if (v == k) out[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
        }
    }
    return mask;
}

template <typename P>
void SpriteComposer::Build(const gdi::Bitmap& background, const gdi::Rect& area,
                           std::span<const SpriteLayer> layers, uint8_t* out, size_t stride) {
    const int w = area.right - area.left;
    const int h = area.bottom - area.top;

    // Plans for the layers that reach into the area.
    plans_.clear();
    columns_.clear();
    for (const SpriteLayer& l : layers) {
        // Most layers of a move lie elsewhere: they are passed over before anything else.
        if (l.place.left >= area.right || area.left >= l.place.right ||
            l.place.top >= area.bottom || area.top >= l.place.bottom) {
            continue;
        }
        const gdi::Bitmap* src = l.source;
        if (src == nullptr || src->format() != background.format() || src->empty()) continue;
        const gdi::Rect shown = gdi::Intersect(l.place, area);
        if (shown.Empty()) continue;
        Plan p;
        p.source = src;
        const int64_t shown_w = l.place.Width();
        const int64_t shown_h = l.place.Height();
        if (shown_w == l.frame_width && shown_h == l.frame_height) {
            // Source x = frame_x + (X - place.left); keep the columns and rows whose source
            // lies inside the source bitmap.
            const int64_t sx0 = int64_t{l.frame_x} - l.place.left;
            const int64_t sy0 = int64_t{l.frame_y} - l.place.top;
            const int64_t left = std::max<int64_t>(shown.left, -sx0);
            const int64_t right = std::min<int64_t>(shown.right, src->width() - sx0);
            const int64_t top = std::max<int64_t>(shown.top, -sy0);
            const int64_t bottom = std::min<int64_t>(shown.bottom, src->height() - sy0);
            if (left >= right || top >= bottom) continue;
            p.x0 = static_cast<int>(left - area.left);
            p.x1 = static_cast<int>(right - area.left);
            p.y0 = static_cast<int>(top - area.top);
            p.y1 = static_cast<int>(bottom - area.top);
            p.dx = static_cast<int>(sx0 + area.left);
            p.dy = static_cast<int>(sy0 + area.top);
            if (!l.transparent) {
                p.kind = Plan::Kind::kCopy;
            } else if (l.mask != nullptr && l.mask->width() == src->width() &&
                       l.mask->height() == src->height()) {
                p.kind = Plan::Kind::kMasked;
                p.mask = l.mask;
            } else {
                p.kind = Plan::Kind::kKeyed;
                p.key = l.key;
            }
        } else {
            p.kind = Plan::Kind::kStretched;
            p.keyed = l.transparent;
            p.key = l.key;
            p.x0 = shown.left - area.left;
            p.x1 = shown.right - area.left;
            p.y0 = shown.top - area.top;
            p.y1 = shown.bottom - area.top;
            p.first = columns_.size();
            for (int x = shown.left; x < shown.right; ++x) {
                const int64_t i = int64_t{x} - l.place.left;
                const int64_t c = l.frame_x + i * l.frame_width / shown_w;
                columns_.push_back(c >= 0 && c < src->width() ? static_cast<int32_t>(c) : -1);
            }
            p.place_top = int64_t{l.place.top} - area.top;
            p.frame_y = l.frame_y;
            p.frame_height = l.frame_height;
            p.shown_height = static_cast<int>(shown_h);
        }
        plans_.push_back(p);
    }

    const platform::gdi::detail::VectorLevel level = platform::gdi::detail::CurrentVectorLevel();
    const bool vectors = level >= platform::gdi::detail::VectorLevel::kAvx2;
#if defined(KORVEL_SPRITE_VECTORS)
    // Every processor with AVX-512 BW has VL as well; asked all the same, as it is cheap.
    const bool wide =
        level >= platform::gdi::detail::VectorLevel::kAvx512 && __builtin_cpu_supports("avx512vl");
#endif
    const int bw = background.width();
    const int bh = background.height();
    // The background's columns and rows within the area.
    const int bg_left = static_cast<int>(Clamp64(area.left, 0, bw)) - area.left;
    const int bg_right = static_cast<int>(Clamp64(area.right, 0, bw)) - area.left;
    const int bg_top = static_cast<int>(Clamp64(area.top, 0, bh)) - area.top;
    const int bg_bottom = static_cast<int>(Clamp64(area.bottom, 0, bh)) - area.top;

    // Bands of rows that the same layers cross, so that each row is only kernels.
    edges_.assign({0, h, bg_top, bg_bottom});
    for (const Plan& p : plans_) {
        edges_.push_back(p.y0);
        edges_.push_back(p.y1);
    }
    std::sort(edges_.begin(), edges_.end());
    edges_.erase(std::unique(edges_.begin(), edges_.end()), edges_.end());

    for (size_t e = 0; e + 1 < edges_.size(); ++e) {
        const int ya = edges_[e];
        const int yb = edges_[e + 1];
        if (ya < 0 || yb > h || ya >= yb) continue;
        active_.clear();
        for (const Plan& p : plans_) {
            if (p.y0 <= ya && ya < p.y1) active_.push_back(&p);
        }
        const bool bg_rows = bg_top <= ya && ya < bg_bottom && bg_left < bg_right;
#if defined(KORVEL_SPRITE_VECTORS)
        if (wide && std::all_of(active_.begin(), active_.end(), [](const Plan* p) {
                return p->kind == Plan::Kind::kCopy || p->kind == Plan::Kind::kMasked;
            })) {
            uint8_t* const out0 = out + static_cast<size_t>(ya) * stride;
            chunks_.clear();
            parts_.clear();
            // The chunks start at the widest layer's left edge when that takes no more
            // of them: a sprite moved by a pixel then meets one chunk rather than two.
            int anchor = 0;
            int widest = 0;
            for (const Plan* p : active_) {
                if (p->x1 - p->x0 > widest) {
                    widest = p->x1 - p->x0;
                    anchor = p->x0;
                }
            }
            auto chunk_count = [](int n) { return (n + 63) / 64; };
            if (chunk_count(anchor) + chunk_count(w - anchor) > chunk_count(w)) anchor = 0;
            for (int x = 0; x < w;) {
                const int cw = std::min(64, (x < anchor ? anchor : w) - x);
                Chunk& c = chunks_.emplace_back();
                c.x = x;
                c.lanes = LaneBits(0, cw);
                if (bg_rows) {
                    c.background =
                        LaneBits(std::clamp(bg_left - x, 0, cw), std::clamp(bg_right - x, 0, cw));
                }
                c.first = static_cast<uint32_t>(parts_.size());
                for (const Plan* p : active_) {
                    const int lo = std::max(p->x0, x) - x;
                    const int hi = std::min(p->x1, x + cw) - x;
                    if (lo >= hi) continue;
                    // Filled in place: a copy made on the stack stalls on its own stores.
                    Part& part = parts_.emplace_back();
                    part.pixels = Offset(p->source->Row(ya + p->dy),
                                         static_cast<std::ptrdiff_t>(x + p->dx) *
                                             static_cast<std::ptrdiff_t>(sizeof(P)));
                    part.stride = p->source->stride();
                    part.cover = LaneBits(lo, hi);
                    if (p->kind == Plan::Kind::kMasked) {
                        const int bit = x + p->dx;  // the mask bit of the chunk's first lane
                        const int at = bit >> 3;    // rounded down, as it may be negative
                        part.mask = Offset(p->mask->Row(ya + p->dy), at);
                        part.mask_stride = p->mask->stride();
                        part.shift = static_cast<uint8_t>(bit & 7);
                        part.bytes = static_cast<uint16_t>(
                            LaneBits(((bit + lo) >> 3) - at, ((bit + hi - 1) >> 3) - at + 1));
                        if (p->mask->size_bytes() >= 16) {
                            part.plain_from = reinterpret_cast<uintptr_t>(p->mask->Row(0));
                            part.plain_span = p->mask->size_bytes() - 16;
                        }
                    }
                }
                c.count = static_cast<uint32_t>(parts_.size()) - c.first;
                x += cw;
            }
            const uint8_t* under = out0;  // no lanes of it are read without background rows
            size_t under_stride = stride;
            if (bg_rows) {
                under = Offset(background.Row(area.top + ya),
                               static_cast<std::ptrdiff_t>(area.left) *
                                   static_cast<std::ptrdiff_t>(sizeof(P)));
                under_stride = background.stride();
            }
            ChunkRows<P>(out0, stride, under, under_stride, yb - ya, chunks_, parts_.data());
            continue;
        }
#endif
        // The lowest layer is fused with the background copy where it can be: its pixels
        // are written once, from the frame or from the background.
        const Plan* fused = nullptr;
        if (!active_.empty()) {
            const Plan& p = *active_.front();
            if (p.kind == Plan::Kind::kCopy ||
                (p.kind == Plan::Kind::kMasked && bg_rows && bg_left <= p.x0 && p.x1 <= bg_right)) {
                fused = &p;
            }
        }
        // The background's part of each row: copies and black runs outside the fused layer.
        Run runs[6];
        int run_count = 0;
        auto add = [&](int from, int to) {
            if (from >= to) return;
            const int a = bg_rows ? std::clamp(bg_left, from, to) : to;
            const int b = bg_rows ? std::clamp(bg_right, from, to) : to;
            if (a > from) runs[run_count++] = Run{from, a, false};
            if (b > a) runs[run_count++] = Run{a, b, true};
            if (to > b) runs[run_count++] = Run{b, to, false};
        };
        if (fused != nullptr) {
            add(0, fused->x0);
            add(fused->x1, w);
        } else {
            add(0, w);
        }
        for (int y = ya; y < yb; ++y) {
            P* d = reinterpret_cast<P*>(out + static_cast<size_t>(y) * stride);
            const P* bg = bg_rows
                              ? reinterpret_cast<const P*>(background.Row(area.top + y)) + area.left
                              : nullptr;
            for (int r = 0; r < run_count; ++r) {
                const Run& run = runs[r];
                const size_t n = static_cast<size_t>(run.to - run.from) * sizeof(P);
                if (!run.background) {
                    std::memset(d + run.from, 0, n);
                } else if (d == bg) {
                    // Built in place over the background: the pixels are there already.
                } else if (n <= 16) {
                    // The column or two a one-pixel move uncovers: cheaper than a call.
                    const P* from = bg + run.from;
                    P* to = d + run.from;
                    for (int i = 0; i < run.to - run.from; ++i)
                        to[i] = from[i];
                } else {
                    std::memcpy(d + run.from, bg + run.from, n);
                }
            }
            size_t k = 0;
            if (fused != nullptr) {
                const Plan& p = *fused;
                const P* src = reinterpret_cast<const P*>(p.source->Row(y + p.dy)) + p.x0 + p.dx;
                if (p.kind == Plan::Kind::kCopy) {
                    std::memcpy(d + p.x0, src, static_cast<size_t>(p.x1 - p.x0) * sizeof(P));
                } else {
                    MaskedRow<P>(d + p.x0, bg + p.x0, src, p.mask->Row(y + p.dy), p.x0 + p.dx,
                                 p.x1 - p.x0, vectors);
                }
                k = 1;
            }
            // The other layers over it, in order.
            for (; k < active_.size(); ++k) {
                const Plan& p = *active_[k];
                const int n = p.x1 - p.x0;
                P* o = d + p.x0;
                switch (p.kind) {
                    case Plan::Kind::kCopy:
                        std::memcpy(
                            o, reinterpret_cast<const P*>(p.source->Row(y + p.dy)) + p.x0 + p.dx,
                            static_cast<size_t>(n) * sizeof(P));
                        break;
                    case Plan::Kind::kMasked:
                        MaskedRow<P>(
                            o, o, reinterpret_cast<const P*>(p.source->Row(y + p.dy)) + p.x0 + p.dx,
                            p.mask->Row(y + p.dy), p.x0 + p.dx, n, vectors);
                        break;
                    case Plan::Kind::kKeyed:
                        KeyedRow<P>(
                            o, reinterpret_cast<const P*>(p.source->Row(y + p.dy)) + p.x0 + p.dx, n,
                            static_cast<P>(p.key));
                        break;
                    case Plan::Kind::kStretched: {
                        const int64_t j = y - p.place_top;
                        const int64_t sy = p.frame_y + j * p.frame_height / p.shown_height;
                        if (sy < 0 || sy >= p.source->height()) break;
                        StretchedRow<P>(
                            o, reinterpret_cast<const P*>(p.source->Row(static_cast<int>(sy))),
                            columns_.data() + p.first, n, p.keyed, static_cast<P>(p.key));
                        break;
                    }
                }
            }
        }
    }
}

bool SpriteComposer::Direct(const gdi::Bitmap& background, const gdi::Rect& part,
                            std::span<const SpriteLayer> layers, const gdi::Dc& target) const {
    const gdi::Bitmap& to = *target.bitmap();
    const gdi::PixelFormat format = background.format();
    if (to.format() != format) return false;
    if (format == gdi::PixelFormat::kIndexed8 && !to.SameColorTable(background)) return false;
    const std::span<const gdi::Rect> clip = target.clip_rects();
    if (target.has_clip() && !(clip.size() == 1 && gdi::Intersect(clip[0], part) == part)) {
        return false;
    }
    // The rows are read while they are written: the background only pixel for pixel at
    // the same place, a sprite's frames not at all.
    const uint8_t* pixels = to.Row(0);
    if (background.Row(0) == pixels && background.stride() != to.stride()) return false;
    for (const SpriteLayer& l : layers) {
        if (l.source != nullptr && !l.source->empty() && l.source->Row(0) == pixels) return false;
    }
    return true;
}

void SpriteComposer::Compose(const gdi::Bitmap& background, const gdi::Rect& area,
                             std::span<const SpriteLayer> layers, gdi::Dc& target) {
    if (target.bitmap() == nullptr) return;
    const gdi::PixelFormat format = background.format();
    if (format == gdi::PixelFormat::kMono1) return;
    // Without a clip region the clip box is the bitmap, and working it out costs more
    // than a small move.
    const gdi::Rect part =
        gdi::Intersect(area, target.has_clip() ? target.ClipBox() : target.bitmap()->bounds());
    if (part.Empty()) return;
    const int w = part.right - part.left;
    const int h = part.bottom - part.top;
    const size_t bytes = format == gdi::PixelFormat::kBgrx32 ? 4 : 1;
    auto build = [&](uint8_t* origin, size_t stride) {
        if (format == gdi::PixelFormat::kBgrx32) {
            Build<uint32_t>(background, part, layers, origin, stride);
        } else {
            Build<uint8_t>(background, part, layers, origin, stride);
        }
    };
    if (Direct(background, part, layers, target)) {
        gdi::Bitmap& to = *target.bitmap();
        build(to.Row(part.top) + static_cast<size_t>(part.left) * bytes, to.stride());
        return;
    }
    const size_t stride = gdi::RowBytes(w, format);
    const size_t words = (stride * static_cast<size_t>(h) + 7) / 8;
    if (pixels_.size() < words) pixels_.resize(words);
    uint8_t* work = reinterpret_cast<uint8_t*>(pixels_.data());
    build(work, stride);
    // An 8-bit work bitmap shares the background's colour table, so a target with that
    // table gets the indexes unchanged.
    work_ = gdi::Bitmap::Wrap(work, w, h, stride, format,
                              const_cast<uint32_t*>(background.color_table().data()));
    work_dc_.SelectBitmap(&work_);
    target.BitBlt(part.left, part.top, w, h, &work_dc_, 0, 0, gdi::rop::kSrcCopy);
}

}  // namespace korvel::graphics
