/*
 * Checks the Framebuffer pixel store. Allocate sizes and zeroes the rows, Fill turns a COLORREF
 * into a true-colour pixel or the nearest palette entry, PixelRgb reads pixels back as 0xRRGGBB,
 * and SaveBmp writes a Windows bitmap. Palette entries hold 0x00RRGGBB, while Fill takes the
 * Windows 0x00BBGGRR order. A 32-bit pixel sits in memory as blue, green, red and an unused byte.
 * The BMP tests parse the written file with ReadHeader and compare its bytes with PixelRgb and the
 * palette.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "platform/display.h"
#include "platform/temp_tree.h"

namespace korvel::platform {
namespace {

using testing::TempTree;

// A palette whose entries differ from each other: entry i is (i, 255 - i, i / 2).
Framebuffer IndexedWithRamp(int w, int h) {
    Framebuffer fb;
    fb.Allocate(w, h, 8);
    // Entry 200, for example, is 0xC83764: red 200, green 55, blue 100.
    for (uint32_t i = 0; i < 256; ++i) {
        fb.palette[i] = (i << 16) | ((255 - i) << 8) | (i / 2);
    }
    return fb;
}

struct AllocateCase {
    int w, h, bpp;
    int want_bpp;
    size_t want_stride;
};

// Stride is width times bytes per pixel, rounded up to four: 5 * 4 = 20, 5 → 8, 1 → 4, and 24 bits
// turn into 32 with 7 * 4 = 28. A zero or negative size clamps to 0 and allocates no pixels.
TEST(FramebufferTest, AllocateAlignsRowsToFourBytesAndKnowsOnlyTwoDepths) {
    const AllocateCase cases[] = {
        {5, 3, 32, 32, 20}, {5, 3, 8, 8, 8},    {4, 2, 8, 8, 4},
        {1, 1, 8, 8, 4},    {7, 2, 24, 32, 28},  // an unknown depth becomes true colour
        {0, 4, 32, 32, 0},  {-3, -2, 8, 8, 0},   // nothing to show, nothing allocated
    };
    for (const AllocateCase& c : cases) {
        Framebuffer fb;
        fb.Allocate(c.w, c.h, c.bpp);
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.bpp);
        EXPECT_EQ(fb.bits_per_pixel, c.want_bpp);
        EXPECT_EQ(fb.stride, c.want_stride);
        EXPECT_EQ(fb.pixels.size(), c.want_stride * static_cast<size_t>(std::max(0, c.h)));
        EXPECT_EQ(fb.width, std::max(0, c.w));
        EXPECT_EQ(fb.height, std::max(0, c.h));
    }
}

// The pixels come zeroed without being written; a window drawn on and then made again
// (any size, on small blocks and on huge-page ones alike) must not show what was there.
TEST(FramebufferTest, EveryAllocationStartsBlackEvenAfterAFill) {
    const AllocateCase cases[] = {
        {3, 2, 8, 8, 4},          {640, 480, 8, 8, 640},      // calloc'd
        {640, 480, 32, 32, 2560}, {1024, 768, 32, 32, 4096},  // huge-page blocks
        {1023, 1023, 8, 8, 1024}, {700, 1, 32, 32, 2800},
    };
    // One Framebuffer is reused for every size in both rounds, so each Allocate follows a white
    // Fill of the size before and must still hand back zero bytes.
    Framebuffer fb;
    for (int round = 0; round < 2; ++round) {
        for (const AllocateCase& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << c.w << "x" << c.h << "x" << c.bpp << " round " << round);
            fb.Allocate(c.w, c.h, c.bpp);
            ASSERT_EQ(fb.pixels.size(), c.want_stride * static_cast<size_t>(c.h));
            size_t nonzero = 0;
            for (uint8_t b : fb.pixels)
                nonzero += b != 0;
            EXPECT_EQ(nonzero, 0u);
            // With a white palette the indexed fill resolves to a white entry, so the last pixel
            // reads 0xFFFFFF at either depth.
            fb.palette.fill(0x00FFFFFF);
            fb.Fill(0x00FFFFFF);
            EXPECT_EQ(fb.PixelRgb(c.w - 1, c.h - 1), 0xFFFFFFu);
        }
    }
    // A copy is a copy of the pixels, not of the zeroing.
    Framebuffer copy = fb;
    EXPECT_EQ(copy.pixels, fb.pixels);
    EXPECT_EQ(copy.PixelRgb(0, 0), 0xFFFFFFu);
}

TEST(FramebufferTest, TrueColourFillStoresBgrxFromAColorref) {
    Framebuffer fb;
    fb.Allocate(3, 4, 32);
    fb.Fill(0x00332211);  // COLORREF: red 0x11, green 0x22, blue 0x33
    for (int y = 0; y < fb.height; ++y) {
        for (int x = 0; x < fb.width; ++x) {
            ASSERT_EQ(fb.PixelRgb(x, y), 0x112233u) << x << "," << y;
        }
    }
    // Row 3 is the last row, and 2 * 4 is the byte offset of its third 32-bit pixel.
    const uint8_t* last = fb.Row(3) + 2 * 4;
    EXPECT_EQ(last[0], 0x33);  // blue first in memory
    EXPECT_EQ(last[1], 0x22);
    EXPECT_EQ(last[2], 0x11);
    EXPECT_EQ(last[3], 0x00);
}

// Builds a COLORREF, with red in the low byte, so the cases can be written as red, green, blue.
constexpr uint32_t Colorref(uint32_t r, uint32_t g, uint32_t b) {
    return (b << 16) | (g << 8) | r;
}

TEST(FramebufferTest, IndexedFillTakesTheNearestPaletteEntry) {
    struct Case {
        uint32_t colorref;
        uint8_t want_index;
    };
    // Each colour must land on the closest entry; grey 240 is equally near all the white entries,
    // and the lowest index, 0, wins the tie.
    const Case cases[] = {
        {Colorref(250, 10, 5), 10},    // red
        {Colorref(10, 180, 20), 20},   // green
        {Colorref(0, 0, 100), 30},     // navy
        {Colorref(0, 0, 128), 30},     // exact
        {Colorref(240, 240, 240), 0},  // white: the first of the many white entries
    };
    for (const Case& c : cases) {
        Framebuffer fb;
        fb.Allocate(5, 2, 8);
        fb.palette.fill(0x00FFFFFF);
        fb.palette[10] = 0x00FF0000;
        fb.palette[20] = 0x0000C800;
        fb.palette[30] = 0x00000080;
        fb.Fill(c.colorref);
        SCOPED_TRACE(c.colorref);
        for (int y = 0; y < fb.height; ++y) {
            for (int x = 0; x < fb.width; ++x) {
                ASSERT_EQ(fb.Row(y)[x], c.want_index);
            }
        }
        // PixelRgb returns the chosen entry's palette word.
        EXPECT_EQ(fb.PixelRgb(4, 1), fb.palette[c.want_index]);
    }
}

TEST(FramebufferTest, PixelRgbReadsThroughThePaletteAndIsZeroOutside) {
    Framebuffer fb = IndexedWithRamp(3, 3);
    fb.Row(2)[1] = 200;
    // Index 200 reads through the ramp: red 200, green 255 - 200 = 55, blue 200 / 2 = 100.
    EXPECT_EQ(fb.PixelRgb(1, 2), (200u << 16) | (55u << 8) | 100u);
    fb.palette[200] = 0xFF123456;  // the unused top byte never leaks out
    EXPECT_EQ(fb.PixelRgb(1, 2), 0x123456u);
    // Negative coordinates, or ones equal to the width or height, return 0 instead of reading the
    // buffer.
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {3, 0}, {0, 3}}) {
        EXPECT_EQ(fb.PixelRgb(x, y), 0u) << x << "," << y;
    }
}

struct BmpHeader {
    uint32_t file_size, offset, header_size;
    int32_t width, height;
    uint16_t planes, bits;
    uint32_t compression, image_size, colours_used;
};

// Offsets follow the BMP file header and BITMAPINFOHEADER: file size at 2, pixel offset at 10,
// header size at 14, width and height at 18 and 22, planes and bit count at 26 and 28, compression
// at 30, image size at 34, colours used at 46.
BmpHeader ReadHeader(const std::string& file) {
    const auto* p = reinterpret_cast<const uint8_t*>(file.data());
    return BmpHeader{LoadLE32(p + 2),   LoadLE32(p + 10), LoadLE32(p + 14), LoadLE32s(p + 18),
                     LoadLE32s(p + 22), LoadLE16(p + 26), LoadLE16(p + 28), LoadLE32(p + 30),
                     LoadLE32(p + 34),  LoadLE32(p + 46)};
}

TEST(FramebufferTest, SaveBmpWritesTrueColourBottomUpWithPaddedRows) {
    TempTree tmp;
    Framebuffer fb;
    fb.Allocate(3, 2, 32);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // Pixel n = 1 + x + 3y (1 to 6) stores n * 0x00010203 little-endian, so its bytes are
            // blue 3n, green 2n, red n, and no two pixels match.
            StoreLE32(fb.Row(y) + x * 4, 0x00010203u * static_cast<uint32_t>(1 + x + 3 * y));
        }
    }
    ASSERT_TRUE(fb.SaveBmp(tmp.Path("true.bmp")));
    const std::string file = tmp.Read("true.bmp");
    ASSERT_GE(file.size(), 54u);
    EXPECT_EQ(file.substr(0, 2), "BM");
    const BmpHeader h = ReadHeader(file);
    const uint32_t row = 12;  // 3 pixels * 3 bytes, padded to a multiple of four
    EXPECT_EQ(h.file_size, file.size());
    EXPECT_EQ(h.offset, 54u);
    EXPECT_EQ(h.header_size, 40u);
    EXPECT_EQ(h.width, 3);
    EXPECT_EQ(h.height, 2);
    EXPECT_EQ(h.planes, 1);
    // A 32-bit framebuffer is written as 24-bit pixels, dropping the unused fourth byte.
    EXPECT_EQ(h.bits, 24);
    EXPECT_EQ(h.compression, 0u);
    EXPECT_EQ(h.image_size, 2 * row);
    ASSERT_EQ(file.size(), 54u + 2 * row);
    for (int y = 0; y < 2; ++y) {
        const size_t file_row = 54 + static_cast<size_t>(1 - y) * row;  // bottom row first
        for (int x = 0; x < 3; ++x) {
            const uint32_t rgb = fb.PixelRgb(x, y);
            const auto* px = reinterpret_cast<const uint8_t*>(file.data() + file_row + x * 3);
            EXPECT_EQ(px[0], rgb & 0xFF) << x << "," << y;  // blue
            EXPECT_EQ(px[1], (rgb >> 8) & 0xFF);
            EXPECT_EQ(px[2], rgb >> 16);
        }
        // Bytes 9 to 11 of each row are padding and must be zero.
        for (size_t pad = file_row + 9; pad < file_row + row; ++pad)
            EXPECT_EQ(file[pad], 0);
    }
}

TEST(FramebufferTest, SaveBmpWritesIndexedPixelsWithTheirPalette) {
    TempTree tmp;
    Framebuffer fb = IndexedWithRamp(5, 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x)
            fb.Row(y)[x] = static_cast<uint8_t>(10 * y + x);
    }
    ASSERT_TRUE(fb.SaveBmp(tmp.Path("indexed.bmp")));
    const std::string file = tmp.Read("indexed.bmp");
    // Indexed files carry 256 four-byte palette entries (1024 bytes) between the headers and the
    // pixels.
    ASSERT_GE(file.size(), 54u + 1024u);
    const BmpHeader h = ReadHeader(file);
    EXPECT_EQ(h.bits, 8);
    EXPECT_EQ(h.offset, 54u + 1024u);
    EXPECT_EQ(h.colours_used, 256u);
    ASSERT_EQ(file.size(), 54u + 1024u + 3 * 8u);  // rows of 5 padded to 8
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    for (uint32_t i : {0u, 1u, 127u, 255u}) {
        // Palette entries are stored as blue, green, red, zero.
        const uint8_t* quad = bytes + 54 + i * 4;
        EXPECT_EQ(quad[0], fb.palette[i] & 0xFF) << i;
        EXPECT_EQ(quad[1], (fb.palette[i] >> 8) & 0xFF) << i;
        EXPECT_EQ(quad[2], (fb.palette[i] >> 16) & 0xFF) << i;
        EXPECT_EQ(quad[3], 0) << i;
    }
    for (int y = 0; y < 3; ++y) {
        // Rows are written bottom-up at an 8-byte stride, so framebuffer row y is file row 2 - y.
        const uint8_t* row = bytes + h.offset + static_cast<size_t>(2 - y) * 8;
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(row[x], fb.Row(y)[x]) << x << "," << y;
    }
}

TEST(FramebufferTest, SaveBmpReportsAFileThatCannotBeWritten) {
    TempTree tmp;
    Framebuffer fb;
    fb.Allocate(2, 2, 32);
    // A missing directory and a path that names a directory both make SaveBmp return false.
    EXPECT_FALSE(fb.SaveBmp(tmp.Path("no/such/dir/x.bmp")));
    EXPECT_FALSE(fb.SaveBmp(tmp.root()));  // a directory, not a file
}

}  // namespace
}  // namespace korvel::platform
