/*
 * Exercises the font library against real system fonts: face names resolve to families, requested
 * heights become cell metrics, and text is laid out and rasterised into coverage bitmaps. One
 * FontLibrary made for the whole suite creates fonts through the Make helpers. Tests that check
 * when a library starts, and whether a font outlives its library, make their own. Results are
 * judged through InkOf, CoverageOf and InkCentreX, which read a bitmap's inked box, a glyph's raw
 * coverage and a band's coverage-weighted column. Checks run from name resolution and bitmap
 * aliases through metrics, styles, widths, high bytes and escapement to the glyph cache.
 */
#include "platform/fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace korvel::platform {
namespace {

// Opening fontconfig costs a moment; one library serves every test, as one serves a run.
class FontsTest : public ::testing::Test {
  protected:
    // The shared library is made before the first test and deleted after the last. Its pointer is
    // cleared on deletion.
    static void SetUpTestSuite() { library_ = new FontLibrary(); }
    static void TearDownTestSuite() {
        delete library_;
        library_ = nullptr;
    }

    // Fills only face, height and weight, and every other FontSpec field keeps its default. 400 is
    // the normal weight the bold test compares against 700.
    static std::unique_ptr<Font> Make(const std::string& face, int height, int weight = 400) {
        FontSpec wanted;
        wanted.face = face;
        wanted.height = height;
        wanted.weight = weight;
        return library_->Create(wanted);
    }
    static std::unique_ptr<Font> Make(const FontSpec& wanted) { return library_->Create(wanted); }

    static FontLibrary* library_;
};

FontLibrary* FontsTest::library_ = nullptr;

// Bounding box of inked pixels, inclusive on both sides. It starts inverted so the first inked
// pixel sets all four edges. Emptiness is read from the pixel count, because an empty box stays
// inverted.
struct Ink {
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;  // inclusive
    long pixels = 0;
    bool Empty() const { return pixels == 0; }
};

// Any nonzero coverage counts as ink, however faint. A lone grey pixel at (3, 5) gives x0 = x1 =
// 3, y0 = y1 = 5 and pixels = 1.
Ink InkOf(const CoverageBitmap& b) {
    Ink ink;
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            if (b.At(x, y) == 0) continue;
            ink.x0 = std::min(ink.x0, x), ink.x1 = std::max(ink.x1, x);
            ink.y0 = std::min(ink.y0, y), ink.y1 = std::max(ink.y1, y);
            ++ink.pixels;
        }
    }
    return ink;
}

// Copies a glyph's width * height coverage bytes, multiplying in size_t. A glyph without coverage
// gives an empty vector, so any two such glyphs compare equal.
std::vector<uint8_t> CoverageOf(const Glyph& g) {
    if (!g.coverage) return {};
    return std::vector<uint8_t>(g.coverage, g.coverage + static_cast<size_t>(g.width) * g.height);
}

// Average ink column of the rows y0..y1 (inclusive), weighted by coverage.
double InkCentreX(const CoverageBitmap& b, int y0, int y1) {
    double sum = 0, weight = 0;
    for (int y = y0; y <= y1; ++y) {
        for (int x = 0; x < b.width; ++x) {
            sum += static_cast<double>(x) * b.At(x, y);
            weight += b.At(x, y);
        }
    }
    // A band with no ink reports column 0 rather than dividing by zero.
    return weight > 0 ? sum / weight : 0;
}

// ---------------------------------------------------------------- resolution

TEST_F(FontsTest, WindowsNamesResolveToMetricCompatibleFamilies) {
    struct Case {
        const char* name;
        const char* family;
    };
    // Matching ignores case and surrounding blanks. Windows names map to the Liberation family of
    // matching metrics, and a family name that is already known keeps itself.
    const Case cases[] = {
        {"ARIAL", "Liberation Sans"},       {"arial", "Liberation Sans"},
        {"  Arial ", "Liberation Sans"},    {"TIMES NEW ROMAN", "Liberation Serif"},
        {"Courier New", "Liberation Mono"}, {"Liberation Sans", "Liberation Sans"},
        {"DejaVu Serif", "DejaVu Serif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Make(c.name, -20)->FamilyName(), c.family);
    }
}

TEST_F(FontsTest, ArialHasArialAdvanceWidths) {
    // Arial's W is 1933 units of 2048 wide; a face with other widths (DejaVu Sans: 2025)
    // would be 4 pixels off at this size.
    auto arial = Make("ARIAL", -100);
    auto liberation = Make("Liberation Sans", -100);
    // At height -100 the em is 100 pixels, so W must advance about 1933 * 100 / 2048 = 94.4 and
    // the average width must be 904 * 100 / 2048 = 44.1, each within a pixel.
    EXPECT_EQ(arial->CharAdvance('W'), liberation->CharAdvance('W'));
    EXPECT_NEAR(arial->CharAdvance('W'), 1933.0 * 100 / 2048, 1.0);
    // Arial's average character width is the weighted lower-case average, 904 units.
    EXPECT_NEAR(arial->Metrics().ave_char_width, 904.0 * 100 / 2048, 1.0);
    // The widest advance covers W, and i being narrower than W confirms the spacing is
    // proportional.
    EXPECT_GE(arial->Metrics().max_char_width, arial->CharAdvance('W'));
    EXPECT_FALSE(arial->Metrics().fixed_pitch);
    EXPECT_LT(arial->CharAdvance('i'), arial->CharAdvance('W'));
}

TEST_F(FontsTest, AnyFaceNameGivesAUsableFont) {
    // Missing, empty, blank, high-byte, overlong and NUL-containing names, and several Windows
    // face names, must each give a font with a family name, a positive height, a positive width
    // for Hello and visible ink.
    const std::string names[] = {
        "NoSuchTypefaceAnywhere", "",          "   ",    "\xE4\xF6\xFC\x80",
        std::string(300, 'Q'),    "Wingdings", "System", "Terminal",
        std::string("A\0B", 3)};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        auto font = Make(name, -24);
        ASSERT_NE(font, nullptr);
        EXPECT_FALSE(font->FamilyName().empty());
        EXPECT_GT(font->Metrics().height, 0);
        EXPECT_GT(font->TextWidth("Hello"), 0);
        CoverageBitmap line;
        font->RenderLine("Hello", line);
        EXPECT_FALSE(InkOf(line).Empty());
    }
}

// ---------------------------------------------------------------- raster aliases

TEST_F(FontsTest, FixedsysIsFixedPitch) {
    // Both signs of height are tried. Every byte from 0x20 to 0xFF except 0x7F must advance by W's
    // pitch, and the metrics must report fixed pitch with that pitch as the average.
    for (int height : {10, -10, 15, 30}) {
        SCOPED_TRACE(height);
        auto font = Make("FIXEDSYS", height);
        const int pitch = font->CharAdvance('W');
        EXPECT_GT(pitch, 0);
        for (int c = 0x20; c <= 0xFF; ++c) {
            if (c == 0x7F) continue;
            ASSERT_EQ(font->CharAdvance(static_cast<uint8_t>(c)), pitch) << "byte " << c;
        }
        EXPECT_TRUE(font->Metrics().fixed_pitch);
        EXPECT_EQ(font->Metrics().ave_char_width, pitch);
        EXPECT_EQ(font->TextWidth("iiiii"), font->TextWidth("WWWWW"));
    }
}

TEST_F(FontsTest, BitmapFontsComeInMultiplesOfTheirDesignSize) {
    struct Case {
        const char* face;
        int height;
        int cell_height;
        int pitch;
    };
    // Bitmap faces come only in whole multiples of their design cell. Fixedsys is 15 rows by 8
    // columns, so 10, 0 and -15 give one cell, 30 gives two (30 by 16) and 44 is taken up to three
    // (45 by 24). Terminal and System keep single 12- and 16-row cells.
    const Case cases[] = {
        {"FIXEDSYS", 10, 15, 8},  {"FIXEDSYS", 0, 15, 8},   {"FIXEDSYS", -15, 15, 8},
        {"FIXEDSYS", 30, 30, 16}, {"Fixedsys", 44, 45, 24}, {"TERMINAL", 12, 12, 8},
        {"SYSTEM", 16, 16, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.face) + " " + std::to_string(c.height));
        auto font = Make(c.face, c.height);
        const TextMetrics& m = font->Metrics();
        EXPECT_EQ(m.height, c.cell_height);
        EXPECT_EQ(m.ascent + m.descent, c.cell_height);
        EXPECT_EQ(font->CharAdvance('A'), c.pitch);
        // Bitmap fonts are never smoothed.
        CoverageBitmap line;
        font->RenderLine("Abc", line);
        for (uint8_t v : line.coverage)
            ASSERT_TRUE(v == 0 || v == 255);
    }
}

// ---------------------------------------------------------------- metrics

TEST_F(FontsTest, HeightSignConvention) {
    // Each face is requested at sizes from 1 to 200 pixels with both signs. A negative size makes
    // the cell size + internal_leading tall. A positive size makes the cell exactly size, so its
    // internal leading lies in 0..size.
    for (const char* face : {"ARIAL", "TIMES NEW ROMAN", "COURIER NEW", "DejaVu Sans"}) {
        for (int size : {1, 8, 13, 16, 20, 37, 72, 200}) {
            SCOPED_TRACE(std::string(face) + " " + std::to_string(size));
            // Negative: the character height (em) is the request; the cell is taller.
            auto chars = Make(face, -size);
            const TextMetrics& c = chars->Metrics();
            EXPECT_EQ(c.ascent + c.descent, c.height);
            EXPECT_EQ(c.height - c.internal_leading, size);
            EXPECT_GE(c.height, size);
            // Positive: the cell height is the request.
            auto cell = Make(face, size);
            const TextMetrics& p = cell->Metrics();
            EXPECT_EQ(p.ascent + p.descent, size);
            EXPECT_EQ(p.height, size);
            EXPECT_LE(p.internal_leading, size);
            EXPECT_GE(p.internal_leading, 0);
            EXPECT_GE(p.descent, 0);
        }
    }
}

TEST_F(FontsTest, ArialCellMetricsFollowItsWindowsAscentAndDescent) {
    // usWinAscent 1854, usWinDescent 434 of 2048: fully determined by the face's tables.
    auto font = Make("ARIAL", -100);
    EXPECT_EQ(font->Metrics().ascent, 91);  // 90.5 rounds up
    // Descent 434 * 100 / 2048 = 21.2 gives 21, so the cell is 91 + 21 = 112 and the internal
    // leading is 112 - 100 = 12.
    EXPECT_EQ(font->Metrics().descent, 21);
    EXPECT_EQ(font->Metrics().internal_leading, 12);
    // A positive 100 splits the cell in the ratio 1854 to 434, over their sum 2288.
    auto cell = Make("ARIAL", 100);
    EXPECT_EQ(cell->Metrics().ascent, 81);  // 100 * 1854 / 2288
    // 100 - 81 leaves 19 for the descent. The em, 89.5, rounds to 90, leaving 10 of internal
    // leading.
    EXPECT_EQ(cell->Metrics().descent, 19);
    EXPECT_EQ(cell->Metrics().internal_leading, 100 - 90);  // em = 100 * 2048 / 2288
    // hhea line gap 67 with equal extents: 67 / 2048 of the em.
    EXPECT_EQ(font->Metrics().external_leading, 3);
}

TEST_F(FontsTest, ZeroAndHugeHeightsAreClamped) {
    // Height 0 takes the default. INT_MIN, which has no positive int counterpart, INT_MAX and
    // ±100000 must be clamped so the em stays within kMaxFontHeight while the cell exceeds half of
    // it, and a rendered g still shows ink.
    EXPECT_EQ(Make("ARIAL", 0)->Metrics().height, kDefaultFontHeight);
    for (int height : {INT_MIN, INT_MAX, 100000, -100000}) {
        SCOPED_TRACE(height);
        auto font = Make("ARIAL", height);
        const TextMetrics& m = font->Metrics();
        EXPECT_GT(m.height, kMaxFontHeight / 2);
        EXPECT_LE(m.height - m.internal_leading, kMaxFontHeight);
        CoverageBitmap line;
        font->RenderLine("g", line);
        EXPECT_EQ(line.cell_height, m.height);
        EXPECT_FALSE(InkOf(line).Empty());
    }
}

TEST_F(FontsTest, OddSpecsNeverBreakAFont) {
    // 5 widths, 6 escapements and 5 weights give 150 specs, each with underline, strike-out and
    // italic on. Every one must still have a height, report a weight within 1..1000, ink the text
    // and keep its bitmap within 8192 pixels a side.
    for (int width : {INT_MIN, -5, 0, 3, INT_MAX}) {
        for (int escapement : {INT_MIN, -450, 0, 1, 3599, INT_MAX}) {
            for (int weight : {INT_MIN, 0, 1, 900, INT_MAX}) {
                SCOPED_TRACE(std::to_string(width) + " " + std::to_string(escapement) + " " +
                             std::to_string(weight));
                FontSpec wanted;
                wanted.face = "ARIAL";
                wanted.height = -12;
                wanted.width = width;
                wanted.escapement = escapement;
                wanted.weight = weight;
                wanted.underline = wanted.strike_out = wanted.italic = true;
                auto font = Make(wanted);
                EXPECT_GT(font->Metrics().height, 0);
                EXPECT_GE(font->Metrics().weight, 1);
                EXPECT_LE(font->Metrics().weight, 1000);
                CoverageBitmap line;
                font->RenderLine("Ag\xE4\x80", line);
                EXPECT_FALSE(InkOf(line).Empty());
                EXPECT_LE(line.width, 8192);
                EXPECT_LE(line.height, 8192);
            }
        }
    }
}

TEST_F(FontsTest, EveryByteRendersWithoutTrouble) {
    // All 256 byte values, NUL and control bytes included, go into one string. It is drawn by a
    // scalable face, a bitmap alias and a symbol face, smoothed and not. The advance box must
    // equal TextWidth, and the bitmap may be wider than it but never narrower.
    std::string all;
    for (int c = 0; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    for (bool smooth : {true, false}) {
        for (const char* face : {"ARIAL", "FIXEDSYS", "Wingdings"}) {
            FontSpec wanted;
            wanted.face = face;
            wanted.height = -14;
            wanted.antialiased = smooth;
            auto font = Make(wanted);
            CoverageBitmap line;
            font->RenderLine(all, line);
            EXPECT_EQ(line.cell_width, font->TextWidth(all));
            EXPECT_GE(line.width, line.cell_width);
        }
    }
}

TEST_F(FontsTest, RequestedWidthScalesTheAverageCharacter) {
    // A requested width sets the average character width to within a pixel and leaves the height
    // as it is without a width. Arial's own average at -30 is about 904 * 30 / 2048 = 13.2, so a
    // width of 30 must also widen real text.
    for (int width : {5, 12, 30}) {
        SCOPED_TRACE(width);
        FontSpec wanted;
        wanted.face = "ARIAL";
        wanted.height = -30;
        wanted.width = width;
        auto font = Make(wanted);
        EXPECT_NEAR(font->Metrics().ave_char_width, width, 1);
        EXPECT_EQ(font->Metrics().height, Make("ARIAL", -30)->Metrics().height);
    }
    FontSpec wide;
    wide.face = "ARIAL";
    wide.height = -30;
    wide.width = 30;
    EXPECT_GT(Make(wide)->TextWidth("Hello"), Make("ARIAL", -30)->TextWidth("Hello"));
}

// ---------------------------------------------------------------- styles

TEST_F(FontsTest, BoldIsWider) {
    // DejaVu Math TeX Gyre has no bold face, so it exercises synthetic emboldening (or,
    // where it is not installed, whatever fontconfig substitutes).
    for (const char* face : {"ARIAL", "TIMES NEW ROMAN", "DejaVu Math TeX Gyre", "Nonexistent"}) {
        SCOPED_TRACE(face);
        auto normal = Make(face, -24, 400);
        auto bold = Make(face, -24, 700);
        // Bold must advance further and put more pixels in ink, whether the face has a real bold
        // or is emboldened.
        EXPECT_GT(bold->TextWidth("Hello World"), normal->TextWidth("Hello World"));
        CoverageBitmap a, b;
        normal->RenderLine("Hello", a);
        bold->RenderLine("Hello", b);
        EXPECT_GT(InkOf(b).pixels, InkOf(a).pixels);
    }
}

TEST_F(FontsTest, ItalicLeansRight) {
    for (const char* face : {"ARIAL", "DejaVu Math TeX Gyre"}) {
        SCOPED_TRACE(face);
        FontSpec wanted;
        wanted.face = face;
        wanted.height = -60;
        auto upright = Make(wanted);
        wanted.italic = true;
        auto italic = Make(wanted);
        EXPECT_TRUE(italic->Metrics().italic);

        auto lean = [](Font& font) {
            CoverageBitmap line;
            font.RenderLine("I", line);
            const Ink ink = InkOf(line);
            const int quarter = (ink.y1 - ink.y0) / 4;
            return InkCentreX(line, ink.y0, ink.y0 + quarter) -
                   InkCentreX(line, ink.y1 - quarter, ink.y1);
        };
        // Upright must stay within a pixel of vertical. At this 60-pixel size, italic must shift
        // its top more than 3 pixels to the right.
        EXPECT_NEAR(lean(*upright), 0.0, 1.0);
        EXPECT_GT(lean(*italic), 3.0);
    }
}

TEST_F(FontsTest, DecorationsCrossTheRunOnTheirSideOfTheBaseline) {
    struct Case {
        bool underline;
        const char* text;
    };
    // Underline: every changed pixel below the baseline; strike-out: every one above it.
    for (const Case& c : {Case{true, "xox"}, Case{false, "x x"}}) {
        SCOPED_TRACE(c.underline ? "underline" : "strike-out");
        FontSpec wanted;
        wanted.face = "ARIAL";
        wanted.height = -30;
        auto plain = Make(wanted);
        (c.underline ? wanted.underline : wanted.strike_out) = true;
        auto decorated = Make(wanted);
        const TextMetrics& m = decorated->Metrics();
        // The underline must lie between the baseline, at row ascent, and the cell bottom. The
        // strike-out must end above the baseline yet start below the internal leading.
        const int top = c.underline ? m.underline_top : m.strikeout_top;
        const int thickness = c.underline ? m.underline_thickness : m.strikeout_thickness;
        if (c.underline) {
            EXPECT_GE(top, m.ascent);
            EXPECT_LE(top + thickness, m.height);
        } else {
            EXPECT_LE(top + thickness, m.ascent);
            EXPECT_GT(top, m.internal_leading);  // down among the lower-case letters
        }

        CoverageBitmap a, b;
        plain->RenderLine(c.text, a);
        decorated->RenderLine(c.text, b);
        // Decoration must not change the bitmap's size, or the pixel-by-pixel comparison below
        // would misalign.
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        int changed = 0;
        for (int y = 0; y < b.height; ++y) {
            for (int x = 0; x < b.width; ++x) {
                if (a.At(x, y) == b.At(x, y)) continue;
                ++changed;
                // y - origin_y is the row within the cell. A row at or past ascent is below the
                // baseline, and only an underline may change pixels there.
                EXPECT_EQ(y - b.origin_y >= m.ascent, c.underline) << "row " << y;
            }
        }
        EXPECT_GT(changed, 0);
        // The decoration's top row is fully inked across the whole advance, from the first column
        // of the cell to the last.
        for (int x = 0; x < b.cell_width; ++x) {
            ASSERT_EQ(b.At(b.origin_x + x, b.origin_y + top), 255) << x;
        }
    }
}

TEST_F(FontsTest, SmoothingGivesGreyEdgesAndMonoGivesNone) {
    FontSpec wanted;
    wanted.face = "ARIAL";
    wanted.height = -20;
    auto font = Make(wanted);
    const int width = font->TextWidth("Wag0");

    // With grey set, counts partly covered pixels (1..254); otherwise counts fully covered ones.
    auto count = [](const CoverageBitmap& b, bool grey) {
        int n = 0;
        for (uint8_t v : b.coverage)
            n += grey ? (v > 0 && v < 255) : v == 255;
        return n;
    };
    CoverageBitmap smooth, mono;
    font->RenderLine("Wag0", smooth);
    EXPECT_TRUE(font->Antialiased());
    EXPECT_GT(count(smooth, true), 0);

    // Turning smoothing off on the same font removes every grey pixel but keeps the advance. A
    // font created unsmoothed then renders byte for byte the same.
    font->SetAntialiased(false);
    EXPECT_FALSE(font->Antialiased());
    font->RenderLine("Wag0", mono);
    EXPECT_EQ(count(mono, true), 0);
    EXPECT_GT(count(mono, false), 0);
    EXPECT_EQ(font->TextWidth("Wag0"), width);

    wanted.antialiased = false;
    CoverageBitmap created_mono;
    Make(wanted)->RenderLine("Wag0", created_mono);
    EXPECT_EQ(created_mono.coverage, mono.coverage);
}

// ---------------------------------------------------------------- widths and layout

TEST_F(FontsTest, TextWidthIsTheSumOfAdvances) {
    auto font = Make("TIMES NEW ROMAN", -22);
    // The texts include high bytes, blanks and control bytes, and each is tried with 0, 3 and -2
    // extra pixels per character. Every byte becomes exactly one glyph on the baseline.
    const std::string texts[] = {"A",
                                 "Hello, World!",
                                 "\xC4rger \xFC"
                                 "ber 5\x80",
                                 "    ",
                                 "\t\r\n",
                                 "\x01\x81\xFF"};
    for (const std::string& text : texts) {
        for (int extra : {0, 3, -2}) {
            SCOPED_TRACE(text + " / " + std::to_string(extra));
            long sum = 0;
            GlyphRun run = font->Layout(text, extra);
            ASSERT_EQ(run.glyphs.size(), text.size());
            for (size_t i = 0; i < text.size(); ++i) {
                EXPECT_EQ(run.glyphs[i].pen_x, sum);
                EXPECT_EQ(run.glyphs[i].pen_y, 0);
                // Each pen position is the sum of the earlier advances plus extra per character. A
                // total below zero is reported as 0 by TextWidth, by the run's advance and by the
                // rendered advance box alike.
                sum += font->CharAdvance(static_cast<uint8_t>(text[i])) + extra;
            }
            EXPECT_EQ(font->TextWidth(text, extra), std::max(0L, sum));
            EXPECT_EQ(run.advance, std::max(0L, sum));
            CoverageBitmap line;
            font->RenderLine(text, line, extra);
            EXPECT_EQ(line.cell_width, std::max(0L, sum));
            EXPECT_EQ(line.cell_height, font->Metrics().height);
        }
    }
}

TEST_F(FontsTest, EmptyTextHasNoExtent) {
    auto font = Make("ARIAL", -16);
    EXPECT_EQ(font->TextWidth(""), 0);
    EXPECT_EQ(font->TextWidth("", 5), 0);
    GlyphRun run = font->Layout("");
    EXPECT_TRUE(run.glyphs.empty());
    EXPECT_EQ(run.advance, 0);
    CoverageBitmap line;
    // Rendering abc first shows that an empty text resets a bitmap already in use instead of
    // leaving the old line in it.
    font->RenderLine("abc", line);
    font->RenderLine("", line);
    EXPECT_EQ(line.width, 0);
    EXPECT_EQ(line.height, 0);
    EXPECT_EQ(line.cell_width, 0);
    EXPECT_TRUE(line.coverage.empty());
}

TEST_F(FontsTest, UnrotatedLineIsTheCellWhenInkStaysInside) {
    auto font = Make("ARIAL", -24);
    CoverageBitmap line;
    font->RenderLine("Hamburg", line);
    // Without rotation, and with the ink inside the cell, the bitmap is the advance box itself
    // with its origin at the top left.
    EXPECT_EQ(line.origin_x, 0);
    EXPECT_EQ(line.origin_y, 0);
    EXPECT_EQ(line.width, font->TextWidth("Hamburg"));
    EXPECT_EQ(line.height, font->Metrics().height);
    // The baseline: 'H' stands on it, 'g' descends below it.
    const Ink h = [&] {
        CoverageBitmap b;
        font->RenderLine("H", b);
        return InkOf(b);
    }();
    // H's lowest inked row is ascent - 1, so row ascent is the first below the baseline, and the g
    // of Hamburg reaches it.
    EXPECT_EQ(h.y1, font->Metrics().ascent - 1);
    EXPECT_GE(InkOf(line).y1, font->Metrics().ascent);
}

// ---------------------------------------------------------------- Windows-1252

TEST_F(FontsTest, UmlautsAndEuroHaveRealGlyphs) {
    for (bool smooth : {true, false}) {
        SCOPED_TRACE(smooth);
        FontSpec wanted;
        wanted.face = "ARIAL";
        wanted.height = -40;
        wanted.antialiased = smooth;
        auto font = Make(wanted);
        // Both smoothing modes are tried. Each of the four high bytes must have its own glyph,
        // whose coverage differs from both the question mark and the glyph of an undefined byte.
        const Glyph& question = font->GetGlyph('?');
        const Glyph& missing = font->GetGlyph(0x81);  // undefined in the code page
        const Glyph& a = font->GetGlyph('a');
        for (uint8_t c : {uint8_t{0xE4}, uint8_t{0x80}, uint8_t{0xDF}, uint8_t{0xD6}}) {
            SCOPED_TRACE(static_cast<int>(c));
            const Glyph& g = font->GetGlyph(c);
            ASSERT_NE(g.coverage, nullptr);
            EXPECT_GT(g.width, 0);
            EXPECT_NE(CoverageOf(g), CoverageOf(question));
            EXPECT_NE(CoverageOf(g), CoverageOf(missing));
        }
        // The dots of ä reach above the a.
        EXPECT_LT(font->GetGlyph(0xE4).top, a.top);
        EXPECT_EQ(font->CharAdvance(0xE4), font->CharAdvance('a'));
    }
}

// ---------------------------------------------------------------- escapement

TEST_F(FontsTest, EscapementRotatesTheRunAboutItsReferencePoint) {
    const std::string text = "Hello World from Korvel";
    auto upright = Make("ARIAL", -20);
    const int width = upright->TextWidth(text);
    const int cell = upright->Metrics().height;

    struct Case {
        int escapement;
        int end_x, end_y;  // pen after the run, in units of the width
    };
    // Escapement is in tenths of a degree, and rows grow downward. 900 runs the text up, and so do
    // 4500 and -2700, which equal it modulo 3600. 1800 runs it left, 2700 down and 3600 right
    // again. The angle never changes TextWidth.
    const Case cases[] = {{900, 0, -1},  {4500, 0, -1}, {-2700, 0, -1},
                          {1800, -1, 0}, {2700, 0, 1},  {3600, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escapement);
        FontSpec wanted;
        wanted.face = "ARIAL";
        wanted.height = -20;
        wanted.escapement = c.escapement;
        auto font = Make(wanted);
        EXPECT_EQ(font->TextWidth(text), width);
        GlyphRun run = font->Layout(text);
        EXPECT_EQ(run.end_x, c.end_x * width);
        EXPECT_EQ(run.end_y, c.end_y * width);

        CoverageBitmap line;
        font->RenderLine(text, line);
        const bool vertical = c.end_x == 0;
        // A quarter turn makes the box cell wide and width tall. The origin for 900 is (0, width),
        // the bottom left the text climbs from; for 1800 it is (width, cell) and for 2700 it is
        // (cell, 0).
        EXPECT_EQ(line.width, vertical ? cell : width);
        EXPECT_EQ(line.height, vertical ? width : cell);
        // The reference point is the corner the run grows away from.
        EXPECT_EQ(line.origin_x, c.end_x < 0 ? width : (c.end_y > 0 ? cell : 0));
        EXPECT_EQ(line.origin_y, c.end_y < 0 ? width : (c.end_x < 0 ? cell : 0));
        EXPECT_FALSE(InkOf(line).Empty());
    }
}

TEST_F(FontsTest, OddAnglesKeepTheRunInsideItsBox) {
    FontSpec wanted;
    wanted.face = "ARIAL";
    wanted.height = -20;
    wanted.escapement = 450;
    wanted.underline = true;
    auto font = Make(wanted);
    CoverageBitmap line;
    font->RenderLine("Diagonal", line);
    const int w = font->TextWidth("Diagonal");
    const int h = font->Metrics().height;
    // The rotated cell's box: (w + h) / sqrt(2) on each side.
    const double side = (w + h) / std::sqrt(2.0);
    EXPECT_NEAR(line.width, side, 2.0);
    EXPECT_NEAR(line.height, side, 2.0);
    // At 45 degrees the reference corner sits on the left edge, w / sqrt(2) down, which is how far
    // the run climbs over its length.
    EXPECT_EQ(line.origin_x, 0);
    EXPECT_NEAR(line.origin_y, w / std::sqrt(2.0), 1.0);
    // The underline runs from the start corner towards the upper right: ink near both ends.
    const Ink ink = InkOf(line);
    // Ink within h + 2 of both side edges shows the underline reaches both ends of the box.
    EXPECT_LE(ink.x0, 2 + h);
    EXPECT_GE(ink.x1, line.width - 2 - h);
}

// ---------------------------------------------------------------- cache

TEST_F(FontsTest, GlyphsAreRasterisedOncePerSmoothingMode) {
    FontSpec wanted;
    wanted.face = "COURIER NEW";
    wanted.height = -18;
    auto font = Make(wanted);
    // Nothing is rasterised until a layout needs it. abcabc makes three glyphs, and repeated bytes
    // share one glyph pointer.
    EXPECT_EQ(font->RasterizedGlyphCount(), 0);
    GlyphRun first = font->Layout("abcabc");
    EXPECT_EQ(font->RasterizedGlyphCount(), 3);
    EXPECT_EQ(first.glyphs[0].glyph, first.glyphs[3].glyph);

    const std::vector<uint8_t> a_before = CoverageOf(*first.glyphs[0].glyph);
    // Later layouts and renders reuse the cached glyphs, with the same pointer and the same
    // coverage.
    GlyphRun second = font->Layout("cab");
    EXPECT_EQ(font->RasterizedGlyphCount(), 3);
    EXPECT_EQ(second.glyphs[1].glyph, first.glyphs[0].glyph);
    EXPECT_EQ(CoverageOf(*second.glyphs[1].glyph), a_before);

    CoverageBitmap one, two;
    font->RenderLine("bca", one);
    font->RenderLine("bca", two);
    EXPECT_EQ(font->RasterizedGlyphCount(), 3);
    EXPECT_EQ(one.coverage, two.coverage);

    // Unsmoothed, a needs one new glyph. Back in smoothed mode all three are already cached, so
    // each byte is kept once per mode.
    font->SetAntialiased(false);
    font->Layout("a", second);
    EXPECT_EQ(font->RasterizedGlyphCount(), 4);
    font->SetAntialiased(true);
    font->Layout("abc", second);
    EXPECT_EQ(font->RasterizedGlyphCount(), 4);
}

// A library that made no font has not started FreeType and fontconfig: a run without text
// pays nothing for them. The first font starts them, and a second library starts its own.
TEST_F(FontsTest, TheFirstFontStartsTheLibraries) {
    FontLibrary local;
    EXPECT_FALSE(local.Started());
    FontSpec wanted;
    wanted.face = "TIMES NEW ROMAN";
    wanted.height = -20;
    std::unique_ptr<Font> font = local.Create(wanted);
    EXPECT_TRUE(local.Started());
    // The local library resolves the same family as the shared one.
    EXPECT_EQ(font->FamilyName(), Make(wanted)->FamilyName());
    EXPECT_GT(font->TextWidth("Times"), 0);
    FontLibrary other;
    EXPECT_FALSE(other.Started());
}

// The font is made in a library that is destroyed before the font renders, and it must still draw
// ink afterwards.
TEST_F(FontsTest, FontsOutliveTheirLibrary) {
    std::unique_ptr<Font> font;
    {
        FontLibrary local;
        FontSpec wanted;
        wanted.face = "ARIAL";
        wanted.height = -16;
        font = local.Create(wanted);
    }
    CoverageBitmap line;
    font->RenderLine("still here", line);
    EXPECT_FALSE(InkOf(line).Empty());
}

}  // namespace
}  // namespace korvel::platform
