// FLI and FLC animations: the header, then every frame and chunk walked as the player
// walks them, each chunk decoded into the frame image. The walk must end within the
// data whatever sizes the frames and chunks claim, and decoding must stay inside the
// image and the chunk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/media/flic.h"
#include "support.h"

namespace media = korvel::media;

namespace {

// Frames this large add nothing the decoders have not seen on small ones.
constexpr uint32_t kMaxPixels = 1u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> file(data, size);
    media::FlicHeader header;
    if (!media::ReadFlicHeader(file, header)) return 0;
    if (header.frame_delay == 0) Fail("a header gave no frame delay");
    if (static_cast<uint32_t>(header.width) * header.height > kMaxPixels) return 0;
    media::FlicImage image(header.width, header.height);
    size_t at = media::kFlicHeaderSize;
    for (uint32_t frame = 0; frame <= header.frames; ++frame) {
        media::FrameHeader f;
        if (at >= size || !media::ReadFrameHeader(file.subspan(at), f)) break;
        if (f.size < media::kFrameHeaderSize) break;  // the player reports it as damaged
        const std::span<const uint8_t> body =
            file.subspan(at + media::kFrameHeaderSize,
                         std::min<size_t>(f.size, size - at) - media::kFrameHeaderSize);
        size_t c = 0;
        for (uint32_t k = 0; k < f.chunks && f.type == media::kFrameType; ++k) {
            media::ChunkHeader ch;
            if (c >= body.size() || !media::ReadChunkHeader(body.subspan(c), ch)) break;
            if (ch.size < media::kChunkHeaderSize) break;
            const size_t end = std::min<size_t>(body.size(), c + ch.size);
            const auto data_span =
                body.subspan(c + media::kChunkHeaderSize, end - c - media::kChunkHeaderSize);
            const media::ChunkResult r = media::DecodeChunk(ch.type, data_span, image);
            if (r.kind == media::ChunkKind::kBlack) {
                for (uint8_t p : image.pixels()) {
                    if (p != 0) Fail("a black chunk left index %u", p);
                }
            }
            if (r.kind == media::ChunkKind::kUnknown) break;
            c += ch.size;
        }
        at += f.size;
    }
    return 0;
}
