// Drawing commands: SETCOLOR, SETBCOLOR, PLOT, PLOTC, GETPIXEL, LINE, LINETO, VLINE,
// BRUSHLINE, RECTANGLE, VRECT, CFRAME, PLATEAU, CIRCLE, DISK, ELLIPSE, ARCUS, FLOODFILL,
// SHADOWBOX and the gradient fills. Each command selects the pen and brush it needs and
// puts the previous ones back; only SETCOLOR and SETBCOLOR leave a pen behind.
#include <algorithm>
#include <cmath>
#include <vector>

#include "interp/engine.h"
#include "interp/operands.h"
#include "progfile/opcodes.h"
#include "runtime/graphics/state.h"

namespace korvel::graphics {

using interp::Machine;

namespace {

// Saturates a 64-bit sum to the int range, so a coordinate plus a radius or one cannot wrap; for
// example INT32_MAX + 1 comes back as INT32_MAX.
int Clamp32(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Reads the next operand as a signed integer and hands its bit pattern unchanged to ResolveColor,
// so a negative operand arrives as a large unsigned code.
gdi::Color ReadColor(Machine& m) {
    return ResolveColor(m, static_cast<uint32_t>(interp::ReadInt(m)));
}

// A line including its end point: the platform leaves the end pixel out, so one more
// segment one pixel long paints it.
void LineWithEnd(gdi::Dc& dc, int x1, int y1, int x2, int y2) {
    dc.MoveTo(x1, y1);
    dc.LineTo(x2, y2);
    // Near the int limit the clamp makes this last segment zero long, because x2 + 1 stays x2.
    dc.LineTo(Clamp32(int64_t{x2} + 1), y2);
}

// The solid pen stays selected after this command. Commands that pick their own pen put it back
// through DcStateSaver, so it is what RECTANGLE and VRECT outline with.
void OpSetColor(Machine& m) {
    GraphicsState& g = G(m);
    g.fore_color = ReadColor(m);
    DrawDc(m).SelectPen(gdi::Pen::Solid(g.fore_color));
}

// Selecting this pen replaces the one SETCOLOR left. fore_color is unchanged, so commands that
// build their pen from it still use the foreground colour.
void OpSetBColor(Machine& m) {
    GraphicsState& g = G(m);
    g.back_color = ReadColor(m);
    DrawDc(m).SelectPen(gdi::Pen::Solid(g.back_color));
}

// Moves the graphics cursor onto the plotted point, so a following LINETO starts there.
void Plot(Machine& m, int x, int y, gdi::Color c) {
    GraphicsState& g = G(m);
    DrawDc(m).SetPixel(x, y, c);
    g.cursor_x = x;
    g.cursor_y = y;
    DrawingDone(m);
}

void OpPlot(Machine& m) {
    const int x = interp::ReadInt(m);
    const int y = interp::ReadInt(m);
    Plot(m, x, y, G(m).fore_color);
}

void OpPlotC(Machine& m) {
    const int x = interp::ReadInt(m);
    const int y = interp::ReadInt(m);
    // The colour is the last operand, so it is read after both coordinates.
    Plot(m, x, y, ReadColor(m));
}

void OpGetPixel(Machine& m) {
    const int x = interp::ReadInt(m);
    const int y = interp::ReadInt(m);
    const interp::Ref v = interp::ReadRef(m);
    // The pixel is read between LiftClip and RestoreClip, and the two calls must stay paired
    // around the read.
    LiftClip(m);
    const gdi::Color c = DrawDc(m).GetPixel(x, y);
    RestoreClip(m);
    // A point off the surface has no colour; -1 says so rather than passing for white.
    StoreInt(m, v, c == gdi::kInvalidColor ? -1 : ProgramColor(m, c));
}

// DcStateSaver restores the pen and raster op when this returns. With invert the kNot op flips the
// destination pixels whatever the pen. The cursor moves to (x2, y2) in both cases.
void DrawLine(Machine& m, int x1, int y1, int x2, int y2, bool invert) {
    GraphicsState& g = G(m);
    gdi::Dc& dc = DrawDc(m);
    gdi::DcStateSaver saved(dc);
    if (invert) {
        dc.SetRop2(gdi::Rop2::kNot);
    } else {
        dc.SelectPen(gdi::Pen::Solid(g.fore_color));
    }
    LineWithEnd(dc, x1, y1, x2, y2);
    g.cursor_x = x2;
    g.cursor_y = y2;
    DrawingDone(m);
}

void OpLine(Machine& m) {
    const int x1 = interp::ReadInt(m);
    const int y1 = interp::ReadInt(m);
    const int x2 = interp::ReadInt(m);
    const int y2 = interp::ReadInt(m);
    interp::ReadNat(m);  // the width: read, never used
    DrawLine(m, x1, y1, x2, y2, false);
}

void OpLineTo(Machine& m) {
    const int x = interp::ReadInt(m);
    const int y = interp::ReadInt(m);
    // As in LINE, the width operand is consumed so that the next command's operands start in the
    // right place.
    interp::ReadNat(m);
    GraphicsState& g = G(m);
    // Starts from the cursor that PLOT, LINE, LINETO and VLINE leave behind.
    DrawLine(m, g.cursor_x, g.cursor_y, x, y, false);
}

void OpVLine(Machine& m) {
    const int x1 = interp::ReadInt(m);
    const int y1 = interp::ReadInt(m);
    const int x2 = interp::ReadInt(m);
    const int y2 = interp::ReadInt(m);
    interp::ReadNat(m);
    DrawLine(m, x1, y1, x2, y2, true);
}

// Differs from DrawLine: the pen has the clamped width (1 to 20), no end-pixel segment is added,
// and the graphics cursor is not moved.
void OpBrushLine(Machine& m) {
    const int x1 = interp::ReadInt(m);
    const int y1 = interp::ReadInt(m);
    const int x2 = interp::ReadInt(m);
    const int y2 = interp::ReadInt(m);
    const int w = interp::ReadIntClamped(m, 1, 20);
    interp::ReadNat(m);
    gdi::Dc& dc = DrawDc(m);
    gdi::DcStateSaver saved(dc);
    dc.SelectPen(gdi::Pen::Solid(G(m).fore_color, w));
    dc.MoveTo(x1, y1);
    dc.LineTo(x2, y2);
    DrawingDone(m);
}

void Outline(Machine& m, int x1, int y1, int x2, int y2, bool invert) {
    gdi::Dc& dc = DrawDc(m);
    // The fifth point repeats the first, so Polyline closes all four sides. No pen is selected
    // here, so the DC's current pen is used.
    const gdi::Point path[5] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}, {x1, y1}};
    gdi::DcStateSaver saved(dc);
    if (invert) dc.SetRop2(gdi::Rop2::kNot);
    dc.Polyline(path);
    DrawingDone(m);
}

// Takes no operands; it outlines the viewport corners held in the graphics state.
void OpRectangle(Machine& m) {
    GraphicsState& g = G(m);
    Outline(m, g.vx1, g.vy1, g.vx2, g.vy2, false);
}

void OpVRect(Machine& m) {
    // Only the first corner is clamped to the surface: a width of 640 allows 0 to 639. A zero
    // width gives max(-1, 0) = 0, so the range is 0 to 0. The second corner is used as read.
    const int x1 = interp::ReadIntClamped(m, 0, std::max(DrawWidth(m) - 1, 0));
    const int y1 = interp::ReadIntClamped(m, 0, std::max(DrawHeight(m) - 1, 0));
    const int x2 = interp::ReadInt(m);
    const int y2 = interp::ReadInt(m);
    Outline(m, x1, y1, x2, y2, true);
}

void OpCFrame(Machine& m) {
    const int w = interp::ReadNat(m);
    const gdi::Color c1 = ReadColor(m);
    const gdi::Color c2 = ReadColor(m);
    GraphicsState& g = G(m);
    gdi::Dc& dc = DrawDc(m);
    // Half the pen outside, half inside: moved in so the whole frame is in the viewport.
    const int64_t half = w / 2;
    const int64_t rest = (int64_t{w} + 1) / 2;
    gdi::DcStateSaver saved(dc);
    dc.SelectPen(gdi::Pen::Solid(c1, w));
    dc.SelectBrush(gdi::Brush::Solid(c2));
    dc.Rectangle(Clamp32(g.vx1 + half), Clamp32(g.vy1 + half), Clamp32(g.vx2 - rest + 2),
                 Clamp32(g.vy2 - rest + 2));
    DrawingDone(m);
}

void OpPlateau(Machine& m) {
    const gdi::Color c1 = ReadColor(m);
    const gdi::Color c2 = ReadColor(m);
    GraphicsState& g = G(m);
    gdi::Dc& dc = DrawDc(m);
    {
        gdi::DcStateSaver saved(dc);
        dc.SelectPen(gdi::Pen::Solid(c1));
        dc.MoveTo(g.vx1, g.vy2);
        dc.LineTo(g.vx1, g.vy1);
        dc.LineTo(g.vx2, g.vy1);
        dc.SelectPen(gdi::Pen::Solid(c2));
        dc.LineTo(g.vx2, g.vy2);
        dc.LineTo(g.vx1, g.vy2);
    }
    DrawingDone(m);
}

void EllipseIn(Machine& m, int x, int y, int rx, int ry, gdi::Color c, bool filled) {
    gdi::Dc& dc = DrawDc(m);
    gdi::DcStateSaver saved(dc);
    dc.SelectPen(gdi::Pen::Solid(c));
    dc.SelectBrush(filled ? gdi::Brush::Solid(c) : gdi::Brush::Null());
    // The bounding box spans the centre plus and minus each radius: x = 10 and rx = 3 give 7 to
    // 13. Filled shapes get a brush of the pen colour, outlines get the null brush.
    dc.Ellipse(Clamp32(int64_t{x} - rx), Clamp32(int64_t{y} - ry), Clamp32(int64_t{x} + rx),
               Clamp32(int64_t{y} + ry));
    DrawingDone(m);
}

void OpCircle(Machine& m) {
    const int x = interp::ReadInt(m);
    const int y = interp::ReadInt(m);
    const int r = interp::ReadNat(m);
    // The other operands are already in locals, so argument evaluation order cannot put the colour
    // read out of operand order.
    EllipseIn(m, x, y, r, r, ReadColor(m), false);
}

void OpDisk(Machine& m) {
    const int x = interp::ReadInt(m);
    const int y = interp::ReadInt(m);
    const int r = interp::ReadNat(m);
    EllipseIn(m, x, y, r, r, ReadColor(m), true);
}

void OpEllipse(Machine& m) {
    const int x = interp::ReadInt(m);
    const int y = interp::ReadInt(m);
    const int rx = interp::ReadNat(m);
    const int ry = interp::ReadNat(m);
    EllipseIn(m, x, y, rx, ry, ReadColor(m), false);
}

void OpArcus(Machine& m) {
    int v[8];
    for (int& x : v)
        x = interp::ReadInt(m);
    const gdi::Color c = ReadColor(m);
    gdi::Dc& dc = DrawDc(m);
    gdi::DcStateSaver saved(dc);
    dc.SelectPen(gdi::Pen::Solid(c));
    // The eight integers go to ArcTo exactly in operand order.
    dc.ArcTo(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    DrawingDone(m);
}

void OpFloodFill(Machine& m) {
    const int x = interp::ReadNat(m);
    const int y = interp::ReadNat(m);
    const gdi::Color c = ReadColor(m);
    const int mode = interp::ReadIntClamped(m, 0, 1);
    gdi::Dc& dc = DrawDc(m);
    gdi::DcStateSaver saved(dc);
    dc.SelectBrush(gdi::Brush::Solid(G(m).fore_color));
    // Mode 0 uses kBorder, which fills outward until colour c. Mode 1 uses kSurface, which fills
    // the region that has colour c. Either way the paint is the foreground brush.
    dc.ExtFloodFill(x, y, c,
                    mode == 0 ? gdi::FloodFillMode::kBorder : gdi::FloodFillMode::kSurface);
    DrawingDone(m);
}

// A soft shadow of the current win-buffer's non-key pixels darkens the surface around
// (x, y). Only the part of the work area that can reach the surface is computed: the
// blur spreads one cell per pass, so a margin of r + 1 cells is all it needs.
void OpShadowBox(Machine& m) {
    const int x = interp::ReadInt(m);
    const int y = interp::ReadInt(m);
    const int w = interp::ReadNat(m);
    const int h = interp::ReadNat(m);
    const int r = interp::ReadIntClamped(m, 1, 255);
    const int p = interp::ReadIntClamped(m, 0, 100);
    // d is the blur's full reach. r = 2 gives d = 5, so a 100-wide buffer gets a work area 110
    // wide, starting 5 cells left of x.
    const int d = 2 * r + 1;
    const int64_t work_w = int64_t{w} + 2 * d;
    const int64_t work_h = int64_t{h} + 2 * d;
    const int64_t ox = int64_t{x} - d;  // work area origin on the surface
    const int64_t oy = int64_t{y} - d;
    gdi::Dc& dc = DrawDc(m);
    // Without a bitmap behind the DC there are no pixels to darken.
    if (dc.bitmap() == nullptr) return;
    // The surface part of the work area.
    const int64_t sx0 = std::max<int64_t>(ox, 0);
    const int64_t sy0 = std::max<int64_t>(oy, 0);
    const int64_t sx1 = std::min<int64_t>(ox + work_w, dc.bitmap()->width());
    const int64_t sy1 = std::min<int64_t>(oy + work_h, dc.bitmap()->height());
    // The work area misses the surface entirely.
    if (sx0 >= sx1 || sy0 >= sy1) return;
    // Mask cells (work coordinates) computed: the visible part plus the margin.
    const int64_t margin = r + 1;
    // Example: a work area starting at surface x -20 with r = 2 has sx0 = 0. The mask then starts
    // at work cell 20 - 3 = 17 rather than 0.
    const int64_t mx0 = std::max<int64_t>(sx0 - ox - margin, 0);
    const int64_t my0 = std::max<int64_t>(sy0 - oy - margin, 0);
    const int64_t mx1 = std::min<int64_t>(sx1 - ox + margin, work_w);
    const int64_t my1 = std::min<int64_t>(sy1 - oy + margin, work_h);
    const int mw = static_cast<int>(mx1 - mx0);
    const int mh = static_cast<int>(my1 - my0);

    // Each blur pass sums nine cells and divides by eight, so a uniform area grows by 9/8 per
    // pass. Scaling by (8/9)^r keeps a solid interior near p: p = 50 and r = 1 give a = 44.
    const int a = static_cast<int>(std::lround(p * std::pow(8.0 / 9.0, r)));
    WinBuffer& src = Buffer(m, CurrentWinBuffer(m));
    // Pixels equal to the buffer's key colour are left out of the shadow (mask 0).
    const gdi::Color key = src.dc.ColorOfValue(KeyValueIn(m, src));
    const uint32_t key_pixel = gdi::ToPixel(key);
    std::vector<int> mask(static_cast<size_t>(mw) * static_cast<size_t>(mh), 0);
    auto cell = [&](std::vector<int>& v, int64_t cx, int64_t cy) -> int& {
        return v[static_cast<size_t>((cy - my0) * mw + (cx - mx0))];
    };
    const gdi::Bitmap& sb = src.surface.bitmap();
    // Only cells over the buffer's w by h rectangle, which starts d cells in, get a seed value;
    // the margin cells start at 0.
    for (int64_t cy = std::max<int64_t>(my0, d); cy < std::min<int64_t>(my1, int64_t{d} + h);
         ++cy) {
        for (int64_t cx = std::max<int64_t>(mx0, d); cx < std::min<int64_t>(mx1, int64_t{d} + w);
             ++cx) {
            const int bx = static_cast<int>(cx - d);
            const int by = static_cast<int>(cy - d);
            // Beyond the buffer the copy had nothing to give: those pixels stay black.
            const uint32_t pixel =
                (src.has_bitmap && bx < sb.width() && by < sb.height()) ? sb.GetRgb(bx, by) : 0;
            cell(mask, cx, cy) = pixel == key_pixel ? 0 : a;
        }
    }
    // The copy keeps the skipped border cells at their values in both vectors, since the passes
    // never write them.
    std::vector<int> next = mask;
    for (int pass = 0; pass < r; ++pass) {
        for (int64_t cy = std::max<int64_t>(my0, 1); cy < std::min<int64_t>(my1, work_h - 1);
             ++cy) {
            if (cy == my0 || cy == my1 - 1) continue;  // its neighbours are not computed
            for (int64_t cx = std::max<int64_t>(mx0, 1); cx < std::min<int64_t>(mx1, work_w - 1);
                 ++cx) {
                if (cx == mx0 || cx == mx1 - 1) continue;
                int sum = 0;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i)
                        sum += cell(mask, cx + i, cy + j);
                // Every sum is non-negative, so the shift divides by eight.
                cell(next, cx, cy) = sum >> 3;
            }
        }
        // After r swaps, mask holds the result of the last pass.
        mask.swap(next);
    }
    // Darken the surface through a 32-bit copy, so 8-bit surfaces get their nearest
    // colours back.
    const int vw = static_cast<int>(sx1 - sx0);
    const int vh = static_cast<int>(sy1 - sy0);
    // The 32-bit copy covers only the visible part of the surface.
    gdi::Bitmap dib(vw, vh, gdi::PixelFormat::kBgrx32);
    if (!dib.ok()) return;
    gdi::Dc dib_dc(&dib);
    LiftClip(m);
    dib_dc.BitBlt(0, 0, vw, vh, &dc, static_cast<int>(sx0), static_cast<int>(sy0),
                  gdi::rop::kSrcCopy);
    RestoreClip(m);
    for (int yy = 0; yy < vh; ++yy) {
        auto* row = reinterpret_cast<uint32_t*>(dib.Row(yy));
        for (int xx = 0; xx < vw; ++xx) {
            // Surface position minus the work origin gives the work cell. It always lies inside
            // the computed window, because that window extends past the visible part by the
            // margin.
            const int v = cell(mask, sx0 + xx - ox, sy0 + yy - oy);
            if (v == 0) continue;
            const uint32_t px = row[xx];
            // Each channel loses the shadow value, floored at 0. The top byte is written as 0.
            const int b = std::max(0, static_cast<int>(px & 0xFF) - v);
            const int g = std::max(0, static_cast<int>((px >> 8) & 0xFF) - v);
            const int rr = std::max(0, static_cast<int>((px >> 16) & 0xFF) - v);
            row[xx] = static_cast<uint32_t>(b | (g << 8) | (rr << 16));
        }
    }
    // The darkened copy goes back to the same place on the surface.
    dc.BitBlt(static_cast<int>(sx0), static_cast<int>(sy0), vw, vh, &dib_dc, 0, 0,
              gdi::rop::kSrcCopy);
    DrawingDone(m);
}

// Gradient corners take the colour's red, green and blue. On the 256-colour display the
// resolved colour is a palette reference, so its entry's colour is used.
gdi::TriVertex Vertex(Machine& m, int x, int y, gdi::Color c) {
    const int32_t rgb = ProgramColor(m, c);
    gdi::Color colour = c & 0xFFFFFF;
    if (!RgbMode(m)) {
        // In palette mode the low byte of the program colour indexes the screen palette.
        const gdi::PaletteEntry& e = ScreenPaletteEntries(m)[static_cast<size_t>(rgb & 0xFF)];
        colour = gdi::RgbColor(e.red, e.green, e.blue);
    }
    gdi::TriVertex v;
    v.x = x;
    v.y = y;
    // Channels are widened to the 16-bit range the gradient expects: 0xFF becomes 0xFF00.
    v.red = static_cast<uint16_t>(gdi::RedOf(colour) << 8);
    v.green = static_cast<uint16_t>(gdi::GreenOf(colour) << 8);
    v.blue = static_cast<uint16_t>(gdi::BlueOf(colour) << 8);
    return v;
}

void OpGradRect(Machine& m) {
    int x1 = interp::ReadInt(m);
    int y1 = interp::ReadInt(m);
    int x2 = interp::ReadInt(m);
    int y2 = interp::ReadInt(m);
    const gdi::Color c1 = ReadColor(m);
    const gdi::Color c2 = ReadColor(m);
    const int mode = interp::ReadInt(m);
    // After sorting, the first vertex is the top-left corner.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const gdi::TriVertex v[2] = {Vertex(m, x1, y1, c1),
                                 Vertex(m, Clamp32(int64_t{x2} + 1), Clamp32(int64_t{y2} + 1), c2)};
    const gdi::GradientRect rect{0, 1};
    DrawDc(m).GradientFill(v, std::span(&rect, 1),
                           mode == 0 ? gdi::GradientMode::kRectV : gdi::GradientMode::kRectH);
    DrawingDone(m);
}

void OpGradTriangle(Machine& m) {
    int x[3], y[3];
    for (int i = 0; i < 3; ++i) {
        x[i] = interp::ReadInt(m);
        y[i] = interp::ReadInt(m);
    }
    gdi::Color c[3];
    for (auto& ci : c)
        ci = ReadColor(m);
    // The right-most and the lowest corner move out by one so those edges are filled.
    const int right = static_cast<int>(std::max_element(x, x + 3) - x);
    const int bottom = static_cast<int>(std::max_element(y, y + 3) - y);
    x[right] = Clamp32(int64_t{x[right]} + 1);
    y[bottom] = Clamp32(int64_t{y[bottom]} + 1);
    const gdi::TriVertex v[3] = {Vertex(m, x[0], y[0], c[0]), Vertex(m, x[1], y[1], c[1]),
                                 Vertex(m, x[2], y[2], c[2])};
    const gdi::GradientTriangle tri{0, 1, 2};
    DrawDc(m).GradientFill(v, std::span(&tri, 1));
    DrawingDone(m);
}

// Whether the segments a-b and c-d cross (touching counts), in exact integer arithmetic
// so a vertical diagonal needs no slope.
bool SegmentsCross(const gdi::Point& a, const gdi::Point& b, const gdi::Point& c,
                   const gdi::Point& d) {
    auto cross = [](const gdi::Point& o, const gdi::Point& p, const gdi::Point& q) {
        const int64_t v = (int64_t{p.x} - o.x) * (int64_t{q.y} - o.y) -
                          (int64_t{p.y} - o.y) * (int64_t{q.x} - o.x);
        // Returns the sign of the turn from o to p to q: 1, -1, or 0 when collinear.
        return (v > 0) - (v < 0);
    };
    const int64_t dx1 = int64_t{b.x} - a.x, dy1 = int64_t{b.y} - a.y;
    const int64_t dx2 = int64_t{d.x} - c.x, dy2 = int64_t{d.y} - c.y;
    // Parallel diagonals have no crossing point.
    if (static_cast<__int128>(dx1) * dy2 == static_cast<__int128>(dy1) * dx2) return false;
    // The diagonals cross when each one's end points lie on opposite sides of the other, or touch
    // it (a product of 0).
    return cross(a, b, c) * cross(a, b, d) <= 0 && cross(c, d, a) * cross(c, d, b) <= 0;
}

void OpGradQuad(Machine& m) {
    gdi::Point p[4];
    for (auto& pt : p) {
        pt.x = interp::ReadInt(m);
        pt.y = interp::ReadInt(m);
    }
    gdi::Color c[4];
    for (auto& ci : c)
        ci = ReadColor(m);
    // Crossing diagonals are required; a quadrilateral whose diagonals don't cross is not drawn.
    if (!SegmentsCross(p[0], p[2], p[1], p[3])) return;
    auto length2 = [](const gdi::Point& a, const gdi::Point& b) {
        const double dx = static_cast<double>(a.x) - b.x;
        const double dy = static_cast<double>(a.y) - b.y;
        return dx * dx + dy * dy;
    };
    gdi::TriVertex v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = Vertex(m, p[i].x, p[i].y, c[i]);
    gdi::GradientTriangle tris[2];
    // The quad is split along the shorter diagonal. If 0–2 is at least as long as 1–3, the two
    // triangles share edge 1–3.
    if (length2(p[0], p[2]) >= length2(p[1], p[3])) {
        tris[0] = {0, 1, 3};
        tris[1] = {1, 2, 3};
    } else {
        tris[0] = {0, 1, 2};
        tris[1] = {0, 2, 3};
    }
    DrawDc(m).GradientFill(v, tris);
    DrawingDone(m);
}

}  // namespace

// Maps each opcode to its handler. The static array outlives the registration.
void RegisterDrawCommands(interp::DispatchTable& table) {
    using progfile::Op;
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::SETCOLOR, OpSetColor},   {Op::SETBCOLOR, OpSetBColor},
        {Op::PLOT, OpPlot},           {Op::PLOTC, OpPlotC},
        {Op::GETPIXEL, OpGetPixel},   {Op::LINE, OpLine},
        {Op::LINETO, OpLineTo},       {Op::VLINE, OpVLine},
        {Op::BRUSHLINE, OpBrushLine}, {Op::RECTANGLE, OpRectangle},
        {Op::VRECT, OpVRect},         {Op::CFRAME, OpCFrame},
        {Op::PLATEAU, OpPlateau},     {Op::CIRCLE, OpCircle},
        {Op::DISK, OpDisk},           {Op::ELLIPSE, OpEllipse},
        {Op::ARCUS, OpArcus},         {Op::FLOODFILL, OpFloodFill},
        {Op::SHADOWBOX, OpShadowBox}, {Op::GRADTRIANGLE, OpGradTriangle},
        {Op::GRADRECT, OpGradRect},   {Op::GRADQUAD, OpGradQuad},
    };
    table.Register(kCommands);
}

}  // namespace korvel::graphics
