/*
 * Tests ExtFloodFill on bitmaps drawn from text pictures: Picture turns characters into pixel
 * values, Cells collects the coordinates marked with one character, and each test compares
 * WithValue(b, kFillIndex) with the pixels the fill should reach. In border mode the fill spreads
 * through 4-connected pixels that are not the target colour, and in surface mode through pixels
 * that are; in both modes it stays inside the clip region. The cases cover diagonal gaps,
 * one-pixel openings, clip walls, a long spiral corridor and failure returns. A randomized test
 * compares the result with a breadth-first search run on the picture before the fill.
 */
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "gdi_support.h"

namespace korvel::platform::gdi {
namespace {

using testing::GreyBitmap;
using testing::PixelSet;
using testing::WithValue;

// Raw 8-bit values for walls and for the brush. They must differ from each other, from background
// 0 and from 7 ('o'), or the expected pixel sets would overlap.
constexpr uint32_t kBorder = 50;
constexpr uint32_t kFillIndex = 99;

// Draws a picture from text: '#' border pixels, '.' background, 'o' another colour.
// In the cases, 'F' is background and 'O' the other colour where the fill must land.
Bitmap Picture(const std::vector<std::string>& rows) {
    // The width is taken from rows[0], so every row is expected to be that long.
    Bitmap b = GreyBitmap(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) {
            const char c = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
            // Any character other than '#' or 'o' becomes 0, so 'F' already reads as background.
            // 'O' must be rewritten to 'o' before this call to get the value 7.
            b.SetValue(x, y, c == '#' ? kBorder : c == 'o' ? 7 : 0);
        }
    }
    return b;
}

// Returns (x, y) pairs in the same layout WithValue produces, so the two sets compare directly.
PixelSet Cells(const std::vector<std::string>& rows, char which) {
    PixelSet s;
    for (size_t y = 0; y < rows.size(); ++y) {
        for (size_t x = 0; x < rows[y].size(); ++x) {
            if (rows[y][x] == which) s.insert({static_cast<int>(x), static_cast<int>(y)});
        }
    }
    return s;
}

// One scenario: an annotated picture, a seed point and a mode. The target colour is derived from
// the mode in the loop.
struct FloodCase {
    const char* name;
    std::vector<std::string> picture;  // 'F' marks where the fill must land
    int x, y;
    FloodFillMode mode;
};

TEST(FloodFillTest, FillsFourConnectedRegions) {
    // In the third case the seed (3,2) sits in an inner chamber whose top wall has a gap at (3,1),
    // so the fill escapes and also floods the outer ring. In the second, wall pixels touch only
    // diagonally and still hold the fill back.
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
        // The copy is edited into drawable characters while c.picture keeps the 'F'/'O' markers
        // for the expected set.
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
        // Border mode stops only at kBorder, so 'o' pixels are filled too. Surface mode spreads
        // only over value 0, so 'o' pixels bound the fourth case.
        const Color target =
            c.mode == FloodFillMode::kBorder ? PaletteIndex(kBorder) : PaletteIndex(0);
        ASSERT_TRUE(dc.ExtFloodFill(c.x, c.y, target, c.mode)) << c.name;
        PixelSet want = Cells(c.picture, 'F');
        // 'O' pixels are fillable in border mode, so they join the expected set.
        want.merge(Cells(c.picture, 'O'));
        EXPECT_EQ(WithValue(b, kFillIndex), want) << c.name;
    }
}

// (2,0) is a wall pixel. It is the stopping colour in border mode and not the surface colour in
// surface mode, so both calls fail, as does a seed off the bitmap. Nothing may be painted.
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
        // The device value of white depends on the format (palette index, packed RGB or mono bit),
        // so it is asked from the DC rather than written as a constant.
        const uint32_t white = dc.DeviceValue(RgbColor(255, 255, 255));
        // With white as the border colour and the seed at a non-white pixel, every pixel is
        // reachable, so all 300*200 end up white.
        EXPECT_EQ(WithValue(b, white).size(), 300u * 200u);
        // Filling a surface with its own colour must terminate and change nothing.
        ASSERT_TRUE(dc.ExtFloodFill(0, 0, RgbColor(255, 255, 255), FloodFillMode::kSurface));
        EXPECT_EQ(WithValue(b, white).size(), 300u * 200u);
    }
}

// The clip box spans 5..14 on both axes, and the excluded column x = 8 splits it. A fill seeded at
// (6,6) should cover only columns 5..7 of rows 5..14, with the clip as the only boundary.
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
    // Ten nested square wall rings. Ring r runs from lo = 2r+1 to hi = 39-2r, so ring 0 spans
    // 1..39 and ring 9 spans 19..21, leaving the single pixel (20,20) inside it.
    for (int ring = 0; ring < 10; ++ring) {
        const int lo = ring * 2 + 1;
        const int hi = 39 - ring * 2;
        for (int i = lo; i <= hi; ++i) {
            rows[static_cast<size_t>(lo)][static_cast<size_t>(i)] = '#';
            rows[static_cast<size_t>(hi)][static_cast<size_t>(i)] = '#';
            rows[static_cast<size_t>(i)][static_cast<size_t>(lo)] = '#';
            rows[static_cast<size_t>(i)][static_cast<size_t>(hi)] = '#';
        }
        // The door at row lo, column lo+1 (ring 0: row 1, column 2) links each corridor to the
        // next one inward. To reach the centre, the fill has to go around every corridor.
        rows[static_cast<size_t>(lo)][static_cast<size_t>(lo + 1)] = '.';  // a door per ring
    }
    Bitmap b = Picture(rows);
    Dc dc(&b);
    dc.SelectBrush(Brush::Solid(PaletteIndex(kFillIndex)));
    ASSERT_TRUE(dc.ExtFloodFill(0, 0, PaletteIndex(kBorder), FloodFillMode::kBorder));
    // Every '.' cell is expected to be filled: the outer margin, each corridor, the doors and the
    // centre pixel.
    EXPECT_EQ(WithValue(b, kFillIndex), Cells(rows, '.'));
}

// Random walls on wide rows (runs longer than 64 pixels, clip boxes not starting on a
// multiple of 64), both modes, 8 and 32 bits: the fill must paint exactly the pixels a
// plain 4-connected search from the seed reaches through visible, fillable pixels.
TEST(FloodFillTest, MatchesAPlainSearchOnRandomPictures) {
    // The fixed seed makes the 150 rounds reproducible, so a failing round number identifies one
    // picture.
    std::mt19937 rng(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 150; ++round) {
        // Odd rounds use 32-bit pixels and even rounds 8-bit. round % 3 chooses no clip, a clip
        // box, or a clip box with 1 to 4 excluded strips, and round % 4 < 2 chooses border mode.
        const PixelFormat format = round % 2 ? PixelFormat::kBgrx32 : PixelFormat::kIndexed8;
        const int w = pick(60, 330), h = pick(8, 40);
        Bitmap b = format == PixelFormat::kIndexed8 ? GreyBitmap(w, h) : Bitmap(w, h, format);
        Dc dc(&b);
        const Color colours[3] = {PaletteIndex(0), PaletteIndex(kBorder), PaletteIndex(7)};
        const int density = pick(5, 45);  // percent of walls
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int r = pick(0, 99);
                // With density d, values r < d give a wall, the next 5 values colour 7, and the
                // rest background. For d = 20 that is 20% walls, 5% colour 7 and 75% background.
                const int c = r < density ? 1 : r < density + 5 ? 2 : 0;
                b.SetValue(x, y, dc.DeviceValue(colours[c]));
            }
        }
        if (round % 3 != 0) {
            const int left = pick(0, w / 2), top = pick(0, h / 2);
            // Right and bottom are drawn at least one past left and top, so the clip box is at
            // least 1x1.
            dc.SetClipRect({left, top, pick(left + 1, w), pick(top + 1, h)});
            for (int k = round % 3 == 2 ? pick(1, 4) : 0; k > 0; --k) {
                const int ex = pick(0, w - 1);
                // Each exclusion is a full-height strip 1 to 3 pixels wide, which can cut the clip
                // box into separate parts.
                dc.ExcludeClipRect({ex, 0, ex + pick(1, 3), h});
            }
        }
        int sx = 0, sy = 0;
        // Seeds are redrawn until PtVisible accepts one, so the fill always starts inside the
        // clip.
        do {
            sx = pick(0, w - 1);
            sy = pick(0, h - 1);
        } while (!dc.PtVisible(sx, sy));
        const bool border = round % 4 < 2;
        // In surface mode the target can be any of the three colours, so the seed may not match it
        // and the fill must then fail.
        const Color target = border ? colours[1] : colours[pick(0, 2)];
        const uint32_t target_value = dc.DeviceValue(target);
        // This mirrors the mode rule: border mode accepts anything except the target, surface mode
        // only the target.
        auto fillable = [&](uint32_t v) { return border ? v != target_value : v == target_value; };

        // The plain search on the picture as it is before the fill.
        std::vector<uint8_t> reached(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
        std::deque<std::pair<int, int>> todo;
        // Marks and queues a pixel at most once, and only if it is inside the bitmap, visible and
        // fillable. `reached` serves as both the visited set and the expected mask.
        auto visit = [&](int x, int y) {
            if (x < 0 || y < 0 || x >= w || y >= h) return;
            uint8_t& r =
                reached[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
            if (r || !dc.PtVisible(x, y) || !fillable(b.GetValue(x, y))) return;
            r = 1;
            todo.emplace_back(x, y);
        };
        visit(sx, sy);
        // If the seed itself is not fillable, nothing is queued and ExtFloodFill must return
        // false.
        const bool starts = !todo.empty();
        while (!todo.empty()) {
            const auto [x, y] = todo.front();
            todo.pop_front();
            visit(x - 1, y);
            visit(x + 1, y);
            visit(x, y - 1);
            visit(x, y + 1);
        }
        // The fill paints b in place, so the pre-fill values are kept here for the pixels that
        // must not change.
        Bitmap before(w, h, format);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                before.SetValue(x, y, b.GetValue(x, y));
        }

        const Color ink = format == PixelFormat::kIndexed8 ? PaletteIndex(kFillIndex)
                                                           : RgbColor(0x12, 0x34, 0x56);
        dc.SelectBrush(Brush::Solid(ink));
        // Read after selection because the device value of the ink depends on the format.
        const uint32_t ink_value = dc.DeviceValue(ink);
        const FloodFillMode mode = border ? FloodFillMode::kBorder : FloodFillMode::kSurface;
        ASSERT_EQ(dc.ExtFloodFill(sx, sy, target, mode), starts) << "round " << round;
        int wrong = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool filled = reached[static_cast<size_t>(y) * static_cast<size_t>(w) +
                                            static_cast<size_t>(x)];
                // Reached pixels must hold the ink, and every other pixel, including those outside
                // the clip, its value from before.
                const uint32_t want = filled ? ink_value : before.GetValue(x, y);
                if (b.GetValue(x, y) != want) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "round " << round << ": " << w << "x" << h << " from " << sx << ","
                            << sy;
    }
}

}  // namespace
}  // namespace korvel::platform::gdi
