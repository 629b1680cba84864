// Fonts for the text runtime: a GDI-like font object built on FreeType and fontconfig,
// measured the way Windows measures TrueType fonts and rasterised into plain coverage
// bitmaps, so the software raster can draw text with any colour, background mode and
// clip region without knowing anything about typefaces.
//
// Face resolution. Programs name Windows typefaces. Names are compared case-insensitively
// and mapped to installed faces with the same advance widths where one exists:
//   ARIAL, HELVETICA, MS SANS SERIF      -> Liberation Sans (Arimo)
//   ARIAL NARROW                         -> Liberation Sans Narrow
//   TIMES NEW ROMAN, TIMES               -> Liberation Serif (Tinos)
//   COURIER NEW, COURIER                 -> Liberation Mono (Cousine)
//   VERDANA, TAHOMA                      -> DejaVu Sans
//   LUCIDA CONSOLE                       -> DejaVu Sans Mono
//   FIXEDSYS, SYSTEM, TERMINAL           -> DejaVu Sans Mono (Liberation Mono) as a raster alias
// Every other name goes to fontconfig as it is and takes fontconfig's best match, so
// creating a font always succeeds. Bold (weight >= 600) and italic pick the family's bold
// and italic faces; when the family has none, the glyph outlines are emboldened (by
// max(1, em / 24) pixels, advance widened by the same amount) or slanted (by 0.21).
//
// Raster aliases. FIXEDSYS, SYSTEM and TERMINAL are bitmap fonts on Windows with one design
// size each (Fixedsys 8 x 15, System 8 x 16, Terminal 8 x 12 pixels). Windows never shrinks
// a bitmap font and enlarges it only by whole multiples, so any request below the design
// height gets the design size; we do the same: the cell height is k times the design height
// (k = the requested height divided by the design height, rounded, at least 1) and every
// character advances by exactly k times the design width. The monospaced outline face is
// scaled to fill that cell. Windows never smooths bitmap fonts, so these are always drawn
// monochrome (Antialiased() says false whatever was asked).
//
// Metrics (all in pixels, from the face's OS/2 table; hhea when OS/2 lacks them):
//   em             the glyph scale. Height < 0: em = -height (character height). Height > 0:
//                  em = round(height * unitsPerEm / (winAscent + winDescent)), the cell
//                  height being the requested one. Height 0 asks for the default cell
//                  height of 16. Heights are clamped to kMaxFontHeight.
//   ascent         round(winAscent * scale); for height > 0 scale = height / (winAscent +
//                  winDescent) and descent = height - ascent, so the cell is exactly the
//                  request; for height < 0 descent = round(winDescent * em / unitsPerEm).
//   height         ascent + descent, the cell height (the line pitch without leading).
//   internal_leading  height - em (never negative).
//   external_leading  max(0, lineGap - ((winAscent + winDescent) - (ascender - descender)))
//                  from hhea, scaled: the extra line spacing Windows recommends.
//   ave_char_width the weighted average of the lower-case letters and the space (the
//                  classic OS/2 xAvgCharWidth definition, which is what Windows reports
//                  for Arial; recomputed because newer fonts store a plain average there).
//                  Width > 0 in the request scales glyphs horizontally so that this average
//                  equals the requested width; width 0 keeps the design aspect.
//   max_char_width hhea advanceWidthMax, scaled horizontally.
// Advance widths are the design advances scaled and rounded to whole pixels: a metric-
// compatible face shares its design widths with the Windows font it replaces, but not its
// hinting, whose widths drift by a pixel or two. They are the same whether the font is drawn
// antialiased or not, so text widths never change with the smoothing switch. Smoothed
// glyphs are hinted vertically only; monochrome glyphs up to 24 pixels per em get the
// face's full hinting, which keeps one-pixel stems even. There is no kerning, as in TextOut.
// Windows-1252 bytes are mapped to Unicode for glyph lookup; characters the face lacks draw its
// default glyph (.notdef).
//
// Positioning (TA_TOP | TA_LEFT): the reference point of a run is the top-left corner of
// its first character cell. The baseline lies `ascent` pixels below it: rows 0 .. ascent-1
// of the cell are above the baseline, rows ascent .. height-1 below. The pen starts at the
// reference point and moves by each character's advance (plus the caller's extra spacing).
// Underline: rows underline_top .. underline_top + underline_thickness - 1 of the cell,
// from the post table's underline position, kept below the baseline and inside the cell when
// the descent allows. Strike-out: rows strikeout_top.. from the OS/2 strike-out position,
// above the baseline. Both span the whole advance of the run.
//
// Escapement (tenths of a degree, counter-clockwise as seen on screen) rotates the whole
// run, glyphs and their cells, about the reference point; advances are measured along the
// rotated baseline, so a run of width w ends at (w cos a, -w sin a) from the reference point.
//
// Coverage is 8-bit: 0 = background, 255 = fully inside a glyph. Antialiased fonts give
// intermediate values on edges; fonts created with antialiased = false give only 0 and 255.
//
// Threading: a FontLibrary and the fonts it created are used by one thread at a time (they
// share FreeType faces). Fonts keep the library's internals alive, so a Font may outlive
// the FontLibrary object that made it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform {

// Heights (and widths) beyond this are clamped: glyph bitmaps grow with the square of it.
inline constexpr int kMaxFontHeight = 1000;
// The cell height asked for by height 0 ("any reasonable size").
inline constexpr int kDefaultFontHeight = 16;

// What a program asks for, with the meaning of a Windows LOGFONT.
struct FontSpec {
    std::string face;  // Windows-1252 typeface name, any case ("ARIAL", "FIXEDSYS", ...)
    int height = 0;    // < 0: character height (em), > 0: cell height, 0: default
    int width = 0;     // average character width; 0 = the face's own aspect
    int weight = 400;  // 100..900 (0 = 400); >= 600 is bold
    bool italic = false;
    bool underline = false;
    bool strike_out = false;
    int escapement = 0;  // tenths of a degree, counter-clockwise
    bool antialiased = true;
};

// The Windows TEXTMETRIC values the text runtime uses, plus where the decoration lines go.
struct TextMetrics {
    int height = 0;  // cell height = ascent + descent
    int ascent = 0;
    int descent = 0;
    int internal_leading = 0;
    int external_leading = 0;
    int ave_char_width = 0;
    int max_char_width = 0;
    int weight = 400;  // as requested (clamped), like tmWeight
    bool italic = false;
    bool fixed_pitch = false;
    int underline_top = 0;  // cell row of the underline's first row
    int underline_thickness = 1;
    int strikeout_top = 0;
    int strikeout_thickness = 1;
};

// One rasterised character. Its bitmap's top-left pixel lies at (pen_x + left, pen_y + top)
// where (pen_x, pen_y) is the top-left corner of the character's cell (rotated with the
// font's escapement). The coverage stays valid while the Font lives.
struct Glyph {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    const uint8_t* coverage = nullptr;  // width * height bytes, row after row
    int advance = 0;                    // pen movement along the baseline, in pixels
};

struct PlacedGlyph {
    const Glyph* glyph = nullptr;
    int pen_x = 0;  // the character cell's top-left corner relative to the reference point
    int pen_y = 0;
};

// A laid-out string: one entry per byte of the text, in order.
struct GlyphRun {
    std::vector<PlacedGlyph> glyphs;
    int advance = 0;  // total pen movement along the baseline (the text width)
    int end_x = 0;    // the pen after the last character, relative to the reference point
    int end_y = 0;
};

// A whole line of text as one coverage image. The reference point of the run lies at
// (origin_x, origin_y) inside it, so the caller draws it at (x - origin_x, y - origin_y).
// The image is the bounding box of the (rotated) cell extent, cell_width x cell_height,
// together with any glyph ink reaching beyond it (italic overhang, negative bearings),
// cut off 4096 pixels from the reference point in every direction (callers drawing text
// that large into a clipped surface can place the glyphs of Layout() themselves).
struct CoverageBitmap {
    int width = 0;
    int height = 0;
    int origin_x = 0;
    int origin_y = 0;
    int cell_width = 0;  // sum of the advances (the text width)
    int cell_height = 0;
    std::vector<uint8_t> coverage;  // width * height bytes, row after row

    uint8_t At(int x, int y) const {
        return coverage[static_cast<size_t>(y) * static_cast<size_t>(width) +
                        static_cast<size_t>(x)];
    }
};

class FontLibrary;

class Font {
  public:
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const FontSpec& Request() const;
    // The family actually used (UTF-8), e.g. "Liberation Sans"; empty when no face at all
    // could be loaded (the font then measures sensibly and draws nothing).
    const std::string& FamilyName() const;
    const TextMetrics& Metrics() const;

    // Advance of one Windows-1252 character, in pixels.
    int CharAdvance(uint8_t c);
    // Sum of the advances, plus char_extra after every character (SetTextCharacterExtra);
    // never negative.
    int TextWidth(std::string_view cp1252, int char_extra = 0);

    // The smoothing switch: changes how glyphs are drawn from now on, never their
    // advances. Glyphs of both kinds stay cached.
    bool Antialiased() const;
    void SetAntialiased(bool on);

    const Glyph& GetGlyph(uint8_t c);
    // Lays out the text into `out`, reusing its storage.
    void Layout(std::string_view cp1252, GlyphRun& out, int char_extra = 0);
    GlyphRun Layout(std::string_view cp1252, int char_extra = 0);
    // Rasterises the text with underline and strike-out into `out`, reusing its storage.
    // Empty text gives a 0 x 0 image.
    void RenderLine(std::string_view cp1252, CoverageBitmap& out, int char_extra = 0);

    // How many glyph images have been rasterised so far (each character once per
    // smoothing mode); lets callers and tests see that the cache works.
    int RasterizedGlyphCount() const;

    struct Impl;

  private:
    friend class FontLibrary;
    explicit Font(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class FontLibrary {
  public:
    FontLibrary();
    ~FontLibrary();
    FontLibrary(const FontLibrary&) = delete;
    FontLibrary& operator=(const FontLibrary&) = delete;

    // Never fails and never returns null: an unknown face name gets a substitute. The
    // first call starts FreeType and fontconfig.
    std::unique_ptr<Font> Create(const FontSpec& wanted);
    // Whether FreeType and fontconfig have been started (a font was created).
    bool Started() const { return state_ != nullptr; }

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// "FreeType x.y.z, fontconfig x.y.z" as built and linked, for --version.
std::string FontLibraryVersions();

}  // namespace korvel::platform
