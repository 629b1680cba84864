// PCX: 8-bit pictures with the 256-colour table at the end, 24-bit pictures in three
// planes, and monochrome pictures.
#include <algorithm>

#include "common/bytes.h"
#include "runtime/graphics/pictures/decoders.h"

namespace korvel::pictures {

namespace {

constexpr size_t kHeaderBytes = 128;
constexpr size_t kTableBytes = 768;

}  // namespace

DecodeResult DecodePcx(Bytes data, Picture& pic) {
    DecodeResult result;
    if (data.size() < kHeaderBytes) {
        result.file_error = kFileReadError;
        return result;
    }
    const uint8_t* h = data.data();
    const int bits = h[3];
    const int planes = h[65];
    const size_t line = LoadLE16(h + 66);
    if (!((planes == 1 && (bits == 1 || bits == 8)) || (planes == 3 && bits == 8))) {
        result.runtime_error = kErrPcxFormat;
        return result;
    }
    const int64_t width = int64_t{LoadLE16s(h + 8)} - LoadLE16s(h + 4) + 1;
    const int64_t height = int64_t{LoadLE16s(h + 10)} - LoadLE16s(h + 6) + 1;
    if (planes == 1 && bits == 8) {
        if (data.size() >= kHeaderBytes + kTableBytes) {
            const uint8_t* t = data.data() + data.size() - kTableBytes;
            for (size_t i = 0; i < 256; ++i)
                pic.colors[i] = (uint32_t{t[3 * i]} << 16) | (t[3 * i + 1] << 8) | t[3 * i + 2];
        }
        pic.color_count = 256;
    } else if (bits == 1) {
        // Monochrome: one bit per pixel, black and white.
        pic.colors[0] = 0x000000;
        pic.colors[1] = 0xFFFFFF;
        pic.color_count = 2;
    }
    const int out_bits = planes == 3 ? 24 : 8;
    if (!PictureFits(width, height, out_bits, result)) return result;

    const size_t decoded_row = line * static_cast<size_t>(planes);
    // The next row into `row` (or only past it, without `row`); false when the data ends
    // first. A run crossing the row end loses its excess; each row starts a fresh run.
    size_t p = kHeaderBytes;
    auto next_row = [&](uint8_t* row) {
        size_t filled = 0;
        while (filled < decoded_row) {
            if (p >= data.size()) return false;
            uint8_t b = data[p++];
            size_t count = 1;
            if (b >= 192) {
                count = b & 63;
                if (p >= data.size()) return false;
                b = data[p++];
            }
            count = std::min(count, decoded_row - filled);
            if (row != nullptr) std::fill_n(row + filled, count, b);
            filled += count;
        }
        return true;
    };
    // The rows the data holds, each filling the pixels its plane lines reach.
    int64_t rows = 0;
    while (rows < height && next_row(nullptr))
        ++rows;
    const uint64_t reach = static_cast<uint64_t>(
        std::min<int64_t>(width, bits == 1 ? 8 * static_cast<int64_t>(line) : line));
    if (!AllocatePicture(pic, width, height, out_bits, static_cast<uint64_t>(rows) * reach, result))
        return result;

    std::vector<uint8_t> row(decoded_row);
    p = kHeaderBytes;
    for (int y = 0; y < pic.height; ++y) {
        if (!next_row(row.data())) {
            result.file_error = kFileReadError;
            return result;
        }
        uint8_t* out = pic.Row(y);
        const size_t w = static_cast<size_t>(pic.width);
        if (planes == 3) {
            for (size_t x = 0; x < std::min(w, line); ++x) {
                out[3 * x] = row[2 * line + x];
                out[3 * x + 1] = row[line + x];
                out[3 * x + 2] = row[x];
            }
        } else if (bits == 8) {
            std::copy_n(row.begin(), std::min(w, line), out);
        } else {
            for (size_t x = 0; x < std::min(w, 8 * line); ++x)
                out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
        }
    }
    return result;
}

}  // namespace korvel::pictures
