/*
 * Exercises the program-file layer from end to end: the byte scrambler, header serialization, the
 * packed date, building a program image into bytes and loading it back, the checks made by the
 * main and chain loaders, size limits, files read from disk or from behind an executable stub, and
 * linked resources. Most tests build bytes from SampleImage with BuildProgramBytes or
 * WriteProgramFile. They read those bytes back through ReadMainProgram, ReadChainProgram or the
 * file loaders, then compare header fields and blocks. WithScrambledCode and the KindCase mutators
 * patch built bytes at fixed header offsets to produce inputs the writer itself would not emit.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "common/bytes.h"
#include "progfile/header.h"
#include "progfile/reader.h"
#include "progfile/resources.h"
#include "progfile/scramble.h"
#include "progfile/writer.h"
#include "support/temp_dir.h"

namespace korvel::progfile {
namespace {

using korvel::testing::TempDir;

// Builds an image that touches every block: 12 numeric bytes (numeric_count comes out as 3, so
// four bytes per value), a 9-byte procedure, 8 code bytes and four strings. The strings include an
// empty one and a 300-byte one past the writer's 255-byte cut, and position_x is negative so
// signed fields are exercised.
ProgramImage SampleImage() {
    ProgramImage img;
    img.header.width = 800;
    img.header.height = 600;
    img.header.entry = 0;
    img.header.line_info = 1;
    img.header.window_mode = 2;
    img.header.start_color = 0x00C0C0C0;
    img.header.position_mode = 2;
    img.header.position_x = -20;
    img.header.position_y = 35;
    img.numeric = {0x1F, 0x03, 0, 0, 0x57, 0x02, 0, 0, 0x2A, 0, 0, 0};
    img.procedure = {9, 116, 1, 2, 3, 4, 5, 6, 7};
    img.code = {3, 9, 0, 5, 51, 1, 2, 3};
    img.strings = {"Hallo", "", std::string(300, 'x'), "\xC4rger \x80"};
    return img;
}

// Wraps ReadMainProgram over an in-memory source. The Program is returned even when loading fails,
// so callers that care must pass result and check ok.
Program ReadBytes(const std::vector<uint8_t>& bytes, LoadResult* result = nullptr) {
    MemorySource src(bytes);
    Program p;
    LoadResult r = ReadMainProgram(src, p);
    if (result) *result = r;
    return p;
}

TEST(Scrambler, TransformIsItsOwnInverseAndDependsOnKey) {
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    auto original = data;
    // The key changes per byte: the first byte is XORed with the seed itself and the second with
    // the seed rotated left by one bit plus kScrambleAddend, which second_key recomputes.
    Scramble(data.data(), data.size(), kScrambleSeed);
    EXPECT_NE(data, original);
    EXPECT_EQ(data[0], original[0] ^ kScrambleSeed);
    uint8_t second_key = static_cast<uint8_t>(((kScrambleSeed << 1) | (kScrambleSeed >> 7)) + kScrambleAddend);
    EXPECT_EQ(data[1], original[1] ^ second_key);
    auto other = original;
    // A seed one higher must give a different result, so the output depends on the seed and not
    // only on the data.
    Scramble(other.data(), other.size(), kScrambleSeed + 1);
    EXPECT_NE(other, data);
    // Unscramble with the same seed restores every byte of all 300.
    Unscramble(data.data(), data.size(), kScrambleSeed);
    EXPECT_EQ(data, original);
}

TEST(Header, EveryFieldSurvivesSerializeAndParse) {
    ProgramHeader h;
    h.kind = {'C', 'H', 'N', 'X'};
    h.compile_time = 0x12345678;
    h.code_size = 0x0102;
    h.code_offset = 0x0304;
    h.procedure_present = 1;
    h.procedure_size = 77;
    h.procedure_offset = 99;
    h.numeric_count = 3;
    h.data_size = 12;
    h.string_count = 5;
    h.string_list_size = 40;
    h.string_list_offset = 400;
    h.resource_count = 2;
    h.resource_table_size = 30;
    h.resource_table_offset = 440;
    h.line_info = 1;
    h.color_depth = 24;
    h.width = 1024;
    h.height = 768;
    h.entry = 0x55;
    h.chain_flag = 1;
    h.multiple_instances = 0;
    h.placement_free = 3;
    h.window_mode = 0;
    h.frame_style = 3;
    h.absolute_screen = 1;
    h.caption = 0;
    h.system_menu = 0;
    h.caption_buttons = 3;
    h.start_color = 0x00404040;
    h.uses_sound = 1;
    h.uses_internet = 1;
    h.position_mode = 2;
    h.position_x = -300;
    h.position_y = 32767;
    // A reserved byte is set so the round trip also shows reserved space is carried through rather
    // than zeroed.
    h.reserved_78[7] = 9;
    // SerializeHeader's output is read directly below, so its tail is plain here. Only the file
    // writer scrambles the tail, as HeaderTailKeyFollowsCodeSize shows.
    auto raw = SerializeHeader(h);
    // Spot-check the layout against fixed offsets.
    EXPECT_EQ(0, std::memcmp(raw.data(), "KORV", 4));
    EXPECT_EQ(0, std::memcmp(raw.data() + 8, "CHNX", 4));
    EXPECT_EQ(LoadLE32(raw.data() + 0x0C), 0x01CCBB07u);
    EXPECT_EQ(LoadLE16(raw.data() + 0x10), 0x0400);
    EXPECT_EQ(LoadLE32(raw.data() + 0x12), 0xAFFEu);
    // 0x1C holds code_size, 0x5A width, 0x74 position_x as a signed 16-bit value, and 0x6C
    // start_color, all little-endian.
    EXPECT_EQ(LoadLE32(raw.data() + 0x1C), 0x0102u);
    EXPECT_EQ(LoadLE16(raw.data() + 0x5A), 1024);
    EXPECT_EQ(LoadLE16s(raw.data() + 0x74), -300);
    EXPECT_EQ(raw[0x61], 1);
    EXPECT_EQ(LoadLE32(raw.data() + 0x6C), 0x00404040u);

    ProgramHeader back = ParseHeader(raw);
    // Re-serializing the parsed header must reproduce every byte, which covers the fields not
    // spot-checked above.
    EXPECT_EQ(SerializeHeader(back), raw);
    EXPECT_EQ(back.position_x, -300);
    EXPECT_EQ(back.entry, 0x55);
    // With kind CHNX and chain_flag 1, the parsed header reports the chain kind.
    EXPECT_TRUE(back.IsChainKind());
}

TEST(Header, DosDateTimePacksAsDateHighTimeLow) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 15;
    t.tm_hour = 13;
    t.tm_min = 45;
    t.tm_sec = 59;
    // DOS packing puts day | month << 5 | (year - 1980) << 9 in the high word, with a 1-based
    // month, so tm_mon 11 becomes 12. The low word is seconds / 2 | minute << 5 | hour << 11, so
    // 59 seconds are stored as 29.
    uint32_t packed = PackDosDateTime(t);
    EXPECT_EQ(packed >> 16, static_cast<uint32_t>(15 | (12 << 5) | (46 << 9)));
    EXPECT_EQ(packed & 0xFFFF, static_cast<uint32_t>(29 | (45 << 5) | (13 << 11)));
    std::tm back = UnpackDosDateTime(packed);
    EXPECT_EQ(back.tm_year, t.tm_year);
    EXPECT_EQ(back.tm_mon, t.tm_mon);
    EXPECT_EQ(back.tm_mday, 15);
    // Seconds have two-second resolution: the stored 29 unpacks to 58, not the original 59.
    EXPECT_EQ(back.tm_sec, 58);
}

TEST(WriteAndRead, MainProgramRoundTrip) {
    ProgramImage img = SampleImage();
    auto bytes = BuildProgramBytes(img);
    LoadResult r;
    Program p = ReadBytes(bytes, &r);
    ASSERT_TRUE(r.ok) << r.detail;
    const ProgramHeader& h = p.header;
    // Blocks follow each other without gaps.
    EXPECT_EQ(h.data_offset, 0x80u);
    EXPECT_EQ(h.procedure_offset, 0x80u + 12);
    EXPECT_EQ(h.code_offset, h.procedure_offset + 9);
    EXPECT_EQ(h.string_list_offset, h.code_offset + 8);
    EXPECT_EQ(h.numeric_count, 3);
    EXPECT_EQ(h.procedure_present, 1);
    EXPECT_EQ(h.width, 800);
    EXPECT_EQ(h.window_mode, 2);
    EXPECT_EQ(h.position_x, -20);
    EXPECT_EQ(h.start_color, 0x00C0C0C0u);
    EXPECT_EQ(h.scramble_flags, 0x07);

    // The loader appends kDataPadding bytes to the data and kCodePadding bytes to the code, so
    // only the leading bytes are compared with the image. The padded code ends in a zero.
    ASSERT_EQ(p.numeric.size(), 12 + kDataPadding);
    EXPECT_TRUE(std::equal(img.numeric.begin(), img.numeric.end(), p.numeric.begin()));
    ASSERT_EQ(p.code.size(), img.code.size() + kCodePadding);
    EXPECT_TRUE(std::equal(img.code.begin(), img.code.end(), p.code.begin()));
    EXPECT_EQ(p.code.back(), 0);
    ASSERT_EQ(p.procedure_size(), 9u);
    EXPECT_TRUE(std::equal(img.procedure.begin(), img.procedure.end(), p.procedure.begin()));
    ASSERT_EQ(p.strings.size(), 4u);
    EXPECT_EQ(p.strings[0].view(), "Hallo");
    EXPECT_EQ(p.strings[1].view(), "");
    EXPECT_EQ(p.strings[2].view(), std::string(255, 'x'));  // cut at 255 by the writer
    EXPECT_EQ(p.strings[3].view(), "\xC4rger \x80");
    EXPECT_TRUE(p.resources.empty());
}

TEST(WriteAndRead, ProgramWithoutStringsOrResourcesHasZeroFields) {
    ProgramImage img;
    img.code = {2, 9};
    auto bytes = BuildProgramBytes(img);
    // With no data, procedure, strings or resources, the file is the 128-byte header plus the two
    // code bytes. The size, count and offset fields of the absent blocks are all zero rather than
    // pointing past the end.
    EXPECT_EQ(bytes.size(), kHeaderSize + 2);
    LoadResult r;
    Program p = ReadBytes(bytes, &r);
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(p.header.string_count, 0);
    EXPECT_EQ(p.header.string_list_size, 0u);
    EXPECT_EQ(p.header.resource_count, 0);
    EXPECT_EQ(p.header.resource_table_size, 0u);
    EXPECT_EQ(p.header.resource_table_offset, 0u);
    EXPECT_EQ(p.header.procedure_present, 0);
    EXPECT_EQ(p.header.procedure_offset, 0u);
    EXPECT_TRUE(p.strings.empty());
    EXPECT_TRUE(p.procedure.empty());
}

TEST(WriteAndRead, StoredStringsAreScrambledAndPlainOnRead) {
    ProgramImage img;
    img.code = {2, 9};
    img.strings = {"SECRET TEXT"};
    auto bytes = BuildProgramBytes(img);
    std::string file(bytes.begin(), bytes.end());
    // The writer scrambles the string list, so the text cannot be found in the raw bytes. The
    // reader unscrambles it on load.
    EXPECT_EQ(file.find("SECRET TEXT"), std::string::npos);
    Program p = ReadBytes(bytes);
    ASSERT_EQ(p.strings.size(), 1u);
    EXPECT_EQ(p.strings[0].view(), "SECRET TEXT");
}

TEST(WriteAndRead, HeaderTailKeyFollowsCodeSize) {
    ProgramImage a = SampleImage();
    ProgramImage b = SampleImage();
    b.code.push_back(0);  // one byte more code: another tail key
    auto ba = BuildProgramBytes(a);
    auto bb = BuildProgramBytes(b);
    // The 32 header bytes from 0x60 to 0x80 are scrambled with a key taken from the code size. One
    // extra code byte therefore changes them, even though the fields stored there are equal.
    EXPECT_FALSE(std::equal(ba.begin() + 0x60, ba.begin() + 0x80, bb.begin() + 0x60));
    Program pa = ReadBytes(ba);
    Program pb = ReadBytes(bb);
    // The reader recovers identical tail fields from both files, so it derives the same key the
    // writer used.
    EXPECT_EQ(pa.header.window_mode, pb.header.window_mode);
    EXPECT_EQ(pa.header.start_color, pb.header.start_color);
    EXPECT_EQ(pa.header.position_x, pb.header.position_x);
    // Unscrambled with the code size's low byte, the stored tail reads plainly.
    std::array<uint8_t, kHeaderSize> raw;
    std::copy(ba.begin(), ba.begin() + kHeaderSize, raw.begin());
    // a.code.size() is 8, so the key is 8. The byte at 0x66 then reads 2, a value that SampleImage
    // sets.
    Unscramble(raw.data() + 0x60, 32, static_cast<uint8_t>(a.code.size()));
    EXPECT_EQ(raw[0x66], 2);
}

// Sets flag bit 3 and scrambles both code blocks in a built file, as another compiler may.
std::vector<uint8_t> WithScrambledCode(std::vector<uint8_t> bytes, bool scramble_blocks) {
    // ParseHeader expects a plain header, so the tail is unscrambled on a copy first. The offsets
    // used below come from that parse.
    std::array<uint8_t, kHeaderSize> raw;
    std::copy(bytes.begin(), bytes.begin() + kHeaderSize, raw.begin());
    UnscrambleHeaderTail(raw);
    ProgramHeader h = ParseHeader(raw);
    // The flag byte at 0x0C gains kScrambleCode, the bit the reader tests before unscrambling the
    // code blocks.
    bytes[0x0C] |= kScrambleCode;
    if (scramble_blocks) {
        // The procedure block is scrambled only when present, since its size is zero otherwise.
        // Both blocks use kScrambleSeed.
        if (h.procedure_size) Scramble(&bytes[h.procedure_offset], h.procedure_size, kScrambleSeed);
        Scramble(&bytes[h.code_offset], h.code_size, kScrambleSeed);
    }
    return bytes;
}

TEST(WriteAndRead, FlagBit3UnscramblesBothCodeBlocksOfAMainProgram) {
    ProgramImage img = SampleImage();
    Program plain = ReadBytes(BuildProgramBytes(img));
    Program scrambled = ReadBytes(WithScrambledCode(BuildProgramBytes(img), true));
    EXPECT_EQ(scrambled.code, plain.code);
    EXPECT_EQ(scrambled.procedure, plain.procedure);
    // The flag without scrambled blocks yields garbage code, as it must.
    Program wrong = ReadBytes(WithScrambledCode(BuildProgramBytes(img), false));
    EXPECT_NE(wrong.code, plain.code);
}

TEST(WriteAndRead, ChainCodeIsNeverUnscrambled) {
    ProgramImage img = SampleImage();
    // Chain images are built without a procedure block here and in the KindCase loop.
    img.chain = true;
    img.procedure.clear();
    // The flag is set but the blocks stay plain. If the chain reader honoured the flag, the code
    // would come back garbled and fail the comparison below.
    auto bytes = WithScrambledCode(BuildProgramBytes(img), false);
    MemorySource src(bytes);
    Program p;
    LoadResult r = ReadChainProgram(src, p);
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_TRUE(std::equal(img.code.begin(), img.code.end(), p.code.begin()));
    EXPECT_EQ(p.strings.size(), img.strings.size());
    EXPECT_EQ(p.header.chain_flag, 1);
    EXPECT_TRUE(p.header.IsChainKind());
}

// One loader scenario: how the image is built, how its bytes are patched, and what ReadMainProgram
// and ReadChainProgram must each return as ok flag and runtime_error.
struct KindCase {
    const char* name;
    bool chain_image;
    void (*mutate)(std::vector<uint8_t>&);
    bool main_ok;
    uint32_t main_error;
    bool chain_ok;
    uint32_t chain_error;
};

void NoChange(std::vector<uint8_t>&) {}
// Changes the fourth byte of the magic at offset 0.
void BadMagic(std::vector<uint8_t>& b) { b[3] = 'X'; }
// Overwrites the four kind bytes at offset 8.
void KindChain(std::vector<uint8_t>& b) { std::memcpy(&b[8], "CHNX", 4); }
void KindOther(std::vector<uint8_t>& b) { std::memcpy(&b[8], "JUNK", 4); }

TEST(Loaders, SignatureKindAndChainFlagChecks) {
    const KindCase cases[] = {
        {"main program", false, NoChange, true, 0, false, kErrNotAChain},
        {"bad magic", false, BadMagic, false, kErrNotAProgram, false, kErrNotAChain},
        {"main with kind CHNX", false, KindChain, false, kErrNotAProgram, false, kErrNotAChain},
        {"chain program", true, NoChange, false, kErrNotAProgram, true, 0},
        // The chain loader only looks at the magic and the chain flag.
        {"chain with odd kind", true, KindOther, false, kErrNotAProgram, true, 0},
        {"chain with bad magic", true, BadMagic, false, kErrNotAProgram, false, kErrNotAChain},
    };
    // Each case is built and patched afresh, then both loaders read the same bytes from one
    // source, one after the other.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramImage img = SampleImage();
        img.chain = c.chain_image;
        if (c.chain_image) img.procedure.clear();
        auto bytes = BuildProgramBytes(img);
        c.mutate(bytes);
        MemorySource src(bytes);
        Program p;
        LoadResult m = ReadMainProgram(src, p);
        EXPECT_EQ(m.ok, c.main_ok);
        EXPECT_EQ(m.runtime_error, c.main_error);
        LoadResult ch = ReadChainProgram(src, p);
        EXPECT_EQ(ch.ok, c.chain_ok);
        EXPECT_EQ(ch.runtime_error, c.chain_error);
    }
}

TEST(Loaders, FileOfExactly128BytesIsRejectedBeforeTheHeaderIsExamined) {
    auto bytes = BuildProgramBytes(ProgramImage{});  // header only: exactly 128 bytes
    ASSERT_EQ(bytes.size(), 128u);
    LoadResult r;
    ReadBytes(bytes, &r);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.runtime_error, 0u);  // not 300: the signature was never looked at
    EXPECT_EQ(r.file_error, 0u);
    // Breaking the signature still gives no runtime error, so the size check comes before the
    // signature is read.
    bytes[0] = 'X';
    ReadBytes(bytes, &r);
    EXPECT_EQ(r.runtime_error, 0u);
}

TEST(Loaders, SizeLimitsFailWithoutAMessageOfTheirOwn) {
    struct Case {
        const char* name;
        size_t field;
        uint32_t value;
        bool ok;
    };
    // Each case overwrites the data size at 0x30 or the code size at 0x1C after building. Every
    // case must fail with no runtime error, whether the value runs past the file or reaches the
    // limit.
    const Case cases[] = {
        {"data size 65516", 0x30, 65516, false},  // fits the limit but not the file
        {"data size 65520", 0x30, 65520, false},
        {"code size 199999 past the file", 0x1C, 199999, false},
        {"code size 200000", 0x1C, 200000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramImage img;
        img.code = {2, 9};
        auto bytes = BuildProgramBytes(img);
        StoreLE32(&bytes[c.field], c.value);
        LoadResult r;
        ReadBytes(bytes, &r);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.runtime_error, 0u);
    }
    // At the limit itself the loader gives no file error: it refuses before reading.
    ProgramImage img;
    img.code = {2, 9};
    auto bytes = BuildProgramBytes(img);
    StoreLE32(&bytes[0x30], 65520);
    LoadResult r;
    ReadBytes(bytes, &r);
    EXPECT_EQ(r.file_error, 0u);
}

TEST(Loaders, FilesOnDiskAndInsideAnExecutable) {
    TempDir dir;
    auto bytes = BuildProgramBytes(SampleImage());
    std::string path = dir.Write("prog.kv4", bytes);
    Program p;
    LoadResult r = LoadMainProgramFile(path, p);
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(p.header.width, 800);

    // A program bound behind a stub: block offsets count from the stub's end.
    std::vector<uint8_t> exe(5000, 0xCC);
    exe.insert(exe.end(), bytes.begin(), bytes.end());
    std::string exe_path = dir.Write("app", exe);
    // The third argument is the stub length, 5000, so block offsets from the header are counted
    // from there.
    r = LoadMainProgramFile(exe_path, p, 5000);
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(p.strings[0].view(), "Hallo");

    // A missing file reports file_error 2 from both loaders. A directory and a FIFO report 5.
    r = LoadMainProgramFile(dir.file("missing.kv4"), p);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.file_error, 2u);
    r = LoadChainFile(dir.file("missing.kc4"), p);
    EXPECT_EQ(r.file_error, 2u);
    r = LoadMainProgramFile(dir.path().string(), p);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.file_error, 5u);
    // A named pipe is refused at once instead of waiting for a writer.
    std::string fifo = dir.file("pipe.kv4");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    r = LoadMainProgramFile(fifo, p);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.file_error, 5u);
}

TEST(Resources, NameIsBareAndUpperCase) {
    // Everything up to the last backslash, slash or colon is dropped and the rest is upper-cased.
    // A trailing separator leaves an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"Logo.bmp", "LOGO.BMP"},
        {"C:\\Pics\\Logo.bmp", "LOGO.BMP"},
        {"pics/sub/logo.BMP", "LOGO.BMP"},
        {"D:logo.bmp", "LOGO.BMP"},
        {"a\\b/c:d.wav", "D.WAV"},
        {"dir\\", ""},
        {"\xe4pfel.gif", "\xc4PFEL.GIF"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ResourceName(in), out) << in;
}

TEST(Resources, LinkedFilesAreStoredOnceAndFoundByBareName) {
    TempDir dir;
    std::string logo = dir.Write("art/Logo.bmp", std::string("BM-logo-bytes"));
    std::string tune = dir.Write("tune.wav", std::string(70000, 'w'));  // more than one chunk
    std::string dup = dir.Write("other/logo.bmp", std::string("second"));
    ProgramImage img = SampleImage();
    // The third resource has the same bare name as the first, LOGO.BMP, but different bytes.
    img.resources = {{logo, "art\\Logo.bmp"}, {tune, "C:\\snd\\tune.wav"}, {dup, "other/logo.bmp"}};
    std::string out = dir.file("game.kv4");
    WriteResult w = WriteProgramFile(out, img);
    ASSERT_TRUE(w.ok) << w.detail;

    Program p;
    LoadResult r = LoadMainProgramFile(out, p);
    ASSERT_TRUE(r.ok) << r.detail;
    ASSERT_EQ(p.resources.size(), 3u);
    EXPECT_EQ(p.header.resource_count, 3);
    // The table follows the string list directly, and its recorded size equals StoredSize.
    EXPECT_EQ(p.header.resource_table_size, p.resources.StoredSize());
    EXPECT_EQ(p.header.resource_table_offset,
              p.header.string_list_offset + p.header.string_list_size);
    std::string file = TempDir::Read(out);
    // Resource bytes follow the table in order, unscrambled.
    EXPECT_EQ(p.resources.entries()[0].offset,
              p.header.resource_table_offset + p.header.resource_table_size);
    // The first resource is 13 bytes, so the second starts 13 bytes later. The third, 6 bytes
    // long, ends the file.
    EXPECT_EQ(p.resources.entries()[1].offset, p.resources.entries()[0].offset + 13);
    EXPECT_EQ(file.size(), p.resources.entries()[2].offset + 6u);

    // Find reduces its argument by the same bare-name rule, so drive, directory and case do not
    // matter.
    const ResourceEntry* hit = p.resources.Find("x:\\anywhere\\LOGO.Bmp");
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(file.substr(hit->offset, hit->size), "BM-logo-bytes");  // first match wins
    hit = p.resources.Find("tune.WAV");
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->size, 70000u);
    EXPECT_EQ(file.substr(hit->offset, hit->size), std::string(70000, 'w'));
    EXPECT_EQ(p.resources.Find("logo.gif"), nullptr);
    // Matching is on the whole bare name, not a suffix of it.
    EXPECT_EQ(p.resources.Find("ogo.bmp"), nullptr);
    // The table is stored scrambled: the names do not appear in the clear before the data.
    EXPECT_EQ(file.substr(0, p.resources.entries()[0].offset).find("TUNE.WAV"), std::string::npos);
}

TEST(Resources, FailedLinkLeavesNoProgramFileBehind) {
    TempDir dir;
    std::string logo = dir.Write("logo.bmp", std::string(1000, 'L'));
    std::string out = dir.file("game.kv4");
    dir.Write("game.kv4", std::string("previous build"));

    ProgramImage img = SampleImage();
    img.resources = {{logo, "logo.bmp"}};
    // Exactly size + 65536 free is not enough.
    WriteResult w = WriteProgramFile(out, img, [](const std::string&) { return uint64_t{1000 + 65536}; });
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.file_error, kErrNoDiskSpace);
    // When the write fails, the earlier output at the target path stays untouched.
    EXPECT_EQ(TempDir::Read(out), "previous build");

    // A resource that cannot be opened fails with file_error 2, again without touching the target.
    img.resources = {{dir.file("missing.bmp"), "missing.bmp"}};
    w = WriteProgramFile(out, img);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.file_error, 2u);
    EXPECT_EQ(TempDir::Read(out), "previous build");

    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u);  // logo.bmp and the untouched game.kv4: no temporary left over

    img.resources = {{logo, "logo.bmp"}};
    // One byte more than resource size plus 65536 passes, so the check needs strictly more than
    // that margin.
    w = WriteProgramFile(out, img, [](const std::string&) { return uint64_t{1000 + 65537}; });
    EXPECT_TRUE(w.ok) << w.detail;
}

TEST(Resources, WriteIntoMissingDirectoryReportsPathError) {
    TempDir dir;
    WriteResult w = WriteProgramFile(dir.file("no/such/dir/x.kv4"), SampleImage());
    EXPECT_FALSE(w.ok);
    // A target under nonexistent directories gives file_error 3, because the writer does not
    // create them.
    EXPECT_EQ(w.file_error, 3u);
}

}  // namespace
}  // namespace korvel::progfile
