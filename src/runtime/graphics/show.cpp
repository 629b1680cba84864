// ShowBuffer: the one way a buffer reaches the drawing surface (LOADPIC, LOADWIN,
// STRETCHWIN, RESTOREBOX and, with their derived sources, the transparent, blended and
// tinted shows). The reveal effects plug in through GraphicsHooks::reveal.
#include <algorithm>
#include <array>

#include "common/nearest_color.h"
#include "interp/engine.h"
#include "interp/window.h"
#include "platform/clock.h"
#include "runtime/graphics/state.h"

namespace korvel::graphics {

using interp::Machine;

namespace {

constexpr int kEffectPaletteOnly = 255;
constexpr int kLastClippedEffect = 69;
constexpr int kLastEffect = 74;

// Loads the buffer's colours into the screen palette when another palette is on screen.
// Returns true when, with PALMODE on, the screen palette must be put back after the show.
bool SwitchPalette(Machine& m, WinBuffer& b) {
    GraphicsState& g = G(m);
    if (g.screen_stamp == b.stamp) return false;
    if (g.pal_mode) {
        // The buffer's palette as a background palette: it does not change the hardware
        // palette; the pixels reach the screen translated to its nearest colours.
        if (b.palette) DrawDc(m).SelectPalette(b.palette.get());
        g.screen_stamp = b.stamp;
        return true;
    }
    AdoptBufferPalette(m, b);
    return false;
}

// With PALMODE on the 256-colour display the screen keeps its colours while a buffer with
// a palette of its own is shown: each of the buffer's indexes names a colour of that
// palette and becomes the screen entry nearest to it. Fills `out` with the buffer's pixels
// so translated and returns true; false when the palettes agree and the indexes stand.
bool TranslateThroughOwnPalette(Machine& m, const WinBuffer& b, ScreenBitmap& out) {
    const GraphicsState& g = G(m);
    if (g.rgb_mode || !g.pal_mode || !b.palette || !b.has_bitmap) return false;
    std::array<uint32_t, 256> screen{};
    for (size_t i = 0; i < screen.size(); ++i) {
        const gdi::PaletteEntry& e = g.screen_entries[i];
        screen[i] = (uint32_t{e.red} << 16) | (uint32_t{e.green} << 8) | e.blue;
    }
    std::array<uint8_t, 256> to_screen{};
    bool identity = true;
    for (int i = 0; i < 256; ++i) {
        // Indexes past a short palette have no colour of their own and stay as they are.
        const int nearest =
            i < b.palette->size() ? NearestColorIndex(screen, b.palette->PixelOf(i)) : i;
        to_screen[static_cast<size_t>(i)] = static_cast<uint8_t>(nearest);
        identity = identity && nearest == i;
    }
    const gdi::Bitmap& from = b.surface.bitmap();
    if (identity || from.format() != gdi::PixelFormat::kIndexed8) return false;
    if (!out.Create(m, from.width(), from.height())) return false;
    gdi::Bitmap& to = out.bitmap();
    for (int y = 0; y < from.height(); ++y) {
        const uint8_t* src = from.Row(y);
        uint8_t* dst = to.Row(y);
        for (int x = 0; x < from.width(); ++x)
            dst[x] = to_screen[src[x]];
    }
    return true;
}

void RevealAtOnce(const RevealJob& job) {
    job.target->BitBlt(job.dst_x, job.dst_y, job.width, job.height, job.source, job.src_x,
                       job.src_y, gdi::rop::kSrcCopy);
}

}  // namespace

void AdoptBufferPalette(Machine& m, const WinBuffer& b) {
    GraphicsState& g = G(m);
    if (b.palette) {
        PaletteEntries& rec = g.record;
        // A picture palette of fewer than 256 colours leaves the other entries as they are.
        for (int i = 0; i < b.palette->size(); ++i)
            rec[static_cast<size_t>(i)] = b.palette->entry(i);
        g.screen_entries = rec;
        RebuildScreenPalette(m);
    }
    SelectScreenPalette(m);
    g.screen_stamp = b.stamp;
}

void ShowBuffer(Machine& m, const ShowRequest& request) {
    GraphicsState& g = G(m);
    ShowRequest r = request;
    WinBuffer& b = Buffer(m, r.buffer);
    if (b.byte_size == 0) {
        interp::SetRuntimeError(m, kErrBufferEmpty);
        return;
    }
    const int dw = DrawWidth(m);
    const int dh = DrawHeight(m);
    if (r.dst_x >= dw || r.dst_y >= dh) return;
    if (r.effect <= kLastClippedEffect) {
        r.width = static_cast<int>(std::min<int64_t>(r.width, int64_t{dw} - r.dst_x));
        r.height = static_cast<int>(std::min<int64_t>(r.height, int64_t{dh} - r.dst_y));
    }
    const bool restore_palette = SwitchPalette(m, b);
    if (r.effect == kEffectPaletteOnly) return;

    // The buffer's pixels as they are shown: its own, or translated for PALMODE.
    ScreenBitmap translated;
    gdi::Dc translated_dc;
    const gdi::Dc* pixels = &b.dc;
    if (TranslateThroughOwnPalette(m, b, translated)) {
        translated_dc.SelectBitmap(&translated.bitmap());
        translated_dc.SelectPalette(&g.screen_palette);
        pixels = &translated_dc;
    }
    r.pixels = pixels;

    gdi::Dc& dc = DrawDc(m);
    const gdi::Rect dest{
        r.dst_x, r.dst_y,
        static_cast<int>(std::min<int64_t>(int64_t{r.dst_x} + r.width, INT32_MAX)),
        static_cast<int>(std::min<int64_t>(int64_t{r.dst_y} + r.height, INT32_MAX))};
    if (!g.clipping) dc.SetClipRect(dest);

    // The source: a derived copy when the effects part builds one, the stretched buffer,
    // or the buffer itself.
    ScreenBitmap derived;
    gdi::Dc derived_dc;
    const gdi::Dc* source = pixels;
    int sx = r.src_x, sy = r.src_y;
    const bool prepared = (g.key_on || r.effect >= 256) && g.hooks.prepare_source &&
                          g.hooks.prepare_source(m, r, derived);
    if (!prepared) {
        if (r.effect >= 512) {
            r.effect -= 512;
        } else if (r.effect >= 256) {
            r.effect -= 256;
        }
        if (r.stretch) {
            if (derived.Create(m, r.width, r.height)) {
                derived_dc.SelectBitmap(&derived.bitmap());
                derived_dc.SelectPalette(&g.screen_palette);
                derived_dc.StretchBlt(0, 0, r.width, r.height, pixels, 0, 0, b.width, b.height,
                                      gdi::rop::kSrcCopy);
            }
        }
    }
    if (prepared || r.stretch) {
        derived_dc.SelectBitmap(&derived.bitmap());
        source = &derived_dc;
        sx = sy = 0;
    }
    if (r.effect >= 20 && r.effect <= 23) r.effect = 0;

    EffectDelay(m, 0);
    RevealJob job{&dc, source, sx, sy, r.dst_x, r.dst_y, r.width, r.height, r.effect, r.speed};
    if (g.hooks.reveal) {
        g.hooks.reveal(m, job);
    } else if (r.effect <= kLastEffect) {
        RevealAtOnce(job);
    }

    if (restore_palette || g.pal_mode) SelectScreenPalette(m);
    ApplyClip(m);
    DrawingDone(m);
}

void EffectDelay(Machine& m, uint32_t speed) {
    if (speed == 0 || !m.clock) return;
    const uint64_t f = m.clock->CounterFrequency();
    m.clock->WaitUntil(m.clock->Counter() + static_cast<uint64_t>(speed) * f / 100000);
}

}  // namespace korvel::graphics
