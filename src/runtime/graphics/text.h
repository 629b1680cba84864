// Text on the drawing surface: the 17 font slots with their text attributes, the PRINT
// family, the TEXT... commands, EDITLINE, the text caret, HEADLINE and the line printer.
//
// The surface has no font object of its own (the software GDI knows nothing of typefaces),
// so the font "selected into the surface" lives here, together with the character spacing;
// the colours and the background mode are the surface DC's own text attributes, exactly
// the ones TextOut would use, so anything else that sets them (mono blits) agrees with text.
//
// Drawing rules. Text is placed by the top-left corner of its first character cell.
// Glyph coverage is blended over the destination in the text colour on 32-bit targets; on
// 8-bit (and 1-bit) targets a pixel is set when its coverage is at least 128, the way the
// 256-colour display draws mono text. An opaque background fills the text's cell extent
// (rotated with the escapement) with the background colour before the glyphs. The surface's
// clip region holds for both.
#pragma once

#include <string_view>

#include "interp/engine.h"
#include "interp/machine.h"
#include "platform/gdi/dc.h"
#include "progfile/runtime_errors.h"

namespace korvel::platform {
class Font;
}

namespace korvel::graphics {

inline constexpr int kFontSlots = 17;
using progfile::kErrFontNotLoaded;
using progfile::kErrNotDimensioned;
using progfile::kErrTextIndex;

// --- component (called from the graphics component's own entry points) -----------------
void RegisterTextCommands(interp::DispatchTable& table);
void InstallText(interp::Machine& m);        // after the graphics state exists
void TextWindowCreated(interp::Machine& m);  // slot 0 = SYSFONT 0, opaque, selected
void ReleaseText(interp::Machine& m);        // before the graphics state goes

// --- for the other graphics parts (buttons, string lists) --------------------------------
// True when the current slot holds a font.
bool HasCurrentFont(interp::Machine& m);
// Width of the text with the surface's font and character spacing.
int TextWidth(interp::Machine& m, std::string_view cp1252);
// The current slot's cell height; 0 when no slot font is current.
int FontHeight(interp::Machine& m);
// The selected font's external leading (recommended extra line spacing).
int FontExternalLeading(interp::Machine& m);
// The text by the current slot's writing style (typewriter, shadow, nothing).
void DrawText(interp::Machine& m, int x, int y, std::string_view cp1252);
// The text in one call, whatever the writing style.
void DrawTextAtOnce(interp::Machine& m, int x, int y, std::string_view cp1252);

// The software raster's TextOut: draws one line of text with `font` into `dc` at (x, y)
// with the DC's text colour, background colour and background mode and `char_extra` pixels
// after each character; returns the pen movement (end_x, end_y) relative to (x, y).
platform::gdi::Point TextOut(platform::gdi::Dc& dc, platform::Font& font, int x, int y,
                             std::string_view cp1252, int char_extra);

}  // namespace korvel::graphics
