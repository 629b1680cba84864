// Picture files as the picture tool reads them: recognition by its own rules, then the
// runtime's readers for the types they decode. Whatever the bytes, the facts the exports
// report must agree with what was decoded.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include "support.h"

#include "piclib/picinfo.h"
#include "progfile/source.h"

namespace piclib = korvel::piclib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvel::progfile::MemorySource source(std::span<const uint8_t>(data, size));
    const piclib::LoadedPicture p = piclib::LoadPicture(source);
    const piclib::PictureFacts& f = p.facts;
    if (f.type < piclib::kTypeUnknown || f.type > piclib::kTypeJpeg ||
        f.type == piclib::kTypeIcon || f.type == piclib::kTypePhotoCdOverview)
        Fail("type %d", f.type);
    if (static_cast<size_t>(f.length) != size) Fail("length %d of %zu bytes", f.length, size);
    if (!p.decoded) {
        if (f.width || f.height || f.depth || !p.pixels.pixels.empty())
            Fail("nothing decoded, yet %dx%dx%d", f.width, f.height, f.depth);
        return 0;
    }
    if (f.type > piclib::kTypePhotoCd) Fail("type %d decoded by our readers", f.type);
    if (f.width != p.pixels.width || f.height != p.pixels.height ||
        p.pixels.pixels.size() != p.pixels.row_bytes() * static_cast<size_t>(p.pixels.height))
        Fail("facts %dx%d for a %dx%d picture", f.width, f.height, p.pixels.width, p.pixels.height);
    return 0;
}
