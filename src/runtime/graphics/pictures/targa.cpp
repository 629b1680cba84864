// Targa: colour-mapped and true-colour pictures, uncompressed or run-length, including
// the variant whose packet headers are scrambled with a one-byte key.
#include <algorithm>

#include "common/bytes.h"
#include "runtime/graphics/pictures/decoders.h"

namespace korvel::pictures {

namespace {

constexpr size_t kHeaderBytes = 18;

}  // namespace

DecodeResult DecodeTarga(Bytes data, Picture& pic) {
    DecodeResult result;
    if (data.size() < kHeaderBytes) {
        result.file_error = kFileReadError;
        return result;
    }
    const uint8_t* h = data.data();
    const size_t id_length = h[0];
    const uint8_t map_type = h[1];
    uint8_t type = h[2];
    const size_t map_length = LoadLE16(h + 5);
    const size_t map_entry_bits = h[7];
    const int width = LoadLE16(h + 12);
    const int height = LoadLE16(h + 14);
    const int depth = h[16];
    const bool top_down = (h[17] & 0x20) != 0;
    uint8_t key = 0;
    if (type == 200 || type == 201) {
        type = static_cast<uint8_t>(type + 65);
        key = kTargaPacketKey;
    }
    const bool rle = (type & 8) != 0;
    if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) {
        // Not a picture recognition lets through.
        result.runtime_error = kErrUnknownPicture;
        return result;
    }

    const size_t map_at = kHeaderBytes + id_length;
    pic.color_count = 256;
    if (map_type == 1) {
        pic.color_count = static_cast<int>(std::clamp<size_t>(map_length, 1, 256));
        const size_t entry = map_entry_bits / 8;
        if (entry == 3 || entry == 4) {
            ByteReader t(data);
            t.Seek(map_at);
            for (size_t i = 0; i < map_length; ++i) {
                const uint32_t c = entry == 3 ? (t.U8() | (t.U8() << 8) | (t.U8() << 16)) : t.U32();
                if (i < 256) pic.colors[i] = c & 0xFFFFFF;
            }
            if (!t.ok()) result.file_error = kFileReadError;
        }
    }
    const size_t pixel_at = map_at + (map_entry_bits / 8) * map_length;
    const int out_bits = depth == 8 ? 8 : 24;
    if (!PictureFits(width, height, out_bits, result)) return result;
    const size_t in_bytes = depth == 15 ? 2 : static_cast<size_t>(depth) / 8;
    const uint64_t total = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height);

    // Walks the pixel data from `pixel_at`: `put(at, i, n, repeat)` gives pixels i to
    // i + n - 1 the file pixels at byte `at` on (all the one there when `repeat`). Runs may
    // cross row ends; pixels past the picture are dropped. Every packet consumes input, so
    // the walk ends with the data, after at most a packet per byte; it returns the pixels
    // the data reached, which decides the allocation before anything is stored.
    auto walk = [&](auto put, DecodeResult& r) {
        size_t p = std::min(pixel_at, data.size());
        if (pixel_at > data.size()) {
            r.file_error = kFileReadError;
            return uint64_t{0};
        }
        uint64_t i = 0;
        while (i < total) {
            if (!rle) {
                const uint64_t n = std::min<uint64_t>(total - i, (data.size() - p) / in_bytes);
                put(p, i, n, false);
                i += n;
                if (i < total) r.file_error = kFileReadError;
                break;
            }
            if (p >= data.size()) {
                r.file_error = kFileReadError;
                break;
            }
            const uint8_t head = data[p++] ^ key;
            const bool repeat = head > 127;
            const uint64_t count = std::min<uint64_t>(repeat ? head - 127u : head + 1u, total - i);
            const uint64_t held = (data.size() - p) / in_bytes;
            if (held < (repeat ? 1 : count)) {
                // A literal packet cut short keeps the pixels it holds.
                if (!repeat) put(p, i, held, false);
                i += repeat ? 0 : held;
                r.file_error = kFileReadError;
                break;
            }
            put(p, i, count, repeat);
            i += count;
            p += repeat ? in_bytes : count * in_bytes;
        }
        return i;
    };
    DecodeResult dry;
    const uint64_t backed = walk([](size_t, uint64_t, uint64_t, bool) {}, dry);
    if (!AllocatePicture(pic, width, height, out_bits, backed, result)) return result;

    // One pixel of the file into the picture's format.
    auto store = [&](const uint8_t* src, uint8_t* out) {
        switch (depth) {
            case 8:
                out[0] = src[0];
                break;
            case 15:
            case 16: {
                const uint16_t v = LoadLE16(src);
                out[0] = static_cast<uint8_t>((v & 31) * 8);
                out[1] = static_cast<uint8_t>(((v >> 5) & 31) * 8);
                out[2] = static_cast<uint8_t>(((v >> 10) & 31) * 8);
                break;
            }
            default:
                out[0] = src[0], out[1] = src[1], out[2] = src[2];
                break;
        }
    };
    const size_t out_bytes = depth == 8 ? 1 : 3;
    auto at = [&](uint64_t i) {
        const int row = static_cast<int>(i / static_cast<uint32_t>(width));
        const int y = top_down ? row : height - 1 - row;
        return pic.Row(y) + (i % static_cast<uint32_t>(width)) * out_bytes;
    };
    walk(
        [&](size_t p, uint64_t i, uint64_t n, bool repeat) {
            for (uint64_t k = 0; k < n; ++k)
                store(data.data() + p + (repeat ? 0 : k * in_bytes), at(i + k));
        },
        result);
    return result;
}

}  // namespace korvel::pictures
