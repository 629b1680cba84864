// Picture file decoding, apart from any window or machine: a reader gets a bounded byte
// source (a plain file, a resource inside the program file, or memory in the tests) and
// returns the picture's pixels, colour table and size. Nothing here reads outside the
// source; damaged data ends in an error number or a partly decoded picture, never a crash.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "progfile/runtime_errors.h"
#include "progfile/source.h"

namespace korvel::pictures {

using progfile::kErrNoMemory;
using progfile::kErrPcxFormat;
using progfile::kErrPictureRead;
using progfile::kErrUnknownBitmap;
using progfile::kErrUnknownPicture;
inline constexpr uint32_t kFileReadError = 100;

enum class Format : uint8_t {
    kNone,
    kBitmapArray,  // OS/2 "BA"
    kBmp,
    kTarga,
    kPcx,
    kGif,
    kIcon,
    kPhotoCdOverview,
    kPhotoCdImage,
};

// A decoded picture: rows top to bottom without padding, one palette index per pixel
// (bits 8) or blue, green, red (bits 24).
struct Picture {
    int width = 0;
    int height = 0;
    int bits = 8;
    std::vector<uint8_t> pixels;
    // Colour table entries as 0x00RRGGBB (the blue, green, red, 0 quads of a bitmap file).
    // The caller fills it before decoding: formats without a colour table keep it.
    std::array<uint32_t, 256> colors{};
    int color_count = 256;     // entries the buffer palette is made of
    bool window_only = false;  // icons and Photo CD always go into the current win-buffer

    size_t row_bytes() const { return static_cast<size_t>(width) * (bits == 24 ? 3 : 1); }
    uint8_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * row_bytes(); }
};

struct DecodeResult {
    bool has_picture = false;    // size known and pixels (maybe partly) decoded
    uint32_t runtime_error = 0;  // 440.., 311
    uint32_t file_error = 0;     // a read past the data: 100
};

// The format from the picture's first bytes (up to 256) and its size; `source` is only
// consulted for the Photo CD image signature at offset 2048.
Format Recognise(progfile::ByteSource& source);

// Recognises and decodes the whole picture.
DecodeResult Decode(progfile::ByteSource& source, Picture& out);

// Largest picture the readers build (bytes of decoded pixels); beyond it: 311.
inline constexpr uint64_t kMaxPictureBytes = uint64_t{1} << 28;

}  // namespace korvel::pictures
