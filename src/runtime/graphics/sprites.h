// Sprites: 32 movable frames cut from win-buffers, composed over buffer 0 on every move,
// and the plain copies between the screen and win-buffers that share their vocabulary
// (LOADSPRITE, COPYSPRITE, MOVEBITMAP). Private to this folder.
#pragma once

#include "interp/engine.h"
#include "interp/machine.h"

namespace korvel::graphics {

// The sprite slots inside the graphics state.
struct SpriteState {};

void RegisterSpriteCommands(interp::DispatchTable& table);
// Creates the slots (after the graphics state exists) and frees them with every sprite's
// hold on its source buffer (before the buffers go).
void InstallSprites(interp::Machine& m);
void ReleaseSprites(interp::Machine& m);

}  // namespace korvel::graphics
