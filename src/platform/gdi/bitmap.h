// Pixel storage of the software GDI: top-down rows, each row padded to a multiple of four
// bytes as in a Windows DIB, so rows can be handed to file writers and blitted row by row.
//
//  - kIndexed8: one byte per pixel, an index into the bitmap's own 256-entry colour
//    table (0x00RRGGBB per entry). For an 8-bit screen this table is the hardware
//    palette; RealizePalette writes into it.
//  - kBgrx32: four bytes per pixel, B, G, R, X in memory (0x00RRGGBB as a uint32_t). X is
//    kept 0 by every operation.
//  - kMono1: one bit per pixel, the leftmost pixel in the most significant bit. 0 is
//    black and 1 is white (the colour table holds exactly those two), as in a monochrome
//    DDB; transparent-blit masks are made of these.
//
// A bitmap either owns its memory or wraps memory that somebody else owns (the window's
// framebuffer), so the runtime draws into the window through the same code as into a
// buffer. Any size from 0 x 0 up is valid; every access outside the bitmap is ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/gdi/color.h"

namespace korvel::platform::gdi {

enum class PixelFormat : uint8_t { kMono1 = 1, kIndexed8 = 8, kBgrx32 = 32 };

// Larger requests fail the way CreateCompatibleBitmap fails for lack of memory, instead
// of letting a program's DIMWIN 32767, 32767 take the machine down.
inline constexpr size_t kMaxBitmapBytes = size_t{1} << 30;

// Where a bitmap's own pixels start: on a cache-line boundary.
inline constexpr size_t kRowAlign = 64;

// Bytes per row for a width and format, DWORD-aligned.
size_t RowBytes(int width, PixelFormat format);

class Bitmap {
  public:
    Bitmap();  // 0 x 0, 32-bit
    // Allocates zeroed pixels; check ok(): on failure the bitmap is 0 x 0.
    Bitmap(int width, int height, PixelFormat format);
    Bitmap(Bitmap&& other) noexcept;
    Bitmap& operator=(Bitmap&& other) noexcept;
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    ~Bitmap();

    // A bitmap over memory owned by the caller, which must outlive it. `stride` is the
    // byte distance between rows (at least the row bytes); `color_table` (256 entries)
    // may be null, then the bitmap keeps its own table.
    static Bitmap Wrap(uint8_t* pixels, int width, int height, size_t stride, PixelFormat format,
                       uint32_t* color_table);

    // Replaces the contents with a zeroed bitmap. Negative sizes count as 0. Returns
    // false (leaving a 0 x 0 bitmap) when the size is beyond kMaxBitmapBytes or memory
    // runs out.
    bool Create(int width, int height, PixelFormat format);
    Bitmap Clone() const;  // owning deep copy, colour table included
    // Owning deep copy of the rectangle (left, top, width, height), which must lie inside
    // the bitmap; colour table included.
    Bitmap ClonePart(int left, int top, int width, int height) const;

    bool ok() const { return ok_; }
    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat format() const { return format_; }
    int bits_per_pixel() const { return static_cast<int>(format_); }
    size_t stride() const { return stride_; }
    size_t size_bytes() const { return stride_ * static_cast<size_t>(height_); }
    Rect bounds() const { return Rect{0, 0, width_, height_}; }
    bool empty() const { return width_ == 0 || height_ == 0; }

    uint8_t* Row(int y) { return pixels_ + static_cast<size_t>(y) * stride_; }
    const uint8_t* Row(int y) const { return pixels_ + static_cast<size_t>(y) * stride_; }

    std::span<uint32_t, 256> color_table() { return std::span<uint32_t, 256>(table_, 256); }
    std::span<const uint32_t, 256> color_table() const {
        return std::span<const uint32_t, 256>(table_, 256);
    }
    bool SameColorTable(const Bitmap& other) const;

    // Raw pixel values: the index, the 0x00RRGGBB value or the bit. Outside the bitmap
    // GetValue answers 0 and SetValue does nothing.
    uint32_t GetValue(int x, int y) const;
    void SetValue(int x, int y, uint32_t value);
    // 0x00RRGGBB of a pixel whatever the format (through the colour table for 8 bits).
    uint32_t GetRgb(int x, int y) const;
    // Every pixel := value (already a device value for this format).
    void Fill(uint32_t value);

  private:
    void Reset();
    void UseOwnTable();

    struct FreeDeleter {
        void operator()(uint8_t* p) const;
    };

    std::unique_ptr<uint8_t, FreeDeleter> owned_;
    std::unique_ptr<std::array<uint32_t, 256>> own_table_;
    uint8_t* pixels_ = nullptr;
    uint32_t* table_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    size_t stride_ = 0;
    PixelFormat format_ = PixelFormat::kBgrx32;
    bool ok_ = true;
};

}  // namespace korvel::platform::gdi
