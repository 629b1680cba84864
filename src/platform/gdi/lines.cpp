// Lines (thin and wide), polylines and arcs.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "platform/gdi/dc.h"
#include "platform/gdi/dc_detail.h"

namespace korvel::platform::gdi {
namespace detail {
namespace {

// 128-bit arithmetic keeps 2 * i * delta + steps - 1 exact. With int-range coordinates, both i and
// delta can approach 2^32, so in 64 bits the doubled product could overflow.
__extension__ typedef __int128 Int128;

// C++ division truncates toward zero, and this rounds toward negative infinity instead; d must be
// positive. Example: FloorDiv(-7, 2) gives q = -3 with remainder -1, which is nonzero with n
// negative, so q becomes -4.
Int128 FloorDiv(Int128 n, Int128 d) {  // d > 0
    Int128 q = n / d;
    if ((n % d) != 0 && n < 0) --q;
    return q;
}

}  // namespace

// Paints from (x0, y0) up to but not including (x1, y1). Steps run over [0, steps), and the
// horizontal span stops short of x1. Each clip rectangle is walked independently over just the
// steps whose major coordinate falls inside it.
void DrawThinLine(Bitmap& bitmap, const ClipList& clip, int x0, int y0, int x1, int y1,
                  const Ink& ink) {
    const int64_t dx = static_cast<int64_t>(x1) - x0;
    const int64_t dy = static_cast<int64_t>(y1) - y0;
    if ((dx == 0 && dy == 0) || clip.rects().empty()) return;
    // Walk the major axis one pixel per step; the minor coordinate is the exact one
    // rounded to nearest with halves going up (x-major) or left (y-major): the pixel at
    // the diamond's top or left vertex. Diagonals have no halves, so either axis serves.
    if (dy == 0) {
        // Horizontal: one span per clip rectangle, filled at memset speed.
        const int64_t a = dx > 0 ? x0 : int64_t{x1} + 1;
        // For a leftward line, shifting both ends by one keeps x0 and drops x1, matching the
        // rightward case. Example: x0 = 5, x1 = 2 paints columns 3, 4 and 5.
        const int64_t b = dx > 0 ? x1 : int64_t{x0} + 1;  // exclusive
        for (const Rect& r : clip.rects()) {
            if (y0 < r.top || y0 >= r.bottom) continue;
            const int64_t lo = std::max<int64_t>(a, r.left);
            const int64_t hi = std::min<int64_t>(b, r.right);
            if (lo < hi) PaintSpan(bitmap, y0, static_cast<int>(lo), static_cast<int>(hi), ink);
        }
        return;
    }
    // Exact diagonals (|dx| == |dy|) take the x-major branch.
    const bool x_major = std::llabs(dx) >= std::llabs(dy);
    const int64_t steps = x_major ? std::llabs(dx) : std::llabs(dy);
    const int64_t major_step = (x_major ? dx : dy) > 0 ? 1 : -1;
    const int64_t minor_delta = x_major ? dy : dx;
    const int64_t m0 = x_major ? x0 : y0;
    const int64_t c0 = x_major ? y0 : x0;
    const Int128 den = Int128{2} * steps;

    for (const Rect& r : clip.rects()) {
        const int64_t lo = x_major ? r.left : r.top;
        const int64_t hi = x_major ? r.right : r.bottom;
        const int64_t clo = x_major ? r.top : r.left;
        const int64_t chi = x_major ? r.bottom : r.right;
        int64_t first;
        int64_t last;  // exclusive
        if (major_step > 0) {
            // Step i lands at m0 + i, which lies in [lo, hi) for i in [lo - m0, hi - m0), limited
            // to [0, steps).
            first = std::max<int64_t>(0, lo - m0);
            last = std::min<int64_t>(steps, hi - m0);
        } else {
            // Step i lands at m0 - i, which lies in [lo, hi) for i in [m0 - hi + 1, m0 - lo + 1).
            // Example: m0 = 10 and the rectangle spans [3, 8), so first = 3 and last = 8, visiting
            // 7 down to 3.
            first = std::max<int64_t>(0, m0 - hi + 1);
            last = std::min<int64_t>(steps, m0 - lo + 1);
        }
        if (first >= last) continue;
        // minor offset at step i = floor((2 i delta + steps - 1) / (2 steps))
        const Int128 num = Int128{2} * first * minor_delta + steps - 1;
        int64_t q = static_cast<int64_t>(FloorDiv(num, den));
        // q and rem start as the floor quotient and remainder, so 0 <= rem < den64 from here on.
        int64_t rem = static_cast<int64_t>(num - Int128{q} * den);
        // |delta| <= steps, so |step2| <= den64. After adding it, rem lies in [-den64, 2 * den64),
        // and one correction of q per step restores 0 <= rem < den64.
        const int64_t step2 = 2 * minor_delta;
        const int64_t den64 = 2 * steps;
        // Runs along one row are painted as spans, so horizontal lines fill at memset speed.
        int64_t run_row = 0;
        int64_t run_a = 0;
        int64_t run_b = -1;
        auto flush = [&] {
            if (run_b >= run_a) {
                PaintSpan(bitmap, static_cast<int>(run_row), static_cast<int>(run_a),
                          static_cast<int>(run_b + 1), ink);
            }
            // Leaves the run empty so the next in-range pixel starts a new one.
            run_b = run_a - 1;
        };
        for (int64_t i = first; i < last; ++i) {
            const int64_t m = m0 + i * major_step;
            const int64_t c = c0 + q;
            if (c >= clo && c < chi) {
                if (x_major) {
                    // A change of row ends the run. Runs grow with min and max because the major
                    // axis may step leftward.
                    if (run_b >= run_a && c != run_row) flush();
                    if (run_b < run_a) {
                        run_row = c;
                        run_a = run_b = m;
                    } else {
                        run_a = std::min(run_a, m);
                        run_b = std::max(run_b, m);
                    }
                } else {
                    // In a y-major line every pixel has its own row, so each becomes a one-pixel
                    // span.
                    PaintSpan(bitmap, static_cast<int>(m), static_cast<int>(c),
                              static_cast<int>(c + 1), ink);
                }
            } else if ((minor_delta >= 0 && c >= chi) || (minor_delta <= 0 && c < clo)) {
                break;  // moving away from the rectangle: nothing more to draw in it
            }
            rem += step2;
            if (rem >= den64) {
                rem -= den64;
                ++q;
            } else if (rem < 0) {
                rem += den64;
                --q;
            }
        }
        // Paints whatever run is still open when this rectangle's steps end.
        flush();
    }
}

namespace {

// Open interval of x on row y covered by one round-capped segment, if any.
bool CapsuleRow(double ax, double ay, double bx, double by, double radius, double y, double& lo,
                double& hi) {
    // The capsule is convex, so its cross-section on a row is a single interval. The hull of the
    // two end discs' and the body's intervals is therefore exact.
    bool any = false;
    lo = 1e300;
    hi = -1e300;
    auto take = [&](double a, double b) {
        // Empty or inverted pieces add nothing, so any stays false when the row misses every
        // piece.
        if (b <= a) return;
        lo = std::min(lo, a);
        hi = std::max(hi, b);
        any = true;
    };
    // Visits both end points; the matching centre y is chosen by pointer identity.
    for (const double* end : {&ax, &bx}) {
        const double cy = end == &ax ? ay : by;
        const double d = y - cy;
        // The strict test leaves out a row at exactly radius from the centre. Example: radius 2
        // and d = 1 give h = sqrt(3), about 1.73.
        if (std::fabs(d) < radius) {
            const double h = std::sqrt(radius * radius - d * d);
            take(*end - h, *end + h);
        }
    }
    const double vx = bx - ax;
    const double vy = by - ay;
    const double length = std::hypot(vx, vy);
    // A zero-length segment has no body; its discs alone count.
    if (length > 0) {
        const double ux = vx / length;
        const double uy = vy / length;
        // along(x) = (x - ax) ux + (y - ay) uy in [0, length];
        // across(x) = -(x - ax) uy + (y - ay) ux in (-radius, radius)
        double a = -1e300;
        double b = 1e300;
        // Narrows [a, b] to the x where slope * x + offset lies in [min_v, max_v]. With a
        // near-zero slope the condition does not depend on x, so it either keeps every x or
        // empties the interval by making b < a, which take then ignores.
        auto constrain = [&](double slope, double offset, double min_v, double max_v) {
            if (std::fabs(slope) < 1e-12) {
                if (offset < min_v || offset > max_v) b = a - 1;  // empty
                return;
            }
            double l = (min_v - offset) / slope;
            double h = (max_v - offset) / slope;
            if (l > h) std::swap(l, h);
            a = std::max(a, l);
            b = std::min(b, h);
        };
        // Expands along(x) as ux * x + (-ax * ux + (y - ay) * uy).
        constrain(ux, -ax * ux + (y - ay) * uy, 0, length);
        // Expands across(x) as -uy * x + (ax * uy + (y - ay) * ux).
        constrain(-uy, ax * uy + (y - ay) * ux, -radius, radius);
        take(a, b);
    }
    return any;
}

}  // namespace

// Rasterises row by row. Each segment adds the interval of its round-capped capsule on the row,
// and the merged intervals are painted through the clip, so joints shared by consecutive segments
// are painted once.
void DrawWideLines(Bitmap& bitmap, const ClipList& clip, const std::vector<Point>& points,
                   int width, const Ink& ink) {
    if (points.size() < 2 || clip.rects().empty()) return;
    const double radius = width / 2.0;
    // Even widths move the geometry half a pixel up and left so the line covers exactly width
    // pixels. Example: width 4 at x = 10 gives centre 9.5 and the interval (7.5, 11.5), painting 8
    // through 11. Width 3 at x = 10 gives (8.5, 11.5), painting 9 through 11.
    const double shift = (width % 2 == 0) ? 0.5 : 0.0;
    int64_t min_y = points[0].y;
    int64_t max_y = points[0].y;
    for (const Point& p : points) {
        min_y = std::min<int64_t>(min_y, p.y);
        max_y = std::max<int64_t>(max_y, p.y);
    }
    // Rows start reach above the smallest point y and end just past reach below the largest,
    // limited to the clip bounds; bottom is exclusive.
    const int64_t reach = width / 2 + 1;
    const int64_t top = std::max<int64_t>(min_y - reach, clip.bounds.top);
    const int64_t bottom = std::min<int64_t>(max_y + reach + 1, clip.bounds.bottom);
    std::vector<Interval> row;
    for (int64_t y = top; y < bottom; ++y) {
        row.clear();
        for (size_t i = 1; i < points.size(); ++i) {
            const Point& a = points[i - 1];
            const Point& b = points[i];
            // Repeated points are skipped, so a path whose points are all equal paints nothing.
            if (a == b) continue;
            double lo;
            double hi;
            if (!CapsuleRow(a.x - shift, a.y - shift, b.x - shift, b.y - shift, radius,
                            static_cast<double>(y), lo, hi)) {
                continue;
            }
            // Pixels strictly inside (lo, hi), limited to the clip box.
            const double first =
                std::max(std::floor(lo) + 1, static_cast<double>(clip.bounds.left));
            const double end = std::min(std::ceil(hi), static_cast<double>(clip.bounds.right));
            if (first < end) row.push_back({static_cast<int>(first), static_cast<int>(end)});
        }
        // Sorting and joining overlaps means no pixel in a row is painted twice, which matters for
        // raster operations such as XOR that are not idempotent.
        MergeIntervals(row);
        for (const Interval& iv : row) {
            PaintSpanClipped(bitmap, clip, static_cast<int>(y), iv.a, iv.b, ink);
        }
    }
}

}  // namespace detail

namespace {

// Returns false only without a bitmap. A null pen or fewer than two points succeed without
// drawing. In the thin branch each segment omits its end point, so a shared vertex is painted once
// by the next segment, and the last point of the path is never painted.
bool DrawPath(Dc& dc, const std::vector<Point>& points) {
    Bitmap* bitmap = dc.bitmap();
    if (bitmap == nullptr) return false;
    if (dc.pen().style == PenStyle::kNull || points.size() < 2) return true;
    const detail::ClipList clip = detail::MakeClipList(dc);
    const detail::Ink ink = detail::PenInk(dc);
    if (dc.pen().width > 1) {
        detail::DrawWideLines(*bitmap, clip, points, dc.pen().width, ink);
        return true;
    }
    for (size_t i = 1; i < points.size(); ++i) {
        detail::DrawThinLine(*bitmap, clip, points[i - 1].x, points[i - 1].y, points[i].x,
                             points[i].y, ink);
    }
    return true;
}

// Centre and semi-axes of the bounding box; full marks an arc whose start and end radials give the
// same angle, drawn as the whole ellipse.
struct ArcGeometry {
    double cx, cy, a, b;
    double start_angle, sweep;  // radians, counter-clockwise on screen
    bool full;
};

// Screen angles have y pointing down; counter-clockwise as the viewer sees it is the
// mathematical direction with y flipped.
double ScreenAngle(double vx, double vy) {
    return std::atan2(-vy, vx);
}

// Maps any angle into [0, 2 pi); fmod keeps the sign of its argument, so negative results are
// lifted by 2 pi. Example: -pi/2 becomes 3 pi/2.
double Wrap(double angle) {
    const double two_pi = 2 * std::numbers::pi;
    angle = std::fmod(angle, two_pi);
    if (angle < 0) angle += two_pi;
    return angle;
}

// The box's right and bottom are exclusive, so box (0, 0, 10, 6) gives centre (5, 3) and semi-axes
// 5 and 3.
ArcGeometry MakeArc(const Rect& box, int xs, int ys, int xe, int ye) {
    ArcGeometry g{};
    g.cx = (static_cast<double>(box.left) + box.right) / 2;
    g.cy = (static_cast<double>(box.top) + box.bottom) / 2;
    g.a = static_cast<double>(box.Width()) / 2;
    g.b = static_cast<double>(box.Height()) / 2;
    // Radial points name pixels; their centres are half a pixel in.
    g.start_angle = ScreenAngle(xs + 0.5 - g.cx, ys + 0.5 - g.cy);
    const double end_angle = ScreenAngle(xe + 0.5 - g.cx, ye + 0.5 - g.cy);
    // The counter-clockwise angle from start to end, in [0, 2 pi).
    g.sweep = Wrap(end_angle - g.start_angle);
    g.full = g.sweep < 1e-12;
    return g;
}

// The pixel where the radial through (x, y) leaves the ellipse.
Point RadialPoint(const ArcGeometry& g, const Rect& box, int x, int y) {
    const double vx = x + 0.5 - g.cx;
    const double vy = y + 0.5 - g.cy;
    double px = g.cx;
    double py = g.cy;
    const double k = std::sqrt((vx / g.a) * (vx / g.a) + (vy / g.b) * (vy / g.b));
    if (k > 0) {
        px += vx / k;
        py += vy / k;
    }
    // Clamping keeps the result inside the box, so a point on its right or bottom edge maps to the
    // last pixel.
    const double fx = std::clamp(std::floor(px), static_cast<double>(box.left),
                                 static_cast<double>(box.right) - 1);
    const double fy = std::clamp(std::floor(py), static_cast<double>(box.top),
                                 static_cast<double>(box.bottom) - 1);
    return Point{static_cast<int>(fx), static_cast<int>(fy)};
}

Rect OrderedBox(int l, int t, int r, int b) {
    // Corners given in either order describe the same box.
    return Rect{std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
}

// Boxes wider or taller than this are treated as drawn without painting anything.
constexpr int64_t kMaxShapeSize = int64_t{1} << 28;

// Callers ensure the bitmap exists. For each row of the box inside the clip bounds, each pixel of
// the outline runs from EllipseRows is kept only if the angle of its centre lies within the sweep.
// The 1e-12 allowance keeps pixels lying exactly on the end radial.
void DrawArcPixels(Dc& dc, const Rect& box, const ArcGeometry& g) {
    Bitmap* bitmap = dc.bitmap();
    const detail::ClipList clip = detail::MakeClipList(dc);
    if (clip.rects().empty()) return;
    const detail::Ink ink = detail::PenInk(dc);
    const detail::EllipseRows rows(box.left, box.top, box.right, box.bottom);
    const int y0 = std::max(box.top, clip.bounds.top);
    const int y1 = std::min(box.bottom, clip.bounds.bottom);
    std::vector<detail::Interval> runs;
    for (int y = y0; y < y1; ++y) {
        rows.OutlineRuns(y, runs);
        for (const detail::Interval& run : runs) {
            const int a = std::max(run.a, clip.bounds.left);
            const int b = std::min(run.b, clip.bounds.right);
            for (int x = a; x < b; ++x) {
                if (!g.full) {
                    const double angle = ScreenAngle(x + 0.5 - g.cx, y + 0.5 - g.cy);
                    if (Wrap(angle - g.start_angle) > g.sweep + 1e-12) continue;
                }
                detail::PaintPixelClipped(*bitmap, clip, x, y, ink);
            }
        }
    }
}

}  // namespace

// The current position moves before drawing, so it changes even when nothing can be drawn. The
// fast path covers solid pens of width 1 or less and paints what DrawPath's thin branch would,
// without building a vector.
bool Dc::LineTo(int x, int y) {
    const Point from = position_;
    position_ = Point{x, y};
    if (bitmap_ != nullptr && pen_.style == PenStyle::kSolid && pen_.width <= 1) {
        // The common case straight to the rasterizer, without building a path.
        detail::DrawThinLine(*bitmap_, detail::MakeClipList(*this), from.x, from.y, x, y,
                             detail::PenInk(*this));
        return true;
    }
    return DrawPath(*this, {from, Point{x, y}});
}

// Leaves the current position alone.
bool Dc::Polyline(std::span<const Point> points) {
    return DrawPath(*this, std::vector<Point>(points.begin(), points.end()));
}

// The path starts at the current position. With no points, the position stays where it is and
// DrawPath draws nothing, since it has fewer than two points.
bool Dc::PolylineTo(std::span<const Point> points) {
    std::vector<Point> path{position_};
    path.insert(path.end(), points.begin(), points.end());
    position_ = path.back();
    return DrawPath(*this, path);
}

// Neither reads nor moves the current position. An empty or oversized box succeeds without
// painting.
bool Dc::Arc(int left, int top, int right, int bottom, int x_start, int y_start, int x_end,
             int y_end) {
    if (bitmap_ == nullptr) return false;
    const Rect box = OrderedBox(left, top, right, bottom);
    if (box.Empty() || box.Width() > kMaxShapeSize || box.Height() > kMaxShapeSize) return true;
    if (pen_.style == PenStyle::kNull) return true;
    DrawArcPixels(*this, box, MakeArc(box, x_start, y_start, x_end, y_end));
    return true;
}

// Draws a line from the current position to where the start radial meets the ellipse, then the
// arc, and leaves the position where the end radial meets it. LineTo honours the pen, so a null
// pen draws neither part but still moves the position. An empty box leaves the position unchanged.
bool Dc::ArcTo(int left, int top, int right, int bottom, int x_start, int y_start, int x_end,
               int y_end) {
    if (bitmap_ == nullptr) return false;
    const Rect box = OrderedBox(left, top, right, bottom);
    if (box.Empty() || box.Width() > kMaxShapeSize || box.Height() > kMaxShapeSize) return true;
    const ArcGeometry g = MakeArc(box, x_start, y_start, x_end, y_end);
    const Point start = RadialPoint(g, box, x_start, y_start);
    const Point end = RadialPoint(g, box, x_end, y_end);
    LineTo(start.x, start.y);
    if (pen_.style != PenStyle::kNull) DrawArcPixels(*this, box, g);
    position_ = end;
    return true;
}

}  // namespace korvel::platform::gdi
