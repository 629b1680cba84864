// Recognising sound files from memory: which kind, which layout, where the data lies, and
// that nothing is read outside the file however its sizes lie.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "runtime/media/soundfile.h"

namespace korvel::media {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the characters only, with no terminator.
void Append(Bytes& b, const std::string& text) {
    b.insert(b.end(), text.begin(), text.end());
}
// Appends the value as 4 little-endian bytes, the byte order RIFF uses.
void Append32(Bytes& b, uint32_t v) {
    uint8_t p[4];
    StoreLE32(p, v);
    b.insert(b.end(), p, p + 4);
}
// Appends the value as 2 little-endian bytes.
void Append16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// The header size and the bytes present differ on purpose, so files can lie about their lengths or
// end short.
struct Chunk {
    std::string id;
    uint32_t size;  // as written in the header
    size_t bytes;   // actually present
};

// Writes "RIFF", a size patched at the end, "WAVE" and a 16-byte PCM fmt chunk, 36 bytes in all.
// Each extra chunk then adds an 8-byte header, so the first chunk's data begins at 44. For
// example, a 26-byte LIST puts the data chunk's data at 44 + 26 + 8 = 78.
Bytes Wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
          const std::vector<Chunk>& chunks) {
    Bytes b;
    Append(b, "RIFF");
    Append32(b, 0);
    Append(b, "WAVEfmt ");
    Append32(b, 16);
    Append16(b, tag);
    Append16(b, channels);
    Append32(b, rate);
    // The byte rate and block align follow from rate, channels and bits, as a PCM fmt chunk
    // requires.
    Append32(b, rate * channels * bits / 8);
    Append16(b, static_cast<uint16_t>(channels * bits / 8));
    Append16(b, bits);
    for (const Chunk& c : chunks) {
        Append(b, c.id);
        Append32(b, c.size);
        // Filler of 0x80, the midpoint of unsigned 8-bit samples.
        b.insert(b.end(), c.bytes, 0x80);
    }
    StoreLE32(b.data() + 4, static_cast<uint32_t>(b.size() - 8));
    return b;
}

// A 26-byte VOC header (signature, header size, version and its check word), then one block: type,
// 24-bit length, time constant, packing, then `data` filler bytes. The sound data therefore starts
// at 26 + 4 + 2 = 32, and its size is the block length minus 2.
Bytes Voc(uint8_t type, uint32_t length, uint8_t time_constant, uint8_t packing, size_t data) {
    Bytes b;
    Append(b, "Creative Voice File\x1a");
    Append16(b, 0x1a);
    Append16(b, 0x010a);
    Append16(b, static_cast<uint16_t>(0x1233 - 0x010a));
    b.push_back(type);
    b.push_back(static_cast<uint8_t>(length));
    b.push_back(static_cast<uint8_t>(length >> 8));
    b.push_back(static_cast<uint8_t>(length >> 16));
    b.push_back(time_constant);
    b.push_back(packing);
    b.insert(b.end(), data, 0x80);
    return b;
}

// The defaults fill the fields that refusal cases leave out; those fields are not checked for
// them.
struct Case {
    const char* name;
    Bytes file;
    SoundFileResult result;
    SoundFileKind kind = SoundFileKind::kRaw;
    platform::PcmLayout pcm{};
    uint64_t offset = 0, size = 0;
};

TEST(SoundFile, RecognisesKindsAndFindsTheData) {
    // The VOC rate is 1000000 / (256 − time constant): 131 gives 8000 Hz, 156 gives 10000 and 0
    // gives 3906. A block length of 0xFFFFFF is cut to the 200 bytes present. A WAV chunk size
    // near 2^32 must not wrap back into the file, so the data chunk after it is not found.
    const std::vector<Case> cases = {
        {"16-bit stereo WAV with a LIST chunk before data",
         Wav(1, 2, 22050, 16, {{"LIST", 26, 26}, {"data", 400, 400}}),
         SoundFileResult::kFound,
         SoundFileKind::kWav,
         {2, 22050, 16},
         44 + 34,
         400},
        {"odd-sized chunk followed by its pad byte",
         Wav(1, 1, 8000, 8, {{"LIST", 25, 26}, {"data", 300, 300}}),
         SoundFileResult::kFound,
         SoundFileKind::kWav,
         {1, 8000, 8},
         44 + 34,
         300},
        {"odd-sized chunk without a pad byte",
         Wav(1, 1, 8000, 8, {{"LIST", 25, 25}, {"data", 300, 300}}),
         SoundFileResult::kFound,
         SoundFileKind::kWav,
         {1, 8000, 8},
         44 + 33,
         300},
        {"data size past the end of the file is cut to the file",
         Wav(1, 1, 11025, 8, {{"data", 100000, 200}}),
         SoundFileResult::kFound,
         SoundFileKind::kWav,
         {1, 11025, 8},
         44,
         200},
        {"format tag 2", Wav(2, 1, 8000, 4, {{"data", 300, 300}}), SoundFileResult::kWavType},
        {"no data chunk", Wav(1, 1, 8000, 8, {{"LIST", 300, 300}}), SoundFileResult::kNoData},
        {"a chunk size that jumps past the end",
         Wav(1, 1, 8000, 8, {{"JUNK", 0xFFFFFFF0u, 200}, {"data", 10, 10}}),
         SoundFileResult::kNoData},
        {"VOC sound data, packing 0",
         Voc(1, 302, 131, 0, 300),
         SoundFileResult::kFound,
         SoundFileKind::kVoc,
         {1, 8000, 8},
         32,
         298},
        {"VOC sound data, packing 1",
         Voc(1, 202, 156, 1, 200),
         SoundFileResult::kFound,
         SoundFileKind::kVoc,
         {1, 10000, 8},
         32,
         198},
        {"VOC block length past the end",
         Voc(1, 0xFFFFFF, 0, 0, 200),
         SoundFileResult::kFound,
         SoundFileKind::kVoc,
         {1, 3906, 8},
         32,
         200},
        {"VOC packing 2", Voc(1, 302, 131, 2, 300), SoundFileResult::kVocType},
        {"VOC first block not sound data", Voc(2, 302, 131, 0, 300), SoundFileResult::kVocType},
        {"130 bytes of anything are raw data",
         Bytes(130, 0x41),
         SoundFileResult::kFound,
         SoundFileKind::kRaw,
         {1, kRawRateHz, 8},
         0,
         130},
        {"129 bytes are ignored", Bytes(129, 0x41), SoundFileResult::kIgnored},
        {"an empty file is ignored", Bytes(), SoundFileResult::kIgnored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        progfile::MemorySource source(c.file);
        SoundFileLayout layout;
        uint32_t error = 0;
        // `error` is not checked; the result alone decides the case.
        ASSERT_EQ(RecogniseSound(source, layout, error), c.result);
        if (c.result != SoundFileResult::kFound) continue;
        EXPECT_EQ(layout.kind, c.kind);
        EXPECT_EQ(layout.pcm.channels, c.pcm.channels);
        EXPECT_EQ(layout.pcm.rate_hz, c.pcm.rate_hz);
        EXPECT_EQ(layout.pcm.bits, c.pcm.bits);
        EXPECT_EQ(layout.data_offset, c.offset);
        EXPECT_EQ(layout.data_size, c.size);
        // The reported data must lie wholly inside the file, whatever sizes the headers claim.
        EXPECT_LE(layout.data_offset + layout.data_size, c.file.size());
    }
}

}  // namespace
}  // namespace korvel::media
