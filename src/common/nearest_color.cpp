// NearestColorMap: candidate lists, answer blocks, row conversion, and the per-thread
// map behind NearestColorLease.
#include <algorithm>
#include <climits>
#include <cstring>

#include "common/nearest_color.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvel {
namespace {

constexpr uint32_t kCellCount = 32 * 32 * 32;

int Channel(uint32_t c, int shift) {
    return static_cast<int>((c >> shift) & 0xFF);
}
// Distance from v to the nearest and to the farthest value of [lo, hi], without
// branches: cell building runs over short lists where every comparison is a coin toss.
int Nearest(int v, int lo, int hi) {
    return std::max(lo - v, 0) + std::max(v - hi, 0);
}
int Farthest(int v, int lo, int hi) {
    return std::max(v - lo, hi - v);
}

// The 512 answers of the cell with corner (r0, g0, b0) from its candidates, which are in
// index order. Per channel, with u the entry's offset from the corner and n its distance
// from [0, 7], (q - u)² = n² + t(q) where 0 <= t(q) <= 14n + 49 <= 3619. A candidate's
// squared distance to the cell's nearest point exceeds the smallest one among the
// candidates by at most 3 * 3619: the selection bound is no more than the farthest-point
// distance of the candidate nearest to the cell, and a box 8 wide adds at most 3619 per
// channel between nearest and farthest points. So "distance minus the smallest
// nearest-point distance" stays below 21714 and fits 16 bits: eight colours of a row
// are compared in one vector, exactly.
void FillBlock(const uint32_t* candidates, uint32_t count, int r0, int g0, int b0, uint8_t* block) {
    int smallest = INT_MAX;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t e = candidates[k];
        const int nr = Nearest(Channel(e, 16), r0, r0 + 7);
        const int ng = Nearest(Channel(e, 8), g0, g0 + 7);
        const int nb = Nearest(Channel(e, 0), b0, b0 + 7);
        smallest = std::min(smallest, nr * nr + ng * ng + nb * nb);
    }
#if defined(__SSE2__)
    __m128i best[64];
    __m128i index[64];
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t e = candidates[k];
        const int ur = Channel(e, 16) - r0;
        const int ug = Channel(e, 8) - g0;
        const int ub = Channel(e, 0) - b0;
        const int nr = Nearest(Channel(e, 16), r0, r0 + 7);
        const int ng = Nearest(Channel(e, 8), g0, g0 + 7);
        const int nb = Nearest(Channel(e, 0), b0, b0 + 7);
        const int above = nr * nr + ng * ng + nb * nb - smallest;
        alignas(16) int16_t blue_terms[8];
        __m128i green[8];
        int red_terms[8];
        for (int q = 0; q < 8; ++q) {
            red_terms[q] = (q - ur) * (q - ur) - nr * nr + above;
            green[q] = _mm_set1_epi16(static_cast<int16_t>((q - ug) * (q - ug) - ng * ng));
            blue_terms[q] = static_cast<int16_t>((q - ub) * (q - ub) - nb * nb);
        }
        const __m128i blue = _mm_load_si128(reinterpret_cast<const __m128i*>(blue_terms));
        const __m128i mine = _mm_set1_epi16(static_cast<int16_t>(e >> 24));
        for (int lr = 0; lr < 8; ++lr) {
            const __m128i red_blue =
                _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(red_terms[lr])), blue);
            __m128i* row_best = best + lr * 8;
            __m128i* row_index = index + lr * 8;
            if (k == 0) {
                for (int lg = 0; lg < 8; ++lg) {
                    row_best[lg] = _mm_add_epi16(red_blue, green[lg]);
                    row_index[lg] = mine;
                }
                continue;
            }
            for (int lg = 0; lg < 8; ++lg) {
                const __m128i key = _mm_add_epi16(red_blue, green[lg]);
                // Strictly nearer only: the earlier (lower) index keeps a tie.
                const __m128i nearer = _mm_cmpgt_epi16(row_best[lg], key);
                row_best[lg] = _mm_min_epi16(row_best[lg], key);
                row_index[lg] = _mm_or_si128(_mm_and_si128(nearer, mine),
                                             _mm_andnot_si128(nearer, row_index[lg]));
            }
        }
    }
    for (int row = 0; row < 64; ++row) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(block + row * 8),
                         _mm_packus_epi16(index[row], index[row]));
    }
#else
    (void)smallest;
    for (int i = 0; i < 512; ++i) {
        const int r = r0 + (i >> 6);
        const int g = g0 + ((i >> 3) & 7);
        const int b = b0 + (i & 7);
        uint32_t best = UINT32_MAX;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t e = candidates[k];
            const int dr = Channel(e, 16) - r;
            const int dg = Channel(e, 8) - g;
            const int db = Channel(e, 0) - b;
            best = std::min(best,
                            (static_cast<uint32_t>(dr * dr + dg * dg + db * db) << 8) | (e >> 24));
        }
        block[i] = static_cast<uint8_t>(best);
    }
#endif
}

}  // namespace

NearestColorMap::NearestColorMap() : NearestColorMap(std::span<const uint32_t>()) {}

NearestColorMap::NearestColorMap(std::span<const uint32_t> table)
    : level0_(8 * 8 * 8), level1_(16 * 16 * 16), offsets_(kCellCount) {
    // Growing by copying would touch fresh memory again and again; reserved pages cost
    // nothing until a block lands on them.
    blocks_.reserve(kMaxBlocks * 512);
    Reset(table);
}

void NearestColorMap::Reset(std::span<const uint32_t> table) {
    size_ = std::min<size_t>(table.size(), table_.size());
    std::copy_n(table.begin(), size_, table_.begin());
    std::array<uint32_t, 256> sorted{};
    for (size_t i = 0; i < size_; ++i)
        sorted[i] = ((table_[i] & 0xFFFFFFu) << 8) | static_cast<uint32_t>(i);
    std::sort(sorted.begin(), sorted.begin() + static_cast<ptrdiff_t>(size_));
    pool_.clear();
    for (size_t i = 0; i < size_; ++i) {
        if (i > 0 && (sorted[i] >> 8) == (sorted[i - 1] >> 8)) continue;
        pool_.push_back(((sorted[i] & 0xFF) << 24) | (sorted[i] >> 8));
    }
    std::sort(pool_.begin(), pool_.end(), [](uint32_t a, uint32_t b) { return a >> 24 < b >> 24; });
    distinct_ = static_cast<uint32_t>(pool_.size());
    std::fill(level0_.begin(), level0_.end(), List{});
    std::fill(level1_.begin(), level1_.end(), List{});
    std::fill(offsets_.begin(), offsets_.end(), kNoBlock);
    uniform_.fill(kNoBlock);
    blocks_.clear();
}

bool NearestColorMap::Holds(std::span<const uint32_t> table) const {
    return std::min<size_t>(table.size(), table_.size()) == size_ &&
           std::equal(table_.begin(), table_.begin() + static_cast<ptrdiff_t>(size_),
                      table.begin());
}

void NearestColorMap::MapRow(const uint32_t* in, uint8_t* out, size_t n) {
    const uint32_t* offsets = offsets_.data();
    const uint8_t* blocks = blocks_.data();
    size_t i = 0;
#if defined(__SSE2__)
    // Cells and positions of eight pixels computed at once; then one read each.
    alignas(16) uint32_t cell[8];
    alignas(16) uint32_t colour[8];
    const __m128i five = _mm_set1_epi32(0x1F);
    const __m128i three = _mm_set1_epi32(7);
    const __m128i low24 = _mm_set1_epi32(0xFFFFFF);
    // Eight pixels of the colour that ended the previous eight take its answer at once:
    // flat areas cost a comparison.
    __m128i last = _mm_set1_epi32(-1);
    uint64_t last_answers = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i a =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), low24);
        const __m128i b =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 4)), low24);
        if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi32(a, last), _mm_cmpeq_epi32(b, last))) ==
            0xFFFF) {
            std::memcpy(out + i, &last_answers, 8);
            continue;
        }
        for (size_t half = 0; half < 8; half += 4) {
            const __m128i c = half == 0 ? a : b;
            const __m128i r = _mm_srli_epi32(c, 16);
            const __m128i g = _mm_srli_epi32(c, 8);
            const __m128i top = _mm_or_si128(
                _mm_or_si128(_mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(r, 3), five), 10),
                             _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(g, 3), five), 5)),
                _mm_and_si128(_mm_srli_epi32(c, 3), five));
            const __m128i low =
                _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(r, three), 6),
                                          _mm_slli_epi32(_mm_and_si128(g, three), 3)),
                             _mm_and_si128(c, three));
            _mm_store_si128(reinterpret_cast<__m128i*>(cell + half), top);
            _mm_store_si128(reinterpret_cast<__m128i*>(colour + half), low);
        }
        for (size_t k = 0; k < 8; ++k) {
            const uint32_t at = offsets[cell[k]];
            if (at == kNoBlock) [[unlikely]] {
                out[i + k] = static_cast<uint8_t>(Miss(in[i + k]));
                blocks = blocks_.data();
                continue;
            }
            out[i + k] = blocks[at + colour[k]];
        }
        last = _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 3, 3, 3));
        last_answers = 0x0101010101010101ull * out[i + 7];
    }
#endif
    for (; i < n; ++i) {
        const uint32_t at = offsets[CellOf(in[i])];
        if (at == kNoBlock) {
            out[i] = static_cast<uint8_t>(Miss(in[i]));
            blocks = blocks_.data();
            continue;
        }
        out[i] = blocks[at + ColourInCell(in[i])];
    }
}

int NearestColorMap::Miss(uint32_t rgb) {
    const uint32_t c = rgb & 0xFFFFFFu;
    const uint32_t cell = CellOf(c);
    const bool room = blocks_.size() < kMaxBlocks * 512;
    if (distinct_ == 0) {
        if (room) Fill(cell, List{});
        return 0;
    }
    const List list = Candidates(cell);
    int answer = 0;
    if (room) {
        Fill(cell, list);
        answer = blocks_[offsets_[cell] + ColourInCell(c)];
    } else {
        uint32_t best = UINT32_MAX;
        for (uint32_t k = 0; k < list.count; ++k) {
            const uint32_t e = pool_[list.offset + k];
            const int dr = Channel(e, 16) - Channel(c, 16);
            const int dg = Channel(e, 8) - Channel(c, 8);
            const int db = Channel(e, 0) - Channel(c, 0);
            best = std::min(best,
                            (static_cast<uint32_t>(dr * dr + dg * dg + db * db) << 8) | (e >> 24));
        }
        answer = static_cast<int>(best & 0xFF);
    }
    // The cell's list is not kept: a block answers for it from now on.
    pool_.resize(list.offset);
    return answer;
}

void NearestColorMap::Fill(uint32_t cell, const List& candidates) {
    if (candidates.count <= 1) {
        // One answer for the whole cell: cells with the same one share a block, which
        // keeps the blocks a picture uses fewer and more of them in the cache.
        const uint32_t only = candidates.count == 0 ? 0 : pool_[candidates.offset] >> 24;
        if (uniform_[only] == kNoBlock) {
            uniform_[only] = static_cast<uint32_t>(blocks_.size());
            blocks_.resize(blocks_.size() + 512, static_cast<uint8_t>(only));
        }
        offsets_[cell] = uniform_[only];
        return;
    }
    const uint32_t at = static_cast<uint32_t>(blocks_.size());
    blocks_.resize(at + 512);
    offsets_[cell] = at;
    uint8_t* block = blocks_.data() + at;
    FillBlock(pool_.data() + candidates.offset, candidates.count, static_cast<int>(cell >> 10) * 8,
              static_cast<int>((cell >> 5) & 31) * 8, static_cast<int>(cell & 31) * 8, block);
}

NearestColorMap::List NearestColorMap::Filter(const List& from, int r0, int g0, int b0, int side) {
    // Room for the whole parent list and the padding, so `source` stays valid.
    const size_t needed = pool_.size() + from.count + 4;
    if (pool_.capacity() < needed) pool_.reserve(std::max(needed, pool_.capacity() * 2));
    const uint32_t* source = pool_.data() + from.offset;
    const int r1 = r0 + side - 1;
    const int g1 = g0 + side - 1;
    const int b1 = b0 + side - 1;
    int bound = 1 << 30;
    for (uint32_t i = 0; i < from.count; ++i) {
        const uint32_t e = source[i];
        const int dr = Farthest(Channel(e, 16), r0, r1);
        const int dg = Farthest(Channel(e, 8), g0, g1);
        const int db = Farthest(Channel(e, 0), b0, b1);
        bound = std::min(bound, dr * dr + dg * dg + db * db);
    }
    List out{static_cast<uint32_t>(pool_.size()), 0};
    size_t end = pool_.size();
    pool_.resize(end + from.count);
    for (uint32_t i = 0; i < from.count; ++i) {
        const uint32_t e = source[i];
        const int dr = Nearest(Channel(e, 16), r0, r1);
        const int dg = Nearest(Channel(e, 8), g0, g1);
        const int db = Nearest(Channel(e, 0), b0, b1);
        // Written unconditionally, kept by moving the end.
        pool_.data()[end] = e;
        end += dr * dr + dg * dg + db * db <= bound ? 1 : 0;
    }
    pool_.resize(end);
    out.count = static_cast<uint32_t>(end) - out.offset;
    return out;
}

const NearestColorMap::List& NearestColorMap::Coarse(int level, uint32_t index) {
    if (level == 0) {
        List& list = level0_[index];
        if (list.count == 0) {
            const int r = static_cast<int>(index >> 6);
            const int g = static_cast<int>((index >> 3) & 7);
            const int b = static_cast<int>(index & 7);
            list = Filter(List{0, distinct_}, r * 32, g * 32, b * 32, 32);
        }
        return list;
    }
    List& list = level1_[index];
    if (list.count == 0) {
        const int r = static_cast<int>(index >> 8);
        const int g = static_cast<int>((index >> 4) & 15);
        const int b = static_cast<int>(index & 15);
        const List parent =
            Coarse(0, static_cast<uint32_t>(((r >> 1) << 6) | ((g >> 1) << 3) | (b >> 1)));
        list = Filter(parent, r * 16, g * 16, b * 16, 16);
    }
    return list;
}

NearestColorMap::List NearestColorMap::Candidates(uint32_t cell) {
    const int r = static_cast<int>(cell >> 10);
    const int g = static_cast<int>((cell >> 5) & 31);
    const int b = static_cast<int>(cell & 31);
    const List parent =
        Coarse(1, static_cast<uint32_t>(((r >> 1) << 8) | ((g >> 1) << 4) | (b >> 1)));
    return Filter(parent, r * 8, g * 8, b * 8, 8);
}

namespace {

struct ThreadMap {
    std::unique_ptr<NearestColorMap> map;
    bool lent = false;
};
thread_local ThreadMap t_map;

}  // namespace

NearestColorLease::NearestColorLease(std::span<const uint32_t> table) {
    if (t_map.lent) {
        own_ = std::make_unique<NearestColorMap>(table);
        map_ = own_.get();
        return;
    }
    if (!t_map.map) {
        t_map.map = std::make_unique<NearestColorMap>(table);
    } else if (!t_map.map->Holds(table)) {
        t_map.map->Reset(table);
    }
    t_map.lent = true;
    map_ = t_map.map.get();
}

NearestColorLease::~NearestColorLease() {
    if (!own_) t_map.lent = false;
}

}  // namespace korvel
