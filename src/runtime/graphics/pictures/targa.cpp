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
    const uint32_t keep_error = result.file_error;
    if (!AllocatePicture(pic, width, height, depth == 8 ? 8 : 24, result)) return result;
    result.file_error = keep_error;

    const size_t in_bytes = depth == 15 ? 2 : static_cast<size_t>(depth) / 8;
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
    const uint64_t total = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height);
    auto at = [&](uint64_t i) {
        const int row = static_cast<int>(i / static_cast<uint32_t>(width));
        const int y = top_down ? row : height - 1 - row;
        return pic.Row(y) + (i % static_cast<uint32_t>(width)) * out_bytes;
    };
    size_t p = std::min(pixel_at, data.size());
    if (pixel_at > data.size()) result.file_error = kFileReadError;
    uint64_t i = 0;
    // Runs may cross row ends; pixels past the picture are dropped. Every packet consumes
    // input, so the loop ends with the data.
    while (i < total && result.file_error == 0) {
        size_t count = 1;
        bool repeat = false;
        if (rle) {
            if (p >= data.size()) {
                result.file_error = kFileReadError;
                break;
            }
            const uint8_t head = data[p++] ^ key;
            repeat = head > 127;
            count = repeat ? head - 127u : head + 1u;
        }
        if (repeat) {
            if (data.size() - p < in_bytes) {
                result.file_error = kFileReadError;
                break;
            }
            for (size_t k = 0; k < count && i < total; ++k)
                store(data.data() + p, at(i++));
            p += in_bytes;
        } else {
            for (size_t k = 0; k < count && i < total; ++k) {
                if (data.size() - p < in_bytes) {
                    result.file_error = kFileReadError;
                    break;
                }
                store(data.data() + p, at(i++));
                p += in_bytes;
            }
        }
    }
    return result;
}

}  // namespace korvel::pictures
