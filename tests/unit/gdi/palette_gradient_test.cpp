#include <gtest/gtest.h>

#include "gdi_support.h"

namespace korvel::platform::gdi {
namespace {

using testing::GreyBitmap;

TEST(PaletteTest, NearestIndexIsTheLeastSquaredDistanceFirstOnTies) {
    std::vector<PaletteEntry> entries(4);
    entries[0] = {10, 10, 10, 0};
    entries[1] = {20, 10, 10, 0};
    entries[2] = {0, 0, 0, 0};
    entries[3] = {20, 10, 10, 0};  // same as 1
    const Palette p(entries);
    struct Case {
        Color c;
        int want;
    };
    const Case cases[] = {
        {RgbColor(15, 10, 10), 0},  // equally far from 0 and 1: the first
        {RgbColor(16, 10, 10), 1},  // nearer 1, and 1 precedes its duplicate 3
        {RgbColor(4, 4, 4), 2},     // 48 from entry 2, 108 from entry 0
        {RgbColor(5, 5, 5), 0},     // 75 from each of 0 and 2: the first
        {PaletteIndex(3), 1},       // an index is taken as the colour it names
    };
    for (const Case& c : cases)
        EXPECT_EQ(p.NearestIndex(c.c), c.want) << std::hex << c.c;
}

TEST(PaletteTest, SelectedPaletteGivesIndexesTheirColours) {
    std::vector<PaletteEntry> entries(256);
    entries[12] = {1, 2, 3, 0};
    entries[13] = {0, 0, 0, kPcExplicit};  // stands for hardware index 0
    const Palette p(entries);

    Bitmap rgb(1, 1, PixelFormat::kBgrx32);
    Dc d32(&rgb);
    EXPECT_EQ(d32.DeviceValue(PaletteIndex(13)), DefaultPalette().PixelOf(13));  // no palette yet
    d32.SelectPalette(&p);
    EXPECT_EQ(d32.DeviceValue(PaletteIndex(12)), 0x010203u);
    EXPECT_EQ(d32.DeviceValue(RgbColor(1, 2, 3)), 0x010203u);

    Bitmap idx = GreyBitmap(1, 1);
    Dc d8(&idx);
    d8.SelectPalette(&p);
    EXPECT_EQ(d8.DeviceValue(PaletteIndex(12)), 12u);
    EXPECT_EQ(d8.DeviceValue(PaletteIndex(13)), 0u);
    EXPECT_EQ(d8.DeviceValue(RgbColor(77, 77, 77)), 77u);  // nearest in the grey table
    // Realizing writes the palette into the table: entry 12 is (1,2,3) now, explicit 13
    // keeps its grey, and the other 254 entries become black.
    EXPECT_EQ(d8.RealizePalette(), 254);
    EXPECT_EQ(idx.color_table()[12], 0x010203u);
    EXPECT_EQ(idx.color_table()[13], 0x0D0D0Du);
    EXPECT_EQ(d8.RealizePalette(), 0);
    EXPECT_EQ(d8.DeviceValue(RgbColor(1, 2, 3)), 12u);
}

TEST(PaletteTest, SetEntriesStopsAtTheEnd) {
    Palette p(10);
    const PaletteEntry three[3] = {{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0}};
    EXPECT_EQ(p.SetEntries(8, three), 2);
    EXPECT_EQ(p.entry(9), (PaletteEntry{2, 2, 2, 0}));
    EXPECT_EQ(p.SetEntries(10, three), 0);
    EXPECT_EQ(p.entry(57), p.entry(0));  // out of range reads entry 0
}

TEST(PixelTest, SetPixelAnswersTheColourThatLanded) {
    Bitmap b = GreyBitmap(3, 3);
    Dc dc(&b);
    EXPECT_EQ(dc.SetPixel(1, 1, RgbColor(100, 101, 99)), RgbColor(100, 100, 100));
    EXPECT_EQ(dc.GetPixel(1, 1), RgbColor(100, 100, 100));
    EXPECT_EQ(dc.SetPixel(3, 1, RgbColor(1, 1, 1)), kInvalidColor);
    EXPECT_EQ(dc.GetPixel(-1, 0), kInvalidColor);
    Bitmap m(9, 1, PixelFormat::kMono1);
    Dc dm(&m);
    EXPECT_EQ(dm.SetPixel(8, 0, RgbColor(200, 200, 200)), RgbColor(255, 255, 255));
    EXPECT_EQ(dm.SetPixel(7, 0, RgbColor(100, 100, 100)), RgbColor(0, 0, 0));
    EXPECT_EQ(m.GetValue(8, 0), 1u);
}

// A horizontal grey ramp on every format, row by row: the 256-colour bitmap (a palette of
// every grey) holds exactly the grey of the true-colour pixel, the mono one black below
// the middle and white from it; pixels outside the rectangle stay untouched.
TEST(GradientTest, HorizontalRampIsTheSameOnEveryFormat) {
    const TriVertex v[2] = {{3, 2, 0x0000, 0x0000, 0x0000, 0}, {259, 7, 0xFF00, 0xFF00, 0xFF00, 0}};
    const GradientRect r[1] = {{0, 1}};
    Bitmap rgb(270, 9, PixelFormat::kBgrx32);
    Bitmap grey = GreyBitmap(270, 9);
    Bitmap mono(270, 9, PixelFormat::kMono1);
    for (Bitmap* b : {&rgb, &grey, &mono}) {
        Dc dc(b);
        ASSERT_TRUE(dc.GradientFill(v, r, GradientMode::kRectH));
    }
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 270; ++x) {
            const bool inside = x >= 3 && x < 259 && y >= 2 && y < 7;
            const uint32_t level = rgb.GetValue(x, y) & 0xFF;
            ASSERT_EQ(rgb.GetValue(x, y), level * 0x010101u) << x << "," << y;
            EXPECT_EQ(grey.GetValue(x, y), inside ? level : 0u) << x << "," << y;
            EXPECT_EQ(mono.GetValue(x, y), inside && level >= 128 ? 1u : 0u) << x << "," << y;
            if (inside) {
                // Position p of 256 has p * 0xFF00 / 256 in each channel.
                EXPECT_EQ(level, static_cast<uint32_t>((x - 3) * 0xFF00 / 256) >> 8) << x;
            }
        }
    }
}

TEST(GradientTest, RectangleCornersAndSteps) {
    for (GradientMode mode : {GradientMode::kRectH, GradientMode::kRectV}) {
        Bitmap b(300, 300, PixelFormat::kBgrx32);
        Dc dc(&b);
        // 256 pixels from black to 0xFF00 in red, 0x8000 green constant, blue falling.
        const TriVertex v[2] = {{10, 20, 0x0000, 0x8000, 0xFF00, 0},
                                {266, 276, 0xFF00, 0x8000, 0x0000, 0}};
        const GradientRect r[1] = {{0, 1}};
        ASSERT_TRUE(dc.GradientFill(v, r, mode));
        const bool h = mode == GradientMode::kRectH;
        // First row/column exactly the first colour; position p of 256 has red p * 0xFF00 / 256.
        EXPECT_EQ(b.GetValue(10, 20), 0x0080FFu);
        for (int p : {0, 1, 128, 255}) {
            const int x = h ? 10 + p : 100;
            const int y = h ? 100 : 20 + p;
            const uint32_t red = static_cast<uint32_t>(p * 0xFF00 / 256) >> 8;
            const uint32_t blue = static_cast<uint32_t>(0xFF00 - p * 0xFF00 / 256) >> 8;
            EXPECT_EQ(b.GetValue(x, y), (red << 16) | 0x8000u | blue) << p;
        }
        // Right and bottom edges are outside.
        EXPECT_EQ(b.GetValue(266, 100), 0u);
        EXPECT_EQ(b.GetValue(100, 276), 0u);
        EXPECT_EQ(b.GetValue(9, 100), 0u);
    }
}

TEST(GradientTest, TriangleVerticesKeepTheirColoursAndEdgesFollowTheFillRule) {
    Bitmap b(40, 40, PixelFormat::kBgrx32);
    Dc dc(&b);
    const TriVertex v[3] = {
        {5, 5, 0xFF00, 0, 0, 0}, {35, 5, 0, 0xFF00, 0, 0}, {5, 35, 0, 0, 0xFF00, 0}};
    const GradientTriangle t[1] = {{0, 1, 2}};
    ASSERT_TRUE(dc.GradientFill(v, t));
    EXPECT_EQ(b.GetValue(5, 5), 0xFF0000u);  // the top-left vertex is on top and left edges
    EXPECT_EQ(b.GetValue(34, 5), (((0xFF00u * 1 / 30) >> 8) << 16) | ((0xFF00u * 29 / 30) >> 8)
                                                                         << 8);
    EXPECT_EQ(b.GetValue(35, 5), 0u);   // right end of the top edge is excluded
    EXPECT_EQ(b.GetValue(5, 35), 0u);   // bottom vertex excluded
    EXPECT_NE(b.GetValue(5, 34), 0u);   // left edge included
    EXPECT_EQ(b.GetValue(20, 20), 0u);  // on the hypotenuse (right/bottom edge): excluded
    EXPECT_NE(b.GetValue(19, 20), 0u);
    // Winding does not matter.
    Bitmap c(40, 40, PixelFormat::kBgrx32);
    Dc dc2(&c);
    const GradientTriangle reversed[1] = {{0, 2, 1}};
    dc2.GradientFill(v, reversed);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(c.GetValue(x, y), b.GetValue(x, y));
    }
}

TEST(GradientTest, TwoTrianglesTileARectangleExactly) {
    Bitmap b = GreyBitmap(20, 20);
    Dc dc(&b);
    const TriVertex v[4] = {{2, 2, 0x0100, 0x0100, 0x0100, 0},
                            {12, 2, 0x0100, 0x0100, 0x0100, 0},
                            {12, 9, 0x0100, 0x0100, 0x0100, 0},
                            {2, 9, 0x0100, 0x0100, 0x0100, 0}};
    const GradientTriangle t[2] = {{0, 1, 2}, {0, 2, 3}};
    dc.GradientFill(v, t);
    testing::PixelSet want;
    for (int y = 2; y < 9; ++y) {
        for (int x = 2; x < 12; ++x)
            want.insert({x, y});
    }
    EXPECT_EQ(testing::WithValue(b, 1), want);
    EXPECT_FALSE(dc.GradientFill(v, std::vector<GradientTriangle>{{0, 1, 4}}));
}

}  // namespace
}  // namespace korvel::platform::gdi
