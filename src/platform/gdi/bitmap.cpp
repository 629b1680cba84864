// Bitmap storage: allocation with a hard size limit, wrapping of foreign memory, raw
// pixel access.
#include "platform/gdi/bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace korvel::platform::gdi {
namespace {

// A new 8-bit bitmap starts with the static colours of a Windows display at both ends of
// its table, like a compatible bitmap on a palette screen before anything is realized.
void InitTable(std::array<uint32_t, 256>& table, PixelFormat format) {
    table.fill(0);
    if (format == PixelFormat::kMono1) {
        table[1] = 0xFFFFFF;
    } else if (format == PixelFormat::kIndexed8) {
        const Palette& statics = DefaultPalette();
        for (int i = 0; i < 10; ++i) {
            table[static_cast<size_t>(i)] = statics.PixelOf(i);
            table[static_cast<size_t>(246 + i)] = statics.PixelOf(10 + i);
        }
    }
}

}  // namespace

size_t RowBytes(int width, PixelFormat format) {
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    const size_t bits = w * static_cast<size_t>(format);
    return ((bits + 31) / 32) * 4;
}

void Bitmap::FreeDeleter::operator()(uint8_t* p) const {
    std::free(p);
}

Bitmap::Bitmap() {
    UseOwnTable();
}

Bitmap::Bitmap(int width, int height, PixelFormat format) {
    UseOwnTable();
    Create(width, height, format);
}

Bitmap::Bitmap(Bitmap&& other) noexcept {
    *this = std::move(other);
}

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
    if (this == &other) return *this;
    owned_ = std::move(other.owned_);
    own_table_ = std::move(other.own_table_);
    pixels_ = other.pixels_;
    // The table pointer either names the moved heap array (still valid) or foreign memory.
    table_ = other.table_;
    width_ = other.width_;
    height_ = other.height_;
    stride_ = other.stride_;
    format_ = other.format_;
    ok_ = other.ok_;
    other.pixels_ = nullptr;
    other.width_ = other.height_ = 0;
    other.stride_ = 0;
    other.UseOwnTable();
    return *this;
}

Bitmap::~Bitmap() = default;

void Bitmap::UseOwnTable() {
    if (!own_table_) {
        own_table_ = std::make_unique<std::array<uint32_t, 256>>();
        InitTable(*own_table_, format_);
    }
    table_ = own_table_->data();
}

void Bitmap::Reset() {
    owned_.reset();
    pixels_ = nullptr;
    width_ = height_ = 0;
    stride_ = 0;
}

Bitmap Bitmap::Wrap(uint8_t* pixels, int width, int height, size_t stride, PixelFormat format,
                    uint32_t* color_table) {
    Bitmap b;
    b.format_ = format;
    InitTable(*b.own_table_, format);
    if (pixels == nullptr || width <= 0 || height <= 0 || stride < RowBytes(width, format)) {
        return b;  // nothing usable: a 0 x 0 bitmap
    }
    b.pixels_ = pixels;
    b.width_ = width;
    b.height_ = height;
    b.stride_ = stride;
    if (color_table != nullptr) b.table_ = color_table;
    return b;
}

bool Bitmap::Create(int width, int height, PixelFormat format) {
    Reset();
    format_ = format;
    UseOwnTable();
    InitTable(*own_table_, format);
    ok_ = true;
    const int w = std::max(width, 0);
    const int h = std::max(height, 0);
    const size_t stride = RowBytes(w, format);
    if (w == 0 || h == 0) {
        width_ = w;
        height_ = h;
        stride_ = stride;
        return true;
    }
    if (stride > kMaxBitmapBytes / static_cast<size_t>(h)) {
        ok_ = false;
        return false;
    }
    // calloc: large requests come back as untouched zero pages, so a big buffer costs
    // nothing until it is drawn on. The pixels start on a cache line (calloc gives 16
    // bytes), so the row loops' full-width vector loads and stores of a row whose stride
    // is a multiple of the line never straddle two lines.
    auto* p = static_cast<uint8_t*>(std::calloc(stride * static_cast<size_t>(h) + kRowAlign, 1));
    if (p == nullptr) {
        ok_ = false;
        return false;
    }
    owned_.reset(p);
    pixels_ = p + (kRowAlign - reinterpret_cast<uintptr_t>(p) % kRowAlign) % kRowAlign;
    width_ = w;
    height_ = h;
    stride_ = stride;
    return true;
}

Bitmap Bitmap::Clone() const {
    return ClonePart(0, 0, width_, height_);
}

Bitmap Bitmap::ClonePart(int left, int top, int width, int height) const {
    Bitmap copy(width, height, format_);
    if (!copy.ok()) return copy;
    std::copy_n(table_, 256, copy.table_);
    const size_t bits = static_cast<size_t>(format_);
    if (static_cast<size_t>(left) * bits % 8 != 0) {
        // Rows that do not start on a byte boundary: pixel by pixel.
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                copy.SetValue(x, y, GetValue(left + x, top + y));
        }
        return copy;
    }
    const size_t first = static_cast<size_t>(left) * bits / 8;
    // From the row start, whole padded rows; further in, the pixels' own bytes only (a
    // padded length could reach past the end of the row).
    const size_t row =
        left == 0 ? RowBytes(width, format_) : (static_cast<size_t>(width) * bits + 7) / 8;
    for (int y = 0; y < height; ++y)
        std::memcpy(copy.Row(y), Row(top + y) + first, row);
    return copy;
}

bool Bitmap::SameColorTable(const Bitmap& other) const {
    return table_ == other.table_ || std::memcmp(table_, other.table_, 256 * 4) == 0;
}

uint32_t Bitmap::GetValue(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    const uint8_t* row = Row(y);
    switch (format_) {
        case PixelFormat::kMono1:
            return (row[x >> 3] >> (7 - (x & 7))) & 1u;
        case PixelFormat::kIndexed8:
            return row[x];
        case PixelFormat::kBgrx32: {
            uint32_t v;
            std::memcpy(&v, row + static_cast<size_t>(x) * 4, 4);
            return v;
        }
    }
    return 0;
}

void Bitmap::SetValue(int x, int y, uint32_t value) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    uint8_t* row = Row(y);
    switch (format_) {
        case PixelFormat::kMono1: {
            const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
            if (value & 1u) {
                row[x >> 3] |= bit;
            } else {
                row[x >> 3] &= static_cast<uint8_t>(~bit);
            }
            break;
        }
        case PixelFormat::kIndexed8:
            row[x] = static_cast<uint8_t>(value);
            break;
        case PixelFormat::kBgrx32: {
            const uint32_t v = value & 0xFFFFFFu;
            std::memcpy(row + static_cast<size_t>(x) * 4, &v, 4);
            break;
        }
    }
}

uint32_t Bitmap::GetRgb(int x, int y) const {
    const uint32_t v = GetValue(x, y);
    switch (format_) {
        case PixelFormat::kMono1:
            return v ? 0xFFFFFFu : 0u;
        case PixelFormat::kIndexed8:
            return table_[v] & 0xFFFFFFu;
        case PixelFormat::kBgrx32:
            return v & 0xFFFFFFu;
    }
    return 0;
}

void Bitmap::Fill(uint32_t value) {
    const size_t row_bytes = RowBytes(width_, format_);
    for (int y = 0; y < height_; ++y) {
        uint8_t* row = Row(y);
        switch (format_) {
            case PixelFormat::kMono1:
                std::memset(row, (value & 1u) ? 0xFF : 0x00, row_bytes);
                break;
            case PixelFormat::kIndexed8:
                std::memset(row, static_cast<int>(value & 0xFF), static_cast<size_t>(width_));
                break;
            case PixelFormat::kBgrx32: {
                const uint32_t v = value & 0xFFFFFFu;
                for (int x = 0; x < width_; ++x)
                    std::memcpy(row + static_cast<size_t>(x) * 4, &v, 4);
                break;
            }
        }
    }
}

}  // namespace korvel::platform::gdi
