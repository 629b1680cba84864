// Design measurements of a face and the Windows-style text metrics derived from them.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/fonts/internal.h"

namespace korvel::platform::fonts_detail {

namespace {

// Letter frequencies of the classic OS/2 xAvgCharWidth definition (they sum to 1000).
// Arial's table holds this weighted average and Windows reports it as tmAveCharWidth;
// recomputing it from the advance widths gives metric-compatible faces the same value.
constexpr int kLowerCaseWeights[26] = {64, 14, 27, 35, 100, 20, 14, 42, 63, 3,  6, 35, 20,
                                       56, 56, 17, 4,  49,  56, 71, 31, 10, 18, 3, 18, 2};
constexpr int kSpaceWeight = 166;

int Round(double v) {
    return static_cast<int>(std::lround(v));
}

// |v| clamped to 0..kMaxFontHeight without overflowing on INT_MIN.
int ClampedMagnitude(int v) {
    const int64_t m = v < 0 ? -static_cast<int64_t>(v) : v;
    return static_cast<int>(std::min<int64_t>(m, kMaxFontHeight));
}

// Advance in design units, or -1 when the face lacks the character.
int DesignAdvance(FT_Face face, FT_ULong code) {
    const FT_UInt glyph = Lib().FT_Get_Char_Index(face, code);
    FT_Fixed advance = 0;
    if (glyph == 0 || Lib().FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) return -1;
    return static_cast<int>(advance);
}

}  // namespace

int NormalizedWeight(int weight) {
    return weight <= 0 ? 400 : std::min(weight, 1000);
}

FaceDesign MeasureFace(FT_Face face) {
    FaceDesign d;
    d.units_per_em = face->units_per_EM > 0 ? face->units_per_EM : 2048;
    const int upem = d.units_per_em;

    auto* os2 = static_cast<TT_OS2*>(Lib().FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->version == 0xFFFF) os2 = nullptr;
    auto* hhea = static_cast<TT_HoriHeader*>(Lib().FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));

    d.hhea_ascender = hhea ? hhea->Ascender : face->ascender;
    d.hhea_descender = hhea ? hhea->Descender : face->descender;
    d.hhea_line_gap = hhea ? hhea->Line_Gap : 0;

    // Windows sizes cells by usWinAscent/usWinDescent; fonts without them (not made for
    // Windows) fall back to the typographic ascender and descender, then to the glyph box.
    if (os2 && os2->usWinAscent + os2->usWinDescent > 0) {
        d.win_ascent = os2->usWinAscent;
        d.win_descent = os2->usWinDescent;
    } else if (d.hhea_ascender - d.hhea_descender > 0) {
        d.win_ascent = d.hhea_ascender;
        d.win_descent = -d.hhea_descender;
    } else if (face->bbox.yMax - face->bbox.yMin > 0) {
        d.win_ascent = static_cast<int>(face->bbox.yMax);
        d.win_descent = static_cast<int>(-face->bbox.yMin);
    } else {
        d.win_ascent = upem * 4 / 5;
        d.win_descent = upem / 5;
    }

    d.max_advance = face->max_advance_width > 0 ? face->max_advance_width : upem;
    d.fixed_pitch = FT_IS_FIXED_WIDTH(face);

    long weighted = 0;
    bool complete = true;
    for (int i = 0; i < 26 && complete; ++i) {
        const int a = DesignAdvance(face, 'a' + i);
        complete = a >= 0;
        weighted += static_cast<long>(a) * kLowerCaseWeights[i];
    }
    const int space = DesignAdvance(face, ' ');
    if (complete && space >= 0) {
        weighted += static_cast<long>(space) * kSpaceWeight;
        d.avg_char_width = static_cast<int>(weighted / 1000);
    } else if (os2 && os2->xAvgCharWidth > 0) {
        d.avg_char_width = os2->xAvgCharWidth;
    } else {
        d.avg_char_width = upem / 2;
    }
    if (d.avg_char_width <= 0) d.avg_char_width = upem / 2;

    const int zero = DesignAdvance(face, '0');
    d.mono_advance = zero > 0 ? zero : std::max(1, d.avg_char_width);

    d.underline_thickness = face->underline_thickness > 0 ? face->underline_thickness : upem / 20;
    d.underline_center = face->underline_position != 0 ? face->underline_position : -upem / 10;
    if (os2 && os2->yStrikeoutSize > 0) {
        d.strikeout_size = os2->yStrikeoutSize;
        d.strikeout_position = os2->yStrikeoutPosition;
    } else {
        d.strikeout_size = d.underline_thickness;
        d.strikeout_position = upem * 26 / 100;
    }
    return d;
}

Sizing ComputeSizing(const FaceDesign& d, const FontSpec& wanted, const RasterAlias* alias,
                     bool synthetic_bold) {
    Sizing s;
    TextMetrics& m = s.metrics;
    const double upem = d.units_per_em;
    const double cell_units = std::max(1, d.win_ascent + d.win_descent);

    if (alias) {
        // A bitmap font comes only in whole multiples of its design size.
        const int requested =
            wanted.height == 0 ? alias->cell_height : ClampedMagnitude(wanted.height);
        const int max_k = std::max(1, kMaxFontHeight / alias->cell_height);
        const int k =
            std::clamp(Round(static_cast<double>(requested) / alias->cell_height), 1, max_k);
        const int cell = k * alias->cell_height;
        int kw = k;
        if (wanted.width != 0) {
            const int max_kw = std::max(1, kMaxFontHeight / alias->cell_width);
            kw = std::clamp(
                Round(static_cast<double>(ClampedMagnitude(wanted.width)) / alias->cell_width), 1,
                max_kw);
        }
        const int cell_w = kw * alias->cell_width;
        s.em = std::max(1, Round(cell * upem / cell_units));
        m.ascent = Round(d.win_ascent * cell / cell_units);
        m.descent = cell - m.ascent;
        s.x_ppem = cell_w * upem / std::max(1, d.mono_advance);
        s.forced_advance = cell_w;
    } else if (wanted.height < 0) {
        s.em = std::max(1, ClampedMagnitude(wanted.height));
        m.ascent = Round(d.win_ascent * s.em / upem);
        m.descent = Round(d.win_descent * s.em / upem);
    } else {
        const int cell = wanted.height == 0 ? kDefaultFontHeight : ClampedMagnitude(wanted.height);
        s.em = std::max(1, Round(cell * upem / cell_units));
        m.ascent = Round(d.win_ascent * cell / cell_units);
        m.descent = cell - m.ascent;
    }
    m.height = m.ascent + m.descent;
    m.internal_leading = std::max(0, m.height - s.em);

    const double sy = s.em / upem;
    if (!alias) {
        if (wanted.width != 0) {
            const int width = std::max(1, ClampedMagnitude(wanted.width));
            s.x_ppem = width * upem / std::max(1, d.avg_char_width);
        } else {
            s.x_ppem = s.em;
        }
    }
    // A very wide request on a narrow-average face could ask for enormous glyphs.
    s.x_ppem = std::clamp(s.x_ppem, 1.0, 2.0 * kMaxFontHeight);
    const double sx = s.x_ppem / upem;

    const int hhea_extent = d.hhea_ascender - d.hhea_descender;
    const int leading_units =
        std::max(0, d.hhea_line_gap - (d.win_ascent + d.win_descent - hhea_extent));
    m.external_leading = Round(leading_units * sy);

    if (synthetic_bold) s.bold_extra = std::max(1, Round(s.em / 24.0));
    if (alias) {
        m.ave_char_width = s.forced_advance;
        m.max_char_width = s.forced_advance;
    } else {
        m.ave_char_width = Round(d.avg_char_width * sx) + s.bold_extra;
        m.max_char_width = Round(d.max_advance * sx) + s.bold_extra;
    }
    m.weight = NormalizedWeight(wanted.weight);
    m.italic = wanted.italic;
    m.fixed_pitch = alias != nullptr || d.fixed_pitch;

    // Underline: below the baseline, inside the cell when the descent leaves room.
    m.underline_thickness = std::max(1, Round(d.underline_thickness * sy));
    int top = m.ascent + Round(-d.underline_center * sy) - m.underline_thickness / 2;
    top = std::min(top, m.height - m.underline_thickness);
    m.underline_top = std::max(top, m.ascent);

    // Strike-out: the OS/2 position is the stroke's top edge above the baseline.
    m.strikeout_thickness = std::max(1, Round(d.strikeout_size * sy));
    top = m.ascent - Round(d.strikeout_position * sy);
    top = std::min(top, m.ascent - m.strikeout_thickness);
    m.strikeout_top = std::max(top, 0);
    return s;
}

}  // namespace korvel::platform::fonts_detail
