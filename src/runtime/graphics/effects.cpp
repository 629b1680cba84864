/*
 * Draws animated transitions that bring a picture, or a plain colour, into a rectangle of a
 * drawing context, and builds 32-bit composite bitmaps for blended, tinted, keyed and shrunk
 * drawing. Reveal and FillWithEffect take the same path: an instant case, then the shared line,
 * ring and interlace shapes in RunShape, then the block effects ordered by BlockSide and
 * BlockOrder, then their own special cases. Each one hands relative piece rectangles to a small
 * drawing function and calls Step after each batch, so the optional EffectHost callbacks pace the
 * animation and supply random numbers. MakeBlend, MakeTint, MakeTransparent and ReduceAveraged
 * work on 32-bit snapshots taken with Snapshot32, editing the blue, green and red bytes of each
 * pixel directly.
 */
#include "runtime/graphics/effects.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace korvel::graphics {

namespace {

using gdi::Bitmap;
using gdi::Dc;
using gdi::PixelFormat;

constexpr std::array<uint8_t, 8> kChecker{0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
constexpr std::array<uint8_t, 8> kCheckerInverse{0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
// (S AND P) OR (D AND NOT P): the source where the pattern is set, the destination elsewhere.
constexpr uint32_t kRopSourceThroughPattern = 0x00CA0749;

// Copies one piece of the picture: (rx, ry) relative to the rectangle.
struct Copier {
    Dc& dst;
    const Dc& src;
    // Destination origin (x, y), source origin (sx, sy) and the rectangle's size; every piece is
    // given relative to these.
    int x, y, sx, sy, w, h;
    void operator()(int rx, int ry, int rw, int rh) const {
        if (rw <= 0 || rh <= 0) return;
        // Keep pieces inside the rectangle whatever the effect's arithmetic says.
        if (rx < 0) rw += rx, rx = 0;
        if (ry < 0) rh += ry, ry = 0;
        rw = std::min(rw, w - rx);
        rh = std::min(rh, h - ry);
        if (rw <= 0 || rh <= 0) return;
        dst.BitBlt(x + rx, y + ry, rw, rh, &src, sx + rx, sy + ry, gdi::rop::kSrcCopy);
    }
    void Row(int r) const { (*this)(0, r, w, 1); }
    void Column(int c) const { (*this)(c, 0, 1, h); }
};

// Either callback may be empty, and each is skipped then; delay is still called with 0 units when
// a batch has no pause.
void Step(const EffectHost& host, uint32_t units) {
    if (host.step) host.step();
    if (host.delay) host.delay(units);
}

// Gives 0 when the host has no random callback.
uint32_t Random(const EffectHost& host, uint32_t bound) {
    return host.random ? host.random(bound) : 0;
}

// Rings for effects 9 and 10: the sequence of pieces (rectangles relative to the
// rectangle) that together cover it, from the centre outwards.
struct Piece {
    int x, y, w, h;
};

// Example w = 5, h = 3: side 3 at cx = 1, so the steps are the pixel (2, 1), then the 3x3 ring's
// top, bottom, left and right pieces, then columns 0 and 4 together. With an even side the first
// ring is 2x2 and its side pieces have height 0, which both piece functions ignore.
std::vector<std::vector<Piece>> Rings(int w, int h) {
    std::vector<std::vector<Piece>> steps;
    const int side = std::min(w, h);
    const int cx = (w - side) / 2;
    const int cy = (h - side) / 2;
    // Square rings around the centre of the largest centred square, 2 pixels larger each.
    int inner = side % 2 == 0 ? 0 : 1;
    if (inner == 1) {
        int c = side / 2;
        steps.push_back({{cx + c, cy + c, 1, 1}});
    }
    for (int s = inner + 2; s <= side; s += 2) {
        int off = (side - s) / 2;
        int l = cx + off, t = cy + off;
        steps.push_back({{l, t, s, 1},
                         {l, t + s - 1, s, 1},
                         {l, t + 1, 1, s - 2},
                         {l + s - 1, t + 1, 1, s - 2}});
    }
    // The longer side's remaining strips, in pairs outwards.
    if (w > h) {
        int left = cx - 1, right = cx + side;
        while (left >= 0 || right < w) {
            std::vector<Piece> p;
            if (left >= 0) p.push_back({left--, 0, 1, h});
            if (right < w) p.push_back({right++, 0, 1, h});
            steps.push_back(p);
        }
    } else if (h > w) {
        int top = cy - 1, bottom = cy + side;
        while (top >= 0 || bottom < h) {
            std::vector<Piece> p;
            if (top >= 0) p.push_back({0, top--, w, 1});
            if (bottom < h) p.push_back({0, bottom++, w, 1});
            steps.push_back(p);
        }
    }
    return steps;
}

// Strip pieces of effects 16 and 17: 10 pixels wide, the last one kept inside.
std::vector<std::pair<int, int>> Strips(int w) {
    std::vector<std::pair<int, int>> s;
    for (int x = 0; x < w; x += 10)
        s.push_back({x, std::min(10, w - x)});
    return s;
}

// The geometry every reveal and every CBOX fill shares: which pieces, in which steps,
// with which delay. `piece` draws one piece; `rows`/`columns` draw whole rows/columns.
template <typename PieceFn>
bool RunShape(int effect, int w, int h, uint32_t s, const EffectHost& host, PieceFn piece) {
    auto row = [&](int r) { piece(0, r, w, 1); };
    auto col = [&](int c) { piece(c, 0, 1, h); };
    switch (effect) {
        case 1:
            for (int r = 0; r < h; ++r)
                row(r), Step(host, s);
            return true;
        case 2:
            for (int r = h - 1; r >= 0; --r)
                row(r), Step(host, s);
            return true;
        case 3:
            for (int c = 0; c < w; ++c)
                col(c), Step(host, s);
            return true;
        case 4:
            for (int c = w - 1; c >= 0; --c)
                col(c), Step(host, s);
            return true;
        case 5:
        case 7: {
            const int n = effect == 5 ? h : w;
            // Both lambdas are wrapped in std::function so one variable can hold either.
            auto line = effect == 5 ? std::function<void(int)>(row) : std::function<void(int)>(col);
            // From the centre out: n = 5 draws {2, 3}, {1, 4}, {0}; n = 4 draws {1, 2}, {0, 3}.
            for (int lo = (n - 1) / 2, hi = lo + 1; lo >= 0 || hi < n; --lo, ++hi) {
                if (lo >= 0) line(lo);
                if (hi < n) line(hi);
                Step(host, 2 * s);
            }
            return true;
        }
        case 6:
        case 8: {
            const int n = effect == 6 ? h : w;
            auto line = effect == 6 ? std::function<void(int)>(row) : std::function<void(int)>(col);
            for (int lo = 0, hi = n - 1; lo <= hi; ++lo, --hi) {
                line(lo);
                if (hi != lo) line(hi);
                Step(host, 2 * s);
            }
            return true;
        }
        case 9:
        case 10: {
            // A rectangle under 4 pixels on either side draws nothing here but still counts as
            // handled.
            if (w < 4 || h < 4) return true;
            auto steps = Rings(w, h);
            if (effect == 10) std::reverse(steps.begin(), steps.end());
            for (const auto& st : steps) {
                for (const Piece& p : st)
                    piece(p.x, p.y, p.w, p.h);
                Step(host, 2 * s);
            }
            return true;
        }
        case 11:
        case 12:
        case 13: {
            // Groups: 4 for effect 11, 8 for 12, 16 for 13. Example h = 10, g = 4: m = lround(3.5)
            // = 4, and rows come 0, 4, 8, then 1, 5, 9, then 2, 6, then 3, 7, each row one step; r
            // >= h skips the rows past the end.
            const int g = 2 << (effect - 10);
            const int m = static_cast<int>(std::lround(static_cast<double>(h) / g + 1.0));
            for (int k = 0; k < m; ++k) {
                for (int j = 0; j < g; ++j) {
                    int r = j * m + k;
                    if (r < h) row(r), Step(host, s);
                }
            }
            return true;
        }
        case 14:
            for (int r = 0; r < h; r += 2)
                row(r), Step(host, s);
            // Even rows go down, then odd rows come back up: h = 5 gives 0, 2, 4, then 3, 1.
            for (int r = (h % 2 == 0 ? h - 1 : h - 2); r >= 1; r -= 2)
                row(r), Step(host, s);
            return true;
        case 15: {
            // The last odd row; h = 5 gives pairs {0, 3}, {2, 1}, then {4} alone.
            const int last = h % 2 == 1 ? h - 2 : h - 1;
            for (int k = 0; 2 * k < h; ++k) {
                row(2 * k);
                if (last - 2 * k >= 0) row(last - 2 * k);
                Step(host, 2 * s);
            }
            return true;
        }
        case 16: {
            auto strips = Strips(w);
            for (int r = 0; r < h; ++r) {
                for (size_t i = 0; i < strips.size(); i += 2)
                    piece(strips[i].first, r, strips[i].second, 1);
                // Integer halving: with s = 1 these steps get no delay.
                Step(host, s / 2);
            }
            for (int r = h - 1; r >= 0; --r) {
                for (size_t i = 1; i < strips.size(); i += 2)
                    piece(strips[i].first, r, strips[i].second, 1);
                Step(host, s / 2);
            }
            return true;
        }
        case 17: {
            auto strips = Strips(w);
            for (int r = 0; r < h; ++r) {
                for (size_t i = 0; i < strips.size(); ++i) {
                    // Even strips move down while odd strips move up within the same step.
                    int rr = i % 2 == 0 ? r : h - 1 - r;
                    piece(strips[i].first, rr, strips[i].second, 1);
                }
                Step(host, s / 2);
            }
            return true;
        }
        default:
            return false;
    }
}

// Block effects: 40, and 50..62 (62 only for colour fills).
bool IsBlockEffect(int effect) {
    return effect == 40 || (effect >= 50 && effect <= 62);
}

void RunBlocks(int effect, int w, int h, uint32_t delay, const EffectHost& host,
               const std::function<void(int, int, int, int)>& piece) {
    // Edge blocks overhang the rectangle; the piece functions cut them back. Example 640x480 gives
    // b = 5, 128 columns, 96 rows.
    const int b = BlockSide(w, h);
    const int cols = (w + b - 1) / b;
    const int rows = (h + b - 1) / b;
    auto random = [&host](uint32_t bound) { return Random(host, bound); };
    for (uint16_t i : BlockOrder(effect, cols, rows, random)) {
        // Indices are row-major, so i = 130 with 128 columns is block (2, 1).
        piece((i % cols) * b, (i / cols) * b, b, b);
        Step(host, delay);
    }
}

void Checker(Dc& dst, const Dc* src, int x, int y, int sx, int sy, int w, int h, bool phase,
             uint32_t s, const EffectHost& host, gdi::Color fill) {
    // The pattern's bits select source pixels: set bits must be all ones in the device
    // value, so the DC's text/background colours become black and white for the blit.
    gdi::DcStateSaver saved(dst);
    gdi::Bitmap* target = dst.bitmap();
    // On an 8-bit palette target the two colours are given as palette indices 0 and 255, otherwise
    // as black and white RGB.
    if (target && target->format() == PixelFormat::kIndexed8) {
        dst.SetTextColor(gdi::PaletteIndex(0));
        dst.SetBkColor(gdi::PaletteIndex(255));
    } else {
        dst.SetTextColor(gdi::RgbColor(0, 0, 0));
        dst.SetBkColor(gdi::RgbColor(255, 255, 255));
    }
    dst.SelectBrush(gdi::Brush::MonoPattern(phase ? kCheckerInverse : kChecker));
    // Aligns the 8x8 pattern to the rectangle's corner, so the checker phase depends only on the
    // phase flag, not on where the rectangle lies.
    dst.SetBrushOrigin(x & 7, y & 7);
    // A plain colour is a one-pixel source repeated (CBOX).
    Bitmap solid;
    Dc solid_dc;
    if (!src) {
        // The fill source is a full-size bitmap in the target's format; for palette targets its
        // colour table is copied so the fill colour maps to the same entries.
        solid.Create(w, h, target ? target->format() : PixelFormat::kBgrx32);
        if (target && target->format() == PixelFormat::kIndexed8) {
            std::copy(target->color_table().begin(), target->color_table().end(),
                      solid.color_table().begin());
        }
        solid_dc.SelectBitmap(&solid);
        solid_dc.FillRect(solid.bounds(), gdi::Brush::Solid(fill));
        src = &solid_dc;
        // The solid bitmap starts at its own origin, so any source offset passed in is dropped.
        sx = sy = 0;
    }
    // A zero speed blits everything at once; otherwise each row is blitted and followed by a delay
    // of s.
    if (s == 0) {
        dst.BitBlt(x, y, w, h, src, sx, sy, kRopSourceThroughPattern);
        Step(host, 0);
    } else {
        for (int r = 0; r < h; ++r) {
            dst.BitBlt(x, y + r, w, 1, src, sx, sy + r, kRopSourceThroughPattern);
            Step(host, s);
        }
    }
}

// Effects 71..74: the screen is squeezed while the picture comes in, in 8-pixel steps.
void Squeeze(Dc& dst, const Dc& src, int x, int y, int sx, int sy, int w, int h, int effect,
             uint32_t s, const EffectHost& host) {
    // The current screen under the rectangle is saved first, because the steps below draw over the
    // very pixels they squeeze.
    Bitmap screen;
    screen.Create(w, h, dst.bitmap() ? dst.bitmap()->format() : PixelFormat::kBgrx32);
    if (dst.bitmap() && dst.bitmap()->format() == PixelFormat::kIndexed8) {
        std::copy(dst.bitmap()->color_table().begin(), dst.bitmap()->color_table().end(),
                  screen.color_table().begin());
    }
    Dc old;
    old.SelectBitmap(&screen);
    old.BitBlt(0, 0, w, h, &dst, x, y, gdi::rop::kSrcCopy);
    if (effect == 71 || effect == 72) {
        const int half = w / 2;
        const bool left = effect == 71;
        // The screen's half shrinks while the picture's strips appear beside it.
        for (int k = 8; k < half; k += 8) {
            if (left) {
                dst.StretchBlt(x + k, y, half - k, h, &old, 0, 0, half, h, gdi::rop::kSrcCopy);
                dst.BitBlt(x, y, k, h, &src, sx, sy, gdi::rop::kSrcCopy);
            } else {
                dst.StretchBlt(x + half, y, half - k, h, &old, half, 0, w - half, h,
                               gdi::rop::kSrcCopy);
                dst.BitBlt(x + w - k, y, k, h, &src, sx + w - k, sy, gdi::rop::kSrcCopy);
            }
            Step(host, 7 * s);
        }
        // The steps stop short of half, so the picture's whole half is copied before the second
        // phase.
        if (left)
            dst.BitBlt(x, y, half, h, &src, sx, sy, gdi::rop::kSrcCopy);
        else
            dst.BitBlt(x + half, y, w - half, h, &src, sx + half, sy, gdi::rop::kSrcCopy);
        // The other half of the picture stretches out.
        const int other = w - half;
        // The picture's other half is stretched from width 8 upwards into its place, beside the
        // half already shown.
        for (int k = 8; k < other; k += 8) {
            if (left)
                dst.StretchBlt(x + half, y, k, h, &src, sx + half, sy, other, h,
                               gdi::rop::kSrcCopy);
            else
                dst.StretchBlt(x + half - k, y, k, h, &src, sx, sy, half, h, gdi::rop::kSrcCopy);
            Step(host, 7 * s);
        }
    } else {
        const bool from_top = effect == 73;
        // Effect 73 squeezes the saved screen into the h - k rows below while the picture's top k
        // rows appear above it; 74 mirrors this from the bottom.
        for (int k = 8; k < h; k += 8) {
            if (from_top) {
                dst.StretchBlt(x, y + k, w, h - k, &old, 0, 0, w, h, gdi::rop::kSrcCopy);
                dst.BitBlt(x, y, w, k, &src, sx, sy, gdi::rop::kSrcCopy);
            } else {
                dst.StretchBlt(x, y, w, h - k, &old, 0, 0, w, h, gdi::rop::kSrcCopy);
                dst.BitBlt(x, y + h - k, w, k, &src, sx, sy + h - k, gdi::rop::kSrcCopy);
            }
            Step(host, 6 * s);
        }
    }
    // The final full copy leaves the exact picture, whatever the 8-pixel steps left short.
    dst.BitBlt(x, y, w, h, &src, sx, sy, gdi::rop::kSrcCopy);
    Step(host, 0);
}

Bitmap Snapshot32(const Dc& from, int x, int y, int w, int h) {
    Bitmap b(w, h, PixelFormat::kBgrx32);
    Dc dc(&b);
    dc.BitBlt(0, 0, w, h, &from, x, y, gdi::rop::kSrcCopy);
    return b;
}

}  // namespace

// Negative sizes count as 0, and the 64-bit product cannot overflow. The area is divided by 16384
// before the square root; example 640x480: 307200 >> 14 = 18, sqrt gives 4.24, plus 0.5 rounds to
// 5. Small areas fall back to the minimum side 4.
int BlockSide(int w, int h) {
    const uint64_t area =
        static_cast<uint64_t>(std::max(w, 0)) * static_cast<uint64_t>(std::max(h, 0));
    double side = std::nearbyint(std::sqrt(static_cast<double>(area >> 14)) + 0.5);
    int b = static_cast<int>(side);
    return b < 4 ? 4 : b;
}

std::vector<uint16_t> BlockOrder(int effect, int cols, int rows,
                                 const std::function<uint32_t(uint32_t)>& random) {
    // Capped so every index fits the uint16_t entries.
    const int n = std::clamp(cols * rows, 0, 65535);
    std::vector<uint16_t> order;
    order.reserve(n);
    auto at = [cols](int c, int r) { return static_cast<uint16_t>(r * cols + c); };
    switch (effect) {
        case 50:
            // Each position is swapped with a random one; the early return skips the later jitter
            // pass.
            for (int i = 0; i < n; ++i)
                order.push_back(static_cast<uint16_t>(i));
            for (int i = 0; i < n; ++i)
                std::swap(order[i], order[random(static_cast<uint32_t>(n))]);
            return order;
        case 51:
        case 52:
            for (int i = 0; i < n; ++i)
                order.push_back(static_cast<uint16_t>(i));
            if (effect == 52) std::reverse(order.begin(), order.end());
            break;
        case 53:
        case 54:
            // Column-major: every block of a column, top to bottom, before the next column.
            for (int c = 0; c < cols; ++c)
                for (int r = 0; r < rows; ++r)
                    order.push_back(at(c, r));
            if (effect == 54) std::reverse(order.begin(), order.end());
            break;
        case 55:
            // Centre out by index: n = 5 gives 1, 2, 0, 3, 4.
            for (int lo = n / 2 - 1, hi = n / 2; lo >= 0 || hi < n; --lo, ++hi) {
                if (lo >= 0) order.push_back(static_cast<uint16_t>(lo));
                if (hi < n) order.push_back(static_cast<uint16_t>(hi));
            }
            break;
        case 56:
            // Ends inwards by index: n = 5 gives 0, 4, 1, 3, 2.
            for (int lo = 0, hi = n - 1; lo <= hi; ++lo, --hi) {
                order.push_back(static_cast<uint16_t>(lo));
                if (hi != lo) order.push_back(static_cast<uint16_t>(hi));
            }
            break;
        case 57: {
            std::vector<int> columns;
            // Columns from the centre out: cols = 5 gives 2, 1, 3, 0, 4, and cols = 4 gives 2, 1,
            // 3, 0.
            int mid = cols / 2;
            columns.push_back(mid);
            for (int d = 1; static_cast<int>(columns.size()) < cols; ++d) {
                if (mid - d >= 0) columns.push_back(mid - d);
                if (mid + d < cols) columns.push_back(mid + d);
            }
            for (int c : columns)
                for (int r = 0; r < rows; ++r)
                    order.push_back(at(c, r));
            break;
        }
        case 58:
            // Columns from both edges inwards, each one top to bottom.
            for (int lo = 0, hi = cols - 1; lo <= hi; ++lo, --hi) {
                for (int r = 0; r < rows; ++r)
                    order.push_back(at(lo, r));
                if (hi != lo)
                    for (int r = 0; r < rows; ++r)
                        order.push_back(at(hi, r));
            }
            break;
        case 59:
        case 60: {
            // A clockwise spiral from the top-left corner inwards, one ring per pass; the top <
            // bottom and left < right checks stop a single remaining row or column being added
            // twice. Example 3 columns by 2 rows: 0, 1, 2, 5, 4, 3. Effect 60 reverses it to run
            // from the centre out.
            int top = 0, bottom = rows - 1, left = 0, right = cols - 1;
            while (top <= bottom && left <= right) {
                for (int c = left; c <= right; ++c)
                    order.push_back(at(c, top));
                for (int r = top + 1; r <= bottom; ++r)
                    order.push_back(at(right, r));
                if (top < bottom)
                    for (int c = right - 1; c >= left; --c)
                        order.push_back(at(c, bottom));
                if (left < right)
                    for (int r = bottom - 1; r > top; --r)
                        order.push_back(at(left, r));
                ++top, --bottom, ++left, --right;
            }
            if (effect == 60) std::reverse(order.begin(), order.end());
            break;
        }
        case 40:
        case 61:
        case 62:  // no order of its own: the diagonal one
            // Anti-diagonals c + r = d, each from its upper-right block downwards to the left: 3
            // columns by 2 rows give 0, 1, 3, 2, 4, 5.
            for (int d = 0; d <= cols + rows - 2; ++d) {
                for (int c = std::min(d, cols - 1); c >= 0 && d - c < rows; --c)
                    order.push_back(at(c, d - c));
            }
            break;
        default:
            return order;
    }
    // For 80 blocks or more (except 40), each position up to n - 80 swaps with one at most n / 10
    // - 1 ahead, roughening the order without losing its overall direction; offsets that would run
    // past the end are drawn again.
    if (effect != 40 && n >= 80) {
        const uint32_t span = static_cast<uint32_t>(n / 10);
        for (int i = 0; i <= n - 80; ++i) {
            uint32_t d;
            do {
                d = random(span);
            } while (i + static_cast<int>(d) >= n);
            std::swap(order[i], order[i + d]);
        }
    }
    return order;
}

void Reveal(Dc& dst, const Dc& src, int x, int y, int sx, int sy, int w, int h, int effect,
            uint32_t s, const EffectHost& host) {
    // An empty rectangle draws nothing and does not call the host at all.
    if (w <= 0 || h <= 0) return;
    Copier copy{dst, src, x, y, sx, sy, w, h};
    auto piece = [&copy](int rx, int ry, int rw, int rh) { copy(rx, ry, rw, rh); };
    // 0 and 20..23 are instant copies here; 20..23 only differ for colour fills.
    if (effect == 0 || (effect >= 20 && effect <= 23)) {
        copy(0, 0, w, h);
        Step(host, 0);
        return;
    }
    if (RunShape(effect, w, h, s, host, piece)) return;
    // Effect 62 is left to the switch below, where it matches no case and draws nothing. Blocks
    // wait s / 32 + s / 64, so s = 64 gives 3 units per block.
    if (IsBlockEffect(effect) && effect != 62) {
        RunBlocks(effect, w, h, s / 32 + s / 64, host, piece);
        return;
    }
    switch (effect) {
        case 18:
        case 19:
            Checker(dst, &src, x, y, sx, sy, w, h, effect == 19, s, host, 0);
            return;
        case 25:
            // Step k stretches source row k over rows 0..k; rows below k already hold their own
            // rows, so the picture grows upwards from the bottom, its newest row smeared above it.
            for (int k = h - 1; k >= 0; --k) {
                dst.StretchBlt(x, y, w, k + 1, &src, sx, sy + k, w, 1, gdi::rop::kSrcCopy);
                Step(host, 2 * s);
            }
            return;
        case 26:
        case 27:
            // Step j puts the picture's bottom j rows at the top, so it slides down into view; 27
            // first moves the screen down one row so the old contents are pushed ahead of it.
            for (int j = 1; j <= h; ++j) {
                if (effect == 27) dst.BitBlt(x, y + 1, w, h - 1, &dst, x, y, gdi::rop::kSrcCopy);
                dst.BitBlt(x, y, w, j, &src, sx, sy + h - j, gdi::rop::kSrcCopy);
                Step(host, s / 4);
            }
            return;
        case 28:
            // The screen from row r down moves one row lower before row r of the picture is copied
            // in, pushing the old contents down.
            for (int r = 0; r < h; ++r) {
                if (r < h - 1)
                    dst.BitBlt(x, y + r + 1, w, h - r - 1, &dst, x, y + r, gdi::rop::kSrcCopy);
                copy.Row(r);
                Step(host, s);
            }
            return;
        case 29:
            dst.BitBlt(x, y, w, h, &src, sx, sy, gdi::rop::kNotSrcCopy);
            Step(host, 0);
            return;
        case 70: {
            const Bitmap* b = src.bitmap();
            if (!b) return;
            // The whole source bitmap is stretched into the rectangle, ignoring sx and sy; a
            // source without a bitmap draws nothing.
            dst.StretchBlt(x, y, w, h, &src, 0, 0, b->width(), b->height(), gdi::rop::kSrcCopy);
            Step(host, 0);
            return;
        }
        case 71:
        case 72:
        case 73:
        case 74:
            Squeeze(dst, src, x, y, sx, sy, w, h, effect, s, host);
            return;
        default:
            return;  // reveals nothing
    }
}

void FillWithEffect(Dc& dst, int x1, int y1, int x2, int y2, gdi::Color c, int effect, uint32_t s,
                    bool rgb_display, const EffectHost& host) {
    // The corners are inclusive: x1 = 10, x2 = 19 gives w = 10.
    const int w = x2 - x1 + 1, h = y2 - y1 + 1;
    if (w <= 0 || h <= 0) return;
    const gdi::Brush brush = gdi::Brush::Solid(c);
    auto piece = [&](int rx, int ry, int rw, int rh) {
        if (rw <= 0 || rh <= 0) return;
        // The rectangle's right and bottom are exclusive and cut back to the fill area, so
        // overhanging block pieces stay inside.
        dst.FillRect(
            gdi::Rect{x1 + rx, y1 + ry, x1 + std::min(rx + rw, w), y1 + std::min(ry + rh, h)},
            brush);
    };
    if (effect == 0) {
        piece(0, 0, w, h);
        Step(host, 0);
        return;
    }
    if (RunShape(effect, w, h, s, host, piece)) return;
    if (IsBlockEffect(effect)) {
        // Here every block effect, 62 included, runs with a delay of s / 32 + s / 128.
        RunBlocks(effect, w, h, s / 32 + s / 128, host, piece);
        return;
    }
    switch (effect) {
        case 18:
        case 19:
            Checker(dst, nullptr, x1, y1, 0, 0, w, h, effect == 19, s, host, c);
            return;
        case 20:
        case 21: {
            // Only done on RGB displays: each channel of the screen has the colour's channel added
            // (20) or subtracted (21), clamped; 200 + 100 gives 255.
            if (!rgb_display) return;
            Bitmap b = Snapshot32(dst, x1, y1, w, h);
            const int sign = effect == 20 ? 1 : -1;
            const int add[3] = {gdi::BlueOf(c), gdi::GreenOf(c), gdi::RedOf(c)};
            for (int yy = 0; yy < h; ++yy) {
                uint8_t* p = b.Row(yy);
                for (int xx = 0; xx < w; ++xx, p += 4) {
                    for (int ch = 0; ch < 3; ++ch)
                        p[ch] = static_cast<uint8_t>(std::clamp(p[ch] + sign * add[ch], 0, 255));
                }
            }
            Dc from(&b);
            dst.BitBlt(x1, y1, w, h, &from, 0, 0, gdi::rop::kSrcCopy);
            Step(host, 0);
            return;
        }
        case 29: {
            gdi::DcStateSaver saved(dst);
            dst.SetRop2(gdi::Rop2::kNot);
            dst.SelectPen(gdi::Pen::Solid(c));
            for (int r = 0; r < h; ++r) {
                dst.MoveTo(x1, y1 + r);
                // Ends at x2 + 1 so that column x2 is drawn even though the line's end point is
                // excluded.
                dst.LineTo(x2 + 1, y1 + r);
                Step(host, s);
            }
            return;
        }
        default:
            return;
    }
}

Bitmap MakeBlend(const Dc& picture, int sx, int sy, const Dc& screen, int x, int y, int w, int h,
                 int percent) {
    // percent is the screen's weight: the result is picture * (100 - p) / 100 + screen * p / 100,
    // with both products worked out per value in tables.
    const int p = std::clamp(percent, 0, 100);
    Bitmap a = Snapshot32(picture, sx, sy, w, h);
    Bitmap b = Snapshot32(screen, x, y, w, h);
    std::array<uint8_t, 256> ta, tb;
    for (int i = 0; i < 256; ++i) {
        ta[i] = static_cast<uint8_t>(std::lround(i * (100 - p) / 100.0));
        tb[i] = static_cast<uint8_t>(std::lround(i * p / 100.0));
    }
    // Blue, green and red of each pixel; the fourth byte stays as it is.
    for (int yy = 0; yy < h; ++yy) {
        uint8_t* pa = a.Row(yy);
        const uint8_t* pb = b.Row(yy);
        for (int xx = 0; xx < w; ++xx, pa += 4, pb += 4) {
            for (int ch = 0; ch < 3; ++ch)
                pa[ch] = static_cast<uint8_t>(std::min(255, ta[pa[ch]] + tb[pb[ch]]));
        }
    }
    return a;
}

Bitmap MakeTint(const Dc& screen, int x, int y, int w, int h, uint32_t color_value, int percent) {
    const int p = std::clamp(percent, 0, 100);
    Bitmap b = Snapshot32(screen, x, y, w, h);
    // Pixel bytes are blue, green, red; the colour value holds red in byte 0.
    const int k[3] = {static_cast<int>((color_value >> 16) & 0xFF) * (100 - p) / 100,
                      static_cast<int>((color_value >> 8) & 0xFF) * (100 - p) / 100,
                      static_cast<int>(color_value & 0xFF) * (100 - p) / 100};
    // Each channel's result for each of its 256 values, worked out once.
    std::array<std::array<uint8_t, 256>, 3> t;
    for (int i = 0; i < 256; ++i) {
        const int scaled = static_cast<int>(std::lround(i * p / 100.0));
        for (int ch = 0; ch < 3; ++ch)
            t[ch][i] = static_cast<uint8_t>(std::min(255, scaled + k[ch]));
    }
    for (int yy = 0; yy < h; ++yy) {
        uint8_t* px = b.Row(yy);
        for (int xx = 0; xx < w; ++xx, px += 4) {
            px[0] = t[0][px[0]];
            px[1] = t[1][px[1]];
            px[2] = t[2][px[2]];
        }
    }
    return b;
}

Bitmap MakeTransparent(const Dc& picture, bool stretch, const Dc& screen, int x, int y, int w,
                       int h, gdi::Color key, int effect, gdi::Color draw_color) {
    // Work in 32 bits: the picture (stretched when asked), the screen under it.
    Bitmap pic(w, h, PixelFormat::kBgrx32);
    Dc pic_dc(&pic);
    const Bitmap* pb = picture.bitmap();
    // When not stretching, the picture's top-left w x h pixels are used, whatever its position on
    // screen.
    if (stretch && pb) {
        pic_dc.StretchBlt(0, 0, w, h, &picture, 0, 0, pb->width(), pb->height(),
                          gdi::rop::kSrcCopy);
    } else {
        pic_dc.BitBlt(0, 0, w, h, &picture, 0, 0, gdi::rop::kSrcCopy);
    }
    Bitmap out = Snapshot32(screen, x, y, w, h);
    // The key as the picture's own device value, so palette pictures compare by index.
    const uint32_t key_rgb = [&] {
        // A palette index key is looked up in the picture's own colour table, so it matches the
        // colour the index stands for after conversion to 32 bits.
        if (pb && pb->format() == PixelFormat::kIndexed8 && gdi::IsPaletteIndex(key)) {
            return pb->color_table()[key & 0xFF] & 0xFFFFFF;
        }
        return gdi::ToPixel(key) & 0xFFFFFF;
    }();
    const uint32_t draw = gdi::ToPixel(draw_color) & 0xFFFFFF;
    for (int yy = 0; yy < h; ++yy) {
        const uint32_t* src = reinterpret_cast<const uint32_t*>(pic.Row(yy));
        uint32_t* dst = reinterpret_cast<uint32_t*>(out.Row(yy));
        for (int xx = 0; xx < w; ++xx) {
            // The fourth byte is masked away on both sides of the key comparison.
            const uint32_t p = src[xx] & 0xFFFFFF;
            const bool is_key = p == key_rgb;
            // Odd positions form a one-pixel checker, used by 21 and 22 to draw every other pixel
            // in the draw colour.
            const bool odd = ((xx + yy) & 1) != 0;
            switch (effect) {
                // 20 paints the picture's shape in the draw colour, 21 does so on the checker
                // only, 22 mixes the draw colour with the picture, 23 paints only the key pixels,
                // and any other effect copies the non-key picture pixels over the screen.
                case 20:
                    if (!is_key) dst[xx] = draw;
                    break;
                case 21:
                    if (!is_key && odd) dst[xx] = draw;
                    break;
                case 22:
                    if (!is_key) dst[xx] = odd ? draw : p;
                    break;
                case 23:
                    if (is_key) dst[xx] = draw;
                    break;
                default:
                    if (!is_key) dst[xx] = p;
                    break;
            }
        }
    }
    return out;
}

Bitmap ReduceAveraged(const Bitmap& picture, int w, int h) {
    const int sw = picture.width(), sh = picture.height();
    // The target is never larger than the picture and not smaller than 4 pixels, or than the
    // picture itself when that is smaller.
    w = std::clamp(w, std::min(4, sw), sw);
    h = std::clamp(h, std::min(4, sh), sh);
    Bitmap work(sw, sh, PixelFormat::kBgrx32);
    {
        Dc to(&work);
        Dc from(const_cast<Bitmap*>(&picture));
        to.BitBlt(0, 0, sw, sh, &from, 0, 0, gdi::rop::kSrcCopy);
    }
    // One axis at a time, in place: a running error decides when a target pixel is
    // complete; 64-bit sums keep any reduction exact.
    auto reduce = [](uint8_t* first, ptrdiff_t step, int src_len, int dst_len) {
        // Like a line-drawing error term: e rises by dst_len per source pixel and a target pixel
        // is complete each time it reaches 0. Example 5 to 2: pixels 0..2 average into the first,
        // pixels 3..4 into the second. Output index out never passes i, so each write lands on a
        // pixel already read.
        int64_t e = -src_len;
        uint64_t sum[3] = {0, 0, 0};
        int count = 0, out = 0;
        for (int i = 0; i < src_len; ++i) {
            const uint8_t* p = first + i * step;
            for (int c = 0; c < 3; ++c)
                sum[c] += p[c];
            ++count;
            e += dst_len;
            if (e >= 0) {
                e -= src_len;
                uint8_t* q = first + out * step;
                for (int c = 0; c < 3; ++c)
                    q[c] = static_cast<uint8_t>(sum[c] / count);
                ++out;
                sum[0] = sum[1] = sum[2] = 0;
                count = 0;
            }
        }
    };
    for (int y = 0; y < sh; ++y)
        reduce(work.Row(y), 4, sw, w);
    // After the row pass only the first w columns hold results, so only they are reduced down
    // their height.
    for (int x = 0; x < w; ++x)
        reduce(work.Row(0) + 4 * x, static_cast<ptrdiff_t>(work.stride()), sh, h);
    // The result is cut from the top-left corner of the work bitmap, where both passes left it.
    Bitmap out(w, h, PixelFormat::kBgrx32);
    for (int y = 0; y < h; ++y)
        std::copy(work.Row(y), work.Row(y) + 4 * w, out.Row(y));
    return out;
}

}  // namespace korvel::graphics
