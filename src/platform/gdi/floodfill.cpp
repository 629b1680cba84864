// ExtFloodFill: a scanline fill over a visited-bit mask, with an explicit stack of seeds.
#include <algorithm>
#include <vector>

#include "platform/gdi/dc.h"
#include "platform/gdi/dc_detail.h"

namespace korvel::platform::gdi {
namespace {

// Pixels that may not be filled (already filled, or outside the clip region) have their
// bit set. One bit per pixel of the clip box bounds the memory at width x height / 8.
class Mask {
  public:
    Mask(const Rect& box) : box_(box), stride_(static_cast<size_t>((box.Width() + 63) / 64)) {
        bits_.assign(stride_ * static_cast<size_t>(box.Height()), 0);
    }
    bool Get(int x, int y) const {
        const size_t i = Index(x, y);
        return (bits_[i >> 6] >> (i & 63)) & 1;
    }
    void Set(int x, int y) {
        const size_t i = Index(x, y);
        bits_[i >> 6] |= uint64_t{1} << (i & 63);
    }
    void SetAll() { std::fill(bits_.begin(), bits_.end(), ~uint64_t{0}); }
    void ClearRect(const Rect& r) {
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                const size_t i = Index(x, y);
                bits_[i >> 6] &= ~(uint64_t{1} << (i & 63));
            }
        }
    }

  private:
    size_t Index(int x, int y) const {
        return static_cast<size_t>(y - box_.top) * stride_ * 64 +
               static_cast<size_t>(x - box_.left);
    }
    Rect box_;
    size_t stride_;
    std::vector<uint64_t> bits_;
};

template <typename Fillable>
void ScanFill(Bitmap& bitmap, const detail::ClipList& clip, int x, int y, Mask& mask,
              const detail::Ink& ink, Fillable fillable) {
    const Rect& box = clip.bounds;
    auto open = [&](int px, int py) { return !mask.Get(px, py) && fillable(px, py); };
    std::vector<Point> seeds{Point{x, y}};
    while (!seeds.empty()) {
        const Point seed = seeds.back();
        seeds.pop_back();
        if (!open(seed.x, seed.y)) continue;
        int left = seed.x;
        while (left > box.left && open(left - 1, seed.y))
            --left;
        int right = seed.x + 1;  // exclusive
        while (right < box.right && open(right, seed.y))
            ++right;
        for (int px = left; px < right; ++px)
            mask.Set(px, seed.y);
        detail::PaintSpan(bitmap, seed.y, left, right, ink);
        // One seed per run of open pixels in the rows above and below the span; the
        // spans are 4-connected to it, never diagonally.
        for (const int ny : {seed.y - 1, seed.y + 1}) {
            if (ny < box.top || ny >= box.bottom) continue;
            bool in_run = false;
            for (int px = left; px < right; ++px) {
                const bool o = open(px, ny);
                if (o && !in_run) seeds.push_back(Point{px, ny});
                in_run = o;
            }
        }
    }
}

}  // namespace

bool Dc::ExtFloodFill(int x, int y, Color color, FloodFillMode mode) {
    if (bitmap_ == nullptr) return false;
    const detail::ClipList clip = detail::MakeClipList(*this);
    if (!PtVisible(x, y) || clip.rects().empty()) return false;
    const uint32_t target = DeviceValue(color);
    const uint32_t start = bitmap_->GetValue(x, y);
    const bool border = mode == FloodFillMode::kBorder;
    if (border ? start == target : start != target) return false;
    if (brush_.style == BrushStyle::kNull) return true;

    Mask mask(clip.bounds);
    if (clip.rects().size() > 1) {
        mask.SetAll();
        for (const Rect& r : clip.rects())
            mask.ClearRect(r);
    }
    const detail::Ink ink = detail::BrushInk(*this, brush_, 0xF0);
    // Pixels are compared before they are painted: painted pixels are marked in the
    // mask, so a brush of the surface colour cannot make the fill run forever.
    const Bitmap& pixels = *bitmap_;
    if (border) {
        ScanFill(*bitmap_, clip, x, y, mask, ink,
                 [&](int px, int py) { return pixels.GetValue(px, py) != target; });
    } else {
        ScanFill(*bitmap_, clip, x, y, mask, ink,
                 [&](int px, int py) { return pixels.GetValue(px, py) == target; });
    }
    return true;
}

}  // namespace korvel::platform::gdi
