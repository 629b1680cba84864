/*
 * Decodes FLI and FLC animations into an 8-bit indexed picture and a 256-entry RGB palette. The
 * header readers take fixed offsets from little-endian bytes, LocateChunk bounds each chunk's data
 * by its frame and by the file, and DecodeChunk sends the data to the decoder for its chunk type.
 * Every decoder reads through one ByteReader and clips each write to the picture's lines, so cut
 * or oversized data ends the decoding where it stands and is reported as short_data. The delta
 * chunks change only the pixels they name, so they must be applied to the same FlicImage that
 * holds the previous frame.
 */
#include "runtime/media/flic.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"

namespace korvel::media {

namespace {

// Up to `n` bytes from the reader: fewer, and the reader failed, when the data ends first,
// so a cut chunk still shows what it holds.
std::span<const uint8_t> UpTo(ByteReader& r, size_t n) {
    const size_t have = std::min(n, r.remaining());
    const std::span<const uint8_t> bytes = r.Bytes(have);
    // Skipping the full n past the end is what puts the reader into its failed state; the bytes
    // already taken stay in the returned span.
    if (have < n) r.Skip(n);
    return bytes;
}
// Turns a packet's count byte into a signed count, so 0xFE reads as -2.
int8_t S8(ByteReader& r) {
    return static_cast<int8_t>(r.U8());
}

// Writes `src` at column x of a line of `width` pixels; what falls past the end is dropped.
void PutBytes(uint8_t* line, uint32_t width, uint32_t x, std::span<const uint8_t> src) {
    if (x >= width) return;
    const size_t n = std::min<size_t>(src.size(), width - x);
    if (n) std::memcpy(line + x, src.data(), n);
}
// Clips the count to the line like PutBytes: at x 8 of a 10-pixel line a run of 5 sets only 2
// pixels.
void FillBytes(uint8_t* line, uint32_t width, uint32_t x, uint32_t count, uint8_t value) {
    if (x >= width) return;
    std::memset(line + x, value, std::min<uint32_t>(count, width - x));
}

// Each packet skips some palette entries, then sets `count` of them, and a count byte of 0 means
// 256. The index carries on from one packet to the next. `scale` 4 stretches 64-level components,
// so 63 becomes 252.
void DecodePalette(ByteReader& r, FlicImage& image, int scale) {
    const uint32_t packets = r.U16();
    uint32_t index = 0;
    for (uint32_t p = 0; p < packets && r.ok(); ++p) {
        index += r.U8();
        uint32_t count = r.U8();
        if (count == 0) count = 256;
        for (uint32_t k = 0; k < count && r.ok(); ++k, ++index) {
            const uint8_t red = r.U8();
            const uint8_t green = r.U8();
            const uint8_t blue = r.U8();
            // The three bytes are still read for an entry past 255, so the reader stays in step
            // with the packets.
            if (index >= 256 || !r.ok()) continue;
            image.colours[index * 3] = static_cast<uint8_t>(red * scale);
            image.colours[index * 3 + 1] = static_cast<uint8_t>(green * scale);
            image.colours[index * 3 + 2] = static_cast<uint8_t>(blue * scale);
        }
    }
}

// Starts at line y and runs over `lines` lines; in each, a packet moves x on by a skip byte and
// then has a signed count. A positive count copies that many literal bytes, a negative one repeats
// one byte. For example, skip 3, count -4, value 9 sets pixels 3 to 6 to 9 and leaves x at 7.
void DecodeByteDelta(ByteReader& r, FlicImage& image) {
    const uint32_t width = image.width();
    uint32_t y = r.U16();
    const uint32_t lines = r.U16();
    for (uint32_t l = 0; l < lines && r.ok() && y < image.height(); ++l, ++y) {
        uint8_t* line = image.Line(y);
        const uint32_t packets = r.U8();
        uint32_t x = 0;
        for (uint32_t p = 0; p < packets && r.ok(); ++p) {
            x += r.U8();
            const int count = S8(r);
            if (count > 0) {
                PutBytes(line, width, x, UpTo(r, static_cast<size_t>(count)));
                x += static_cast<uint32_t>(count);
            } else if (count < 0) {
                const uint8_t value = r.U8();
                if (!r.ok()) break;
                FillBytes(line, width, x, static_cast<uint32_t>(-count), value);
                x += static_cast<uint32_t>(-count);
            }
        }
    }
}

// `lines` counts only lines that have a packet count, not the lines skipped. In a packet, a
// positive count copies that many pixel pairs, and a negative one repeats one pair: count -3 with
// bytes 1, 2 gives 1 2 1 2 1 2.
void DecodeWordDelta(ByteReader& r, FlicImage& image) {
    const uint32_t width = image.width();
    uint32_t lines = r.U16();
    uint32_t y = 0;
    while (lines > 0 && r.ok() && y < image.height()) {
        // Words before the packet count: line skips and the last pixel of an odd width.
        uint32_t packets = 0;
        bool have_count = false;
        while (r.ok() && y < image.height()) {
            const uint16_t word = r.U16();
            if (!r.ok()) break;
            if (word & 0x4000) {
                // With both top bits set, this is a line skip written as a negative word: 0xFFFD
                // moves y down 3 lines.
                y += 65536u - word;
            } else if (word & 0x8000) {
                // The low byte becomes the last pixel of the current line; y is below the height
                // here by the loop's test.
                if (width > 0) image.Line(y)[width - 1] = static_cast<uint8_t>(word);
            } else {
                packets = word;
                have_count = true;
                break;
            }
        }
        // Data that ends before a packet count, or a skip past the last line, ends the chunk.
        if (!have_count || y >= image.height()) break;
        uint8_t* line = image.Line(y);
        uint32_t x = 0;
        for (uint32_t p = 0; p < packets && r.ok(); ++p) {
            x += r.U8();
            const int count = S8(r);
            if (count > 0) {
                PutBytes(line, width, x, UpTo(r, static_cast<size_t>(count) * 2));
                x += static_cast<uint32_t>(count) * 2;
            } else if (count < 0) {
                const uint8_t first = r.U8();
                const uint8_t second = r.U8();
                if (!r.ok()) break;
                for (int k = 0; k < -count; ++k, x += 2) {
                    if (x < width) line[x] = first;
                    if (x + 1 < width) line[x + 1] = second;
                }
            }
        }
        // A line with a count, even a count of 0 packets, uses up one of `lines`.
        ++y;
        --lines;
    }
}

// Fills every line of the picture. The signs are the reverse of the delta chunks: count 5 with
// value 7 gives five pixels of 7, and count -3 copies the next 3 bytes.
void DecodeByteRun(ByteReader& r, FlicImage& image) {
    const uint32_t width = image.width();
    for (uint32_t y = 0; y < image.height() && r.ok(); ++y) {
        uint8_t* line = image.Line(y);
        r.U8();  // the old packet count: the line's width says where it ends
        uint32_t x = 0;
        // Every packet reads at least one byte, so a line ends with the data at the latest.
        while (x < width && r.ok()) {
            const int count = S8(r);
            if (count > 0) {
                const uint8_t value = r.U8();
                if (!r.ok()) break;
                FillBytes(line, width, x, static_cast<uint32_t>(count), value);
                x += static_cast<uint32_t>(count);
            } else if (count < 0) {
                PutBytes(line, width, x, UpTo(r, static_cast<size_t>(-count)));
                x += static_cast<uint32_t>(-count);
            }
        }
    }
}

// Raw pixels, `width` bytes to each line, top to bottom.
void DecodeLiteral(ByteReader& r, FlicImage& image) {
    for (uint32_t y = 0; y < image.height() && r.ok(); ++y)
        PutBytes(image.Line(y), image.width(), 0, UpTo(r, image.width()));
}

}  // namespace

// A speed of 0 or 1 gives the fixed delay. An FLI speed is multiplied by 100/7, so 5 gives 71. An
// FLC speed is used as it stands.
uint32_t FlicFrameDelay(uint16_t magic, uint16_t speed) {
    if (speed <= 1) return 19;
    return magic == kFliMagic ? static_cast<uint32_t>(speed) * 100 / 7 : speed;
}

// The magic number is checked before anything else is taken. Size, frame count, width, height and
// speed are read from fixed offsets 0, 6, 8, 10 and 16.
bool ReadFlicHeader(std::span<const uint8_t> bytes, FlicHeader& h) {
    if (bytes.size() < kFlicHeaderSize) return false;
    h.magic = LoadLE16(bytes.data() + 4);
    if (h.magic != kFliMagic && h.magic != kFlcMagic) return false;
    h.file_size = LoadLE32(bytes.data());
    h.frames = LoadLE16(bytes.data() + 6);
    h.width = LoadLE16(bytes.data() + 8);
    h.height = LoadLE16(bytes.data() + 10);
    h.speed = LoadLE16(bytes.data() + 16);
    h.frame_delay = FlicFrameDelay(h.magic, h.speed);
    return true;
}

bool ReadFrameHeader(std::span<const uint8_t> bytes, FrameHeader& f) {
    if (bytes.size() < kFrameHeaderSize) return false;
    f.size = LoadLE32(bytes.data());
    f.type = LoadLE16(bytes.data() + 4);
    f.chunks = LoadLE16(bytes.data() + 6);
    return true;
}

bool ReadChunkHeader(std::span<const uint8_t> bytes, ChunkHeader& c) {
    if (bytes.size() < kChunkHeaderSize) return false;
    c.size = LoadLE32(bytes.data());
    c.type = LoadLE16(bytes.data() + 4);
    return true;
}

// A declared size smaller than a chunk header is refused, because `next` would otherwise not move
// past the chunk. The data is cut at the frame's end and at the file's end, and its size is 0 when
// those fall inside the header. `next` still follows the declared size.
bool LocateChunk(uint64_t at, const ChunkHeader& chunk, uint64_t frame_end, uint64_t file_size,
                 ChunkExtent& out) {
    if (chunk.size < kChunkHeaderSize) return false;
    const uint64_t end = std::min({at + chunk.size, frame_end, file_size});
    out.data = at + kChunkHeaderSize;
    out.size = end > out.data ? end - out.data : 0;
    out.next = at + chunk.size;
    return true;
}

// Owns its pixels; the lines lie back to back, so the stride equals the width.
FlicImage::FlicImage(uint16_t width, uint16_t height)
    : width_(width),
      height_(height),
      stride_(width),
      own_(static_cast<size_t>(width) * height),
      data_(own_.data()) {}

// Writes go straight into the caller's buffer, which must outlive the image. `stride` is the
// distance between lines and may be larger than the width.
FlicImage::FlicImage(uint8_t* pixels, uint16_t width, uint16_t height, size_t stride)
    : width_(width), height_(height), stride_(stride), data_(pixels) {}

// Only `width_` bytes of each line are set, so padding bytes in a wider stride stay as they are.
void FlicImage::Fill(uint8_t index) {
    for (uint32_t y = 0; y < height_; ++y)
        std::memset(Line(y), index, width_);
}

// A 64-level palette is scaled by 4. Postage-stamp and unknown chunks leave the picture unchanged.
// The Black chunk reads no data, so only the decoders that read can set short_data.
ChunkResult DecodeChunk(uint16_t type, std::span<const uint8_t> data, FlicImage& image) {
    ByteReader r(data);
    ChunkResult result;
    switch (type) {
        case chunk::kPalette256:
        case chunk::kPalette64:
            DecodePalette(r, image, type == chunk::kPalette64 ? 4 : 1);
            result.kind = ChunkKind::kPalette;
            break;
        case chunk::kWordDelta:
            DecodeWordDelta(r, image);
            result.kind = ChunkKind::kImage;
            break;
        case chunk::kByteDelta:
            DecodeByteDelta(r, image);
            result.kind = ChunkKind::kImage;
            break;
        case chunk::kBlack:
            image.Fill(0);
            result.kind = ChunkKind::kBlack;
            break;
        case chunk::kByteRun:
            DecodeByteRun(r, image);
            result.kind = ChunkKind::kImage;
            break;
        case chunk::kLiteral:
            DecodeLiteral(r, image);
            result.kind = ChunkKind::kImage;
            break;
        case chunk::kPostageStamp:
            result.kind = ChunkKind::kSkipped;
            break;
        default:
            result.kind = ChunkKind::kUnknown;
            break;
    }
    result.short_data = !r.ok();
    return result;
}

}  // namespace korvel::media
