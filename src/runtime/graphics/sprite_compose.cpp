// Sprite composition: the background rows and the sprite rows of an area, fused row by
// row into one work bitmap, then one blit to the target.
#include "runtime/graphics/sprite_compose.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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

// The frame row `src` over `under` into `out`, n pixels, the pixels whose mask bit (from
// bit mx of `mask`) is set taken from `under`: what work AND mask, then OR (source AND
// NOT mask) gives. `out` may be `under`, which draws over what is there.
template <typename P>
void MaskedRow(P* out, const P* under, const P* src, const uint8_t* mask, int mx, int n) {
    int i = 0;
    if ((mx & 7) == 0) {
        // Whole mask bytes: no shifting.
        const uint8_t* bits = mask + (mx >> 3);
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
                           std::span<const SpriteLayer> layers, uint8_t* work, size_t stride) {
    const int w = area.right - area.left;
    const int h = area.bottom - area.top;

    // Plans for the layers that reach into the area.
    plans_.clear();
    columns_.clear();
    for (const SpriteLayer& l : layers) {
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

    const int bw = background.width();
    const int bh = background.height();
    const int bg_left = static_cast<int>(Clamp64(area.left, 0, bw)) - area.left;
    const int bg_right = static_cast<int>(Clamp64(area.right, 0, bw)) - area.left;
    for (int y = 0; y < h; ++y) {
        P* d = reinterpret_cast<P*>(work + static_cast<size_t>(y) * stride);
        const int by = area.top + y;
        const P* bg = by >= 0 && by < bh && bg_left < bg_right
                          ? reinterpret_cast<const P*>(background.Row(by)) + area.left
                          : nullptr;
        // Background columns [from, to) of the row; black where the background ends.
        auto background_part = [&](int from, int to) {
            if (from >= to) return;
            const int a = bg ? std::clamp(bg_left, from, to) : to;
            const int b = bg ? std::clamp(bg_right, from, to) : to;
            if (a > from) std::memset(d + from, 0, static_cast<size_t>(a - from) * sizeof(P));
            if (b > a) std::memcpy(d + a, bg + a, static_cast<size_t>(b - a) * sizeof(P));
            if (to > b) std::memset(d + b, 0, static_cast<size_t>(to - b) * sizeof(P));
        };
        // The lowest layer on this row is fused with the background copy where it can be:
        // its pixels are written once, from the frame or from the background.
        size_t k = 0;
        while (k < plans_.size() && (y < plans_[k].y0 || y >= plans_[k].y1))
            ++k;
        const Plan* fused = nullptr;
        if (k < plans_.size()) {
            const Plan& p = plans_[k];
            const bool inside = bg != nullptr && bg_left <= p.x0 && p.x1 <= bg_right;
            if (p.kind == Plan::Kind::kCopy || (p.kind == Plan::Kind::kMasked && inside)) {
                fused = &p;
            }
        }
        if (fused == nullptr) {
            background_part(0, w);
        } else {
            const Plan& p = *fused;
            background_part(0, p.x0);
            background_part(p.x1, w);
            const P* src = reinterpret_cast<const P*>(p.source->Row(y + p.dy)) + p.x0 + p.dx;
            if (p.kind == Plan::Kind::kCopy) {
                std::memcpy(d + p.x0, src, static_cast<size_t>(p.x1 - p.x0) * sizeof(P));
            } else {
                MaskedRow<P>(d + p.x0, bg + p.x0, src, p.mask->Row(y + p.dy), p.x0 + p.dx,
                             p.x1 - p.x0);
            }
            ++k;
        }
        // The other layers over it, in order.
        for (; k < plans_.size(); ++k) {
            const Plan& p = plans_[k];
            if (y < p.y0 || y >= p.y1) continue;
            const int n = p.x1 - p.x0;
            P* out = d + p.x0;
            switch (p.kind) {
                case Plan::Kind::kCopy:
                    std::memcpy(out,
                                reinterpret_cast<const P*>(p.source->Row(y + p.dy)) + p.x0 + p.dx,
                                static_cast<size_t>(n) * sizeof(P));
                    break;
                case Plan::Kind::kMasked:
                    MaskedRow<P>(out, out,
                                 reinterpret_cast<const P*>(p.source->Row(y + p.dy)) + p.x0 + p.dx,
                                 p.mask->Row(y + p.dy), p.x0 + p.dx, n);
                    break;
                case Plan::Kind::kKeyed:
                    KeyedRow<P>(out,
                                reinterpret_cast<const P*>(p.source->Row(y + p.dy)) + p.x0 + p.dx,
                                n, static_cast<P>(p.key));
                    break;
                case Plan::Kind::kStretched: {
                    const int64_t j = y - p.place_top;
                    const int64_t sy = p.frame_y + j * p.frame_height / p.shown_height;
                    if (sy < 0 || sy >= p.source->height()) break;
                    StretchedRow<P>(out,
                                    reinterpret_cast<const P*>(p.source->Row(static_cast<int>(sy))),
                                    columns_.data() + p.first, n, p.keyed, static_cast<P>(p.key));
                    break;
                }
            }
        }
    }
}

void SpriteComposer::CopyOut(const gdi::Bitmap& background, const gdi::Rect& part, uint8_t* work,
                             size_t stride, gdi::Dc& target) {
    const int w = part.right - part.left;
    const int h = part.bottom - part.top;
    gdi::Bitmap& to = *target.bitmap();
    const gdi::PixelFormat format = background.format();
    // The usual case, the work and the target in one format with one colour table and the
    // target's clip region (if any) a single rectangle holding the area: the rows move as
    // they are. Otherwise the blit clips and converts.
    const std::span<const gdi::Rect> clip = target.clip_rects();
    const bool unclipped =
        !target.has_clip() || (clip.size() == 1 && gdi::Intersect(clip[0], part) == part);
    const bool same_pixels = to.format() == format &&
                             (format == gdi::PixelFormat::kBgrx32 || to.SameColorTable(background));
    if (unclipped && same_pixels) {
        const size_t bytes = static_cast<size_t>(w) * (format == gdi::PixelFormat::kBgrx32 ? 4 : 1);
        const size_t offset = static_cast<size_t>(part.left) * (bytes / static_cast<size_t>(w));
        for (int y = 0; y < h; ++y)
            std::memcpy(to.Row(part.top + y) + offset, work + static_cast<size_t>(y) * stride,
                        bytes);
        return;
    }
    // An 8-bit work bitmap shares the background's colour table, so a target with that
    // table gets the indexes unchanged.
    work_ = gdi::Bitmap::Wrap(work, w, h, stride, format,
                              const_cast<uint32_t*>(background.color_table().data()));
    work_dc_.SelectBitmap(&work_);
    target.BitBlt(part.left, part.top, w, h, &work_dc_, 0, 0, gdi::rop::kSrcCopy);
}

void SpriteComposer::Compose(const gdi::Bitmap& background, const gdi::Rect& area,
                             std::span<const SpriteLayer> layers, gdi::Dc& target) {
    if (target.bitmap() == nullptr) return;
    const gdi::PixelFormat format = background.format();
    if (format == gdi::PixelFormat::kMono1) return;
    const gdi::Rect part = gdi::Intersect(area, target.ClipBox());
    if (part.Empty()) return;
    const int w = part.right - part.left;
    const int h = part.bottom - part.top;
    const size_t stride = gdi::RowBytes(w, format);
    const size_t words = (stride * static_cast<size_t>(h) + 7) / 8;
    if (pixels_.size() < words) pixels_.resize(words);
    uint8_t* work = reinterpret_cast<uint8_t*>(pixels_.data());
    if (format == gdi::PixelFormat::kBgrx32) {
        Build<uint32_t>(background, part, layers, work, stride);
    } else {
        Build<uint8_t>(background, part, layers, work, stride);
    }
    CopyOut(background, part, work, stride, target);
}

}  // namespace korvel::graphics
