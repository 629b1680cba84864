// Icon files as the builder checks them: whatever the bytes, the check names an error or
// yields an image of the accepted kind, whose pixels and PNG can be made.
#include <cstdint>

#include "exebind/icon.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvel::exebind::IconCheck r = korvel::exebind::CheckIcon({data, size});
    if (r.error == korvel::exebind::kIconOk) {
        if (!korvel::exebind::IsIconImage(r.image)) Fail("accepted an image of another kind");
        const auto pixels = korvel::exebind::IconPixels(r.image);
        const auto png = korvel::exebind::EncodePng(pixels, korvel::exebind::kIconSide,
                                                    korvel::exebind::kIconSide);
        if (png.size() < 32 * 32 * 4) Fail("PNG shorter than its pixels");
    } else if (!r.image.empty() || korvel::exebind::IconErrorText(r.error).empty()) {
        Fail("refused icon %u without its text or with an image", r.error);
    }
    return 0;
}
