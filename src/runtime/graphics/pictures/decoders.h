// The format readers behind Decode, each over the whole picture held in memory. Private
// to this folder.
#pragma once

#include <span>

#include "runtime/graphics/pictures/picture.h"

namespace korvel::pictures {

using Bytes = std::span<const uint8_t>;

// Sizes the picture's pixel store (zeroed); false with 311 in `result` when the size is
// negative or beyond kMaxPictureBytes.
bool AllocatePicture(Picture& pic, int64_t width, int64_t height, int bits, DecodeResult& result);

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
