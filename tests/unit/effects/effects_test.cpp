/*
 * Checks the screen effects against bitmaps built in memory: reveals that copy a picture onto a
 * screen bitmap step by step, the block orders they use, blends and tints, key-colour compositing,
 * filled boxes and area-averaged reduction. Each test draws through gdi Dc objects that wrap its
 * own Bitmaps and reads the pixels back with GetValue. Effects that pause or choose at random get
 * their EffectHost from Counter, which adds up the delays, counts the steps and supplies a fixed
 * pseudo-random sequence, so every run gives the same result. The host's functions point back into
 * their Counter, so the Counter must outlive every call made through them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>

#include "runtime/graphics/effects.h"

namespace korvel::graphics {
namespace {

using gdi::Bitmap;
using gdi::Dc;
using gdi::PixelFormat;

// A picture whose every pixel differs from its neighbours, and a screen of one colour.
Bitmap Picture(int w, int h) {
    // Setting the lowest bit of every channel keeps each picture pixel away from 0 and from
    // 0xFF00FF, whose green is 0. A pixel still showing either fill colour is therefore never
    // mistaken for the picture.
    Bitmap b(w, h, PixelFormat::kBgrx32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetValue(x, y, static_cast<uint32_t>((x * 7 + y * 131) & 0xFFFFFF) | 0x010101);
    return b;
}

struct Counter {
    int steps = 0;
    uint64_t delay = 0;
    uint32_t seed = 12345;
    EffectHost host() {
        EffectHost h;
        h.delay = [this](uint32_t u) { delay += u; };
        h.step = [this] { ++steps; };
        // A 32-bit linear congruential generator. Multiplying by bound and keeping the top 32 bits
        // maps the seed into 0 to bound - 1, so bound 10 always gives 0 to 9, and the same
        // starting seed always gives the same sequence.
        h.random = [this](uint32_t bound) {
            seed = seed * 134775813u + 1u;
            return static_cast<uint32_t>((static_cast<uint64_t>(seed) * bound) >> 32);
        };
        return h;
    }
};

// True when the w by h area at (x, y) on the screen matches the picture's area at (sx, sy) pixel
// for pixel. It returns at the first difference.
bool RegionShows(const Bitmap& screen, const Bitmap& pic, int x, int y, int sx, int sy, int w,
                 int h) {
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx)
            if (screen.GetValue(x + xx, y + yy) != pic.GetValue(sx + xx, sy + yy)) return false;
    return true;
}

// Every listed effect must end with the rectangle showing the picture exactly. The sizes include
// widths and heights that are not multiples of a block side. The 120 by 90 screen leaves room
// around the rectangle at (5, 7) for the checks outside it.
TEST(Effects, EveryRevealEndsWithTheWholeRectangleShowingThePicture) {
    std::vector<int> effects;
    for (int e = 0; e <= 28; ++e)
        effects.push_back(e);
    effects.push_back(40);
    for (int e = 50; e <= 61; ++e)
        effects.push_back(e);
    for (int e = 70; e <= 74; ++e)
        effects.push_back(e);
    for (auto [w, h] : {std::pair{37, 23}, std::pair{64, 64}, std::pair{90, 41}}) {
        Bitmap pic = Picture(w, h);
        for (int e : effects) {
            if (e == 18 || e == 19 || e == 24) continue;  // halves of a pair; no effect 24
            SCOPED_TRACE(std::to_string(e) + " at " + std::to_string(w) + "x" + std::to_string(h));
            Bitmap screen(120, 90, PixelFormat::kBgrx32);
            screen.Fill(0xFF00FF);
            Dc dst(&screen), src(&pic);
            Counter c;
            Reveal(dst, src, 5, 7, 0, 0, w, h, e, 3, c.host());
            EXPECT_TRUE(RegionShows(screen, pic, 5, 7, 0, 0, w, h));
            // Nothing outside the rectangle was touched.
            EXPECT_EQ(screen.GetValue(4, 7), 0xFF00FFu);
            // The pixel just to the right of the last column, on the last row.
            EXPECT_EQ(screen.GetValue(5 + w, 7 + h - 1), 0xFF00FFu);
            EXPECT_EQ(screen.GetValue(5, 6), 0xFF00FFu);
        }
    }
}

// Effect 18 must show exactly half of the 1200 pixels and effect 19 the rest, at speed 0 and at
// speed 2 alike.
TEST(Effects, CheckerboardHalvesTogetherShowThePicture) {
    Bitmap pic = Picture(40, 30);
    for (uint32_t speed : {0u, 2u}) {
        Bitmap screen(40, 30, PixelFormat::kBgrx32);
        screen.Fill(0x123456);
        Dc dst(&screen), src(&pic);
        Counter c;
        Reveal(dst, src, 0, 0, 0, 0, 40, 30, 18, speed, c.host());
        int shown = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                shown += screen.GetValue(x, y) == pic.GetValue(x, y);
        EXPECT_EQ(shown, 600);  // exactly half after 18
        Reveal(dst, src, 0, 0, 0, 0, 40, 30, 19, speed, c.host());
        EXPECT_TRUE(RegionShows(screen, pic, 0, 0, 0, 0, 40, 30));
    }
}

// Effects 30, 75 and 200 draw nothing, and 29 draws the picture with its 24 colour bits inverted.
// Effect 70 stretches the whole 10 by 10 picture over 20 by 20, so screen (19, 19) comes from (9,
// 9) and (0, 1) comes from (0, 0).
TEST(Effects, InvertedStretchedAndEmptyReveals) {
    Bitmap pic = Picture(10, 10);
    Bitmap screen(40, 40, PixelFormat::kBgrx32);
    screen.Fill(0xABCDEF);
    Dc dst(&screen), src(&pic);
    Counter c;
    for (int e : {30, 75, 200})
        Reveal(dst, src, 0, 0, 0, 0, 10, 10, e, 0, c.host());
    EXPECT_EQ(screen.GetValue(3, 3), 0xABCDEFu);  // nothing revealed
    Reveal(dst, src, 0, 0, 0, 0, 10, 10, 29, 0, c.host());
    EXPECT_EQ(screen.GetValue(3, 3), ~pic.GetValue(3, 3) & 0xFFFFFF);
    Reveal(dst, src, 0, 0, 0, 0, 20, 20, 70, 0, c.host());  // the whole picture, twice the size
    EXPECT_EQ(screen.GetValue(19, 19), pic.GetValue(9, 9));
    EXPECT_EQ(screen.GetValue(0, 1), pic.GetValue(0, 0));
}

// At speed 5, effect 1 takes one step per row, 12 for 12 rows, with a delay of 5 each, 60 in all.
// Effect 5 takes two rows per step, 6 steps, with a delay of 10 each.
TEST(Effects, RowsTakeOneStepAndOneDelayEach) {
    Bitmap pic = Picture(16, 12);
    Bitmap screen(16, 12, PixelFormat::kBgrx32);
    Dc dst(&screen), src(&pic);
    Counter c;
    Reveal(dst, src, 0, 0, 0, 0, 16, 12, 1, 5, c.host());
    EXPECT_EQ(c.steps, 12);
    EXPECT_EQ(c.delay, 60u);
    Counter c5;
    Reveal(dst, src, 0, 0, 0, 0, 16, 12, 5, 5, c5.host());
    EXPECT_EQ(c5.steps, 6);        // two rows per step
    EXPECT_EQ(c5.delay, 6u * 10);  // at twice the speed's delay
}

// BlockSide gives 4 for a 64 by 64 or a 1 by 1 area and 5 for 640 by 480. The 4000 case works out
// as sqrt(976) = 31.24, plus 0.5, rounded to 32.
TEST(Effects, BlockSidesAndOrders) {
    EXPECT_EQ(BlockSide(64, 64), 4);
    EXPECT_EQ(BlockSide(640, 480), 5);
    EXPECT_EQ(BlockSide(1, 1), 4);
    EXPECT_EQ(BlockSide(4000, 4000), static_cast<int>(std::nearbyint(std::sqrt(976.0) + 0.5)));
    // For every block effect and every grid, including a single block and odd shapes, the order
    // must name each block exactly once.
    for (auto [cols, rows] :
         {std::pair{16, 16}, std::pair{7, 3}, std::pair{1, 1}, std::pair{13, 9}}) {
        for (int e : {40, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61}) {
            SCOPED_TRACE(e);
            Counter c;
            auto order = BlockOrder(e, cols, rows, c.host().random);
            ASSERT_EQ(order.size(), static_cast<size_t>(cols * rows));
            std::vector<uint16_t> sorted = order;
            std::sort(sorted.begin(), sorted.end());
            for (size_t i = 0; i < sorted.size(); ++i)
                EXPECT_EQ(sorted[i], i);
        }
    }
    // Orders without displacement where there are fewer than 80 blocks.
    Counter c;
    // Blocks are numbered row by row. On these grids 51 goes row by row, 53 column by column (0,
    // 3, 1, 4, 2, 5), and 56 alternates between front and back. 59 spirals clockwise inward on 3
    // by 3, 61 follows the diagonals, and 57 starts in the middle.
    EXPECT_EQ(BlockOrder(51, 3, 2, c.host().random), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(BlockOrder(53, 3, 2, c.host().random), (std::vector<uint16_t>{0, 3, 1, 4, 2, 5}));
    EXPECT_EQ(BlockOrder(56, 3, 2, c.host().random), (std::vector<uint16_t>{0, 5, 1, 4, 2, 3}));
    EXPECT_EQ(BlockOrder(55, 3, 2, c.host().random), (std::vector<uint16_t>{2, 3, 1, 4, 0, 5}));
    EXPECT_EQ(BlockOrder(59, 3, 3, c.host().random),
              (std::vector<uint16_t>{0, 1, 2, 5, 8, 7, 6, 3, 4}));
    EXPECT_EQ(BlockOrder(61, 3, 2, c.host().random), (std::vector<uint16_t>{0, 1, 3, 2, 4, 5}));
    EXPECT_EQ(BlockOrder(57, 3, 1, c.host().random), (std::vector<uint16_t>{1, 0, 2}));
    // With 80 blocks or more the order is displaced, except for 40.
    auto plain = BlockOrder(51, 10, 10, c.host().random);
    // The 10 by 10 grid has 100 blocks, so the row order of 51 must differ from 0 to 99.
    std::vector<uint16_t> identity(100);
    std::iota(identity.begin(), identity.end(), 0);
    EXPECT_NE(plain, identity);
    EXPECT_EQ(BlockOrder(40, 10, 1, c.host().random),
              (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Percent 0 gives the picture and 100 the screen. At 50 the lowest byte is within 1 of the average
// of the two.
TEST(Effects, BlendAndTintEndPoints) {
    Bitmap pic = Picture(8, 8);
    Bitmap screen(8, 8, PixelFormat::kBgrx32);
    screen.Fill(0x336699);
    Dc p(&pic), s(&screen);
    Bitmap b0 = MakeBlend(p, 0, 0, s, 0, 0, 8, 8, 0);
    Bitmap b100 = MakeBlend(p, 0, 0, s, 0, 0, 8, 8, 100);
    Bitmap b50 = MakeBlend(p, 0, 0, s, 0, 0, 8, 8, 50);
    // Only the low 24 bits are compared, since the blend's fourth byte comes from the picture.
    EXPECT_EQ(b0.GetValue(3, 4) & 0xFFFFFF, pic.GetValue(3, 4));
    EXPECT_EQ(b100.GetValue(3, 4) & 0xFFFFFF, 0x336699u);
    uint32_t mix = b50.GetValue(0, 0);
    uint32_t a = pic.GetValue(0, 0);
    EXPECT_NEAR(static_cast<int>(mix & 0xFF), (static_cast<int>(a & 0xFF) + 0x99) / 2, 1);

    // Tint: 0 fills with the colour (red in byte 0 of the value), 100 keeps the screen.
    Bitmap t0 = MakeTint(s, 0, 0, 8, 8, 0x0000FF, 0);
    Bitmap t100 = MakeTint(s, 0, 0, 8, 8, 0x0000FF, 100);
    EXPECT_EQ(t0.GetValue(2, 2) & 0xFFFFFF, 0xFF0000u);  // pure red as 0x00RRGGBB
    EXPECT_EQ(t100.GetValue(2, 2) & 0xFFFFFF, 0x336699u);
    // 40 %: each channel is 0.4 of the screen's, rounded, plus 0.6 of the colour's, cut:
    // red 20 + 153, green 41 + 0, blue 61 + 0.
    Bitmap t40 = MakeTint(s, 0, 0, 8, 8, 0x0000FF, 40);
    EXPECT_EQ(t40.GetValue(5, 1) & 0xFFFFFF, 0xAD293Du);
}

// Every channel of a blend is the picture's share and the screen's share, each rounded
// half up on its own, cut at 255; the fourth byte of the picture's pixel stays. Random
// pictures with odd widths, every tenth percentage and the ends.
TEST(Effects, BlendRoundsEachShareOfEveryChannel) {
    // A fixed seed, so the random sizes and pixels are the same in every run.
    std::mt19937 rng(7);
    // Steps of 10 up to 100. At 100 the break comes before the increment, so the loop ends there.
    for (int percent = 0; percent <= 100; percent += (percent < 100 ? 10 : 1)) {
        const int w = 1 + static_cast<int>(rng() % 37), h = 1 + static_cast<int>(rng() % 5);
        Bitmap pic(w, h, PixelFormat::kBgrx32), screen(w, h, PixelFormat::kBgrx32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                pic.SetValue(x, y, rng() & 0xFFFFFF);
                screen.SetValue(x, y, rng() & 0xFFFFFF);
            }
        // The channel extremes, where a share rounds or the sum is cut.
        pic.SetValue(0, 0, 0xFFFFFF);
        // At 50 percent red is 255 in both bitmaps: each share rounds 127.5 up to 128, and the sum
        // of 256 is cut to 255.
        screen.SetValue(0, 0, 0xFF00FF);
        Dc p(&pic), s(&screen);
        const Bitmap out = MakeBlend(p, 0, 0, s, 0, 0, w, h, percent);
        ASSERT_EQ(out.width(), w);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t a = pic.GetValue(x, y), b = screen.GetValue(x, y);
                const uint32_t got = out.GetValue(x, y);
                for (int shift = 0; shift < 24; shift += 8) {
                    const int va = static_cast<int>((a >> shift) & 0xFF);
                    const int vb = static_cast<int>((b >> shift) & 0xFF);
                    const long want = std::min(255L, std::lround(va * (100 - percent) / 100.0) +
                                                         std::lround(vb * percent / 100.0));
                    ASSERT_EQ(static_cast<long>((got >> shift) & 0xFF), want)
                        << "percent " << percent << " at " << x << "," << y << " shift " << shift;
                }
                // The top byte is kept whole from the picture, not blended.
                ASSERT_EQ(got >> 24, a >> 24);
            }
        if (percent == 100) break;
    }
}

// The key-coloured picture pixels, at x 0 and 2, show the screen's 0x999999 for effects 0, 20 and
// 22. Effect 0 copies the other pixels, and 20 paints them with the draw colour 0x010203. Effect
// 23 reverses this: it paints the key pixels and shows the screen everywhere else.
TEST(Effects, TransparentCompositeShowsTheScreenWhereTheKeyIs) {
    Bitmap pic(4, 1, PixelFormat::kBgrx32);
    const uint32_t key = 0x00FF00;
    pic.SetValue(0, 0, key);
    pic.SetValue(1, 0, 0x112233);
    pic.SetValue(2, 0, key);
    pic.SetValue(3, 0, 0x445566);
    Bitmap screen(4, 1, PixelFormat::kBgrx32);
    screen.Fill(0x999999);
    Dc p(&pic), s(&screen);
    const gdi::Color key_color = gdi::FromPixel(key);
    const gdi::Color draw = gdi::RgbColor(1, 2, 3);
    struct Case {
        int effect;
        std::array<uint32_t, 4> want;
    };
    const Case cases[] = {
        {0, {0x999999, 0x112233, 0x999999, 0x445566}},
        {20, {0x999999, 0x010203, 0x999999, 0x010203}},
        {22, {0x999999, 0x010203, 0x999999, 0x010203}},  // odd x+y: the colour
        {23, {0x010203, 0x999999, 0x010203, 0x999999}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.effect);
        Bitmap out = MakeTransparent(p, false, s, 0, 0, 4, 1, key_color, c.effect, draw);
        for (int x = 0; x < 4; ++x) {
            uint32_t want = c.want[x];
            if (c.effect == 22 && x % 2 == 0 && want != 0x999999) want = pic.GetValue(x, 0);
            EXPECT_EQ(out.GetValue(x, 0) & 0xFFFFFF, want) << x;
        }
    }
}

// Each listed effect, at speed 1 with the last flag true, must leave every pixel from (3, 4) to
// (44, 30), both corners included, in the colour. The pixels just right of the box and just below
// it stay 0. RgbColor(10, 20, 30) reads back as 0x0A141E, with red in the high byte.
TEST(Effects, ColourFillsCoverTheBoxAndArithmeticSaturates) {
    std::vector<int> effects{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                             12, 13, 14, 15, 16, 17, 40, 50, 55, 61, 62};
    for (int e : effects) {
        SCOPED_TRACE(e);
        Bitmap screen(50, 40, PixelFormat::kBgrx32);
        screen.Fill(0);
        Dc dst(&screen);
        Counter c;
        FillWithEffect(dst, 3, 4, 44, 30, gdi::RgbColor(10, 20, 30), e, 1, true, c.host());
        for (int y = 4; y <= 30; ++y)
            for (int x = 3; x <= 44; ++x)
                ASSERT_EQ(screen.GetValue(x, y), 0x0A141Eu) << x << "," << y;
        EXPECT_EQ(screen.GetValue(45, 30), 0u);
        EXPECT_EQ(screen.GetValue(3, 31), 0u);
    }
    Bitmap screen(4, 4, PixelFormat::kBgrx32);
    screen.Fill(0xF00810);
    Dc dst(&screen);
    Counter c;
    // Effect 20 adds the colour to each channel and stops at 255: 0xF0 + 0x20 gives 0xFF, while
    // 0x08 and 0x10 become 0x28 and 0x30.
    FillWithEffect(dst, 0, 0, 3, 3, gdi::RgbColor(0x20, 0x20, 0x20), 20, 0, true, c.host());
    EXPECT_EQ(screen.GetValue(1, 1), 0xFF2830u);
    // Effect 21 subtracts and stops at 0: 0xFF - 0x40 = 0xBF, and 0x28 and 0x30 both fall to 0.
    FillWithEffect(dst, 0, 0, 3, 3, gdi::RgbColor(0x40, 0x40, 0x40), 21, 0, true, c.host());
    EXPECT_EQ(screen.GetValue(1, 1), 0xBF0000u);
    FillWithEffect(dst, 0, 0, 3, 3, gdi::RgbColor(0x40, 0x40, 0x40), 20, 0, false, c.host());
    EXPECT_EQ(screen.GetValue(1, 1), 0xBF0000u);  // palette displays: nothing
}

// The columns alternate between 0 and 200 in the low byte, so halving the width averages each pair
// to 100. The second call shows the limits: a requested width of 1 comes out as 4, and a requested
// height of 100 stays at 4.
TEST(Effects, AreaAveragingReduction) {
    Bitmap pic(8, 4, PixelFormat::kBgrx32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            pic.SetValue(x, y, x % 2 == 0 ? 0x000000 : 0x0000C8);
    Bitmap half = ReduceAveraged(pic, 4, 4);
    ASSERT_EQ(half.width(), 4);
    ASSERT_EQ(half.height(), 4);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(half.GetValue(x, 2) & 0xFF, 100u);
    Bitmap clamped = ReduceAveraged(pic, 1, 100);
    EXPECT_EQ(clamped.width(), 4);
    EXPECT_EQ(clamped.height(), 4);
}

}  // namespace
}  // namespace korvel::graphics
