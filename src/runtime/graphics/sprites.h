// Sprites: 32 movable frames cut from win-buffers, composed over buffer 0 on every move,
// and the plain copies between the screen and win-buffers that share their vocabulary
// (LOADSPRITE, COPYSPRITE, MOVEBITMAP). Private to this folder.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "interp/engine.h"
#include "interp/machine.h"
#include "platform/gdi/bitmap.h"
#include "runtime/graphics/sprite_compose.h"

namespace korvel::graphics {

inline constexpr int kSpriteSlots = 32;

// A frame, a position and a shown size: what a move asks for (width = height = 0: the
// frame size).
struct SpriteMove {
    int frame_x = 0, frame_y = 0;
    int x = 0, y = 0;
    int width = 0, height = 0;
};

struct Sprite {
    int number = 0;  // 1..32; 0 for MOVEBITMAP's temporary sprite
    int frame_width = 0, frame_height = 0;
    int source = 0;  // the buffer holding the frames; its sprite_lock counts this sprite
    // KEY and KEYCOL as they were when the sprite was made, and the mask taken then.
    bool transparent = false;
    uint32_t key = 0;  // device value in the source
    gdi::Bitmap mask;
    int frame_x = 0, frame_y = 0;
    // The rectangle covered on screen, inclusive; wide enough for any position plus size.
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    int shown_width = 0, shown_height = 0;
    bool visible = true;
    bool hiding = false;  // only while SHOWSPRITE off recomposes the area
    SpriteMove pending;   // the last move asked for while hidden
};

// The sprite slots inside the graphics state, and the composer all moves share.
struct SpriteState {
    std::array<std::unique_ptr<Sprite>, kSpriteSlots> slots;
    SpriteComposer composer;
};

void RegisterSpriteCommands(interp::DispatchTable& table);
// Creates the slots (after the graphics state exists) and frees them with every sprite's
// hold on its source buffer (before the buffers go).
void InstallSprites(interp::Machine& m);
void ReleaseSprites(interp::Machine& m);

}  // namespace korvel::graphics
