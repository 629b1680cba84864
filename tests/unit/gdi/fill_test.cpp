#include <gtest/gtest.h>

#include "gdi_support.h"

namespace korvel::platform::gdi {
namespace {

using testing::GreyBitmap;
using testing::PixelSet;
using testing::WithValue;

constexpr uint32_t kBorder = 50;
constexpr uint32_t kFillIndex = 99;

// Draws a picture from text: '#' border pixels, '.' background, 'o' another colour.
// In the cases, 'F' is background and 'O' the other colour where the fill must land.
Bitmap Picture(const std::vector<std::string>& rows) {
    Bitmap b = GreyBitmap(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) {
            const char c = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
            b.SetValue(x, y, c == '#' ? kBorder : c == 'o' ? 7 : 0);
        }
    }
    return b;
}

PixelSet Cells(const std::vector<std::string>& rows, char which) {
    PixelSet s;
    for (size_t y = 0; y < rows.size(); ++y) {
        for (size_t x = 0; x < rows[y].size(); ++x) {
            if (rows[y][x] == which) s.insert({static_cast<int>(x), static_cast<int>(y)});
        }
    }
    return s;
}

struct FloodCase {
    const char* name;
    std::vector<std::string> picture;  // 'F' marks where the fill must land
    int x, y;
    FloodFillMode mode;
};

TEST(FloodFillTest, FillsFourConnectedRegions) {
    const FloodCase cases[] = {
        {"closed box, border mode fills other colours too",
         {"..........", ".######...", ".#FFFF#...", ".#FFOF#...", ".######...", ".........."},
         3,
         2,
         FloodFillMode::kBorder},
        {"diagonal gap does not leak",
         {"FFFF#.....", "FFF#......", "FF#.......", "F#........"},
         0,
         0,
         FloodFillMode::kBorder},
        {"one-pixel gap leaks",
         {"FFFFFFF", "F##F##F", "F#FFF#F", "F#####F", "FFFFFFF"},
         3,
         2,
         FloodFillMode::kBorder},
        {"surface mode stops at any other colour",
         {"FFFo...", "FoFo...", "FFFo...", "ooo...."},
         0,
         0,
         FloodFillMode::kSurface},
    };
    for (const FloodCase& c : cases) {
        std::vector<std::string> picture = c.picture;
        for (std::string& row : picture) {
            for (char& ch : row) {
                if (ch == 'F') ch = '.';
                if (ch == 'O') ch = 'o';
            }
        }
        Bitmap b = Picture(picture);
        Dc dc(&b);
        dc.SelectBrush(Brush::Solid(PaletteIndex(kFillIndex)));
        const Color target =
            c.mode == FloodFillMode::kBorder ? PaletteIndex(kBorder) : PaletteIndex(0);
        ASSERT_TRUE(dc.ExtFloodFill(c.x, c.y, target, c.mode)) << c.name;
        PixelSet want = Cells(c.picture, 'F');
        want.merge(Cells(c.picture, 'O'));
        EXPECT_EQ(WithValue(b, kFillIndex), want) << c.name;
    }
}

TEST(FloodFillTest, FailsOnTheBorderColourOrOffTheSurfaceColour) {
    Bitmap b = Picture({"..#..", "..#.."});
    Dc dc(&b);
    dc.SelectBrush(Brush::Solid(PaletteIndex(kFillIndex)));
    EXPECT_FALSE(dc.ExtFloodFill(2, 0, PaletteIndex(kBorder), FloodFillMode::kBorder));
    EXPECT_FALSE(dc.ExtFloodFill(2, 0, PaletteIndex(0), FloodFillMode::kSurface));
    EXPECT_FALSE(dc.ExtFloodFill(-1, 0, PaletteIndex(kBorder), FloodFillMode::kBorder));
    EXPECT_TRUE(WithValue(b, kFillIndex).empty());
}

TEST(FloodFillTest, WholeBitmapAndBrushOfTheSurfaceColour) {
    for (PixelFormat f : {PixelFormat::kIndexed8, PixelFormat::kBgrx32, PixelFormat::kMono1}) {
        Bitmap b(300, 200, f);
        Dc dc(&b);
        dc.SelectBrush(Brush::Solid(RgbColor(255, 255, 255)));
        ASSERT_TRUE(dc.ExtFloodFill(150, 100, RgbColor(255, 255, 255), FloodFillMode::kBorder));
        const uint32_t white = dc.DeviceValue(RgbColor(255, 255, 255));
        EXPECT_EQ(WithValue(b, white).size(), 300u * 200u);
        // Filling a surface with its own colour must terminate and change nothing.
        ASSERT_TRUE(dc.ExtFloodFill(0, 0, RgbColor(255, 255, 255), FloodFillMode::kSurface));
        EXPECT_EQ(WithValue(b, white).size(), 300u * 200u);
    }
}

TEST(FloodFillTest, ClipRegionBoundsTheFill) {
    Bitmap b = GreyBitmap(20, 20);
    Dc dc(&b);
    dc.SetClipRect({5, 5, 15, 15});
    dc.ExcludeClipRect({8, 5, 9, 15});  // a wall through the clip box
    dc.SelectBrush(Brush::Solid(PaletteIndex(kFillIndex)));
    ASSERT_TRUE(dc.ExtFloodFill(6, 6, PaletteIndex(kBorder), FloodFillMode::kBorder));
    PixelSet want;
    for (int y = 5; y < 15; ++y) {
        for (int x = 5; x < 8; ++x)
            want.insert({x, y});
    }
    EXPECT_EQ(WithValue(b, kFillIndex), want);
}

TEST(FloodFillTest, SpiralNeedsManySeedsButStaysExact) {
    // A maze-like spiral: the fill follows a long corridor.
    std::vector<std::string> rows(41, std::string(41, '.'));
    for (int ring = 0; ring < 10; ++ring) {
        const int lo = ring * 2 + 1;
        const int hi = 39 - ring * 2;
        for (int i = lo; i <= hi; ++i) {
            rows[static_cast<size_t>(lo)][static_cast<size_t>(i)] = '#';
            rows[static_cast<size_t>(hi)][static_cast<size_t>(i)] = '#';
            rows[static_cast<size_t>(i)][static_cast<size_t>(lo)] = '#';
            rows[static_cast<size_t>(i)][static_cast<size_t>(hi)] = '#';
        }
        rows[static_cast<size_t>(lo)][static_cast<size_t>(lo + 1)] = '.';  // a door per ring
    }
    Bitmap b = Picture(rows);
    Dc dc(&b);
    dc.SelectBrush(Brush::Solid(PaletteIndex(kFillIndex)));
    ASSERT_TRUE(dc.ExtFloodFill(0, 0, PaletteIndex(kBorder), FloodFillMode::kBorder));
    EXPECT_EQ(WithValue(b, kFillIndex), Cells(rows, '.'));
}

}  // namespace
}  // namespace korvel::platform::gdi
