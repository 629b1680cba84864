/*
 * Tests icon checking and conversion: CheckIcon classifies a file's bytes as accepted or as one
 * numbered error, keeping a kIconImageSize image only on success; LoadIconFile does the same for a
 * path and reports file errors. IconPixels turns an accepted image into 32×32 ARGB pixels, top row
 * first, and EncodePng writes such pixels as a PNG. Inputs are built in memory by IconFile and
 * Starting.
 */
#include "exebind/icon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common/bytes.h"
#include "support/temp_dir.h"

namespace korvel::exebind {
namespace {

using korvel::testing::TempDir;

// A 32×32 icon of `bits` bits per pixel, `width` × `height`/2 pixels, as a one-entry icon
// file: palette entry i is (i*16, 255-i*16, i), pixel (x, y) has colour (x + y) % 16 and
// the mask clears the left column.
std::vector<uint8_t> IconFile(int width = 32, int height = 64, int bits = 4,
                              uint32_t header_size = 40) {
    // Layout: a directory header with type 1 at offset 2 and count 1 at 4, one entry with width,
    // height/2, image size at 14 and image offset 22 at 18, then the image at 22. The image holds
    // a 40-byte header, 16 palette entries of four bytes from 40, 4-bit pixel rows of 16 bytes
    // from 104, and 4-byte mask rows from 616.
    std::vector<uint8_t> f(22 + kIconImageSize, 0);
    StoreLE16(&f[2], 1);
    StoreLE16(&f[4], 1);
    f[6] = static_cast<uint8_t>(width);
    f[7] = static_cast<uint8_t>(height / 2);
    StoreLE32(&f[14], kIconImageSize);
    StoreLE32(&f[18], 22);
    uint8_t* h = &f[22];
    StoreLE32(h, header_size);
    StoreLE32(h + 4, static_cast<uint32_t>(width));
    StoreLE32(h + 8, static_cast<uint32_t>(height));
    StoreLE16(h + 12, 1);
    StoreLE16(h + 14, static_cast<uint16_t>(bits));
    for (int i = 0; i < 16; ++i) {
        h[40 + 4 * i] = static_cast<uint8_t>(i);                 // blue
        h[40 + 4 * i + 1] = static_cast<uint8_t>(255 - 16 * i);  // green
        h[40 + 4 * i + 2] = static_cast<uint8_t>(16 * i);        // red
    }
    for (int y = 0; y < 32; ++y) {
        // Rows are stored bottom row first, so row y is written at slot 31 - y.
        uint8_t* row = h + 104 + 16 * (31 - y);
        for (int x = 0; x < 32; ++x) {
            const int c = (x + y) % 16;
            // Even x goes in the high nibble and odd x in the low; at y = 0, pixels 0 and 1 make
            // the byte 0x01.
            row[x / 2] |= static_cast<uint8_t>(x & 1 ? c : c << 4);
        }
        // Setting the top bit of each mask row marks column 0, which the pixel test expects to
        // come out as 0.
        h[616 + 4 * (31 - y)] = 0x80;
    }
    return f;
}

// 900 zero bytes with a two-byte tag at offset 0 and, if given, another at offset 14.
std::vector<uint8_t> Starting(const char* first, const char* at14) {
    std::vector<uint8_t> f(900, 0);
    std::memcpy(f.data(), first, 2);
    if (at14) std::memcpy(f.data() + 14, at14, 2);
    return f;
}

// Each case expects one exact code, and an image only on success; every failure code has a
// non-empty text, and two codes share one text.
TEST(Icon, ChecksEveryKindOfFile) {
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        uint32_t error;
    };
    const std::vector<Case> cases = {
        {"32x32 16-colour icon", [] { return IconFile(); }, kIconOk},
        {"OS/2 icon", [] { return Starting("CI", nullptr); }, 512},
        {"OS/2 array of icons", [] { return Starting("BA", "CI"); }, 512},
        {"OS/2 array of bitmaps", [] { return Starting("BA", "BM"); }, 513},
        {"OS/2 array of something else", [] { return Starting("BA", "XX"); }, 514},
        {"Windows bitmap", [] { return Starting("BM", "\x28\x00"); }, 515},
        {"OS/2 bitmap", [] { return Starting("BM", "\x0c\x00"); }, 513},
        {"bitmap of unknown header", [] { return Starting("BM", "\x40\x00"); }, 516},
        {"256-colour icon", [] { return IconFile(32, 64, 8); }, 517},
        {"monochrome icon", [] { return IconFile(32, 64, 1); }, 517},
        {"16x16 icon", [] { return IconFile(16, 32); }, 518},
        {"48x48 icon", [] { return IconFile(48, 96); }, 518},
        {"image header of another size", [] { return IconFile(32, 64, 4, 108); }, 519},
        {"765 bytes",
         [] {
             auto f = IconFile();
             f.resize(765);
             return f;
         },
         519},
        {"image offset past what was read",
         [] {
             auto f = IconFile();
             StoreLE32(&f[18], 900);
             return f;
         },
         519},
        {"image offset pointing at something else",
         [] {
             // Padded to kIconReadLimit so that offset 100 lies inside the bytes read, yet only
             // zeros are found there.
             auto f = IconFile();
             f.resize(kIconReadLimit, 0);
             StoreLE32(&f[18], 100);
             return f;
         },
         519},
        {"cursor file",
         [] {
             auto f = IconFile();
             // Type 2 in the directory header is not accepted as an icon and gets the same code as
             // plain text.
             f[2] = 2;
             return f;
         },
         520},
        {"text", [] { return std::vector<uint8_t>(800, 'x'); }, 520},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IconCheck r = CheckIcon(c.make());
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.image.size(), c.error == kIconOk ? kIconImageSize : 0u);
        if (c.error != kIconOk) {
            EXPECT_FALSE(IconErrorText(c.error).empty());
        }
    }
    EXPECT_EQ(IconErrorText(514), IconErrorText(516));
    EXPECT_EQ(IconErrorText(518), "Icon must have size of 32x32 pixel.");
}

TEST(Icon, LoadsFromAFileOrNamesTheFileError) {
    TempDir dir;
    IconCheck ok = LoadIconFile(dir.Write("APP.ICO", IconFile()));
    EXPECT_EQ(ok.error, kIconOk);
    EXPECT_TRUE(IsIconImage(ok.image));
    IconCheck missing = LoadIconFile(dir.file("none.ico"));
    EXPECT_TRUE(missing.file_error);
    EXPECT_EQ(missing.error, 2u);
}

TEST(Icon, PixelsFollowPaletteAndMaskTopRowFirst) {
    IconCheck r = CheckIcon(IconFile());
    ASSERT_EQ(r.error, kIconOk);
    auto px = IconPixels(r.image);
    for (int y : {0, 5, 31}) {
        EXPECT_EQ(px[static_cast<size_t>(y) * 32], 0u) << "masked column, row " << y;
        for (int x : {1, 17, 31}) {
            // Expected ARGB from the palette: opaque, red 16c, green 255 - 16c, blue c; at x = 17,
            // y = 5, c is 6, giving 0xFF609F06.
            const uint32_t c = static_cast<uint32_t>((x + y) % 16);
            EXPECT_EQ(px[static_cast<size_t>(y) * 32 + x],
                      0xFF000000u | (16 * c) << 16 | (255 - 16 * c) << 8 | c)
                << x << "," << y;
        }
    }
}

TEST(Icon, PngCarriesThePixels) {
    const uint32_t pixels[] = {0xFF102030, 0x00000000, 0x80FFFFFF, 0xFF000001};
    auto png = EncodePng(pixels, 2, 2);
    ASSERT_GT(png.size(), 8u + 25 + 12);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
    // IHDR stores the width big-endian, so its low byte is the fourth byte of the field.
    EXPECT_EQ(png[16 + 3], 2);  // width
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);  // RGBA
    // The IDAT chunk holds a stored block: filter byte, then R G B A per pixel.
    const std::string s(png.begin(), png.end());
    const size_t idat = s.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // Skips the chunk type, a 2-byte zlib header and a 5-byte stored-block header. Each row then
    // starts with filter byte 0 and stores every pixel as R G B A, so 0xFF102030 becomes 10 20 30
    // FF.
    const uint8_t* raw = png.data() + idat + 4 + 2 + 5;
    const uint8_t expected[] = {0, 0x10, 0x20, 0x30, 0xFF, 0, 0, 0, 0,
                                0, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 1, 0xFF};
    EXPECT_EQ(std::memcmp(raw, expected, sizeof expected), 0);
    EXPECT_EQ(s.substr(s.size() - 8, 4), "IEND");
    // The IEND chunk's CRC is a constant of the format: a wrong CRC routine shows here.
    EXPECT_EQ(LoadLE32(png.data() + png.size() - 4), 0x826042AEu);
}

}  // namespace
}  // namespace korvel::exebind
