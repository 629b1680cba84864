#include "runtime/media/flic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/flic_bytes.h"

namespace korvel::media {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::Put16;
using testing::Put32;

Bytes Header(uint16_t magic, uint16_t frames, uint16_t width, uint16_t height, uint16_t speed) {
    Bytes h(128, 0);
    Bytes head;
    Put32(head, 128);
    Put16(head, magic);
    Put16(head, frames);
    Put16(head, width);
    Put16(head, height);
    std::copy(head.begin(), head.end(), h.begin());
    h[16] = static_cast<uint8_t>(speed);
    h[17] = static_cast<uint8_t>(speed >> 8);
    return h;
}

// The image's lines as text, one character per pixel ('0' + index), '/' between lines.
std::string Picture(const FlicImage& image) {
    std::string s;
    for (uint32_t y = 0; y < image.height(); ++y) {
        if (y) s += '/';
        for (uint32_t x = 0; x < image.width(); ++x)
            s += static_cast<char>('0' + image.Line(y)[x]);
    }
    return s;
}

TEST(FlicHeader, MagicSizesAndFrameDelays) {
    struct Case {
        uint16_t magic;
        uint16_t speed;
        uint32_t delay;
    };
    // FLI counts in 1/70 s; FLC in milliseconds; 0 and 1 mean as fast as the timer goes.
    const Case cases[] = {
        {kFliMagic, 5, 71}, {kFlcMagic, 40, 40}, {kFliMagic, 1, 19},
        {kFlcMagic, 1, 19}, {kFliMagic, 0, 19},  {kFlcMagic, 0, 19},
        {kFliMagic, 2, 28}, {kFlcMagic, 2, 2},   {kFliMagic, 65535, 936214},
    };
    for (const Case& c : cases) {
        FlicHeader h;
        ASSERT_TRUE(ReadFlicHeader(Header(c.magic, 7, 320, 200, c.speed), h));
        EXPECT_EQ(h.frame_delay, c.delay) << std::hex << c.magic << std::dec << " " << c.speed;
        EXPECT_EQ(h.frames, 7);
        EXPECT_EQ(h.width, 320);
        EXPECT_EQ(h.height, 200);
        EXPECT_EQ(h.fli(), c.magic == kFliMagic);
    }
    FlicHeader h;
    EXPECT_FALSE(ReadFlicHeader(Header(0xAF13, 1, 1, 1, 0), h));
    Bytes short_header = Header(kFliMagic, 1, 1, 1, 0);
    short_header.resize(127);
    EXPECT_FALSE(ReadFlicHeader(short_header, h));
}

TEST(FlicHeader, FrameAndChunkHeaders) {
    Bytes b;
    Put32(b, 0x1234);
    Put16(b, kFrameType);
    Put16(b, 3);
    b.resize(16);
    FrameHeader f;
    ASSERT_TRUE(ReadFrameHeader(b, f));
    EXPECT_EQ(f.size, 0x1234u);
    EXPECT_EQ(f.type, kFrameType);
    EXPECT_EQ(f.chunks, 3);
    EXPECT_FALSE(ReadFrameHeader(std::span(b).first(15), f));
    ChunkHeader c;
    ASSERT_TRUE(ReadChunkHeader(std::span(b).first(6), c));
    EXPECT_EQ(c.size, 0x1234u);
    EXPECT_EQ(c.type, kFrameType);
    EXPECT_FALSE(ReadChunkHeader(std::span(b).first(5), c));
}

struct ChunkCase {
    const char* name;
    uint16_t type;
    Bytes data;
    std::string before;  // the image before, as Picture() writes it (empty: all 0)
    std::string after;
    ChunkKind kind;
};

// Images of 5 x 3 pixels: odd widths catch pixel pairs that run past a line's end.
std::vector<ChunkCase> ChunkCases() {
    return {
        {"literal copy",
         chunk::kLiteral,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6},
         "",
         "12345/67891/23456",
         ChunkKind::kImage},
        {"byte run: repeats and copies fill each line; a zero count is nothing",
         chunk::kByteRun,
         {9, 3, 7, 0xFE, 1, 2,  // line 0: 777 then 12
          0, 0, 5, 4,           // line 1: a zero count, then 44444
          0, 0xFB, 1, 2, 3, 4, 5},
         "",
         "77712/44444/12345",
         ChunkKind::kImage},
        {"byte delta: lines skipped from the top, column skips, copies and repeats",
         chunk::kByteDelta,
         {1, 0, 2, 0,                 // skip 1 line, decode 2
          2, 1, 2, 8, 9, 1, 0xFF, 3,  // line 1: skip 1, copy 89; skip 1, repeat 3 once
          1, 3, 0xFD, 6},             // line 2: skip 3, repeat 6 three times (two fit)
         "11111/11111/11111",
         "11111/18913/11166",
         ChunkKind::kImage},
        {"word delta: line skip, last pixel of an odd line, pairs copied and repeated",
         chunk::kWordDelta,
         {2,    0,                    // two lines to decode
          0xFF, 0xFF,                 // skip one line (65536 - 0xFFFF)
          0x07, 0x80,                 // last pixel of line 1 := 7
          1,    0,    0, 1,    2, 3,  // one packet: at column 0 copy the pair 23
          2,    0,    1, 0xFE, 4, 5,  // line 2: at column 1 repeat the pair 45 twice
          0,    0xFF, 6, 7},          // then the pair 67 once, past the line's end
         "11111/11111/11111",
         "11111/23117/14545",
         ChunkKind::kImage},
        {"black", chunk::kBlack, {}, "12345/12345/12345", "00000/00000/00000", ChunkKind::kBlack},
        {"postage stamp",
         chunk::kPostageStamp,
         {1, 2, 3},
         "12345/12345/12345",
         "12345/12345/12345",
         ChunkKind::kSkipped},
        {"unknown type",
         99,
         {1, 2, 3},
         "12345/12345/12345",
         "12345/12345/12345",
         ChunkKind::kUnknown},
    };
}

void Paint(FlicImage& image, const std::string& picture) {
    size_t k = 0;
    for (uint32_t y = 0; y < image.height(); ++y) {
        for (uint32_t x = 0; x < image.width(); ++x, ++k) {
            if (k < picture.size() && picture[k] == '/') ++k;
            image.Line(y)[x] = k < picture.size() ? static_cast<uint8_t>(picture[k] - '0') : 0;
        }
    }
}

TEST(FlicChunks, EachKindDecodesIntoTheImage) {
    for (const ChunkCase& c : ChunkCases()) {
        FlicImage image(5, 3);
        Paint(image, c.before);
        const ChunkResult r = DecodeChunk(c.type, c.data, image);
        EXPECT_EQ(r.kind, c.kind) << c.name;
        EXPECT_FALSE(r.short_data) << c.name;
        EXPECT_EQ(Picture(image), c.after) << c.name;
    }
}

TEST(FlicChunks, DataCutShortStopsWhereItEndsAndSaysSo) {
    // Every prefix of every case: nothing is read past the data (the sanitizer builds
    // watch), and a cut that loses contents is reported.
    for (const ChunkCase& c : ChunkCases()) {
        if (c.kind != ChunkKind::kImage) continue;
        for (size_t n = 0; n < c.data.size(); ++n) {
            FlicImage image(5, 3);
            const Bytes cut(c.data.begin(), c.data.begin() + static_cast<ptrdiff_t>(n));
            const ChunkResult r = DecodeChunk(c.type, cut, image);
            EXPECT_TRUE(r.short_data) << c.name << " cut to " << n;
        }
    }
}

TEST(FlicChunks, PalettesSkipAndCountAndScale) {
    FlicImage image(1, 1);
    Bytes p;
    Put16(p, 2);
    p.insert(p.end(), {1, 2, 10, 20, 30, 40, 50, 60});  // skip 1: entries 1 and 2
    p.insert(p.end(), {3, 1, 7, 8, 9});                 // skip 3 more: entry 6
    ASSERT_EQ(DecodeChunk(chunk::kPalette256, p, image).kind, ChunkKind::kPalette);
    EXPECT_EQ(image.colours[3], 10);
    EXPECT_EQ(image.colours[5], 30);
    EXPECT_EQ(image.colours[6], 40);
    EXPECT_EQ(image.colours[8], 60);
    EXPECT_EQ(image.colours[18], 7);
    EXPECT_EQ(image.colours[20], 9);
    EXPECT_EQ(image.colours[0], 0);

    // A count of 0 is 256 entries; 64-level components are scaled by four.
    Bytes all;
    Put16(all, 1);
    all.insert(all.end(), {0, 0});
    for (int i = 0; i < 256; ++i)
        all.insert(all.end(), {static_cast<uint8_t>(i % 64), 1, 63});
    FlicImage image64(1, 1);
    const ChunkResult r = DecodeChunk(chunk::kPalette64, all, image64);
    EXPECT_FALSE(r.short_data);
    EXPECT_EQ(image64.colours[255 * 3], (255 % 64) * 4);
    EXPECT_EQ(image64.colours[255 * 3 + 1], 4);
    EXPECT_EQ(image64.colours[255 * 3 + 2], 252);

    // Entries past 255 are read and dropped.
    Bytes past;
    Put16(past, 1);
    past.insert(past.end(), {255, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    FlicImage image_past(1, 1);
    EXPECT_FALSE(DecodeChunk(chunk::kPalette256, past, image_past).short_data);
    EXPECT_EQ(image_past.colours[765], 1);
    EXPECT_EQ(image_past.colours[767], 3);
}

TEST(FlicChunks, SkipsAndCountsPastTheImageStayInside) {
    // Lines and columns far outside a 2 x 2 image: nothing is written there.
    struct Case {
        const char* name;
        uint16_t type;
        Bytes data;
        std::string after;
    };
    const Case cases[] = {
        {"byte delta from line 60000",
         chunk::kByteDelta,
         {0x60, 0xEA, 5, 0, 1, 0, 0x7F, 1},
         "11/11"},
        {"byte delta column 255", chunk::kByteDelta, {0, 0, 1, 0, 1, 255, 0x80, 9}, "11/11"},
        {"word delta skipping past the end", chunk::kWordDelta, {1, 0, 0x00, 0xC0, 1, 0}, "11/11"},
        {"word delta column 255", chunk::kWordDelta, {1, 0, 1, 0, 255, 0x81, 1, 2}, "11/11"},
        {"byte run longer than a line", chunk::kByteRun, {0, 0x7F, 3, 0, 0x81}, "33/11"},
    };
    for (const Case& c : cases) {
        FlicImage image(2, 2);
        image.Fill(1);
        DecodeChunk(c.type, c.data, image);
        EXPECT_EQ(Picture(image), c.after) << c.name;
    }
}

TEST(FlicChunks, AnEmptyImageTakesEveryChunk) {
    FlicImage image(0, 0);
    const Bytes data = {1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1};
    for (uint16_t type : {chunk::kWordDelta, chunk::kByteDelta, chunk::kByteRun, chunk::kLiteral,
                          chunk::kBlack, chunk::kPalette256}) {
        DecodeChunk(type, data, image);
    }
    EXPECT_TRUE(image.pixels().empty());
}

}  // namespace
}  // namespace korvel::media
