// BitBlt and StretchBlt against a pixel-by-pixel reference of the documented rules, on
// small random images: every format pair, odd sizes, clipping, mirrored and zero
// extents, sources running off their bitmap, blits within one bitmap, and the raster
// operations with their own row loops as well as the generic one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <random>
#include <vector>

#include "gdi_support.h"
#include "platform/gdi/row_kernels.h"

namespace korvel::platform::gdi {
namespace {

// The truth table applied bit by bit: bit k of `code` for pattern bit 2, source bit 1,
// destination bit 0 of k.
uint32_t ApplyRop(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
    uint32_t r = 0;
    for (int bit = 0; bit < 32; ++bit) {
        const int k =
            static_cast<int>((((p >> bit) & 1) << 2) | (((s >> bit) & 1) << 1) | ((d >> bit) & 1));
        r |= static_cast<uint32_t>((code >> k) & 1) << bit;
    }
    return r;
}

// The device value a source pixel becomes in the destination.
uint32_t Converted(const Dc& dest, const Dc& source, uint32_t v) {
    const Bitmap& db = *dest.bitmap();
    const Bitmap& sb = *source.bitmap();
    const PixelFormat from = sb.format();
    const PixelFormat to = db.format();
    if (to == PixelFormat::kMono1) {
        if (from == PixelFormat::kMono1) return v;
        return v == source.DeviceValue(source.bk_color()) ? 1 : 0;
    }
    if (from == PixelFormat::kMono1) {
        return dest.DeviceValue(v == 0 ? dest.text_color() : dest.bk_color());
    }
    const uint32_t rgb = from == PixelFormat::kIndexed8 ? sb.color_table()[v] & 0xFFFFFF : v;
    if (to == PixelFormat::kBgrx32) return rgb;
    if (from == PixelFormat::kIndexed8 && sb.SameColorTable(db)) return v;
    return static_cast<uint32_t>(NearestColorIndex(db.color_table(), rgb));
}

// The destination index i of n on an axis reads source index s0 + floor(i m / n), from
// the far end when exactly one of the extents is negative; -1 when that lies outside.
int SourceOf(int i, int d, int dn, int s, int sn, int source_size) {
    const int64_t n = std::llabs(int64_t{dn});
    const int64_t m = std::llabs(int64_t{sn});
    const int64_t d0 = dn < 0 ? int64_t{d} + dn : d;
    const int64_t s0 = sn < 0 ? int64_t{s} + sn : s;
    const int64_t k = i - d0;
    if (k < 0 || k >= n || m == 0) return -1;
    const int64_t j = k * m / n;
    const int64_t at = (dn < 0) != (sn < 0) ? s0 + m - 1 - j : s0 + j;
    return at >= 0 && at < source_size ? static_cast<int>(at) : -1;
}

struct Call {
    int x, y, w, h, sx, sy, sw, sh;
    uint32_t rop;
};

// What the blit must leave in `before` (a copy of the destination), reading `source`
// as it was before the call.
Bitmap Expected(const Dc& dest, const Bitmap& before, const Dc& source, const Bitmap& source_pixels,
                const std::vector<Rect>& clip, const Call& c) {
    Bitmap out = before.Clone();
    const uint8_t code = static_cast<uint8_t>(c.rop >> 16);
    const uint32_t mask = out.format() == PixelFormat::kBgrx32     ? 0xFFFFFFu
                          : out.format() == PixelFormat::kIndexed8 ? 0xFFu
                                                                   : 1u;
    const uint32_t pattern = dest.DeviceValue(dest.brush().color) & mask;
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            bool inside = clip.empty();
            for (const Rect& r : clip)
                inside = inside || r.Contains(x, y);
            if (!inside) continue;
            const int sx = SourceOf(x, c.x, c.w, c.sx, c.sw, source_pixels.width());
            const int sy = SourceOf(y, c.y, c.h, c.sy, c.sh, source_pixels.height());
            if (sx < 0 || sy < 0) continue;
            const uint32_t s = Converted(dest, source, source_pixels.GetValue(sx, sy)) & mask;
            out.SetValue(x, y, ApplyRop(code, pattern, s, out.GetValue(x, y)) & mask);
        }
    }
    return out;
}

void Randomise(Bitmap& b, std::mt19937& rng, bool few_values) {
    if (b.format() == PixelFormat::kIndexed8) {
        for (uint32_t& e : b.color_table())
            e = rng() & 0xFFFFFF;
    }
    const uint32_t mask = b.format() == PixelFormat::kBgrx32     ? 0xFFFFFFu
                          : b.format() == PixelFormat::kIndexed8 ? 0xFFu
                                                                 : 1u;
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) {
            // Runs of one value as well as noise, so repeated pixels are covered too.
            const uint32_t v = few_values ? (rng() % 3) * 0x3F1F0Fu : rng();
            b.SetValue(x, y, v & mask);
        }
    }
}

void RandomBlitsMatchThePixelRules(uint32_t seed) {
    const PixelFormat formats[] = {PixelFormat::kIndexed8, PixelFormat::kBgrx32,
                                   PixelFormat::kMono1};
    // Operations with their own row loops, the generic loop, and one with the pattern.
    const uint32_t rops[] = {rop::kSrcCopy,  rop::kSrcCopy,  rop::kSrcCopy,     rop::kSrcInvert,
                             rop::kSrcAnd,   rop::kSrcPaint, rop::kNotSrcCopy,  rop::kMergeCopy,
                             rop::kSrcErase, 0x00B8074A,     rop::kDstAndNotSrc};
    std::mt19937 rng(seed);
    auto extent = [&](int limit) {
        const int v = static_cast<int>(rng() % static_cast<unsigned>(limit)) + 1;
        return rng() % 6 == 0 ? -v : v;
    };
    // Now and then a round repeats the last one's destination size and call with a new
    // source, so stretch tables kept from one call are met again with other pixels and
    // row lengths.
    Call last{};
    bool last_stretch = false;
    int last_width = 0;
    int last_height = 0;
    for (int round = 0; round < 3000; ++round) {
        const bool repeat = round > 0 && rng() % 5 == 0;
        const PixelFormat df = formats[rng() % 3];
        const PixelFormat sf = formats[rng() % 3];
        const bool wide = rng() % 3 == 0;  // long rows, for the vector loops
        const int dst_width = 1 + static_cast<int>(rng() % (wide ? 300 : 23));
        const int dst_height = 1 + static_cast<int>(rng() % 13);
        Bitmap dst(repeat ? last_width : dst_width, repeat ? last_height : dst_height, df);
        Bitmap src(1 + static_cast<int>(rng() % (wide ? 300 : 23)),
                   1 + static_cast<int>(rng() % 13), sf);
        Randomise(dst, rng, false);
        Randomise(src, rng, rng() % 4 == 0);
        // Sometimes one table for both, so 8-bit indexes pass through unchanged.
        if (df == PixelFormat::kIndexed8 && sf == PixelFormat::kIndexed8 && rng() % 2 == 0) {
            std::copy(src.color_table().begin(), src.color_table().end(),
                      dst.color_table().begin());
        }
        const bool within = rng() % 8 == 0;  // source and destination are one bitmap
        Dc d(&dst);
        Dc s(within ? &dst : &src);
        d.SelectBrush(Brush::Solid(RgbColor(rng() & 255, rng() & 255, rng() & 255)));
        d.SetTextColor(RgbColor(rng() & 255, rng() & 255, rng() & 255));
        d.SetBkColor(RgbColor(rng() & 255, rng() & 255, rng() & 255));
        if (!within && sf != PixelFormat::kMono1) {
            // A background colour that occurs in the source, for the colour-to-mono mask.
            s.SetBkColor(s.GetPixel(static_cast<int>(rng() % static_cast<unsigned>(src.width())),
                                    static_cast<int>(rng() % static_cast<unsigned>(src.height()))));
        }
        std::vector<Rect> clip;
        if (rng() % 3 == 0) {
            const int n = 1 + static_cast<int>(rng() % 3);
            for (int i = 0; i < n; ++i) {
                const int l = static_cast<int>(rng() % 30) - 5;
                const int t = static_cast<int>(rng() % 16) - 3;
                clip.push_back({l, t, l + 1 + static_cast<int>(rng() % 40),
                                t + 1 + static_cast<int>(rng() % 12)});
            }
            d.SetClipRects(clip);
            clip.assign(d.clip_rects().begin(), d.clip_rects().end());
        }
        bool stretch = rng() % 2 == 0;
        Call c;
        c.x = static_cast<int>(rng() % 20) - 5;
        c.y = static_cast<int>(rng() % 10) - 3;
        c.w = extent(wide ? 320 : 30);
        c.h = extent(14);
        c.sx = static_cast<int>(rng() % 20) - 4;
        c.sy = static_cast<int>(rng() % 10) - 3;
        c.sw = stretch ? extent(wide ? 320 : 30) : c.w;
        if (stretch && rng() % 3 == 0) {
            // Whole ratios and mirror images, whose rows repeat one pattern throughout.
            const int ratios[][2] = {{2, 1}, {1, 2}, {-1, 1}, {3, 1}, {1, 3}, {-2, 1}, {3, 2}};
            const auto& q = ratios[rng() % std::size(ratios)];
            c.sw = c.w * q[1] / q[0] != 0 ? c.w * q[1] / q[0] : 1;
        }
        c.sh = stretch ? extent(14) : c.h;
        c.rop = rops[rng() % std::size(rops)];
        if (repeat) {
            const uint32_t rop = c.rop;
            c = last;
            c.rop = rop;
            stretch = last_stretch;
        }
        last = c;
        last_stretch = stretch;
        last_width = dst.width();
        last_height = dst.height();
        const Bitmap before = dst.Clone();
        const Bitmap source_before = (within ? dst : src).Clone();
        const Bitmap want = Expected(d, before, s, source_before, clip, c);
        if (stretch) {
            d.StretchBlt(c.x, c.y, c.w, c.h, &s, c.sx, c.sy, c.sw, c.sh, c.rop);
        } else {
            d.BitBlt(c.x, c.y, c.w, c.h, &s, c.sx, c.sy, c.rop);
        }
        for (int y = 0; y < dst.height(); ++y) {
            for (int x = 0; x < dst.width(); ++x) {
                ASSERT_EQ(dst.GetValue(x, y), want.GetValue(x, y))
                    << "round " << round << " pixel " << x << "," << y << " formats "
                    << static_cast<int>(sf) << "->" << static_cast<int>(df) << " rop " << std::hex
                    << c.rop << std::dec << " call " << c.x << "," << c.y << " " << c.w << "x"
                    << c.h << " from " << c.sx << "," << c.sy << " " << c.sw << "x" << c.sh
                    << (within ? " within" : "");
            }
        }
    }
}

// `rounds(seed + level)` once with the widest row loops the processor has and once with
// each narrower kind, so every path is held to the same rules.
template <typename Rounds>
void AtEveryVectorWidth(uint32_t seed, Rounds rounds) {
    const detail::VectorLevel best = detail::CurrentVectorLevel();
    for (detail::VectorLevel level :
         {detail::VectorLevel::kAvx512, detail::VectorLevel::kAvx2, detail::VectorLevel::kScalar}) {
        if (level > best) continue;
        SCOPED_TRACE(static_cast<int>(level));
        detail::LimitVectorLevel(level);
        rounds(seed + static_cast<uint32_t>(level));
        if (::testing::Test::HasFatalFailure()) break;
    }
    detail::LimitVectorLevel(best);
}

TEST(BlitReferenceTest, RandomBlitsMatchThePixelRulesAtEveryVectorWidth) {
    AtEveryVectorWidth(77, RandomBlitsMatchThePixelRules);
}

// PatBlt on wide rows (the vector row loops) with a solid brush and every operation of
// pattern and destination, against the truth table, at every vector width.
void RandomPatBltsMatchThePixelRules(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int round = 0; round < 400; ++round) {
        const PixelFormat format = rng() % 2 ? PixelFormat::kIndexed8 : PixelFormat::kBgrx32;
        Bitmap bitmap(1 + static_cast<int>(rng() % 300), 1 + static_cast<int>(rng() % 5), format);
        Randomise(bitmap, rng, false);
        Dc d(&bitmap);
        const Color colour = format == PixelFormat::kIndexed8
                                 ? PaletteIndex(rng() & 255)
                                 : RgbColor(rng() & 255, rng() & 255, rng() & 255);
        d.SelectBrush(Brush::Solid(colour));
        // An operation of P and D only: bit k of the code follows bits 2 and 0 of k.
        const uint32_t table = rng() & 15;
        uint8_t code = 0;
        for (int k = 0; k < 8; ++k)
            code |= static_cast<uint8_t>(((table >> (((k >> 1) & 2) | (k & 1))) & 1) << k);
        const int x = static_cast<int>(rng() % 20) - 5;
        const int w = static_cast<int>(rng() % 320);
        const Bitmap before = bitmap.Clone();
        d.PatBlt(x, 0, w, bitmap.height(), uint32_t{code} << 16);
        const uint32_t mask = format == PixelFormat::kBgrx32 ? 0xFFFFFFu : 0xFFu;
        const uint32_t p = d.DeviceValue(colour);
        for (int py = 0; py < bitmap.height(); ++py) {
            for (int px = 0; px < bitmap.width(); ++px) {
                const uint32_t old = before.GetValue(px, py);
                const uint32_t want =
                    px >= x && px < x + w ? ApplyRop(code, p, 0, old) & mask : old;
                ASSERT_EQ(bitmap.GetValue(px, py), want)
                    << "round " << round << " pixel " << px << "," << py << " code " << std::hex
                    << int{code} << std::dec << " span " << x << "+" << w << " format "
                    << static_cast<int>(format);
            }
        }
    }
}

TEST(BlitReferenceTest, RandomPatBltsMatchThePixelRulesAtEveryVectorWidth) {
    AtEveryVectorWidth(91, RandomPatBltsMatchThePixelRules);
}

}  // namespace
}  // namespace korvel::platform::gdi
