/*
 * Checks Dc line drawing against ReferenceLine, a brute-force nearest-pixel rasteriser, then
 * covers ROP2 mixing, shared polyline vertices, clipping with extreme coordinates, wide pens and
 * the null pen. Lines are drawn with MoveTo and LineTo. LineTo paints from the current position up
 * to but not including the end point, then moves the position there. Most tests draw with PenDc on
 * a GreyBitmap and read back through Painted, so any pixel no longer 0 counts as drawn.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "gdi_support.h"

namespace korvel::platform::gdi {
namespace {

using testing::GreyBitmap;
using testing::Painted;
using testing::PenDc;
using testing::PixelSet;

// Reference: step the major axis; the minor coordinate is the integer nearest the exact
// line, the smaller one when two are equally near (the diamond's top or left vertex).
PixelSet ReferenceLine(int x0, int y0, int x1, int y1) {
    PixelSet s;
    const long dx = x1 - x0;
    const long dy = y1 - y0;
    // When |dx| equals |dy| the line counts as x-major, so a 45-degree line steps along x.
    const bool x_major = std::labs(dx) >= std::labs(dy);
    // One pixel per major step for i = 0..steps-1. The end point (i = steps) is never emitted, and
    // a zero-length line emits nothing.
    const long steps = x_major ? std::labs(dx) : std::labs(dy);
    for (long i = 0; i < steps; ++i) {
        const long along = x_major ? dy : dx;  // minor change over `steps`
        // exact minor offset = i * along / steps; pick k minimising |i*along - k*steps|
        long best = 0;
        long best_error = -1;
        const long n = i * along;
        // floor(n / steps). C++ division truncates toward zero, so one is subtracted for a
        // negative, inexact quotient: n = -3, steps = 2 gives -1 - 1 = -2.
        const long floor_k = n / steps - ((n % steps != 0 && n < 0) ? 1 : 0);
        // The nearest k is floor_k or floor_k+1, and this range covers both. Scanning k upward
        // with a strict < keeps the smaller k on a tie, which is the top or left pixel.
        for (long k = floor_k - 1; k <= floor_k + 2; ++k) {
            const long error = std::labs(i * along - k * steps);
            // Example (0,0)->(4,2) at i = 1: n = 2, steps = 4. k = 0 and k = 1 both have error 2,
            // so k = 0 wins and the pixel is (1,0).
            if (best_error < 0 || error < best_error) {
                best_error = error;
                best = k;
            }
        }
        // A signed major offset that moves one pixel per step toward the end point.
        const long major = (x_major ? (dx > 0 ? 1 : -1) : (dy > 0 ? 1 : -1)) * i;
        if (x_major) {
            s.insert({static_cast<int>(x0 + major), static_cast<int>(y0 + best)});
        } else {
            s.insert({static_cast<int>(x0 + best), static_cast<int>(y0 + major)});
        }
    }
    return s;
}

struct LineCase {
    int x0, y0, x1, y1;
};

// Covers every octant in both directions, plus tie cases whose exact line crosses halfway between
// two pixels.
TEST(LineTest, MatchesNearestPixelRuleInEveryOctantAndExcludesTheEnd) {
    const LineCase cases[] = {
        {2, 5, 20, 5},  {20, 5, 2, 5},  {5, 2, 5, 20},  {5, 20, 5, 2},   // axis-parallel
        {2, 2, 20, 20}, {20, 20, 2, 2}, {2, 20, 20, 2}, {20, 2, 2, 20},  // diagonals
        {1, 1, 30, 9},  {30, 9, 1, 1},  {1, 9, 30, 1},  {30, 1, 1, 9},   // shallow
        {3, 1, 9, 30},  {9, 30, 3, 1},  {9, 1, 3, 30},  {3, 30, 9, 1},   // steep
        {0, 0, 4, 2},   {4, 2, 0, 0},   {0, 0, 2, 4},   {0, 0, 31, 30},  // ties
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1);
        Bitmap b = GreyBitmap(32, 32);
        Dc dc = PenDc(b, 200);
        dc.MoveTo(c.x0, c.y0);
        ASSERT_TRUE(dc.LineTo(c.x1, c.y1));
        const PixelSet drawn = Painted(b);
        EXPECT_EQ(drawn, ReferenceLine(c.x0, c.y0, c.x1, c.y1));
        // The start pixel is always drawn and the end pixel never, whatever the direction.
        EXPECT_EQ(drawn.count({c.x0, c.y0}), 1u);
        EXPECT_EQ(drawn.count({c.x1, c.y1}), 0u);
        EXPECT_EQ(dc.current_position(), (Point{c.x1, c.y1}));
    }
}

// Reversing a line does not mirror its tie pixels. (0,0)->(4,2) and its reverse both put x = 1 on
// row 0 and x = 2 on row 1, because halfway points go to the smaller coordinate either way.
TEST(LineTest, HalfwayPixelsGoUpOrLeftWhateverTheDirection) {
    struct Case {
        LineCase line;
        PixelSet want;
    };
    const Case cases[] = {
        {{0, 0, 4, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {{4, 2, 0, 0}, {{4, 2}, {3, 1}, {2, 1}, {1, 0}}},
        {{0, 0, 2, 4}, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {{2, 4, 0, 0}, {{2, 4}, {1, 3}, {1, 2}, {0, 1}}},
    };
    for (const Case& c : cases) {
        Bitmap b = GreyBitmap(8, 8);
        Dc dc = PenDc(b, 9);
        dc.MoveTo(c.line.x0, c.line.y0);
        dc.LineTo(c.line.x1, c.line.y1);
        EXPECT_EQ(Painted(b), c.want);
    }
}

// MoveTo then LineTo to the same point emits no steps, so nothing is drawn.
TEST(LineTest, ZeroLengthLineDrawsNothingAndAUnitStepDrawsOnePixel) {
    Bitmap b = GreyBitmap(20, 20);
    Dc dc = PenDc(b, 5);
    dc.MoveTo(10, 10);
    dc.LineTo(10, 10);
    EXPECT_TRUE(Painted(b).empty());
    // What a caller wanting an inclusive end does: one more step to the right.
    dc.LineTo(11, 10);
    EXPECT_EQ(Painted(b), (PixelSet{{10, 10}}));
}

// Under XOR a pixel painted by two segments would read 0 again, so each shared vertex must come
// from one segment only. The final point (2,2) repeats the start and, as an excluded end point, is
// drawn only by the first segment.
TEST(LineTest, PolylineDrawsSharedVerticesOnceUnderXor) {
    Bitmap b = GreyBitmap(16, 16);
    Dc dc = PenDc(b, 0xFF);
    dc.SetRop2(Rop2::kXorPen);
    const Point path[] = {{2, 2}, {10, 2}, {10, 10}, {2, 10}, {2, 2}};
    dc.Polyline(path);
    // A closed square outline, every pixel inverted exactly once.
    PixelSet want;
    // Four sides of 9 pixels each, with the corners shared: 32 pixels.
    for (int i = 2; i <= 10; ++i) {
        want.insert({i, 2});
        want.insert({i, 10});
        want.insert({2, i});
        want.insert({10, i});
    }
    EXPECT_EQ(testing::WithValue(b, 0xFF), want);
    dc.Polyline(path);  // XOR twice restores
    EXPECT_TRUE(Painted(b).empty());
}

TEST(LineTest, Rop2ModesCombinePenAndDestination) {
    // Pen index 0xF0 over destination 0xAA, for every binary mode: the result's bits are
    // the mode's truth table (R2 code - 1) applied bit by bit.
    for (int code = 1; code <= 16; ++code) {
        Bitmap b = GreyBitmap(4, 1);
        b.Fill(0xAA);
        Dc dc = PenDc(b, 0xF0);
        dc.SetRop2(static_cast<Rop2>(code));
        dc.MoveTo(0, 0);
        dc.LineTo(3, 0);
        uint32_t want = 0;
        for (int bit = 0; bit < 8; ++bit) {
            const int p = (0xF0 >> bit) & 1;
            const int d = (0xAA >> bit) & 1;
            // Pen bit p and destination bit d select bit 2p + d of code - 1. For code 7, 6 is
            // 0110b, so p != d gives 1 and the result is 0xF0 ^ 0xAA = 0x5A.
            want |= static_cast<uint32_t>(((code - 1) >> (p * 2 + d)) & 1) << bit;
        }
        EXPECT_EQ(b.GetValue(1, 0), want) << "R2 mode " << code;
        // (3,0) is the end point, so no mode touches it.
        EXPECT_EQ(b.GetValue(3, 0), 0xAAu) << "end pixel untouched, mode " << code;
    }
}

TEST(LineTest, NotModeInvertsAndRestoresOn32Bits) {
    Bitmap b(10, 10, PixelFormat::kBgrx32);
    b.Fill(0x123456);
    Dc dc(&b);
    dc.SetRop2(Rop2::kNot);
    dc.MoveTo(0, 5);
    dc.LineTo(9, 5);
    // The pen colour plays no part here. 0x123456 reads back as its 24-bit complement 0xEDCBA9,
    // and a second identical line restores the original.
    EXPECT_EQ(b.GetValue(4, 5), 0xEDCBA9u);
    dc.MoveTo(0, 5);
    dc.LineTo(9, 5);
    EXPECT_EQ(b.GetValue(4, 5), 0x123456u);
}

// For starts within 200000 of the origin, the result must equal the reference line cut to the
// 30x30 bitmap. For endpoints at the int limits, only a non-empty result is required.
TEST(LineTest, ClippedAtEveryEdgeAndWithHugeCoordinates) {
    struct Case {
        LineCase line;
    };
    const LineCase cases[] = {
        {-10, 5, 40, 5},          {5, -10, 5, 40},         {-20, -10, 40, 25},
        {40, 25, -20, -10},       {-5, 35, 35, -5},        {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
        {INT_MAX, 3, INT_MIN, 3}, {-100000, 7, 100000, 8},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1);
        Bitmap b = GreyBitmap(30, 30);
        Dc dc = PenDc(b, 7);
        dc.MoveTo(c.x0, c.y0);
        dc.LineTo(c.x1, c.y1);
        const PixelSet drawn = Painted(b);
        if (std::abs(static_cast<long long>(c.x0)) < 200000 &&
            std::abs(static_cast<long long>(c.y0)) < 200000) {
            // Within the bitmap the clipped line is exactly the unclipped one.
            PixelSet want;
            for (const auto& p : ReferenceLine(c.x0, c.y0, c.x1, c.y1)) {
                if (p.first >= 0 && p.first < 30 && p.second >= 0 && p.second < 30) want.insert(p);
            }
            EXPECT_EQ(drawn, want);
        } else {
            EXPECT_FALSE(drawn.empty());
        }
    }
}

// The slope is exactly 1 from (-2e9,-2e9), so the clipped result must be exactly the pixels (i,i)
// for i = 0..15, with no drift.
TEST(LineTest, HugeDiagonalIsTheMainDiagonal) {
    Bitmap b = GreyBitmap(16, 16);
    Dc dc = PenDc(b, 3);
    dc.MoveTo(-2000000000, -2000000000);
    dc.LineTo(2000000000, 2000000000);
    PixelSet want;
    for (int i = 0; i < 16; ++i)
        want.insert({i, i});
    EXPECT_EQ(Painted(b), want);
}

TEST(LineTest, ClipRectangleLimitsTheLine) {
    Bitmap b = GreyBitmap(20, 20);
    Dc dc = PenDc(b, 4);
    // The clip spans x = 5..9, so only those pixels of row 3 may be painted.
    dc.SetClipRect({5, 0, 10, 20});
    dc.MoveTo(0, 3);
    dc.LineTo(20, 3);
    PixelSet want;
    for (int x = 5; x < 10; ++x)
        want.insert({x, 3});
    EXPECT_EQ(Painted(b), want);
}

TEST(LineTest, WidePenCoversItsWidthWithRoundEnds) {
    Bitmap b = GreyBitmap(40, 40);
    Dc dc(&b);
    dc.SelectPen(Pen::Solid(PaletteIndex(1), 4));
    dc.MoveTo(10, 20);
    dc.LineTo(30, 20);
    // Even width: the band is rows 18..21 in the middle of the segment.
    for (int y = 15; y < 25; ++y) {
        EXPECT_EQ(b.GetValue(20, y) == 1, y >= 18 && y <= 21) << "row " << y;
    }
    // Round caps reach past both end points, by no more than half the width.
    EXPECT_EQ(b.GetValue(30, 20), 1u);
    EXPECT_EQ(b.GetValue(9, 20), 1u);
    EXPECT_EQ(b.GetValue(7, 20), 0u);
    EXPECT_EQ(b.GetValue(32, 20), 0u);

    Bitmap odd = GreyBitmap(40, 40);
    Dc dc3(&odd);
    dc3.SelectPen(Pen::Solid(PaletteIndex(1), 3));
    dc3.MoveTo(20, 5);
    dc3.LineTo(20, 30);
    for (int x = 15; x < 25; ++x) {
        // An odd width of 3 centres exactly: columns 19..21 around x = 20.
        EXPECT_EQ(odd.GetValue(x, 15) == 1, x >= 19 && x <= 21) << "column " << x;
    }
}

TEST(LineTest, WidePolylineUnderXorPaintsOverlapsOnce) {
    Bitmap b = GreyBitmap(40, 40);
    Dc dc(&b);
    dc.SelectPen(Pen::Solid(PaletteIndex(0xFF), 5));
    dc.SetRop2(Rop2::kXorPen);
    const Point path[] = {{5, 5}, {30, 5}, {30, 30}};
    dc.Polyline(path);
    // The joint is covered by both segments but inverted once.
    EXPECT_EQ(b.GetValue(30, 5), 0xFFu);
    EXPECT_EQ(b.GetValue(29, 6), 0xFFu);
    dc.Polyline(path);
    EXPECT_TRUE(Painted(b).empty());
}

TEST(LineTest, NullPenMovesWithoutDrawing) {
    Bitmap b = GreyBitmap(10, 10);
    Dc dc(&b);
    dc.SelectPen(Pen::Null());
    dc.LineTo(9, 9);
    EXPECT_TRUE(Painted(b).empty());
    // The null pen draws nothing, but LineTo still moves the current position.
    EXPECT_EQ(dc.current_position(), (Point{9, 9}));
}

}  // namespace
}  // namespace korvel::platform::gdi
