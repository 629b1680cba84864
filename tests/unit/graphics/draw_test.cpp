/*
 * Runs the drawing commands on a headless 64x48 window and checks the pixels they leave. Each test
 * builds a fresh GraphicsMachine, runs a short program through Exec, and reads the client surface
 * back through Rgb, Where or Pixels, and variables through Var. Most programs start with White(),
 * so any pixel that is not kWhite was drawn by the command under test. Operands use the program
 * form of a colour from Rgb(r, g, b), while pixels read back as 0x00RRGGBB, so Rgb(255, 0, 0) is
 * checked against kRed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "graphics_harness.h"

namespace korvel::testing {
namespace {

// Paints the whole window white, the background the later checks compare against.
Command White() {
    return {Op::CLEARSCREEN, {Rgb(255, 255, 255)}};
}

// Puts coordinates into a set so comparisons ignore the order Where reports them in and drop
// duplicates.
std::set<std::pair<int, int>> Set(const std::vector<std::pair<int, int>>& v) {
    return {v.begin(), v.end()};
}

TEST(Draw, LinesIncludeBothEndPoints) {
    struct Case {
        int x1, y1, x2, y2;
    };
    // The cases are a single point, a right-to-left horizontal line, a vertical line, a steep line
    // drawn upward, and the full-surface diagonal.
    for (const Case c : {Case{10, 10, 10, 10}, Case{20, 5, 10, 5}, Case{3, 3, 3, 30},
                         Case{5, 40, 30, 2}, Case{0, 0, 63, 47}}) {
        GraphicsMachine g;
        ASSERT_TRUE(g.Exec({White(),
                            {Op::SETCOLOR, {Rgb(255, 0, 0)}},
                            {Op::LINE, {Int(c.x1), Int(c.y1), Int(c.x2), Int(c.y2), Int(7)}}}));
        const auto red = Set(g.Where(kRed));
        SCOPED_TRACE(::testing::Message() << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2);
        EXPECT_TRUE(red.count({c.x1, c.y1}));
        EXPECT_TRUE(red.count({c.x2, c.y2}));
        // A line lights one pixel per step along its longer axis, both ends included. For 5,40 to
        // 30,2 the spans are 25 and 38, so 39 pixels; for 0,0 to 63,47 it is 64.
        EXPECT_EQ(red.size(),
                  static_cast<size_t>(std::max(std::abs(c.x2 - c.x1), std::abs(c.y2 - c.y1)) + 1));
    }
}

// PLOT leaves the graphics cursor on its pixel, and LINETO starts from there. GETGCURSOR
// afterwards writes the cursor into the two variables that Exec reserves.
TEST(Draw, LineToStartsWherePlotLeftTheCursor) {
    GraphicsMachine g;
    ASSERT_TRUE(g.Exec({White(),
                        {Op::SETCOLOR, {Rgb(255, 0, 0)}},
                        {Op::PLOT, {Int(5), Int(5)}},
                        {Op::LINETO, {Int(9), Int(5), Int(1)}},
                        {Op::GETGCURSOR, {V(1), V(2)}}},
                       2));
    // Five pixels 5..9 show that the line starts at the plotted point and includes its end. The
    // cursor then rests on that end, at 9,5.
    EXPECT_EQ(Set(g.Where(kRed)),
              (std::set<std::pair<int, int>>{{5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 5}}));
    EXPECT_EQ(g.Var(1), 9);
    EXPECT_EQ(g.Var(2), 5);
}

// RECTANGLE takes no operands. It outlines the current viewport in the SETBCOLOR colour, and
// palette colour 7 shows as 0xC0C0C0.
TEST(Draw, RectangleOutlinesTheViewportWithTheSelectedPen) {
    GraphicsMachine g;
    ASSERT_TRUE(g.Exec({White(),
                        {Op::VIEWPORT, {Int(10), Int(20), Int(30), Int(40)}},
                        {Op::SETBCOLOR, {Int(7)}},
                        {Op::RECTANGLE, {}}}));
    const auto grey = Set(g.Where(0xC0C0C0));
    std::set<std::pair<int, int>> want;
    // Rows 20 and 40 span x 10..30, and columns 10 and 30 span y 20..40. Each corner is inserted
    // twice, and the set keeps it once.
    for (int x = 10; x <= 30; ++x)
        want.insert({x, 20}), want.insert({x, 40});
    for (int y = 20; y <= 40; ++y)
        want.insert({10, y}), want.insert({30, y});
    EXPECT_EQ(grey, want);
}

TEST(Draw, VLineInvertsAndTwiceRestores) {
    GraphicsMachine g;
    // The disk makes the background uneven, so the inversion is tested on more than one colour.
    ASSERT_TRUE(g.Exec({White(), {Op::DISK, {Int(20), Int(20), Int(10), Rgb(0, 128, 255)}}}));
    const auto before = g.Pixels();
    // White ends turn black under VLINE. Running the same VLINE a second time must give back the
    // exact bytes saved in `before`.
    ASSERT_TRUE(g.Exec({{Op::VLINE, {Int(2), Int(3), Int(40), Int(30), Int(1)}}}));
    EXPECT_EQ(g.Rgb(2, 3), 0x000000u);
    EXPECT_EQ(g.Rgb(40, 30), 0x000000u);
    EXPECT_NE(g.Pixels(), before);
    ASSERT_TRUE(g.Exec({{Op::VLINE, {Int(2), Int(3), Int(40), Int(30), Int(1)}}}));
    EXPECT_EQ(g.Pixels(), before);
}

TEST(Draw, VRectInvertsEachOutlinePixelOnce) {
    GraphicsMachine g;
    ASSERT_TRUE(g.Exec({White(), {Op::VRECT, {Int(-5), Int(2), Int(9), Int(6)}}}));
    // x1 clamped to 0: the outline 0..9 x 2..6, each pixel inverted exactly once.
    EXPECT_EQ(g.Where(0x000000).size(), 2u * 10 + 2u * 3);
    // Both corners are black. A corner inverted by two edges would be white again. The centre at
    // 5,4 lies inside the outline and stays white.
    EXPECT_EQ(g.Rgb(0, 2), 0u);
    EXPECT_EQ(g.Rgb(9, 6), 0u);
    EXPECT_EQ(g.Rgb(5, 4), kWhite);
}

TEST(Draw, FloodFillByBorderAndBySurface) {
    // The fill starts at 15,15, inside the blue outline of viewport 10..20.
    for (int mode : {0, 1, 2}) {
        GraphicsMachine g;
        ASSERT_TRUE(g.Exec(
            {White(),
             {Op::VIEWPORT, {Int(10), Int(10), Int(20), Int(20)}},
             {Op::SETBCOLOR, {Rgb(0, 0, 255)}},
             {Op::RECTANGLE, {}},
             {Op::SETCOLOR, {Rgb(255, 0, 0)}},
             // mode 0 stops at the blue border; mode 1 (and 2, clamped)
             // fills what is white.
             {Op::FLOODFILL,
              {Int(15), Int(15), mode == 0 ? Rgb(0, 0, 255) : Rgb(255, 255, 255), Int(mode)}}}));
        SCOPED_TRACE(mode);
        // Only the interior x 11..19, y 11..19 turns red, 9 by 9 pixels.
        EXPECT_EQ(g.Where(kRed).size(), 9u * 9u);
        EXPECT_EQ(g.Rgb(11, 11), kRed);
        // The border keeps its blue, and a pixel outside the box stays white, so the fill did not
        // leak.
        EXPECT_EQ(g.Rgb(10, 10), 0x0000FFu);
        EXPECT_EQ(g.Rgb(5, 5), kWhite);
    }
}

TEST(Draw, CFrameStaysInsideTheViewport) {
    // Both odd and even frame widths are tried.
    for (int w : {0 + 1, 2, 3, 4, 7}) {
        GraphicsMachine g;
        ASSERT_TRUE(g.Exec({White(),
                            {Op::VIEWPORT, {Int(10), Int(12), Int(30), Int(28)}},
                            {Op::CFRAME, {Int(w), Rgb(255, 0, 0), Rgb(0, 255, 0)}}}));
        SCOPED_TRACE(w);
        // Scans the whole 64x48 surface. Every pixel that is not white must lie inside viewport
        // 10..30 by 12..28.
        int changed = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                if (g.Rgb(x, y) == kWhite) continue;
                ++changed;
                EXPECT_TRUE(x >= 10 && x <= 30 && y >= 12 && y <= 28) << x << "," << y;
            }
        }
        EXPECT_GT(changed, 0);
        // The viewport centre takes the second colour operand.
        EXPECT_EQ(g.Rgb(20, 20), 0x00FF00u);
        if (w % 2 == 1) {  // odd widths fill the viewport to its edges
            EXPECT_EQ(g.Rgb(10, 12), kRed);
            EXPECT_EQ(g.Rgb(30, 28), kRed);
        }
    }
}

// The first colour goes on the top and left edges, and the second on the bottom and right edges.
TEST(Draw, PlateauLightsTopLeftAndShadesBottomRight) {
    GraphicsMachine g;
    ASSERT_TRUE(g.Exec({White(),
                        {Op::VIEWPORT, {Int(5), Int(5), Int(15), Int(15)}},
                        {Op::PLATEAU, {Rgb(255, 0, 0), Rgb(0, 0, 255)}}}));
    // The corners show which edge wins. The bottom-left corner 5,15 is red, so the left edge runs
    // the full height. The top edge ends at x 14, because the top-right corner 15,5 belongs to the
    // blue right edge. The bottom edge starts at x 6.
    EXPECT_EQ(g.Rgb(5, 15), kRed);
    EXPECT_EQ(g.Rgb(5, 5), kRed);
    EXPECT_EQ(g.Rgb(14, 5), kRed);
    EXPECT_EQ(g.Rgb(15, 5), 0x0000FFu);
    EXPECT_EQ(g.Rgb(15, 15), 0x0000FFu);
    EXPECT_EQ(g.Rgb(6, 15), 0x0000FFu);
    EXPECT_EQ(g.Rgb(10, 10), kWhite);
}

TEST(Draw, CircleIsHollowAndDiskIsFilled) {
    GraphicsMachine g;
    ASSERT_TRUE(g.Exec({White(),
                        {Op::CIRCLE, {Int(15), Int(15), Int(8), Rgb(255, 0, 0)}},
                        {Op::DISK, {Int(45), Int(15), Int(8), Rgb(255, 0, 0)}}}));
    // The circle centre stays white because CIRCLE draws only the ring. Its left extreme is 15 - 8
    // = 7.
    EXPECT_EQ(g.Rgb(15, 15), kWhite);
    EXPECT_EQ(g.Rgb(7, 15), kRed);
    EXPECT_EQ(g.Rgb(22, 15), kRed);  // the box is x-r .. x+r, right edge exclusive
    // The disk fills its centre. The pixel at 45 + 9 = 54 lies past its box and stays white.
    EXPECT_EQ(g.Rgb(45, 15), kRed);
    EXPECT_EQ(g.Rgb(54, 15), kWhite);
}

TEST(Draw, BrushLineWidthZeroDrawsOnePixelWide) {
    GraphicsMachine g;
    ASSERT_TRUE(g.Exec({White(),
                        {Op::SETCOLOR, {Rgb(255, 0, 0)}},
                        {Op::BRUSHLINE, {Int(5), Int(10), Int(25), Int(10), Int(0), Int(0)}}}));
    // A horizontal brush line of width 0 from x 5 to x 25 covers x 5..24, which is 20 pixels.
    EXPECT_EQ(g.Where(kRed).size(), 20u);  // end point excluded
    EXPECT_EQ(g.Rgb(5, 10), kRed);
    EXPECT_EQ(g.Rgb(25, 10), kWhite);
}

TEST(Draw, ColourOperandsOnBothDisplayKinds) {
    struct Case {
        int bpp;
        int32_t operand;
        uint32_t pixel;    // 0x00RRGGBB shown
        int32_t readback;  // GETPIXEL and VCOLOR
    };
    // 0x01FF0000 is pure blue in program form. On an 8-bit display it becomes palette index 252,
    // and reading it back gives the index instead of the colour. A plain 7 is a palette index on
    // both kinds and shows as 0xC0C0C0. On 32 bits it reads back as the program form with bit 24
    // set.
    for (const Case c :
         {Case{32, 0x01FF0000, 0x0000FF, 0x01FF0000}, Case{8, 0x01FF0000, 0x0000FF, 252},
          Case{32, 7, 0xC0C0C0, 0x01C0C0C0}, Case{8, 7, 0xC0C0C0, 7}}) {
        GraphicsMachine g(c.bpp);
        // Three variables hold the GETPIXEL result and two system variables copied by LET.
        ASSERT_TRUE(g.Exec({{Op::SETCOLOR, {Int32(c.operand)}},
                            {Op::PLOT, {Int(3), Int(4)}},
                            {Op::GETPIXEL, {Int(3), Int(4), V(1)}},
                            {Op::LET, {V(2), SysVar(71)}},
                            {Op::LET, {V(3), SysVar(76)}}},
                           3));
        SCOPED_TRACE(::testing::Message() << c.bpp << " " << c.operand);
        EXPECT_EQ(g.Rgb(3, 4), c.pixel);
        EXPECT_EQ(g.Var(1), c.readback);
        EXPECT_EQ(g.Var(2), c.readback);
        // System variable 76 reads 0 on the 8-bit display and 1 on the 32-bit one.
        EXPECT_EQ(g.Var(3), c.bpp == 8 ? 0 : 1);
    }
}

// Asks for a pixel left of column 0 and expects the value -1 instead of an error.
TEST(Draw, GetPixelOffTheSurfaceIsMinusOne) {
    GraphicsMachine g;
    ASSERT_TRUE(g.Exec({{Op::GETPIXEL, {Int(-1), Int(4), V(1)}}}, 1));
    EXPECT_EQ(g.Var(1), -1);
}

TEST(Draw, GradientRectangleRampsAndIncludesBothEdges) {
    for (int mode : {0, 1}) {
        GraphicsMachine g;
        // The corners are given far corner first, 30,20 then 10,4. The ramp still starts black at
        // 10,4.
        ASSERT_TRUE(g.Exec(
            {White(),
             {Op::GRADRECT,
              {Int(30), Int(20), Int(10), Int(4), Rgb(0, 0, 0), Rgb(255, 255, 255), Int(mode)}}}));
        SCOPED_TRACE(mode);
        EXPECT_EQ(g.Rgb(10, 4), 0x000000u);
        // the far edge (x 30, y 20) is filled and nearly white; outside untouched
        const uint32_t far = mode == 0 ? g.Rgb(10, 20) : g.Rgb(30, 4);
        // The far edge's low byte is above 0xE0, so it is near white. The pixel one step beyond
        // that edge keeps its white.
        EXPECT_GT(far & 0xFF, 0xE0u);
        EXPECT_EQ(mode == 0 ? g.Rgb(10, 21) : g.Rgb(31, 4), kWhite);
        // vertical mode: a row is one colour; horizontal: a column is
        if (mode == 0) {
            EXPECT_EQ(g.Rgb(10, 12), g.Rgb(30, 12));
        } else {
            EXPECT_EQ(g.Rgb(20, 4), g.Rgb(20, 20));
        }
    }
}

TEST(Draw, GradientTriangleCoversItsRightAndBottomCorners) {
    GraphicsMachine g;
    ASSERT_TRUE(g.Exec({White(),
                        {Op::GRADTRIANGLE,
                         {Int(5), Int(5), Int(25), Int(5), Int(5), Int(25), Rgb(255, 0, 0),
                          Rgb(255, 0, 0), Rgb(255, 0, 0)}}}));
    // All three corners of the right triangle 5,5 / 25,5 / 5,25 are filled, including the right
    // and bottom ones. The pixel at 26,5 just past the right corner stays white.
    EXPECT_EQ(g.Rgb(5, 5), kRed);
    EXPECT_EQ(g.Rgb(25, 5), kRed);
    EXPECT_EQ(g.Rgb(5, 25), kRed);
    EXPECT_EQ(g.Rgb(26, 5), kWhite);
}

TEST(Draw, GradientQuadDrawnOnlyWhenItsDiagonalsCross) {
    struct Case {
        int p[8];
        bool drawn;
    };
    // The corners come as four x,y pairs. The test counts the quad as drawn when its centre 20,20
    // turns red.
    for (const Case c : {Case{{10, 10, 30, 10, 30, 30, 10, 30}, true},
                         // a vertical diagonal P2-P4
                         Case{{5, 20, 20, 5, 35, 20, 20, 35}, true},
                         // corners out of order: a bow tie whose "diagonals" do not cross
                         Case{{10, 10, 30, 30, 30, 10, 10, 30}, false}}) {
        GraphicsMachine g;
        // The operands are eight coordinates, then four corner colours, all red here.
        Command quad{Op::GRADQUAD, {}};
        for (int v : c.p)
            quad.operands.push_back(Int(v));
        for (int i = 0; i < 4; ++i)
            quad.operands.push_back(Rgb(255, 0, 0));
        ASSERT_TRUE(g.Exec({White(), quad}));
        EXPECT_EQ(g.Rgb(20, 20) == kRed, c.drawn) << c.p[0] << "," << c.p[1];
    }
}

TEST(Draw, ShadowBoxDarkensAroundTheBufferShapeUnlessZeroPercent) {
    for (int percent : {0, 80}) {
        GraphicsMachine g;
        // Buffer 1 is sized 10x10 and filled red through WINBUF and CLEARWIN. SHADOWBOX then works
        // at 20,20 with size 10x10, and its last operand is the percent.
        ASSERT_TRUE(
            g.Exec({White(),
                    {Op::DIMWIN, {Int(10), Int(10), Int(1)}},
                    {Op::WINBUF, {Int(1)}},
                    {Op::CLEARWIN, {Rgb(255, 0, 0)}},
                    {Op::SHADOWBOX, {Int(20), Int(20), Int(10), Int(10), Int(2), Int(percent)}}}));
        SCOPED_TRACE(percent);
        if (percent == 0) {
            // At 0 percent nothing changes, and all 64x48 pixels stay white.
            EXPECT_EQ(g.Where(kWhite).size(), 64u * 48u);
        } else {
            // At 80 percent the pixel at 25,25 is darker but its red and blue bytes are equal, so
            // it is grey. The corner 2,2, far from the box, stays white.
            EXPECT_LT(g.Rgb(25, 25) & 0xFF, 0xFFu);
            EXPECT_EQ(g.Rgb(25, 25) & 0xFF, (g.Rgb(25, 25) >> 16) & 0xFF);  // grey
            EXPECT_EQ(g.Rgb(2, 2), kWhite);
        }
    }
}

}  // namespace
}  // namespace korvel::testing
