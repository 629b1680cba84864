// Format recognition and the common entry point of the picture readers.
#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "runtime/graphics/pictures/decoders.h"

namespace korvel::pictures {

namespace {

// Recognise reads at most this many leading bytes; because its buffer starts zeroed, a shorter
// file leaves the rest as zero, so a test past n can only match zero bytes.
constexpr size_t kHeaderBytes = 256;
constexpr uint64_t kPhotoCdSignatureAt = 2048;
// The Photo CD image signature is read from the source itself, past the buffered header, and only
// when the source holds at least this many bytes.
constexpr uint64_t kPhotoCdMinSize = 2305;

// Targa has no magic number, so the test combines three header bytes: byte 1 (0 or 1, the
// colour-map type in DecodeTarga), byte 2 (one of the listed image types; 200 and 201 are the
// variant DecodeTarga maps by adding 65) and byte 16 (pixel depth). n must reach byte 16.
bool IsTarga(const uint8_t* h, size_t n) {
    if (n < 17) return false;
    const uint8_t type = h[2];
    const bool type_ok =
        type == 1 || type == 2 || type == 9 || type == 10 || type == 200 || type == 201;
    const uint8_t depth = h[16];
    const bool depth_ok = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    return h[1] < 2 && type_ok && depth_ok;
}

}  // namespace

// Negative sizes, sides over 65535 and decoded sizes over kMaxPictureBytes all give kErrNoMemory.
// The product is taken in uint64_t, so 65535 x 65535 x 3 = 12,884,115,075 cannot wrap and is
// simply rejected. Any bits other than 24 count one byte per pixel.
bool PictureFits(int64_t width, int64_t height, int bits, DecodeResult& result) {
    const uint64_t bpp = bits == 24 ? 3 : 1;
    if (width < 0 || height < 0 || width > 65535 || height > 65535 ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * bpp > kMaxPictureBytes) {
        result.runtime_error = kErrNoMemory;
        return false;
    }
    return true;
}

bool AllocatePicture(Picture& pic, int64_t width, int64_t height, int bits, uint64_t backed,
                     DecodeResult& result) {
    if (!PictureFits(width, height, bits, result)) return false;
    const uint64_t bpp = bits == 24 ? 3 : 1;
    const uint64_t claimed = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // backed is the pixel count the data can actually supply. For a large picture, fewer than half
    // the claimed pixels backed is a read error instead of a big allocation; min() caps backed at
    // claimed, so doubling it cannot overflow. Example: 1,000,000 claimed, 400,000 backed gives
    // 800,000 < 1,000,000, so this is an error.
    if (claimed * bpp > kSmallPictureBytes && std::min(backed, claimed) * 2 < claimed) {
        result.file_error = kFileReadError;
        return false;
    }
    pic.width = static_cast<int>(width);
    pic.height = static_cast<int>(height);
    pic.bits = bits;
    // Pixels start at zero, so rows a damaged file never reaches stay index 0 or black.
    pic.pixels.assign(pic.row_bytes() * static_cast<size_t>(pic.height), 0);
    // Set as soon as the buffer exists; decoding may still stop early and leave the picture
    // partial.
    result.has_picture = true;
    return true;
}

Format Recognise(progfile::ByteSource& source) {
    const uint64_t size = source.Size();
    uint8_t h[kHeaderBytes] = {};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, kHeaderBytes));
    uint32_t error = 0;
    // A failed header read is reported as no format; the read error itself is dropped.
    if (n > 0 && !source.ReadAt(0, h, n, error)) return Format::kNone;
    // Tested before BMP, whose check also starts with 'B'.
    if (n >= 2 && LoadLE16(h) == 0x4142) return Format::kBitmapArray;
    if (n >= 18 && h[0] == 'B' && h[1] == 'M') {
        const uint32_t hs = LoadLE32(h + 14);
        if (hs == 40 || hs == 12 || hs == 108 || hs == 124) return Format::kBmp;
    }
    if (IsTarga(h, n)) return Format::kTarga;
    if (n >= 3 && h[0] == 10 && h[1] == 5 && h[2] < 2) return Format::kPcx;
    if (n >= 6 && std::memcmp(h, "GIF8", 4) == 0 &&
        (std::memcmp(h + 4, "7a", 2) == 0 || std::memcmp(h + 4, "9a", 2) == 0))
        return Format::kGif;
    // A weak test of three little-endian words: 0, 1, then at most 4. It comes after the formats
    // with stronger signatures.
    if (n >= 6 && LoadLE16(h) == 0 && LoadLE16(h + 2) == 1 && LoadLE16(h + 4) <= 4)
        return Format::kIcon;
    if (n >= 7 && std::memcmp(h, "PCD_OPA", 7) == 0) return Format::kPhotoCdOverview;
    // The 0xFFFF start alone is not enough; the seven-byte signature at offset 2048 must also
    // match.
    if (n >= 2 && LoadLE16(h) == 0xFFFF && size >= kPhotoCdMinSize) {
        uint8_t sig[7];
        if (source.ReadAt(kPhotoCdSignatureAt, sig, sizeof sig, error) &&
            std::memcmp(sig, "PCD_IPI", 7) == 0)
            return Format::kPhotoCdImage;
    }
    // Formats of the optional plug-in library would be asked here; without the library
    // nothing else is recognised.
    return Format::kNone;
}

// Recognition comes first, then the size cap, then one read of the whole source into memory, then
// dispatch. Both Photo CD kinds share one decoder.
DecodeResult Decode(progfile::ByteSource& source, Picture& out) {
    DecodeResult result;
    const Format format = Recognise(source);
    if (format == Format::kNone) {
        result.runtime_error = kErrUnknownPicture;
        return result;
    }
    // The readers work on the picture held in memory: a decoder over a span cannot read
    // outside it, which the stream window alone would not guarantee for every seek.
    if (source.Size() > kMaxPictureBytes) {
        result.runtime_error = kErrNoMemory;
        return result;
    }
    std::vector<uint8_t> data(static_cast<size_t>(source.Size()));
    // An empty source skips the read. A failed read returns with no picture and file_error as
    // ReadAt set it.
    if (!data.empty() && !source.ReadAt(0, data.data(), data.size(), result.file_error))
        return result;
    const Bytes bytes(data);
    switch (format) {
        case Format::kBitmapArray:
            return DecodeBitmapArray(bytes, out);
        case Format::kBmp:
            return DecodeBmp(bytes, out);
        case Format::kTarga:
            return DecodeTarga(bytes, out);
        case Format::kPcx:
            return DecodePcx(bytes, out);
        case Format::kGif:
            return DecodeGif(bytes, out);
        case Format::kIcon:
            return DecodeIcon(bytes, out);
        case Format::kPhotoCdOverview:
        case Format::kPhotoCdImage:
            return DecodePhotoCd(bytes, out);
        // Unreachable, because kNone returned earlier; listing it keeps the switch complete.
        case Format::kNone:
            break;
    }
    return result;
}

}  // namespace korvel::pictures
