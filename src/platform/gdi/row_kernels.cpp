// Vector row loops of the blits. The vector code is compiled for its instruction set
// function by function and only called once the processor is known to have it.
#include "platform/gdi/row_kernels.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KORVEL_ROW_VECTORS 1
#endif

namespace korvel::platform::gdi::detail {
namespace {

// The AVX-512 level also needs the BW and VBMI extensions, because the byte permutes below use
// them. Without x86-64 and GCC the level is always scalar.
VectorLevel Detect() {
#if defined(KORVEL_ROW_VECTORS)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi")) {
        return VectorLevel::kAvx512;
    }
    if (__builtin_cpu_supports("avx2")) return VectorLevel::kAvx2;
#endif
    return VectorLevel::kScalar;
}

std::atomic<VectorLevel>& Level() {
    // Detection runs once, on first use. The value is atomic so LimitVectorLevel can lower it
    // while other threads read it.
    static std::atomic<VectorLevel> level{Detect()};
    return level;
}

// The span of columns[0 .. count) and how many loads of `load` bytes cover it; 0 when
// more than two would be needed or the row is too short for them.
int LoadsFor(const int32_t* columns, int count, int load, int row_width, int32_t& lowest) {
    // lowest receives the smallest column. Example with load = 64: a column span of 40 needs 1
    // load, 100 needs 2, and 130 gives 0. A row narrower than the loads also gives 0.
    const auto [lo, hi] = std::minmax_element(columns, columns + count);
    lowest = *lo;
    const int span = *hi - *lo;
    const int loads = span < load ? 1 : span < 2 * load ? 2 : 0;
    return row_width < load * loads ? 0 : loads;
}

// The order that makes the byte interleaving of ExpandWide produce pixels in sequence.
constexpr std::array<uint8_t, 64> kExpandOrder = [] {
    // Example of the order: entry 4 is 16 and entry 16 is 4.
    std::array<uint8_t, 64> order{};
    for (int s = 0; s < 64; ++s)
        order[static_cast<size_t>(s)] =
            static_cast<uint8_t>(16 * ((s / 4) % 4) + 4 * (s / 16) + s % 4);
    return order;
}();

}  // namespace

VectorLevel CurrentVectorLevel() {
    // Only the level itself is read, with nothing else published alongside it, so relaxed ordering
    // suffices.
    return Level().load(std::memory_order_relaxed);
}

void LimitVectorLevel(VectorLevel level) {
    // The level can never be raised above what the processor has. Gathers read it when
    // constructed, and PaintRow reads it on every call.
    Level().store(std::min(level, Detect()), std::memory_order_relaxed);
}

// Each index byte is the column's offset from base: below 64 for one load, and below 128 across
// two loads for the two-table permute. Moving base back to row_width - 64 * loads keeps the loads
// inside the row. Every column is below row_width, so the offsets still fit.
ByteGather::Wide ByteGather::MakeWide(int at, int row_width) const {
    Wide c;
    c.at = at;
    int32_t lowest = 0;
    c.loads = static_cast<uint8_t>(LoadsFor(columns_ + at, 64, 64, row_width, lowest));
    if (c.loads != 0) {
        // A load never reaches past the row: near its end it starts earlier.
        c.base = std::min(lowest, row_width - 64 * c.loads);
        for (int t = 0; t < 64; ++t)
            c.index[t] = static_cast<uint8_t>(columns_[at + t] - c.base);
    }
    return c;
}

// The 32 outputs form two halves of 16, each with its own base, because the byte shuffle works
// within 128-bit lanes; both halves must be loadable. Offsets of 16 or more go in the second
// shuffle, and 0x80 makes the shuffle write zero there, so the two results combine by OR.
ByteGather::Narrow ByteGather::MakeNarrow(int at, int row_width) const {
    Narrow c;
    c.at = at;
    int32_t lowest[2] = {0, 0};
    const int loads0 = LoadsFor(columns_ + at, 16, 16, row_width, lowest[0]);
    const int loads1 = LoadsFor(columns_ + at + 16, 16, 16, row_width, lowest[1]);
    c.loads = static_cast<uint8_t>(loads0 == 0 || loads1 == 0 ? 0 : std::max(loads0, loads1));
    if (c.loads != 0) {
        for (int half = 0; half < 2; ++half)
            c.base[half] = std::min(lowest[half], row_width - 16 * c.loads);
        for (int t = 0; t < 32; ++t) {
            const int offset = columns_[at + t] - c.base[t / 16];
            c.shuffle[0][t] = static_cast<uint8_t>(offset < 16 ? offset : 0x80);
            c.shuffle[1][t] = static_cast<uint8_t>(offset >= 16 ? offset - 16 : 0x80);
        }
    }
    return c;
}

ByteGather::ByteGather(const int32_t* columns, int n, int row_width) : columns_(columns), n_(n) {
    const VectorLevel level = CurrentVectorLevel();
    int at = 0;
    // When this branch runs, at ends at n: a final chunk starting at n - 64 overlaps the previous
    // one and writes the same values again. The AVX2 chunks are therefore used only at the AVX2
    // level or for fewer than 64 columns.
    if (level >= VectorLevel::kAvx512 && n >= 64) {
        for (; at + 64 <= n; at += 64)
            wide_.push_back(MakeWide(at, row_width));
        // Stretches by a steady ratio repeat one pattern at a steady distance: the longest
        // such run of chunks goes with the pattern held in a register. (Chunks at a row's
        // end, whose loads start earlier, break a run.)
        for (size_t start = 0; start < wide_.size();) {
            // Example: doubling a row makes chunk k read columns 32k to 32k+31, with base 32k,
            // step 32 and identical indices, so the whole row is one run until bases near the
            // row's end shift earlier.
            const Wide& first = wide_[start];
            size_t end = start + 1;
            const int32_t step = end < wide_.size() ? wide_[end].base - first.base : 0;
            while (first.loads != 0 && end < wide_.size() && wide_[end].loads == first.loads &&
                   wide_[end].base == first.base + static_cast<int32_t>(end - start) * step &&
                   std::memcmp(wide_[end].index, first.index, 64) == 0) {
                ++end;
            }
            // Only a strictly longer run replaces the current one, so the earliest of equally long
            // runs is kept. Chunks that need scalar gathering never start a run.
            if (first.loads != 0 && end - start > regular_end_ - regular_begin_) {
                regular_begin_ = start;
                regular_end_ = end;
                stride_ = step;
            }
            start = end;
        }
        if (at < n) {
            wide_.push_back(MakeWide(n - 64, row_width));
            at = n;
        }
    }
    if (level >= VectorLevel::kAvx2 && n - at >= 32) {
        for (; at + 32 <= n; at += 32)
            narrow_.push_back(MakeNarrow(at, row_width));
        if (at < n) {
            narrow_.push_back(MakeNarrow(n - 32, row_width));
            at = n;
        }
    }
    vector_end_ = at;
}

#if defined(KORVEL_ROW_VECTORS)
// Chunks without loads gather byte by byte. The all-ones mask makes the one-load permute select
// any of the 64 loaded bytes; two loads give the two-table permute 128 bytes to choose from.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void ByteGather::WideChunks(
    const uint8_t* row, uint8_t* out, size_t first, size_t last) const {
    for (size_t k = first; k < last; ++k) {
        const Wide& c = wide_[k];
        uint8_t* to = out + c.at;
        if (c.loads == 0) {
            for (int t = 0; t < 64; ++t)
                to[t] = row[columns_[c.at + t]];
            continue;
        }
        const __m512i index = _mm512_load_si512(c.index);
        const __m512i loaded = _mm512_loadu_si512(row + c.base);
        _mm512_storeu_si512(to, c.loads == 1
                                    ? _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, loaded)
                                    : _mm512_permutex2var_epi8(
                                          loaded, index, _mm512_loadu_si512(row + c.base + 64)));
    }
}

// Runs the chunks before the regular run, then the run itself with its index held in a register
// and the source stepped by stride_, then the chunks after. With no run, both bounds are 0, and
// the last call covers every chunk.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void ByteGather::RunWide(
    const uint8_t* row, uint8_t* out) const {
    WideChunks(row, out, 0, regular_begin_);
    if (regular_end_ > regular_begin_) {
        const Wide& c = wide_[regular_begin_];
        const __m512i index = _mm512_load_si512(c.index);
        const uint8_t* from = row + c.base;
        uint8_t* to = out + c.at;
        const size_t end = regular_end_;
        const int32_t stride = stride_;
        if (c.loads == 1) {
            for (size_t k = regular_begin_; k < end; ++k, from += stride, to += 64) {
                _mm512_storeu_si512(to, _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index,
                                                                      _mm512_loadu_si512(from)));
            }
        } else {
            for (size_t k = regular_begin_; k < end; ++k, from += stride, to += 64) {
                _mm512_storeu_si512(to, _mm512_permutex2var_epi8(_mm512_loadu_si512(from), index,
                                                                 _mm512_loadu_si512(from + 64)));
            }
        }
    }
    WideChunks(row, out, regular_end_, wide_.size());
}

__attribute__((target("avx2"))) void ByteGather::RunNarrow(const uint8_t* row, uint8_t* out) const {
    for (const Narrow& c : narrow_) {
        if (c.loads != 0) {
            const uint8_t* low = row + c.base[0];
            const uint8_t* high = row + c.base[1];
            // The lower lane receives the first half's 16 bytes and the upper lane the second's,
            // so each half is shuffled from its own base.
            __m256i v = _mm256_shuffle_epi8(
                _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(high),
                                    reinterpret_cast<const __m128i*>(low)),
                _mm256_load_si256(reinterpret_cast<const __m256i*>(c.shuffle[0])));
            // A second pair of loads, 16 bytes further on, supplies offsets 16 to 31; zeroed lanes
            // from the first shuffle let OR merge them.
            if (c.loads == 2) {
                v = _mm256_or_si256(
                    v, _mm256_shuffle_epi8(
                           _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(high + 16),
                                               reinterpret_cast<const __m128i*>(low + 16)),
                           _mm256_load_si256(reinterpret_cast<const __m256i*>(c.shuffle[1]))));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c.at), v);
        } else {
            for (int t = 0; t < 32; ++t)
                out[c.at + t] = row[columns_[c.at + t]];
        }
    }
}
#endif

// The vector code covers [0, vector_end_) and the scalar loop the rest, or everything when the
// vector code is not compiled in. out must hold n_ bytes, and row must reach every column.
void ByteGather::Run(const uint8_t* row, uint8_t* out) const {
    int at = 0;
#if defined(KORVEL_ROW_VECTORS)
    if (!wide_.empty()) RunWide(row, out);
    if (!narrow_.empty()) RunNarrow(row, out);
    at = vector_end_;
#endif
    for (; at < n_; ++at)
        out[at] = row[columns_[at]];
}

PixelGather::Chunk PixelGather::MakeChunk(int at, int width, int row_width) const {
    Chunk c;
    c.at = at;
    int32_t lowest = 0;
    // Here a chunk and a load are both width pixels: 16 for AVX-512 and 8 for AVX2.
    c.loads = static_cast<uint8_t>(LoadsFor(columns_ + at, width, width, row_width, lowest));
    if (c.loads != 0) {
        // A load never reaches past the row: near its end it starts earlier.
        c.base = std::min(lowest, row_width - width * c.loads);
        for (int t = 0; t < width; ++t)
            c.index[t] = columns_[at + t] - c.base;
    }
    return c;
}

PixelGather::PixelGather(const int32_t* columns, int n, int row_width) : columns_(columns), n_(n) {
    const VectorLevel level = CurrentVectorLevel();
    // Below AVX2, or with fewer columns than one chunk, no chunks are built and Run gathers
    // everything with its scalar loop.
    width_ = level >= VectorLevel::kAvx512 ? 16 : level >= VectorLevel::kAvx2 ? 8 : 0;
    if (width_ == 0 || n < width_) {
        width_ = 0;
        return;
    }
    int at = 0;
    for (; at + width_ <= n; at += width_)
        chunks_.push_back(MakeChunk(at, width_, row_width));
    // The tail chunk starts at n - width_, overlapping earlier chunks and rewriting the same
    // values.
    if (at < n) chunks_.push_back(MakeChunk(n - width_, width_, row_width));
    vector_end_ = n;
}

#if defined(KORVEL_ROW_VECTORS)
__attribute__((target("avx512f"))) void PixelGather::RunWide(const uint32_t* row,
                                                             uint32_t* out) const {
    // Each output pixel has its top byte cleared, matching the scalar loop's & 0xFFFFFF.
    const __m512i colour = _mm512_set1_epi32(0xFFFFFF);
    for (const Chunk& c : chunks_) {
        uint32_t* to = out + c.at;
        if (c.loads == 0) {
            for (int t = 0; t < 16; ++t)
                to[t] = row[columns_[c.at + t]] & 0xFFFFFFu;
            continue;
        }
        const __m512i index = _mm512_load_si512(c.index);
        const __m512i loaded = _mm512_loadu_si512(row + c.base);
        const __m512i v =
            c.loads == 1
                ? _mm512_maskz_permutexvar_epi32(__mmask16{0xFFFF}, index, loaded)
                : _mm512_permutex2var_epi32(loaded, index, _mm512_loadu_si512(row + c.base + 16));
        _mm512_storeu_si512(to, _mm512_and_si512(v, colour));
    }
}

__attribute__((target("avx2"))) void PixelGather::RunNarrow(const uint32_t* row,
                                                            uint32_t* out) const {
    const __m256i colour = _mm256_set1_epi32(0xFFFFFF);
    const __m256i seven = _mm256_set1_epi32(7);
    for (const Chunk& c : chunks_) {
        uint32_t* to = out + c.at;
        if (c.loads == 0) {
            for (int t = 0; t < 8; ++t)
                to[t] = row[columns_[c.at + t]] & 0xFFFFFFu;
            continue;
        }
        const __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.index));
        // The 8-lane permute uses only the low 3 bits of each index, so the same index picks lane
        // index & 7 from either load. The compare then takes offsets 8 to 15 from the second load.
        __m256i v = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + c.base)), index);
        if (c.loads == 2) {
            // Offsets 8-15 come from the second load.
            const __m256i high = _mm256_permutevar8x32_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + c.base + 8)), index);
            v = _mm256_blendv_epi8(v, high, _mm256_cmpgt_epi32(index, seven));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_and_si256(v, colour));
    }
}
#endif

void PixelGather::Run(const uint32_t* row, uint32_t* out) const {
    int at = 0;
#if defined(KORVEL_ROW_VECTORS)
    if (width_ == 16) RunWide(row, out);
    if (width_ == 8) RunNarrow(row, out);
    at = vector_end_;
#endif
    for (; at < n_; ++at)
        out[at] = row[columns_[at]] & 0xFFFFFFu;
}

PaletteExpand::PaletteExpand(const std::array<uint32_t, 256>& lut)
    : lut_(lut), vector_(CurrentVectorLevel() >= VectorLevel::kAvx512) {
    // The vector path splits each table entry into planes of its bytes 0, 1 and 2. It writes the
    // fourth byte as zero, while the scalar loop copies whole entries.
    if (!vector_) return;
    for (size_t i = 0; i < 256; ++i) {
        planes_[0][i] = static_cast<uint8_t>(lut[i]);
        planes_[1][i] = static_cast<uint8_t>(lut[i] >> 8);
        planes_[2][i] = static_cast<uint8_t>(lut[i] >> 16);
    }
}

#if defined(KORVEL_ROW_VECTORS)
namespace {

// 64 pixels per round: each colour byte looked up in its 256-byte plane (two 128-entry
// permutes and a blend on the index's top bit), then bytes interleaved into pixels.
// The interleaving works within 128-bit lanes, so the indexes are first put in the
// order that makes the four results come out as pixels 0-15, 16-31, 32-47 and 48-63.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) int ExpandWide(
    const uint8_t* in, uint32_t* out, int n, const uint8_t (*planes)[256]) {
    // Reorders each 64-byte input so that the lane-wise unpacks below produce pixels in sequence.
    const __m512i order = _mm512_loadu_si512(kExpandOrder.data());
    __m512i table[3][4];
    for (int p = 0; p < 3; ++p) {
        for (int k = 0; k < 4; ++k)
            table[p][k] = _mm512_loadu_si512(planes[p] + 64 * k);
    }
    const __m512i zero = _mm512_setzero_si512();
    int i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512i index =
            _mm512_maskz_permutexvar_epi8(~__mmask64{0}, order, _mm512_loadu_si512(in + i));
        // Each index's top bit chooses between the permute over table bytes 0 to 127 and the one
        // over 128 to 255.
        const __mmask64 upper = _mm512_movepi8_mask(index);
        __m512i channel[3];
        for (int p = 0; p < 3; ++p) {
            const __m512i low = _mm512_permutex2var_epi8(table[p][0], index, table[p][1]);
            const __m512i high = _mm512_permutex2var_epi8(table[p][2], index, table[p][3]);
            channel[p] = _mm512_mask_blend_epi8(upper, low, high);
        }
        // Interleaves bytes 0 and 1 into 16-bit pairs and byte 2 with zero, then the pairs into
        // 32-bit pixels whose top byte is zero.
        const __m512i bg_low = _mm512_unpacklo_epi8(channel[0], channel[1]);
        const __m512i bg_high = _mm512_unpackhi_epi8(channel[0], channel[1]);
        const __m512i r_low = _mm512_unpacklo_epi8(channel[2], zero);
        const __m512i r_high = _mm512_unpackhi_epi8(channel[2], zero);
        _mm512_storeu_si512(out + i, _mm512_unpacklo_epi16(bg_low, r_low));
        _mm512_storeu_si512(out + i + 16, _mm512_unpackhi_epi16(bg_low, r_low));
        _mm512_storeu_si512(out + i + 32, _mm512_unpacklo_epi16(bg_high, r_high));
        _mm512_storeu_si512(out + i + 48, _mm512_unpackhi_epi16(bg_high, r_high));
    }
    // Returns how many pixels were converted, a multiple of 64; Run converts the rest with the
    // scalar table lookup.
    return i;
}

}  // namespace
#endif

// Pixels left after the vector rounds, or all of them without AVX-512, are looked up one at a
// time.
void PaletteExpand::Run(const uint8_t* in, uint32_t* out, int n) const {
    int i = 0;
#if defined(KORVEL_ROW_VECTORS)
    if (vector_) i = ExpandWide(in, out, n, planes_);
#endif
    const uint32_t* lut = lut_.data();
    for (; i < n; ++i)
        out[i] = lut[in[i]];
}

}  // namespace korvel::platform::gdi::detail
