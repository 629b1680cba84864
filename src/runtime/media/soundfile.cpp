#include "runtime/media/soundfile.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "common/bytes.h"

namespace korvel::media {
namespace {

bool IsChunkId(const uint8_t* id) {
    return std::all_of(id, id + 4, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

// Walks the chunks after the format chunk to "data". A chunk is skipped by its size plus
// its 8-byte header; where an odd-sized chunk is followed by the pad byte RIFF asks for,
// the next header is found one byte on, so files from tools that pad and files from tools
// that do not both load. The walk ends at the end of the source.
SoundFileResult FindData(progfile::ByteSource& source, const uint8_t* head, SoundFileLayout& out,
                         uint32_t& file_error) {
    const uint64_t size = source.Size();
    uint64_t at = 20 + static_cast<uint64_t>(LoadLE32(head + 16));
    uint8_t h[8];
    while (at + 8 <= size) {
        if (!source.ReadAt(at, h, 8, file_error)) return SoundFileResult::kReadError;
        if (std::memcmp(h, "data", 4) == 0) {
            out.data_offset = at + 8;
            out.data_size = std::min<uint64_t>(LoadLE32(h + 4), size - out.data_offset);
            return SoundFileResult::kFound;
        }
        uint64_t next = at + 8 + LoadLE32(h + 4);
        if ((LoadLE32(h + 4) & 1) != 0 && next + 9 <= size) {
            uint8_t a[4], b[4];
            if (!source.ReadAt(next, a, 4, file_error) ||
                !source.ReadAt(next + 1, b, 4, file_error))
                return SoundFileResult::kReadError;
            if (!IsChunkId(a) && IsChunkId(b)) ++next;
        }
        at = next;
    }
    return SoundFileResult::kNoData;
}

}  // namespace

SoundFileResult RecogniseSound(progfile::ByteSource& source, SoundFileLayout& out,
                               uint32_t& file_error) {
    const uint64_t size = source.Size();
    if (size <= kSoundIgnoredBytes) return SoundFileResult::kIgnored;
    uint8_t head[kSoundIgnoredBytes];
    if (!source.ReadAt(0, head, sizeof head, file_error)) return SoundFileResult::kReadError;

    if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
        if (LoadLE16(head + 20) != 1) return SoundFileResult::kWavType;
        out.kind = SoundFileKind::kWav;
        out.pcm.channels = LoadLE16(head + 22);
        out.pcm.rate_hz = static_cast<int>(std::min<uint32_t>(LoadLE32(head + 24), INT32_MAX));
        out.pcm.bits = LoadLE16(head + 34);
        return FindData(source, head, out, file_error);
    }
    if (LoadLE16(head + 24) == static_cast<uint16_t>(0x1233 - LoadLE16(head + 22))) {
        if (head[26] != 1 || head[31] > 1) return SoundFileResult::kVocType;
        out.kind = SoundFileKind::kVoc;
        const uint32_t length = head[27] | (head[28] << 8) | (head[29] << 16);
        out.pcm.channels = 1;
        out.pcm.bits = 8;
        out.pcm.rate_hz = 1000000 / (256 - head[30]);
        out.data_offset = 32;
        out.data_size = std::min<uint64_t>(length > 4 ? length - 4 : 0, size - 32);
        return SoundFileResult::kFound;
    }
    out.kind = SoundFileKind::kRaw;
    out.pcm = {1, kRawRateHz, 8};
    out.data_offset = 0;
    out.data_size = size;
    return SoundFileResult::kFound;
}

}  // namespace korvel::media
