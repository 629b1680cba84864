// Windows and OS/2 bitmaps, the OS/2 bitmap array wrapper and single-image icons.
#include <algorithm>

#include "common/bytes.h"
#include "runtime/graphics/pictures/decoders.h"

namespace korvel::pictures {

namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;
constexpr size_t kFileHeaderBytes = 14;
constexpr uint32_t kCoreHeaderBytes = 12;
constexpr uint32_t kInfoHeaderBytes = 40;

struct Dib {
    int64_t width = 0;
    int64_t height = 0;  // positive; `top_down` holds the sign
    bool top_down = false;
    int bits = 0;
    uint32_t compression = kRgb;
    uint32_t masks[3] = {0, 0, 0};  // red, green, blue
};

// A channel of a bit-field pixel scaled to 8 bits.
uint8_t Channel(uint32_t value, uint32_t mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    int width = 0;
    while (shift + width < 32 && ((mask >> (shift + width)) & 1u) != 0)
        ++width;
    const uint32_t v = (value & mask) >> shift;
    // Narrow channels are shifted up as GDI does it (5 bits: times 8).
    return static_cast<uint8_t>(width >= 8 ? v >> (width - 8) : v << (8 - width));
}

void ConvertRow(const uint8_t* src, const Dib& d, Picture& pic, int y) {
    uint8_t* out = pic.Row(y);
    const int w = pic.width;
    switch (d.bits) {
        case 1:
            for (int x = 0; x < w; ++x)
                out[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
            break;
        case 4:
            for (int x = 0; x < w; ++x)
                out[x] = (x & 1) ? (src[x >> 1] & 15) : (src[x >> 1] >> 4);
            break;
        case 8:
            std::copy_n(src, w, out);
            break;
        case 16:
        case 32:
            for (int x = 0; x < w; ++x) {
                const uint32_t v = d.bits == 16 ? LoadLE16(src + 2 * x) : LoadLE32(src + 4 * x);
                out[3 * x] = Channel(v, d.masks[2]);
                out[3 * x + 1] = Channel(v, d.masks[1]);
                out[3 * x + 2] = Channel(v, d.masks[0]);
            }
            break;
        case 24:
            std::copy_n(src, 3 * static_cast<size_t>(w), out);
            break;
    }
}

// Run-length data of 8 or 4 bits: count/value pairs, escapes for end of line, end of
// picture, a jump, and literal runs padded to whole words. Rows count from the bottom;
// everything outside the picture is dropped and the loop ends with the data.
// Returns how many pixels of the picture the data fills: up to where it stops, but no
// more than runs of 255 could fill from the bytes read. The escapes leave what they skip
// blank, so without that bound an end-of-picture escape after a few bytes would stand for
// a picture of any size. Without `pic` nothing is stored and each command costs the same
// whatever its count, so the claim is checked before the picture is allocated.
uint64_t DecodeRle(Bytes data, size_t at, const Dib& d, Picture* pic, DecodeResult& result) {
    const bool four = d.bits == 4;
    const int64_t w = d.width, h = d.height;
    int64_t x = 0, row = 0;  // row 0 is the bottom
    size_t p = at;
    auto reached = [&] {
        const uint64_t position = row >= h ? static_cast<uint64_t>(w * h)
                                           : static_cast<uint64_t>(row * w + std::min(x, w));
        return std::min<uint64_t>(position, uint64_t{p - at} * 255 / 2);
    };
    // `n` pixels from x on; pixel(i) gives the i-th.
    auto put = [&](int n, auto pixel) {
        if (pic != nullptr && row < h) {
            uint8_t* out = pic->Row(static_cast<int>(h - 1 - row));
            for (int i = 0; i < n && x + i < w; ++i)
                out[x + i] = pixel(i);
        }
        x += n;
    };
    while (row < h) {
        if (data.size() - std::min(p, data.size()) < 2) {
            result.file_error = kFileReadError;
            return reached();
        }
        const uint8_t count = data[p], value = data[p + 1];
        p += 2;
        if (count > 0) {
            put(count, [&](int i) -> uint8_t {
                return four ? ((i & 1) ? (value & 15) : (value >> 4)) : value;
            });
            continue;
        }
        if (value == 0) {
            x = 0;
            ++row;
        } else if (value == 1) {
            row = h;
            return reached();
        } else if (value == 2) {
            if (data.size() - std::min(p, data.size()) < 2) {
                result.file_error = kFileReadError;
                return reached();
            }
            x += data[p];
            row += data[p + 1];
            p += 2;
        } else {
            const size_t bytes = four ? (value + 1u) / 2 : value;
            const size_t padded = (bytes + 1) & ~size_t{1};
            if (data.size() - std::min(p, data.size()) < bytes) {
                result.file_error = kFileReadError;
                return reached();
            }
            const uint8_t* literal = data.data() + p;
            put(value, [&](int i) -> uint8_t {
                const uint8_t b = literal[four ? i / 2 : i];
                return four ? ((i & 1) ? (b & 15) : (b >> 4)) : b;
            });
            p += std::min(padded, data.size() - p);
        }
    }
    return reached();
}

// Reads the information header at `info_at` and its colour table, then the pixels at
// `pixel_at`. `icon`: the height counts image and mask, of which only the image is read,
// and the pixels follow the colour table.
DecodeResult DecodeDib(Bytes data, size_t info_at, uint64_t pixel_at, bool icon, Picture& pic) {
    DecodeResult result;
    ByteReader r(data);
    r.Seek(info_at);
    const uint32_t header_size = r.U32();
    Dib d;
    size_t table_at = 0;
    if (header_size == kCoreHeaderBytes) {
        d.width = r.U16();
        d.height = r.U16();
        r.U16();  // planes
        d.bits = r.U16();
        table_at = info_at + kCoreHeaderBytes;
        if (d.bits <= 8) {
            ByteReader t(data);
            t.Seek(table_at);
            for (int i = 0; i < (1 << d.bits); ++i) {
                const uint8_t b = t.U8(), g = t.U8(), red = t.U8();
                pic.colors[static_cast<size_t>(i)] = (uint32_t{red} << 16) | (g << 8) | b;
            }
            if (!t.ok()) result.file_error = kFileReadError;
            table_at += 3u << d.bits;
        }
        pic.color_count = 256;
    } else {
        d.width = r.I32();
        const int32_t h = r.I32();
        d.top_down = h < 0;
        d.height = h < 0 ? -int64_t{h} : h;
        r.U16();  // planes
        d.bits = r.U16();
        d.compression = r.U32();
        r.Skip(12);  // image size, resolutions
        uint32_t used = r.U32();
        if (d.compression == kBitFields) {
            r.Seek(info_at + kInfoHeaderBytes);
            for (uint32_t& mask : d.masks)
                mask = r.U32();
        }
        table_at = info_at + header_size;
        if (d.compression == kBitFields && header_size == kInfoHeaderBytes) table_at += 12;
        if (d.bits > 8) {
            pic.color_count = 256;
        } else {
            const uint32_t n = used == 0 ? (1u << d.bits) : std::min<uint32_t>(used, 256);
            pic.color_count = static_cast<int>(n);
            ByteReader t(data);
            t.Seek(table_at);
            for (uint32_t i = 0; i < n; ++i)
                pic.colors[i] = t.U32() & 0xFFFFFF;
            if (!t.ok()) result.file_error = kFileReadError;
            table_at += 4 * static_cast<size_t>(n);
        }
    }
    if (!r.ok()) {
        result.file_error = kFileReadError;
        return result;
    }
    if (d.compression != kBitFields) {
        if (d.bits == 16) {
            d.masks[0] = 0x7C00, d.masks[1] = 0x03E0, d.masks[2] = 0x001F;
        } else {
            d.masks[0] = 0xFF0000, d.masks[1] = 0xFF00, d.masks[2] = 0xFF;
        }
    }
    const bool bits_ok =
        d.bits == 1 || d.bits == 4 || d.bits == 8 || d.bits == 16 || d.bits == 24 || d.bits == 32;
    const bool compression_ok = d.compression == kRgb ||
                                (d.compression == kRle8 && d.bits == 8 && !d.top_down) ||
                                (d.compression == kRle4 && d.bits == 4 && !d.top_down) ||
                                (d.compression == kBitFields && (d.bits == 16 || d.bits == 32));
    if (!bits_ok || !compression_ok) {
        result.runtime_error = kErrUnknownBitmap;
        return result;
    }
    if (icon) {
        d.height /= 2;
        pixel_at = table_at;
    }
    if (!PictureFits(d.width, d.height, d.bits <= 8 ? 8 : 24, result)) return result;
    const bool rle = d.compression == kRle8 || d.compression == kRle4;
    const size_t stride =
        ((static_cast<size_t>(d.bits) * static_cast<size_t>(d.width) + 31) / 32) * 4;
    const size_t rows_at = pixel_at <= data.size() ? static_cast<size_t>(pixel_at) : data.size();
    uint64_t backed = 0;
    if (rle) {
        DecodeResult dry;
        backed = DecodeRle(data, rows_at, d, nullptr, dry);
    } else {
        const uint64_t rows = stride == 0 ? d.height : (data.size() - rows_at) / stride;
        backed = std::min<uint64_t>(rows, d.height) * static_cast<uint64_t>(d.width);
    }
    if (!AllocatePicture(pic, d.width, d.height, d.bits <= 8 ? 8 : 24, backed, result))
        return result;
    if (pixel_at > data.size()) {
        result.file_error = kFileReadError;
        return result;
    }
    if (rle) {
        DecodeRle(data, rows_at, d, &pic, result);
        return result;
    }
    size_t p = rows_at;
    for (int row = 0; row < pic.height; ++row, p += stride) {
        if (data.size() - p < stride) {
            // A short file keeps the rows read so far.
            result.file_error = kFileReadError;
            break;
        }
        ConvertRow(data.data() + p, d, pic, d.top_down ? row : pic.height - 1 - row);
    }
    return result;
}

}  // namespace

DecodeResult DecodeBmp(Bytes data, Picture& pic) {
    ByteReader r(data);
    r.Seek(10);
    const uint32_t pixel_at = r.U32();
    return DecodeDib(data, kFileHeaderBytes, pixel_at, false, pic);
}

DecodeResult DecodeBitmapArray(Bytes data, Picture& pic) {
    ByteReader r(data);
    r.Seek(6);
    const uint64_t at = kFileHeaderBytes + uint64_t{r.U32()};
    DecodeResult result;
    if (!r.ok() || at + kFileHeaderBytes + kCoreHeaderBytes > data.size()) {
        result.file_error = kFileReadError;
        return result;
    }
    const size_t base = static_cast<size_t>(at);
    if (data[base] != 'B' || data[base + 1] != 'M') {
        result.runtime_error = kErrUnknownBitmap;
        return result;
    }
    return DecodeDib(data, base + kFileHeaderBytes, LoadLE32(data.data() + base + 10), false, pic);
}

DecodeResult DecodeIcon(Bytes data, Picture& pic) {
    constexpr size_t kSingleImageHeaderAt = 22;
    pic.window_only = true;
    if (data.size() < kSingleImageHeaderAt + 4 ||
        LoadLE32(data.data() + kSingleImageHeaderAt) != kInfoHeaderBytes)
        return {};  // other icon layouts load nothing, quietly
    return DecodeDib(data, kSingleImageHeaderAt, 0, true, pic);
}

}  // namespace korvel::pictures
