/*
 * Checks a Windows icon file against the one kind the builder accepts (a single 32×32 image at 4
 * bits per pixel), copies out its fixed-size image, and turns that image into ARGB pixels and a
 * PNG. CheckIcon first reads the leading word, so that OS/2 icons and bitmap files each get their
 * own error. It then checks the image header twice: once right after the directory and once at the
 * offset the directory names. LoadIconFile reads at most kIconReadLimit bytes and passes them to
 * CheckIcon. IconPixels expects an image already accepted, and EncodePng builds its own CRC and
 * zlib framing instead of calling a library.
 */
#include "exebind/icon.h"

#include <cstdio>

#include "common/bytes.h"
#include "common/file_error.h"

namespace korvel::exebind {

namespace {

// A 6-byte icon directory header followed by its single 16-byte entry; the entry's image offset
// field sits at byte 18.
constexpr size_t kDirectorySize = 22;  // icon directory with its one entry
constexpr uint32_t kInfoHeaderSize = 40;
constexpr size_t kPaletteOffset = 40;
// The colour bits follow the 40-byte header and 16 palette entries of 4 bytes (104). The mask
// follows 32 rows of 16 bytes (104 + 512 = 616).
constexpr size_t kColourOffset = 40 + 64;
constexpr size_t kMaskOffset = 40 + 64 + 512;

// Out-of-range reads give 0 instead of touching memory past the span, so a short input simply
// matches none of the magic words.
uint16_t Word(std::span<const uint8_t> b, size_t at) {
    return at + 2 <= b.size() ? LoadLE16(&b[at]) : 0;
}

// Packs two characters the way LoadLE16 reads them from a file, so Chars('B','M') = 0x42 | 0x4D <<
// 8 = 0x4D42 equals the first word of a file starting "BM".
constexpr uint16_t Chars(char a, char b) {
    return static_cast<uint16_t>(static_cast<uint8_t>(a) | (static_cast<uint8_t>(b) << 8));
}

// The image header of a 32×32 16-colour icon: width 32, height 64 (colour and mask).
uint32_t CheckImageHeader(std::span<const uint8_t> h) {
    // Reads 16 bytes without a bounds check, which both callers guarantee. The height must be 64
    // because the colour and mask bitmaps are stacked in one image.
    if (LoadLE32(&h[0]) != kInfoHeaderSize) return kIconTypeNotUsable;
    if (LoadLE32s(&h[4]) != kIconSide || LoadLE32s(&h[8]) != 2 * kIconSide) return kIconNot32x32;
    // Planes must be 1 and bits per pixel 4, i.e. 16 colours.
    if (LoadLE16(&h[12]) != 1 || LoadLE16(&h[14]) != 4) return kIconNot16Colours;
    return kIconOk;
}

// The table-driven CRC-32 that PNG chunk trailers require; the table is built once, on the first
// call. Inverting on entry and exit lets a previous result be passed in as `crc` to continue over
// more data.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// PNG stores all its integers big-endian, unlike the little-endian icon.
void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(v >> s));
}

// The length field counts only the data, while the CRC covers the type and the data, which is why
// `start` is taken after the length. An empty IEND chunk therefore comes out as 12 bytes.
void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    PutBE32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBE32(out, Crc32(&out[start], out.size() - start));
}

}  // namespace

// Gives an empty text for kIconOk and for any code not listed, including file error codes; callers
// use FileErrorText when IconCheck::file_error is set.
std::string IconErrorText(uint32_t error) {
    switch (error) {
        case kIconOs2Icon:
            return "OS/2 icons not allowed.";
        case kIconOs2Bitmap:
            return "OS/2 bitmaps not allowed.";
        case kIconUnknownBitmap:
        case kIconUnknownBitmapFormat:
            return "Unknown bitmap format.";
        case kIconWindowsBitmap:
            return "Windows bitmaps not useable.";
        case kIconNot16Colours:
            return "Icon must have 16 color format.";
        case kIconNot32x32:
            return "Icon must have size of 32x32 pixel.";
        case kIconTypeNotUsable:
            return "Icon type not useable.";
        case kIconUnknownFileType:
            return "Unknown file type.";
        default:
            return "";
    }
}

IconCheck CheckIcon(std::span<const uint8_t> head) {
    // Cutting the input to the read limit makes a check on a longer buffer behave exactly like one
    // on what LoadIconFile reads.
    if (head.size() > kIconReadLimit) head = head.first(kIconReadLimit);
    IconCheck r;
    auto fail = [&](uint32_t e) {
        r.error = e;
        return r;
    };
    // The minimum 766 is kDirectorySize 22 plus kIconImageSize 744: a directory followed directly
    // by one image.
    if (head.size() < kIconMinimumFile) return fail(kIconTypeNotUsable);
    const uint16_t first = Word(head, 0);
    // An OS/2 icon starts "CI"; an OS/2 bitmap array ("BA") is told apart by the kind word of its
    // first member at offset 14.
    if (first == Chars('C', 'I')) return fail(kIconOs2Icon);
    if (first == Chars('B', 'A')) {
        const uint16_t inner = Word(head, 14);
        return fail(inner == Chars('C', 'I')   ? kIconOs2Icon
                    : inner == Chars('B', 'M') ? kIconOs2Bitmap
                                               : kIconUnknownBitmap);
    }
    // For a "BM" file, offset 14 holds the info header size: 40 marks a Windows bitmap and 12 an
    // OS/2 one.
    if (first == Chars('B', 'M')) {
        const uint16_t inner = Word(head, 14);
        return fail(inner == 40   ? kIconWindowsBitmap
                    : inner == 12 ? kIconOs2Bitmap
                                  : kIconUnknownBitmapFormat);
    }
    // An icon directory starts with a reserved word of 0 and a type word of 1.
    if (first != 0 || Word(head, 2) != 1) return fail(kIconUnknownFileType);
    // First check: the header at the fixed place right after the directory, offset 22.
    if (uint32_t e = CheckImageHeader(head.subspan(kDirectorySize))) return fail(e);
    // The image is taken from where the directory says; it must lie in what was read and
    // be of the same kind as the header checked (a directory naming some other place
    // would otherwise bring in bytes nobody looked at).
    const uint32_t at = LoadLE32(&head[18]);
    // Testing `at > head.size()` first keeps the subtraction from wrapping. With the full 926
    // bytes read, the directory's offset may be at most 926 - 744 = 182.
    if (at > head.size() || head.size() - at < kIconImageSize) return fail(kIconTypeNotUsable);
    if (uint32_t e = CheckImageHeader(head.subspan(at))) return fail(e);
    r.image.assign(head.begin() + at, head.begin() + at + kIconImageSize);
    return r;
}

bool IsIconImage(std::span<const uint8_t> image) {
    return image.size() >= kIconImageSize && CheckImageHeader(image) == kIconOk;
}

// A file that cannot be opened gives the error mapped from errno. A short read is not an error
// here: CheckIcon rejects files that are too short.
IconCheck LoadIconFile(const std::string& host_path) {
    IconCheck r;
    std::FILE* f = std::fopen(host_path.c_str(), "rb");
    if (f == nullptr) {
        r.file_error = true;
        r.error = FileErrorFromErrno(errno);
        return r;
    }
    std::vector<uint8_t> head(kIconReadLimit);
    const size_t n = std::fread(head.data(), 1, head.size(), f);
    // ferror is taken before fclose, because the stream cannot be queried after it is closed.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        r.file_error = true;
        r.error = kDiskReadError;
        return r;
    }
    head.resize(n);
    return CheckIcon(head);
}

std::array<uint32_t, kIconSide * kIconSide> IconPixels(std::span<const uint8_t> image) {
    std::array<uint32_t, kIconSide * kIconSide> px{};
    // An image that is too short gives all-zero, fully clear pixels; the header itself is not
    // checked here.
    if (image.size() < kIconImageSize) return px;
    std::array<uint32_t, 16> palette;
    for (size_t i = 0; i < 16; ++i) {
        const uint8_t* e = &image[kPaletteOffset + 4 * i];
        // Palette entries are stored blue, green, red, reserved; alpha is forced to opaque.
        palette[i] = 0xFF000000u | (uint32_t{e[2]} << 16) | (uint32_t{e[1]} << 8) | e[0];
    }
    // Both bitmaps are stored bottom row first: 16 bytes of nibbles, 4 bytes of mask bits.
    for (int y = 0; y < kIconSide; ++y) {
        // Output row y comes from stored row 31 - y. For y = 0 the colour row starts at 104 + 16 ×
        // 31 = 600 and the mask row at 616 + 4 × 31 = 740.
        const uint8_t* colour = &image[kColourOffset + 16 * (kIconSide - 1 - y)];
        const uint8_t* mask = &image[kMaskOffset + 4 * (kIconSide - 1 - y)];
        uint32_t* row = &px[static_cast<size_t>(y) * kIconSide];
        for (int x = 0; x < kIconSide; ++x) {
            // The high nibble holds the left pixel of each pair.
            const uint8_t nibble = x & 1 ? colour[x / 2] & 0x0F : colour[x / 2] >> 4;
            // Mask bits run from the most significant bit: for x = 9 it is byte 1, bit 6. A set
            // bit makes the pixel fully transparent (0).
            const bool clear = (mask[x / 8] >> (7 - x % 8)) & 1;
            row[x] = clear ? 0 : palette[nibble];
        }
    }
    return px;
}

// `pixels` must hold at least width × height entries, which are read without a bounds check.
std::vector<uint8_t> EncodePng(std::span<const uint32_t> pixels, int width, int height) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    PutBE32(ihdr, static_cast<uint32_t>(width));
    PutBE32(ihdr, static_cast<uint32_t>(height));
    // Bit depth 8 and colour type 6 (truecolour with alpha), then deflate compression, the default
    // filter method and no interlace.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
    Chunk(png, "IHDR", ihdr);

    // Scanlines with filter 0, in a zlib stream of stored deflate blocks.
    std::vector<uint8_t> raw;
    // Each scanline is a filter byte plus 4 bytes per pixel: 32 rows × 129 = 4128 bytes for an
    // icon.
    raw.reserve(static_cast<size_t>(height) * (1 + 4 * static_cast<size_t>(width)));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
            // 0xAARRGGBB is reordered into PNG's R, G, B, A byte order.
            raw.insert(raw.end(), {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                                   static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 24)});
        }
    }
    // The zlib stream header, followed by stored (uncompressed) deflate blocks.
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t at = 0;
    // A do-while, so even empty data gets one final block of length 0. Each block is a header byte
    // (1 on the last), LEN and its complement NLEN, then up to 65535 raw bytes; 4128 bytes fit in
    // one block.
    do {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.insert(z.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(~n), static_cast<uint8_t>(~n >> 8)});
        z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
        at += n;
    } while (at < raw.size());
    // zlib ends with an Adler-32 of the uncompressed data (sums modulo 65521), stored big-endian.
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBE32(z, (b << 16) | a);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return png;
}

}  // namespace korvel::exebind
