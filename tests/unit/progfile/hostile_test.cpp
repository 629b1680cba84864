// Truncated and mutated program files: every one must fail cleanly (or load), never
// read or allocate beyond what the file holds. Run under the sanitizer build to make
// an out-of-bounds access fail loudly.
#include <gtest/gtest.h>

#include <random>

#include "common/bytes.h"
#include "progfile/reader.h"
#include "progfile/writer.h"
#include "support/temp_dir.h"

namespace korvel::progfile {
namespace {

using korvel::testing::TempDir;

// A program with every block present, including two linked resources.
std::vector<uint8_t> FullProgram(TempDir& dir) {
    ProgramImage img;
    img.numeric = {1, 0, 0, 0, 2, 0, 0, 0};
    img.procedure = {5, 116, 0, 0, 0};
    img.code = {2, 9, 4, 51, 0xD0, 0};
    img.strings = {"one", "two", "three"};
    img.resources = {{dir.Write("a.bmp", std::string("AAAA")), "a.bmp"},
                     {dir.Write("b.wav", std::string("BBBBBB")), "b.wav"}};
    std::string out = dir.file("full.kv4");
    WriteResult w = WriteProgramFile(out, img);
    EXPECT_TRUE(w.ok) << w.detail;
    std::string s = TempDir::Read(out);
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(HostileFiles, EveryTruncationBeforeTheResourceDataFails) {
    TempDir dir;
    auto full = FullProgram(dir);
    MemorySource whole(full);
    Program p;
    ASSERT_TRUE(ReadMainProgram(whole, p).ok);
    const size_t table_end = p.header.resource_table_offset + p.header.resource_table_size;
    for (size_t len = 0; len < full.size(); ++len) {
        std::vector<uint8_t> cut(full.begin(), full.begin() + len);
        MemorySource src(cut);
        LoadResult main = ReadMainProgram(src, p);
        LoadResult chain = ReadChainProgram(src, p);
        EXPECT_FALSE(chain.ok) << len;  // not a chain at all
        if (len < table_end) {
            EXPECT_FALSE(main.ok) << "length " << len;
            // Past the header, a short file is a read error, not a signature error.
            if (len > kHeaderSize) {
                EXPECT_EQ(main.file_error, 100u) << len;
            }
        } else {
            // The resource bytes are read only when a program opens them.
            EXPECT_TRUE(main.ok) << len;
        }
    }
}

TEST(HostileFiles, SizesOffsetsAndCountsPastTheData) {
    struct Case {
        const char* name;
        size_t field;
        int width;  // 2 or 4 bytes
        uint32_t value;
    };
    const Case cases[] = {
        {"procedure size huge", 0x26, 4, 0xFFFFFFF0},
        {"procedure offset huge", 0x2A, 4, 0xFFFFFFFF},
        {"code offset past end", 0x20, 4, 0x7FFFFFFF},
        {"data offset past end", 0x34, 4, 0xFFFFFFFC},
        {"string list size huge", 0x3A, 4, 0xFFFFFFFF},
        {"string count beyond list", 0x38, 2, 0xFFFF},
        {"resource table size huge", 0x4E, 4, 0xFFFFFFFF},
        {"resource table offset huge", 0x52, 4, 0xFFFFFFF0},
        {"resource count beyond table", 0x4C, 2, 0xFFFF},
    };
    TempDir dir;
    auto full = FullProgram(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = full;
        if (c.width == 2)
            StoreLE16(&bytes[c.field], static_cast<uint16_t>(c.value));
        else
            StoreLE32(&bytes[c.field], c.value);
        MemorySource src(bytes);
        Program p;
        LoadResult r = ReadMainProgram(src, p);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.file_error, 0u);
    }
}

// A window larger than any side the interpreters open would only exhaust memory for its
// buffers: such a header is refused at load, with the reason in words.
TEST(HostileFiles, WindowSidesBeyondTheLimitAreRefused) {
    struct Case {
        uint16_t width, height;
        bool loads;
    };
    const Case cases[] = {
        {16384, 16384, true}, {16385, 480, false}, {640, 32768, false}, {65535, 65535, false}};
    TempDir dir;
    auto full = FullProgram(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        auto bytes = full;
        StoreLE16(&bytes[0x5A], c.width);
        StoreLE16(&bytes[0x5C], c.height);
        MemorySource src(bytes);
        Program p;
        LoadResult r = ReadMainProgram(src, p);
        EXPECT_EQ(r.ok, c.loads);
        if (!c.loads) {
            EXPECT_NE(r.detail.find("16384"), std::string::npos) << r.detail;
        }
    }
}

TEST(HostileFiles, RandomMutationsNeverBreakTheReaders) {
    TempDir dir;
    auto full = FullProgram(dir);
    std::mt19937 rng(20261215);
    int loaded = 0;
    for (int round = 0; round < 3000; ++round) {
        auto bytes = full;
        int flips = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < flips; ++i) {
            // Mostly the header, where sizes and offsets live.
            size_t at = (rng() % 4 != 0) ? rng() % kHeaderSize : rng() % bytes.size();
            bytes[at] = static_cast<uint8_t>(rng());
        }
        if (rng() % 5 == 0) bytes.resize(rng() % bytes.size());
        MemorySource src(bytes);
        Program p;
        LoadResult r = ReadMainProgram(src, p);
        if (r.ok) {
            ++loaded;
            // Whatever loaded must be self-consistent.
            EXPECT_EQ(p.code.size(), p.header.code_size + kCodePadding);
            EXPECT_EQ(p.strings.size(), p.header.string_count);
            EXPECT_LE(p.header.code_size, src.Size());
        }
        ReadChainProgram(src, p);
    }
    // Mutations of the tail or the code leave loadable programs; the corpus must hit both paths.
    EXPECT_GT(loaded, 0);
    EXPECT_LT(loaded, 3000);
}

}  // namespace
}  // namespace korvel::progfile
