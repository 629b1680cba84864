// The format readers behind Decode, each over the whole picture held in memory. Private
// to this folder.
#pragma once

#include <span>

#include "runtime/graphics/pictures/picture.h"

namespace korvel::pictures {

using Bytes = std::span<const uint8_t>;

// False with 311 in `result` when the size is negative or beyond kMaxPictureBytes.
bool PictureFits(int64_t width, int64_t height, int bits, DecodeResult& result);

// Pictures up to this many bytes of pixels are built however little of them the data
// holds: a short file of that size costs next to nothing.
inline constexpr uint64_t kSmallPictureBytes = uint64_t{1} << 20;

// Sizes the picture's pixel store (zeroed) once the size fits (else 311) and the data can
// fill `backed` of its pixels: at least half of the picture, or any part of a small one.
// A header claiming more than that is refused with the read error (100) before anything
// is allocated, so a short file costs what it holds, not what it claims. Readers count
// what the data fills before allocating: exactly for plain rows, by walking run-length
// packets and code streams without storing for compressed data.
bool AllocatePicture(Picture& pic, int64_t width, int64_t height, int bits, uint64_t backed,
                     DecodeResult& result);

DecodeResult DecodeBmp(Bytes data, Picture& pic);
DecodeResult DecodeBitmapArray(Bytes data, Picture& pic);
DecodeResult DecodeIcon(Bytes data, Picture& pic);
DecodeResult DecodePcx(Bytes data, Picture& pic);
DecodeResult DecodeTarga(Bytes data, Picture& pic);
DecodeResult DecodeGif(Bytes data, Picture& pic);
DecodeResult DecodePhotoCd(Bytes data, Picture& pic);

}  // namespace korvel::pictures

namespace korvel::pictures {
// The byte the packet headers of Targa types 200 and 201 are combined with.
inline constexpr uint8_t kTargaPacketKey = 0x5A;
}  // namespace korvel::pictures
