/*
 * Unit tests for the little-endian helpers, ByteReader and ByteWriter. The free Load and Store
 * functions set the byte order and the signed and float forms. ByteReader walks a buffer with a
 * position and an ok flag. A read, seek or skip that does not fit clears the flag and moves the
 * reader to the end, and later successful reads never set the flag again. ByteWriter appends to a
 * growing buffer and can overwrite earlier fields in place, ignoring patches that do not fit. One
 * test writes with ByteWriter and reads the result back with ByteReader.
 */
#include "common/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace korvel {
namespace {

TEST(LittleEndian, LoadsAndStoresLowByteFirst) {
    uint8_t buf[4];
    // 0x12345678 is stored low byte first, so 0x78 lands at buf[0] and 0x12 at buf[3]. LoadLE16
    // then sees only the first two bytes, 0x78 0x56, which gives 0x5678.
    StoreLE32(buf, 0x12345678u);
    EXPECT_EQ(buf[0], 0x78);
    EXPECT_EQ(buf[3], 0x12);
    EXPECT_EQ(LoadLE32(buf), 0x12345678u);
    EXPECT_EQ(LoadLE16(buf), 0x5678);

    StoreLE16(buf, 0xFFFE);
    // 0xFFFE read as a signed 16-bit value is -2, so LoadLE16s must sign-extend rather than
    // zero-extend.
    EXPECT_EQ(LoadLE16s(buf), -2);
    StoreLE32(buf, 0x80000000u);
    // The sign bit alone must come back as the smallest int32_t, the one value with no positive
    // counterpart.
    EXPECT_EQ(LoadLE32s(buf), std::numeric_limits<int32_t>::min());

    StoreLEFloat(buf, -1.5f);
    // The float is stored as its IEEE-754 bit pattern: -1.5 has sign 1, biased exponent 127 and
    // fraction .5, which is 0xBFC00000.
    EXPECT_EQ(LoadLE32(buf), 0xBFC00000u);
    EXPECT_EQ(LoadLEFloat(buf), -1.5f);
}

TEST(ByteReader, ReadsFieldsInOrder) {
    const std::vector<uint8_t> data = {
        0x7F,                    // U8
        0x34, 0x12,              // U16
        0x78, 0x56, 0x34, 0x12,  // U32
        0xFE, 0xFF,              // I16 -2
        0xFF, 0xFF, 0xFF, 0xFF,  // I32 -1
        0x00, 0x00, 0xC0, 0x3F,  // F32 1.5
        'a',  'b',  'c',
    };
    ByteReader r(data);
    EXPECT_EQ(r.U8(), 0x7F);
    EXPECT_EQ(r.U16(), 0x1234);
    EXPECT_EQ(r.U32(), 0x12345678u);
    EXPECT_EQ(r.I16(), -2);
    EXPECT_EQ(r.I32(), -1);
    EXPECT_EQ(r.F32(), 1.5f);
    // The fields above take 1+2+4+2+4+4 = 17 bytes, which leaves the three letters.
    EXPECT_EQ(r.remaining(), 3u);
    auto tail = r.Bytes(3);
    ASSERT_EQ(tail.size(), 3u);
    // A view into the buffer, not a copy.
    EXPECT_EQ(tail.data(), data.data() + 17);
    EXPECT_TRUE(r.at_end());
    EXPECT_TRUE(r.ok());
}

// Each case gives fewer bytes than its read needs: none for U8, one for a two-byte read, and two
// or three for a four-byte one.
struct ShortRead {
    const char* name;
    size_t available;  // bytes left when the read starts
    // Results are widened to uint64_t so one table holds every type. F32 becomes 0 or 1 through a
    // compare with zero, so a partly filled float would still show as nonzero.
    std::function<uint64_t(ByteReader&)> read;
};

// A read that does not fit returns zero instead of a partial value, moves to the end
// and fails for good: a later read that would fit by itself does not clear the flag.
TEST(ByteReader, ShortReadFailsStickily) {
    const ShortRead cases[] = {
        {"U8", 0, [](ByteReader& r) { return r.U8(); }},
        {"U16", 1, [](ByteReader& r) { return r.U16(); }},
        {"U32", 3, [](ByteReader& r) { return r.U32(); }},
        {"I16", 1, [](ByteReader& r) { return static_cast<uint16_t>(r.I16()); }},
        {"I32", 2, [](ByteReader& r) { return static_cast<uint32_t>(r.I32()); }},
        {"F32", 3, [](ByteReader& r) { return static_cast<uint64_t>(r.F32() != 0.0f); }},
    };
    for (const ShortRead& c : cases) {
        SCOPED_TRACE(c.name);
        // The two filler bytes skipped first put the short read in the middle of a buffer. Any
        // partial value would then carry 0xAB bytes and fail the zero check.
        const std::vector<uint8_t> data(2 + c.available, 0xAB);
        ByteReader r(data);
        ASSERT_TRUE(r.Skip(2));
        EXPECT_EQ(c.read(r), 0u);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.pos(), data.size());
        EXPECT_EQ(r.remaining(), 0u);

        // Seeking back succeeds and the read returns real data, yet ok() stays false, so a caller
        // can check once after a whole run of reads.
        EXPECT_TRUE(r.Seek(0));
        EXPECT_EQ(r.U8(), 0xAB);
        EXPECT_FALSE(r.ok());
    }
}

TEST(ByteReader, SeekAndSkipStopAtTheEnd) {
    const std::vector<uint8_t> data = {1, 2, 3, 4};

    ByteReader seek(data);
    EXPECT_TRUE(seek.Seek(4));  // the end itself is a valid position
    EXPECT_TRUE(seek.at_end());
    EXPECT_TRUE(seek.ok());
    EXPECT_TRUE(seek.Seek(1));
    EXPECT_EQ(seek.U8(), 2);
    // The failed seek does not keep the old position: the reader was at 2 and now sits at the end,
    // 4.
    EXPECT_FALSE(seek.Seek(5));
    EXPECT_FALSE(seek.ok());
    EXPECT_EQ(seek.pos(), 4u);

    ByteReader skip(data);
    skip.U8();
    EXPECT_TRUE(skip.Skip(3));
    EXPECT_TRUE(skip.ok());
    // After one U8 and Skip(3) the reader is at 4 of 4, so even a one-byte skip fails.
    EXPECT_FALSE(skip.Skip(1));
    EXPECT_FALSE(skip.ok());

    // A length read from a corrupt file can be anything; it must not wrap the position.
    ByteReader huge(data);
    huge.U8();
    // From position 1, adding the maximum size_t would wrap to 0. An end position of 4 and a zero
    // read show that the skip was refused, not wrapped.
    EXPECT_FALSE(huge.Skip(std::numeric_limits<size_t>::max()));
    EXPECT_EQ(huge.pos(), 4u);
    EXPECT_EQ(huge.U8(), 0);
}

TEST(ByteReader, BytesPastTheEndGivesNothing) {
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    ByteReader r(data);
    r.Skip(2);
    // From position 2 of 5, four bytes need one more than is left. The result is empty rather than
    // the three bytes that are there, and the position still moves to the end.
    EXPECT_TRUE(r.Bytes(4).empty());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.pos(), data.size());

    ByteReader huge(data);
    EXPECT_TRUE(huge.Bytes(std::numeric_limits<size_t>::max()).empty());
    EXPECT_FALSE(huge.ok());

    // Zero bytes at the end is a legal, empty read.
    ByteReader end(data);
    end.Skip(5);
    EXPECT_TRUE(end.Bytes(0).empty());
    EXPECT_TRUE(end.ok());
}

TEST(ByteReader, EmptyReaderFailsOnFirstRead) {
    // A default-built reader has no bytes: it is at the end and ok until the first read.
    ByteReader r;
    EXPECT_TRUE(r.at_end());
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_FALSE(r.ok());
}

TEST(ByteWriter, WritesLittleEndianAndReadsBack) {
    ByteWriter w;
    w.U8(0x01);
    // The U16 and U32 values continue the run 01 to 07 in expected, so a swapped byte order shows
    // as a break in that run.
    w.U16(0x0302);
    w.U32(0x07060504u);
    w.I32(-2);
    w.F32(1.5f);
    w.Bytes(std::string_view("xy"));
    const uint8_t raw[] = {0xAA, 0xBB};
    w.Bytes(std::span<const uint8_t>(raw));
    w.Zeros(3);

    const std::vector<uint8_t> expected = {
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xFE, 0xFF, 0xFF, 0xFF,
        0x00, 0x00, 0xC0, 0x3F, 'x',  'y',  0xAA, 0xBB, 0x00, 0x00, 0x00,
    };
    // 22 bytes in all: 1+2+4+4+4+2+2+3.
    EXPECT_EQ(w.bytes(), expected);
    EXPECT_EQ(w.size(), expected.size());

    ByteReader r(w.bytes());
    EXPECT_EQ(r.U8(), 0x01);
    EXPECT_EQ(r.U16(), 0x0302);
    EXPECT_EQ(r.U32(), 0x07060504u);
    EXPECT_EQ(r.I32(), -2);
    EXPECT_EQ(r.F32(), 1.5f);
    EXPECT_TRUE(r.ok());
}

TEST(ByteWriter, PatchesInPlace) {
    ByteWriter w;
    w.U32(0);  // a length field filled in once the body is written
    w.U16(0);
    w.U8(0xEE);
    // PatchU32 at 0 overwrites the four placeholder bytes low byte first, and PatchU16 at 4 the
    // next two. The 0xEE after them stays and the size stays 7.
    w.PatchU32(0, 0xDDCCBBAAu);
    w.PatchU16(4, 0x2211);
    const std::vector<uint8_t> expected = {0xAA, 0xBB, 0xCC, 0xDD, 0x11, 0x22, 0xEE};
    EXPECT_EQ(w.bytes(), expected);
}

TEST(ByteWriter, PatchOutsideTheBufferIsIgnored) {
    constexpr size_t kMax = std::numeric_limits<size_t>::max();
    struct Case {
        const char* name;
        bool wide;  // PatchU32 rather than PatchU16
        size_t pos;
    };
    // In an 8-byte buffer a 16-bit patch fits only up to position 6 and a 32-bit one up to 4. Each
    // case is just past or far past that limit, for example 7+2 = 9 > 8.
    const Case cases[] = {
        {"U16 straddling the end", false, 7},
        {"U32 straddling the end", true, 5},
        {"U16 just past the end", false, 8},
        {"U32 far past the end", true, 1000},
        // pos + width wraps around to a small number.
        {"U16 at the top of size_t", false, kMax - 1},
        {"U32 at the top of size_t", true, kMax - 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteWriter w;
        w.Zeros(8);
        if (c.wide) {
            w.PatchU32(c.pos, 0xFFFFFFFFu);
        } else {
            w.PatchU16(c.pos, 0xFFFF);
        }
        // The buffer must stay all zeros: a patch that does not fit writes none of its bytes, not
        // even the part inside the buffer.
        EXPECT_EQ(w.bytes(), std::vector<uint8_t>(8, 0));
    }
}

}  // namespace
}  // namespace korvel
