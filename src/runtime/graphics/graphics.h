// The graphics runtime as the interpreter's main and the other graphics parts (text,
// pictures, sprites, effects, buttons) see it: the drawing surface, the 35 window buffers,
// the screen palette and its stamps, colour operands, and the one routine that puts a
// buffer on screen.
//
// Colour model. On the true-colour display (`RgbMode`, the default) every bitmap is 32-bit
// and palettes only say what a palette-index colour operand means. On the emulated
// 256-colour display (`--display=WxHx8`) the window and every buffer are 8-bit and share
// one colour table, the framebuffer's hardware palette: a pixel value is an index of the
// screen palette, blits between buffers and the window copy indexes unchanged, and
// realizing the screen palette rewrites the hardware palette, so palette animation shows.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "interp/component.h"
#include "interp/engine.h"
#include "interp/machine.h"
#include "platform/gdi/color.h"
#include "platform/gdi/dc.h"
#include "progfile/runtime_errors.h"

namespace korvel::graphics {

namespace gdi = platform::gdi;

inline constexpr int kBufferCount = 35;
inline constexpr int kScreenBuffer = 0;
inline constexpr int kLastWinBuffer = 32;
inline constexpr int kRestoreBuffer = 33;
inline constexpr int kPageBuffer = 34;

inline constexpr uint16_t kStampStandard = 0x2000;
inline constexpr uint16_t kStampNone = 0xFFFF;

using progfile::kErrBufferEmpty;
using progfile::kErrBufferLocked;
using progfile::kErrBufferNotAvailable;
using progfile::kErrNoMemory;

using PaletteEntries = std::array<gdi::PaletteEntry, 256>;

// A bitmap in the screen's format ("compatible with the window DC"): 32-bit on the
// true-colour display; 8-bit with the hardware palette as its colour table on the
// 256-colour display, so its pixels are screen palette indexes like the window's.
class ScreenBitmap {
  public:
    // Zeroed pixels; false (and empty) when the size is beyond the bitmap limit or memory
    // runs out. Negative sizes count as 0.
    bool Create(interp::Machine& m, int width, int height);
    void Reset();
    gdi::Bitmap& bitmap() { return bitmap_; }
    const gdi::Bitmap& bitmap() const { return bitmap_; }

  private:
    struct FreePixels {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, FreePixels> pixels_;
    gdi::Bitmap bitmap_;
};

// One window buffer (`WinBuffer`). The memory DC exists for the whole run; the bitmap
// comes and goes.
struct WinBuffer {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t byte_size = 0;  // row bytes x height; 0: empty (showing it fails with 430)
    gdi::Dc dc;
    bool has_bitmap = false;
    ScreenBitmap surface;
    std::unique_ptr<gdi::Palette> palette;  // the buffer's own palette; null: none
    int32_t sprite_lock = 0;
    uint16_t stamp = kStampNone;
};

// What a reveal effect gets: the surface to draw on, the prepared source and the
// rectangles. The effect catalogue plugs in through `GraphicsHooks::reveal`.
struct RevealJob {
    gdi::Dc* target = nullptr;
    const gdi::Dc* source = nullptr;
    int src_x = 0, src_y = 0;
    int dst_x = 0, dst_y = 0;
    int width = 0, height = 0;
    int effect = 0;  // offsets 256/512 already stripped
    uint32_t speed = 0;
};

// The arguments of `ShowBuffer`.
struct ShowRequest {
    int src_x = 0, src_y = 0, dst_x = 0, dst_y = 0, width = 0, height = 0;
    int buffer = 0;
    bool stretch = false;
    int effect = 0;
    uint32_t speed = 0;
    uint32_t tint = 0;  // resolved colour (TBOX)
    int percent = 0;    // blend or tint percentage
    // Set by ShowBuffer for the derived-source hook: the buffer's pixels as they are shown
    // (translated through the buffer's own palette with PALMODE on); null: the buffer's.
    const gdi::Dc* pixels = nullptr;
};

struct GraphicsHooks {
    // Reveals the prepared source with the job's effect; null: the whole rectangle at
    // once (effect 0) for every effect below 75.
    void (*reveal)(interp::Machine&, const RevealJob&) = nullptr;
    // Builds a derived source of request width x height (KEY on, blend, tint) into `out`
    // and returns true, stripping the effect offsets it served; null or false: the buffer
    // (or its stretched copy) is the source.
    bool (*prepare_source)(interp::Machine&, ShowRequest&, ScreenBitmap& out) = nullptr;
    // Selects the current text font into the drawing surface again after a redirection.
    void (*select_text_font)(interp::Machine&) = nullptr;
};

// --- component ------------------------------------------------------------------------
// The component an interpreter installs; the functions below are its parts, which tests
// call one by one.
std::unique_ptr<interp::Component> MakeGraphicsComponent();
void RegisterGraphicsCommands(interp::DispatchTable& table);
void InstallGraphics(interp::Machine& m);        // state and system variables
void GraphicsWindowCreated(interp::Machine& m);  // start-up on the new host window
void ReleaseGraphics(interp::Machine& m);

// --- access for the other graphics parts ------------------------------------------------
GraphicsHooks& Hooks(interp::Machine& m);
// The surface all drawing commands use (window, a win-buffer or the hidden page) and the
// drawing area's size.
gdi::Dc& DrawDc(interp::Machine& m);
int DrawWidth(interp::Machine& m);
int DrawHeight(interp::Machine& m);
// Index of the buffer drawing is redirected into; 0 = the window.
int RedirectIndex(interp::Machine& m);
// Marks the window changed when the drawing surface is the window.
void DrawingDone(interp::Machine& m);
// True when the display is true colour (`RgbMode`).
bool RgbMode(interp::Machine& m);

// A program colour operand as a device colour, and a device colour as the value a
// program reads back (GETPIXEL, VCOLOR): palette index on the 256-colour display, RGB +
// 16777216 on true colour.
gdi::Color ResolveColor(interp::Machine& m, uint32_t value);
int32_t ProgramColor(interp::Machine& m, gdi::Color device);
gdi::Color ForeColor(interp::Machine& m);

WinBuffer& Buffer(interp::Machine& m, int index);  // 0..34
int CurrentWinBuffer(interp::Machine& m);
bool DimBuffer(interp::Machine& m, int width, int height, int index);
bool FreeBuffer(interp::Machine& m, int index);

// The screen palette: entries, the palette object selected into the surfaces, the stamp
// and the palette record picture decoding and whole-palette copies go through.
const PaletteEntries& ScreenPaletteEntries(interp::Machine& m);
void SetScreenPaletteEntries(interp::Machine& m, int start, const gdi::PaletteEntry* entries,
                             int count);
uint16_t& ScreenStamp(interp::Machine& m);
PaletteEntries& PaletteRecord(interp::Machine& m);
void SelectScreenPalette(interp::Machine& m);  // SETALLPAL
const PaletteEntries& StandardPalette();

// Viewport (inclusive corners) and clipping.
gdi::Rect ViewportRect(interp::Machine& m);  // right/bottom exclusive
bool ClippingOn(interp::Machine& m);
// Lifts the surface's clip region for an operation and puts the viewport back after.
void LiftClip(interp::Machine& m);
void RestoreClip(interp::Machine& m);
bool KeyOn(interp::Machine& m);
gdi::Color KeyColor(interp::Machine& m);
// The key colour as a device value of the buffer's pixels: a palette index as it is; an
// RGB key on the 256-colour display as the nearest entry of the buffer's own palette
// (its pixels are indexes of it), as the buffer's context would take the colour.
uint32_t KeyValueIn(interp::Machine& m, const WinBuffer& b);
bool PalMode(interp::Machine& m);

// Puts a region of a buffer on the drawing surface: palette switch, optional stretch,
// then the reveal effect. Errors go to the pending runtime error (430 for an empty
// buffer).
void ShowBuffer(interp::Machine& m, const ShowRequest& request);
// Busy wait of speed x 10 microseconds (moves the virtual clock when headless).
void EffectDelay(interp::Machine& m, uint32_t speed);

// Writes buffer 0 as an uncompressed Windows bitmap file; false on failure.
bool SaveScreenBuffer(interp::Machine& m, const std::string& host_path);

}  // namespace korvel::graphics
