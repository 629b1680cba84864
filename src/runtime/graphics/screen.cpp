// Buffers and the drawing surface: WINBUF, DIMWIN, CLOSEWIN, ACTIVEWIN, ACTIVEPAGE,
// COPYWIN, SCRTOBUF, STOREBOX, RESTOREBOX, CLEARWIN, CLEARSCREEN, the show commands,
// AUTORESTORE, SCRTOREST, SCROLL, the viewport, CLIPPING and the graphic cursor.
#include <algorithm>
#include <cmath>

#include "interp/engine.h"
#include "interp/operands.h"
#include "interp/window.h"
#include "progfile/opcodes.h"
#include "runtime/graphics/state.h"

namespace korvel::graphics {

using interp::Machine;

namespace {

// The font hook is optional; without it, switching the drawing target leaves the font alone.
void SelectTextFont(Machine& m) {
    if (auto f = G(m).hooks.select_text_font) f(m);
}

// With no window the client area counts as 640 x 480, the same fallback AUTORESTORE uses.
int ClientWidth(Machine& m) {
    return m.window ? m.window->client_width : 640;
}
int ClientHeight(Machine& m) {
    return m.window ? m.window->client_height : 480;
}

// Out-of-range numbers are clamped, not rejected, so WINBUF always names a valid buffer.
void OpWinBuf(Machine& m) {
    G(m).current_buffer = interp::ReadIntClamped(m, 0, kLastWinBuffer);
}

// Width, height and number are all read before the check, so the operand stream stays in step when
// the command fails. Buffer 0 cannot be dimensioned here.
void OpDimWin(Machine& m) {
    const int w = interp::ReadIntClamped(m, 0, 32767);
    const int h = interp::ReadIntClamped(m, 0, 32767);
    const int n = interp::ReadInt(m);
    if (n < 1 || n > kLastWinBuffer) {
        interp::SetRuntimeError(m, kErrBufferNotAvailable);
        return;
    }
    DimBuffer(m, w, h, n);
}

// Clamped to 1..kLastWinBuffer, so an out-of-range number frees the nearest end buffer instead of
// failing.
void OpCloseWin(Machine& m) {
    FreeBuffer(m, interp::ReadIntClamped(m, 1, kLastWinBuffer));
}

// Redirects drawing into buffer n; 0 returns it to the window. saved_window_dc holds the window's
// DC only while drawing is redirected.
void OpActiveWin(Machine& m) {
    const int n = interp::ReadIntClamped(m, -1, kLastWinBuffer);
    GraphicsState& g = G(m);
    if (n == g.redirect_index) return;
    // -1 names no buffer; there is nothing to draw into.
    if (n < 0) return;
    if (n == 0) {
        if (g.saved_window_dc == nullptr) return;
        g.dc = g.saved_window_dc;
        g.saved_window_dc = nullptr;
        SelectTextFont(m);
        g.redirect_index = 0;
        return;
    }
    WinBuffer& b = Buffer(m, n);
    // A buffer without a bitmap is first created at client size. If that fails, the machine stops.
    if (!b.has_bitmap && !DimBuffer(m, ClientWidth(m), ClientHeight(m), n)) {
        interp::Stop(m);
        return;
    }
    // Only the first redirection saves the DC, so going from buffer 3 to buffer 5 still returns to
    // the window, not to buffer 3.
    if (g.saved_window_dc == nullptr) g.saved_window_dc = g.dc;
    g.dc = &b.dc;
    SelectScreenPalette(m);
    SelectTextFont(m);
    g.redirect_index = n;
}

// A page opens only when nothing is redirected, and it is sized to the drawing area. ACTIVEPAGE 0
// undoes any redirection, including one made by ACTIVEWIN, and frees the page buffer.
void OpActivePage(Machine& m) {
    const int n = interp::ReadNat(m);
    GraphicsState& g = G(m);
    if (n >= 1 && g.saved_window_dc == nullptr) {
        if (!DimBuffer(m, DrawWidth(m), DrawHeight(m), kPageBuffer)) return;
        // The window keeps the pen, brush and font it has now; they come back when the
        // page goes.
        g.window_state_at_page = g.window_dc;
        g.page_active = true;
        g.saved_window_dc = g.dc;
        g.dc = &Buffer(m, kPageBuffer).dc;
        SelectScreenPalette(m);
        SelectTextFont(m);
        return;
    }
    if (n == 0 && g.saved_window_dc != nullptr) {
        g.dc = g.saved_window_dc;
        g.saved_window_dc = nullptr;
        // Drawing is back at the window whichever command redirected it.
        g.redirect_index = 0;
        if (g.page_active) {
            g.window_dc = g.window_state_at_page;
            g.page_active = false;
        }
        FreeBuffer(m, kPageBuffer);
        SelectScreenPalette(m);
    }
}

void OpCopyWin(Machine& m) {
    int x1 = interp::ReadInt(m);
    int y1 = interp::ReadInt(m);
    int x2 = interp::ReadInt(m);
    int y2 = interp::ReadInt(m);
    // The floor of 1 keeps the clamp ranges valid when the drawing area is empty.
    const int w = std::max(DrawWidth(m), 1);
    const int h = std::max(DrawHeight(m), 1);
    // Corners are clamped into the area, and the second corner is kept at or past the first.
    // Example: with w = 640, x1 = 700 becomes 639 and x2 is forced to 639, a copy one pixel wide.
    x1 = std::clamp(x1, 0, w - 1);
    y1 = std::clamp(y1, 0, h - 1);
    x2 = std::clamp(x2, x1, w - 1);
    y2 = std::clamp(y2, y1, h - 1);
    GraphicsState& g = G(m);
    const int n = g.current_buffer;
    if (!DimBuffer(m, x2 - x1 + 1, y2 - y1 + 1, n)) return;
    WinBuffer& b = Buffer(m, n);
    PaletteEntries& rec = g.record;
    rec = g.screen_entries;
    // Entries 10 to 246 lose their flags; the entries at both ends keep theirs.
    for (size_t i = 10; i <= 246; ++i)
        rec[i].flags = 0;
    b.palette = std::make_unique<gdi::Palette>(MakePalette(rec));
    b.dc.SelectPalette(b.palette.get());
    LiftClip(m);
    b.dc.BitBlt(0, 0, x2 - x1 + 1, y2 - y1 + 1, &DrawDc(m), x1, y1, gdi::rop::kSrcCopy);
    // Giving the buffer the screen's stamp makes SwitchPalette leave the palette alone when this
    // buffer is shown.
    b.stamp = g.screen_stamp;
    RestoreClip(m);
}

// Copies the client area into the existing screen buffer without resizing it, with every palette
// entry marked explicit, unlike COPYWIN.
void OpScrToBuf(Machine& m) {
    GraphicsState& g = G(m);
    WinBuffer& b = Buffer(m, kScreenBuffer);
    PaletteEntries& rec = g.record;
    rec = g.screen_entries;
    for (auto& e : rec)
        e.flags = gdi::kPcExplicit;
    b.palette = std::make_unique<gdi::Palette>(MakePalette(rec));
    b.dc.SelectPalette(b.palette.get());
    LiftClip(m);
    b.dc.BitBlt(0, 0, ClientWidth(m), ClientHeight(m), &DrawDc(m), 0, 0, gdi::rop::kSrcCopy);
    b.stamp = g.screen_stamp;
    RestoreClip(m);
}

// The viewport is stored at its own coordinates in the screen buffer, where RESTOREBOX reads it
// back.
void OpStoreBox(Machine& m) {
    const gdi::Rect v = ViewportRect(m);
    LiftClip(m);
    Buffer(m, kScreenBuffer)
        .dc.BitBlt(v.left, v.top, v.right - v.left, v.bottom - v.top, &DrawDc(m), v.left, v.top,
                   gdi::rop::kSrcCopy);
    RestoreClip(m);
}

void OpRestoreBox(Machine& m) {
    ShowRequest r;
    r.effect = interp::ReadInt(m);
    r.speed = static_cast<uint32_t>(interp::ReadNat(m));
    GraphicsState& g = G(m);
    // Effect and speed are read first so the operands are consumed. A viewport spanning fewer than
    // 9 pixels on a side is ignored: vx1 = 10 with vx2 = 17 returns, while vx2 = 18 shows 9
    // pixels.
    if (g.vx2 - g.vx1 < 8 || g.vy2 - g.vy1 < 8) return;
    r.src_x = r.dst_x = g.vx1;
    r.src_y = r.dst_y = g.vy1;
    r.width = g.vx2 - g.vx1 + 1;
    r.height = g.vy2 - g.vy1 + 1;
    r.buffer = kScreenBuffer;
    ShowBuffer(m, r);
}

void OpClearWin(Machine& m) {
    const gdi::Color c = ResolveColor(m, static_cast<uint32_t>(interp::ReadInt(m)));
    WinBuffer& b = Buffer(m, CurrentWinBuffer(m));
    // One past each edge, so the fill covers the whole bitmap. DrawingDone runs only when the
    // buffer is the current drawing target.
    b.dc.FillRect(gdi::Rect{0, 0, b.width + 1, b.height + 1}, gdi::Brush::Solid(c));
    if (&b.dc == &DrawDc(m)) DrawingDone(m);
}

void OpClearScreen(Machine& m) {
    const gdi::Color c = ResolveColor(m, static_cast<uint32_t>(interp::ReadInt(m)));
    // Fills the current drawing DC, which is a buffer while drawing is redirected.
    DrawDc(m).FillRect(gdi::Rect{0, 0, ClientWidth(m), ClientHeight(m)}, gdi::Brush::Solid(c));
    DrawingDone(m);
}

void OpLoadPic(Machine& m) {
    ShowRequest r;
    r.effect = interp::ReadNat(m);
    r.speed = static_cast<uint32_t>(interp::ReadNat(m));
    const WinBuffer& b = Buffer(m, kScreenBuffer);
    r.width = b.width;
    r.height = b.height;
    r.buffer = kScreenBuffer;
    // Shown at 0,0 at the screen buffer's full size.
    ShowBuffer(m, r);
}

void OpLoadWin(Machine& m) {
    ShowRequest r;
    r.dst_x = interp::ReadInt(m);
    r.dst_y = interp::ReadInt(m);
    r.effect = interp::ReadNat(m);
    r.speed = static_cast<uint32_t>(interp::ReadNat(m));
    r.buffer = CurrentWinBuffer(m);
    const WinBuffer& b = Buffer(m, r.buffer);
    r.width = b.width;
    r.height = b.height;
    ShowBuffer(m, r);
}

// STRETCHWIN and its variant with an effect: a zero width or height follows the
// buffer's aspect ratio.
void StretchWin(Machine& m, bool with_effect) {
    ShowRequest r;
    r.dst_x = interp::ReadInt(m);
    r.dst_y = interp::ReadInt(m);
    int64_t w = interp::ReadNat(m);
    int64_t h = interp::ReadNat(m);
    if (with_effect) {
        r.effect = interp::ReadNat(m);
        r.speed = static_cast<uint32_t>(interp::ReadNat(m));
    }
    r.buffer = CurrentWinBuffer(m);
    r.stretch = true;
    const WinBuffer& b = Buffer(m, r.buffer);
    // Checked before the aspect division, so an empty buffer never divides by its size.
    if (b.byte_size == 0) {
        interp::SetRuntimeError(m, kErrBufferEmpty);
        return;
    }
    // Example: a 200 x 100 buffer with w = 0 and h = 50 gives w = llround(200 * 50 / 100) = 100.
    // If both are 0, w stays 0 and the sum test returns.
    if (w == 0) {
        w = std::llround(static_cast<double>(b.width) * static_cast<double>(h) / b.height);
    } else if (h == 0) {
        h = std::llround(static_cast<double>(b.height) * static_cast<double>(w) / b.width);
    }
    if (w + h <= 0) return;
    // ReadNat gives 64-bit values; they are capped to fit the int fields of the request.
    r.width = static_cast<int>(std::min<int64_t>(w, INT32_MAX));
    r.height = static_cast<int>(std::min<int64_t>(h, INT32_MAX));
    ShowBuffer(m, r);
}

void OpStretchWin(Machine& m) {
    StretchWin(m, false);
}
void OpStretchWinFx(Machine& m) {
    StretchWin(m, true);
}

void OpAutoRestore(Machine& m) {
    const bool on = interp::ReadSwitch(m);
    GraphicsState& g = G(m);
    // Acts only on a change, so repeating AUTORESTORE ON does not recapture the window.
    if (on == g.auto_restore) return;
    g.auto_restore = on;
    if (!on) {
        FreeBuffer(m, kRestoreBuffer);
        if (m.window) m.window->restore_buffer = false;
        return;
    }
    int w = m.window ? m.window->drawing_width : 640;
    int h = m.window ? m.window->drawing_height : 480;
    // With window_mode 3 or above, the restore buffer takes the screen size instead of the drawing
    // size.
    if (m.window && m.window->window_mode >= 3) {
        w = g.screen_width;
        h = g.screen_height;
    }
    if (!DimBuffer(m, w, h, kRestoreBuffer)) return;
    // Copied from window_dc, not DrawDc, so the window is captured even while drawing is
    // redirected.
    Buffer(m, kRestoreBuffer).dc.BitBlt(0, 0, w, h, &g.window_dc, 0, 0, gdi::rop::kSrcCopy);
    if (m.window) m.window->restore_buffer = true;
}

void OpScrToRest(Machine& m) {
    GraphicsState& g = G(m);
    if (!g.auto_restore) return;
    WinBuffer& r = Buffer(m, kRestoreBuffer);
    // Without a window, the buffer's own size bounds the copy.
    const int w = m.window ? m.window->drawing_width : r.width;
    const int h = m.window ? m.window->drawing_height : r.height;
    r.dc.BitBlt(0, 0, w, h, &g.window_dc, 0, 0, gdi::rop::kSrcCopy);
}

void OpScroll(Machine& m) {
    const int dx = interp::ReadInt(m);
    const int dy = interp::ReadInt(m);
    GraphicsState& g = G(m);
    gdi::Dc& dc = DrawDc(m);
    // The pixels of the viewport without its last column and row move; what they cover
    // is limited to the drawing area, and the strip they leave keeps its pixels.
    const bool had_clip = dc.has_clip();
    // The clip rectangles are saved so the exact earlier state, clipped or not, can be put back
    // after the temporary intersection.
    std::vector<gdi::Rect> clip(dc.clip_rects().begin(), dc.clip_rects().end());
    dc.IntersectClipRect(gdi::Rect{0, 0, DrawWidth(m), DrawHeight(m)});
    const int64_t tx = int64_t{g.vx1} + dx;
    const int64_t ty = int64_t{g.vy1} + dy;
    // The blit is skipped when the target corner would leave the int range.
    if (tx > INT32_MIN && tx < INT32_MAX && ty > INT32_MIN && ty < INT32_MAX) {
        dc.BitBlt(static_cast<int>(tx), static_cast<int>(ty), g.vx2 - g.vx1, g.vy2 - g.vy1, &dc,
                  g.vx1, g.vy1, gdi::rop::kSrcCopy);
    }
    if (had_clip) {
        dc.SetClipRects(clip);
    } else {
        dc.RemoveClip();
    }
    DrawingDone(m);
}

void OpViewport(Machine& m) {
    const int x1 = interp::ReadInt(m);
    const int y1 = interp::ReadInt(m);
    const int x2 = interp::ReadInt(m);
    const int y2 = interp::ReadInt(m);
    SetViewport(m, x1, y1, x2, y2);
}

void OpIncViewport(Machine& m) {
    GraphicsState& g = G(m);
    // Each edge grows by one pixel but stops at 0 or at the drawing size minus 1.
    if (g.vx1 > 0) --g.vx1;
    if (g.vy1 > 0) --g.vy1;
    if (g.vx2 < DrawWidth(m) - 1) ++g.vx2;
    if (g.vy2 < DrawHeight(m) - 1) ++g.vy2;
}

void OpDecViewport(Machine& m) {
    GraphicsState& g = G(m);
    // vx2 is compared with the already moved vx1: from 5,7 the result is 6,6; from 5,6 it is also
    // 6,6.
    if (g.vx1 < g.vx2) ++g.vx1;
    if (g.vx2 > g.vx1) --g.vx2;
    if (g.vy1 < g.vy2) ++g.vy1;
    if (g.vy2 > g.vy1) --g.vy2;
}

void OpGetViewport(Machine& m) {
    GraphicsState& g = G(m);
    const int values[4] = {g.vx1, g.vy1, g.vx2, g.vy2};
    // Stores x1, y1, x2, y2 in that order, reading each target reference just before its value is
    // stored.
    for (int v : values)
        StoreInt(m, interp::ReadRef(m), v);
}

void OpClipping(Machine& m) {
    G(m).clipping = interp::ReadSwitch(m);
    // The new switch is applied to the drawing DC at once.
    ApplyClip(m);
}

void OpSetGCursor(Machine& m) {
    GraphicsState& g = G(m);
    g.cursor_x = interp::ReadInt(m);
    g.cursor_y = interp::ReadInt(m);
    // The pen of the current drawing DC moves too. GETGCURSOR reports the stored values, not the
    // DC's position.
    DrawDc(m).MoveTo(g.cursor_x, g.cursor_y);
}

void OpGetGCursor(Machine& m) {
    GraphicsState& g = G(m);
    StoreInt(m, interp::ReadRef(m), g.cursor_x);
    StoreInt(m, interp::ReadRef(m), g.cursor_y);
}

}  // namespace

void RegisterScreenCommands(interp::DispatchTable& table) {
    using progfile::Op;
    // VISIBLEPAGE is accepted but does nothing.
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::WINBUF, OpWinBuf},
        {Op::DIMWIN, OpDimWin},
        {Op::CLOSEWIN, OpCloseWin},
        {Op::ACTIVEWIN, OpActiveWin},
        {Op::ACTIVEPAGE, OpActivePage},
        {Op::VISIBLEPAGE, interp::NoOperation},
        {Op::COPYWIN, OpCopyWin},
        {Op::SCRTOBUF, OpScrToBuf},
        {Op::STOREBOX, OpStoreBox},
        {Op::RESTOREBOX, OpRestoreBox},
        {Op::CLEARWIN, OpClearWin},
        {Op::CLEARSCREEN, OpClearScreen},
        {Op::LOADPIC, OpLoadPic},
        {Op::LOADWIN, OpLoadWin},
        {Op::STRETCHWIN, OpStretchWin},
        {Op::STRETCHWINFX, OpStretchWinFx},
        {Op::AUTORESTORE, OpAutoRestore},
        {Op::SCRTOREST, OpScrToRest},
        {Op::SCROLL, OpScroll},
        {Op::VIEWPORT, OpViewport},
        {Op::INCVIEWPORT, OpIncViewport},
        {Op::DECVIEWPORT, OpDecViewport},
        {Op::GETVIEWPORT, OpGetViewport},
        {Op::CLIPPING, OpClipping},
        {Op::SETGCURSOR, OpSetGCursor},
        {Op::GETGCURSOR, OpGetGCursor},
    };
    table.Register(kCommands);
}

}  // namespace korvel::graphics
