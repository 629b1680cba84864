/*
 * Tests filled shapes, rectangle fills, pattern brushes and clip regions. ShapeDc makes the pen
 * write kPen and the brush write kFill, so WithValue separates the outline from the interior. Box
 * and Minus build expected sets as half-open rectangles. Rectangles and ellipses occupy
 * [left,right) x [top,bottom) with a one-pixel outline, reversed corners are normalised, a null
 * pen shrinks the filled area by one column and one row, and wide pens centre their band on the
 * outline. The last tests draw partly off the bitmap and on zero-sized and oversized bitmaps.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "gdi_support.h"

namespace korvel::platform::gdi {
namespace {

using testing::GreyBitmap;
using testing::Painted;
using testing::PixelSet;
using testing::WithValue;

// Both values are non-zero, so Painted counts outline and interior alike.
constexpr uint16_t kPen = 10;
constexpr uint16_t kFill = 20;

Dc ShapeDc(Bitmap& b) {
    Dc dc(&b);
    dc.SelectPen(Pen::Solid(PaletteIndex(kPen)));
    dc.SelectBrush(Brush::Solid(PaletteIndex(kFill)));
    return dc;
}

// Half-open: covers x in [l,r) and y in [t,b), and is empty when r <= l or b <= t.
PixelSet Box(int l, int t, int r, int b) {
    PixelSet s;
    for (int y = t; y < b; ++y) {
        for (int x = l; x < r; ++x)
            s.insert({x, y});
    }
    return s;
}

// Takes `a` by value, so the caller's set is not changed.
PixelSet Minus(PixelSet a, const PixelSet& b) {
    for (const auto& p : b)
        a.erase(p);
    return a;
}

TEST(RectangleTest, OutlineOnTheBoxEdgesBrushInside) {
    struct Case {
        int l, t, r, b;
    };
    // {12,9,2,3} is the first box with its corners swapped. {4,4,6,6} has an empty interior, so
    // all four of its pixels are outline, and {4,4,5,9} is one pixel wide.
    const Case cases[] = {{2, 3, 12, 9}, {12, 9, 2, 3}, {4, 4, 6, 6}, {4, 4, 5, 9}};
    for (const Case& c : cases) {
        Bitmap b = GreyBitmap(16, 16);
        Dc dc = ShapeDc(b);
        dc.Rectangle(c.l, c.t, c.r, c.b);
        const int l = std::min(c.l, c.r), r = std::max(c.l, c.r);
        const int t = std::min(c.t, c.b), bo = std::max(c.t, c.b);
        // The box shrunk by one on each side, which is empty when the width or height is 2 or
        // less.
        const PixelSet inner = Box(l + 1, t + 1, r - 1, bo - 1);
        EXPECT_EQ(WithValue(b, kPen), Minus(Box(l, t, r, bo), inner));
        EXPECT_EQ(WithValue(b, kFill), inner);
    }
}

TEST(RectangleTest, NullPenFillsOnePixelLessRightAndBottom) {
    Bitmap b = GreyBitmap(16, 16);
    Dc dc = ShapeDc(b);
    dc.SelectPen(Pen::Null());
    dc.Rectangle(2, 3, 12, 9);
    // Without an outline the brush covers [2,11) x [3,8), one column and one row short of the box.
    EXPECT_EQ(Painted(b), Box(2, 3, 11, 8));
}

TEST(RectangleTest, HollowBrushLeavesTheInsideAndEmptyBoxDrawsNothing) {
    Bitmap b = GreyBitmap(16, 16);
    Dc dc = ShapeDc(b);
    dc.SelectBrush(Brush::Null());
    dc.Rectangle(2, 2, 10, 10);
    EXPECT_EQ(Painted(b), Minus(Box(2, 2, 10, 10), Box(3, 3, 9, 9)));
    Bitmap e = GreyBitmap(16, 16);
    Dc de = ShapeDc(e);
    // left == right, so the box is empty and neither pen nor brush draws.
    de.Rectangle(5, 5, 5, 9);
    EXPECT_TRUE(Painted(e).empty());
}

TEST(RectangleTest, WidePenBandIsCentredOnTheOutline) {
    Bitmap b = GreyBitmap(40, 40);
    Dc dc = ShapeDc(b);
    dc.SelectPen(Pen::Solid(PaletteIndex(kPen), 4));
    dc.Rectangle(10, 10, 30, 30);
    // (4 - 1) / 2 = 1 pixel outside the 1-pixel outline, the rest inside: 9..13 wide.
    const PixelSet band = Minus(Box(9, 9, 31, 31), Box(13, 13, 27, 27));
    EXPECT_EQ(WithValue(b, kPen), band);
    // The brush fills only what the band leaves: [13,27) on both axes.
    EXPECT_EQ(WithValue(b, kFill), Box(13, 13, 27, 27));
}

TEST(RectangleTest, XorRectangleTwiceRestores) {
    Bitmap b = GreyBitmap(20, 20);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x)
            b.SetValue(x, y, static_cast<uint32_t>(x * 7 + y));
    }
    const Bitmap before = b.Clone();
    Dc dc = ShapeDc(b);
    dc.SetRop2(Rop2::kXorPen);
    dc.Rectangle(-3, 4, 15, 25);
    // The first XOR pass must change something before the second pass can prove it restores.
    EXPECT_NE(Painted(b, 0), Painted(before, 0));
    dc.Rectangle(-3, 4, 15, 25);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(b.GetValue(x, y), before.GetValue(x, y));
    }
}

struct EllipseCase {
    int l, t, r, b;
};

class EllipseTest : public ::testing::TestWithParam<EllipseCase> {};

// The painted set must span exactly [l,r) x [t,b) and be symmetric under x -> l+r-1-x and y ->
// t+b-1-y. For box 10..30, x = 10 mirrors to 29.
TEST_P(EllipseTest, TouchesAllSidesOfTheBoxAndIsMirrorSymmetric) {
    const EllipseCase c = GetParam();
    Bitmap b = GreyBitmap(64, 64);
    Dc dc = ShapeDc(b);
    dc.Ellipse(c.l, c.t, c.r, c.b);
    const PixelSet all = Painted(b);
    ASSERT_FALSE(all.empty());
    int min_x = 1000, max_x = -1, min_y = 1000, max_y = -1;
    for (const auto& [x, y] : all) {
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    }
    EXPECT_EQ(min_x, c.l);
    EXPECT_EQ(max_x, c.r - 1);
    EXPECT_EQ(min_y, c.t);
    EXPECT_EQ(max_y, c.b - 1);
    for (const auto& [x, y] : all) {
        const uint32_t v = b.GetValue(x, y);
        EXPECT_EQ(b.GetValue(c.l + c.r - 1 - x, y), v) << x << "," << y;
        EXPECT_EQ(b.GetValue(x, c.t + c.b - 1 - y), v) << x << "," << y;
    }
    // Convex rows: every row is one unbroken run.
    for (int y = c.t; y < c.b; ++y) {
        int first = -1, last = -1, count = 0;
        for (int x = 0; x < 64; ++x) {
            if (all.count({x, y})) {
                if (first < 0) first = x;
                last = x;
                ++count;
            }
        }
        // If the count equals the span from first to last, the row has no gaps.
        EXPECT_EQ(count, last - first + 1) << "row " << y;
    }
}

// An outline pixel is exactly a painted pixel with at least one unpainted 4-neighbour.
TEST_P(EllipseTest, OutlineIsTheBoundaryOfTheFilledShape) {
    const EllipseCase c = GetParam();
    Bitmap b = GreyBitmap(64, 64);
    Dc dc = ShapeDc(b);
    dc.Ellipse(c.l, c.t, c.r, c.b);
    const PixelSet outline = WithValue(b, kPen);
    const PixelSet all = Painted(b);
    for (const auto& [x, y] : all) {
        const bool boundary = !all.count({x - 1, y}) || !all.count({x + 1, y}) ||
                              !all.count({x, y - 1}) || !all.count({x, y + 1});
        EXPECT_EQ(outline.count({x, y}) == 1, boundary) << x << "," << y;
    }
}

// Even and odd sizes, thin boxes 4 and 2 rows high and 2 columns wide, a single 1x1 pixel, and a
// box filling the whole 64x64 bitmap.
INSTANTIATE_TEST_SUITE_P(Boxes, EllipseTest,
                         ::testing::Values(EllipseCase{10, 10, 30, 30}, EllipseCase{10, 10, 31, 31},
                                           EllipseCase{5, 20, 60, 24}, EllipseCase{5, 20, 60, 22},
                                           EllipseCase{30, 2, 32, 60}, EllipseCase{7, 9, 8, 10},
                                           EllipseCase{3, 4, 10, 17}, EllipseCase{0, 0, 64, 64}));

TEST(EllipseShapeTest, CircleIsSymmetricUnderTransposition) {
    for (int size : {2, 3, 7, 10, 21, 40}) {
        Bitmap b = GreyBitmap(48, 48);
        Dc dc = ShapeDc(b);
        dc.Ellipse(4, 4, 4 + size, 4 + size);
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 48; ++x) {
                // For a square box placed on the diagonal, mirroring across x = y must give back
                // the same shape.
                ASSERT_EQ(b.GetValue(x, y), b.GetValue(y, x)) << size << ": " << x << "," << y;
            }
        }
    }
}

TEST(EllipseShapeTest, CircleRowsFollowTheCentreRule) {
    // A circle of diameter 20 in the box (0,0)-(20,20): centre (10,10) in pixel edges.
    // Row 0 (centre y 0.5) holds the pixels whose centres are within radius 10:
    // (x + 0.5 - 10)^2 + 9.5^2 <= 100, i.e. |x + 0.5 - 10| <= 3.12: x = 7..12.
    Bitmap b = GreyBitmap(24, 24);
    Dc dc = ShapeDc(b);
    dc.Ellipse(0, 0, 20, 20);
    PixelSet row0;
    for (const auto& p : Painted(b)) {
        if (p.second == 0) row0.insert(p);
    }
    EXPECT_EQ(row0, (PixelSet{{7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 0}, {12, 0}}));
}

TEST(EllipseShapeTest, NullPenAndWidePen) {
    Bitmap b = GreyBitmap(48, 48);
    Dc dc = ShapeDc(b);
    dc.SelectPen(Pen::Null());
    dc.Ellipse(10, 10, 30, 30);
    // The box lost its right column and bottom row.
    int max_x = 0, max_y = 0;
    for (const auto& [x, y] : Painted(b)) {
        max_x = std::max(max_x, x);
        max_y = std::max(max_y, y);
    }
    // For box 10..30 the last painted column is 28, one less than r-1 = 29.
    EXPECT_EQ(max_x, 28);
    EXPECT_EQ(max_y, 28);
    EXPECT_TRUE(WithValue(b, kPen).empty());

    Bitmap w = GreyBitmap(48, 48);
    Dc dw = ShapeDc(w);
    dw.SelectPen(Pen::Solid(PaletteIndex(kPen), 5));
    dw.Ellipse(10, 10, 30, 30);
    // The band reaches 2 pixels outside the box and 5 pixels thick across the middle.
    EXPECT_EQ(w.GetValue(8, 19), kPen);
    EXPECT_EQ(w.GetValue(7, 19), 0u);
    EXPECT_EQ(w.GetValue(12, 19), kPen);
    EXPECT_EQ(w.GetValue(13, 19), kFill);
}

TEST(ArcTest, QuarterArcCounterClockwiseFromTheStartRadial) {
    Bitmap full = GreyBitmap(40, 40);
    Dc df = ShapeDc(full);
    df.SelectBrush(Brush::Null());
    df.Ellipse(10, 10, 30, 30);
    // Drawn with a null brush, so only the outline is painted and the arc can be checked against
    // it.
    const PixelSet circle = Painted(full);

    Bitmap b = GreyBitmap(40, 40);
    Dc dc = ShapeDc(b);
    // From the radial pointing right to the one pointing up: the top-right quarter.
    dc.Arc(10, 10, 30, 30, 35, 19, 19, 0);
    const PixelSet arc = Painted(b);
    ASSERT_FALSE(arc.empty());
    for (const auto& [x, y] : arc) {
        EXPECT_TRUE(circle.count({x, y}));
        EXPECT_GE(x, 19);
        EXPECT_LE(y, 20);
    }
    // The arc has to reach the rightmost and topmost parts of the circle's outline.
    EXPECT_TRUE(arc.count({29, 19}) || arc.count({29, 20}));
    EXPECT_TRUE(arc.count({19, 10}) || arc.count({20, 10}));

    // Same radials: the whole ellipse.
    Bitmap w = GreyBitmap(40, 40);
    Dc dw = ShapeDc(w);
    // When start and end radials coincide, the arc is the whole ellipse.
    dw.Arc(10, 10, 30, 30, 35, 19, 35, 19);
    EXPECT_EQ(Painted(w), circle);
}

TEST(ArcTest, ArcToJoinsThePositionAndEndsAtTheArcEnd) {
    Bitmap b = GreyBitmap(40, 40);
    Dc dc = ShapeDc(b);
    dc.MoveTo(0, 19);
    dc.ArcTo(10, 10, 30, 30, 0, 19, 39, 19);  // from the left radial to the right one
    // The joining line covers row 19 from x = 0 up to the arc's start.
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(b.GetValue(x, 19), kPen) << x;
    // Counter-clockwise from left to right runs through the bottom half.
    EXPECT_EQ(b.GetValue(19, 29), kPen);
    EXPECT_EQ(b.GetValue(19, 10), 0u);
    // The current position ends at the arc's end, the right edge of the circle at x = 29.
    EXPECT_EQ(dc.current_position().x, 29);
}

TEST(FillTest, FillRectInvertRectAndPatBltCoverRightBottomExclusive) {
    Bitmap b = GreyBitmap(16, 16);
    Dc dc(&b);
    dc.FillRect({2, 2, 6, 5}, Brush::Solid(PaletteIndex(9)));
    EXPECT_EQ(WithValue(b, 9), Box(2, 2, 6, 5));
    dc.FillRect({6, 5, 2, 2}, Brush::Solid(PaletteIndex(3)));  // reversed: nothing
    EXPECT_TRUE(WithValue(b, 3).empty());
    dc.InvertRect({4, 4, 8, 8});
    // (4,4) held 9 and becomes 0xFF - 9. (7,7) goes from 0 to 0xFF, and (8,8) is outside the
    // right/bottom-exclusive box.
    EXPECT_EQ(b.GetValue(4, 4), 0xFFu - 9);
    EXPECT_EQ(b.GetValue(7, 7), 0xFFu);
    EXPECT_EQ(b.GetValue(8, 8), 0u);
    dc.SelectBrush(Brush::Solid(PaletteIndex(1)));
    dc.PatBlt(12, 12, -2, -3, rop::kPatCopy);  // negative extents: [10,12) x [9,12)
    EXPECT_EQ(WithValue(b, 1), Box(10, 9, 12, 12));
}

TEST(FillTest, PatternBrushFollowsTheBrushOriginAndTheDcColours) {
    // Checkerboard: rows alternate 0xAA and 0x55.
    const std::array<uint8_t, 8> rows = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
    Bitmap b = GreyBitmap(16, 16);
    Dc dc(&b);
    dc.SetTextColor(PaletteIndex(7));
    dc.SetBkColor(PaletteIndex(200));
    dc.FillRect({0, 0, 16, 16}, Brush::MonoPattern(rows));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Bit set (x + y even) takes the background colour, clear the text colour.
            ASSERT_EQ(b.GetValue(x, y), (x + y) % 2 == 0 ? 200u : 7u) << x << "," << y;
        }
    }
    // Moving the brush origin one pixel right shifts the pattern, so (0,0) now takes the text
    // colour.
    dc.SetBrushOrigin(1, 0);
    dc.FillRect({0, 0, 16, 16}, Brush::MonoPattern(rows));
    EXPECT_EQ(b.GetValue(0, 0), 7u);
    EXPECT_EQ(b.GetValue(1, 0), 200u);
}

TEST(FillTest, ClipRegionsIntersectExcludeAndStayDisjoint) {
    Bitmap b = GreyBitmap(20, 20);
    Dc dc(&b);
    const Rect two[] = {{0, 0, 10, 10}, {5, 5, 15, 15}};
    dc.SetClipRects(two);
    dc.SelectBrush(Brush::Solid(PaletteIndex(0xFF)));
    dc.PatBlt(0, 0, 20, 20, rop::kPatInvert);
    // The overlap of the two rectangles is inverted once, not twice.
    EXPECT_EQ(b.GetValue(7, 7), 0xFFu);
    EXPECT_EQ(b.GetValue(12, 2), 0u);
    EXPECT_EQ(b.GetValue(12, 12), 0xFFu);

    Bitmap c = GreyBitmap(20, 20);
    Dc dc2(&c);
    dc2.ExcludeClipRect({5, 5, 10, 10});
    dc2.IntersectClipRect({0, 0, 15, 15});
    dc2.FillRect({0, 0, 20, 20}, Brush::Solid(PaletteIndex(1)));
    EXPECT_EQ(WithValue(c, 1), Minus(Box(0, 0, 15, 15), Box(5, 5, 10, 10)));
    // ClipBox is the bounding box of the region, so the excluded hole inside it does not shrink
    // it.
    EXPECT_EQ(dc2.ClipBox(), (Rect{0, 0, 15, 15}));
    // Pixels in the excluded hole are not visible, so reading and writing them give kInvalidColor
    // until RemoveClip.
    EXPECT_EQ(dc2.GetPixel(7, 7), kInvalidColor);
    EXPECT_EQ(dc2.SetPixel(7, 7, PaletteIndex(1)), kInvalidColor);
    dc2.RemoveClip();
    EXPECT_NE(dc2.GetPixel(7, 7), kInvalidColor);
}

TEST(FillTest, ShapesPartlyOutsideTouchOnlyTheBitmap) {
    // Run under AddressSanitizer this also proves nothing is written outside.
    for (PixelFormat f : {PixelFormat::kMono1, PixelFormat::kIndexed8, PixelFormat::kBgrx32}) {
        Bitmap b(13, 7, f);
        Dc dc(&b);
        dc.SelectPen(Pen::Solid(RgbColor(255, 255, 255), 3));
        dc.SelectBrush(Brush::Solid(RgbColor(255, 255, 255)));
        dc.Rectangle(-50, -50, 5, 100);
        dc.Ellipse(8, -3, 40, 12);
        dc.MoveTo(-100, 3);
        dc.LineTo(100, 4);
        dc.PatBlt(-5, -5, 1000, 3, rop::kWhiteness);
        dc.Arc(-10, -10, 30, 30, 0, 0, 0, 0);
        // GetRgb compares colours rather than raw values, so the same check holds for the mono,
        // 8-bit and 32-bit bitmaps.
        EXPECT_EQ(b.GetRgb(0, 6), 0xFFFFFFu);
        EXPECT_EQ(b.GetRgb(12, 0), 0xFFFFFFu);
    }
}

TEST(FillTest, ZeroSizedBitmapsAcceptEverything) {
    for (PixelFormat f : {PixelFormat::kMono1, PixelFormat::kIndexed8, PixelFormat::kBgrx32}) {
        Bitmap b(0, 0, f);
        Bitmap other(0, 5, f);
        ASSERT_TRUE(b.ok());
        Dc dc(&b);
        Dc src(&other);
        dc.LineTo(5, 5);
        dc.Rectangle(0, 0, 4, 4);
        dc.Ellipse(0, 0, 4, 4);
        // A bitmap with no pixels has no seed to fill from, so this call fails while the other
        // drawing calls still succeed.
        EXPECT_FALSE(dc.ExtFloodFill(0, 0, 0, FloodFillMode::kBorder));
        EXPECT_TRUE(dc.BitBlt(0, 0, 4, 4, &src, 0, 0, rop::kSrcCopy));
        EXPECT_TRUE(dc.StretchBlt(0, 0, 4, 4, &src, 0, 0, 2, 2, rop::kSrcCopy));
        EXPECT_TRUE(src.BitBlt(0, 0, 4, 4, &dc, 0, 0, rop::kSrcCopy));
        EXPECT_EQ(dc.GetPixel(0, 0), kInvalidColor);
        EXPECT_EQ(dc.SetPixel(0, 0, 0), kInvalidColor);
        const TriVertex v[3] = {{0, 0, 0, 0, 0, 0}, {4, 0, 0, 0, 0, 0}, {0, 4, 0, 0, 0, 0}};
        const GradientTriangle t[1] = {{0, 1, 2}};
        EXPECT_TRUE(dc.GradientFill(v, t));
    }
}

TEST(FillTest, OversizedBitmapFailsCleanly) {
    Bitmap b(32767, 32767, PixelFormat::kBgrx32);
    // The bitmap fails to allocate, reports width 0, and later drawing on it still returns true.
    EXPECT_FALSE(b.ok());
    EXPECT_EQ(b.width(), 0);
    Dc dc(&b);
    EXPECT_TRUE(dc.Rectangle(0, 0, 10, 10));
}

}  // namespace
}  // namespace korvel::platform::gdi
