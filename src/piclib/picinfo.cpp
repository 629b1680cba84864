// Recognition, the facts of a picture and the selection rules of the picture tool.
#include "piclib/picinfo.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/bytes.h"
#include "common/codepage.h"

namespace korvel::piclib {

namespace {

constexpr size_t kHeaderBytes = 256;

// The two signatures the tool knows beyond the runtime's readers.
bool IsPng(const uint8_t* h, size_t n) {
    return n >= 8 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0;
}
bool IsJfif(const uint8_t* h, size_t n) {
    return n >= 10 && std::memcmp(h + 6, "JFIF", 4) == 0;
}

// The bits per pixel the file declares; the readers widen everything to 8 or 24.
int32_t FileDepth(int32_t type, const uint8_t* h, size_t n, progfile::ByteSource& source,
                  const pictures::Picture& decoded) {
    switch (type) {
        case kTypeOs2Bitmap: {
            // The bit count of the first bitmap's core header, behind its file header.
            const uint32_t next = n >= 10 ? LoadLE32(h + 6) : 0;
            const uint64_t core = (next == 0 ? 14 : 14 + uint64_t{next}) + 14;
            uint8_t bits[2];
            uint32_t error = 0;
            if (source.ReadAt(core + 10, bits, 2, error)) return LoadLE16(bits);
            return decoded.bits;
        }
        case kTypeBitmap:
            return LoadLE32(h + 14) == 12 ? (n >= 26 ? LoadLE16(h + 24) : 0)
                                          : (n >= 30 ? LoadLE16(h + 28) : 0);
        case kTypeTarga:
            return h[16];
        case kTypePcx:
            return n >= 66 ? h[3] * h[65] : 0;
        case kTypeGif:
            return 8;  // read as an 8-bit picture whatever its colour table
        case kTypePhotoCd:
            return 24;
        default:
            return 0;
    }
}

}  // namespace

const char* TypeName(int32_t type) {
    static const char* const kNames[] = {
        "Unknown format",    "OS/2 Bitmap", "Windows Bitmap", "Truevision TGA",
        "PCX Format",        "GIF",         "Kodak Photo-CD", "Windows Icon",
        "Photo-CD Overview", "PNG",         "JPEG",
    };
    if (type < 0 || type > kTypeJpeg) return kNames[0];
    return kNames[type];
}

const char* DepthName(int32_t bits) {
    switch (bits) {
        case 1:
            return "Black/white";
        case 4:
            return "16   (4 Bit)";
        case 8:
            return "256  (8 Bit)";
        case 15:
            return "32768  (15 Bit)";
        case 16:
            return "65536  (16 Bit)";
        case 24:
            return "16 Mio. (24 Bit)";
        case 32:
            return "16 Mio. (32 Bit)";
        default:
            return "-";
    }
}

int32_t RecogniseType(progfile::ByteSource& source) {
    uint8_t h[kHeaderBytes] = {};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(source.Size(), kHeaderBytes));
    uint32_t error = 0;
    if (n > 0 && !source.ReadAt(0, h, n, error)) return kTypeUnknown;
    // The runtime's rules, in the same order, with three differences: 15-bit Targa
    // pictures, icons and Photo CD overviews are not taken, and PNG and JPEG come between
    // GIF and the Photo CD image. No PNG or JPEG file passes the rules up to GIF, so only
    // what those rules leave (or leave to the tool's later rules) can still be one.
    switch (pictures::Recognise(source)) {
        case pictures::Format::kBitmapArray:
            return kTypeOs2Bitmap;
        case pictures::Format::kBmp:
            return kTypeBitmap;
        case pictures::Format::kTarga:
            if (h[16] != 15) return kTypeTarga;
            break;
        case pictures::Format::kPcx:
            return kTypePcx;
        case pictures::Format::kGif:
            return kTypeGif;
        case pictures::Format::kPhotoCdImage:
            return IsJfif(h, n) ? kTypeJpeg : kTypePhotoCd;
        case pictures::Format::kIcon:
        case pictures::Format::kPhotoCdOverview:
        case pictures::Format::kNone:
            break;
    }
    if (IsPng(h, n)) return kTypePng;
    if (IsJfif(h, n)) return kTypeJpeg;
    return kTypeUnknown;
}

LoadedPicture LoadPicture(progfile::ByteSource& source) {
    LoadedPicture out;
    const uint64_t size = source.Size();
    out.facts.length =
        static_cast<int32_t>(std::min<uint64_t>(size, std::numeric_limits<int32_t>::max()));
    out.facts.type = RecogniseType(source);
    if (out.facts.type < kTypeOs2Bitmap || out.facts.type > kTypePhotoCd) return out;

    // The runtime's readers recognise a superset of the types above in the same order
    // (they also take 15-bit Targa and icons, which never reach this point), so they pick
    // the reader the type names.
    const pictures::DecodeResult r = pictures::Decode(source, out.pixels);
    out.decoded = r.has_picture;
    if (!out.decoded) {
        out.pixels = pictures::Picture{};
        return out;
    }
    out.facts.width = out.pixels.width;
    out.facts.height = out.pixels.height;
    uint8_t h[kHeaderBytes] = {};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, kHeaderBytes));
    uint32_t error = 0;
    if (n > 0 && !source.ReadAt(0, h, n, error)) return out;
    out.facts.depth = FileDepth(out.facts.type, h, n, source, out.pixels);
    return out;
}

std::string IniDirectory(std::string_view path) {
    std::string text(path);
    if (text.find('.') == std::string::npos && !text.empty() && text.back() != '\\') text += '\\';
    size_t cut = text.rfind('\\');
    if (cut == std::string::npos) cut = text.rfind(':');
    if (cut == std::string::npos) return {};
    return text.substr(0, cut + 1);
}

void Selection::Reset(int32_t width, int32_t height) {
    *this = Selection{};
    picture_width_ = std::max(width, 1);
    picture_height_ = std::max(height, 1);
}

Point Selection::Clamp(Point p) const {
    return {std::clamp(p.x, 0, picture_width_ - 1), std::clamp(p.y, 0, picture_height_ - 1)};
}

Point Selection::lo() const {
    return {std::min(anchor_.x, corner_.x), std::min(anchor_.y, corner_.y)};
}

Point Selection::ru() const {
    return {std::max(anchor_.x, corner_.x), std::max(anchor_.y, corner_.y)};
}

bool Selection::Contains(Point p) const {
    const Point a = lo();
    const Point b = ru();
    return exists_ && p.x >= a.x && p.x <= b.x && p.y >= a.y && p.y <= b.y;
}

void Selection::Press(Point p) {
    p = Clamp(p);
    if (Contains(p)) {
        moving_ = true;
        grip_ = p;
        return;
    }
    anchor_ = corner_ = p;
    exists_ = true;
    marking_ = true;
}

void Selection::Drag(Point p) {
    p = Clamp(p);
    if (marking_) {
        corner_ = p;
    } else if (moving_) {
        // The whole rectangle follows the pointer as far as the picture's edges allow.
        const Point a = lo();
        const Point b = ru();
        const int32_t dx = std::clamp(p.x - grip_.x, -a.x, picture_width_ - 1 - b.x);
        const int32_t dy = std::clamp(p.y - grip_.y, -a.y, picture_height_ - 1 - b.y);
        anchor_ = {anchor_.x + dx, anchor_.y + dy};
        corner_ = {corner_.x + dx, corner_.y + dy};
        grip_ = {grip_.x + dx, grip_.y + dy};
    }
}

void Selection::Release() {
    marking_ = false;
    moving_ = false;
}

void Selection::Normalise() {
    if (!exists_) return;
    const Point a = lo();
    const Point b = ru();
    anchor_ = a;
    corner_ = b;
}

std::string CoordinatesText(const Selection& selection, Point pointer) {
    if (!selection.exists() || selection.lo() == selection.ru()) {
        const Point p = selection.exists() ? selection.lo() : pointer;
        return std::to_string(p.x) + "," + std::to_string(p.y);
    }
    const Point a = selection.lo();
    const Point b = selection.ru();
    return std::to_string(a.x) + "," + std::to_string(a.y) + "," + std::to_string(b.x) + "," +
           std::to_string(b.y);
}

std::string ColorText(uint32_t rgb) {
    return std::to_string((rgb >> 16) & 0xFF) + "," + std::to_string((rgb >> 8) & 0xFF) + "," +
           std::to_string(rgb & 0xFF);
}

std::string PathText(std::string_view path) {
    std::string text(1, '\'');
    text += AnsiUpper(path);
    text += '\'';
    return text;
}

int32_t Brightness(uint32_t rgb) {
    const int32_t r = (rgb >> 16) & 0xFF;
    const int32_t g = (rgb >> 8) & 0xFF;
    const int32_t b = rgb & 0xFF;
    return (30 * r + 59 * g + 11 * b) / 255;
}

int32_t PaletteEntryAt(int32_t x, int32_t y) {
    if (x < kPaletteLeft || y < kPaletteTop) return -1;
    const int32_t column = (x - kPaletteLeft) / kPaletteCellWidth;
    const int32_t row = (y - kPaletteTop) / kPaletteCellHeight;
    if (column > 15 || row > 15) return -1;
    return row * 16 + column;
}

}  // namespace korvel::piclib
