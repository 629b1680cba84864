// The client framebuffer shared by both window back ends: allocation, fill, pixel read
// and the bitmap file writer. Nothing here knows about a window system, so the headless
// back end and the tests use exactly the pixels the SDL back end shows.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/bytes.h"
#include "common/nearest_color.h"
#include "platform/display.h"

namespace korvel::platform {
namespace {

// Windows' COLORREF keeps red in the low byte; our pixels keep blue there.
uint32_t ColorrefToRgb(uint32_t colorref) {
    return ((colorref & 0xFF) << 16) | (colorref & 0xFF00) | ((colorref >> 16) & 0xFF);
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};

// Blocks from this size on go on huge pages: below it the rounding would waste more than
// the faults cost.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugeFrom = kHugePage / 2;

size_t HugeLength(size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void* AllocateZeroedPixels(size_t bytes) {
    if (bytes < kHugeFrom) return std::calloc(std::max<size_t>(bytes, 1), 1);
    // A fresh private mapping is zero. Map a huge page more than needed and cut it down
    // to a huge-page-aligned run, which is what the kernel can back with huge pages.
    const size_t length = HugeLength(bytes);
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = start + length + kHugePage;
    if (end > aligned + length)
        munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    // Only advice: without huge pages the block works the same, just with more faults.
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void FreeZeroedPixels(void* block, size_t bytes) {
    if (block == nullptr) return;
    if (bytes < kHugeFrom) {
        std::free(block);
    } else {
        munmap(block, HugeLength(bytes));
    }
}

void Framebuffer::Allocate(int w, int h, int bpp) {
    // Only the two depths the display emulates exist; anything else is treated as true
    // colour rather than producing a buffer nobody can show.
    bits_per_pixel = bpp == 8 ? 8 : 32;
    width = w > 0 ? w : 0;
    height = h > 0 ? h : 0;
    // Rows are DWORD-aligned as in a Windows DIB section, so an 8-bit buffer can be
    // written out or blitted row by row without repacking.
    const size_t row_bytes = static_cast<size_t>(width) * static_cast<size_t>(bits_per_pixel / 8);
    stride = (row_bytes + 3) & ~size_t{3};
    // A fresh block rather than assign(): zero without writing a byte.
    pixels = PixelStore(stride * static_cast<size_t>(height));
}

void Framebuffer::Fill(uint32_t colorref) {
    if (width == 0 || height == 0) return;
    const uint32_t rgb = ColorrefToRgb(colorref);
    if (bits_per_pixel == 8) {
        std::memset(pixels.data(), NearestColorIndex(palette, rgb), pixels.size());
        return;
    }
    uint8_t* first = Row(0);
    for (int x = 0; x < width; ++x) {
        StoreLE32(first + static_cast<size_t>(x) * 4, rgb);
    }
    for (int y = 1; y < height; ++y) {
        std::memcpy(Row(y), first, stride);
    }
}

uint32_t Framebuffer::PixelRgb(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    if (bits_per_pixel == 8) return palette[Row(y)[x]] & 0xFFFFFF;
    return LoadLE32(Row(y) + static_cast<size_t>(x) * 4) & 0xFFFFFF;
}

bool Framebuffer::SaveBmp(const std::string& host_path) const {
    const bool indexed = bits_per_pixel == 8;
    const uint32_t file_row = indexed ? static_cast<uint32_t>((width + 3) & ~3)
                                      : static_cast<uint32_t>((width * 3 + 3) & ~3);
    const uint32_t palette_bytes = indexed ? 256 * 4 : 0;
    const uint32_t offset = 14 + 40 + palette_bytes;
    const uint32_t image_bytes = file_row * static_cast<uint32_t>(height);

    // BITMAPFILEHEADER (14 bytes) and BITMAPINFOHEADER (40 bytes).
    std::array<uint8_t, 54> header{};
    header[0] = 'B';
    header[1] = 'M';
    StoreLE32(&header[2], offset + image_bytes);
    StoreLE32(&header[10], offset);
    StoreLE32(&header[14], 40);
    StoreLE32(&header[18], static_cast<uint32_t>(width));
    StoreLE32(&header[22], static_cast<uint32_t>(height));  // positive: rows bottom-up
    StoreLE16(&header[26], 1);                              // planes
    StoreLE16(&header[28], indexed ? 8 : 24);
    StoreLE32(&header[30], 0);  // BI_RGB
    StoreLE32(&header[34], image_bytes);
    StoreLE32(&header[38], 3780);  // 96 dpi in pixels per metre
    StoreLE32(&header[42], 3780);
    StoreLE32(&header[46], indexed ? 256 : 0);
    // RGBQUADs: blue, green, red, reserved.
    std::array<uint8_t, 256 * 4> quads{};
    for (size_t i = 0; i < 256; ++i) {
        StoreLE32(&quads[i * 4], palette[i] & 0xFFFFFF);
    }

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(host_path.c_str(), "wb"));
    if (!file) return false;
    if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()) return false;
    if (indexed && std::fwrite(quads.data(), 1, quads.size(), file.get()) != quads.size()) {
        return false;
    }
    std::vector<uint8_t> row(file_row, 0);
    for (int y = height - 1; y >= 0; --y) {
        const uint8_t* src = Row(y);
        if (indexed) {
            std::memcpy(row.data(), src, static_cast<size_t>(width));
        } else {
            uint8_t* dst = row.data();
            for (int x = 0; x < width; ++x, src += 4, dst += 3) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
            }
        }
        if (std::fwrite(row.data(), 1, row.size(), file.get()) != row.size()) return false;
    }
    // A full disk often shows only when the buffered tail is flushed.
    return std::fclose(file.release()) == 0;
}

}  // namespace korvel::platform
