/*
 * Draws thousands of random operations through a device context into a bitmap that is wrapped
 * inside a larger buffer of 0x5A guard bytes, once for each of three pixel formats. A coordinate
 * generator mixes values at the int limits, moderate values and values near the 37 x 23 bitmap, so
 * clipping and overflow edges are exercised. After the loop, the test checks the bytes before and
 * after the bitmap and the padding after each row.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "gdi_support.h"

namespace korvel::platform::gdi {
namespace {

// Random calls with wild coordinates into a bitmap wrapped inside guard memory: a guard
// byte that changes means something wrote outside the bitmap (AddressSanitizer catches
// reads as well when the suite runs under it).
TEST(StressTest, NothingIsWrittenOutsideTheBitmap) {
    // The fixed seed makes every run draw the same sequence, so a failure repeats.
    std::mt19937 rng(1234);
    // Five of eight draws fall in -30..59, straddling the bitmap's edges; the rest sit within 2 of
    // INT_MIN or INT_MAX, or in -100000..99999.
    auto coord = [&]() -> int {
        switch (rng() % 8) {
            case 0:
                return INT_MIN + static_cast<int>(rng() % 3);
            case 1:
                return INT_MAX - static_cast<int>(rng() % 3);
            case 2:
                return static_cast<int>(rng() % 200000) - 100000;
            default:
                return static_cast<int>(rng() % 90) - 30;
        }
    };
    for (PixelFormat f : {PixelFormat::kMono1, PixelFormat::kIndexed8, PixelFormat::kBgrx32}) {
        const int w = 37;
        const int h = 23;
        const size_t row = RowBytes(w, f);
        // The stride exceeds RowBytes by 16, so the bytes between rows can be checked like the
        // outer guards.
        const size_t stride = row + 16;  // a guard band after every row
        const size_t guard = 64;
        std::vector<uint8_t> memory(guard + stride * h + guard, 0x5A);
        Bitmap b = Bitmap::Wrap(memory.data() + guard, w, h, stride, f, nullptr);
        Bitmap src(11, 7, f);
        Dc dc(&b);
        Dc sdc(&src);
        for (int i = 0; i < 3000; ++i) {
            dc.SelectPen(Pen::Solid(RgbColor(rng() & 255, rng() & 255, rng() & 255),
                                    static_cast<int>(rng() % 4)));
            // Casts the values 1 through 16.
            dc.SetRop2(static_cast<Rop2>(1 + rng() % 16));
            if (rng() % 4 == 0) dc.SetClipRect({coord(), coord(), coord(), coord()});
            if (rng() % 5 == 0) dc.RemoveClip();
            const int a = coord(), c = coord(), e = coord(), g = coord();
            switch (rng() % 11) {
                case 0:
                    dc.MoveTo(a, c);
                    dc.LineTo(e, g);
                    break;
                case 1:
                    dc.Rectangle(a, c, e, g);
                    break;
                case 2:
                    // The subtraction is done in long long because e - a can exceed the int range,
                    // for example INT_MAX - INT_MIN.
                    if (std::abs(static_cast<long long>(e) - a) < 5000) dc.Ellipse(a, c, e, g);
                    break;
                case 3:
                    dc.PatBlt(a, c, e, g, rop::kPatInvert);
                    break;
                case 4:
                    // The multiplier puts 0..255 into bits 16..23 and leaves the low 16 bits zero,
                    // so every value of that byte is tried as a raster operation.
                    dc.BitBlt(a, c, e, g, &sdc, coord(), coord(), 0x00010000u * (rng() & 255));
                    break;
                case 5:
                    // The C++ remainder keeps the sign, so -130 % 200 is -130 and negative sizes
                    // still reach StretchBlt.
                    dc.StretchBlt(a, c, e % 200, g % 200, &sdc, coord() % 20, coord() % 20,
                                  coord() % 30, coord() % 30, rop::kSrcCopy);
                    break;
                case 6:
                    dc.ExtFloodFill(a % 40, c % 30, RgbColor(0, 0, 0),
                                    rng() % 2 ? FloodFillMode::kBorder : FloodFillMode::kSurface);
                    break;
                case 7: {
                    const TriVertex v[3] = {{a, c, 0xFF00, 0, 0, 0},
                                            {e, g, 0, 0xFF00, 0, 0},
                                            {coord(), coord(), 0, 0, 0xFF00, 0}};
                    const GradientTriangle t[1] = {{0, 1, 2}};
                    // The rectangle gradient below runs on every pass and uses vertices 0 and 1.
                    if (std::abs(static_cast<long long>(a)) < 5000) dc.GradientFill(v, t);
                    const GradientRect r[1] = {{0, 1}};
                    dc.GradientFill(v, r, GradientMode::kRectV);
                    break;
                }
                case 8:
                    if (std::abs(static_cast<long long>(e) - a) < 5000) {
                        dc.ArcTo(a, c, e, g, coord(), coord(), coord(), coord());
                    }
                    break;
                case 9:
                    dc.SetPixel(a % 50, c % 50, RgbColor(1, 2, 3));
                    break;
                default:
                    // The roles are reversed here: the guarded bitmap is read as the source while
                    // the small bitmap is written.
                    sdc.BitBlt(a % 20, c % 20, e % 40, g % 40, &dc, coord() % 50, coord() % 50,
                               rop::kSrcInvert);
                    break;
            }
        }
        for (size_t i = 0; i < guard; ++i) {
            ASSERT_EQ(memory[i], 0x5A) << "before, format " << static_cast<int>(f);
            ASSERT_EQ(memory[memory.size() - 1 - i], 0x5A)
                << "after, format " << static_cast<int>(f);
        }
        for (int y = 0; y < h; ++y) {
            // Only bytes from row to stride are padding; the bytes before row belong to pixels
            // that drawing may change.
            for (size_t k = row; k < stride; ++k) {
                ASSERT_EQ(memory[guard + static_cast<size_t>(y) * stride + k], 0x5A)
                    << "row " << y << " padding, format " << static_cast<int>(f);
            }
        }
    }
}

}  // namespace
}  // namespace korvel::platform::gdi
