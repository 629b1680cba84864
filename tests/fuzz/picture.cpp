// Picture files through the readers. Built once per reader (KORVEL_FUZZ_DECODER names the
// function) and once through recognition of the format from the first bytes, as READPIC
// does. A picture either comes out whole in size, with pixels for every row (a header of
// zero width or height gives an empty one), or none comes out: with an error, or quietly
// where the format's rules say so (an icon of another layout, a GIF whose blocks end
// before the first image).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include "support.h"

#include "progfile/source.h"
#include "runtime/graphics/pictures/decoders.h"
#include "runtime/graphics/pictures/picture.h"

namespace pic = korvel::pictures;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pic::Picture picture;
#if defined(KORVEL_FUZZ_DECODER)
    pic::DecodeResult r = pic::KORVEL_FUZZ_DECODER(pic::Bytes(data, size), picture);
#else
    korvel::progfile::MemorySource source(std::span<const uint8_t>(data, size));
    pic::DecodeResult r = pic::Decode(source, picture);
#endif
    if (!r.has_picture) {
        if (!picture.pixels.empty()) Fail("no picture, yet %zu pixel bytes", picture.pixels.size());
        return 0;
    }
    if (picture.width < 0 || picture.height < 0 || (picture.bits != 8 && picture.bits != 24) ||
        picture.pixels.size() != picture.row_bytes() * static_cast<size_t>(picture.height) ||
        picture.pixels.size() > pic::kMaxPictureBytes) {
        Fail("picture %dx%dx%d with %zu pixel bytes", picture.width, picture.height, picture.bits,
             picture.pixels.size());
    }
    return 0;
}
