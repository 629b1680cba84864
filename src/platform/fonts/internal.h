// Private to the font layer: the FreeType and fontconfig state behind fonts.h.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fonts.h"

namespace korvel::platform::fonts_detail {

// FreeType and fontconfig are opened on the first font, not linked: loading them and the
// libraries under them (expat, libpng, zlib, brotli) at start would cost every run, text
// or not, more than a short program takes. Calls go through this table.
struct FontLibs {
#define KORVEL_FREETYPE_FUNCTION(name) decltype(&::name) name = nullptr;
#define KORVEL_FONTCONFIG_FUNCTION(name) decltype(&::name) name = nullptr;
#include "platform/fonts/functions.def"
#undef KORVEL_FREETYPE_FUNCTION
#undef KORVEL_FONTCONFIG_FUNCTION
};

// Opens both libraries once. Null, with the reason printed once on standard error, when
// either is missing: fonts then measure sensibly and draw nothing.
const FontLibs* OpenFontLibs();
// The table, for code that holds a FreeType or fontconfig object and so knows it is open.
const FontLibs& Lib();

// Design size of a Windows bitmap font we stand in for with a monospaced outline face.
struct RasterAlias {
    int cell_height = 0;
    int cell_width = 0;
};

// What fontconfig chose for a name, weight and slant.
struct ResolvedFace {
    std::string file;  // empty: nothing loadable on this system
    int index = 0;
    std::string family;
    bool bold_face = false;    // the face itself is bold: no emboldening needed
    bool italic_face = false;  // the face itself slants: no shear needed
    std::optional<RasterAlias> alias;
};

// A face's measurements in design units, read once when the face is opened.
struct FaceDesign {
    int units_per_em = 1000;
    int win_ascent = 800;
    int win_descent = 200;
    int hhea_ascender = 800;
    int hhea_descender = -200;
    int hhea_line_gap = 0;
    int avg_char_width = 500;  // weighted lower-case average (see fonts.h)
    int max_advance = 1000;
    int mono_advance = 600;  // advance of '0', the pitch of a monospaced face
    int underline_center = -100;
    int underline_thickness = 50;
    int strikeout_position = 260;  // top of the stroke above the baseline
    int strikeout_size = 50;
    bool fixed_pitch = false;
};

FaceDesign MeasureFace(FT_Face face);

// Everything that follows from a font request and a face before any glyph is touched.
struct Sizing {
    TextMetrics metrics;
    int em = 1;              // vertical pixels per em
    double x_ppem = 1.0;     // horizontal pixels per em (differs with a requested width)
    int forced_advance = 0;  // raster aliases: every character advances by this
    int bold_extra = 0;      // synthetic bold: outline widening and extra advance, pixels
};

Sizing ComputeSizing(const FaceDesign& design, const FontSpec& wanted, const RasterAlias* alias,
                     bool synthetic_bold);

// Clamps and defaults shared by sizing and resolution.
int NormalizedWeight(int weight);

struct FaceRecord {
    FT_Face face = nullptr;
    FaceDesign design;
    bool symbol_cmap = false;  // glyphs sit at U+F000 + byte (Windows symbol fonts)
};

}  // namespace korvel::platform::fonts_detail

namespace korvel::platform {

struct FontLibrary::State {
    FT_Library ft = nullptr;
    FcConfig* fc = nullptr;
    std::map<std::string, std::unique_ptr<fonts_detail::FaceRecord>> faces;  // "file#index"
    std::map<std::string, fonts_detail::ResolvedFace> resolved;              // "NAME|weight|italic"

    State();
    ~State();
    fonts_detail::ResolvedFace Resolve(std::string_view cp1252_name, int weight, bool italic);
    // The opened face for a resolution, nullptr when FreeType cannot use the file.
    fonts_detail::FaceRecord* Open(const std::string& file, int index);

  private:
    std::optional<fonts_detail::ResolvedFace> Match(const char* family, int weight, bool italic,
                                                    bool accept_any);
};

struct Font::Impl {
    struct CachedGlyph {
        Glyph glyph;
        std::vector<uint8_t> pixels;
        bool ready = false;
    };

    std::shared_ptr<FontLibrary::State> library;  // keeps FreeType alive while we live
    fonts_detail::FaceRecord* face = nullptr;     // owned by the library state
    FT_Size size = nullptr;
    FontSpec wanted;
    std::string family;
    fonts_detail::Sizing sizing;
    bool synthetic_italic = false;
    bool raster_alias = false;
    bool antialiased = true;
    bool rotated = false;
    double cos_a = 1.0;
    double sin_a = 0.0;
    std::array<int, 256> advances;
    std::array<std::array<CachedGlyph, 256>, 2> cache;  // [antialiased][byte]
    int rasterized = 0;
    GlyphRun run;                  // RenderLine's layout, kept for its storage
    std::vector<uint8_t> scratch;  // RenderLine's decoration raster

    Impl() { advances.fill(-1); }
    ~Impl() {
        if (size) fonts_detail::Lib().FT_Done_Size(size);
    }

    bool Activate() const {
        return face && size && fonts_detail::Lib().FT_Activate_Size(size) == 0;
    }
    FT_UInt GlyphIndex(uint8_t c) const;
    int Advance(uint8_t c);
    const Glyph& GetGlyph(uint8_t c);
    int PenX(long along) const;
    int PenY(long along) const;
    void Layout(std::string_view text, GlyphRun& out, int char_extra);
    void RenderLine(std::string_view text, CoverageBitmap& out, int char_extra);
};

}  // namespace korvel::platform
