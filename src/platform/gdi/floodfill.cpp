// ExtFloodFill: a scanline fill over a visited-bit mask, with an explicit stack of seeds.
#include <algorithm>
#include <cstring>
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
    void SetAll() { std::fill(bits_.begin(), bits_.end(), ~uint64_t{0}); }
    void ClearRect(const Rect& r) {
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                const size_t i = Index(x, y);
                bits_[i >> 6] &= ~(uint64_t{1} << (i & 63));
            }
        }
    }

    // The bits of row y: bit (x - box.left) is pixel x.
    uint64_t* RowBits(int y) { return bits_.data() + static_cast<size_t>(y - box_.top) * stride_; }

  private:
    size_t Index(int x, int y) const {
        return static_cast<size_t>(y - box_.top) * stride_ * 64 +
               static_cast<size_t>(x - box_.left);
    }
    Rect box_;
    size_t stride_;
    std::vector<uint64_t> bits_;
};

// Pixel x of a row of the given format.
template <PixelFormat kFormat>
inline uint32_t PixelAt(const uint8_t* row, int x) {
    if constexpr (kFormat == PixelFormat::kMono1) {
        return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    } else if constexpr (kFormat == PixelFormat::kIndexed8) {
        return row[x];
    } else {
        uint32_t v;
        std::memcpy(&v, row + static_cast<size_t>(x) * 4, 4);
        return v;
    }
}

// The fill works row by row: each test of a pixel reads the row's pixels and mask bits
// directly. kBorder: fill up to the border colour `target`; otherwise fill the pixels of
// the surface colour `target`. The seed lies inside the clip box, which lies inside the
// bitmap.
template <PixelFormat kFormat, bool kBorder>
void ScanFill(Bitmap& bitmap, const detail::ClipList& clip, int x, int y, Mask& mask,
              const detail::Ink& ink, uint32_t target) {
    const Rect& box = clip.bounds;
    struct RowView {
        const uint8_t* pixels;
        uint64_t* bits;
    };
    auto view = [&](int row) { return RowView{bitmap.Row(row), mask.RowBits(row)}; };
    // Not filled yet, inside the clip region, and of the colour the mode fills.
    auto open = [&](const RowView& r, int px) {
        const size_t i = static_cast<size_t>(px - box.left);
        if ((r.bits[i >> 6] >> (i & 63)) & 1) return false;
        const uint32_t v = PixelAt<kFormat>(r.pixels, px);
        return kBorder ? v != target : v == target;
    };
    std::vector<Point> seeds{Point{x, y}};
    while (!seeds.empty()) {
        const Point seed = seeds.back();
        seeds.pop_back();
        const RowView row = view(seed.y);
        if (!open(row, seed.x)) continue;
        int left = seed.x;
        while (left > box.left && open(row, left - 1))
            --left;
        int right = seed.x + 1;  // exclusive
        while (right < box.right && open(row, right))
            ++right;
        for (size_t i = static_cast<size_t>(left - box.left); i < static_cast<size_t>(right - box.left);
             ++i)
            row.bits[i >> 6] |= uint64_t{1} << (i & 63);
        detail::PaintSpan(bitmap, seed.y, left, right, ink);
        // One seed per run of open pixels in the rows above and below the span; the
        // spans are 4-connected to it, never diagonally.
        for (const int ny : {seed.y - 1, seed.y + 1}) {
            if (ny < box.top || ny >= box.bottom) continue;
            const RowView next = view(ny);
            bool in_run = false;
            for (int px = left; px < right; ++px) {
                const bool o = open(next, px);
                if (o && !in_run) seeds.push_back(Point{px, ny});
                in_run = o;
            }
        }
    }
}

template <PixelFormat kFormat>
void FillFrom(Bitmap& bitmap, const detail::ClipList& clip, int x, int y, Mask& mask,
              const detail::Ink& ink, uint32_t target, bool border) {
    if (border)
        ScanFill<kFormat, true>(bitmap, clip, x, y, mask, ink, target);
    else
        ScanFill<kFormat, false>(bitmap, clip, x, y, mask, ink, target);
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
    switch (bitmap_->format()) {
        case PixelFormat::kMono1:
            FillFrom<PixelFormat::kMono1>(*bitmap_, clip, x, y, mask, ink, target, border);
            break;
        case PixelFormat::kIndexed8:
            FillFrom<PixelFormat::kIndexed8>(*bitmap_, clip, x, y, mask, ink, target, border);
            break;
        case PixelFormat::kBgrx32:
            FillFrom<PixelFormat::kBgrx32>(*bitmap_, clip, x, y, mask, ink, target, border);
            break;
    }
    return true;
}

}  // namespace korvel::platform::gdi
