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
    // Words per row.
    size_t stride() const { return stride_; }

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

// The fill works row by row, up to 64 pixels at a time: a pixel is open when its mask bit
// is clear (not filled yet, inside the clip region) and its colour is the one the mode
// fills (kBorder: anything but the border colour `target`; otherwise the surface colour
// `target`). The seed lies inside the clip box, which lies inside the bitmap.
template <PixelFormat kFormat, bool kBorder>
void ScanFill(Bitmap& bitmap, const detail::ClipList& clip, int x, int y, Mask& mask,
              const detail::Ink& ink, uint32_t target) {
    const Rect& box = clip.bounds;
    const size_t stride = mask.stride();
    struct RowView {
        const uint8_t* pixels;
        uint64_t* bits;
    };
    auto view = [&](int row) { return RowView{bitmap.Row(row), mask.RowBits(row)}; };
    // Bit k: pixel x0 + k is open, for the n (1..64) pixels from x0, all inside the box.
    auto open_bits = [&](const RowView& r, int x0, int n) {
        const size_t i = static_cast<size_t>(x0 - box.left);
        const size_t word = i >> 6, shift = i & 63;
        uint64_t filled = r.bits[word] >> shift;
        if (shift != 0 && word + 1 < stride) filled |= r.bits[word + 1] << (64 - shift);
        uint64_t fillable = 0;
        for (int k = 0; k < n; ++k) {
            const uint32_t v = PixelAt<kFormat>(r.pixels, x0 + k);
            fillable |= static_cast<uint64_t>(kBorder ? v != target : v == target) << k;
        }
        const uint64_t in_range = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
        return fillable & ~filled & in_range;
    };
    std::vector<Point> seeds{Point{x, y}};
    while (!seeds.empty()) {
        const Point seed = seeds.back();
        seeds.pop_back();
        const RowView row = view(seed.y);
        if ((open_bits(row, seed.x, 1) & 1) == 0) continue;
        // The run of open pixels through the seed.
        int left = seed.x;
        while (left > box.left) {
            const int n = std::min(64, left - box.left);
            // Pixel left - 1 - k is bit n - 1 - k: count the open ones from the top down.
            const uint64_t open = open_bits(row, left - n, n) << (64 - n);
            const int run = open == ~uint64_t{0} << (64 - n) ? n : __builtin_clzll(~open);
            left -= run;
            if (run < n) break;
        }
        int right = seed.x + 1;  // exclusive
        while (right < box.right) {
            const int n = std::min(64, box.right - right);
            const uint64_t open = open_bits(row, right, n);
            const int run = ~open == 0 ? 64 : __builtin_ctzll(~open);
            right += std::min(run, n);
            if (run < n) break;
        }
        for (size_t i = static_cast<size_t>(left - box.left);
             i < static_cast<size_t>(right - box.left); ++i)
            row.bits[i >> 6] |= uint64_t{1} << (i & 63);
        detail::PaintSpan(bitmap, seed.y, left, right, ink);
        // One seed per run of open pixels in the rows above and below the span, at the
        // run's first pixel; the spans are 4-connected to it, never diagonally.
        for (const int ny : {seed.y - 1, seed.y + 1}) {
            if (ny < box.top || ny >= box.bottom) continue;
            const RowView next = view(ny);
            uint64_t before = 0;  // the pixel before this group was open
            for (int x0 = left; x0 < right; x0 += 64) {
                const int n = std::min(64, right - x0);
                const uint64_t open = open_bits(next, x0, n);
                for (uint64_t starts = open & ~((open << 1) | before); starts != 0;
                     starts &= starts - 1)
                    seeds.push_back(Point{x0 + __builtin_ctzll(starts), ny});
                before = (open >> (n - 1)) & 1;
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
