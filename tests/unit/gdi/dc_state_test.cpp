/*
 * Checks that DcStateSaver puts the drawing tools back when its scope ends, also when savers are
 * nested, and that it leaves other context state as the scope sets it. SelectProgramTools and
 * ExpectProgramTools form a pair: the first sets non-default values and the second checks every
 * one of them after the scopes close.
 */
#include <gtest/gtest.h>

#include "gdi_support.h"

namespace korvel::platform::gdi {
namespace {

using testing::GreyBitmap;
using testing::WithValue;

// Alternate full and empty rows, a pattern no default brush has.
constexpr std::array<uint8_t, 8> kStripes = {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0};

// The program's tools: none of them a default, so a restore to defaults shows.
void SelectProgramTools(Dc& dc) {
    dc.SelectPen(Pen::Solid(PaletteIndex(7), 3));
    dc.SelectBrush(Brush::MonoPattern(kStripes));
    dc.SetTextColor(PaletteIndex(11));
    dc.SetBkColor(PaletteIndex(12));
    dc.SetBkMode(BkMode::kTransparent);
    dc.SetRop2(Rop2::kXorPen);
    dc.SetBrushOrigin(3, 5);
}

// Checks each value that SelectProgramTools sets, field by field.
void ExpectProgramTools(const Dc& dc) {
    EXPECT_EQ(dc.pen().style, PenStyle::kSolid);
    EXPECT_EQ(dc.pen().width, 3);
    EXPECT_EQ(dc.pen().color, PaletteIndex(7));
    EXPECT_EQ(dc.brush().style, BrushStyle::kPattern);
    EXPECT_TRUE(dc.brush().mono);
    EXPECT_EQ(dc.brush().mono_rows, kStripes);
    EXPECT_EQ(dc.text_color(), PaletteIndex(11));
    EXPECT_EQ(dc.bk_color(), PaletteIndex(12));
    EXPECT_EQ(dc.bk_mode(), BkMode::kTransparent);
    EXPECT_EQ(dc.rop2(), Rop2::kXorPen);
    EXPECT_EQ(dc.brush_origin().x, 3);
    EXPECT_EQ(dc.brush_origin().y, 5);
}

TEST(DcStateSaverTest, EveryBorrowedToolComesBackAtTheEndOfTheScope) {
    Bitmap b = GreyBitmap(8, 8);
    Dc dc(&b);
    SelectProgramTools(dc);
    {
        DcStateSaver saved(dc);
        dc.SelectPen(Pen::Null());
        dc.SelectBrush(Brush::Solid(PaletteIndex(1)));
        dc.SetTextColor(PaletteIndex(2));
        dc.SetBkColor(PaletteIndex(3));
        dc.SetBkMode(BkMode::kOpaque);
        dc.SetRop2(Rop2::kNot);
        dc.SetBrushOrigin(0, 0);
        {
            // Nested: the inner saver restores what the outer scope had selected.
            DcStateSaver inner(dc);
            dc.SelectPen(Pen::Solid(PaletteIndex(9)));
            dc.SetRop2(Rop2::kBlack);
        }
        // The inner saver's exit brings back the null pen and the kNot mode chosen in the outer
        // scope, not the program's tools.
        EXPECT_EQ(dc.pen().style, PenStyle::kNull);
        EXPECT_EQ(dc.rop2(), Rop2::kNot);
    }
    ExpectProgramTools(dc);

    // The next drawing uses the restored pen, not the one selected inside the scope.
    dc.SetRop2(Rop2::kCopyPen);
    dc.SelectPen(Pen::Solid(PaletteIndex(7)));
    {
        DcStateSaver saved(dc);
        dc.SelectPen(Pen::Solid(PaletteIndex(200)));
    }
    dc.MoveTo(0, 0);
    dc.LineTo(4, 0);
    // The pen of colour 7 is used, not the one of colour 200. The line from x 0 to x 4 sets pixels
    // 0 to 3 only, so its end point is not drawn.
    EXPECT_EQ(WithValue(b, 7), (testing::PixelSet{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
}

TEST(DcStateSaverTest, PositionClipPaletteAndBitmapAreLeftAsTheScopeLeavesThem) {
    Bitmap first = GreyBitmap(8, 8);
    Bitmap second = GreyBitmap(8, 8);
    const Palette palette(4);
    Dc dc(&first);
    {
        DcStateSaver saved(dc);
        dc.MoveTo(6, 2);
        dc.SetClipRect(Rect{1, 1, 4, 4});
        dc.SelectPalette(&palette);
        dc.SelectBitmap(&second);
    }
    // Position, clip, palette and selected bitmap are not saved: all four keep what was set inside
    // the scope.
    EXPECT_EQ(dc.current_position().x, 6);
    EXPECT_EQ(dc.current_position().y, 2);
    EXPECT_TRUE(dc.has_clip());
    EXPECT_EQ(dc.palette(), &palette);
    EXPECT_EQ(dc.bitmap(), &second);
}

}  // namespace
}  // namespace korvel::platform::gdi
