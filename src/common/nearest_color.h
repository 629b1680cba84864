// The nearest entry of a colour table, for everything that turns a true colour into a
// palette index: the framebuffer's fills and every 8-bit conversion of the software GDI.
// `NearestColorIndex` is the definition: a plain search, inline for single lookups.
// `NearestColorMap` answers exactly the same for whole images, where a photo brings a
// hundred thousand different colours and a search of every entry per colour would take
// longer than everything else a picture load does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace korvel {

// Index of the entry of `table` (0x00RRGGBB pixels) nearest to `rgb` by squared RGB
// distance. On a tie the lowest index wins, so a table that repeats a colour always
// answers with its first copy. An empty table gives 0.
inline int NearestColorIndex(std::span<const uint32_t> table, uint32_t rgb) {
    const int r = static_cast<int>((rgb >> 16) & 0xFF);
    const int g = static_cast<int>((rgb >> 8) & 0xFF);
    const int b = static_cast<int>(rgb & 0xFF);
    int best = 0;
    int best_distance = 1 << 30;
    for (size_t i = 0; i < table.size(); ++i) {
        const int dr = static_cast<int>((table[i] >> 16) & 0xFF) - r;
        const int dg = static_cast<int>((table[i] >> 8) & 0xFF) - g;
        const int db = static_cast<int>(table[i] & 0xFF) - b;
        const int distance = dr * dr + dg * dg + db * db;
        // Strictly smaller: on a tie the earlier entry stays.
        if (distance < best_distance) {
            best_distance = distance;
            best = static_cast<int>(i);
            if (distance == 0) break;
        }
    }
    return best;
}

// NearestColorIndex for one table of up to 256 entries, for converting many pixels.
//
// The colour cube is cut into cells of 8 x 8 x 8 colours. The first colour that falls
// into a cell gives the cell a block of 512 answers, one per colour of the cell, so every
// later colour there costs one table read. A block is filled from the cell's candidates:
// the entries whose distance to the cell's nearest point is no more than the smallest
// distance any entry has to the cell's farthest point. The nearest entry of every colour
// in the cell, and every entry tied with it, is among them, so the block is exact, ties
// included. Candidates come from the lists of the enclosing 16- and 32-wide cells, so
// finding them takes a few dozen distance tests and most cells keep one to four.
//
// Not thread-safe: lookups fill blocks. Reset when the table changes (Holds tells).
class NearestColorMap {
  public:
    NearestColorMap();
    explicit NearestColorMap(std::span<const uint32_t> table);

    // Forgets every cell and takes a new table (entries past 256 are ignored).
    void Reset(std::span<const uint32_t> table);
    // Whether the map was made for exactly these entries.
    bool Holds(std::span<const uint32_t> table) const;

    // NearestColorIndex(table, rgb); the top byte of `rgb` is ignored.
    int Find(uint32_t rgb) {
        const uint32_t at = offsets_[CellOf(rgb)];
        if (at == kNoBlock) return Miss(rgb);
        return blocks_[at + ColourInCell(rgb)];
    }

    // out[i] = Find(in[i]) for a row of pixels.
    void MapRow(const uint32_t* in, uint8_t* out, size_t n);

  private:
    static constexpr uint32_t kNoBlock = 0xFFFFFFFFu;
    // Blocks past this many are not made: further cells have their colours searched among
    // their candidates one by one, so an image of random noise costs time, not 16 MB.
    static constexpr size_t kMaxBlocks = 16384;

    struct List {
        uint32_t offset = 0;
        uint32_t count = 0;  // 0: not built yet
    };

    // Red, green and blue's top five bits; their low three bits.
    static uint32_t CellOf(uint32_t c) {
        return ((c >> 9) & 0x7C00u) | ((c >> 6) & 0x3E0u) | ((c >> 3) & 0x1Fu);
    }
    static uint32_t ColourInCell(uint32_t c) {
        return ((c >> 10) & 0x1C0u) | ((c >> 5) & 0x38u) | (c & 7u);
    }

    int Miss(uint32_t rgb);
    void Fill(uint32_t cell, const List& candidates);
    List Candidates(uint32_t cell);
    const List& Coarse(int level, uint32_t index);
    List Filter(const List& from, int r0, int g0, int b0, int side);

    std::array<uint32_t, 256> table_{};
    size_t size_ = 0;
    // index << 24 | colour: first the table's colours, each once (a later copy of a
    // colour never wins against the first), then the coarse cells' candidate lists.
    std::vector<uint32_t> pool_;
    uint32_t distinct_ = 0;
    std::vector<List> level0_;             // 32-wide cells, 8 per axis
    std::vector<List> level1_;             // 16-wide cells, 16 per axis
    std::vector<uint32_t> offsets_;        // per 8-wide cell, 32 per axis: its block in blocks_
    std::array<uint32_t, 256> uniform_{};  // the shared block answering only index i
    std::vector<uint8_t> blocks_;
};

// A NearestColorMap for `table`, borrowed from the calling thread for the lease's
// lifetime. The thread's map keeps its filled cells from one lease to the next while the
// table stays the same, so picture after picture or blit after blit through one palette
// fills each cell once. A second lease taken while the first is held gets a map of its
// own.
class NearestColorLease {
  public:
    explicit NearestColorLease(std::span<const uint32_t> table);
    ~NearestColorLease();
    NearestColorLease(const NearestColorLease&) = delete;
    NearestColorLease& operator=(const NearestColorLease&) = delete;

    NearestColorMap& map() { return *map_; }

  private:
    NearestColorMap* map_ = nullptr;
    std::unique_ptr<NearestColorMap> own_;
};

}  // namespace korvel
