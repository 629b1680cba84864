// The transition effects wired into the graphics runtime: the reveal and derived-source
// hooks of ShowBuffer, and the commands that belong to the effects (LOADWINT, TBOX, CBOX,
// SIZE).
#include "runtime/graphics/effects_glue.h"

#include "interp/core.h"
#include "interp/operands.h"
#include "interp/window.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "runtime/graphics/effects.h"
#include "runtime/graphics/graphics.h"
#include "runtime/graphics/state.h"

namespace korvel::graphics {

namespace {

using interp::Machine;

// Shows an effect's steps in the window as they are drawn: the back end presents at most
// once per display frame, so a fast effect never floods the display server.
void PresentStep(Machine& m) {
    if (RedirectIndex(m) != 0) return;
    DrawingDone(m);
    if (m.window && m.window->ws) m.window->ws->Present(false);
}

EffectHost HostFor(Machine& m) {
    EffectHost h;
    h.delay = [&m](uint32_t units) { EffectDelay(m, units); };
    h.random = [&m](uint32_t bound) { return interp::NextRandom(m, bound); };
    h.step = [&m] { PresentStep(m); };
    return h;
}

void RevealHook(Machine& m, const RevealJob& job) {
    if (!job.target || !job.source) return;
    Reveal(*job.target, *job.source, job.dst_x, job.dst_y, job.src_x, job.src_y, job.width,
           job.height, job.effect, job.speed, HostFor(m));
}

// Copies a 32-bit work bitmap into a screen-format bitmap (converting to palette indexes
// on the 256-colour display).
bool Adopt(Machine& m, const gdi::Bitmap& work, ScreenBitmap& out) {
    if (!out.Create(m, work.width(), work.height())) return false;
    gdi::Dc to(&out.bitmap());
    gdi::Dc from(const_cast<gdi::Bitmap*>(&work));
    to.BitBlt(0, 0, work.width(), work.height(), &from, 0, 0, gdi::rop::kSrcCopy);
    return true;
}

bool PrepareHook(Machine& m, ShowRequest& r, ScreenBitmap& out) {
    if (r.width <= 0 || r.height <= 0) return false;
    WinBuffer& b = Buffer(m, r.buffer);
    const gdi::Dc& pixels = r.pixels ? *r.pixels : b.dc;
    gdi::Dc& screen = DrawDc(m);
    if (KeyOn(m)) {
        // The buffer's own pixels compare by the key's index in its palette; translated
        // ones (PALMODE) by colour.
        const gdi::Color key = !RgbMode(m) && &pixels == &b.dc
                                   ? gdi::PaletteIndex(static_cast<uint16_t>(KeyValueIn(m, b)))
                                   : KeyColor(m);
        gdi::Bitmap work = MakeTransparent(pixels, r.stretch, screen, r.dst_x, r.dst_y, r.width,
                                           r.height, key, r.effect, ForeColor(m));
        if (r.effect >= 512)
            r.effect -= 512;
        else if (r.effect >= 256)
            r.effect -= 256;
        return Adopt(m, work, out);
    }
    if (r.effect >= 512) {
        r.effect -= 512;
        return Adopt(m,
                     MakeBlend(pixels, r.src_x, r.src_y, screen, r.dst_x, r.dst_y, r.width,
                               r.height, r.percent),
                     out);
    }
    if (r.effect >= 256) {
        r.effect -= 256;
        return Adopt(m, MakeTint(screen, r.dst_x, r.dst_y, r.width, r.height, r.tint, r.percent),
                     out);
    }
    return false;
}

void OpLoadWinT(Machine& m) {
    ShowRequest r;
    r.dst_x = interp::ReadInt(m);
    r.dst_y = interp::ReadInt(m);
    r.effect = interp::ReadNat(m) + 512;
    r.percent = interp::ReadIntClamped(m, 0, 100);
    r.speed = static_cast<uint32_t>(interp::ReadNat(m));
    r.buffer = CurrentWinBuffer(m);
    const WinBuffer& b = Buffer(m, r.buffer);
    r.width = b.width;
    r.height = b.height;
    ShowBuffer(m, r);
}

// The tint reads its colour's bytes as red, green, blue; a palette reference (the
// 256-colour display) is taken as the colour of that entry.
uint32_t TintValue(Machine& m, gdi::Color c) {
    if (gdi::IsPaletteIndex(c)) {
        const auto& e = ScreenPaletteEntries(m)[c & 0xFF];
        return gdi::RgbColor(e.red, e.green, e.blue);
    }
    return c & 0xFFFFFF;
}

void OpTBox(Machine& m) {
    ShowRequest r;
    r.effect = interp::ReadNat(m) + 256;
    gdi::Color c = ResolveColor(m, static_cast<uint32_t>(interp::ReadInt(m)));
    r.percent = interp::ReadIntClamped(m, 0, 100);
    r.speed = static_cast<uint32_t>(interp::ReadNat(m));
    r.tint = TintValue(m, c);
    const auto& g = G(m);
    r.src_x = r.dst_x = g.vx1;
    r.src_y = r.dst_y = g.vy1;
    r.width = g.vx2 - g.vx1 + 1;
    r.height = g.vy2 - g.vy1 + 1;
    r.buffer = kScreenBuffer;
    ShowBuffer(m, r);
}

void OpCBox(Machine& m) {
    int effect = interp::ReadNat(m);
    gdi::Color c = ResolveColor(m, static_cast<uint32_t>(interp::ReadInt(m)));
    uint32_t speed = static_cast<uint32_t>(interp::ReadNat(m));
    const auto& g = G(m);
    gdi::Dc& dc = DrawDc(m);
    // The viewport is the clip region of the fill unless CLIPPING already made it so.
    if (!ClippingOn(m)) dc.SetClipRect(ViewportRect(m));
    FillWithEffect(dc, g.vx1, g.vy1, g.vx2, g.vy2, c, effect, speed, RgbMode(m), HostFor(m));
    ApplyClip(m);
    DrawingDone(m);
}

void OpSize(Machine& m) {
    int x = interp::ReadInt(m);
    int y = interp::ReadInt(m);
    int w = interp::ReadInt(m);
    int h = interp::ReadInt(m);
    WinBuffer& b = Buffer(m, CurrentWinBuffer(m));
    if (b.byte_size == 0 || !b.has_bitmap) {
        interp::SetRuntimeError(m, kErrBufferEmpty);
        return;
    }
    gdi::Bitmap reduced = ReduceAveraged(b.surface.bitmap(), w, h);
    gdi::Dc from(&reduced);
    DrawDc(m).BitBlt(x, y, reduced.width(), reduced.height(), &from, 0, 0, gdi::rop::kSrcCopy);
    DrawingDone(m);
}

}  // namespace

void InstallEffectHooks(Machine& m) {
    Hooks(m).reveal = RevealHook;
    Hooks(m).prepare_source = PrepareHook;
}

void RegisterEffectCommands(interp::DispatchTable& table) {
    using progfile::Op;
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::TBOX, OpTBox},
        {Op::LOADWINT, OpLoadWinT},
        {Op::CBOX, OpCBox},
        {Op::SIZE, OpSize},
    };
    table.Register(kCommands);
}

}  // namespace korvel::graphics
