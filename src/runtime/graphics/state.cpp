// The graphics state: start-up on the host window, the buffer table, colour operands,
// the system variables this component answers and the window hooks it fills in.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "interp/component.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "interp/window.h"
#include "platform/display.h"
#include "progfile/operand_kinds.h"
#include "progfile/sysvars.h"
#include "runtime/data/data.h"
#include "runtime/graphics/buttons.h"
#include "runtime/graphics/effects_glue.h"
#include "runtime/graphics/pictures/commands.h"
#include "runtime/graphics/sprites.h"
#include "runtime/graphics/state.h"
#include "runtime/graphics/text.h"
#include "runtime/graphics/text_state.h"

namespace korvel::graphics {

using interp::Machine;
using progfile::OperandKind;
using progfile::SysVar;

namespace {

// The system variables this component answers while it is installed.
constexpr SysVar kOwnVariables[] = {SysVar::XMAX,   SysVar::YMAX,   SysVar::WINX,   SysVar::WINY,
                                    SysVar::VCOLOR, SysVar::BCOLOR, SysVar::HICOLOR};

// Gives the reader slot of system variable `v` by its enum value. Assigning a lambda makes this
// component answer the variable, and ReleaseGraphics assigns nullptr to give it back.
auto& VariableReader(Machine& m, SysVar v) {
    return m.system_variables[static_cast<size_t>(v)];
}

// The window system, or null when the machine has no window. Callers check for null before using
// it.
platform::WindowSystem* Ws(Machine& m) {
    return m.window ? m.window->ws : nullptr;
}

// Buffers made by ScreenBitmap::Create take this format, which follows rgb_mode.
// GraphicsWindowCreated sets rgb_mode from the window's bit depth, so the buffers and the window
// use one pixel format.
gdi::PixelFormat ScreenFormat(Machine& m) {
    return G(m).rgb_mode ? gdi::PixelFormat::kBgrx32 : gdi::PixelFormat::kIndexed8;
}

// An 8-bit buffer is wrapped with the window bitmap's own colour table, so its indices name the
// same colours as the window. The result is null in RGB mode or when the window bitmap is not
// 8-bit indexed.
uint32_t* HardwareTable(Machine& m) {
    GraphicsState& g = G(m);
    if (g.rgb_mode || g.window_bitmap.format() != gdi::PixelFormat::kIndexed8) return nullptr;
    return g.window_bitmap.color_table().data();
}

// The window client and the size buffer 0 and the restore buffer get: the client size,
// or the display in the full-screen window modes.
void ScreenSize(Machine& m, int& w, int& h) {
    // Without a window the size is 640 by 480. Window modes 3 and above, with a window system
    // present, take the display size instead of the client size.
    w = m.window ? m.window->client_width : 640;
    h = m.window ? m.window->client_height : 480;
    if (m.window && m.window->window_mode >= 3 && Ws(m)) {
        w = Ws(m)->Display().width;
        h = Ws(m)->Display().height;
    }
}

// Does nothing before the window is created or when the restore buffer has no bitmap.
void RepaintFromRestoreBuffer(Machine& m) {
    GraphicsState& g = G(m);
    WinBuffer& r = g.buffers[kRestoreBuffer];
    if (!r.has_bitmap || !g.started) return;
    // The paint always goes to the window, whatever drawing is redirected to, and the
    // window shows the whole copy whatever its own clip region says.
    const bool had_clip = g.window_dc.has_clip();
    // The clip rectangles are copied before RemoveClip clears them. had_clip keeps a window that
    // had no clip from getting one back.
    std::vector<gdi::Rect> clip(g.window_dc.clip_rects().begin(), g.window_dc.clip_rects().end());
    g.window_dc.RemoveClip();
    // The palette is realized before the blit, so 8-bit indices copied from the buffer show the
    // screen palette's colours.
    RealizeScreenPalette(m);
    g.window_dc.BitBlt(0, 0, r.width, r.height, &r.dc, 0, 0, gdi::rop::kSrcCopy);
    if (had_clip) g.window_dc.SetClipRects(clip);
    MarkWindowDirty(m);
}

// Works only when auto-restore is on and the restore buffer exists. It copies the drawing area of
// the window, or the buffer's own size when there is no window.
void SaveToRestoreBuffer(Machine& m) {
    GraphicsState& g = G(m);
    WinBuffer& r = g.buffers[kRestoreBuffer];
    if (!g.auto_restore || !r.has_bitmap) return;
    const int w = m.window ? m.window->drawing_width : r.width;
    const int h = m.window ? m.window->drawing_height : r.height;
    r.dc.BitBlt(0, 0, w, h, &g.window_dc, 0, 0, gdi::rop::kSrcCopy);
}

}  // namespace

GraphicsState::GraphicsState() = default;
GraphicsState::~GraphicsState() = default;

// Precondition: InstallGraphics has run, which the assert checks in debug builds.
GraphicsState& G(Machine& m) {
    assert(m.graphics && "InstallGraphics creates the graphics state");
    return *m.graphics.get();
}

// Pairs with the calloc in Create.
void ScreenBitmap::FreePixels::operator()(uint8_t* p) const {
    std::free(p);
}

bool ScreenBitmap::Create(Machine& m, int width, int height) {
    // Drops any earlier pixels first, so a failed Create leaves an empty bitmap.
    Reset();
    width = std::max(width, 0);
    height = std::max(height, 0);
    const gdi::PixelFormat format = ScreenFormat(m);
    const size_t stride = gdi::RowBytes(width, format);
    // Compares by division so stride * height cannot overflow. A size whose bytes would pass
    // kMaxBitmapBytes fails here.
    if (height > 0 && stride > gdi::kMaxBitmapBytes / static_cast<size_t>(height)) return false;
    const size_t bytes = stride * static_cast<size_t>(height);
    // calloc leaves untouched pages unmapped, so a large buffer costs nothing until used.
    pixels_.reset(static_cast<uint8_t*>(std::calloc(std::max<size_t>(bytes, 1), 1)));
    if (!pixels_) return false;
    // pixels_ owns the memory and bitmap_ only wraps it, so the two must be reset together.
    bitmap_ = gdi::Bitmap::Wrap(pixels_.get(), width, height, stride, format, HardwareTable(m));
    return true;
}

void ScreenBitmap::Reset() {
    // The wrapping bitmap goes before the memory is freed, so it never points at freed pixels.
    bitmap_ = gdi::Bitmap();
    pixels_.reset();
}

GraphicsHooks& Hooks(Machine& m) {
    return G(m).hooks;
}

// Drawing goes to the redirected DC when there is one, otherwise to the window.
gdi::Dc& DrawDc(Machine& m) {
    GraphicsState& g = G(m);
    return g.dc ? *g.dc : g.window_dc;
}

int DrawWidth(Machine& m) {
    GraphicsState& g = G(m);
    // Drawing to the window uses its drawing width (640 with no window). A redirected DC gives its
    // bitmap's width, or 0 when it has no bitmap.
    if (g.dc == nullptr || g.dc == &g.window_dc) return m.window ? m.window->drawing_width : 640;
    const gdi::Bitmap* b = g.dc->bitmap();
    return b ? b->width() : 0;
}

int DrawHeight(Machine& m) {
    GraphicsState& g = G(m);
    if (g.dc == nullptr || g.dc == &g.window_dc) return m.window ? m.window->drawing_height : 480;
    const gdi::Bitmap* b = g.dc->bitmap();
    return b ? b->height() : 0;
}

int RedirectIndex(Machine& m) {
    return G(m).redirect_index;
}

void MarkWindowDirty(Machine& m) {
    if (auto* ws = Ws(m)) ws->MarkDirty();
}

void DrawingDone(Machine& m) {
    GraphicsState& g = G(m);
    // Only drawing that reaches the window needs a repaint. Off-screen targets mark nothing.
    if (g.dc == nullptr || g.dc == &g.window_dc) MarkWindowDirty(m);
}

bool RgbMode(Machine& m) {
    return G(m).rgb_mode;
}

gdi::Color ResolveColor(Machine& m, uint32_t value) {
    GraphicsState& g = G(m);
    // A nonzero top byte marks an explicit RGB value in the low 24 bits. For example, 0x01FF8000
    // gives RGB 0xFF8000 in RGB mode and the nearest screen-palette index in palette mode.
    const bool explicit_rgb = (value >> 24) != 0;
    if (g.rgb_mode) {
        if (explicit_rgb) return value & 0xFFFFFF;
        // Without the top byte the value is a palette index. In RGB mode only its low byte is
        // used, so 300 reads entry 44.
        const gdi::PaletteEntry& e = g.screen_entries[value & 0xFF];
        return gdi::RgbColor(e.red, e.green, e.blue);
    }
    if (explicit_rgb) {
        return gdi::PaletteIndex(
            static_cast<uint16_t>(g.screen_palette.NearestIndex(value & 0xFFFFFF)));
    }
    return gdi::PaletteIndex(static_cast<uint16_t>(value & 0xFFFF));
}

// The inverse of ResolveColor. In RGB mode 0x1000000 is added, so the result carries the
// explicit-RGB top byte and resolves back to the same colour.
int32_t ProgramColor(Machine& m, gdi::Color device) {
    GraphicsState& g = G(m);
    if (g.rgb_mode) {
        gdi::Color rgb = device & 0xFFFFFF;
        if (gdi::IsPaletteIndex(device)) {
            const gdi::PaletteEntry& e = g.screen_palette.entry(static_cast<int>(device & 0xFFFF));
            rgb = gdi::RgbColor(e.red, e.green, e.blue);
        }
        return static_cast<int32_t>(rgb + 0x1000000u);
    }
    if (gdi::IsPaletteIndex(device)) return static_cast<int32_t>(device & 0xFFFF);
    return g.screen_palette.NearestIndex(device & 0xFFFFFF);
}

gdi::Color ForeColor(Machine& m) {
    return G(m).fore_color;
}

WinBuffer& Buffer(Machine& m, int index) {
    // The index is clamped, so -1 gives buffer 0 and any index past the table gives the last
    // buffer; the table is never read out of range.
    return G(m).buffers[static_cast<size_t>(std::clamp(index, 0, kBufferCount - 1))];
}

int CurrentWinBuffer(Machine& m) {
    return G(m).current_buffer;
}

bool FreeBuffer(Machine& m, int index) {
    WinBuffer& b = Buffer(m, index);
    // The palette is dropped even when there is no bitmap to free.
    b.dc.SelectPalette(nullptr);
    b.palette.reset();
    if (!b.has_bitmap) return true;
    // A buffer held by a sprite keeps its bitmap and raises kErrBufferLocked; the sprite frees it
    // when it is dropped.
    if (b.sprite_lock != 0) {
        interp::SetRuntimeError(m, kErrBufferLocked);
        return false;
    }
    // The DC lets go of the bitmap before its pixels are freed.
    b.dc.SelectBitmap(nullptr);
    b.surface.Reset();
    b.has_bitmap = false;
    b.byte_size = 0;
    return true;
}

bool DimBuffer(Machine& m, int width, int height, int index) {
    // Fails when the old bitmap is locked by a sprite, and the buffer is then left as it was.
    if (!FreeBuffer(m, index)) return false;
    WinBuffer& b = Buffer(m, index);
    if (!b.surface.Create(m, width, height)) {
        interp::SetRuntimeError(m, kErrNoMemory);
        return false;
    }
    b.dc.SelectBitmap(&b.surface.bitmap());
    b.has_bitmap = true;
    b.width = b.surface.bitmap().width();
    b.height = b.surface.bitmap().height();
    // The size as the display's bitmaps count it: rows of whole DWORDs.
    const uint64_t bpp = G(m).rgb_mode ? 32 : 8;
    // Rounds each row up to a multiple of 32 bits. For 101 pixels at 8 bits: 808 + 31 = 839,
    // masked to 832, divided by 8 gives 104 bytes.
    const uint64_t row = ((bpp * static_cast<uint64_t>(b.width) + 31) & 0xFFFE0) / 8;
    // A product too large for 32 bits is reported as UINT32_MAX.
    b.byte_size = static_cast<uint32_t>(
        std::min<uint64_t>(row * static_cast<uint64_t>(b.height), UINT32_MAX));
    b.stamp = kStampNone;
    b.dc.RemoveClip();
    return true;
}

const PaletteEntries& ScreenPaletteEntries(Machine& m) {
    return G(m).screen_entries;
}

void SetScreenPaletteEntries(Machine& m, int start, const gdi::PaletteEntry* entries, int count) {
    GraphicsState& g = G(m);
    for (int i = 0; i < count; ++i) {
        const int at = start + i;
        // Positions outside 0..255 are skipped rather than clamped. The palette is then rebuilt
        // once for the whole range.
        if (at < 0 || at > 255) continue;
        g.screen_entries[static_cast<size_t>(at)] = entries[i];
    }
    RebuildScreenPalette(m);
}

uint16_t& ScreenStamp(Machine& m) {
    return G(m).screen_stamp;
}

PaletteEntries& PaletteRecord(Machine& m) {
    return G(m).record;
}

gdi::Palette MakePalette(const PaletteEntries& entries) {
    // Works on a copy: the record keeps its explicit flags, while the palette made from it treats
    // every entry as a colour.
    PaletteEntries colours = entries;
    for (auto& e : colours)
        e.flags &= static_cast<uint8_t>(~gdi::kPcExplicit);
    return gdi::Palette(colours);
}

void RebuildScreenPalette(Machine& m) {
    GraphicsState& g = G(m);
    // In place, so every DC that has it selected sees the new colours.
    PaletteEntries colours = g.screen_entries;
    for (auto& e : colours)
        e.flags &= static_cast<uint8_t>(~gdi::kPcExplicit);
    g.screen_palette.SetEntries(0, colours);
}

// Does nothing before the window exists. The window is repainted only when realizing changed some
// mapping.
void RealizeScreenPalette(Machine& m) {
    GraphicsState& g = G(m);
    if (!g.started) return;
    g.window_dc.SelectPalette(&g.screen_palette);
    if (g.window_dc.RealizePalette() > 0) MarkWindowDirty(m);
}

void SelectScreenPalette(Machine& m) {
    GraphicsState& g = G(m);
    DrawDc(m).SelectPalette(&g.screen_palette);
    RealizeScreenPalette(m);
}

// Turns the inclusive viewport corners into a right- and bottom-exclusive rectangle.
gdi::Rect ViewportRect(Machine& m) {
    GraphicsState& g = G(m);
    return gdi::Rect{g.vx1, g.vy1, g.vx2 + 1, g.vy2 + 1};
}

bool ClippingOn(Machine& m) {
    return G(m).clipping;
}

void ApplyClip(Machine& m) {
    if (G(m).clipping) {
        DrawDc(m).SetClipRect(ViewportRect(m));
    } else {
        DrawDc(m).RemoveClip();
    }
}

// Pairs with RestoreClip around copies that must reach the whole surface, as COPYSPRITE does. Both
// act only when clipping is on, so an unclipped DC stays unclipped.
void LiftClip(Machine& m) {
    if (G(m).clipping) DrawDc(m).RemoveClip();
}

void RestoreClip(Machine& m) {
    if (G(m).clipping) DrawDc(m).SetClipRect(ViewportRect(m));
}

void SetViewport(Machine& m, int x1, int y1, int x2, int y2) {
    GraphicsState& g = G(m);
    // The size is at least 1, so an empty surface still gives the viewport 0..0.
    const int w = std::max(DrawWidth(m), 1);
    const int h = std::max(DrawHeight(m), 1);
    // The second corner is never before the first. For example, x1 = 700 and x2 = 10 on a 640-wide
    // surface give 639..639.
    g.vx1 = std::clamp(x1, 0, w - 1);
    g.vx2 = std::clamp(x2, g.vx1, w - 1);
    g.vy1 = std::clamp(y1, 0, h - 1);
    g.vy2 = std::clamp(y2, g.vy1, h - 1);
}

bool KeyOn(Machine& m) {
    return G(m).key_on;
}
gdi::Color KeyColor(Machine& m) {
    return G(m).key_color;
}
uint32_t KeyValueIn(Machine& m, const WinBuffer& b) {
    const GraphicsState& g = G(m);
    // In palette mode an RGB key is matched to the nearest index of the buffer's own palette,
    // because the buffer's pixels index that palette. Otherwise the buffer's DC gives the device
    // value.
    if (!g.rgb_mode && !gdi::IsPaletteIndex(g.key_color) && b.palette) {
        return static_cast<uint32_t>(b.palette->NearestIndex(g.key_color));
    }
    return b.dc.DeviceValue(g.key_color);
}

bool PalMode(Machine& m) {
    return G(m).pal_mode;
}

void StoreInt(Machine& m, const interp::Ref& ref, int32_t value) {
    // A float target gets the value's float bits rather than its integer bits. A field element
    // counts as float when its field's type is 5.
    bool is_float = ref.kind == OperandKind::kGlobalFloat || ref.kind == OperandKind::kFrameFloat;
    if (ref.kind == OperandKind::kFieldElement) {
        const interp::NumericField* f = interp::FindNumericField(m, ref.number);
        is_float = f && f->type == 5;
    }
    uint32_t bits = static_cast<uint32_t>(value);
    if (is_float) {
        const float f = static_cast<float>(value);
        std::memcpy(&bits, &f, 4);
    }
    interp::StoreNumber(m, bits, ref);
}

bool SaveScreenBuffer(Machine& m, const std::string& host_path) {
    WinBuffer& b = Buffer(m, kScreenBuffer);
    platform::Framebuffer out;
    const gdi::Bitmap& bm = b.surface.bitmap();
    out.Allocate(bm.width(), bm.height(), bm.bits_per_pixel() == 8 ? 8 : 32);
    // Copies the shorter of the two row lengths, so neither row is overrun.
    const size_t row = std::min(out.stride, bm.stride());
    for (int y = 0; y < bm.height(); ++y)
        std::memcpy(out.Row(y), bm.Row(y), row);
    if (bm.format() == gdi::PixelFormat::kIndexed8) {
        std::copy_n(bm.color_table().begin(), 256, out.palette.begin());
    }
    return out.SaveBmp(host_path);
}

void InstallGraphics(Machine& m) {
    // Releases any earlier state first, so installing twice frees the old state.
    ReleaseGraphics(m);
    m.graphics.Create();
    InstallEffectHooks(m);
    // The readers are lambdas over the machine, so each read sees the current drawing target and
    // buffer.
    VariableReader(m, SysVar::XMAX) = [](Machine& mm) { return DrawWidth(mm) - 1; };
    VariableReader(m, SysVar::YMAX) = [](Machine& mm) { return DrawHeight(mm) - 1; };
    VariableReader(m, SysVar::WINX) = [](Machine& mm) {
        return Buffer(mm, CurrentWinBuffer(mm)).width;
    };
    VariableReader(m, SysVar::WINY) = [](Machine& mm) {
        return Buffer(mm, CurrentWinBuffer(mm)).height;
    };
    VariableReader(m, SysVar::VCOLOR) = [](Machine& mm) {
        return ProgramColor(mm, G(mm).fore_color);
    };
    VariableReader(m, SysVar::BCOLOR) = [](Machine& mm) {
        return ProgramColor(mm, G(mm).back_color);
    };
    VariableReader(m, SysVar::HICOLOR) = [](Machine& mm) { return RgbMode(mm) ? 1 : 0; };
    InstallText(m);
    data::SetTextDrawer(m, DrawText);  // PRINTDBLINE
    // Sprites come after the graphics state, whose sprite slots they fill. ReleaseGraphics
    // releases them before freeing the buffers.
    InstallSprites(m);
    InstallButtons(m);
}

void ReleaseGraphics(Machine& m) {
    if (!m.graphics) return;
    // Releases in the reverse order of InstallGraphics.
    ReleaseButtons(m);
    ReleaseSprites(m);
    ReleaseText(m);
    // Clears the readers so the variables stop reaching into state that is about to be freed.
    for (SysVar v : kOwnVariables)
        VariableReader(m, v) = nullptr;
    for (int i = 0; i < kBufferCount; ++i) {
        WinBuffer& b = m.graphics->buffers[static_cast<size_t>(i)];
        b.sprite_lock = 0;  // the run is over: nothing holds a buffer any more
        FreeBuffer(m, i);
    }
    m.graphics.Reset();
}

void GraphicsWindowCreated(Machine& m) {
    GraphicsState& g = G(m);
    platform::WindowSystem* ws = Ws(m);
    if (!ws || !ws->HasWindow()) return;
    platform::Framebuffer& fb = ws->Client();
    // A window of any depth other than 8 bits runs in RGB mode.
    g.rgb_mode = fb.bits_per_pixel != 8;
    g.window_bitmap =
        gdi::Bitmap::Wrap(fb.pixels.data(), fb.width, fb.height, fb.stride,
                          g.rgb_mode ? gdi::PixelFormat::kBgrx32 : gdi::PixelFormat::kIndexed8,
                          g.rgb_mode ? nullptr : fb.palette.data());
    g.window_dc = gdi::Dc(&g.window_bitmap);
    g.dc = &g.window_dc;
    g.saved_window_dc = nullptr;
    g.redirect_index = 0;
    g.started = true;

    // 1. The memory DCs exist already (one per record); win-buffer 1 is current.
    g.current_buffer = 1;
    // 2. Buffer 0 at the screen size.
    ScreenSize(m, g.screen_width, g.screen_height);
    if (!DimBuffer(m, g.screen_width, g.screen_height, kScreenBuffer)) {
        // Without buffer 0 the program cannot draw, so the run stops.
        interp::Stop(m);
        return;
    }
    // 3. The palette record: the system palette of a palette display (its entries flagged
    // explicit), else the standard palette. A hardware palette nobody has set yet is the
    // standard one, which is what a 256-colour display shows at start.
    PaletteEntries& rec = g.record;
    rec = StandardPalette();
    if (!g.rgb_mode) {
        // A hardware palette whose entries are all zero RGB is treated as unset, and the standard
        // palette stays.
        const bool blank = std::all_of(fb.palette.begin(), fb.palette.end(),
                                       [](uint32_t v) { return (v & 0xFFFFFF) == 0; });
        if (!blank) {
            for (size_t i = 0; i < 256; ++i) {
                rec[i] = gdi::PaletteEntry{static_cast<uint8_t>(fb.palette[i] >> 16),
                                           static_cast<uint8_t>(fb.palette[i] >> 8),
                                           static_cast<uint8_t>(fb.palette[i]), 0};
            }
        }
        // Only entries 10 through 245 are flagged; the ten at each end keep flags 0.
        for (size_t i = 10; i <= 245; ++i)
            rec[i].flags = gdi::kPcExplicit;
    }
    // 4. Buffer 0's palette, and buffer 0 black. It was made all zero, which is black
    // wherever black's device value is zero: then there is nothing to paint, and its pages
    // stay untouched until the program draws there.
    WinBuffer& b0 = g.buffers[kScreenBuffer];
    b0.palette = std::make_unique<gdi::Palette>(MakePalette(rec));
    b0.dc.SelectPalette(b0.palette.get());
    const gdi::Color black = gdi::RgbColor(0, 0, 0);
    // The fill happens only when black's device value is not zero, since zeroed memory is already
    // black otherwise.
    if (b0.dc.DeviceValue(black) != 0) {
        b0.dc.FillRect(gdi::Rect{0, 0, b0.width, b0.height}, gdi::Brush::Solid(black));
    }
    // 5. The screen palette from the record, no-collapse entries, realized in the window.
    for (size_t i = 10; i <= 245; ++i)
        rec[i].flags = gdi::kPcNoCollapse;
    g.screen_entries = rec;
    RebuildScreenPalette(m);
    RealizeScreenPalette(m);
    // The window was filled with the start colour before its palette existed; on the
    // 256-colour display that only now picks the right entry. True colour has no palette
    // to wait for: the window holds the colour already.
    const uint32_t start = m.prog.program.header.start_color;
    if (start != progfile::kNoStartColor && !g.rgb_mode) {
        // Fills the whole window bitmap with the start colour's low 24 bits.
        g.window_dc.FillRect(g.window_bitmap.bounds(), gdi::Brush::Solid(start & 0xFFFFFF));
    }
    // 6. Stamps, palette mode, the start pen (palette index 0).
    g.screen_stamp = kStampNone;
    g.pal_mode = false;
    g.window_dc.SelectPen(gdi::Pen::Solid(gdi::PaletteIndex(0)));
    // Both colours resolve program colour 0, which is palette entry 0.
    g.fore_color = ResolveColor(m, 0);
    g.back_color = ResolveColor(m, 0);
    // 7. The viewport is the whole drawing area.
    SetViewport(m, 0, 0, DrawWidth(m) - 1, DrawHeight(m) - 1);
    // 8. Slot 0 with the system font, opaque, selected.
    TextWindowCreated(m);
    MarkWindowDirty(m);
}

namespace {

// The graphics runtime as the interpreter sees it: its commands, its state and the
// window events that concern the screen.
class GraphicsComponent final : public interp::Component {
  public:
    void RegisterCommands(interp::DispatchTable& table) override {
        RegisterGraphicsCommands(table);
    }
    void Install(Machine& m) override { InstallGraphics(m); }
    void WindowCreated(Machine& m) override { GraphicsWindowCreated(m); }
    void Release(Machine& m) override { ReleaseGraphics(m); }
    void Repaint(Machine& m) override {
        // Window events can arrive when no graphics state exists, so each hook checks first.
        if (m.graphics) RepaintFromRestoreBuffer(m);
    }
    void SaveRestore(Machine& m) override {
        if (m.graphics) SaveToRestoreBuffer(m);
    }
    void RealizePalette(Machine& m) override {
        if (m.graphics) RealizeScreenPalette(m);
    }
    void OfferClick(Machine& m, int x, int y) override {
        if (m.graphics) ButtonsOfferClick(m, x, y);
    }
    void ButtonCommand(Machine& m, uint32_t id) override {
        if (m.graphics) ButtonsCommand(m, id);
    }
    bool SaveScreenBuffer(Machine& m, const std::string& host_path) override {
        // Reports false only when there is no graphics state.
        if (!m.graphics) return false;
        graphics::SaveScreenBuffer(m, host_path);
        return true;
    }
};

}  // namespace

std::unique_ptr<interp::Component> MakeGraphicsComponent() {
    // Gives the interpreter the graphics runtime as one component.
    return std::make_unique<GraphicsComponent>();
}

void RegisterGraphicsCommands(interp::DispatchTable& table) {
    // Registers every graphics command group, sprites and buttons among them, in one table.
    RegisterScreenCommands(table);
    RegisterPaletteCommands(table);
    RegisterDrawCommands(table);
    RegisterEffectCommands(table);
    RegisterTextCommands(table);
    RegisterPictureCommands(table);
    RegisterSpriteCommands(table);
    RegisterButtonCommands(table);
}

}  // namespace korvel::graphics
