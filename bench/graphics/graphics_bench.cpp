// Throughput of the software GDI's hot paths against a plain memcpy of the same bytes:
// fills, blits, stretches and flood fills should run near memory speed, lines are
// reported in lines per second. Times are the thread's processor time, so a busy machine
// skews them less. Last, a true-colour picture turned into 8-bit palette indexes (what a
// picture load does on the 256-colour display) against the same picture turned into
// 32-bit pixels. Then sprite moves as the sprite commands compose them, against memcpy
// of the rows of the same update areas.
//
//   bench_graphics [seconds-per-case] [sprites]   (default 0.3; "sprites": those cases only)
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "../common/photo.h"
#include "../common/usage.h"
#include "common/nearest_color.h"
#include "platform/gdi/dc.h"
#include "runtime/graphics/sprite_compose.h"

namespace gdi = korvel::platform::gdi;

namespace {

double g_seconds = 0.3;

// Processor time of this thread: other work on a busy machine does not count.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs `body` repeatedly for about g_seconds of processor time; returns calls per second.
// The clock is read once per batch of calls that takes at least a millisecond: reading
// the thread's processor time is a system call, as long as a small blit itself.
double Rate(const std::function<void()>& body) {
    body();  // warm up: page in the memory
    long batch = 1;
    long calls = 0;
    const double start = ThreadSeconds();
    double elapsed = 0;
    double last = 0;
    do {
        for (long i = 0; i < batch; ++i)
            body();
        calls += batch;
        elapsed = ThreadSeconds() - start;
        if (elapsed - last < 1e-3) batch *= 2;
        last = elapsed;
    } while (elapsed < g_seconds);
    return calls / elapsed;
}

void Report(const char* what, double calls_per_second, double bytes, double memcpy_mb_s) {
    const double mb_s = calls_per_second * bytes / 1e6;
    std::printf("  %-26s %10.0f MB/s  %6.2fx memcpy  (%.0f calls/s)\n", what, mb_s,
                mb_s / memcpy_mb_s, calls_per_second);
}

// A 256-entry palette as a picture gets on the 256-colour display: a 6 x 6 x 6 colour
// cube, a grey ramp and a few more colours.
std::array<uint32_t, 256> PhotoPalette() {
    std::array<uint32_t, 256> table{};
    size_t at = 0;
    const uint32_t levels[6] = {0, 48, 96, 148, 200, 252};
    for (uint32_t r : levels) {
        for (uint32_t g : levels) {
            for (uint32_t b : levels)
                table[at++] = (r << 16) | (g << 8) | b;
        }
    }
    for (uint32_t v = 8; at < 256; v += 6)
        table[at++] = v * 0x010101u;
    return table;
}

void RunSize(int w, int h, gdi::PixelFormat format) {
    const int bpp = static_cast<int>(format);
    std::printf("%dx%d, %d bits\n", w, h, bpp);
    gdi::Bitmap a(w, h, format);
    gdi::Bitmap b(w, h, format);
    gdi::Bitmap half(w / 2, h / 2, format);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            a.SetValue(x, y, static_cast<uint32_t>(x * 2654435761u + y));
    }
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x)
            half.SetValue(x, y, static_cast<uint32_t>(x * 40503u + y * 7));
    }
    const double bytes = static_cast<double>(a.size_bytes());

    std::vector<uint8_t> src(a.size_bytes());
    std::vector<uint8_t> dst(a.size_bytes());
    const double memcpy_rate = Rate([&] {
        std::memcpy(dst.data(), src.data(), src.size());
        src[0] = dst[1];  // keep the copy observable
    });
    const double memcpy_mb_s = memcpy_rate * bytes / 1e6;
    std::printf("  %-26s %10.0f MB/s\n", "memcpy (baseline)", memcpy_mb_s);

    gdi::Dc da(&a);
    gdi::Dc db(&b);
    gdi::Dc dh(&half);
    int colour = 0;
    Report("FillRect solid", Rate([&] {
               db.FillRect({0, 0, w, h}, gdi::Brush::Solid(gdi::PaletteIndex(++colour & 0xFF)));
           }),
           bytes, memcpy_mb_s);
    Report("PatBlt DSTINVERT", Rate([&] { db.PatBlt(0, 0, w, h, gdi::rop::kDstInvert); }), bytes,
           memcpy_mb_s);
    Report("BitBlt SRCCOPY", Rate([&] { db.BitBlt(0, 0, w, h, &da, 0, 0, gdi::rop::kSrcCopy); }),
           bytes, memcpy_mb_s);
    Report("BitBlt SRCINVERT",
           Rate([&] { db.BitBlt(0, 0, w, h, &da, 0, 0, gdi::rop::kSrcInvert); }), bytes,
           memcpy_mb_s);
    Report("BitBlt scroll by (1,1)",
           Rate([&] { db.BitBlt(1, 1, w - 1, h - 1, &db, 0, 0, gdi::rop::kSrcCopy); }), bytes,
           memcpy_mb_s);
    Report("StretchBlt 2x",
           Rate([&] { db.StretchBlt(0, 0, w, h, &dh, 0, 0, w / 2, h / 2, gdi::rop::kSrcCopy); }),
           bytes, memcpy_mb_s);
    Report("StretchBlt 2x mirrored", Rate([&] {
               db.StretchBlt(w - 1, 0, -w, h, &dh, 0, 0, w / 2, h / 2, gdi::rop::kSrcCopy);
           }),
           bytes, memcpy_mb_s);
    Report("StretchBlt 4/3", Rate([&] {
               db.StretchBlt(0, 0, w, h, &da, 0, 0, w * 3 / 4, h * 3 / 4, gdi::rop::kSrcCopy);
           }),
           bytes, memcpy_mb_s);
    Report("StretchBlt 1/2 (dest bytes)",
           Rate([&] { dh.StretchBlt(0, 0, w / 2, h / 2, &da, 0, 0, w, h, gdi::rop::kSrcCopy); }),
           bytes / 4, memcpy_mb_s);
    Report("StretchBlt 2/3 (dest bytes)", Rate([&] {
               dh.StretchBlt(0, 0, w / 2, h / 2, &da, 0, 0, w * 3 / 4, h * 3 / 4,
                             gdi::rop::kSrcCopy);
           }),
           bytes / 4, memcpy_mb_s);
    // Cross-format blits, 8 <-> 32: a photo-like picture, and a flat one. For 32 to 8 the
    // 8-bit target's table is a palette of the kind a picture brings.
    gdi::Bitmap other(w, h,
                      format == gdi::PixelFormat::kBgrx32 ? gdi::PixelFormat::kIndexed8
                                                          : gdi::PixelFormat::kBgrx32);
    gdi::Bitmap flat(w, h, other.format());
    const std::array<uint32_t, 256> palette = PhotoPalette();
    gdi::Bitmap& eight = format == gdi::PixelFormat::kIndexed8 ? b : other;
    std::copy(palette.begin(), palette.end(), eight.color_table().begin());
    std::copy(palette.begin(), palette.end(), flat.color_table().begin());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t rgb = korvel::bench::PhotoPixel(x, y);
            other.SetValue(x, y,
                           other.format() == gdi::PixelFormat::kBgrx32
                               ? rgb
                               : static_cast<uint32_t>(korvel::NearestColorIndex(palette, rgb)));
        }
    }
    gdi::Dc dother(&other);
    gdi::Dc dflat(&flat);
    const bool to_eight = format == gdi::PixelFormat::kIndexed8;
    Report(to_eight ? "BitBlt from 32 bits, photo" : "BitBlt from 8 bits, photo",
           Rate([&] { db.BitBlt(0, 0, w, h, &dother, 0, 0, gdi::rop::kSrcCopy); }), bytes,
           memcpy_mb_s);
    Report(to_eight ? "BitBlt from 32 bits, flat" : "BitBlt from 8 bits, flat",
           Rate([&] { db.BitBlt(0, 0, w, h, &dflat, 0, 0, gdi::rop::kSrcCopy); }), bytes,
           memcpy_mb_s);
    Report(to_eight ? "StretchBlt 2x from 32 bits" : "StretchBlt 2x from 8 bits", Rate([&] {
               db.StretchBlt(0, 0, w, h, &dother, 0, 0, w / 2, h / 2, gdi::rop::kSrcCopy);
           }),
           bytes, memcpy_mb_s);
    db.SelectBrush(gdi::Brush::Solid(gdi::PaletteIndex(1)));
    b.Fill(0);
    bool flip = false;
    Report("ExtFloodFill whole bitmap", Rate([&] {
               db.SelectBrush(gdi::Brush::Solid(gdi::PaletteIndex(flip ? 0 : 1)));
               db.ExtFloodFill(w / 2, h / 2, gdi::PaletteIndex(flip ? 1 : 0),
                               gdi::FloodFillMode::kSurface);
               flip = !flip;
           }),
           bytes, memcpy_mb_s);

    // Lines of every direction across the bitmap.
    std::vector<gdi::Point> ends;
    for (int i = 0; i < 1024; ++i) {
        ends.push_back({static_cast<int>((i * 7919u) % static_cast<unsigned>(w)),
                        static_cast<int>((i * 104729u) % static_cast<unsigned>(h))});
    }
    size_t k = 0;
    const double line_rate = Rate([&] {
                                 for (int i = 0; i < 256; ++i) {
                                     const gdi::Point& p = ends[k++ & 1023];
                                     db.LineTo(p.x, p.y);
                                 }
                             }) *
                             256;
    std::printf("  %-26s %10.0f lines/s (average length ~%d px)\n", "LineTo", line_rate,
                (w + h) / 3);
    const double hline_rate = Rate([&] {
        for (int y = 0; y < h; ++y) {
            db.MoveTo(0, y);
            db.LineTo(w, y);
        }
    });
    Report("LineTo horizontal, all rows", hline_rate, bytes, memcpy_mb_s);
}

// A 640 x 480 picture of 24-bit pixels (B, G, R bytes, as files hold them) into a
// 32-bit bitmap, and into an 8-bit one through a 256-entry palette by nearest colour.
void RunPictureConversion() {
    const int w = 640;
    const int h = 480;
    std::printf("24-bit picture %dx%d into a window buffer\n", w, h);
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t rgb = korvel::bench::PhotoPixel(x, y);
            uint8_t* p = &picture[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(rgb);
            p[1] = static_cast<uint8_t>(rgb >> 8);
            p[2] = static_cast<uint8_t>(rgb >> 16);
        }
    }
    gdi::Bitmap true_colour(w, h, gdi::PixelFormat::kBgrx32);
    gdi::Bitmap indexed(w, h, gdi::PixelFormat::kIndexed8);
    const std::array<uint32_t, 256> palette = PhotoPalette();
    std::vector<uint32_t> colours(static_cast<size_t>(w));
    auto row_colours = [&](int y, uint32_t* out) {
        const uint8_t* src = &picture[static_cast<size_t>(y) * w * 3];
        for (int x = 0; x < w; ++x)
            out[x] = (uint32_t{src[3 * x + 2]} << 16) | (src[3 * x + 1] << 8) | src[3 * x];
    };
    const double to_32 = Rate([&] {
        for (int y = 0; y < h; ++y)
            row_colours(y, reinterpret_cast<uint32_t*>(true_colour.Row(y)));
    });
    auto to_8 = [&](korvel::NearestColorMap& map) {
        for (int y = 0; y < h; ++y) {
            row_colours(y, colours.data());
            map.MapRow(colours.data(), indexed.Row(y), colours.size());
        }
    };
    // The palette stays, as for picture after picture on one display.
    korvel::NearestColorMap map(palette);
    const double known = Rate([&] { to_8(map); });
    // Every conversion starts from a palette the map has not seen.
    const double fresh = Rate([&] {
        map.Reset(palette);
        to_8(map);
    });
    // The plain search the map replaces, for scale (one pass).
    const double start = ThreadSeconds();
    for (int y = 0; y < h; ++y) {
        row_colours(y, colours.data());
        for (int x = 0; x < w; ++x)
            indexed.Row(y)[x] =
                static_cast<uint8_t>(korvel::NearestColorIndex(palette, colours[x]));
    }
    const double plain = ThreadSeconds() - start;
    std::printf("  %-34s %8.3f ms\n", "to 32 bits", 1e3 / to_32);
    std::printf("  %-34s %8.3f ms  %5.2fx the 32-bit path\n", "to 8 bits, palette in use",
                1e3 / known, to_32 / known);
    std::printf("  %-34s %8.3f ms  %5.2fx the 32-bit path\n", "to 8 bits, new palette", 1e3 / fresh,
                to_32 / fresh);
    std::printf("  %-34s %8.3f ms  %5.2fx the 32-bit path\n", "to 8 bits, plain search per pixel",
                plain * 1e3, to_32 * plain);
}

// A 640 x 480 screen with a background and a sheet of 64 x 64 sprites as the sprite
// commands see them: one pixel format, one colour table shared by all 8-bit bitmaps.
struct SpriteScene {
    static constexpr int kW = 640;
    static constexpr int kH = 480;
    static constexpr int kSide = 64;
    static constexpr uint32_t kKey = 0x00FF00;

    explicit SpriteScene(gdi::PixelFormat format)
        : table(PhotoPalette()),
          background(Make(kW, kH, format, back_pixels)),
          screen(Make(kW, kH, format, screen_pixels)),
          sheet(Make(kSide, kSide, format, sheet_pixels)),
          screen_dc(&screen) {
        const bool wide = format == gdi::PixelFormat::kBgrx32;
        const uint32_t key = wide ? kKey : 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const uint32_t rgb = korvel::bench::PhotoPixel(x, y);
                background.SetValue(
                    x, y,
                    wide ? rgb : static_cast<uint32_t>(korvel::NearestColorIndex(table, rgb)));
            }
        }
        // A ball: opaque inside the circle, the key colour around it, so mask rows have
        // whole runs of both and mixed bytes at the edges.
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                const int dx = 2 * x - kSide + 1;
                const int dy = 2 * y - kSide + 1;
                const bool inside = dx * dx + dy * dy < kSide * kSide;
                sheet.SetValue(x, y,
                               inside ? (wide ? 0x102030u * (1 + (x + y) % 7) : 1 + x % 200) : key);
            }
        }
        mask = korvel::graphics::MakeKeyMask(sheet, key);
        std::memcpy(screen_pixels.get(), back_pixels.get(), background.size_bytes());
    }

    // Pixels placed as large allocations are (fresh pages, 16 bytes in), so the screen
    // and the background meet the cache as buffer 0 and the window do.
    struct FreePages {
        void operator()(uint8_t* p) const { std::free(p - 16); }
    };
    using Pixels = std::unique_ptr<uint8_t, FreePages>;
    gdi::Bitmap Make(int w, int h, gdi::PixelFormat format, Pixels& pixels) {
        const size_t stride = gdi::RowBytes(w, format);
        const size_t bytes = stride * static_cast<size_t>(h);
        auto* base =
            static_cast<uint8_t*>(std::aligned_alloc(4096, (bytes + 16 + 4095) / 4096 * 4096));
        std::memset(base, 0, bytes + 16);
        pixels.reset(base + 16);
        return gdi::Bitmap::Wrap(pixels.get(), w, h, stride, format, table.data());
    }

    korvel::graphics::SpriteLayer Layer(int x, int y) const {
        korvel::graphics::SpriteLayer l;
        l.source = &sheet;
        l.mask = &mask;
        l.transparent = true;
        l.frame_width = l.frame_height = kSide;
        l.place = {x, y, x + kSide, y + kSide};
        return l;
    }

    std::array<uint32_t, 256> table;
    Pixels back_pixels, screen_pixels, sheet_pixels;
    gdi::Bitmap background, screen, sheet, mask;
    gdi::Dc screen_dc;
    korvel::graphics::SpriteComposer composer;
};

// The rows of `area` copied from the background to the screen with memcpy.
void CopyRows(SpriteScene& s, const gdi::Rect& area) {
    const size_t bytes = static_cast<size_t>(s.background.bits_per_pixel() / 8);
    const size_t n = static_cast<size_t>(area.right - area.left) * bytes;
    for (int y = area.top; y < area.bottom; ++y) {
        std::memcpy(s.screen.Row(y) + static_cast<size_t>(area.left) * bytes,
                    s.background.Row(y) + static_cast<size_t>(area.left) * bytes, n);
    }
}

gdi::Rect Union(const gdi::Rect& a, const gdi::Rect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

void ReportRatio(const char* what, double compose_rate, double copy_rate) {
    std::printf("  %-34s %9.2f us  memcpy of the areas %7.2f us  %5.2fx\n", what,
                1e6 / compose_rate, 1e6 / copy_rate, copy_rate / compose_rate);
}

// A transparent 64 x 64 sprite moved back and forth by one pixel (one composition of the
// 65 x 64 union box), and 32 such sprites on a grid whose neighbours overlap by 8 pixels
// each moved once by one pixel (each box composed with every sprite it meets).
void RunSprites(gdi::PixelFormat format) {
    std::printf("Sprites over %dx%d, %d bits\n", SpriteScene::kW, SpriteScene::kH,
                static_cast<int>(format));
    SpriteScene s(format);
    {
        // Batches of moves, so the clock is read rarely next to calls this short.
        constexpr int kBatch = 64;
        korvel::graphics::SpriteLayer l = s.Layer(300, 200);
        const double compose =
            Rate([&] {
                for (int i = 0; i < kBatch; ++i) {
                    const gdi::Rect old = l.place;
                    const int step = i % 2 ? -1 : 1;
                    l.place.left += step;
                    l.place.right += step;
                    s.composer.Compose(s.background, Union(old, l.place), {&l, 1}, s.screen_dc);
                }
            }) *
            kBatch;
        const gdi::Rect box{300, 200, 300 + SpriteScene::kSide + 1, 200 + SpriteScene::kSide};
        const double copy = Rate([&] {
                                for (int i = 0; i < kBatch; ++i)
                                    CopyRows(s, box);
                            }) *
                            kBatch;
        ReportRatio("MOVESPRITE 64x64 by one pixel", compose, copy);
    }
    {
        constexpr int kSprites = 32;
        std::array<korvel::graphics::SpriteLayer, kSprites> layers;
        for (int i = 0; i < kSprites; ++i)
            layers[static_cast<size_t>(i)] = s.Layer(40 + 56 * (i % 8), 40 + 100 * (i / 8));
        int step = 1;
        const double compose = Rate([&] {
            for (auto& l : layers) {
                const gdi::Rect old = l.place;
                l.place.left += step;
                l.place.right += step;
                s.composer.Compose(s.background, Union(old, l.place), layers, s.screen_dc);
            }
            step = -step;
        });
        const double copy = Rate([&] {
            for (const auto& l : layers) {
                CopyRows(s, {l.place.left, l.place.top, l.place.right + 1, l.place.bottom});
            }
        });
        ReportRatio("32 sprites moved once each", compose, copy);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (korvel::bench::AnswerHelp(
            argc, argv,
            "Usage: bench_graphics [SECONDS [sprites]]\n"
            "Measures the drawing operations (fills, BitBlt and StretchBlt of every format\n"
            "pair, lines, flood fill), the conversion of a 24-bit picture for either display\n"
            "and sprite moves, SECONDS each (default 0.3), and prints rates against memcpy;\n"
            "\"sprites\" measures the sprites only.\n"))
        return 0;
    if (argc > 1) g_seconds = std::atof(argv[1]);
    if (g_seconds <= 0) g_seconds = 0.3;
    const bool sprites_only = argc > 2 && std::strcmp(argv[2], "sprites") == 0;
    for (const auto& size : {std::pair{640, 480}, std::pair{1024, 768}}) {
        for (gdi::PixelFormat f : {gdi::PixelFormat::kIndexed8, gdi::PixelFormat::kBgrx32}) {
            if (!sprites_only) RunSize(size.first, size.second, f);
        }
    }
    if (!sprites_only) RunPictureConversion();
    for (gdi::PixelFormat f : {gdi::PixelFormat::kIndexed8, gdi::PixelFormat::kBgrx32})
        RunSprites(f);
    return 0;
}
