#include "common/nearest_color.h"

#include <gtest/gtest.h>

#include <array>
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

}  // namespace
}  // namespace korvel
