// Sprite composition on plain GDI bitmaps, without a machine: an area of the background
// with sprites drawn over it in order, built off screen and copied to the target in one
// blit, so a moving sprite never shows half drawn. The sprite commands (sprites.cpp) and
// the graphics benchmark drive it.
//
// The work is done a row at a time: each row of the area gets its background row and then
// the rows of the sprites that cross it while it is still in the cache (with 64-pixel
// vectors, a 64-pixel column of a block of rows at a time, each sprite's mask bits the
// lane mask of the stores that put its pixels over the background). A transparent
// sprite shown at frame size skips the pixels its mask marks (the mask is taken once, when
// the sprite is made, so later drawing into its source does not change what shows
// through); a stretched transparent sprite skips the stretched pixels that have the key
// colour now. Stretches take source pixel floor(i * frame / shown) for shown pixel i, as
// StretchBlt does, and frame pixels outside the source bitmap leave the background alone.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc.h"

namespace korvel::graphics {

namespace gdi = platform::gdi;

// One sprite as a composition draws it. The source has the background's pixel format
// (8 or 32 bits); a layer in another format is left out.
struct SpriteLayer {
    const gdi::Bitmap* source = nullptr;
    // 1-bit and as large as the source: 1 where the source had the key colour when the
    // sprite was made. Used when the sprite is transparent and shown at frame size.
    const gdi::Bitmap* mask = nullptr;
    bool transparent = false;
    uint32_t key = 0;  // the key colour's device value in the source
    int frame_x = 0, frame_y = 0, frame_width = 0, frame_height = 0;
    gdi::Rect place;  // where it shows, right and bottom exclusive; its size is the shown size
};

// 1 where a pixel of `source` (8 or 32 bits) has the device value `key`, 0 elsewhere: the
// mask GDI makes by copying a colour bitmap to a monochrome one whose background colour
// is the key.
gdi::Bitmap MakeKeyMask(const gdi::Bitmap& source, uint32_t key);

namespace compose_rows {
struct Chunk;
struct Part;
}  // namespace compose_rows

class SpriteComposer {
  public:
    SpriteComposer();
    ~SpriteComposer();
    SpriteComposer(const SpriteComposer&) = delete;
    SpriteComposer& operator=(const SpriteComposer&) = delete;

    // Builds `area` of `background` with `layers` drawn over it, first to last, and puts
    // it on `target` at the same place (the target's clip region applies). Only the part
    // of the area the target can show is built; parts of it outside the background are
    // black (zero). Nothing shows the target while a command runs, so when the target is
    // a plain bitmap of the same pixels (no clip region cutting the area, one pixel format
    // and colour table, no frames read from it) the rows are built straight in it: the
    // result is what one blit of a finished off-screen bitmap gives, without the second
    // pass over the area. Otherwise the area is built off screen and copied in one blit.
    void Compose(const gdi::Bitmap& background, const gdi::Rect& area,
                 std::span<const SpriteLayer> layers, gdi::Dc& target);

  private:
    struct Plan;
    struct Run;

    template <typename P>
    void Build(const gdi::Bitmap& background, const gdi::Rect& area,
               std::span<const SpriteLayer> layers, uint8_t* out, size_t stride);
    // True when the rows can be built straight in the target (see Compose).
    bool Direct(const gdi::Bitmap& background, const gdi::Rect& part,
                std::span<const SpriteLayer> layers, const gdi::Dc& target) const;

    // The work pixels grow with the largest area and are kept, and so are the plans and
    // column tables: moving a sprite allocates nothing.
    std::vector<uint64_t> pixels_;
    std::vector<Plan> plans_;
    std::vector<int32_t> columns_;  // source columns of stretched layers
    std::vector<int> edges_;        // row bands
    std::vector<const Plan*> active_;
    std::vector<compose_rows::Chunk> chunks_;  // a band's columns, for the widest vectors
    std::vector<compose_rows::Part> parts_;
    gdi::Bitmap work_;  // the pixels as a bitmap, when a blit must clip
    gdi::Dc work_dc_;
};

}  // namespace korvel::graphics
