// Device contexts and drawing of the software GDI: the Win32 calls the graphics runtime
// makes, with the pixels Windows would produce wherever Windows documents them, and a
// stated rule wherever it does not.
//
// Pixel rules (all coordinates are device pixels of the selected bitmap; a pixel (x, y)
// is the unit square [x, x+1) x [y, y+1), and integer coordinates name its centre when a
// line passes through):
//
//  Lines (1-pixel pens). The start pixel is drawn and the end pixel is not, so LineTo
//   (10,10) from (10,10) draws nothing and polylines draw shared vertices once. One pixel
//   per column for |dx| > |dy|, one per row otherwise (diagonals step diagonally). Each
//   pixel is the one nearest the exact line; when the line passes exactly between two
//   pixels the upper one (x-major) or the left one (y-major) is taken, which is the
//   grid-intersect ("diamond") convention of Windows display drivers. The result does not
//   depend on the drawing direction apart from which end is left out.
//  Wide pens (width w > 1) draw the pixels whose centres lie closer than w/2 to the
//   segment (round caps, so both ends are covered); for even widths the segment is moved
//   half a pixel up and left so that a horizontal line of width 2 covers rows y-1 and y.
//  Rectangle(l, t, r, b): the outline covers columns l..r-1 and rows t..b-1; the brush
//   fills l+1..r-2 x t+1..b-2. With a null pen the brush fills l..r-2 x t..b-2 (GDI's
//   "one pixel smaller without a border"). A wide pen makes a band w pixels thick centred
//   on the 1-pixel outline ((w-1)/2 outside, the rest inside), with square corners.
//   Reversed corners are put in order; an empty box draws nothing.
//  Ellipse(l, t, r, b): the ellipse inscribed in the box's pixel edges. A pixel is
//   inside when its centre is inside the ellipse (boundary included); in addition every
//   row keeps its middle pixel(s) and the middle row(s) span the whole width, so the
//   figure always touches all four sides: columns l..r-1, rows t..b-1 exactly. The
//   shape is mirror-symmetric and a circle is symmetric under transposition. The
//   outline is the set of inside pixels with a 4-neighbour outside (8-connected, one
//   pixel thick); the brush fills the rest. Null pen: the box loses its right column
//   and bottom row, as for rectangles.
//  Arc/ArcTo: the outline pixels of the ellipse whose centre lies counter-clockwise (as
//   seen on screen) from the start radial up to the end radial, both included; equal
//   radials give the whole ellipse. ArcTo first draws a line (end excluded) from the
//   current position to the arc's start pixel and leaves the position at its end pixel.
//  FillRect, InvertRect, PatBlt, BitBlt: the rectangle's right column and bottom row are
//   excluded. FillRect/InvertRect with reversed corners draw nothing; PatBlt and the
//   blits accept negative extents and cover [x + w, x) then.
//  StretchBlt (COLORONCOLOR, the only stretch mode): destination pixel i of n takes
//   source pixel floor(i * m / n) of m, so enlarging repeats pixels and reducing drops
//   them. When the signs of the source and destination extents differ on an axis, the
//   image is mirrored on it. Destination pixels whose source falls outside the source
//   bitmap are left alone.
//  Flood fill: 4-connected (no leaking through diagonal gaps). kBorder fills every
//   reachable pixel that is not the border colour, kSurface every reachable pixel that
//   is the surface colour; both fail (false) when the start pixel does not qualify or
//   lies outside the clip region. The brush is applied with PATCOPY.
//  GradientFill: rectangles cover [x1, x2) x [y1, y2) and channel c at position p of n
//   is (c1 * (n - p) + c2 * p) / n on the 16-bit values, whose high byte is used; so
//   the first row or column has exactly the first colour. Triangles cover the pixels
//   whose centres are inside, including the top and left edges but not the bottom and
//   right ones (the fill convention of GDI polygons), shaded barycentrically, so a
//   drawn vertex pixel has exactly its vertex colour.
//
// Clipping: every operation draws only into the bitmap and, when a clip region is set,
// into the region's rectangles (kept disjoint, so nothing is painted twice). Coordinates
// may be anything an int holds; work is bounded by the clipped area, never by the
// coordinates.
//
// Colours: a pen's, brush's or call's `Color` becomes a device value once per call: on
// 32-bit targets RGB directly and PALETTEINDEX through the selected palette (or the
// default palette); on 8-bit targets PALETTEINDEX is that index and RGB is the nearest
// entry of the bitmap's colour table; on 1-bit targets black or white, whichever is
// nearer. Raster operations work on these device values bit by bit, so on 8-bit targets
// they combine palette indexes, as palette hardware does.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/gdi/bitmap.h"
#include "platform/gdi/color.h"

namespace korvel::platform::gdi {

enum class PenStyle : uint8_t { kSolid, kNull };

struct Pen {
    PenStyle style = PenStyle::kSolid;
    int width = 1;  // 0 and 1 draw 1-pixel lines
    Color color = RgbColor(0, 0, 0);

    static Pen Solid(Color color, int width = 1) { return Pen{PenStyle::kSolid, width, color}; }
    static Pen Null() { return Pen{PenStyle::kNull, 1, 0}; }
};

enum class BrushStyle : uint8_t { kSolid, kPattern, kNull };

// A brush is a value: a pattern brush keeps its own copy of the 8 x 8 pattern.
struct Brush {
    BrushStyle style = BrushStyle::kSolid;
    Color color = RgbColor(255, 255, 255);
    // Pattern brushes: either monochrome (bit set = background colour of the DC drawn
    // into, clear = text colour, as GDI colours a 1-bit pattern) or 64 colours.
    bool mono = false;
    std::array<uint8_t, 8> mono_rows{};  // leftmost pixel in bit 7
    std::array<Color, 64> colors{};      // row-major, 8 per row

    static Brush Solid(Color color);
    static Brush Null();
    // CreatePatternBrush: the top-left 8 x 8 pixels of the bitmap (repeated when it is
    // smaller). A 1-bit bitmap gives a monochrome pattern.
    static Brush Pattern(const Bitmap& bitmap);
    static Brush MonoPattern(const std::array<uint8_t, 8>& rows);
};

// SetROP2 modes, numbered as R2_BLACK .. R2_WHITE.
enum class Rop2 : uint8_t {
    kBlack = 1,
    kNotMergePen,
    kMaskNotPen,
    kNotCopyPen,
    kMaskPenNot,
    kNot,
    kXorPen,
    kNotMaskPen,
    kMaskPen,
    kNotXorPen,
    kNop,
    kMergeNotPen,
    kCopyPen,
    kMergePenNot,
    kMergePen,
    kWhite,
};

// Ternary raster operations as BitBlt takes them. Only bits 16..23 (the truth table over
// pattern, source and destination) matter; any of the 256 works.
namespace rop {
inline constexpr uint32_t kSrcCopy = 0x00CC0020;
inline constexpr uint32_t kSrcPaint = 0x00EE0086;
inline constexpr uint32_t kSrcAnd = 0x008800C6;
inline constexpr uint32_t kSrcInvert = 0x00660046;
inline constexpr uint32_t kSrcErase = 0x00440328;
inline constexpr uint32_t kNotSrcCopy = 0x00330008;
inline constexpr uint32_t kNotSrcErase = 0x001100A6;
inline constexpr uint32_t kMergeCopy = 0x00C000CA;
inline constexpr uint32_t kMergePaint = 0x00BB0226;
inline constexpr uint32_t kPatCopy = 0x00F00021;
inline constexpr uint32_t kPatPaint = 0x00FB0A09;
inline constexpr uint32_t kPatInvert = 0x005A0049;
inline constexpr uint32_t kDstInvert = 0x00550009;
inline constexpr uint32_t kBlackness = 0x00000042;
inline constexpr uint32_t kWhiteness = 0x00FF0062;
// D AND NOT S: clears the destination where the source is set (mask cut-outs).
inline constexpr uint32_t kDstAndNotSrc = 0x00220326;
}  // namespace rop

enum class BkMode : uint8_t { kTransparent = 1, kOpaque = 2 };
enum class FloodFillMode : uint8_t { kBorder, kSurface };

// TRIVERTEX: 16 bits per channel, of which the high byte reaches the pixels.
struct TriVertex {
    int32_t x = 0;
    int32_t y = 0;
    uint16_t red = 0;
    uint16_t green = 0;
    uint16_t blue = 0;
    uint16_t alpha = 0;
};
struct GradientRect {
    uint32_t upper_left = 0;
    uint32_t lower_right = 0;
};
struct GradientTriangle {
    uint32_t vertex1 = 0;
    uint32_t vertex2 = 0;
    uint32_t vertex3 = 0;
};
enum class GradientMode : uint8_t { kRectH, kRectV };

// A device context over a bitmap. It never owns the bitmap or the palette selected into
// it; both must outlive their selection. Defaults as a fresh Windows DC: black 1-pixel
// pen, white brush, black text on white opaque background, R2_COPYPEN, position (0, 0),
// no clip region, no palette.
class Dc {
  public:
    Dc() = default;
    explicit Dc(Bitmap* bitmap) : bitmap_(bitmap) {}

    // --- state ---------------------------------------------------------------------
    Bitmap* SelectBitmap(Bitmap* bitmap);  // returns the previous one
    Bitmap* bitmap() const { return bitmap_; }

    Pen SelectPen(const Pen& pen);  // return the previous object
    Brush SelectBrush(const Brush& brush);
    const Pen& pen() const { return pen_; }
    const Brush& brush() const { return brush_; }

    Color SetTextColor(Color color);
    Color text_color() const { return text_color_; }
    Color SetBkColor(Color color);
    Color bk_color() const { return bk_color_; }
    BkMode SetBkMode(BkMode mode);
    BkMode bk_mode() const { return bk_mode_; }
    Rop2 SetRop2(Rop2 mode);
    Rop2 rop2() const { return rop2_; }

    Point MoveTo(int x, int y);  // returns the previous position
    Point current_position() const { return position_; }
    Point SetBrushOrigin(int x, int y);
    Point brush_origin() const { return brush_origin_; }

    // --- clip region (a set of disjoint rectangles, device coordinates) ------------------
    void SetClipRect(const Rect& rect);              // replace (SelectClipRgn of a rectangle)
    void SetClipRects(std::span<const Rect> rects);  // replace with their union
    void RemoveClip();                               // SelectClipRgn(NULL)
    void IntersectClipRect(const Rect& rect);        // like IntersectClipRect
    void ExcludeClipRect(const Rect& rect);          // like ExcludeClipRect
    bool has_clip() const { return has_clip_; }
    std::span<const Rect> clip_rects() const { return clip_; }
    // The smallest rectangle holding everything drawable: the clip region's bounds within
    // the bitmap (GetClipBox).
    Rect ClipBox() const;
    bool PtVisible(int x, int y) const;

    // --- palette ---------------------------------------------------------------------
    const Palette* SelectPalette(const Palette* palette);  // null: the default palette
    const Palette* palette() const { return palette_; }
    // Writes the palette's entries (explicit ones excepted) into an 8-bit target's colour
    // table. Returns the number of table entries that changed; 0 for other targets.
    int RealizePalette();

    // The device value a colour has in the selected bitmap (see the header comment), and
    // the COLORREF a device value shows.
    uint32_t DeviceValue(Color color) const;
    Color ColorOfValue(uint32_t value) const;

    // --- drawing ------------------------------------------------------------------------
    // SetPixel returns the colour actually set (kInvalidColor when clipped away or
    // outside the bitmap); GetPixel honours the clip region as GDI's does.
    Color SetPixel(int x, int y, Color color);
    Color GetPixel(int x, int y) const;

    bool LineTo(int x, int y);
    bool Polyline(std::span<const Point> points);    // does not use or move the position
    bool PolylineTo(std::span<const Point> points);  // from the position, moves it
    bool Rectangle(int left, int top, int right, int bottom);
    bool Ellipse(int left, int top, int right, int bottom);
    bool Arc(int left, int top, int right, int bottom, int x_start, int y_start, int x_end,
             int y_end);
    bool ArcTo(int left, int top, int right, int bottom, int x_start, int y_start, int x_end,
               int y_end);

    bool FillRect(const Rect& rect, const Brush& brush);  // PATCOPY, ignores ROP2
    bool InvertRect(const Rect& rect);
    bool PatBlt(int x, int y, int width, int height, uint32_t rop);
    bool ExtFloodFill(int x, int y, Color color, FloodFillMode mode);

    // The source may be null for operations that do not read a source. A 1-bit source
    // drawn on colour turns 0 into this DC's text colour and 1 into its background
    // colour; a colour source drawn on a 1-bit target gives 1 where the pixel equals the
    // source DC's background colour and 0 elsewhere (the transparent-blit mask).
    bool BitBlt(int x, int y, int width, int height, const Dc* source, int x_src, int y_src,
                uint32_t rop);
    bool StretchBlt(int x, int y, int width, int height, const Dc* source, int x_src, int y_src,
                    int width_src, int height_src, uint32_t rop);

    bool GradientFill(std::span<const TriVertex> vertices, std::span<const GradientRect> rects,
                      GradientMode mode);
    bool GradientFill(std::span<const TriVertex> vertices,
                      std::span<const GradientTriangle> triangles);

  private:
    friend class DcStateSaver;

    Bitmap* bitmap_ = nullptr;
    const Palette* palette_ = nullptr;
    Pen pen_;
    Brush brush_;
    Color text_color_ = RgbColor(0, 0, 0);
    Color bk_color_ = RgbColor(255, 255, 255);
    BkMode bk_mode_ = BkMode::kOpaque;
    Rop2 rop2_ = Rop2::kCopyPen;
    Point position_;
    Point brush_origin_;
    bool has_clip_ = false;
    std::vector<Rect> clip_;
};

// Keeps a DC's drawing tools for the length of a scope: the pen, brush, text and
// background colours, background mode, ROP2 and brush origin as they are at
// construction come back when it ends, whatever the scope selected meanwhile. A command
// that draws with its own tools on a DC whose tools belong to the program uses one.
// The bitmap, palette, current position and clip region are not part of it: drawing
// moves the position on purpose, and the others are never borrowed.
class DcStateSaver {
  public:
    explicit DcStateSaver(Dc& dc)
        : dc_(dc),
          pen_(dc.pen_),
          brush_(dc.brush_),
          text_color_(dc.text_color_),
          bk_color_(dc.bk_color_),
          bk_mode_(dc.bk_mode_),
          rop2_(dc.rop2_),
          brush_origin_(dc.brush_origin_) {}
    ~DcStateSaver() {
        dc_.pen_ = pen_;
        dc_.brush_ = brush_;
        dc_.text_color_ = text_color_;
        dc_.bk_color_ = bk_color_;
        dc_.bk_mode_ = bk_mode_;
        dc_.rop2_ = rop2_;
        dc_.brush_origin_ = brush_origin_;
    }
    DcStateSaver(const DcStateSaver&) = delete;
    DcStateSaver& operator=(const DcStateSaver&) = delete;

  private:
    Dc& dc_;
    Pen pen_;
    Brush brush_;
    Color text_color_;
    Color bk_color_;
    BkMode bk_mode_;
    Rop2 rop2_;
    Point brush_origin_;
};

}  // namespace korvel::platform::gdi
