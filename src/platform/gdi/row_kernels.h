// Blit row loops that vector units speed up: the gathers of stretched 8-bit and 32-bit
// rows and the palette expansion of an 8-bit row into 32-bit pixels. Each is planned once
// per call and then runs a whole row at a time; the widest path the processor offers is
// chosen once per process (AVX-512 with VBMI, AVX2, or plain loops), and tests can
// narrow the choice to exercise the others.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel::platform::gdi::detail {

enum class VectorLevel : uint8_t { kScalar, kAvx2, kAvx512 };

// The level the row loops use: the processor's best unless lowered.
VectorLevel CurrentVectorLevel();
// Uses at most `level` from now on (never more than the processor has); for tests.
void LimitVectorLevel(VectorLevel level);

// out[i] = row[columns[i]] for i < n, on source rows of `row_width` bytes. Every index
// in `columns` must be below `row_width`; the table must outlive the gather.
class ByteGather {
  public:
    ByteGather(const int32_t* columns, int n, int row_width);
    void Run(const uint8_t* row, uint8_t* out) const;

  private:
    // 64 outputs from a window of one or two 64-byte loads (AVX-512 VBMI), starting at
    // output `at`.
    struct Wide {
        int32_t at = 0;
        int32_t base = 0;
        uint8_t loads = 0;  // 0: sources too far apart, one by one
        alignas(64) uint8_t index[64] = {};
    };
    // 32 outputs from output `at` on, each half of 16 from its own window of one or two
    // 16-byte loads (AVX2).
    struct Narrow {
        int32_t at = 0;
        int32_t base[2] = {0, 0};
        uint8_t loads = 0;  // 0: one by one
        alignas(32) uint8_t shuffle[2][32] = {};
    };

    Wide MakeWide(int at, int row_width) const;
    Narrow MakeNarrow(int at, int row_width) const;
    void RunWide(const uint8_t* row, uint8_t* out) const;
    void WideChunks(const uint8_t* row, uint8_t* out, size_t first, size_t last) const;
    void RunNarrow(const uint8_t* row, uint8_t* out) const;

    const int32_t* columns_;
    int n_;
    // wide_ chunks cover the first outputs, narrow_ chunks the next, the rest go one by
    // one from vector_end_ on. A row whose length is no multiple of the chunk ends with
    // a chunk that overlaps the one before it: the outputs they share get the same value
    // twice, and no output is left to the one-by-one loop.
    std::vector<Wide> wide_;
    int vector_end_ = 0;
    // wide_[regular_begin_, regular_end_): each the one before moved by stride_ bytes.
    size_t regular_begin_ = 0;
    size_t regular_end_ = 0;
    int32_t stride_ = 0;
    std::vector<Narrow> narrow_;
};

// out[i] = row[columns[i]] & 0xFFFFFF for i < n: the colours of a stretched 32-bit row,
// on source rows of `row_width` pixels. Every index in `columns` must be below
// `row_width`; the table must outlive the gather. Chunks of 16 (AVX-512) or 8 (AVX2)
// outputs permute a window of one or two vector loads, as ByteGather does with bytes.
class PixelGather {
  public:
    PixelGather(const int32_t* columns, int n, int row_width);
    void Run(const uint32_t* row, uint32_t* out) const;

  private:
    struct Chunk {
        int32_t at = 0;     // first output
        int32_t base = 0;   // first pixel of the window
        uint8_t loads = 0;  // 0: sources too far apart, one by one
        // Window offsets (AVX-512: 0-31 for permutex2var; AVX2: 0-15, the high bit
        // choosing the second load).
        alignas(64) int32_t index[16] = {};
    };

    Chunk MakeChunk(int at, int width, int row_width) const;
    void RunWide(const uint32_t* row, uint32_t* out) const;
    void RunNarrow(const uint32_t* row, uint32_t* out) const;

    const int32_t* columns_;
    int n_;
    int width_ = 0;  // outputs per chunk: 16, 8, or 0 for none
    // The chunks cover [0, vector_end_); a row whose length is no multiple of the chunk
    // ends with one that overlaps the one before it.
    std::vector<Chunk> chunks_;
    int vector_end_ = 0;
};

// out[i] = lut[in[i]] for an 8-bit row into 32-bit pixels; lut entries are 0x00RRGGBB.
class PaletteExpand {
  public:
    explicit PaletteExpand(const std::array<uint32_t, 256>& lut);
    void Run(const uint8_t* in, uint32_t* out, int n) const;

  private:
    const std::array<uint32_t, 256>& lut_;
    bool vector_ = false;
    // Blue, green and red bytes of the entries, for byte-table lookups.
    alignas(64) uint8_t planes_[3][256] = {};
};

}  // namespace korvel::platform::gdi::detail
