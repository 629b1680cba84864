// A photograph stand-in for the picture benchmarks.
#pragma once

#include <cstdint>

namespace korvel::bench {

// A photograph stand-in, 0x00RRGGBB: patches of smooth gradients with grain, so it has
// about as many different colours as a real photo of its size (190000 at 640 x 480,
// spread over 2000 of the 8 x 8 x 8 cells of the colour cube) and neighbours that
// mostly differ a little.
inline uint32_t PhotoPixel(int x, int y) {
    const uint32_t noise =
        ((static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u)) *
        2654435761u;
    const int region = (x / 160 + 2 * (y / 120)) % 5;
    const int r = 10 + region * 20 + x / 4;
    const int g = 20 + (region * 53) % 100 + y / 3;
    const int b = 30 + (region * 71) % 90 + (x + 2 * y) / 9;
    auto channel = [&](int base, int shift) {
        const int v = base + static_cast<int>((noise >> shift) & 7) - 4;
        return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    };
    return (channel(r, 8) << 16) | (channel(g, 16) << 8) | channel(b, 24);
}

}  // namespace korvel::bench
