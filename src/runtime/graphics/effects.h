// Transition effects: the numbered ways a picture is revealed on the drawing surface
// (rows, columns, rings, blinds, strips, checkerboards, rolls, slides, squeezes, blocks),
// the colour-fill twins of CBOX, the derived sources ShowBuffer may prepare first (blend,
// tint, transparent composite) and the area-averaging reduction of SIZE.
//
// Everything works on GDI device contexts; timing, randomness and presentation come from
// the caller through EffectHost, so the module is testable without a window or a clock.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc.h"

namespace korvel::graphics {

namespace gdi = platform::gdi;

struct EffectHost {
    // Busy-waits `units` delay units (10 microseconds each); 0 returns at once.
    std::function<void(uint32_t units)> delay;
    // The language's random generator: a value 0 <= r < bound.
    std::function<uint32_t(uint32_t bound)> random;
    // One step of an effect is drawn; show it when a display frame has passed.
    std::function<void()> step;
};

// Reveals the picture at (sx, sy) of `src` on `dst` at (x, y), w x h, with effect 0..74;
// other numbers reveal nothing. `dst` may carry a clip region (the caller's destination
// rectangle). Effect 70 stretches the whole of src's bitmap into the rectangle.
void Reveal(gdi::Dc& dst, const gdi::Dc& src, int x, int y, int sx, int sy, int w, int h,
            int effect, uint32_t speed, const EffectHost& host);

// CBOX: fills the inclusive rectangle (x1, y1)-(x2, y2) with colour `c` through effect
// `effect`. `rgb_display` enables effects 20 and 21 (additive and subtractive colour).
void FillWithEffect(gdi::Dc& dst, int x1, int y1, int x2, int y2, gdi::Color c, int effect,
                    uint32_t speed, bool rgb_display, const EffectHost& host);

// Block effects: side length of a block and the order of the blocks.
int BlockSide(int w, int h);
std::vector<uint16_t> BlockOrder(int effect, int cols, int rows,
                                 const std::function<uint32_t(uint32_t)>& random);

// Derived sources, each a bitmap of w x h in `format` (the drawing surface's format)
// with `table` as its colour table when 8-bit.
// Blend of the picture (A, at sx, sy of `picture`) with the screen (B, at x, y of
// `screen`): each channel ta[A] + tb[B] with ta = round(i(100-p)/100), tb = round(ip/100).
gdi::Bitmap MakeBlend(const gdi::Dc& picture, int sx, int sy, const gdi::Dc& screen, int x, int y,
                      int w, int h, int percent);
// Tint of the screen rectangle towards `color_value` (red byte 0, green 1, blue 2).
gdi::Bitmap MakeTint(const gdi::Dc& screen, int x, int y, int w, int h, uint32_t color_value,
                     int percent);
// Transparent composite: pixels of `picture` equal to `key` show the screen, the others
// the picture; effects 20..23 colour and mix as documented with `draw_color`. `picture`
// is read from its top-left corner, stretched whole to w x h when `stretch`.
gdi::Bitmap MakeTransparent(const gdi::Dc& picture, bool stretch, const gdi::Dc& screen, int x,
                            int y, int w, int h, gdi::Color key, int effect, gdi::Color draw_color);

// SIZE: the whole of `picture` reduced to w x h by area averaging (32-bit result).
gdi::Bitmap ReduceAveraged(const gdi::Bitmap& picture, int w, int h);

}  // namespace korvel::graphics
