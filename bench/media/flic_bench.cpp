// FLIC decoding and presenting: a 640 x 480 FLC of 200 frames at 25 frames a second (a
// byte-run first frame, then word-delta frames that each redraw a band of 96 lines), every
// frame decoded into the 8-bit frame bitmap and copied onto a 32-bit window surface, as
// the player does. Prints how many times faster than the nominal rate that runs; the goal
// is at least 20.
// Run: build/bin/bench_flic [--min-ratio=R]   (exit status 1 when the ratio is below R)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc.h"
#include "runtime/media/flic.h"
#include "../common/usage.h"

namespace {

namespace gdi = korvel::platform::gdi;
namespace media = korvel::media;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 200;
constexpr int kDelayMs = 40;
constexpr int kBand = 96;

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

uint8_t Pixel(int x, int y, int frame) {
    return static_cast<uint8_t>(((x >> 3) + (y >> 2) + frame * 5) % 250 + 1);
}

// A whole frame as byte-run lines of literal packets.
Bytes ByteRun() {
    Bytes d;
    for (int y = 0; y < kHeight; ++y) {
        d.push_back(0);
        for (int x = 0; x < kWidth;) {
            const int n = std::min(127, kWidth - x);
            d.push_back(static_cast<uint8_t>(-n));
            for (int k = 0; k < n; ++k)
                d.push_back(Pixel(x + k, y, 0));
            x += n;
        }
    }
    return d;
}

// A band of lines redrawn: a skip word to the band, then per line copied pixel pairs.
Bytes WordDelta(int frame) {
    const int top = (frame * 37) % (kHeight - kBand);
    Bytes d;
    Put16(d, kBand);
    if (top > 0) Put16(d, 65536 - top);
    for (int y = top; y < top + kBand; ++y) {
        Put16(d, 3);
        for (int x = 0, left = kWidth / 2; left > 0;) {
            const int pairs = std::min(127, left);
            d.push_back(0);
            d.push_back(static_cast<uint8_t>(pairs));
            for (int k = 0; k < 2 * pairs; ++k)
                d.push_back(Pixel(x + k, y, frame));
            x += 2 * pairs;
            left -= pairs;
        }
    }
    return d;
}

double Seconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (korvel::bench::AnswerHelp(
            argc, argv,
            "Usage: bench_flic [--min-ratio=R]\n"
            "Decodes and shows 200 FLC frames of 640x480 (a byte-run frame, then word deltas)\n"
            "into a true-colour window buffer and prints how much faster than the movie's\n"
            "frame rate that is; with --min-ratio, exits 1 when it is less than R times faster.\n"))
        return 0;
    double min_ratio = 0;
    for (int k = 1; k < argc; ++k) {
        if (std::strncmp(argv[k], "--min-ratio=", 12) == 0) min_ratio = std::atof(argv[k] + 12);
    }
    std::vector<Bytes> chunks;
    chunks.push_back(ByteRun());
    for (int f = 1; f < kFrames; ++f)
        chunks.push_back(WordDelta(f));

    gdi::Bitmap frame(kWidth, kHeight, gdi::PixelFormat::kIndexed8);
    gdi::Bitmap window(kWidth, kHeight, gdi::PixelFormat::kBgrx32);
    gdi::Dc frame_dc(&frame);
    gdi::Dc window_dc(&window);
    for (size_t i = 0; i < 256; ++i)
        frame.color_table()[i] = static_cast<uint32_t>(i * 0x010203u) & 0xFFFFFFu;
    media::FlicImage image(frame.Row(0), kWidth, kHeight, frame.stride());

    const double start = Seconds();
    uint64_t checksum = 0;
    for (int f = 0; f < kFrames; ++f) {
        const uint16_t type = f == 0 ? media::chunk::kByteRun : media::chunk::kWordDelta;
        media::DecodeChunk(type, chunks[static_cast<size_t>(f)], image);
        window_dc.BitBlt(0, 0, kWidth, kHeight, &frame_dc, 0, 0, gdi::rop::kSrcCopy);
        checksum += window.GetValue(f % kWidth, (f * 7) % kHeight);
    }
    const double seconds = Seconds() - start;
    const double nominal = kFrames * kDelayMs / 1000.0;
    const double ratio = nominal / seconds;
    std::printf(
        "flic: %d frames of %dx%d decoded and shown in %.3f s; nominal %.1f s; %.1fx "
        "faster than the frame rate (goal 20x) [%llu]\n",
        kFrames, kWidth, kHeight, seconds, nominal, ratio,
        static_cast<unsigned long long>(checksum));
    return min_ratio > 0 && ratio < min_ratio ? 1 : 0;
}
