#include "common/nearest_color.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

namespace korvel {
namespace {

TEST(NearestColorIndexTest, LeastSquaredDistanceAndTheLowestIndexOnTies) {
    // 0x00RRGGBB entries; 1 and 3 are the same colour, 4 is 2's exact twin further on.
    const std::array<uint32_t, 6> table = {0x0A0A0A, 0x140A0A, 0x000000,
                                           0x140A0A, 0x000000, 0xFFFFFF};
    const struct {
        uint32_t rgb;
        int want;
    } cases[] = {
        {0x0F0A0A, 0},  // 25 from each of 0 and 1: the first
        {0x100A0A, 1},  // nearer 1, which precedes its duplicate 3
        {0x040404, 2},  // 48 from 2, 108 from 0; 4 ties with 2 and comes later
        {0x050505, 0},  // 75 from each of 0 and 2: the first
        {0x000000, 2},  // exact match beats its later twin
        {0xF0F0F0, 5},  // only white is near
        {0x0A0A14, 0},  // blue counts as much as red: 100 from 0, 200 from 1
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NearestColorIndex(table, c.rgb), c.want) << std::hex << c.rgb;
    }
}

TEST(NearestColorIndexTest, IgnoresTheTopByteAndAnswersZeroForAnEmptyTable) {
    const std::vector<uint32_t> table = {0xFF000000, 0x00808080};
    // The top byte is not a colour channel on either side.
    EXPECT_EQ(NearestColorIndex(table, 0xAA000000), 0);
    EXPECT_EQ(NearestColorIndex(table, 0x00707070), 1);
    EXPECT_EQ(NearestColorIndex({}, 0x123456), 0);
}

TEST(NearestColorIndexTest, WholeTableAgreesWithABruteForceSearch) {
    // A table with many exact duplicates and near-ties, against a plain search.
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t v = (i * 37) & 0xF0;
        table[i] = (v << 16) | (((i * 11) & 0xC0) << 8) | (255 - v);
    }
    auto channel = [](uint32_t pixel, int shift) {
        return static_cast<int>((pixel >> shift) & 0xFF);
    };
    for (uint32_t rgb = 0; rgb < 0x1000000; rgb += 0x010307) {
        int best = 0;
        int best_d = -1;
        for (int i = 0; i < 256; ++i) {
            int d = 0;
            for (int shift : {16, 8, 0}) {
                const int delta = channel(table[i], shift) - channel(rgb, shift);
                d += delta * delta;
            }
            if (best_d < 0 || d < best_d) {
                best_d = d;
                best = i;
            }
        }
        ASSERT_EQ(NearestColorIndex(table, rgb), best) << std::hex << rgb;
    }
}

// Palettes that make the grid's pruning work hard: repeats, ties on cell borders,
// colours crowded into one corner, and entries spread over the whole cube.
std::vector<uint32_t> TestPalette(int kind, std::mt19937& rng) {
    const size_t size = kind == 0 ? 256 : 1 + rng() % 256;
    std::vector<uint32_t> table(size);
    for (uint32_t& e : table) {
        switch (kind % 5) {
            case 0:  // anywhere, with a few top bytes set
                e = rng() & (rng() % 8 == 0 ? 0xFFFFFFFFu : 0xFFFFFFu);
                break;
            case 1:  // a coarse lattice: many colours are equally far from several entries
                e = ((rng() % 5) * 63 << 16) | ((rng() % 5) * 63 << 8) | ((rng() % 5) * 63);
                break;
            case 2:  // crowded into a small box, so far colours see long candidate lists
                e = ((100 + rng() % 24) << 16) | ((100 + rng() % 24) << 8) | (100 + rng() % 24);
                break;
            case 3:  // even values only: midpoints between entries are exact ties
                e = (rng() & 0xFEFEFEu);
                break;
            default:  // few colours, each repeated many times
                e = 0x010101u * static_cast<uint32_t>(rng() % 4) * 85;
                break;
        }
    }
    return table;
}

TEST(NearestColorMapTest, AgreesWithTheFullSearchOnRandomPalettesAndColours) {
    std::mt19937 rng(20240611);
    NearestColorMap map;
    for (int round = 0; round < 40; ++round) {
        const std::vector<uint32_t> table = TestPalette(round, rng);
        map.Reset(table);
        ASSERT_TRUE(map.Holds(table));
        // Random colours, colours next to entries (ties and near-ties), and whole cells.
        for (int i = 0; i < 20000; ++i) {
            uint32_t rgb = rng();
            if (i % 3 == 1) {
                const uint32_t e = table[rng() % table.size()];
                const int shift = 8 * static_cast<int>(rng() % 3);
                const int channel = static_cast<int>((e >> shift) & 0xFF);
                const int moved = std::clamp(channel + static_cast<int>(rng() % 9) - 4, 0, 255);
                rgb = (e & ~(0xFFu << shift)) | (static_cast<uint32_t>(moved) << shift);
            }
            ASSERT_EQ(map.Find(rgb), NearestColorIndex(table, rgb))
                << "round " << round << " colour " << std::hex << rgb;
        }
        const uint32_t corner = rng() & 0xF8F8F8u;
        for (uint32_t k = 0; k < 512; ++k) {
            const uint32_t rgb = corner + ((k >> 6) << 16) + (((k >> 3) & 7) << 8) + (k & 7);
            ASSERT_EQ(map.Find(rgb), NearestColorIndex(table, rgb))
                << "round " << round << " colour " << std::hex << rgb;
        }
    }
}

TEST(NearestColorMapTest, EveryCellOfTheCubeIncludingThosePastTheBlockLimit) {
    // Rows that visit all 32768 cells, twice over and in runs, so the map goes past the
    // number of cells it keeps answers for and searches the rest colour by colour.
    std::mt19937 rng(5);
    std::vector<uint32_t> table(256);
    for (uint32_t& e : table)
        e = rng() & 0xFFFFFF;
    NearestColorMap map(table);
    std::vector<uint32_t> row(512);
    std::vector<uint8_t> out(512);
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t first = 0; first < 32768; first += 256) {
            for (uint32_t k = 0; k < 512; ++k) {
                const uint32_t cell = first + k / 2;
                const uint32_t corner =
                    ((cell >> 10) << 19) | (((cell >> 5) & 31) << 11) | ((cell & 31) << 3);
                // Two colours per cell, often the same one twice; the top byte set now
                // and then.
                row[k] =
                    (k % 2 == 1 && rng() % 2 == 0 ? row[k - 1] : corner + (rng() & 0x070707u)) |
                    (rng() % 5 == 0 ? 0xAB000000u : 0u);
            }
            map.MapRow(row.data(), out.data(), row.size());
            for (size_t k = 0; k < row.size(); ++k)
                ASSERT_EQ(out[k], NearestColorIndex(table, row[k])) << std::hex << row[k];
        }
    }
}

TEST(NearestColorMapTest, FlatRowsAndRunsAcrossGroupsOfPixels) {
    const std::vector<uint32_t> table = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    NearestColorMap map(table);
    // Runs of every length from 1 to 20, so runs start and end at every place within the
    // groups the map converts at once, and whole rows of one colour.
    std::vector<uint32_t> row;
    const uint32_t colours[] = {0xF01010, 0x10F010, 0x1010F0, 0xF0F0F0, 0x101010};
    for (int length = 1; length <= 20; ++length) {
        for (int k = 0; k < length; ++k)
            row.push_back(colours[length % 5]);
    }
    row.insert(row.end(), 64, 0x0000EE);
    std::vector<uint8_t> out(row.size());
    map.MapRow(row.data(), out.data(), row.size());
    for (size_t k = 0; k < row.size(); ++k)
        ASSERT_EQ(out[k], NearestColorIndex(table, row[k])) << k;
}

TEST(NearestColorMapTest, LeasesHeldTogetherEachKeepTheirTable) {
    const std::vector<uint32_t> grey = {0x000000, 0x808080, 0xFFFFFF};
    const std::vector<uint32_t> primaries = {0xFF0000, 0x00FF00, 0x0000FF, 0x000000};
    const uint32_t probes[] = {0x7F7F7F, 0xE01010, 0x10E010, 0x202020, 0xF0F0F0};
    for (int round = 0; round < 2; ++round) {
        {
            NearestColorLease outer(grey);
            NearestColorLease inner(primaries);
            for (uint32_t c : probes) {
                EXPECT_EQ(inner.map().Find(c), NearestColorIndex(primaries, c)) << std::hex << c;
                EXPECT_EQ(outer.map().Find(c), NearestColorIndex(grey, c)) << std::hex << c;
            }
        }
        // The thread's map, lent again, answers for the table it is lent with now.
        const std::vector<uint32_t>& table = round == 0 ? primaries : grey;
        NearestColorLease again(table);
        for (uint32_t c : probes)
            EXPECT_EQ(again.map().Find(c), NearestColorIndex(table, c)) << std::hex << c;
    }
}

TEST(NearestColorMapTest, RowsAndResetFollowTheCurrentTable) {
    const std::vector<uint32_t> first = {0x000000, 0xFFFFFF, 0xFF0000, 0x000000};
    const std::vector<uint32_t> second = {0xFF0000, 0x00FF00, 0x0000FF};
    NearestColorMap map(first);
    EXPECT_TRUE(map.Holds(first));
    EXPECT_FALSE(map.Holds(second));
    // Runs of one colour and changes at every pixel, in one row.
    const uint32_t row[] = {0x101010, 0x101010, 0xEEEEEE, 0xFF1010, 0xFF1010, 0x101010, 0x0000F0};
    uint8_t out[7] = {};
    map.MapRow(row, out, 7);
    const uint8_t want_first[7] = {0, 0, 1, 2, 2, 0, 0};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(out[i], want_first[i]) << i;
    // Every cell the first table built must be forgotten.
    map.Reset(second);
    EXPECT_TRUE(map.Holds(second));
    map.MapRow(row, out, 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(out[i], NearestColorIndex(second, row[i])) << i;
    // An empty table answers 0, as the plain search does.
    map.Reset({});
    EXPECT_EQ(map.Find(0x123456), 0);
    EXPECT_TRUE(map.Holds({}));
}

}  // namespace
}  // namespace korvel
