// The picture commands of the graphics runtime (READPIC, READWIN, SAVEWIN, SAVEBUF).
#pragma once

#include <cstdint>
#include <vector>

#include "interp/engine.h"
#include "runtime/graphics/graphics.h"

namespace korvel::graphics {

void RegisterPictureCommands(interp::DispatchTable& table);

// A buffer's bitmap as a bitmap file: 8 bits with the system palette `system` as its
// colour table on the 256-colour display, 24 bits without a table on true colour.
std::vector<uint8_t> EncodeBitmap(const gdi::Bitmap& bitmap, const PaletteEntries& system);

}  // namespace korvel::graphics
