// Bound executables and the builder's look at a program: the trailer behind a stub (as a
// run-only interpreter reads its own file), the program it points to, and the inspection
// the builder shows before binding. A trailer is accepted only when its parts add up to
// the file; the program behind it then loads or names why not.
#include <cstdint>

#include "exebind/exebind.h"
#include "progfile/reader.h"
#include "progfile/source.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    korvel::exebind::Inspection info = korvel::exebind::InspectProgramBytes(bytes);
    for (const auto& [label, value] : korvel::exebind::InfoRows(info)) {
        if (label.empty()) Fail("information row without a label");
    }
    if (size < korvel::exebind::kTrailerSize) return 0;
    std::span<const uint8_t, korvel::exebind::kTrailerSize> tail(
        data + size - korvel::exebind::kTrailerSize, korvel::exebind::kTrailerSize);
    auto trailer = korvel::exebind::DecodeTrailer(tail, size);
    if (!trailer) return 0;
    if (trailer->program_offset > size || trailer->program_size > size - trailer->program_offset ||
        trailer->icon_size > size - trailer->program_offset - trailer->program_size)
        Fail("trailer accepted with parts outside the file");
    if (trailer->icon_size) {
        std::span<const uint8_t> icon =
            bytes.subspan(trailer->program_offset + trailer->program_size, trailer->icon_size);
        if (korvel::exebind::IsIconImage(icon)) korvel::exebind::IconPixels(icon);
    }
    korvel::progfile::MemorySource program(
        bytes.subspan(trailer->program_offset, trailer->program_size));
    korvel::progfile::Program p;
    korvel::progfile::LoadResult r = korvel::progfile::ReadMainProgram(program, p);
    if (!r.ok && r.detail.empty()) Fail("bound program refused without a reason");
    return 0;
}
