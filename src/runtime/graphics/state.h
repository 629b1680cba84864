// The component's state inside the machine (`GraphicsState`) and helpers its handlers
// share. Private to this folder.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "interp/machine.h"
#include "runtime/graphics/graphics.h"

namespace korvel::graphics {

struct TextState;
struct SpriteState;
struct ButtonState;

struct GraphicsState {
    GraphicsState();
    ~GraphicsState();  // where TextState is complete

    // The drawing surface (`DrawTarget`).
    graphics::gdi::Bitmap window_bitmap;  // wraps the host window's framebuffer
    graphics::gdi::Dc window_dc;
    graphics::gdi::Dc* dc = nullptr;               // where drawing goes
    graphics::gdi::Dc* saved_window_dc = nullptr;  // non-null while redirected
    int redirect_index = 0;
    bool page_active = false;
    graphics::gdi::Dc window_state_at_page;  // the window DC's state when the page came

    bool rgb_mode = true;
    int screen_width = 0;  // buffer 0 and the restore buffer
    int screen_height = 0;

    std::array<graphics::WinBuffer, graphics::kBufferCount> buffers;
    int current_buffer = 1;

    graphics::PaletteEntries screen_entries{};
    graphics::gdi::Palette screen_palette{256};
    uint16_t screen_stamp = graphics::kStampNone;
    graphics::PaletteEntries record{};  // the palette record of copies and decoding

    // Viewport, inclusive corners, and the clipping switch.
    int vx1 = 0, vy1 = 0, vx2 = 0, vy2 = 0;
    bool clipping = false;
    int cursor_x = 0, cursor_y = 0;

    bool pal_mode = false;
    bool key_on = false;
    graphics::gdi::Color key_color = 0;
    bool auto_restore = false;

    graphics::gdi::Color fore_color = 0;
    graphics::gdi::Color back_color = 0;

    graphics::GraphicsHooks hooks;
    bool started = false;                  // the window exists and start-up ran
    std::unique_ptr<TextState> text;       // fonts and text attributes (text.cpp)
    std::unique_ptr<SpriteState> sprites;  // sprites.cpp
    std::unique_ptr<ButtonState> buttons;  // buttons.cpp
};

// The component's state; installed by InstallGraphics (a handler never runs without it).
GraphicsState& G(interp::Machine& m);

// Drawing into the window changes what the window shows.
void MarkWindowDirty(interp::Machine& m);
// Creates the screen palette object from the entries (explicit flags dropped: in this
// emulation every entry is a colour).
void RebuildScreenPalette(interp::Machine& m);
// The buffer's colours become the screen palette (selected and realized) and its stamp
// the one on screen: the palette switch of a show with PALMODE off.
void AdoptBufferPalette(interp::Machine& m, const WinBuffer& b);
// Realizes the screen palette into the window (the hardware palette of the 8-bit display).
void RealizeScreenPalette(interp::Machine& m);
// The drawing surface's clip region back to what CLIPPING says.
void ApplyClip(interp::Machine& m);
void SetViewport(interp::Machine& m, int x1, int y1, int x2, int y2);
gdi::Palette MakePalette(const PaletteEntries& entries);

// Registration of the handler groups.
void RegisterScreenCommands(interp::DispatchTable& table);
void RegisterPaletteCommands(interp::DispatchTable& table);
void RegisterDrawCommands(interp::DispatchTable& table);

// Stores an integer into a numeric variable reference (a float variable gets the value
// converted).
void StoreInt(interp::Machine& m, const interp::Ref& ref, int32_t value);

}  // namespace korvel::graphics
