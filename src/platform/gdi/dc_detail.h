// Private glue between the DC state and the raster core: clip lists, inks for the
// selected pen and brush, and the shape helpers the drawing files share.
#pragma once

#include <vector>

#include "platform/gdi/dc.h"
#include "platform/gdi/raster.h"

namespace korvel::platform::gdi::detail {

ClipList MakeClipList(const Dc& dc);
Ink PenInk(const Dc& dc);
Ink BrushInk(const Dc& dc, const Brush& brush, uint8_t rop);

// 1-pixel line from (x0, y0) towards (x1, y1), end pixel excluded.
void DrawThinLine(Bitmap& bitmap, const ClipList& clip, int x0, int y0, int x1, int y1,
                  const Ink& ink);
// Wide-pen segments, painted as the union of their round-capped shapes.
void DrawWideLines(Bitmap& bitmap, const ClipList& clip, const std::vector<Point>& points,
                   int width, const Ink& ink);

// Filled ellipse spans: for row y of the box, the inclusive columns [left, right], or
// left > right when the row is outside the box. Box corners in order, not empty.
struct EllipseRows {
    EllipseRows(int left, int top, int right, int bottom);
    bool Row(int y, int& x_left, int& x_right) const;
    // The outline part of row y: up to two runs, returned as intervals [a, b).
    void OutlineRuns(int y, std::vector<Interval>& runs) const;

    int left, top, right, bottom;
};

}  // namespace korvel::platform::gdi::detail
