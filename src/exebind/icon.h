// The icon a bound program shows: a 32×32 16-colour Windows icon, checked as the builder
// accepts it, kept as its 744-byte image (header, palette, colour bits, mask) and turned
// into the pixels and the PNG the Linux desktop wants.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvel::exebind {

inline constexpr size_t kIconReadLimit = 926;  // what is read of an icon file at most
inline constexpr size_t kIconMinimumFile = 766;
inline constexpr size_t kIconImageSize = 744;  // 40 header + 64 palette + 512 + 128
inline constexpr int kIconSide = 32;

// Icon errors, numbered as the builder's messages.
enum IconError : uint32_t {
    kIconOk = 0,
    kIconOs2Icon = 512,
    kIconOs2Bitmap = 513,
    kIconUnknownBitmap = 514,
    kIconWindowsBitmap = 515,
    kIconUnknownBitmapFormat = 516,
    kIconNot16Colours = 517,
    kIconNot32x32 = 518,
    kIconTypeNotUsable = 519,
    kIconUnknownFileType = 520,
};

std::string IconErrorText(uint32_t error);

struct IconCheck {
    uint32_t error = kIconOk;  // an IconError, or a file error when file_error is set
    bool file_error = false;
    std::vector<uint8_t> image;  // kIconImageSize bytes when accepted
};

// Checks the first bytes of an icon file (at most kIconReadLimit are looked at).
IconCheck CheckIcon(std::span<const uint8_t> head);
// Whether `image` is an icon image of the accepted kind (kIconImageSize bytes at least).
bool IsIconImage(std::span<const uint8_t> image);

// Reads and checks an icon file; a file that cannot be read gives its file error.
IconCheck LoadIconFile(const std::string& host_path);

// The image as 32×32 pixels 0xAARRGGBB, top row first; the mask makes pixels clear.
// `image` must be an accepted image of kIconImageSize bytes.
std::array<uint32_t, kIconSide * kIconSide> IconPixels(std::span<const uint8_t> image);

// A PNG file of `pixels` (0xAARRGGBB, rows top first), stored without compression:
// icons are tiny and this needs no library.
std::vector<uint8_t> EncodePng(std::span<const uint32_t> pixels, int width, int height);

}  // namespace korvel::exebind
