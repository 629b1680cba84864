// The picture readers on files the tests write themselves: every pixel decoded is
// compared with the picture the file was made from.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "common/bytes.h"
#include "runtime/graphics/pictures/commands.h"
#include "runtime/graphics/pictures/picture.h"

namespace korvel::pictures {
namespace {

// A source picture: indexes (or colours 0x00RRGGBB for true colour) row by row from the top.
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> px;
    // Pixels are stored row-major with no bounds check: pixel x,y is px[y * width + x].
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y * width + x)]; }
};

// A fixed seed gives the same picture on every run. Each value is below `modulo`, so 256 gives
// indexes and 1 << 24 gives 0x00RRGGBB colours.
Image Pattern(int w, int h, uint32_t modulo, uint32_t seed = 1) {
    Image img{w, h, {}};
    std::mt19937 rng(seed);
    for (int i = 0; i < w * h; ++i)
        img.px.push_back(static_cast<uint32_t>(rng() % modulo));
    return img;
}

// The colour table that every writer here uses: red is 7i and blue 3i, each wrapped to a byte, and
// green is 255 - i. Entry 1 is 0x07FE03 and entry 200 is 0x783758.
uint32_t TableColor(int i) {
    return static_cast<uint32_t>((i * 7 & 255) << 16 | (255 - i) << 8 | (i * 3 & 255));
}

// Wraps the bytes in a memory source and decodes them into `pic`, returning the decoder's result
// flags and error codes.
DecodeResult DecodeFile(const std::vector<uint8_t>& file, Picture& pic) {
    progfile::MemorySource src(file);
    return Decode(src, pic);
}

// Indexed pictures hold one byte per pixel, rows from the top with no padding. ASSERT stops at the
// first wrong pixel, so a broken decoder produces one message.
void ExpectIndexes(const Picture& pic, const Image& img) {
    ASSERT_EQ(pic.bits, 8);
    ASSERT_EQ(pic.width, img.width);
    ASSERT_EQ(pic.height, img.height);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            ASSERT_EQ(pic.pixels[static_cast<size_t>(y * img.width + x)], img.at(x, y))
                << "at " << x << "," << y;
}

// True colour takes three bytes per pixel in blue, green, red order, compared here as 0x00RRGGBB.
void ExpectColors(const Picture& pic, const Image& img) {
    ASSERT_EQ(pic.bits, 24);
    ASSERT_EQ(pic.width, img.width);
    ASSERT_EQ(pic.height, img.height);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const uint8_t* p = pic.pixels.data() + 3 * static_cast<size_t>(y * img.width + x);
            ASSERT_EQ((uint32_t{p[2]} << 16) | (p[1] << 8) | p[0], img.at(x, y))
                << "at " << x << "," << y;
        }
}

// --- BMP ------------------------------------------------------------------------------

struct BmpOptions {
    int bits = 8;
    // 0 stores pixels plainly, 1 is RLE8 and 2 is RLE4.
    uint32_t compression = 0;
    bool top_down = false;
    bool core = false;  // OS/2 12-byte header
};

// Encodes rows bottom-up: equal pixels as count and index, other stretches in absolute mode. Each
// row ends with the escape 0,0 and the picture with 0,1.
std::vector<uint8_t> Rle8(const Image& img) {
    ByteWriter w;
    for (int y = img.height - 1; y >= 0; --y) {
        int x = 0;
        while (x < img.width) {
            int run = 1;
            while (x + run < img.width && run < 255 && img.at(x + run, y) == img.at(x, y))
                ++run;
            // Absolute mode needs at least three pixels, because the values 0, 1 and 2 after a
            // zero are escapes. A lone pixel with fewer than three left therefore goes as a run of
            // one.
            if (run >= 2 || img.width - x < 3) {
                w.U8(static_cast<uint8_t>(run));
                w.U8(static_cast<uint8_t>(img.at(x, y)));
                x += run;
                continue;
            }
            // A literal stretch up to the next run of two.
            int n = 0;
            // Stops before a pixel that equals its right neighbour, so that pair can start a run.
            while (x + n < img.width && n < 255 &&
                   !(x + n + 1 < img.width && img.at(x + n, y) == img.at(x + n + 1, y)))
                ++n;
            // A stretch of one or two is widened to three, taking in pixels that could have
            // started a run. The data stays correct: the row 1 2 2 7 becomes the literal 1 2 2 and
            // then a run of one 7.
            if (n < 3) n = 3 > img.width - x ? img.width - x : 3;
            w.U8(0);
            w.U8(static_cast<uint8_t>(n));
            for (int i = 0; i < n; ++i)
                w.U8(static_cast<uint8_t>(img.at(x + i, y)));
            // Absolute stretches are padded to an even number of bytes.
            if (n & 1) w.U8(0);
            x += n;
        }
        w.U8(0);
        w.U8(0);
    }
    w.U8(0);
    w.U8(1);
    return w.bytes();
}

// Every packet is an encoded run of one or two pixels, the first in the high nibble, so values
// must be below 16. The row 3 9 4 becomes 2,0x39 then 1,0x40.
std::vector<uint8_t> Rle4(const Image& img) {
    // Encoded runs of two alternating values per pair, enough to cover the format.
    ByteWriter w;
    for (int y = img.height - 1; y >= 0; --y) {
        int x = 0;
        while (x < img.width) {
            const int n = std::min(2, img.width - x);
            const uint32_t a = img.at(x, y), b = n > 1 ? img.at(x + 1, y) : 0;
            w.U8(static_cast<uint8_t>(n));
            w.U8(static_cast<uint8_t>(a << 4 | b));
            x += n;
        }
        w.U8(0);
        w.U8(0);
    }
    w.U8(0);
    w.U8(1);
    return w.bytes();
}

// The pixels are built first because the file header needs their size. Then come the file header,
// the core or 40-byte header, the colour table and the pixels.
std::vector<uint8_t> WriteBmp(const Image& img, const BmpOptions& o) {
    // Indexed depths get a full table of 2^bits entries; 24 and 32 bits have none.
    const int colors = o.bits <= 8 ? 1 << o.bits : 0;
    std::vector<uint8_t> pixels;
    if (o.compression == 1) {
        pixels = Rle8(img);
    } else if (o.compression == 2) {
        pixels = Rle4(img);
    } else {
        // Rows pad to four bytes: 19 pixels at one bit need 3 bytes and get 4, and 5 pixels at 24
        // bits need 15 and get 16.
        const size_t stride = ((static_cast<size_t>(o.bits) * img.width + 31) / 32) * 4;
        for (int r = 0; r < img.height; ++r) {
            // Without top_down, the bottom picture row is written first.
            const int y = o.top_down ? r : img.height - 1 - r;
            std::vector<uint8_t> row(stride, 0);
            for (int x = 0; x < img.width; ++x) {
                const uint32_t v = img.at(x, y);
                switch (o.bits) {
                    case 1:
                        // The leftmost pixel is the top bit of its byte, so pixel 9 lands in bit 6
                        // of byte 1.
                        row[x / 8] |= static_cast<uint8_t>(v << (7 - x % 8));
                        break;
                    case 4:
                        // Even pixels take the high nibble, odd ones the low.
                        row[x / 2] |= static_cast<uint8_t>(x % 2 ? v : v << 4);
                        break;
                    case 8:
                        row[x] = static_cast<uint8_t>(v);
                        break;
                    case 24:
                        // Blue, green and red are taken from the low byte of the 0x00RRGGBB value
                        // upward.
                        row[3 * x] = static_cast<uint8_t>(v);
                        row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
                        row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
                        break;
                    case 32:
                        // The fourth byte is the value's top byte, which is 0 for these colours.
                        StoreLE32(&row[4 * x], v);
                        break;
                }
            }
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
    }
    // The core header is 12 bytes and the other form 40. A core table entry has no fourth byte.
    const size_t header = o.core ? 12 : 40;
    const size_t table = static_cast<size_t>(colors) * (o.core ? 3 : 4);
    ByteWriter w;
    w.Bytes(std::string_view("BM"));
    // File size and two reserved words, then the offset of the pixels past both headers and the
    // table.
    w.U32(static_cast<uint32_t>(14 + header + table + pixels.size()));
    w.U32(0);
    w.U32(static_cast<uint32_t>(14 + header + table));
    w.U32(static_cast<uint32_t>(header));
    if (o.core) {
        // The core header holds 16-bit sizes and no sign, so it cannot mark rows as top-down.
        w.U16(static_cast<uint16_t>(img.width));
        w.U16(static_cast<uint16_t>(img.height));
        w.U16(1);
        w.U16(static_cast<uint16_t>(o.bits));
    } else {
        w.I32(img.width);
        // A negative height marks top-down rows.
        w.I32(o.top_down ? -img.height : img.height);
        w.U16(1);
        w.U16(static_cast<uint16_t>(o.bits));
        w.U32(o.compression);
        // Image size, then resolution, colours used and important colours, all 0, so the whole
        // table counts.
        w.U32(static_cast<uint32_t>(pixels.size()));
        w.U32(0);
        w.U32(0);
        w.U32(0);
        w.U32(0);
    }
    // Table entries go out blue, green, red, with a zero byte added in the 40-byte form.
    for (int i = 0; i < colors; ++i) {
        const uint32_t c = TableColor(i);
        w.U8(static_cast<uint8_t>(c));
        w.U8(static_cast<uint8_t>(c >> 8));
        w.U8(static_cast<uint8_t>(c >> 16));
        if (!o.core) w.U8(0);
    }
    w.Bytes(pixels);
    return w.bytes();
}

struct BmpCase {
    const char* name;
    BmpOptions options;
    int width, height;
};

class BmpTest : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BmpTest, DecodesEveryPixel) {
    const BmpCase& c = GetParam();
    const bool indexed = c.options.bits <= 8;
    // Runs of equal pixels give the run-length encoders something to compress.
    Image img = Pattern(c.width, c.height, indexed ? 1u << c.options.bits : 1u << 24);
    // Each ninth pixel is copied into the three after it, giving runs of four for the encoders.
    // The bound keeps i + 3 inside the picture.
    for (size_t i = 0; i + 4 < img.px.size(); i += 9)
        img.px[i + 1] = img.px[i + 2] = img.px[i + 3] = img.px[i];
    Picture pic;
    const DecodeResult r = DecodeFile(WriteBmp(img, c.options), pic);
    ASSERT_TRUE(r.has_picture);
    EXPECT_EQ(r.runtime_error, 0u);
    EXPECT_EQ(r.file_error, 0u);
    if (indexed) {
        ExpectIndexes(pic, img);
        // Entry 1 and the last entry check that the table was read in full and in the right byte
        // order.
        EXPECT_EQ(pic.colors[1], TableColor(1));
        EXPECT_EQ(pic.colors[(1 << c.options.bits) - 1], TableColor((1 << c.options.bits) - 1));
    } else {
        ExpectColors(pic, img);
    }
}

// Widths such as 19, 7, 13 and 5 leave padding at the end of each row. The two core cases read
// 3-byte table entries.
INSTANTIATE_TEST_SUITE_P(Formats, BmpTest,
                         ::testing::Values(BmpCase{"bits1", {1, 0, false, false}, 19, 5},
                                           BmpCase{"bits4", {4, 0, false, false}, 7, 4},
                                           BmpCase{"bits8", {8, 0, false, false}, 13, 6},
                                           BmpCase{"bits8TopDown", {8, 0, true, false}, 5, 3},
                                           BmpCase{"bits24", {24, 0, false, false}, 5, 4},
                                           BmpCase{"bits32", {32, 0, false, false}, 3, 3},
                                           BmpCase{"rle8", {8, 1, false, false}, 21, 5},
                                           BmpCase{"rle4", {4, 2, false, false}, 9, 4},
                                           BmpCase{"os2Core8", {8, 0, false, true}, 6, 2},
                                           BmpCase{"os2Core4", {4, 0, false, true}, 3, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Bmp, RunLengthJumpLeavesSkippedPixelsAtZero) {
    // 4 x 3: row 0 (bottom) "5 5", then a jump 1 right and 1 up, then 2 x "7", end.
    Image img{4, 3, {}};
    const std::vector<uint8_t> rle = {2, 5, 0, 2, 1, 1, 2, 7, 0, 1};
    BmpOptions o{8, 1, false, false};
    img.px.assign(12, 0);
    // WriteBmp supplies headers and a table for an all-zero 4 × 3 picture. Its run-length data is
    // then cut off and the hand-made codes are put at the same offset.
    std::vector<uint8_t> file = WriteBmp(img, o);
    file.resize(file.size() - Rle8(img).size());
    file.insert(file.end(), rle.begin(), rle.end());
    Picture pic;
    ASSERT_TRUE(DecodeFile(file, pic).has_picture);
    // Top row untouched; the jump leads from x 2 of the bottom row to x 3 of the middle
    // row, where the second run is cut at the right edge.
    EXPECT_EQ(pic.pixels, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 7, 5, 5, 0, 0}));
}

TEST(Bmp, HeaderSize56IsNotAPicture) {
    // The default options give an 8-bit plain file; only the header size field at 14 is changed.
    std::vector<uint8_t> file = WriteBmp(Pattern(2, 2, 256), {});
    StoreLE32(&file[14], 56);
    Picture pic;
    EXPECT_EQ(DecodeFile(file, pic).runtime_error, kErrUnknownPicture);
}

TEST(Bmp, BitmapArrayWithoutEmbeddedBitmapIs441) {
    ByteWriter w;
    w.Bytes(std::string_view("BA"));
    // The array header: size 40, next-array offset 0 and two zero display sizes.
    w.U32(40);
    w.U32(0);
    w.U16(0);
    w.U16(0);
    // At 14, where the embedded file header would begin, "XX" takes the place of its signature.
    w.Bytes(std::string_view("XX"));
    w.Zeros(40);
    Picture pic;
    EXPECT_EQ(DecodeFile(w.bytes(), pic).runtime_error, kErrUnknownBitmap);
}

TEST(Bmp, BitmapArrayFindsTheEmbeddedCoreBitmap) {
    const Image img = Pattern(4, 3, 256);
    ByteWriter w;
    // The array's own 14-byte header comes first, and the core BMP follows it whole.
    w.Bytes(std::string_view("BA"));
    w.U32(0);
    w.U32(0);  // the embedded file header follows at 14
    w.U16(0);
    w.U16(0);
    std::vector<uint8_t> bmp = WriteBmp(img, {8, 0, false, true});
    StoreLE32(&bmp[10], LoadLE32(&bmp[10]) + 14);  // offsets count from the array's start
    w.Bytes(bmp);
    Picture pic;
    ASSERT_TRUE(DecodeFile(w.bytes(), pic).has_picture);
    ExpectIndexes(pic, img);
}

// --- GIF ------------------------------------------------------------------------------

// Least significant bit first, cut into sub-blocks of up to 255 bytes.
class BitPacker {
  public:
    // Adds `width` bits of `code` above those still pending and sends out every full byte. At most
    // 7 bits wait, so widths up to 12 fit the 32-bit accumulator. Put(4, 3) then Put(1, 3) leave
    // 001100 pending.
    void Put(int code, int width) {
        acc_ |= static_cast<uint32_t>(code) << bits_;
        bits_ += width;
        while (bits_ >= 8) {
            bytes_.push_back(static_cast<uint8_t>(acc_));
            acc_ >>= 8;
            bits_ -= 8;
        }
    }
    // Sends the last partial byte, then cuts the stream into length-prefixed sub-blocks of at most
    // 255 bytes and ends with a zero-length block. 300 bytes become blocks of 255 and 45.
    std::vector<uint8_t> Blocks() {
        if (bits_ > 0) bytes_.push_back(static_cast<uint8_t>(acc_));
        std::vector<uint8_t> out;
        for (size_t i = 0; i < bytes_.size(); i += 255) {
            const size_t n = std::min<size_t>(255, bytes_.size() - i);
            out.push_back(static_cast<uint8_t>(n));
            out.insert(out.end(), bytes_.begin() + static_cast<ptrdiff_t>(i),
                       bytes_.begin() + static_cast<ptrdiff_t>(i + n));
        }
        out.push_back(0);
        return out;
    }

  private:
    std::vector<uint8_t> bytes_;
    uint32_t acc_ = 0;
    int bits_ = 0;
};

// Counts the bits needed to write n: 0 for 0, 8 for 255 and 9 for 256.
int BitLength(int n) {
    int b = 0;
    while (n > 0)
        ++b, n >>= 1;
    return b;
}

// A plain LZW encoder: a clear code first, another whenever the table is full or
// `clear_every` codes have gone out.
std::vector<uint8_t> Lzw(const std::vector<uint8_t>& data, int min_size, int clear_every,
                         bool end_code = true) {
    // The clear code is 2^min_size and the end code is one above it, so new strings start at clear
    // + 2.
    const int clear = 1 << min_size;
    BitPacker out;
    std::map<std::pair<int, int>, int> table;
    int next = clear + 2;
    // Codes go out with enough bits for the highest code assigned so far, at least min_size + 1
    // and at most 12. With min_size 8 and next 258 that is 9 bits; once next reaches 513 it is 10.
    auto width = [&] { return std::min(12, std::max(min_size + 1, BitLength(next - 1))); };
    // The data starts with a clear, so the decoder's table starts from the single values.
    out.Put(clear, min_size + 1);
    int prefix = -1;
    int emitted = 0;
    for (uint8_t v : data) {
        // The first value only starts a string.
        if (prefix < 0) {
            prefix = v;
            continue;
        }
        // A known string is extended. Otherwise the string so far is sent, prefix plus v gets the
        // next code, and v starts a new string.
        auto it = table.find({prefix, v});
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        out.Put(prefix, width());
        ++emitted;
        table[{prefix, v}] = next++;
        prefix = v;
        // When the table fills at 4096 codes, or the count of codes sent reaches a multiple of
        // `clear_every`, a clear goes out at the current width and the table starts over.
        if (next == 4096 || (clear_every > 0 && emitted % clear_every == 0)) {
            out.Put(clear, width());
            table.clear();
            next = clear + 2;
        }
    }
    // Sends the last string. Counting it in `next` sizes the end code for the table as it stands
    // after that code.
    if (prefix >= 0) {
        out.Put(prefix, width());
        ++next;
    }
    if (end_code) out.Put(clear + 1, width());
    return out.Blocks();
}

struct GifOptions {
    int table_bits = 8;  // global table of 2^bits colours
    // The LZW minimum code size written before the data; it may differ from table_bits.
    int min_size = 8;
    bool interlaced = false;
    // 0 means a clear is sent only when the table fills.
    int clear_every = 0;
    // Adds a comment extension and an application extension before the image.
    bool extensions = false;
};

// Writes a GIF89a file with a global table and one image. The pixels are ordered first, so the
// interlaced case sends its rows pass by pass.
std::vector<uint8_t> WriteGif(const Image& img, const GifOptions& o) {
    std::vector<uint8_t> order;
    std::vector<int> rows;
    if (o.interlaced) {
        // The four interlace passes take every eighth row from 0, every eighth from 4, every
        // fourth from 2 and every second from 1. Thirteen rows go 0 8, 4 12, 2 6 10, then 1 3 5 7
        // 9 11.
        const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int p = 0; p < 4; ++p)
            for (int y = start[p]; y < img.height; y += step[p])
                rows.push_back(y);
    } else {
        for (int y = 0; y < img.height; ++y)
            rows.push_back(y);
    }
    for (int y : rows)
        for (int x = 0; x < img.width; ++x)
            order.push_back(static_cast<uint8_t>(img.at(x, y)));
    ByteWriter w;
    w.Bytes(std::string_view("GIF89a"));
    w.U16(static_cast<uint16_t>(img.width + 10));  // the screen is larger than the image
    w.U16(static_cast<uint16_t>(img.height + 10));
    // The global table flag, with the table's size of 2^table_bits stored as table_bits - 1 in the
    // low bits. The background and aspect bytes are 0.
    w.U8(static_cast<uint8_t>(0x80 | (o.table_bits - 1)));
    w.U8(0);
    w.U8(0);
    // Table entries go out in red, green, blue order.
    for (int i = 0; i < (1 << o.table_bits); ++i) {
        const uint32_t c = TableColor(i);
        w.U8(static_cast<uint8_t>(c >> 16));
        w.U8(static_cast<uint8_t>(c >> 8));
        w.U8(static_cast<uint8_t>(c));
    }
    if (o.extensions) {
        // A comment in two sub-blocks and an application block.
        w.U8('!'), w.U8(0xFE), w.U8(3), w.Bytes(std::string_view("abc")), w.U8(2),
            w.Bytes(std::string_view("de")), w.U8(0);
        w.U8('!'), w.U8(0xFF), w.U8(11), w.Bytes(std::string_view("NETSCAPE2.0")), w.U8(3), w.U8(1),
            w.U16(0), w.U8(0);
    }
    // The image descriptor sits at left 3, top 4 inside the larger screen, and its only flag is
    // interlacing, 0x40.
    w.U8(',');
    w.U16(3);
    w.U16(4);
    w.U16(static_cast<uint16_t>(img.width));
    w.U16(static_cast<uint16_t>(img.height));
    w.U8(o.interlaced ? 0x40 : 0);
    w.U8(static_cast<uint8_t>(o.min_size));
    w.Bytes(Lzw(order, o.min_size, o.clear_every));
    // ';' ends the file.
    w.U8(';');
    return w.bytes();
}

struct GifCase {
    const char* name;
    GifOptions options;
    int width, height;
    uint32_t colors;
};

class GifTest : public ::testing::TestWithParam<GifCase> {};

TEST_P(GifTest, DecodesEveryPixel) {
    const GifCase& c = GetParam();
    const Image img = Pattern(c.width, c.height, c.colors);
    Picture pic;
    const DecodeResult r = DecodeFile(WriteGif(img, c.options), pic);
    ASSERT_TRUE(r.has_picture);
    EXPECT_EQ(r.runtime_error, 0u);
    ExpectIndexes(pic, img);
    // The colour count follows the table written, not the values the pixels use.
    EXPECT_EQ(pic.color_count, 1 << c.options.table_bits);
    EXPECT_EQ(pic.colors[1], TableColor(1));
}

// small uses a 4-colour table; interlaced also carries the extensions; interlacedOneRow has a
// single row, which only the first pass contains.
INSTANTIATE_TEST_SUITE_P(
    Variants, GifTest,
    ::testing::Values(GifCase{"small", {2, 2, false, 0, false}, 5, 3, 4},
                      // Random bytes fill the 4096-entry table: widths 9..12 and a clear when full.
                      GifCase{"tableFull", {8, 8, false, 0, false}, 120, 70, 256},
                      GifCase{"clearsMidway", {4, 4, false, 37, false}, 31, 17, 16},
                      GifCase{"interlaced", {4, 4, true, 0, true}, 9, 13, 16},
                      GifCase{"interlacedOneRow", {1, 2, true, 0, false}, 6, 1, 2},
                      // The code size of the data counts, not the colour table's.
                      GifCase{"codeSizeAboveTable", {1, 5, false, 0, false}, 11, 4, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Gif, InterlacedEqualsItsPlainTwin) {
    // 21 rows reach all four passes, and the decoder must put them back in display order.
    const Image img = Pattern(10, 21, 256, 7);
    Picture a, b;
    DecodeFile(WriteGif(img, {8, 8, true, 0, false}), a);
    DecodeFile(WriteGif(img, {8, 8, false, 0, false}), b);
    EXPECT_EQ(a.pixels, b.pixels);
}

TEST(Gif, CodePastTheTableEndsDecodingAndKeepsTheRest) {
    // Eight 2-bit pixels. Minimum code size 2 gives clear 4, end 5 and codes of 3 bits.
    const Image img = Pattern(4, 2, 4);
    std::vector<uint8_t> order(img.px.begin(), img.px.end());
    BitPacker p;
    p.Put(4, 3);  // clear
    p.Put(static_cast<int>(img.px[0]), 3);
    p.Put(static_cast<int>(img.px[1]), 3);
    p.Put(7, 3);   // the next free code is 7 after two codes: 7 is legal...
    p.Put(15, 4);  // ...but 15 is beyond it
    std::vector<uint8_t> file = WriteGif(img, {2, 2, false, 0, false});
    // 13 header bytes, a 4-entry table of 12 bytes, the 10-byte descriptor and the code size byte
    // put the data at 36. The file is cut there, with no trailer after the blocks.
    const size_t data_at = 13 + 12 + 10 + 1;
    file.resize(data_at);
    const std::vector<uint8_t> blocks = p.Blocks();
    file.insert(file.end(), blocks.begin(), blocks.end());
    Picture pic;
    const DecodeResult r = DecodeFile(file, pic);
    ASSERT_TRUE(r.has_picture);
    EXPECT_EQ(r.runtime_error, 0u);
    // The first two data codes give pixels 0 and 1, and after the second the decoder adds entry 6.
    // Code 7, not yet in the table, is the previous string px1 plus its own first pixel, which
    // fills pixels 2 and 3. The table then reaches 8, codes widen to four bits, and 15 lies beyond
    // it.
    EXPECT_EQ(pic.pixels[0], img.px[0]);
    EXPECT_EQ(pic.pixels[1], img.px[1]);
    // Code 7 = code 6 plus its own first pixel: px1, px1? No: 6 is (px0,px1); 7 repeats the
    // previous string (px1) and its first pixel.
    EXPECT_EQ(pic.pixels[2], img.px[1]);
    EXPECT_EQ(pic.pixels[3], img.px[1]);
    EXPECT_EQ(pic.pixels[4], 0);  // never decoded
}

// --- PCX ------------------------------------------------------------------------------

std::vector<uint8_t> WritePcx(const Image& img, int planes, int line_bytes, int bits = 8) {
    // Manufacturer 10, version 5, run-length encoding 1, then the bits per pixel.
    ByteWriter w;
    w.U8(10), w.U8(5), w.U8(1), w.U8(static_cast<uint8_t>(bits));
    // The window starts at 2,3, so width and height come out as xmax - xmin + 1 and ymax - ymin +
    // 1.
    w.U16(2), w.U16(3);
    w.U16(static_cast<uint16_t>(2 + img.width - 1)),
        w.U16(static_cast<uint16_t>(3 + img.height - 1));
    // Byte 65 holds the plane count and bytes 66–67 the bytes per plane line. The rest of the
    // 128-byte header stays zero.
    w.Zeros(65 - w.size());
    w.U8(static_cast<uint8_t>(planes));
    w.U16(static_cast<uint16_t>(line_bytes));
    w.Zeros(128 - w.size());
    for (int y = 0; y < img.height; ++y) {
        std::vector<uint8_t> row;
        for (int p = 0; p < planes; ++p)
            for (int x = 0; x < line_bytes; ++x) {
                // Bytes past the width in a plane line get 0x5A, so a decoder that shows them
                // produces wrong pixels.
                const uint32_t v = x < img.width ? img.at(x, y) : 0x5A5A5A;
                // With three planes, plane 0 takes red, plane 1 green and plane 2 blue of each
                // pixel.
                row.push_back(static_cast<uint8_t>(planes == 3 ? v >> (16 - 8 * p) : v));
            }
        // Runs of up to 63; values of 192 and above always as a run.
        for (size_t i = 0; i < row.size();) {
            // Runs are found over the whole row, so one may cross from one plane line into the
            // next.
            size_t n = 1;
            while (i + n < row.size() && n < 63 && row[i + n] == row[i])
                ++n;
            if (n > 1 || row[i] >= 192) {
                // The count byte has its top two bits set and the count in the low six, so nine is
                // 0xC9.
                w.U8(static_cast<uint8_t>(192 | n));
            }
            w.U8(row[i]);
            i += n;
        }
    }
    // Single-plane files end with the marker 12 and 256 RGB triples.
    if (planes == 1) {
        w.U8(12);
        for (int i = 0; i < 256; ++i) {
            const uint32_t c = TableColor(i);
            w.U8(static_cast<uint8_t>(c >> 16)), w.U8(static_cast<uint8_t>(c >> 8)),
                w.U8(static_cast<uint8_t>(c));
        }
    }
    return w.bytes();
}

TEST(Pcx, EightBitsWithTheTableAtTheEnd) {
    Image img = Pattern(13, 7, 256);
    // Blocks of nine 200s every 20 pixels. 200 is at least 192, so every one of its runs goes
    // through the count byte.
    for (size_t i = 0; i + 80 < img.px.size(); i += 20)
        std::fill_n(img.px.begin() + static_cast<ptrdiff_t>(i), 9, 200u);
    Picture pic;
    // 14 bytes per line for 13 pixels leaves one filler byte per row.
    const DecodeResult r = DecodeFile(WritePcx(img, 1, 14), pic);
    ASSERT_TRUE(r.has_picture);
    EXPECT_EQ(r.file_error, 0u);
    ExpectIndexes(pic, img);
    EXPECT_EQ(pic.colors[200], TableColor(200));
}

TEST(Pcx, ThreePlanesUseOnlyTheWidthOfEachPlaneLine) {
    // 101 pixels with 102 bytes per plane line: the spare byte must not shear the rows.
    const Image img = Pattern(101, 3, 1u << 24);
    Picture pic;
    ASSERT_TRUE(DecodeFile(WritePcx(img, 3, 102), pic).has_picture);
    ExpectColors(pic, img);
}

TEST(Pcx, FourBitsOnePlaneIsNotSupported) {
    Picture pic;
    // Four bits in one plane is refused with the format error.
    EXPECT_EQ(DecodeFile(WritePcx(Pattern(4, 2, 16), 1, 4, 4), pic).runtime_error, kErrPcxFormat);
}

TEST(Pcx, RunPastTheRowEndIsDropped) {
    // 3 x 2, 4 bytes per line: one run of 10 covers row 0; row 1 starts fresh.
    const Image img = Pattern(3, 2, 8);
    std::vector<uint8_t> file = WritePcx(img, 1, 4);
    // Only the header is kept: the hand-made data replaces the rows, and no table follows.
    file.resize(128);
    for (uint8_t b :
         {uint8_t{192 | 10}, uint8_t{9}, uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4}})
        file.push_back(b);
    Picture pic;
    ASSERT_TRUE(DecodeFile(file, pic).has_picture);
    // Row 0 takes three 9s plus one filler byte from the run, and the rest of the run is dropped.
    // Row 1 reads 1 2 3 4, its fourth byte filler again.
    EXPECT_EQ(pic.pixels, (std::vector<uint8_t>{9, 9, 9, 1, 2, 3}));
}

// --- Targa ----------------------------------------------------------------------------

std::vector<uint8_t> WriteTga(const Image& img, int type, int depth, bool top_down, bool mapped) {
    ByteWriter w;
    w.U8(2);  // id length
    // Colour map type 1 when a table follows.
    w.U8(mapped ? 1 : 0);
    w.U8(static_cast<uint8_t>(type));
    // Map spec: first index 0, then 256 entries of 24 bits, or all zero without a map.
    w.U16(0), w.U16(mapped ? 256 : 0), w.U8(mapped ? 24 : 0);
    // Origin 0,0, then width and height at bytes 12 and 14.
    w.U16(0), w.U16(0), w.U16(static_cast<uint16_t>(img.width)),
        w.U16(static_cast<uint16_t>(img.height));
    // Descriptor bit 0x20 puts the first stored row at the top.
    w.U8(static_cast<uint8_t>(depth)), w.U8(top_down ? 0x20 : 0);
    // The two id bytes the header announced.
    w.U8('i'), w.U8('d');
    if (mapped)
        for (int i = 0; i < 256; ++i) {
            // Map entries go out blue, green, red.
            const uint32_t c = TableColor(i);
            w.U8(static_cast<uint8_t>(c)), w.U8(static_cast<uint8_t>(c >> 8)),
                w.U8(static_cast<uint8_t>(c >> 16));
        }
    // Types 200 and above XOR every packet header with 0x5A.
    const uint8_t key = type >= 200 ? 0x5A : 0;
    // Types with bit 8 set (9 and 10 here) and the scrambled types are run-length encoded.
    const bool rle = (type & 8) || type >= 200;
    auto pixel = [&](uint32_t v) {
        if (depth == 8) {
            w.U8(static_cast<uint8_t>(v));
        } else if (depth == 16) {
            // 5-5-5 packing: the top five bits of blue, green and red land at bits 0, 5 and 10, so
            // 0xF8F8F8 becomes 0x7FFF.
            w.U16(
                static_cast<uint16_t>((v >> 3 & 31) | (v >> 11 & 31) << 5 | (v >> 19 & 31) << 10));
        } else {
            w.U8(static_cast<uint8_t>(v)), w.U8(static_cast<uint8_t>(v >> 8)),
                w.U8(static_cast<uint8_t>(v >> 16));
            // A fourth byte of 0xEE, which must not reach the decoded colour.
            if (depth == 32) w.U8(0xEE);
        }
    };
    std::vector<uint32_t> all;
    // Pixels are listed in file order, the bottom row first unless top_down.
    for (int r = 0; r < img.height; ++r)
        for (int x = 0; x < img.width; ++x)
            all.push_back(img.at(x, top_down ? r : img.height - 1 - r));
    // Packets deliberately cross row ends.
    for (size_t i = 0; i < all.size();) {
        if (!rle) {
            pixel(all[i++]);
            continue;
        }
        size_t n = 1;
        while (i + n < all.size() && n < 128 && all[i + n] == all[i])
            ++n;
        // Repeat packets carry the header 128 + n - 1, with its high bit set, and one pixel. Nine
        // equal pixels give 136.
        if (n > 1) {
            w.U8(static_cast<uint8_t>((127 + n) ^ key));
            pixel(all[i]);
        } else {
            // Raw packets take the next five pixels whatever they hold, with the header n - 1.
            n = std::min<size_t>(5, all.size() - i);
            w.U8(static_cast<uint8_t>((n - 1) ^ key));
            for (size_t k = 0; k < n; ++k)
                pixel(all[i + k]);
        }
        i += n;
    }
    return w.bytes();
}

struct TgaCase {
    const char* name;
    int type, depth;
    bool top_down, mapped;
};

class TgaTest : public ::testing::TestWithParam<TgaCase> {};

TEST_P(TgaTest, DecodesEveryPixel) {
    const TgaCase& c = GetParam();
    Image img = Pattern(7, 5, c.depth == 8 ? 256 : 1u << 24);
    if (c.depth == 16)
        for (uint32_t& v : img.px)
            v &= 0xF8F8F8;  // five bits a channel, scaled by 8
    // Runs of nine every eleven pixels, so runs cross the ends of the 7-pixel rows.
    for (size_t i = 0; i + 12 < img.px.size(); i += 11)
        std::fill_n(img.px.begin() + static_cast<ptrdiff_t>(i), 9, img.px[i]);
    Picture pic;
    const DecodeResult r = DecodeFile(WriteTga(img, c.type, c.depth, c.top_down, c.mapped), pic);
    ASSERT_TRUE(r.has_picture);
    EXPECT_EQ(r.file_error, 0u);
    if (c.depth == 8) {
        ExpectIndexes(pic, img);
        EXPECT_EQ(pic.colors[77], TableColor(77));
    } else {
        ExpectColors(pic, img);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, TgaTest,
                         ::testing::Values(TgaCase{"mapped8", 1, 8, false, true},
                                           TgaCase{"true24", 2, 24, true, false},
                                           TgaCase{"true16", 2, 16, false, false},
                                           TgaCase{"true32", 2, 32, false, false},
                                           TgaCase{"rleMapped8", 9, 8, false, true},
                                           TgaCase{"rle24", 10, 24, true, false},
                                           TgaCase{"scrambledRle24", 201, 24, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Tga, GreyTypeIsNotRecognised) {
    std::vector<uint8_t> file = WriteTga(Pattern(2, 2, 256), 2, 8, false, false);
    // Byte 2 is the image type, and type 3 is refused.
    file[2] = 3;
    Picture pic;
    EXPECT_EQ(DecodeFile(file, pic).runtime_error, kErrUnknownPicture);
}

// --- damaged files --------------------------------------------------------------------

struct HostileCase {
    const char* name;
    std::vector<uint8_t> file;
    uint32_t runtime_error;  // expected; UINT32_MAX: any outcome, as long as it ends
};

std::vector<HostileCase> HostileCases() {
    // One 9 × 6 picture with 256 values feeds all four formats.
    const Image img = Pattern(9, 6, 256);
    std::vector<HostileCase> cases;
    // A cut longer than the file leaves the file whole.
    auto truncated = [](std::vector<uint8_t> f, size_t n) {
        f.resize(std::min(n, f.size()));
        return f;
    };
    const std::vector<uint8_t> bmp = WriteBmp(img, {});
    const std::vector<uint8_t> gif = WriteGif(img, {});
    const std::vector<uint8_t> pcx = WritePcx(img, 1, 10);
    const std::vector<uint8_t> tga = WriteTga(img, 10, 24, false, false);
    // Cuts fall anywhere from the first header into the pixels. The BMP is 1078 + 72 = 1150 bytes,
    // so the cut at 1100 removes part of its pixel data.
    for (size_t n : {3, 17, 30, 60, 500, 1100}) {
        cases.push_back({"bmp", truncated(bmp, n), UINT32_MAX});
        cases.push_back({"gif", truncated(gif, n), UINT32_MAX});
        cases.push_back({"pcx", truncated(pcx, n), UINT32_MAX});
        cases.push_back({"tga", truncated(tga, n), UINT32_MAX});
    }
    std::vector<uint8_t> f = bmp;
    StoreLE32(&f[18], 0x7FFFFFFF);  // absurd width
    cases.push_back({"bmpHugeWidth", f, kErrNoMemory});
    f = bmp;
    StoreLE32(&f[22], 0x80000000u);  // most negative height
    cases.push_back({"bmpMinHeight", f, kErrNoMemory});
    f = bmp;
    StoreLE32(&f[10], 0xFFFFFFF0u);  // pixels far past the end
    cases.push_back({"bmpPixelsPastEnd", f, 0});
    f = bmp;
    StoreLE32(&f[46], 0xFFFFFFFFu);  // colours used beyond 256
    cases.push_back({"bmpColorsUsed", f, 0});
    f = bmp;
    StoreLE16(&f[28], 7);
    cases.push_back({"bmpBits7", f, kErrUnknownBitmap});
    f = WriteBmp(img, {8, 1, false, false});
    for (size_t i = f.size() - 40; i < f.size(); ++i)
        f[i] = 0;  // escapes that only end lines
    cases.push_back({"bmpRleEndLines", f, 0});
    f = WriteBmp(img, {8, 1, false, false});
    f.push_back(0), f.push_back(255);  // a literal run longer than the data
    f[f.size() - 4] = 0, f[f.size() - 3] = 2;
    cases.push_back({"bmpRleLiteralPastEnd", f, 0});
    f = gif;
    // 13 + 768 skips the file header and the 256-entry table to the image descriptor. Its width
    // and height sit at 5 and 7, and the minimum code size at 10.
    StoreLE16(&f[13 + 768 + 5], 65535), StoreLE16(&f[13 + 768 + 7], 65535);
    cases.push_back({"gifAbsurdSize", f, kErrNoMemory});
    f = gif;
    f[13 + 768 + 10] = 0;  // minimum code size 0
    cases.push_back({"gifCodeSize0", f, 0});
    f = gif;
    f[13 + 768 + 10] = 12;
    cases.push_back({"gifCodeSize12", f, 0});
    f = gif;
    // Starts at the first data byte after the sub-block length and keeps the last two bytes: the
    // block terminator and ';'.
    for (size_t i = 13 + 768 + 12; i + 2 < f.size(); ++i)
        f[i] = 0xFF;  // every code out of range
    cases.push_back({"gifCodesOutOfRange", f, 0});
    f = gif;
    f[13 + 768] = 'x';  // neither extension nor image
    cases.push_back({"gifJunkBlock", f, 0});
    f = gif;
    f.resize(13 + 768);
    f.push_back('!'), f.push_back(0xFE), f.push_back(200);  // a sub-block past the end
    cases.push_back({"gifExtensionPastEnd", f, 0});
    f = pcx;
    StoreLE16(&f[4], 0x8000), StoreLE16(&f[8], 0x7FFF);  // window of 65536 columns
    cases.push_back({"pcxWideWindow", f, kErrNoMemory});
    f = pcx;
    // Width 0 - 5 + 1 = -4.
    StoreLE16(&f[8], 0), StoreLE16(&f[4], 5);  // xmax before xmin
    cases.push_back({"pcxNegativeWidth", f, kErrNoMemory});
    f = pcx;
    // Bytes per plane line set to 0.
    StoreLE16(&f[66], 0);
    cases.push_back({"pcxZeroLine", f, 0});
    f = tga;
    // Width and height of 65535 each.
    StoreLE16(&f[12], 65535), StoreLE16(&f[14], 65535);
    cases.push_back({"tgaHuge", f, kErrNoMemory});
    f = tga;
    f[0] = 255;  // id running past the end
    cases.push_back({"tgaIdPastEnd", f, 0});
    f = WriteTga(img, 9, 8, false, true);
    StoreLE16(&f[5], 65535);  // colour map past the end
    cases.push_back({"tgaMapPastEnd", f, 0});
    f = {0xFF, 0xFF};
    // 2305 bytes with the signature at 2048 and no image behind it.
    f.resize(2305, 0);
    std::memcpy(&f[2048], "PCD_IPI", 7);
    cases.push_back({"photoCdNoImage", f, 0});
    // An icon directory of reserved 0, type 1 and one entry. The 16-byte entry ends at 22, where a
    // bitmap header claims 40 bytes but only 8 follow.
    f = {0, 0, 1, 0, 1, 0};
    f.resize(30, 0);
    StoreLE32(&f[22], 40);
    cases.push_back({"iconHeaderCut", f, 0});
    cases.push_back({"empty", {}, kErrUnknownPicture});
    return cases;
}

TEST(Hostile, DamagedFilesEndWithoutCrashing) {
    for (const HostileCase& c : HostileCases()) {
        SCOPED_TRACE(c.name + std::string(" of ") + std::to_string(c.file.size()) + " bytes");
        Picture pic;
        const DecodeResult r = DecodeFile(c.file, pic);
        if (c.runtime_error != UINT32_MAX) {
            EXPECT_EQ(r.runtime_error, c.runtime_error);
        }
        // Whatever a reader gives up on, a picture it hands back must have a buffer of exactly
        // row_bytes × height.
        if (r.has_picture) {
            EXPECT_EQ(pic.pixels.size(), pic.row_bytes() * static_cast<size_t>(pic.height));
        }
    }
}

TEST(Hostile, TruncatedBmpKeepsTheRowsReadAndReportsTheReadError) {
    const Image img = Pattern(8, 6, 256);
    std::vector<uint8_t> f = WriteBmp(img, {});
    // The stride is 8, so 24 bytes are three rows; stored bottom-up, they are the top three.
    f.resize(f.size() - 8 * 3);  // the top three rows are missing
    Picture pic;
    const DecodeResult r = DecodeFile(f, pic);
    ASSERT_TRUE(r.has_picture);
    EXPECT_EQ(r.file_error, kFileReadError);
    // The top-left pixel was never read and stays 0, while row 5 at the bottom was read.
    EXPECT_EQ(pic.pixels[0], 0);
    EXPECT_EQ(pic.pixels[5 * 8 + 3], img.at(3, 5));
}

// --- sizes the data cannot back --------------------------------------------------------

// Small pictures whose headers were changed to claim a large size: the data holds a few
// rows, runs or codes of it. Each must end in the read error before the claim is
// allocated, whatever the format.
struct ClaimCase {
    const char* name;
    std::vector<uint8_t> file;
};

std::vector<ClaimCase> UnbackedClaims() {
    const Image img = Pattern(9, 6, 256);
    std::vector<ClaimCase> cases;
    // Rewrites the size in a real file: 16-bit fields at 18 and 20 in the core header, 32-bit
    // fields at 18 and 22 otherwise.
    auto bmp = [&](BmpOptions o, int width, int height) {
        std::vector<uint8_t> f = WriteBmp(img, o);
        if (o.core) {
            StoreLE16(&f[18], static_cast<uint16_t>(width));
            StoreLE16(&f[20], static_cast<uint16_t>(height));
        } else {
            StoreLE32(&f[18], static_cast<uint32_t>(width));
            StoreLE32(&f[22], static_cast<uint32_t>(height));
        }
        return f;
    };
    // 16384² bytes at 8 bits is a claim of 268,435,456 bytes, backed by 72 bytes of pixels.
    cases.push_back({"bmp8", bmp({}, 16384, 16384)});
    cases.push_back({"bmp8TopDown", bmp({8, 0, true, false}, 16384, -16384)});
    cases.push_back({"bmp24", bmp({24, 0, false, false}, 9000, 9000)});
    cases.push_back({"bmp1", bmp({1, 0, false, false}, 16384, 16384)});
    cases.push_back({"os2Core8", bmp({8, 0, false, true}, 16384, 16384)});
    // Run-length data without its end-of-picture escape: it stops in the sixth row.
    std::vector<uint8_t> f = bmp({8, 1, false, false}, 16384, 16384);
    // Drops the final 0,1.
    f.resize(f.size() - 2);
    cases.push_back({"bmpRle8", f});
    f = bmp({4, 2, false, false}, 16384, 16384);
    f.resize(f.size() - 2);
    cases.push_back({"bmpRle4", f});
    // The core bitmap inside an OS/2 bitmap array.
    ByteWriter array;
    array.Bytes(std::string_view("BA")), array.U32(0), array.U32(0), array.U16(0), array.U16(0);
    f = bmp({8, 0, false, true}, 16384, 16384);
    // As with the embedded core bitmap above, the pixel offset counts from the array's start.
    StoreLE32(&f[10], LoadLE32(&f[10]) + 14);
    array.Bytes(f);
    cases.push_back({"bitmapArray", array.bytes()});
    // An icon: one directory entry, then the bitmap whose height counts image and mask.
    ByteWriter icon;
    // Reserved 0, type 1, one entry, and a 16-byte entry of zeros.
    icon.U16(0), icon.U16(1), icon.U16(1), icon.Zeros(16);
    f = bmp({}, 16384, 32768);
    // The bitmap follows without its 14-byte file header.
    icon.Bytes(std::span<const uint8_t>(f).subspan(14));
    cases.push_back({"icon", icon.bytes()});
    auto gif = [&](GifOptions o) {
        std::vector<uint8_t> g = WriteGif(img, o);
        // The screen fields stay small; only the descriptor's width and height change.
        StoreLE16(&g[13 + 768 + 5], 16384), StoreLE16(&g[13 + 768 + 7], 16384);
        return g;
    };
    cases.push_back({"gif", gif({})});
    cases.push_back({"gifInterlaced", gif({8, 8, true, 0, false})});
    // Clear, one pixel, end: a picture of one pixel claimed as 16384 x 16384.
    BitPacker codes;
    // Clear 4, pixel 1 and end 5, three bits each.
    codes.Put(4, 3), codes.Put(1, 3), codes.Put(5, 3);
    f = WriteGif(Pattern(2, 2, 4), {2, 2, false, 0, false});
    // Cut after the code size byte of a 4-colour file at 36, with the descriptor's width and
    // height then set at 13 + 12 + 5 and + 7.
    f.resize(13 + 12 + 10 + 1);
    StoreLE16(&f[13 + 12 + 5], 16384), StoreLE16(&f[13 + 12 + 7], 16384);
    const std::vector<uint8_t> blocks = codes.Blocks();
    f.insert(f.end(), blocks.begin(), blocks.end());
    cases.push_back({"gifOnePixel", f});
    auto pcx = [&](std::vector<uint8_t> p, int width, int height, int line) {
        // The window starts at 0,0, so width and height are the given values.
        StoreLE16(&p[4], 0), StoreLE16(&p[6], 0);
        StoreLE16(&p[8], static_cast<uint16_t>(width - 1));
        StoreLE16(&p[10], static_cast<uint16_t>(height - 1));
        StoreLE16(&p[66], static_cast<uint16_t>(line));
        return p;
    };
    cases.push_back({"pcx8", pcx(WritePcx(img, 1, 10), 16384, 16384, 16384)});
    cases.push_back({"pcx24", pcx(WritePcx(Pattern(9, 6, 1u << 24), 3, 10), 9000, 9000, 9000)});
    // Plane lines of no bytes: rows complete without data, none of them with a pixel.
    cases.push_back({"pcxNoLine", pcx(WritePcx(img, 1, 10), 16384, 16384, 0)});
    auto tga = [&](std::vector<uint8_t> t, int width, int height) {
        StoreLE16(&t[12], static_cast<uint16_t>(width));
        StoreLE16(&t[14], static_cast<uint16_t>(height));
        return t;
    };
    cases.push_back({"tgaMapped8", tga(WriteTga(img, 1, 8, false, true), 16384, 16384)});
    cases.push_back({"tga24", tga(WriteTga(img, 2, 24, false, false), 9000, 9000)});
    cases.push_back({"tgaRleMapped8", tga(WriteTga(img, 9, 8, false, true), 16384, 16384)});
    cases.push_back({"tgaScrambledRle24", tga(WriteTga(img, 201, 24, true, false), 9000, 9000)});
    // Photo CD: the overview signature without the base image.
    f.assign({'P', 'C', 'D', '_', 'O', 'P', 'A'});
    // 4096 bytes of 0x80 after the overview signature.
    f.resize(4096, 0x80);
    cases.push_back({"photoCdOverview", f});
    return cases;
}

TEST(Claims, SizeTheDataCannotFillIsReadErrorWithoutAllocating) {
    for (const ClaimCase& c : UnbackedClaims()) {
        SCOPED_TRACE(c.name);
        Picture pic;
        const DecodeResult r = DecodeFile(c.file, pic);
        // Expects no picture, no runtime error, the read error, and a pixel buffer that was never
        // allocated.
        EXPECT_FALSE(r.has_picture);
        EXPECT_EQ(r.runtime_error, 0u);
        EXPECT_EQ(r.file_error, kFileReadError);
        EXPECT_EQ(pic.pixels.capacity(), 0u);
    }
}

TEST(Claims, BeyondTheLimitIsNoMemoryBeforeTheDataIsLookedAt) {
    // 16384 x 16385 at 8 bits and 9500 x 9500 at 24 are past the limit, data or not.
    std::vector<uint8_t> f = WriteBmp(Pattern(3, 2, 256), {});
    // 16384 × 16385 bytes is one row past the 16384 × 16384 claims that UnbackedClaims checks
    // against the data.
    StoreLE32(&f[18], 16384), StoreLE32(&f[22], 16385);
    std::vector<uint8_t> t = WriteTga(Pattern(3, 2, 1u << 24), 2, 24, false, false);
    // 9500² × 3 = 270,750,000 bytes, above the 9000² × 3 = 243,000,000 that UnbackedClaims checks
    // against the data.
    StoreLE16(&t[12], 9500), StoreLE16(&t[14], 9500);
    for (const std::vector<uint8_t>* file : {&f, &t}) {
        Picture pic;
        const DecodeResult r = DecodeFile(*file, pic);
        EXPECT_FALSE(r.has_picture);
        EXPECT_EQ(r.runtime_error, kErrNoMemory);
        EXPECT_EQ(pic.pixels.capacity(), 0u);
    }
}

// Above the small-picture allowance a short file still gives its picture, the rows it
// holds decoded, as long as it holds at least half of it; one row less is refused.
TEST(Claims, ShortFileKeepsItsPictureWhenItHoldsHalf) {
    const Image img = Pattern(1024, 1100, 256);  // 1.1 MB of pixels
    const std::vector<uint8_t> full = WriteBmp(img, {});
    // The headers and the table come before the pixels: 1078 bytes for this 8-bit file with a
    // stride of 1024.
    const size_t pixels_at = full.size() - 1024 * 1100;
    for (const int rows : {550, 549}) {
        SCOPED_TRACE(rows);
        const std::vector<uint8_t> f(
            full.begin(), full.begin() + static_cast<ptrdiff_t>(pixels_at + 1024 * rows));
        Picture pic;
        const DecodeResult r = DecodeFile(f, pic);
        EXPECT_EQ(r.file_error, kFileReadError);
        // 550 rows, exactly half of 1100, keeps the picture; 549 does not.
        ASSERT_EQ(r.has_picture, rows == 550);
        if (!r.has_picture) continue;
        // Rows count from the bottom: the top half is missing.
        EXPECT_EQ(pic.pixels[0], 0);
        // Stored rows 0 to 549 are picture rows 1099 down to 550.
        EXPECT_EQ(pic.pixels[1099 * 1024 + 5], img.at(5, 1099));
        EXPECT_EQ(pic.pixels[550 * 1024 + 7], img.at(7, 550));
    }
}

// Pictures past the small-picture allowance whose data is all there: every reader's count
// of what its data fills must let them through whole.
struct LargeCase {
    const char* name;
    // Writes the test picture in one format.
    std::vector<uint8_t> (*write)(const Image&);
    // Set for true colour, clear for indexes.
    bool colours;
};

class LargeTest : public ::testing::TestWithParam<LargeCase> {};

TEST_P(LargeTest, DecodesEveryPixel) {
    const LargeCase& c = GetParam();
    // Runs for the run-length formats, and 1.2 MB or more of pixels.
    Image img = c.colours ? Pattern(600, 700, 1u << 24) : Pattern(1100, 1000, 256);
    // Runs of 30 equal pixels every 50.
    for (size_t i = 0; i + 40 < img.px.size(); i += 50)
        std::fill_n(img.px.begin() + static_cast<ptrdiff_t>(i), 30, img.px[i]);
    Picture pic;
    const DecodeResult r = DecodeFile(c.write(img), pic);
    ASSERT_TRUE(r.has_picture);
    EXPECT_EQ(r.file_error, 0u);
    if (c.colours) {
        ExpectColors(pic, img);
    } else {
        ExpectIndexes(pic, img);
    }
}

// The PCX cases give exactly the width as bytes per line, and tgaRleMapped8 is written top-down.
INSTANTIATE_TEST_SUITE_P(
    Formats, LargeTest,
    ::testing::Values(
        LargeCase{"bmp8", [](const Image& i) { return WriteBmp(i, {}); }, false},
        LargeCase{"bmpRle8",
                  [](const Image& i) {
                      return WriteBmp(i, {8, 1, false, false});
                  },
                  false},
        LargeCase{"gif", [](const Image& i) { return WriteGif(i, {}); }, false},
        LargeCase{"gifInterlaced",
                  [](const Image& i) {
                      return WriteGif(i, {8, 8, true, 0, false});
                  },
                  false},
        LargeCase{"pcx8", [](const Image& i) { return WritePcx(i, 1, 1100); }, false},
        LargeCase{"pcx24", [](const Image& i) { return WritePcx(i, 3, 600); }, true},
        LargeCase{"tga24", [](const Image& i) { return WriteTga(i, 2, 24, false, false); }, true},
        LargeCase{"tgaRleMapped8", [](const Image& i) { return WriteTga(i, 9, 8, true, true); },
                  false},
        LargeCase{"tgaScrambledRle24",
                  [](const Image& i) { return WriteTga(i, 201, 24, false, false); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A run-length bitmap may end its picture early, leaving the rest blank, but a few bytes
// cannot stand for a picture of any size that way: its data counts for no more than runs
// of 255 pixels would. A blank picture written out in runs decodes; the same size ended
// at once by the escape is refused before allocating.
TEST(Claims, RunLengthEndOfPictureCountsAsMuchAsRunsWould) {
    // 2 MiB of zeros. The RLE8 writer gives each row eight runs of 255 and one of 8: 20 bytes a
    // row, 20,482 in all.
    const Image blank{2048, 1024, std::vector<uint32_t>(2048 * 1024, 0)};
    const std::vector<uint8_t> runs = WriteBmp(blank, {8, 1, false, false});
    std::vector<uint8_t> escape = runs;
    // The same headers, with the data replaced by the end-of-picture escape alone.
    escape.resize(escape.size() - Rle8(blank).size());
    escape.push_back(0), escape.push_back(1);
    Picture pic;
    DecodeResult r = DecodeFile(runs, pic);
    ASSERT_TRUE(r.has_picture);
    // Written out as runs, the data backs the whole picture, so it decodes without a read error.
    EXPECT_EQ(r.file_error, 0u);
    ExpectIndexes(pic, blank);
    Picture refused;
    r = DecodeFile(escape, refused);
    EXPECT_FALSE(r.has_picture);
    EXPECT_EQ(r.file_error, kFileReadError);
    EXPECT_EQ(refused.pixels.capacity(), 0u);
}

// --- writing --------------------------------------------------------------------------

TEST(SaveBitmap, TrueColourRoundTripsThroughTheReader) {
    // A 5 × 3 true-colour bitmap with pattern colours set pixel by pixel.
    graphics::gdi::Bitmap bm(5, 3, graphics::gdi::PixelFormat::kBgrx32);
    const Image img = Pattern(5, 3, 1u << 24);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            bm.SetValue(x, y, img.at(x, y));
    // With an empty system palette, the offset of 54 shows that no table was written.
    const std::vector<uint8_t> file = graphics::EncodeBitmap(bm, {});
    EXPECT_EQ(LoadLE32(&file[10]), 54u);
    // Rows of 15 bytes padded to 16 give 54 + 48.
    EXPECT_EQ(file.size(), 54u + 16 * 3);
    Picture pic;
    ASSERT_TRUE(DecodeFile(file, pic).has_picture);
    ExpectColors(pic, img);
}

TEST(SaveBitmap, PaletteDisplayWritesIndexesAndTheSystemPalette) {
    graphics::gdi::Bitmap bm(6, 2, graphics::gdi::PixelFormat::kIndexed8);
    const Image img = Pattern(6, 2, 256);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x)
            bm.SetValue(x, y, img.at(x, y));
    graphics::PaletteEntries system{};
    system[9] = {10, 20, 30, 0};
    const std::vector<uint8_t> file = graphics::EncodeBitmap(bm, system);
    // 1078 = 14 + 40 + a 256-entry table of four bytes each.
    EXPECT_EQ(LoadLE32(&file[10]), 1078u);
    Picture pic;
    ASSERT_TRUE(DecodeFile(file, pic).has_picture);
    ExpectIndexes(pic, img);
    // Entry 9's fields 10, 20 and 30 come back as red, green and blue.
    EXPECT_EQ(pic.colors[9], 0x0A141Eu);
}

}  // namespace
}  // namespace korvel::pictures
