// Photo CD: the 768 x 512 base image, luma rows in pairs with half-resolution chroma.
#include <algorithm>

#include "runtime/graphics/pictures/decoders.h"

namespace korvel::pictures {

namespace {

constexpr size_t kBaseAt = 0x30000;
constexpr int kWidth = 768;
constexpr int kHeight = 512;
constexpr size_t kBlockBytes = 2304;  // two luma rows, one row of each chroma
constexpr int kChroma = kWidth / 2;

// A chroma row widened to full width: even samples as stored, odd ones halfway.
void Widen(const uint8_t* c, int* out) {
    for (int i = 0; i < kChroma - 1; ++i) {
        out[2 * i] = c[i];
        out[2 * i + 1] = (c[i] + c[i + 1]) / 2;
    }
    out[kWidth - 2] = out[kWidth - 1] = c[kChroma - 1];
}

uint8_t Clamp(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

DecodeResult DecodePhotoCd(Bytes data, Picture& pic) {
    DecodeResult result;
    pic.window_only = true;
    pic.color_count = 256;
    const size_t blocks = data.size() > kBaseAt ? (data.size() - kBaseAt) / kBlockBytes : 0;
    const uint64_t backed = std::min<uint64_t>(blocks, kHeight / 2) * 2 * kWidth;
    if (!AllocatePicture(pic, kWidth, kHeight, 24, backed, result)) return result;
    int c1[kWidth], c2[kWidth], n1[kWidth], n2[kWidth];
    for (int k = 0; k < kHeight / 2; ++k) {
        const size_t at = kBaseAt + k * kBlockBytes;
        if (at > data.size() || data.size() - at < kBlockBytes) {
            result.file_error = kFileReadError;
            return result;
        }
        const uint8_t* block = data.data() + at;
        Widen(block + 2 * kWidth, c1);
        Widen(block + 2 * kWidth + kChroma, c2);
        // The odd luma row takes the mean of this chroma row and the next one; the last
        // pair has no next one.
        const size_t next = at + kBlockBytes;
        const bool has_next = k + 1 < kHeight / 2 && data.size() >= next + kBlockBytes;
        if (has_next) {
            Widen(data.data() + next + 2 * kWidth, n1);
            Widen(data.data() + next + 2 * kWidth + kChroma, n2);
        }
        for (int half = 0; half < 2; ++half) {
            const uint8_t* luma = block + half * kWidth;
            uint8_t* out = pic.Row(2 * k + half);
            for (int x = 0; x < kWidth; ++x) {
                int a = c1[x], b = c2[x];
                if (half == 1 && has_next) a = (a + n1[x]) / 2, b = (b + n2[x]) / 2;
                const int l = 22256 * luma[x];
                const int d1 = a - 156, d2 = b - 137;
                out[3 * x] = Clamp((l + 36338 * d1) >> 14);
                out[3 * x + 1] = Clamp((l - 7050 * d1 - 15189 * d2) >> 14);
                out[3 * x + 2] = Clamp((l + 29843 * d2) >> 14);
            }
        }
    }
    return result;
}

}  // namespace korvel::pictures
