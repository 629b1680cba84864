/*
 * Checks blits, stretches, colour conversion and masks by drawing into small bitmaps and reading
 * back exact device values, so each test pins one rule down. Each case builds its own source and
 * destination bitmaps and the Dc objects that draw on them, sets the colours or clip it needs,
 * makes a single BitBlt or StretchBlt call (or a short sequence of them), then compares pixels.
 * The cases depend on unchanged pixels staying distinguishable: in GreyBitmap destinations the
 * tests expect untouched pixels to read 0, and copied values are chosen nonzero.
 */
#include <gtest/gtest.h>

#include "gdi_support.h"

namespace korvel::platform::gdi {
namespace {

using testing::GreyBitmap;

struct RopCase {
    const char* name;
    uint32_t rop;
    // Bit position i of these three bytes carries pattern bit (i >> 2) & 1, source bit (i >> 1) &
    // 1 and destination bit i & 1. Each position therefore selects truth-table entry i, so the
    // result byte equals the operation code.
    uint8_t table;  // result for P = 0xF0, S = 0xCC, D = 0xAA
};

// The documented truth tables of the operations the runtime uses.
const RopCase kRops[] = {
    {"SRCCOPY", rop::kSrcCopy, 0xCC},
    {"SRCPAINT", rop::kSrcPaint, 0xEE},
    {"SRCAND", rop::kSrcAnd, 0x88},
    {"SRCINVERT", rop::kSrcInvert, 0x66},
    {"SRCERASE", rop::kSrcErase, 0x44},
    {"NOTSRCCOPY", rop::kNotSrcCopy, 0x33},
    {"NOTSRCERASE", rop::kNotSrcErase, 0x11},
    {"MERGECOPY", rop::kMergeCopy, 0xC0},
    {"MERGEPAINT", rop::kMergePaint, 0xBB},
    {"PATCOPY", rop::kPatCopy, 0xF0},
    {"PATPAINT", rop::kPatPaint, 0xFB},
    {"PATINVERT", rop::kPatInvert, 0x5A},
    {"DSTINVERT", rop::kDstInvert, 0x55},
    {"BLACKNESS", rop::kBlackness, 0x00},
    {"WHITENESS", rop::kWhiteness, 0xFF},
    {"D AND NOT S", rop::kDstAndNotSrc, 0x22},
    {"DSPDxax", 0x00CA0749, 0xCA},
    {"PSDPxax", 0x00B8074A, 0xB8},
};

// With pattern 0xF0, source 0xCC and destination 0xAA every bit position meets one of
// the eight input combinations, so the result byte must spell out the truth table.
TEST(BlitTest, RasterOperationsFollowTheirTruthTables8Bit) {
    for (const RopCase& c : kRops) {
        Bitmap src = GreyBitmap(5, 3);
        src.Fill(0xCC);
        Bitmap dst = GreyBitmap(5, 3);
        dst.Fill(0xAA);
        Dc s(&src);
        Dc d(&dst);
        d.SelectBrush(Brush::Solid(PaletteIndex(0xF0)));
        // The rectangle covers x 1 to 3 of row 1 only, so (2, 1) shows the result while (0, 1) and
        // (2, 2) must keep 0xAA.
        ASSERT_TRUE(d.BitBlt(1, 1, 3, 1, &s, 0, 0, c.rop)) << c.name;
        EXPECT_EQ(dst.GetValue(2, 1), c.table) << c.name;
        EXPECT_EQ(dst.GetValue(0, 1), 0xAAu) << c.name << ": outside the rectangle";
        EXPECT_EQ(dst.GetValue(2, 2), 0xAAu) << c.name << ": outside the rectangle";
    }
}

TEST(BlitTest, RasterOperationsFollowTheirTruthTables32BitAndMono) {
    for (const RopCase& c : kRops) {
        Bitmap src(4, 1, PixelFormat::kBgrx32);
        src.Fill(0xCCCCCC);
        Bitmap dst(4, 1, PixelFormat::kBgrx32);
        dst.Fill(0xAAAAAA);
        Dc s(&src);
        Dc d(&dst);
        d.SelectBrush(Brush::Solid(RgbColor(0xF0, 0xF0, 0xF0)));
        d.BitBlt(0, 0, 4, 1, &s, 0, 0, c.rop);
        // Each of the three colour bytes repeats the 8-bit experiment, so the result is the table
        // byte copied into every channel.
        EXPECT_EQ(dst.GetValue(3, 0), c.table * 0x010101u) << c.name;

        // On one bit: the eight combinations of pattern, source and destination bits.
        for (int k = 0; k < 8; ++k) {
            Bitmap ms(1, 1, PixelFormat::kMono1);
            Bitmap md(1, 1, PixelFormat::kMono1);
            ms.SetValue(0, 0, (k >> 1) & 1);
            md.SetValue(0, 0, k & 1);
            Dc mds(&ms);
            Dc mdd(&md);
            // A white brush must act as pattern bit 1 and a black one as bit 0, so k supplies all
            // three inputs and the result must be bit k of the table.
            mdd.SelectBrush(Brush::Solid((k & 4) ? RgbColor(255, 255, 255) : RgbColor(0, 0, 0)));
            mdd.BitBlt(0, 0, 1, 1, &mds, 0, 0, c.rop);
            EXPECT_EQ(md.GetValue(0, 0), static_cast<uint32_t>((c.table >> k) & 1))
                << c.name << " combination " << k;
        }
    }
}

TEST(BlitTest, PatternRopUsesThePatternBrushAlignedToTheOrigin) {
    // Every row is 0xF0, so the pattern repeats every 8 pixels along x: four set bits, then four
    // clear ones.
    const std::array<uint8_t, 8> rows = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0};
    Bitmap src = GreyBitmap(16, 2);
    src.Fill(0x0F);
    Bitmap dst = GreyBitmap(16, 2);
    Dc s(&src);
    Dc d(&dst);
    d.SetTextColor(PaletteIndex(0x00));  // clear bits
    d.SetBkColor(PaletteIndex(0xFF));    // set bits
    d.SelectBrush(Brush::MonoPattern(rows));
    d.BitBlt(0, 0, 16, 1, &s, 0, 0, rop::kMergeCopy);  // P AND S
    // Set pattern bits take the background 0xFF and give 0xFF AND 0x0F = 0x0F; clear bits take the
    // text colour 0 and give 0. The expectation that x 0 to 3 get 0x0F also means the leftmost
    // pixel takes the most significant bit.
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(dst.GetValue(x, 0), (x & 7) < 4 ? 0x0Fu : 0u) << x;
}

TEST(BlitTest, OverlappingMovesWithinOneBitmap) {
    // A block, a single column (copied a pixel a row) and whole rows (moved as one
    // block), moved onto themselves.
    for (const int w : {10, 1, 20}) {
        for (PixelFormat f : {PixelFormat::kIndexed8, PixelFormat::kBgrx32, PixelFormat::kMono1}) {
            for (Point shift : {Point{3, 2}, Point{-3, -2}, Point{2, -1}, Point{-1, 3}, Point{0, 1},
                                Point{0, -1}}) {
                // Whole rows start at x 0 and take no horizontal shift, so the moved block stays
                // inside the 20 pixel width. The other widths start at x 5, which leaves room for
                // shifts of up to 3 either way.
                const int x0 = w == 20 ? 0 : 5;
                if (w == 20) shift.x = 0;
                Bitmap b(20, 20, f);
                for (int y = 0; y < 20; ++y) {
                    for (int x = 0; x < 20; ++x)
                        b.SetValue(x, y,
                                   static_cast<uint32_t>(x * 13 + y * 7) % 251 %
                                       (f == PixelFormat::kMono1 ? 2 : 251));
                }
                const Bitmap before = b.Clone();
                Dc dc(&b);
                // Source and destination overlap in every case, in all four diagonal directions
                // and straight up or down. Copying in a fixed order would overwrite source pixels
                // before they are read, so the check compares against the untouched clone.
                dc.BitBlt(x0 + shift.x, 5 + shift.y, w, 10, &dc, x0, 5, rop::kSrcCopy);
                for (int y = 0; y < 10; ++y) {
                    for (int x = 0; x < w; ++x) {
                        ASSERT_EQ(b.GetValue(x0 + shift.x + x, 5 + shift.y + y),
                                  before.GetValue(x0 + x, 5 + y))
                            << static_cast<int>(f) << " width " << w << " shift " << shift.x << ","
                            << shift.y;
                    }
                }
            }
        }
    }
}

TEST(BlitTest, ClippedAtEveryEdgeAndBySourceBounds) {
    Bitmap src = GreyBitmap(4, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x)
            src.SetValue(x, y, static_cast<uint32_t>(1 + x + 4 * y));
    }
    Dc s(&src);
    struct Case {
        int x, y, sx, sy;
    };
    // The five cases run the 6 x 6 rectangle off the top-left and bottom-right of the destination,
    // and start the source at negative coordinates, which cuts the copy on the source side as
    // well.
    const Case cases[] = {
        {-2, -1, 0, 0}, {8, 7, 0, 0}, {-2, 8, -1, -2}, {3, 3, 2, 2}, {0, 0, -3, 1}};
    for (const Case& c : cases) {
        Bitmap dst = GreyBitmap(10, 10);
        Dc d(&dst);
        d.BitBlt(c.x, c.y, 6, 6, &s, c.sx, c.sy, rop::kSrcCopy);
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 10; ++x) {
                const int sx = c.sx + x - c.x;
                const int sy = c.sy + y - c.y;
                // A pixel counts as copied only when it lies in the destination rectangle and its
                // source point lies inside the 4 x 4 source. Source values start at 1, so any
                // other pixel must still read 0.
                const bool copied = x >= c.x && x < c.x + 6 && y >= c.y && y < c.y + 6 && sx >= 0 &&
                                    sx < 4 && sy >= 0 && sy < 4;
                ASSERT_EQ(dst.GetValue(x, y), copied ? src.GetValue(sx, sy) : 0u)
                    << x << "," << y << " case " << c.x << "," << c.y;
            }
        }
    }
}

// A 4 x 4 source of distinct values: pixel (x, y) is 1 + x + 4y.
Bitmap Numbered() {
    Bitmap src = GreyBitmap(4, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x)
            src.SetValue(x, y, static_cast<uint32_t>(1 + x + 4 * y));
    }
    return src;
}

TEST(StretchTest, DoublingRepeatsAndHalvingDropsEverySecondPixel) {
    Bitmap src = Numbered();
    Dc s(&src);
    Bitmap big = GreyBitmap(8, 8);
    Dc db(&big);
    db.StretchBlt(0, 0, 8, 8, &s, 0, 0, 4, 4, rop::kSrcCopy);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(big.GetValue(x, y), src.GetValue(x / 2, y / 2));
    }
    Bitmap small = GreyBitmap(2, 2);
    Dc ds(&small);
    ds.StretchBlt(0, 0, 2, 2, &s, 0, 0, 4, 4, rop::kSrcCopy);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(small.GetValue(x, y), src.GetValue(2 * x, 2 * y));
    }
}

TEST(StretchTest, OppositeSignsMirror) {
    Bitmap src = Numbered();
    Dc s(&src);
    struct Case {
        int x, y, w, h;
        bool flip_x, flip_y;
    };
    // Negative destination extents cover [x + w, x); the source is read from the other end.
    const Case cases[] = {
        {4, 0, -4, 4, true, false}, {0, 4, 4, -4, false, true}, {4, 4, -4, -4, true, true}};
    for (const Case& c : cases) {
        Bitmap dst = GreyBitmap(4, 4);
        Dc d(&dst);
        d.StretchBlt(c.x, c.y, c.w, c.h, &s, 0, 0, 4, 4, rop::kSrcCopy);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                ASSERT_EQ(dst.GetValue(x, y),
                          src.GetValue(c.flip_x ? 3 - x : x, c.flip_y ? 3 - y : y));
            }
        }
    }
    // Mirrored source extent gives the same picture as a mirrored destination.
    Bitmap dst = GreyBitmap(4, 4);
    Dc d(&dst);
    // Starting at source x 4 with width -4 covers source columns 0 to 3 read right to left. Row 2
    // is copied unflipped.
    d.StretchBlt(0, 0, 4, 4, &s, 4, 0, -4, 4, rop::kSrcCopy);
    EXPECT_EQ(dst.GetValue(0, 0), src.GetValue(3, 0));
    EXPECT_EQ(dst.GetValue(3, 2), src.GetValue(0, 2));
}

TEST(StretchTest, ClippedStretchKeepsTheUnclippedSampling) {
    Bitmap src = Numbered();
    Dc s(&src);
    Bitmap full = GreyBitmap(12, 12);
    Dc df(&full);
    // A 15 by 13 destination from a 4 x 4 source is not a whole ratio, and the first three columns
    // and two rows lie off the bitmap, so the sampling grid is offset.
    df.StretchBlt(-3, -2, 15, 13, &s, 0, 0, 4, 4, rop::kSrcCopy);
    Bitmap clipped = GreyBitmap(12, 12);
    Dc dc(&clipped);
    dc.SetClipRect({2, 3, 9, 10});
    dc.StretchBlt(-3, -2, 15, 13, &s, 0, 0, 4, 4, rop::kSrcCopy);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 12; ++x) {
            const bool inside = x >= 2 && x < 9 && y >= 3 && y < 10;
            // The clipped call must sample each inside pixel exactly as the full call does, for
            // example x 2 reads source floor((2 + 3) * 4 / 15) = 1. It must not restart the
            // sampling at the clip edge.
            ASSERT_EQ(clipped.GetValue(x, y), inside ? full.GetValue(x, y) : 0u) << x << "," << y;
        }
    }
}

TEST(StretchTest, StretchWithinTheSameBitmapReadsTheOriginal) {
    Bitmap b = Numbered();
    Dc dc(&b);
    const Bitmap before = b.Clone();
    // Read left to right in place, writing (1, 0) with the value of (0, 0) would happen before (2,
    // 0) reads source (1, 0). The result must instead match the pre-call picture.
    dc.StretchBlt(0, 0, 4, 4, &dc, 0, 0, 2, 2, rop::kSrcCopy);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(b.GetValue(x, y), before.GetValue(x / 2, y / 2));
    }
}

// Blits within one bitmap that read through a snapshot (a clip region, a stretch, a
// mirror) copy only the source rectangle: the result must be what a blit from a separate
// copy of the whole bitmap gives, also for source rectangles partly outside the bitmap.
TEST(StretchTest, SnapshotsOfTheSourceRectangleGiveTheWholeCopysResult) {
    struct Case {
        const char* name;
        int x, y, w, h, sx, sy, sw, sh;
        bool clip;
    };
    const Case cases[] = {
        {"clipped move down and right", 3, 2, 6, 5, 1, 1, 6, 5, true},
        {"clipped move of one row", 0, 7, 12, 1, 0, 2, 12, 1, true},
        {"clipped move of one column", 9, 0, 1, 10, 2, 0, 1, 10, true},
        {"stretch of a corner", 0, 0, 12, 10, 8, 6, 3, 3, false},
        {"mirrored both ways", 11, 9, -8, -6, 1, 2, 8, 6, false},
        {"source partly left and above", 2, 2, 8, 6, -3, -2, 8, 6, true},
        {"source partly right and below, mirrored", 10, 8, -7, -5, 8, 7, 7, 5, false},
        {"source wholly outside", 0, 0, 4, 4, 20, 20, 4, 4, true},
    };
    for (PixelFormat format : {PixelFormat::kIndexed8, PixelFormat::kBgrx32, PixelFormat::kMono1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(static_cast<int>(format)) +
                         " bits");
            Bitmap b(12, 10, format);
            const uint32_t values = format == PixelFormat::kMono1 ? 2u : 256u;
            for (int y = 0; y < 10; ++y) {
                for (int x = 0; x < 12; ++x)
                    b.SetValue(x, y, static_cast<uint32_t>(x * 7 + y * 13) % values);
            }
            Bitmap expected = b.Clone();
            Bitmap copy = b.Clone();
            Dc dc(&b);
            Dc ec(&expected);
            Dc cc(&copy);
            if (c.clip) {
                // Both contexts get the same two rectangles. Rows 4 and 5, and columns 0 and 1 of
                // rows 6 to 9, are left unchanged in both, so only the source differs between the
                // two calls.
                const Rect parts[] = {{0, 0, 12, 4}, {2, 6, 12, 10}};
                dc.SetClipRects(parts);
                ec.SetClipRects(parts);
            }
            dc.StretchBlt(c.x, c.y, c.w, c.h, &dc, c.sx, c.sy, c.sw, c.sh, rop::kSrcCopy);
            // The reference blits from a separate copy of the whole bitmap, so its result is free
            // of any effect of reading and writing one bitmap.
            ec.StretchBlt(c.x, c.y, c.w, c.h, &cc, c.sx, c.sy, c.sw, c.sh, rop::kSrcCopy);
            for (int y = 0; y < 10; ++y) {
                for (int x = 0; x < 12; ++x)
                    ASSERT_EQ(b.GetValue(x, y), expected.GetValue(x, y)) << x << "," << y;
            }
        }
    }
}

TEST(ConvertTest, EightBitToThirtyTwoUsesTheSourceTable) {
    Bitmap src(3, 1, PixelFormat::kIndexed8);
    src.color_table()[5] = 0x112233;
    src.color_table()[6] = 0xABCDEF;
    src.SetValue(0, 0, 5);
    src.SetValue(1, 0, 6);
    Bitmap dst(3, 1, PixelFormat::kBgrx32);
    Dc s(&src);
    Dc d(&dst);
    d.BitBlt(0, 0, 3, 1, &s, 0, 0, rop::kSrcCopy);
    // The 32-bit value is the source table entry itself. The third pixel holds index 0, whose
    // entry is never set, so it is not checked.
    EXPECT_EQ(dst.GetValue(0, 0), 0x112233u);
    EXPECT_EQ(dst.GetValue(1, 0), 0xABCDEFu);
}

TEST(ConvertTest, ThirtyTwoToEightPicksTheNearestEntryFirstOnTies) {
    Bitmap dst(4, 1, PixelFormat::kIndexed8);
    auto table = dst.color_table();
    std::fill(table.begin(), table.end(), 0xFFFFFF);
    table[3] = 0x000000;
    table[9] = 0x0000F0;
    // Every entry not set here is white.
    table[10] = 0x000010;   // (0,0,8) lies between 3 and 10 (distance 8 each): 3 wins
    table[200] = 0x0000F0;  // duplicate of 9: 9 wins
    Bitmap src(4, 1, PixelFormat::kBgrx32);
    src.SetValue(0, 0, 0x000008);
    src.SetValue(1, 0, 0x0000EE);
    src.SetValue(2, 0, 0xFFFFFE);
    src.SetValue(3, 0, 0x000011);
    Dc s(&src);
    Dc d(&dst);
    d.BitBlt(0, 0, 4, 1, &s, 0, 0, rop::kSrcCopy);
    EXPECT_EQ(dst.GetValue(0, 0), 3u);
    EXPECT_EQ(dst.GetValue(1, 0), 9u);
    // Index 0 is white, one away from 0xFFFFFE, so every other white entry ties with it and the
    // lowest index wins.
    EXPECT_EQ(dst.GetValue(2, 0), 0u);  // the first of the white entries
    // 0x000011 is one away from entry 10, which is nearer than entry 3 or the white entries.
    EXPECT_EQ(dst.GetValue(3, 0), 10u);
}

TEST(ConvertTest, EightToEightTranslatesOnlyWhenTablesDiffer) {
    Bitmap src = GreyBitmap(2, 1);
    src.SetValue(0, 0, 40);
    src.SetValue(1, 0, 41);
    Bitmap same = GreyBitmap(2, 1);
    Dc s(&src);
    Dc d1(&same);
    d1.BitBlt(0, 0, 2, 1, &s, 0, 0, rop::kSrcCopy);
    // GreyBitmap tables match, so indexes pass through untranslated.
    EXPECT_EQ(same.GetValue(0, 0), 40u);
    EXPECT_EQ(same.GetValue(1, 0), 41u);
    // A reversed grey table: grey 40 lives at index 215.
    Bitmap reversed(2, 1, PixelFormat::kIndexed8);
    for (uint32_t i = 0; i < 256; ++i)
        reversed.color_table()[i] = (255 - i) * 0x010101u;
    Dc d2(&reversed);
    d2.BitBlt(0, 0, 2, 1, &s, 0, 0, rop::kSrcCopy);
    // The destination table holds grey 40 at 255 - 40 = 215 and grey 41 at 214. These are found by
    // colour, not copied as indexes.
    EXPECT_EQ(reversed.GetValue(0, 0), 215u);
    EXPECT_EQ(reversed.GetValue(1, 0), 214u);
}

TEST(MaskTest, ColourToMonoMarksTheSourceBackgroundColour) {
    for (PixelFormat f : {PixelFormat::kIndexed8, PixelFormat::kBgrx32}) {
        // The indexed source is a grey bitmap, so SetPixel must find an entry for each grey. The
        // check for each format compares the stored values with the background's value in the same
        // way.
        Bitmap src = f == PixelFormat::kIndexed8 ? GreyBitmap(4, 1) : Bitmap(4, 1, f);
        Dc s(&src);
        s.SetPixel(0, 0, RgbColor(9, 9, 9));
        s.SetPixel(1, 0, RgbColor(200, 200, 200));
        s.SetPixel(2, 0, RgbColor(9, 9, 9));
        s.SetPixel(3, 0, RgbColor(10, 10, 10));
        s.SetBkColor(RgbColor(9, 9, 9));
        Bitmap mask(4, 1, PixelFormat::kMono1);
        Dc m(&mask);
        m.BitBlt(0, 0, 4, 1, &s, 0, 0, rop::kSrcCopy);
        EXPECT_EQ(mask.GetValue(0, 0), 1u);
        EXPECT_EQ(mask.GetValue(1, 0), 0u);
        EXPECT_EQ(mask.GetValue(2, 0), 1u);
        // Grey 10 lies one step from the background grey 9, but only exact matches give 1.
        EXPECT_EQ(mask.GetValue(3, 0), 0u);
    }
}

TEST(MaskTest, MonoToColourUsesTextAndBackgroundOfTheDestination) {
    Bitmap mask(2, 1, PixelFormat::kMono1);
    mask.SetValue(1, 0, 1);
    Bitmap dst(2, 1, PixelFormat::kBgrx32);
    Dc m(&mask);
    Dc d(&dst);
    d.SetTextColor(RgbColor(1, 2, 3));
    d.SetBkColor(RgbColor(200, 100, 50));
    d.BitBlt(0, 0, 2, 1, &m, 0, 0, rop::kSrcCopy);
    // Mask bit 0 takes the destination's text colour and bit 1 its background colour. The source
    // mask has no colours of its own here.
    EXPECT_EQ(dst.GetValue(0, 0), 0x010203u);
    EXPECT_EQ(dst.GetValue(1, 0), 0xC86432u);
}

TEST(MaskTest, TransparentCompositeShowsTheScreenThroughKeyPixels) {
    // The sprite recipe: mask from the key colour, screen AND mask, sprite with key pixels
    // cleared (D AND NOT S with the mask), then OR together.
    const uint32_t key = 0xFF00FF;
    Bitmap sprite(3, 1, PixelFormat::kBgrx32);
    sprite.SetValue(0, 0, key);
    sprite.SetValue(1, 0, 0x123456);
    sprite.SetValue(2, 0, key);
    Bitmap screen(3, 1, PixelFormat::kBgrx32);
    screen.Fill(0x0A0B0C);
    Dc sp(&sprite);
    sp.SetBkColor(FromPixel(key));
    Bitmap mask(3, 1, PixelFormat::kMono1);
    Dc m(&mask);
    // The sprite's background is the key, so the mask is 1 at pixels 0 and 2 and 0 at pixel 1.
    m.BitBlt(0, 0, 3, 1, &sp, 0, 0, rop::kSrcCopy);
    Dc sc(&screen);
    sc.BitBlt(0, 0, 3, 1, &m, 0, 0, rop::kSrcAnd);
    // Converted on the sprite's side, mask bit 1 becomes the key, so key AND NOT key clears the
    // key pixels while pixel 1 keeps 0x123456.
    sp.BitBlt(0, 0, 3, 1, &m, 0, 0, rop::kDstAndNotSrc);
    sc.BitBlt(0, 0, 3, 1, &sp, 0, 0, rop::kSrcPaint);
    EXPECT_EQ(screen.GetValue(0, 0), 0x0A0B0Cu);
    EXPECT_EQ(screen.GetValue(1, 0), 0x123456u);
    // At the key pixels the screen survives the AND and meets a cleared sprite. At pixel 1 the
    // screen is cleared and takes the sprite colour through the OR.
    EXPECT_EQ(screen.GetValue(2, 0), 0x0A0B0Cu);
}

TEST(MaskTest, WrappedMemoryIsDrawnInPlace) {
    std::vector<uint8_t> memory(8 * 3, 0xEE);  // stride 8 with 2 pixels of 8 bits
    uint32_t table[256] = {};
    table[7] = 0x00FF00;
    // The bitmap draws into the caller's memory with rows 8 bytes apart. Only the first 2 bytes of
    // each row are pixels.
    Bitmap b = Bitmap::Wrap(memory.data(), 2, 3, 8, PixelFormat::kIndexed8, table);
    ASSERT_EQ(b.width(), 2);
    Dc dc(&b);
    dc.FillRect({0, 0, 2, 3}, Brush::Solid(RgbColor(0, 255, 0)));
    // The fill colour is green, and the only green entry is index 7. Byte 17 is row 2 (offset 16),
    // pixel 1.
    EXPECT_EQ(memory[0], 7);
    EXPECT_EQ(memory[17], 7);
    EXPECT_EQ(memory[2], 0xEE);  // row padding untouched
    EXPECT_EQ(dc.GetPixel(1, 1), RgbColor(0, 255, 0));
}

}  // namespace
}  // namespace korvel::platform::gdi
