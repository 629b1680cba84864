// FLI and FLC animations: the header, then every frame and chunk walked as the player
// walks them, each chunk decoded into the frame image. The walk must end within the
// data whatever sizes the frames and chunks claim, and decoding must stay inside the
// image and the chunk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/media/flic.h"
#include "support.h"

namespace media = korvel::media;

namespace {

// Frames this large add nothing the decoders have not seen on small ones.
constexpr uint32_t kMaxPixels = 1u << 20;
constexpr uint8_t kGuard = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> file(data, size);
    media::FlicHeader header;
    if (!media::ReadFlicHeader(file, header)) return 0;
    if (header.frame_delay == 0) Fail("a header gave no frame delay");
    if (static_cast<uint32_t>(header.width) * header.height > kMaxPixels) return 0;
    // The player decodes into its frame bitmap, whose lines are padded to 4 bytes; guard
    // bytes after each line (its padding and one more) show any write past the line.
    const size_t stride = ((header.width + 3u) & ~3u) + 1;
    std::vector<uint8_t> pixels(stride * header.height, kGuard);
    media::FlicImage image(pixels.data(), header.width, header.height, stride);
    image.Fill(0);
    uint64_t at = media::kFlicHeaderSize;
    for (uint32_t frame = 0; frame <= header.frames; ++frame) {
        media::FrameHeader f;
        if (at >= size || !media::ReadFrameHeader(file.subspan(at), f)) break;
        if (f.size < media::kFrameHeaderSize) break;  // the player reports it as damaged
        const uint64_t frame_end = at + f.size;
        uint64_t c = at + media::kFrameHeaderSize;
        for (uint32_t k = 0; k < f.chunks && f.type == media::kFrameType; ++k) {
            media::ChunkHeader ch;
            if (c >= size || !media::ReadChunkHeader(file.subspan(c), ch)) break;
            media::ChunkExtent extent;
            if (!media::LocateChunk(c, ch, frame_end, size, extent)) break;
            if (extent.data + extent.size > size || extent.next <= c)
                Fail("a chunk's data left the file or the walk stood still");
            const auto data_span = file.subspan(extent.data, extent.size);
            const media::ChunkResult r = media::DecodeChunk(ch.type, data_span, image);
            if (r.kind == media::ChunkKind::kBlack) {
                for (uint32_t y = 0; y < image.height(); ++y) {
                    for (uint32_t x = 0; x < image.width(); ++x) {
                        if (image.Line(y)[x] != 0) Fail("a black chunk left index %u", x);
                    }
                }
            }
            if (r.kind == media::ChunkKind::kUnknown) break;
            c = extent.next;
        }
        at = frame_end;
    }
    for (uint32_t y = 0; y < image.height(); ++y) {
        for (size_t x = header.width; x < stride; ++x) {
            if (pixels[y * stride + x] != kGuard) Fail("line %u was written past", y);
        }
    }
    return 0;
}
