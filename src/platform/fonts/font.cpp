// Font objects: glyph cache, layout and line rasterisation.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "common/codepage.h"
#include "platform/fonts/internal.h"

namespace korvel::platform {

using fonts_detail::Lib;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Slant of synthetic italics (x += 0.2126 y), the shear FreeType's own oblique uses.
constexpr FT_Fixed kObliqueShear = 0x0366A;
// Em sizes up to this get FreeType's full monochrome hinting in GetGlyph; larger monochrome
// glyphs, like smoothed ones, are only fitted vertically.
constexpr int kFullHintingMaxEm = 24;
// Half the side, in pixels, of the square around the reference point that RenderLine cuts its
// image to, so a line image is at most 8192 pixels on a side.
constexpr int kMaxLineReach = 4096;

int FloorToInt(double v) {
    return static_cast<int>(std::floor(v));
}
int CeilToInt(double v) {
    return static_cast<int>(std::ceil(v));
}

// Copies a rendered FreeType bitmap into 8-bit coverage (mono bits become 0 or 255).
void CopyCoverage(const FT_Bitmap& bitmap, std::vector<uint8_t>& out) {
    // The output is packed at w bytes per row whatever the source pitch; assign zeroes it first,
    // so rows of any pixel mode other than mono or gray stay background.
    const int w = static_cast<int>(bitmap.width);
    const int h = static_cast<int>(bitmap.rows);
    out.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    // For a negative pitch the rows are read in reverse memory order, so output row 0 comes from
    // the last stored row.
    const int pitch = bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch;
    for (int y = 0; y < h; ++y) {
        const int source_row = bitmap.pitch < 0 ? h - 1 - y : y;
        const uint8_t* row = bitmap.buffer + static_cast<ptrdiff_t>(source_row) * pitch;
        uint8_t* dst = out.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
            // Mono rows pack eight pixels per byte, most significant bit first: pixel 10 is bit
            // 0x20 of byte 1.
            for (int x = 0; x < w; ++x)
                dst[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        } else if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            // num_grays counts levels including zero, so levels is the top value, floored at 1 so
            // the division never divides by zero; with 256 grays rows are copied as they are, with
            // 5 grays value 4 maps to 255 and 2 to 127.
            const int levels = std::max(2, static_cast<int>(bitmap.num_grays)) - 1;
            if (levels == 255) {
                std::memcpy(dst, row, static_cast<size_t>(w));
            } else {
                for (int x = 0; x < w; ++x)
                    dst[x] = static_cast<uint8_t>(row[x] * 255 / levels);
            }
        }
    }
}

// Box of a set of points, widened to whole pixels.
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
    bool empty = true;

    // Empty or inverted rectangles are ignored, so a zero-size glyph or a zero-width cell never
    // starts or stretches the box.
    void Add(int ax0, int ay0, int ax1, int ay1) {
        if (ax0 >= ax1 || ay0 >= ay1) return;
        if (empty) {
            x0 = ax0, y0 = ay0, x1 = ax1, y1 = ay1;
            empty = false;
            return;
        }
        x0 = std::min(x0, ax0), y0 = std::min(y0, ay0);
        x1 = std::max(x1, ax1), y1 = std::max(y1, ay1);
    }
};

// The four corners of a rotated rectangle in the order (x0,y0), (x1,y0), (x1,y1), (x0,y1), which
// is also the point order RenderLine passes to FreeType as one closed contour.
struct Quad {
    double x[4];
    double y[4];
};

}  // namespace

// ---------------------------------------------------------------- Impl

FT_UInt Font::Impl::GlyphIndex(uint8_t c) const {
    // With symbol_cmap set the byte is looked up directly; otherwise it goes through Windows-1252
    // to Unicode first.
    if (face->symbol_cmap) {
        // Windows symbol fonts put their glyphs at U+F000 + byte; a few use the bare byte.
        const FT_UInt glyph = Lib().FT_Get_Char_Index(face->face, 0xF000 + c);
        return glyph ? glyph : Lib().FT_Get_Char_Index(face->face, c);
    }
    return Lib().FT_Get_Char_Index(face->face, Cp1252ToUnicode(c));
}

int Font::Impl::Advance(uint8_t c) {
    // One entry per byte, negative meaning not computed yet; the reference stores the result for
    // every later call.
    int& cached = advances[c];
    if (cached >= 0) return cached;
    int advance = 0;
    // A positive forced_advance from the sizing wins without touching the face.
    if (sizing.forced_advance > 0) {
        advance = sizing.forced_advance;
    } else if (!Activate()) {
        advance = sizing.metrics.ave_char_width;
    } else if (Lib().FT_Load_Glyph(face->face, GlyphIndex(c),
                                   FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) == 0) {
        // The design advance, rounded. Metric-compatible faces share the design widths with
        // the fonts they replace but not the hinting, whose widths drift by pixels.
        advance = static_cast<int>((face->face->glyph->linearHoriAdvance + 0x8000) >> 16);
        // Negative design advances count as 0; bold_extra widens every character of a synthetic
        // bold, matching the outline emboldening in GetGlyph.
        advance = std::max(0, advance) + sizing.bold_extra;
    }
    // A failed glyph load caches 0 as well, so it is not retried.
    cached = advance;
    return advance;
}

const Glyph& Font::Impl::GetGlyph(uint8_t c) {
    // Raster aliases are never smoothed, so they always use the monochrome slot whatever the
    // switch says.
    const bool smooth = antialiased && !raster_alias;
    // cache[0] holds monochrome glyphs and cache[1] smoothed ones, each indexed by byte, so
    // toggling smoothing discards neither set.
    CachedGlyph& entry = cache[smooth ? 1 : 0][c];
    if (entry.ready) return entry.glyph;
    // ready is set before any work, so a glyph that fails to load or render stays cached as an
    // empty image carrying only its advance and is not retried.
    entry.ready = true;
    entry.glyph.advance = Advance(c);
    // The advance is filled in first so even a font without a face lays text out with sensible
    // widths.
    if (!Activate()) return entry.glyph;

    // Monochrome glyphs get the full hinting that keeps their one-pixel stems even; above
    // kFullHintingMaxEm that hinting widens glyphs past their advances, so they, like
    // smoothed glyphs, are only fitted vertically.
    const bool full_hinting = !smooth && sizing.em <= kFullHintingMaxEm;
    // FT_LOAD_NO_BITMAP skips embedded bitmap strikes, so the slot holds an outline the transforms
    // below can act on.
    const FT_Int32 flags =
        FT_LOAD_NO_BITMAP | (full_hinting ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
    if (Lib().FT_Load_Glyph(face->face, GlyphIndex(c), flags) != 0) return entry.glyph;
    FT_GlyphSlot slot = face->face->glyph;
    // A non-outline glyph cannot be emboldened, sheared or rotated and is left as an empty image.
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return entry.glyph;

    if (sizing.bold_extra > 0) {
        // Widen to the right only, as Windows' simulated bold smears ink rightwards.
        const FT_Pos strength = static_cast<FT_Pos>(sizing.bold_extra) * 64;
        Lib().FT_Outline_EmboldenXY(&slot->outline, strength, 0);
        Lib().FT_Outline_Translate(&slot->outline, strength / 2, 0);
    }
    // The shear comes after emboldening and before rotation, so the slant follows the run's own
    // baseline rather than the screen axes.
    if (synthetic_italic) {
        FT_Matrix shear = {0x10000, kObliqueShear, 0, 0x10000};
        Lib().FT_Outline_Transform(&slot->outline, &shear);
    }
    if (rotated) {
        // FreeType's y axis points up, so this is counter-clockwise on screen.
        FT_Matrix rotation;
        // cos_a and sin_a in 16.16 fixed point; FreeType computes x' = xx·x + xy·y and y' = yx·x +
        // yy·y.
        rotation.xx = static_cast<FT_Fixed>(std::lround(cos_a * 65536.0));
        rotation.xy = static_cast<FT_Fixed>(std::lround(-sin_a * 65536.0));
        rotation.yx = static_cast<FT_Fixed>(std::lround(sin_a * 65536.0));
        rotation.yy = static_cast<FT_Fixed>(std::lround(cos_a * 65536.0));
        Lib().FT_Outline_Transform(&slot->outline, &rotation);
    }
    // Smoothed fonts render to 256-level gray, all others to one-bit mono.
    if (Lib().FT_Render_Glyph(slot, smooth ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) {
        return entry.glyph;
    }
    // The coverage is copied into the cache entry because the glyph slot is overwritten by the
    // next load.
    CopyCoverage(slot->bitmap, entry.pixels);
    ++rasterized;

    // The glyph origin sits on the baseline, `ascent` below the cell's top-left corner in
    // the rotated frame.
    const double ascent = sizing.metrics.ascent;
    // Rotating the downward offset (0, ascent) from cell corner to baseline gives (ascent·sin a,
    // ascent·cos a) on screen: at 900 tenths with ascent 12 the baseline origin is 12 pixels right
    // of the corner. bitmap_top counts upwards, hence the subtraction.
    entry.glyph.left = static_cast<int>(std::lround(ascent * sin_a)) + slot->bitmap_left;
    entry.glyph.top = static_cast<int>(std::lround(ascent * cos_a)) - slot->bitmap_top;
    entry.glyph.width = static_cast<int>(slot->bitmap.width);
    entry.glyph.height = static_cast<int>(slot->bitmap.rows);
    // An inkless glyph such as a space gets null coverage and a 0 x 0 size, which callers skip.
    entry.glyph.coverage = entry.pixels.empty() ? nullptr : entry.pixels.data();
    if (!entry.glyph.coverage) entry.glyph.width = entry.glyph.height = 0;
    return entry.glyph;
}

// Without rotation the pen's x is simply the distance along the baseline.
int Font::Impl::PenX(long along) const {
    return rotated ? static_cast<int>(std::lround(along * cos_a)) : static_cast<int>(along);
}

// Screen y grows downwards, hence the minus: at 900 tenths a pen 10 pixels along lies at (0, -10),
// above the reference point.
int Font::Impl::PenY(long along) const {
    return rotated ? static_cast<int>(std::lround(-along * sin_a)) : 0;
}

void Font::Impl::Layout(std::string_view text, GlyphRun& out, int char_extra) {
    out.glyphs.clear();
    // Each glyph is placed at the current pen, then the pen moves by its advance plus char_extra,
    // which may be negative and move it backwards.
    long along = 0;
    for (char ch : text) {
        const uint8_t c = static_cast<uint8_t>(ch);
        const Glyph& glyph = GetGlyph(c);
        // The pointer aims into the font's glyph cache, so a run is only usable while its Font
        // lives.
        out.glyphs.push_back({&glyph, PenX(along), PenY(along)});
        along += glyph.advance + char_extra;
    }
    // A negative total (from a large negative char_extra) reports zero width and an end point at
    // the reference point, though single pens may still lie left of it.
    along = std::max(0L, along);
    out.advance = static_cast<int>(along);
    out.end_x = PenX(along);
    out.end_y = PenY(along);
}

void Font::Impl::RenderLine(std::string_view text, CoverageBitmap& out, int char_extra) {
    const TextMetrics& m = sizing.metrics;
    // cell_height is set even for empty text, so callers always know the line height.
    out.cell_height = m.height;
    if (text.empty()) {
        out.width = out.height = out.origin_x = out.origin_y = out.cell_width = 0;
        out.coverage.clear();
        return;
    }
    // Layout fills the Impl's own run, reusing its storage across lines; any glyph not yet cached
    // is rasterised here.
    Layout(text, run, char_extra);
    const int cell_w = run.advance;
    out.cell_width = cell_w;

    // Maps a point of the unrotated run (relative to the reference point) to the screen.
    auto rotate = [&](double x, double y, double& rx, double& ry) {
        // The same rotation GetGlyph uses for a glyph's baseline offset, so cells, decorations and
        // ink agree.
        rx = x * cos_a + y * sin_a;
        ry = -x * sin_a + y * cos_a;
    };
    auto quad_of = [&](double x0, double y0, double x1, double y1) {
        Quad q;
        rotate(x0, y0, q.x[0], q.y[0]);
        rotate(x1, y0, q.x[1], q.y[1]);
        rotate(x1, y1, q.x[2], q.y[2]);
        rotate(x0, y1, q.x[3], q.y[3]);
        return q;
    };
    auto add_quad = [](Box& box, const Quad& q) {
        const auto [xmin, xmax] = std::minmax({q.x[0], q.x[1], q.x[2], q.x[3]});
        const auto [ymin, ymax] = std::minmax({q.y[0], q.y[1], q.y[2], q.y[3]});
        // Tiny tolerance so that exact rotations by right angles do not gain a pixel from
        // rounding noise in sin and cos.
        box.Add(FloorToInt(xmin + 1e-9), FloorToInt(ymin + 1e-9), CeilToInt(xmax - 1e-9),
                CeilToInt(ymax - 1e-9));
    };

    Box box;
    // The box starts with the whole rotated cell, so the image covers the cell even where there is
    // no ink, as with a line of spaces.
    add_quad(box, quad_of(0, 0, cell_w, m.height));
    Quad decorations[2];
    int decoration_count = 0;
    // A decoration is a band of its own rows spanning the run's whole advance; a run of zero width
    // has none.
    if (wanted.underline && cell_w > 0) {
        decorations[decoration_count++] =
            quad_of(0, m.underline_top, cell_w, m.underline_top + m.underline_thickness);
    }
    if (wanted.strike_out && cell_w > 0) {
        decorations[decoration_count++] =
            quad_of(0, m.strikeout_top, cell_w, m.strikeout_top + m.strikeout_thickness);
    }
    for (int i = 0; i < decoration_count; ++i)
        add_quad(box, decorations[i]);
    // Glyph ink is added so italic overhangs and negative bearings widen the image beyond the
    // cell.
    for (const PlacedGlyph& p : run.glyphs) {
        const Glyph& g = *p.glyph;
        const int x = p.pen_x + g.left;
        const int y = p.pen_y + g.top;
        box.Add(x, y, x + g.width, y + g.height);
    }
    if (box.empty) {
        // Only possible for a run that advances nowhere and has no ink.
        out.width = out.height = out.origin_x = out.origin_y = 0;
        out.coverage.clear();
        return;
    }

    // Absurd requests (a thousand-pixel font stretched and turned) would ask for gigabytes; no
    // display shows text further than this from where it starts, so the image stops there.
    box.x0 = std::max(box.x0, -kMaxLineReach), box.x1 = std::min(box.x1, kMaxLineReach);
    box.y0 = std::max(box.y0, -kMaxLineReach), box.y1 = std::min(box.y1, kMaxLineReach);
    // The origin is minus the box's top-left corner, so the reference point lands at (origin_x,
    // origin_y): a box starting at (-2, -1) puts it at (2, 1).
    out.width = box.x1 - box.x0;
    out.height = box.y1 - box.y0;
    out.origin_x = -box.x0;
    out.origin_y = -box.y0;
    const size_t stride = static_cast<size_t>(out.width);
    out.coverage.assign(stride * static_cast<size_t>(out.height), 0);

    // Glyphs may overlap (negative bearings, italics): keep the stronger coverage.
    for (const PlacedGlyph& p : run.glyphs) {
        const Glyph& g = *p.glyph;
        if (!g.coverage) continue;
        const int x = p.pen_x + g.left + out.origin_x;
        const int y = p.pen_y + g.top + out.origin_y;
        // Columns and rows are clipped to the image, which matters once the 4096-pixel cut has
        // trimmed the box.
        const int col0 = std::max(0, -x), col1 = std::min(g.width, out.width - x);
        const int row0 = std::max(0, -y), row1 = std::min(g.height, out.height - y);
        for (int row = row0; row < row1; ++row) {
            const uint8_t* src = g.coverage + static_cast<size_t>(row) * g.width;
            uint8_t* dst = out.coverage.data() + static_cast<size_t>(y + row) * stride + x;
            for (int col = col0; col < col1; ++col)
                dst[col] = std::max(dst[col], src[col]);
        }
    }

    if (decoration_count == 0) return;
    // Unrotated decorations are whole pixel rows filled solid across the cell's columns,
    // overwriting glyph coverage with 255.
    if (!rotated) {
        const int x0 = std::max(0, out.origin_x);
        const int x1 = std::min(out.width, out.origin_x + cell_w);
        auto fill_rows = [&](int top, int thickness) {
            const int y0 = std::max(0, top + out.origin_y);
            const int y1 = std::min(out.height, top + thickness + out.origin_y);
            for (int y = y0; y < y1 && x0 < x1; ++y) {
                std::memset(out.coverage.data() + static_cast<size_t>(y) * stride + x0, 255,
                            static_cast<size_t>(x1 - x0));
            }
        };
        if (wanted.underline) fill_rows(m.underline_top, m.underline_thickness);
        if (wanted.strike_out) fill_rows(m.strikeout_top, m.strikeout_thickness);
        return;
    }

    // Rotated decorations are rasterised as outlines, so they get the same edges as glyphs.
    scratch.assign(out.coverage.size(), 0);
    FT_Bitmap target{};
    target.rows = static_cast<unsigned>(out.height);
    target.width = static_cast<unsigned>(out.width);
    // A positive pitch means rows are stored top first, the same layout as out.coverage.
    target.pitch = out.width;
    target.buffer = scratch.data();
    target.num_grays = 256;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    for (int i = 0; i < decoration_count; ++i) {
        FT_Vector points[4];
        char tags[4] = {FT_CURVE_TAG_ON, FT_CURVE_TAG_ON, FT_CURVE_TAG_ON, FT_CURVE_TAG_ON};
        // Declared with whatever element type FT_Outline::contours uses in the included headers;
        // the single contour ends at point index 3.
        std::remove_pointer_t<decltype(FT_Outline::contours)> contour_end = 3;
        for (int k = 0; k < 4; ++k) {
            // Points become 26.6 units in the image frame, with y flipped because outline y grows
            // upwards while image rows grow downwards: image row 0 becomes y = height * 64.
            points[k].x = std::lround((decorations[i].x[k] + out.origin_x) * 64.0);
            points[k].y = std::lround((out.height - (decorations[i].y[k] + out.origin_y)) * 64.0);
        }
        FT_Outline outline{};
        outline.n_contours = 1;
        outline.n_points = 4;
        outline.points = points;
        outline.tags = tags;
        outline.contours = &contour_end;
        outline.flags = FT_OUTLINE_NONE;
        Lib().FT_Outline_Get_Bitmap(library->ft, &outline, &target);
    }
    const bool smooth = antialiased && !raster_alias;
    for (size_t i = 0; i < scratch.size(); ++i) {
        // Monochrome fonts threshold the decoration at half coverage so it stays two-level like
        // their glyphs.
        const uint8_t v = smooth ? scratch[i] : (scratch[i] >= 128 ? 255 : 0);
        out.coverage[i] = std::max(out.coverage[i], v);
    }
}

// ---------------------------------------------------------------- Font

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Font::~Font() = default;

const FontSpec& Font::Request() const {
    return impl_->wanted;
}
const std::string& Font::FamilyName() const {
    return impl_->family;
}
const TextMetrics& Font::Metrics() const {
    return impl_->sizing.metrics;
}
int Font::CharAdvance(uint8_t c) {
    return impl_->Advance(c);
}

// Sums advances and clamps the total to 0 .. INT32_MAX, so a large negative char_extra gives 0
// rather than a negative width, as Layout's advance does.
int Font::TextWidth(std::string_view cp1252, int char_extra) {
    long width = 0;
    for (char ch : cp1252)
        width += impl_->Advance(static_cast<uint8_t>(ch)) + char_extra;
    return static_cast<int>(std::clamp<long>(width, 0, INT32_MAX));
}

// Reports the mode actually drawn: a raster alias reads false even after SetAntialiased(true),
// which only records the request.
bool Font::Antialiased() const {
    return impl_->antialiased && !impl_->raster_alias;
}
void Font::SetAntialiased(bool on) {
    impl_->antialiased = on;
}
const Glyph& Font::GetGlyph(uint8_t c) {
    return impl_->GetGlyph(c);
}

void Font::Layout(std::string_view cp1252, GlyphRun& out, int char_extra) {
    impl_->Layout(cp1252, out, char_extra);
}

GlyphRun Font::Layout(std::string_view cp1252, int char_extra) {
    GlyphRun run;
    impl_->Layout(cp1252, run, char_extra);
    return run;
}

void Font::RenderLine(std::string_view cp1252, CoverageBitmap& out, int char_extra) {
    impl_->RenderLine(cp1252, out, char_extra);
}

int Font::RasterizedGlyphCount() const {
    return impl_->rasterized;
}

// ---------------------------------------------------------------- FontLibrary

std::unique_ptr<Font> FontLibrary::Create(const FontSpec& wanted) {
    // The shared State is created on the first Create and every Impl holds a reference to it,
    // which is what lets a Font outlive its FontLibrary.
    if (!state_) state_ = std::make_shared<State>();
    auto impl = std::make_unique<Font::Impl>();
    impl->library = state_;
    impl->wanted = wanted;
    impl->antialiased = wanted.antialiased;

    const int weight = fonts_detail::NormalizedWeight(wanted.weight);
    const fonts_detail::ResolvedFace resolved = state_->Resolve(wanted.face, weight, wanted.italic);
    fonts_detail::FaceRecord* record = state_->Open(resolved.file, resolved.index);
    // A face that opens but cannot get a size of its own is treated as not loaded: the font keeps
    // no face and an empty family name.
    if (record && Lib().FT_New_Size(record->face, &impl->size) != 0) {
        impl->size = nullptr;
        record = nullptr;
    }
    impl->face = record;
    impl->family = record ? resolved.family : std::string();
    impl->raster_alias = resolved.alias.has_value();

    // Synthetic bold and italic apply only when a face loaded but the resolved face is not already
    // bold or italic.
    const bool synthetic_bold = record && weight >= 600 && !resolved.bold_face;
    impl->synthetic_italic = record && wanted.italic && !resolved.italic_face;
    // Without a face a default design is still sized, so the metrics remain usable.
    const fonts_detail::FaceDesign design = record ? record->design : fonts_detail::FaceDesign{};
    impl->sizing = fonts_detail::ComputeSizing(
        design, wanted, resolved.alias ? &*resolved.alias : nullptr, synthetic_bold);
    if (record) {
        Lib().FT_Activate_Size(impl->size);
        // The horizontal size may be fractional for stretched fonts and is rounded to 1/64 pixel;
        // the vertical size is the whole em.
        const auto x_size = static_cast<FT_F26Dot6>(std::lround(impl->sizing.x_ppem * 64.0));
        const auto y_size = static_cast<FT_F26Dot6>(impl->sizing.em) * 64;
        // At 72 dpi a point is a pixel, which lets the horizontal size be fractional.
        if (Lib().FT_Set_Char_Size(record->face, x_size, y_size, 72, 72) != 0) {
            // If the size cannot be set the font falls back to having no face, the same state as a
            // failed open.
            Lib().FT_Done_Size(impl->size);
            impl->size = nullptr;
            impl->face = nullptr;
            impl->family.clear();
        }
    }

    // Escapement in tenths of a degree, any value: reduce first so right angles stay exact.
    const int tenths =
        static_cast<int>(((static_cast<int64_t>(wanted.escapement) % 3600) + 3600) % 3600);
    // Example: escapement -900 reduces to ((-900 % 3600) + 3600) % 3600 = 2700, a clockwise
    // quarter turn with the exact pair (0, -1).
    impl->rotated = tenths != 0;
    // Right angles get exact sines and cosines, since std::cos of a quarter turn is not exactly
    // zero.
    switch (tenths) {
        case 0:
            impl->cos_a = 1, impl->sin_a = 0;
            break;
        case 900:
            impl->cos_a = 0, impl->sin_a = 1;
            break;
        case 1800:
            impl->cos_a = -1, impl->sin_a = 0;
            break;
        case 2700:
            impl->cos_a = 0, impl->sin_a = -1;
            break;
        default:
            impl->cos_a = std::cos(tenths * kPi / 1800.0);
            impl->sin_a = std::sin(tenths * kPi / 1800.0);
    }
    // Built with new because Font's constructor is private to this friend class, out of reach of
    // std::make_unique.
    return std::unique_ptr<Font>(new Font(std::move(impl)));
}

}  // namespace korvel::platform
