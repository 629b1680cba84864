// Text output: the font slots, the PRINT family and the TEXT... attribute commands,
// PRINTTEXT, the caret commands, HEADLINE and the line printer. EDITLINE is in
// editline.cpp; both share text_state.h.
#include "runtime/graphics/text.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>

#include "common/codepage.h"
#include "common/file_error.h"
#include "interp/component.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "interp/window.h"
#include "platform/printer.h"
#include "progfile/operand_kinds.h"
#include "runtime/graphics/state.h"
#include "runtime/graphics/text_state.h"

namespace korvel::graphics {

using interp::Machine;

namespace {

// One SYSFONT size: the face name, the height in pixels and the weight (400 or 700 in the table
// below).
struct SystemFont {
    const char* face;
    int height;
    int weight;
};

// SYSFONT sizes 0..10.
constexpr SystemFont kSystemFonts[] = {
    {"FIXEDSYS", 10, 400}, {"ARIAL", 14, 400}, {"ARIAL", 14, 700}, {"ARIAL", 16, 400},
    {"ARIAL", 16, 700},    {"ARIAL", 21, 400}, {"ARIAL", 21, 700}, {"ARIAL", 24, 400},
    {"ARIAL", 31, 400},    {"ARIAL", 36, 400}, {"ARIAL", 42, 400},
};

// The font the window DC has before any slot is selected, and whenever the font in use
// is about to be deleted: the platform's System font.
constexpr const char* kDefaultFace = "SYSTEM";

// TEXTSPEED 5, for example, gives an EffectDelay of 5 * 16 = 80 units after each character of a
// typewriter run.
constexpr uint32_t kStyleDelayFactor = 16;  // EffectDelay units per TEXTSPEED step

gdi::Color Black() {
    return gdi::RgbColor(0, 0, 0);
}
gdi::Color White() {
    return gdi::RgbColor(255, 255, 255);
}

// Creates the default font only on first need and keeps it in the text state, so slot fonts can be
// deleted while `selected` still points at a live object.
void SelectDefaultFont(Machine& m) {
    TextState& t = Text(m);
    if (!t.default_font) {
        platform::FontSpec wanted;
        wanted.face = kDefaultFace;
        t.default_font = t.library.Create(wanted);
    }
    t.selected = t.default_font.get();
}

// A slot's font is about to be deleted: nothing may go on drawing with it.
void ReleaseFontObject(Machine& m, FontRecord& rec) {
    TextState& t = Text(m);
    // Switches away only when the font being deleted is the one selected; otherwise `selected`
    // would be left pointing at a freed font.
    if (rec.font && t.selected == rec.font.get()) SelectDefaultFont(m);
    rec.font.reset();
}

// The platform's font smoothing switch, which is system-wide: it decides for every font.
void SetSmoothingSwitch(Machine& m, bool on) {
    TextState& t = Text(m);
    // The first call always stores the value, because `smoothing_set` starts out false; later
    // calls with the same value change nothing.
    if (t.smoothing_set && t.smoothing == on) return;
    t.smoothing = on;
    t.smoothing_set = true;
}

// Everything SelectFont does once the slot is known to hold a font.
void ApplySlot(Machine& m, FontRecord& rec) {
    // Precondition: rec.font is non-null. The space width and height come from the font's own
    // metrics, and line_height is reset to that height. The DC attributes are copied from the
    // record, so a slot's colours and background mode follow it onto every surface it is applied
    // to.
    TextState& t = Text(m);
    t.selected = rec.font.get();
    rec.space_width = rec.font->CharAdvance(' ');
    rec.height = rec.font->Metrics().height;
    rec.line_height = rec.height;
    gdi::Dc& dc = DrawDc(m);
    dc.SetTextColor(rec.text_color);
    dc.SetBkColor(rec.back_color);
    dc.SetBkMode(rec.back_mode);
    t.char_extra = rec.char_extra;
    SetSmoothingSwitch(m, rec.smoothing);
}

// The drawing surface changed: it gets the current slot's font and attributes. A current
// slot without a font (a failed FONT) keeps whatever font was selected last. While the
// start font is still owed there is nothing to do: every surface has the attributes of
// slot 0 from birth, and the slot is applied to the one in use when it is made.
void ReselectHook(Machine& m) {
    // Reads the flag through G(m) and not through Text(m), because Text would clear the flag and
    // build the start font here, inside a surface change.
    if (G(m).text->start_font_due) return;
    TextState& t = Text(m);
    if (FontRecord* rec = t.Current()) ApplySlot(m, *rec);
}

// Empties or makes slot n ready for a new font object.
FontRecord& PrepareSlot(Machine& m, int n) {
    // A slot that already exists keeps its colours, background mode and smoothing, while its
    // offsets, speed and style go back to zero. A new slot starts from FontRecord's defaults. If
    // the slot is current, the default font is selected before its font object goes.
    TextState& t = Text(m);
    auto& slot = t.slots[static_cast<size_t>(n)];
    if (slot) {
        if (t.current == n) SelectDefaultFont(m);
        ReleaseFontObject(m, *slot);
    } else {
        slot = std::make_unique<FontRecord>();
    }
    FontRecord& rec = *slot;
    rec.char_extra = 0;
    rec.line_offset = 0;
    rec.shadow_dx = 0;
    rec.shadow_dy = 0;
    rec.speed = 0;
    rec.style = 0;
    return rec;
}

std::unique_ptr<platform::Font> CreateFont(Machine& m, platform::FontSpec wanted) {
    TextState& t = Text(m);
    // Glyphs are smoothed only when the smoothing switch is on and the display is in RGB mode.
    wanted.antialiased = t.smoothing && RgbMode(m);
    return t.library.Create(wanted);
}

void MakeSystemFont(Machine& m, int size, bool transparent) {
    // Precondition: size is in 0..10 (OpSysFont checks this, and Text passes 0). SYSFONT always
    // fills slot 0, and the slot is applied only if slot 0 is current. When it is applied,
    // ApplySlot replaces the table height with the height from the created font's metrics.
    const SystemFont& sf = kSystemFonts[size];
    FontRecord& rec = PrepareSlot(m, 0);
    platform::FontSpec wanted;
    wanted.face = sf.face;
    wanted.height = sf.height;
    wanted.weight = sf.weight;
    rec.font = CreateFont(m, wanted);
    rec.height = sf.height;
    rec.line_height = sf.height;
    rec.back_mode = transparent ? gdi::BkMode::kTransparent : gdi::BkMode::kOpaque;
    if (Text(m).current == 0) ApplySlot(m, rec);
}

// Font for drawing now, with the smoothing switch applied. 8-bit surfaces always get
// mono glyphs: the 256-colour display draws text without smoothing.
platform::Font& DrawingFont(Machine& m) {
    TextState& t = Text(m);
    // Falls back to the default font when nothing is selected. Anti-aliasing is set again on every
    // call because the smoothing switch is global and may have changed since the font was made.
    if (!t.selected) SelectDefaultFont(m);
    t.selected->SetAntialiased(t.smoothing && RgbMode(m));
    return *t.selected;
}

void Present(Machine& m) {
    // Only drawing that goes to the window itself (redirect index 0, with a window system present)
    // is shown at once. The typewriter loop calls this after each character.
    if (RedirectIndex(m) != 0 || !m.window || !m.window->ws) return;
    m.window->ws->Present(false);
}

// --- TextOut on the software raster ------------------------------------------------------

// Rectangles drawing may touch: the clip region within the bitmap, or the whole bitmap.
std::vector<gdi::Rect> DrawableRects(const gdi::Dc& dc) {
    // Gives an empty vector when the clip lies wholly outside the bitmap, so nothing is drawn at
    // all.
    const gdi::Rect whole = dc.bitmap()->bounds();
    if (!dc.has_clip()) return {whole};
    std::vector<gdi::Rect> out;
    for (const gdi::Rect& r : dc.clip_rects()) {
        const gdi::Rect c = gdi::Intersect(r, whole);
        if (!c.Empty()) out.push_back(c);
    }
    return out;
}

uint32_t BlendChannel(uint32_t fg, uint32_t bg, uint32_t a) {
    // Rounded linear blend. For example, fg 255, bg 0 and a 128 give (32640 + 127) / 255 = 128.
    return (fg * a + bg * (255 - a) + 127) / 255;
}

// Coverage in the text colour over the destination; the image's top-left at (left, top).
void BlendCoverage(gdi::Dc& dc, const platform::CoverageBitmap& cov, int left, int top) {
    // On 32-bit surfaces the coverage is blended. On other formats a pixel is either ink or left
    // alone. The 64-bit right and bottom keep left + width from overflowing int for extreme
    // positions.
    gdi::Bitmap& bm = *dc.bitmap();
    const uint32_t ink = dc.DeviceValue(dc.text_color());
    const bool smooth = bm.format() == gdi::PixelFormat::kBgrx32;
    const int64_t right = int64_t{left} + cov.width;
    const int64_t bottom = int64_t{top} + cov.height;
    for (const gdi::Rect& r : DrawableRects(dc)) {
        // The glyph box is cut to each drawable rectangle; when the two do not overlap, x0 >= x1
        // or y0 >= y1 and the loops do nothing.
        const int x0 = static_cast<int>(std::max<int64_t>(r.left, left));
        const int x1 = static_cast<int>(std::min<int64_t>(r.right, right));
        const int y0 = static_cast<int>(std::max<int64_t>(r.top, top));
        const int y1 = static_cast<int>(std::min<int64_t>(r.bottom, bottom));
        for (int y = y0; y < y1; ++y) {
            const uint8_t* src =
                cov.coverage.data() + static_cast<size_t>(y - top) * static_cast<size_t>(cov.width);
            if (smooth) {
                auto* row = reinterpret_cast<uint32_t*>(bm.Row(y));
                for (int x = x0; x < x1; ++x) {
                    const uint32_t a = src[x - left];
                    // Zero coverage is skipped and full coverage writes the ink directly. Only
                    // partial values blend the three colour bytes separately.
                    if (a == 0) continue;
                    if (a == 255) {
                        row[x] = ink;
                        continue;
                    }
                    const uint32_t d = row[x];
                    row[x] = (BlendChannel((ink >> 16) & 0xFF, (d >> 16) & 0xFF, a) << 16) |
                             (BlendChannel((ink >> 8) & 0xFF, (d >> 8) & 0xFF, a) << 8) |
                             BlendChannel(ink & 0xFF, d & 0xFF, a);
                }
            } else {
                for (int x = x0; x < x1; ++x) {
                    // Without smoothing, coverage of 128 or more counts as ink: mono glyphs on the
                    // 8-bit display.
                    if (src[x - left] >= 128) bm.SetValue(x, y, ink);
                }
            }
        }
    }
}

// The opaque background: the run's cell extent, turned with the escapement about the
// reference point. A pixel belongs to it when its centre lies inside.
void FillCell(gdi::Dc& dc, int x, int y, int width, int height, int escapement) {
    // Escapement is in tenths of a degree. Any multiple of 3600, including 0 and -3600, is an
    // axis-aligned FillRect whose edges are clamped to INT32_MAX.
    if (width <= 0 || height <= 0) return;
    const gdi::Brush brush = gdi::Brush::Solid(dc.bk_color());
    if (escapement % 3600 == 0) {
        dc.FillRect(
            gdi::Rect{x, y, static_cast<int>(std::min<int64_t>(int64_t{x} + width, INT32_MAX)),
                      static_cast<int>(std::min<int64_t>(int64_t{y} + height, INT32_MAX))},
            brush);
        return;
    }
    // For example, escapement 900 gives c = 0 and s = 1. The corners become xs {0, 0, h, h} and ys
    // {0, -w, -w, 0}, so the cell rises from the reference point, h pixels wide and w pixels tall.
    const double a = escapement * M_PI / 1800.0;
    const double c = std::cos(a);
    const double s = std::sin(a);
    // Corners: along the baseline (c, -s), down the cell (s, c).
    const double xs[4] = {0, width * c, width * c + height * s, height * s};
    const double ys[4] = {0, -width * s, -width * s + height * c, height * c};
    // The search box is the rotated cell's bounding box cut to the clip box; the +1 keeps the last
    // column and row that the ceiling reaches.
    const gdi::Rect box = dc.ClipBox();
    const int64_t bx0 = std::max<int64_t>(
        box.left, x + static_cast<int64_t>(std::floor(*std::min_element(xs, xs + 4))));
    const int64_t bx1 = std::min<int64_t>(
        box.right, x + static_cast<int64_t>(std::ceil(*std::max_element(xs, xs + 4))) + 1);
    const int64_t by0 = std::max<int64_t>(
        box.top, y + static_cast<int64_t>(std::floor(*std::min_element(ys, ys + 4))));
    const int64_t by1 = std::min<int64_t>(
        box.bottom, y + static_cast<int64_t>(std::ceil(*std::max_element(ys, ys + 4))) + 1);
    const gdi::Color colour = dc.bk_color();
    for (int64_t py = by0; py < by1; ++py) {
        for (int64_t px = bx0; px < bx1; ++px) {
            const double dx = static_cast<double>(px - x) + 0.5;
            const double dy = static_cast<double>(py - y) + 0.5;
            // Turns the pixel centre back into cell coordinates. The baseline corner (w·c, -w·s)
            // maps to u = w and v = 0, which checks the inverse rotation.
            const double u = dx * c - dy * s;
            const double v = dx * s + dy * c;
            if (u >= 0 && u < width && v >= 0 && v < height) {
                dc.SetPixel(static_cast<int>(px), static_cast<int>(py), colour);
            }
        }
    }
}

}  // namespace

// --- shared with editline.cpp ------------------------------------------------------------

namespace {
// Declared ahead of its definition because Text below must call it for the start font.
bool SelectFont(Machine& m, int n);
}  // namespace

TextState& Text(Machine& m) {
    GraphicsState& g = G(m);
    assert(g.text && "InstallText creates the text state");
    TextState& t = *g.text;
    // The flag is cleared before MakeSystemFont and SelectFont run. Both call Text again, and
    // without the clearing they would recurse into this branch forever.
    if (t.start_font_due) [[unlikely]] {
        t.start_font_due = false;
        t.current = 0;
        MakeSystemFont(m, 0, false);
        SelectFont(m, 0);
    }
    return t;
}

void ShowCaret(Machine& m, bool on) {
    // `visible` is recorded even before the window starts or when nothing needs drawing. `drawn`
    // tracks whether the pixels are inverted right now; inverting twice restores them.
    TextState& t = Text(m);
    if (!t.caret.exists) return;
    t.caret.visible = on;
    const bool want = on;
    if (want == t.caret.drawn) return;
    GraphicsState& g = G(m);
    if (!g.started) return;
    // The caret is the window's: it inverts the window's pixels, whatever drawing goes to.
    gdi::Dc window(&g.window_bitmap);
    window.InvertRect(
        gdi::Rect{t.caret.x, t.caret.y, t.caret.x + t.caret.width, t.caret.y + t.caret.height});
    t.caret.drawn = want;
    MarkWindowDirty(m);
}

void CreateCaret(Machine& m, int width, int height) {
    // The old caret is destroyed first so its inverted pixels are restored. The new caret starts
    // hidden with its size clamped to 0..4096; OpCaretCreate shows it.
    DestroyCaret(m);
    TextState& t = Text(m);
    t.caret.exists = true;
    t.caret.width = std::clamp(width, 0, 4096);
    t.caret.height = std::clamp(height, 0, 4096);
}

void MoveCaret(Machine& m, int x, int y) {
    TextState& t = Text(m);
    // The old visibility is saved first because ShowCaret(false) clears it; the caret is hidden at
    // its old place and reappears only if it was visible.
    const bool was = t.caret.visible;
    ShowCaret(m, false);
    t.caret.x = x;
    t.caret.y = y;
    if (was) ShowCaret(m, true);
}

void DestroyCaret(Machine& m) {
    TextState& t = Text(m);
    // The caret is un-inverted before the record is reset; reset first, its pixels would stay
    // inverted.
    ShowCaret(m, false);
    t.caret = Caret{};
}

int LineStep(Machine& m) {
    TextState& t = Text(m);
    // The line height plus TEXTLOFS: 16 + (-2) steps 14 pixels. With no slot record, the drawing
    // font's height is used.
    if (const FontRecord* rec = t.Current()) return rec->line_height + rec->line_offset;
    return DrawingFont(m).Metrics().height;
}

// --- public -------------------------------------------------------------------------------

gdi::Point TextOut(gdi::Dc& dc, platform::Font& font, int x, int y, std::string_view text,
                   int char_extra) {
    // Empty text draws nothing and returns (0, 0). Layout gives the advance for the background and
    // the end offset, which is returned relative to the start so DrawText can step by it.
    if (text.empty()) return {};
    const int escapement = font.Request().escapement;
    platform::GlyphRun run;
    font.Layout(text, run, char_extra);
    if (dc.bitmap() != nullptr && !dc.bitmap()->empty()) {
        // The background is filled before the glyphs so the glyphs land on top of it. The coverage
        // origin places the glyph image's top-left relative to the reference point.
        if (dc.bk_mode() == gdi::BkMode::kOpaque) {
            FillCell(dc, x, y, run.advance, font.Metrics().height, escapement);
        }
        platform::CoverageBitmap cov;
        font.RenderLine(text, cov, char_extra);
        BlendCoverage(dc, cov, x - cov.origin_x, y - cov.origin_y);
    }
    return gdi::Point{run.end_x, run.end_y};
}

bool HasCurrentFont(Machine& m) {
    const FontRecord* rec = Text(m).Current();
    return rec && rec->font;
}

int TextWidth(Machine& m, std::string_view text) {
    return DrawingFont(m).TextWidth(text, Text(m).char_extra);
}

int FontHeight(Machine& m) {
    const FontRecord* rec = Text(m).Current();
    // Gives the slot's recorded height, or 0 when there is no slot record, even when some font is
    // selected.
    return rec ? rec->height : 0;
}

int FontExternalLeading(Machine& m) {
    return DrawingFont(m).Metrics().external_leading;
}

void DrawTextAtOnce(Machine& m, int x, int y, std::string_view text) {
    TextOut(DrawDc(m), DrawingFont(m), x, y, text, Text(m).char_extra);
    DrawingDone(m);
}

void DrawText(Machine& m, int x, int y, std::string_view text) {
    TextState& t = Text(m);
    const FontRecord* rec = t.Current();
    // Style 0 draws at once, 2 draws nothing, 3 is typewriter with a shadow, and any other
    // non-zero style is a plain typewriter. rec is non-null whenever style is non-zero.
    const int style = rec ? rec->style : 0;
    if (style == 0) {
        DrawTextAtOnce(m, x, y, text);
        return;
    }
    if (style == 2) return;
    gdi::Dc& dc = DrawDc(m);
    platform::Font& font = DrawingFont(m);
    const uint32_t delay = rec->speed * kStyleDelayFactor;
    // Typewriter: character by character from the surface's current position, which
    // follows the text (as text alignment with position update does).
    dc.MoveTo(x, y);
    for (size_t i = 0; i < text.size(); ++i) {
        const std::string_view one = text.substr(i, 1);
        const gdi::Point at = dc.current_position();
        if (style == 3) {
            // The shadow keeps the same offset from every character.
            dc.SetTextColor(rec->back_color);
            TextOut(dc, font, at.x + rec->shadow_dx, at.y + rec->shadow_dy, one, t.char_extra);
            dc.SetTextColor(rec->text_color);
        }
        const gdi::Point step = TextOut(dc, font, at.x, at.y, one, t.char_extra);
        // The next character starts where this one's run ended, so TEXTCOFS spacing and escapement
        // carry through the loop.
        dc.MoveTo(at.x + step.x, at.y + step.y);
        DrawingDone(m);
        Present(m);
        EffectDelay(m, delay);
        // When the machine stops, the rest of the string stays undrawn.
        if (!m.running()) break;
    }
}

// --- commands ------------------------------------------------------------------------------

namespace {

bool SelectFont(Machine& m, int n) {
    TextState& t = Text(m);
    // `current` changes even when the slot is empty, and the previously selected font stays in
    // use. Slot 0 fails silently; any other slot raises kErrFontNotLoaded.
    t.current = n;
    FontRecord* rec = t.Current();
    if (!rec || !rec->font) {
        if (n != 0) interp::SetRuntimeError(m, kErrFontNotLoaded);
        return false;
    }
    ApplySlot(m, *rec);
    return true;
}

gdi::Color ReadColor(Machine& m) {
    return ResolveColor(m, static_cast<uint32_t>(interp::ReadInt(m)));
}

void OpPrint(Machine& m) {
    CountedString s;
    interp::ReadString(m, s);
    GraphicsState& g = G(m);
    DrawText(m, g.cursor_x, g.cursor_y, s.view());
    // PRINT moves the cursor right by the text width; PRINTLN below moves it down by LineStep and
    // leaves x alone.
    g.cursor_x += TextWidth(m, s.view());
}

void OpPrintLn(Machine& m) {
    CountedString s;
    interp::ReadString(m, s);
    GraphicsState& g = G(m);
    DrawText(m, g.cursor_x, g.cursor_y, s.view());
    g.cursor_y += LineStep(m);
}

void OpPrintAt(Machine& m) {
    const int x = interp::ReadInt(m);
    const int y = interp::ReadInt(m);
    CountedString s;
    interp::ReadString(m, s);
    DrawText(m, x, y, s.view());
}

void OpPrintC(Machine& m) {
    const int x = interp::ReadInt(m);
    const int y = interp::ReadInt(m);
    CountedString s;
    interp::ReadString(m, s);
    // Centring example: x = 100, width 40, y = 50, height 16 give left 80 and top 42. Both the
    // cursor and the DC position are set to that corner.
    const int left = x - TextWidth(m, s.view()) / 2;
    const int top = y - FontHeight(m) / 2;
    DrawText(m, left, top, s.view());
    GraphicsState& g = G(m);
    g.cursor_x = left;
    g.cursor_y = top;
    DrawDc(m).MoveTo(left, top);
}

void OpPrintR(Machine& m) {
    const int x = interp::ReadInt(m);
    const int y = interp::ReadInt(m);
    CountedString s;
    interp::ReadString(m, s);
    // The text ends at x: its left edge is x minus its width.
    DrawText(m, x - TextWidth(m, s.view()), y, s.view());
}

void OpFont(Machine& m) {
    // The slot number is clamped into range; selecting the current slot again does nothing.
    const int n = interp::ReadIntClamped(m, 0, kFontSlots - 1);
    if (n == Text(m).current) return;
    SelectFont(m, n);
}

void OpSysFont(Machine& m) {
    // Both operands are read before the range check so the operand stream stays in step; a size
    // outside 0..10 is ignored.
    const int size = interp::ReadWord(m);
    const bool transparent = interp::ReadWord(m) != 0;
    if (size < 0 || size > 10) return;
    MakeSystemFont(m, size, transparent);
}

// Every new typeface slot starts black on white and transparent, whatever the slot held before,
// and becomes the current slot.
void MakeTypefaceSlot(Machine& m, int n, platform::FontSpec wanted) {
    FontRecord& rec = PrepareSlot(m, n);
    rec.font = CreateFont(m, std::move(wanted));
    rec.text_color = Black();
    rec.back_color = White();
    rec.back_mode = gdi::BkMode::kTransparent;
    SelectFont(m, n);
}

struct TypefaceOperands {
    platform::FontSpec wanted;
    int slot = 0;
};

TypefaceOperands ReadTypeface(Machine& m) {
    // The operands come in the order face, slot, height, width, weight. Heights and widths are
    // capped at kMaxFontHeight, and weight 7 becomes 700.
    TypefaceOperands o;
    CountedString face;
    interp::ReadString(m, face);
    o.wanted.face = face.str();
    o.slot = interp::ReadNat(m);
    o.wanted.height = std::min(interp::ReadNat(m), platform::kMaxFontHeight);
    o.wanted.width = std::min(interp::ReadNat(m), platform::kMaxFontHeight);
    o.wanted.weight = std::clamp(interp::ReadNat(m), 0, 9) * 100;
    return o;
}

void OpReadWinFont(Machine& m) {
    TypefaceOperands o = ReadTypeface(m);
    o.wanted.italic = std::clamp(interp::ReadNat(m), 0, 1) == 1;
    // Slot 0 belongs to SYSFONT. The slot is checked only after every operand has been read.
    if (o.slot < 1 || o.slot >= kFontSlots) return;
    MakeTypefaceSlot(m, o.slot, std::move(o.wanted));
}

void OpReadWinFontEx(Machine& m) {
    TypefaceOperands o = ReadTypeface(m);
    // C++ % keeps the sign: 4500 gives 900 and -900 stays -900.
    o.wanted.escapement = interp::ReadInt(m) % 3600;
    const int style = interp::ReadInt(m);
    // Style bits: 1 italic, 2 underline, 4 strike-out. For example, 5 gives italic with
    // strike-out.
    o.wanted.italic = (style & 1) != 0;
    o.wanted.underline = (style & 2) != 0;
    o.wanted.strike_out = (style & 4) != 0;
    if (o.slot < 1 || o.slot >= kFontSlots) return;
    MakeTypefaceSlot(m, o.slot, std::move(o.wanted));
}

void OpFontSmooth(Machine& m) {
    const bool on = interp::ReadSwitch(m);
    // Without a current slot record the command changes nothing, not even the global switch.
    if (FontRecord* rec = Text(m).Current()) {
        rec->smoothing = on;
        SetSmoothingSwitch(m, on);
    }
}

void OpReadFont(Machine& m) {
    const int n = interp::ReadWord(m);
    // Bitmap font files are not supported; the name is only taken off the operands.
    if (n >= 1 && n < kFontSlots) {
        CountedString name;
        interp::ReadString(m, name);
    }
}

void OpCloseFont(Machine& m) {
    const int n = interp::ReadWord(m);
    // Slot 0 cannot be closed. Closing the current slot falls back to slot 0, which raises no
    // error even if it has no font.
    if (n <= 0 || n >= kFontSlots) return;
    TextState& t = Text(m);
    auto& slot = t.slots[static_cast<size_t>(n)];
    if (slot) ReleaseFontObject(m, *slot);
    slot.reset();
    if (t.current == n) SelectFont(m, 0);
}

void OpWriteStyle(Machine& m) {
    const int s = interp::ReadWord(m);
    // Only the low two bits count: 5 gives style 1.
    if (FontRecord* rec = Text(m).Current()) rec->style = s & 3;
}

void OpTextColor(Machine& m) {
    const gdi::Color c = ReadColor(m);
    if (FontRecord* rec = Text(m).Current()) {
        // Both the record and the live DC change: the record so the colour is reapplied on later
        // selections and surface changes, the DC so it takes effect at once.
        rec->text_color = c;
        DrawDc(m).SetTextColor(c);
    }
}

void OpTextBColor(Machine& m) {
    const gdi::Color c = ReadColor(m);
    if (FontRecord* rec = Text(m).Current()) {
        rec->back_color = c;
        DrawDc(m).SetBkColor(c);
    }
}

void OpTextTrnsp(Machine& m) {
    const bool on = interp::ReadInt(m) != 0;
    if (FontRecord* rec = Text(m).Current()) {
        // Any non-zero operand makes the background transparent.
        rec->back_mode = on ? gdi::BkMode::kTransparent : gdi::BkMode::kOpaque;
        DrawDc(m).SetBkMode(rec->back_mode);
    }
}

void OpTextSpeed(Machine& m) {
    const int s = interp::ReadNat(m);
    // Stored raw and multiplied by kStyleDelayFactor only when a typewriter run draws.
    if (FontRecord* rec = Text(m).Current()) rec->speed = static_cast<uint32_t>(s);
}

void OpTextShadow(Machine& m) {
    // Both offsets are clamped to -128..127 and are used only by style 3.
    const int dx = interp::ReadIntClamped(m, -128, 127);
    const int dy = interp::ReadIntClamped(m, -128, 127);
    if (FontRecord* rec = Text(m).Current()) {
        rec->shadow_dx = dx;
        rec->shadow_dy = dy;
    }
}

void OpTextLOfs(Machine& m) {
    const int d = interp::ReadIntClamped(m, -128, 127);
    if (FontRecord* rec = Text(m).Current()) rec->line_offset = d;
}

void OpTextCOfs(Machine& m) {
    const int d = interp::ReadIntClamped(m, -128, 127);
    if (FontRecord* rec = Text(m).Current()) {
        // Both the slot record and the live spacing that TextOut and TextWidth read are set.
        rec->char_extra = d;
        Text(m).char_extra = d;
    }
}

void OpTextW(Machine& m) {
    CountedString s;
    interp::ReadString(m, s);
    const interp::Ref v = interp::ReadRef(m);
    // The width is measured with the drawing font and includes the current character spacing.
    StoreInt(m, v, TextWidth(m, s.view()));
}

void OpTextH(Machine& m) {
    StoreInt(m, interp::ReadRef(m), FontHeight(m));
}

// PRINTTEXT of a text field: `count` elements from `first`, one per line.
void PrintTextField(Machine& m, int field, int x, int y, int first, int count, bool opaque) {
    // The index is rebased by field_base; with base 1, element 1 is stored index 0. All `count`
    // elements must lie inside the field, or kErrTextIndex is raised.
    interp::TextField* f = interp::FindTextField(m, field);
    if (!f || !f->storage) {
        interp::SetRuntimeError(m, kErrNotDimensioned);
        return;
    }
    const int64_t from = int64_t{first} - m.values.field_base;
    if (from < 0 || from + count > static_cast<int64_t>(f->count)) {
        interp::SetRuntimeError(m, kErrTextIndex);
        return;
    }
    GraphicsState& g = G(m);
    // OpPrintText has already checked that the current slot has a font, so Current() is non-null
    // here.
    const FontRecord& rec = *Text(m).Current();
    const int step = rec.line_height + rec.line_offset;
    gdi::Dc& dc = DrawDc(m);
    g.cursor_x = x;
    g.cursor_y = y;
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = interp::TextElement(m, field, int64_t{first} + i);
        if (!e) return;
        // Each element holds a length byte followed by the characters; the length is capped at the
        // field width and at 255.
        const size_t length = std::min<size_t>({e[0], f->width, 255});
        if (opaque) {
            // The background band runs from x to the right edge of the drawing surface; std::max
            // keeps it empty when x is beyond that edge.
            dc.FillRect(gdi::Rect{x, g.cursor_y, std::max(x, DrawWidth(m)), g.cursor_y + step},
                        gdi::Brush::Solid(rec.back_color));
        }
        DrawTextAtOnce(m, x, g.cursor_y,
                       std::string_view(reinterpret_cast<const char*>(e + 1), length));
        g.cursor_x = x;
        g.cursor_y += step;
        // The loop stops once the cursor passes the last pixel row; the cursor is left at the line
        // after the last one drawn.
        if (g.cursor_y > DrawHeight(m) - 1) break;
    }
    DrawingDone(m);
}

// PRINTTEXT of a string list: the list's own rules (font height plus external leading per
// line, the background box only as wide as the text, tabs as 16 blanks).
void PrintList(Machine& m, int list, int x, int y, int first, int count, bool opaque) {
    // Unlike the field variant, this leaves the cursor unchanged and uses the DC's background
    // colour, captured once before the loop.
    if (count < 1 || !m.lists) return;
    const int step = FontHeight(m) + FontExternalLeading(m);
    gdi::Dc& dc = DrawDc(m);
    const gdi::Brush back = gdi::Brush::Solid(dc.bk_color());
    CountedString entry;
    for (int i = 0; i < count; ++i) {
        // A failed read, for example past the end of the list, ends printing without an error.
        if (!m.lists->ReadEntry(m, list, static_cast<uint32_t>(first + i), entry)) break;
        std::string line;
        for (char c : entry.view()) {
            if (c == '\t')
                line.append(16, ' ');
            else
                line.push_back(c);
        }
        if (opaque) {
            dc.FillRect(gdi::Rect{x, y, x + TextWidth(m, line), y + step}, back);
        }
        DrawTextAtOnce(m, x, y, line);
        y += step;
        if (y > DrawHeight(m) - 1) break;
    }
}

void OpPrintText(Machine& m) {
    // All operands are read before the font check, so a failed command still consumes its
    // operands.
    const interp::Ref a = interp::ReadRef(m);
    const int x = interp::ReadInt(m);
    const int y = interp::ReadInt(m);
    const int first = interp::ReadNat(m);
    const int count = interp::ReadNat(m);
    const bool opaque = interp::ReadWord(m) >= 1;
    if (!HasCurrentFont(m)) {
        interp::SetRuntimeError(m, kErrFontNotLoaded);
        return;
    }
    if (a.kind == progfile::OperandKind::kStringList) {
        PrintList(m, a.number, x, y, first, count, opaque);
    } else {
        PrintTextField(m, a.number, x, y, first, count, opaque);
    }
}

void OpCaretCreate(Machine& m) {
    const int w = interp::ReadNat(m);
    const int h = interp::ReadNat(m);
    CreateCaret(m, w, h);
    // A newly created caret is shown at once, at the position of the previous caret record being
    // reset, which is (0, 0).
    ShowCaret(m, true);
}

void OpCaretShow(Machine& m) {
    ShowCaret(m, interp::ReadSwitch(m));
}

void OpCaretMove(Machine& m) {
    const int x = interp::ReadInt(m);
    const int y = interp::ReadInt(m);
    MoveCaret(m, x, y);
}

void OpHeadline(Machine& m) {
    CountedString s;
    interp::ReadString(m, s);
    // The title is converted from Windows-1252 to UTF-8; without a window system the command does
    // nothing.
    if (m.window && m.window->ws) m.window->ws->SetTitle(Cp1252ToUtf8(s.view()));
}

// The printer gets whole jobs: what LPRINT and LPRINTLN write is collected and handed to
// the spooler at a form feed and at the end of the run, so a listing is one job and not
// one page per line. Whether there is a printer at all is checked at every command.
void SubmitPrintJob(Machine& m) {
    TextState& t = Text(m);
    // The job is cleared even when printing fails, so failed data is not sent again with the next
    // job.
    if (t.printer_job.empty()) return;
    const platform::PrintResult r = platform::PrintBytes(t.printer_job);
    t.printer_job.clear();
    if (r != platform::PrintResult::kOk) interp::SetFileError(m, kPrinterNotReady);
}

void Lprint(Machine& m, bool line_end) {
    CountedString s;
    interp::ReadString(m, s);
    // The file name is set before the printer check so that a not-ready error names LPT1.
    m.err.last_file_name = "LPT1";
    if (!platform::PrinterPresent()) {
        interp::SetFileError(m, kPrinterNotReady);
        return;
    }
    TextState& t = Text(m);
    // The spooler reads text as UTF-8; the program's text is Windows-1252.
    t.printer_job += Cp1252ToUtf8(s.view());
    if (line_end) t.printer_job += '\n';
    // A form feed anywhere in the string submits the whole job, including any text after the form
    // feed.
    if (s.view().find('\f') != std::string_view::npos) SubmitPrintJob(m);
}

void OpLprint(Machine& m) {
    Lprint(m, false);
}

void OpLprintLn(Machine& m) {
    Lprint(m, true);
}

}  // namespace

void RegisterTextCommands(interp::DispatchTable& t) {
    using progfile::Op;
    // EDITLINE's handler comes from editline.cpp but is registered in this same table.
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::WRITESTYLE, OpWriteStyle},
        {Op::PRINTLN, OpPrintLn},
        {Op::PRINTAT, OpPrintAt},
        {Op::FONT, OpFont},
        {Op::TEXTCOLOR, OpTextColor},
        {Op::TEXTBCOLOR, OpTextBColor},
        {Op::TEXTSPEED, OpTextSpeed},
        {Op::TEXTTRNSP, OpTextTrnsp},
        {Op::TEXTSHADOW, OpTextShadow},
        {Op::TEXTLOFS, OpTextLOfs},
        {Op::READFONT, OpReadFont},
        {Op::PRINTR, OpPrintR},
        {Op::PRINTTEXT, OpPrintText},
        {Op::TEXTCOFS, OpTextCOfs},
        {Op::TEXTW, OpTextW},
        {Op::PRINT, OpPrint},
        {Op::SYSFONT, OpSysFont},
        {Op::EDITLINE, OpEditLine},
        {Op::TEXTH, OpTextH},
        {Op::PRINTC, OpPrintC},
        {Op::CLOSEFONT, OpCloseFont},
        {Op::LPRINT, OpLprint},
        {Op::FONTSMOOTH, OpFontSmooth},
        {Op::LPRINTLN, OpLprintLn},
        {Op::HEADLINE, OpHeadline},
        {Op::READWINFONT, OpReadWinFont},
        {Op::READWINFONTEX, OpReadWinFontEx},
        {Op::CARETCREATE, OpCaretCreate},
        {Op::CARETSHOW, OpCaretShow},
        {Op::CARETMOVE, OpCaretMove},
    };
    t.Register(kCommands);
}

void InstallText(Machine& m) {
    // Must run before any other text function, because Text asserts that this state exists. The
    // hook lets surface changes reapply the current slot through ReselectHook.
    G(m).text = std::make_unique<TextState>();
    Hooks(m).select_text_font = ReselectHook;
}

void TextWindowCreated(Machine& m) {
    // Slot 0 gets the system font, opaque, selected: on first use (see Text). Until then
    // the surfaces' own start attributes, black on white and opaque, are the slot's.
    TextState& t = Text(m);
    t.current = 0;
    t.start_font_due = true;
}

void ReleaseText(Machine& m) {
    if (!m.graphics || !m.graphics->text) return;
    // The flag is cleared first so the Text calls inside SubmitPrintJob and DestroyCaret do not
    // build a font during teardown. The hook is removed before the state is freed so no surface
    // change can reach the freed state.
    m.graphics->text->start_font_due = false;
    SubmitPrintJob(m);
    DestroyCaret(m);
    Hooks(m).select_text_font = nullptr;
    m.graphics->text.reset();
}

}  // namespace korvel::graphics
