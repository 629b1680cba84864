// Throughput of the software GDI's hot paths against a plain memcpy of the same bytes:
// fills, blits, stretches and flood fills should run near memory speed, lines are
// reported in lines per second.
//
//   bench_graphics [seconds-per-case]   (default 0.3)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/gdi/dc.h"

namespace gdi = korvel::platform::gdi;

namespace {

double g_seconds = 0.3;

// Runs `body` repeatedly for about g_seconds; returns calls per second.
double Rate(const std::function<void()>& body) {
    using Clock = std::chrono::steady_clock;
    body();  // warm up: page in the memory
    long calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        body();
        ++calls;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < g_seconds);
    return calls / elapsed;
}

void Report(const char* what, double calls_per_second, double bytes, double memcpy_mb_s) {
    const double mb_s = calls_per_second * bytes / 1e6;
    std::printf("  %-26s %10.0f MB/s  %6.2fx memcpy  (%.0f calls/s)\n", what, mb_s,
                mb_s / memcpy_mb_s, calls_per_second);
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
    Report("StretchBlt 1/2 (dest bytes)",
           Rate([&] { dh.StretchBlt(0, 0, w / 2, h / 2, &da, 0, 0, w, h, gdi::rop::kSrcCopy); }),
           bytes / 4, memcpy_mb_s);
    // Cross-format blit: 8 <-> 32.
    gdi::Bitmap other(w, h,
                      format == gdi::PixelFormat::kBgrx32 ? gdi::PixelFormat::kIndexed8
                                                          : gdi::PixelFormat::kBgrx32);
    gdi::Dc dother(&other);
    Report(format == gdi::PixelFormat::kBgrx32 ? "BitBlt from 8 bits" : "BitBlt from 32 bits",
           Rate([&] { db.BitBlt(0, 0, w, h, &dother, 0, 0, gdi::rop::kSrcCopy); }), bytes,
           memcpy_mb_s);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_seconds = std::atof(argv[1]);
    if (g_seconds <= 0) g_seconds = 0.3;
    for (const auto& size : {std::pair{640, 480}, std::pair{1024, 768}}) {
        for (gdi::PixelFormat f : {gdi::PixelFormat::kIndexed8, gdi::PixelFormat::kBgrx32}) {
            RunSize(size.first, size.second, f);
        }
    }
    return 0;
}
