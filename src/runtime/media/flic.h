// FLI and FLC animations: the file header, the frame and chunk walk, and the decoding of
// every chunk kind into an 8-bit frame image and its colour entries. Nothing here knows
// the machine or the drawing surface: the player paces, shows and applies palettes.
//
// Every read is bounded by the bytes given: a header, frame or chunk that claims more
// than there is stops where the data ends and says so; nothing reads or writes outside
// the image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvel::media {

inline constexpr uint16_t kFliMagic = 0xAF11;
inline constexpr uint16_t kFlcMagic = 0xAF12;
inline constexpr uint16_t kFrameType = 0xF1FA;
inline constexpr uint32_t kFlicHeaderSize = 128;
inline constexpr uint32_t kFrameHeaderSize = 16;
inline constexpr uint32_t kChunkHeaderSize = 6;

struct FlicHeader {
    uint32_t file_size = 0;  // as the header states it
    uint16_t magic = 0;
    uint16_t frames = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t speed = 0;
    uint32_t frame_delay = 0;  // milliseconds per frame
    bool fli() const { return magic == kFliMagic; }
};

// Milliseconds per frame from the header's speed: 19 for 0 and 1; FLI counts in 1/70 s.
uint32_t FlicFrameDelay(uint16_t magic, uint16_t speed);

// The first 128 bytes of a file; false when they are not a FLI or FLC header (too short,
// or another magic number).
bool ReadFlicHeader(std::span<const uint8_t> bytes, FlicHeader& header);

// A frame's 16-byte header.
struct FrameHeader {
    uint32_t size = 0;  // the whole frame, header included: the next frame starts there
    uint16_t type = 0;
    uint16_t chunks = 0;
};
bool ReadFrameHeader(std::span<const uint8_t> bytes, FrameHeader& frame);

// A chunk's 6-byte header; the data follows it.
struct ChunkHeader {
    uint32_t size = 0;  // header included: the next chunk starts `size` bytes after this one
    uint16_t type = 0;
};
bool ReadChunkHeader(std::span<const uint8_t> bytes, ChunkHeader& chunk);

// Where a chunk's data lies, as offsets in the file. A chunk whose size cannot even hold
// its header is damaged (false): walking on by that size would never leave the frame.
// Otherwise its data runs from after the header to where the chunk says it ends, cut at
// the end of its frame and of the file; `next` is where the next chunk starts.
struct ChunkExtent {
    uint64_t data = 0;
    uint64_t size = 0;
    uint64_t next = 0;
};
bool LocateChunk(uint64_t at, const ChunkHeader& chunk, uint64_t frame_end, uint64_t file_size,
                 ChunkExtent& out);

namespace chunk {
inline constexpr uint16_t kPalette256 = 4;
inline constexpr uint16_t kWordDelta = 7;
inline constexpr uint16_t kPalette64 = 11;
inline constexpr uint16_t kByteDelta = 12;
inline constexpr uint16_t kBlack = 13;
inline constexpr uint16_t kByteRun = 15;
inline constexpr uint16_t kLiteral = 16;
inline constexpr uint16_t kPostageStamp = 18;
}  // namespace chunk

// What decoding a chunk did.
enum class ChunkKind {
    kImage,    // the image changed (byte run, deltas, literal copy): wait for a tick, show
    kBlack,    // the image is all index 0: wait for a tick, fill the shown area with black
    kPalette,  // colour entries changed (type 4 or 11)
    kSkipped,  // a postage stamp
    kUnknown,  // a type outside the decoded set
};

struct ChunkResult {
    ChunkKind kind = ChunkKind::kUnknown;
    bool short_data = false;  // the data ended before the chunk's contents did
};

// The frame image (top line first, `width` bytes a line) and the colour entries the
// palette chunks write (red, green, blue per entry).
class FlicImage {
  public:
    FlicImage(uint16_t width, uint16_t height);
    // Over pixels somebody else owns (the player's frame bitmap, so a decoded frame needs
    // no copy before it is shown): `stride` bytes from one line to the next, at least
    // `width`; the memory must outlive the image.
    FlicImage(uint8_t* pixels, uint16_t width, uint16_t height, size_t stride);
    uint16_t width() const { return width_; }
    uint16_t height() const { return height_; }
    uint8_t* Line(uint32_t y) { return data_ + static_cast<size_t>(y) * stride_; }
    const uint8_t* Line(uint32_t y) const { return data_ + static_cast<size_t>(y) * stride_; }
    // The pixels line by line, each line followed by its padding to the stride.
    std::span<const uint8_t> pixels() const {
        return {data_, static_cast<size_t>(height_) * stride_};
    }
    void Fill(uint8_t index);
    std::array<uint8_t, 768> colours{};

  private:
    uint16_t width_;
    uint16_t height_;
    size_t stride_;
    std::vector<uint8_t> own_;
    uint8_t* data_;
};

// Decodes one chunk's data (the bytes after its 6-byte header) into `image`.
ChunkResult DecodeChunk(uint16_t type, std::span<const uint8_t> data, FlicImage& image);

}  // namespace korvel::media
