// READPIC, READWIN, SAVEWIN and SAVEBUF: pictures into window buffers and buffers back
// into bitmap files.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "common/bytes.h"
#include "common/counted_string.h"
#include "common/file_error.h"
#include "common/nearest_color.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "platform/paths.h"
#include "progfile/opcodes.h"
#include "runtime/data/data.h"
#include "runtime/data/fileio.h"
#include "runtime/graphics/pictures/commands.h"
#include "runtime/graphics/pictures/picture.h"
#include "runtime/graphics/state.h"

namespace korvel::graphics {

using interp::Machine;

namespace {

constexpr size_t kBmpHeaderBytes = 54;

// The buffer a picture of this size goes into, stamped, or -1 when it cannot be made.
int PrepareTarget(Machine& m, const pictures::Picture& pic, bool window) {
    uint16_t& screen_stamp = ScreenStamp(m);
    // A picture the size of the drawing area goes into the screen buffer unless a window load was
    // asked for; any other size, or any window load, goes into the current window buffer.
    if (!window && pic.width == DrawWidth(m) && pic.height == DrawHeight(m)) {
        if (!DimBuffer(m, pic.width, pic.height, kScreenBuffer)) return -1;
        // A screen stamp of 0 matches the stamp the screen buffer gets just below, so it is
        // cleared to kStampNone for the same reason as the window buffer case further down.
        if (screen_stamp == 0) screen_stamp = kStampNone;
        Buffer(m, kScreenBuffer).stamp = 0;
        return kScreenBuffer;
    }
    const int index = CurrentWinBuffer(m);
    if (!DimBuffer(m, pic.width, pic.height, index)) return -1;
    // The screen shows colours of the buffer's former picture: the next show must load the
    // new palette.
    if (screen_stamp == index) screen_stamp = kStampNone;
    // A window buffer is stamped with its own index, which is what the screen stamp is compared
    // against above.
    Buffer(m, index).stamp = static_cast<uint16_t>(index);
    return index;
}

// The buffer's palette from the picture's colour table: the first n entries, kept apart
// from the system colours at both ends of the table.
void MakePicturePalette(WinBuffer& b, const pictures::Picture& pic) {
    // The count is clamped so a picture reporting 0 colours still gets a one-entry palette and a
    // larger one is cut to 256.
    const int n = std::clamp(pic.color_count, 1, 256);
    std::vector<gdi::PaletteEntry> entries(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const uint32_t c = pic.colors[static_cast<size_t>(i)];
        // Entries 0–9 and 246–255 get no flag, and so does all of a 16-colour table; for n = 256
        // only entries 10–245 get kPcNoCollapse.
        const bool system = i < 10 || i >= 246 || (n == 16 && i < 16);
        // Colours are packed 0xRRGGBB, so red is bits 16–23 and blue the low byte.
        entries[static_cast<size_t>(i)] = {static_cast<uint8_t>(c >> 16),
                                           static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c),
                                           static_cast<uint8_t>(system ? 0 : gdi::kPcNoCollapse)};
    }
    b.palette = std::make_unique<gdi::Palette>(std::span<const gdi::PaletteEntry>(entries));
}

// Pixels into the buffer's bitmap: colours on the true-colour display, palette indexes
// (the buffer palette's, which a show makes the screen's) on the 256-colour display.
void SetPixels(WinBuffer& b, const pictures::Picture& pic) {
    gdi::Bitmap& bm = b.surface.bitmap();
    // Only the overlap of bitmap and picture is written, so a smaller bitmap clips the picture.
    const int w = std::min(bm.width(), pic.width);
    const int h = std::min(bm.height(), pic.height);
    const bool rgb = bm.format() == gdi::PixelFormat::kBgrx32;
    // A 24-bit picture on an indexed bitmap has no indexes of its own and must be matched against
    // the buffer palette.
    if (!rgb && pic.bits != 8) {
        // True colours to the nearest palette entry, a row at a time.
        std::array<uint32_t, 256> table{};
        for (int i = 0; i < b.palette->size(); ++i)
            table[static_cast<size_t>(i)] = b.palette->PixelOf(i);
        NearestColorLease nearest(
            std::span<const uint32_t>(table.data(), static_cast<size_t>(b.palette->size())));
        // max guards a negative clipped width.
        std::vector<uint32_t> colours(static_cast<size_t>(std::max(w, 0)));
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = pic.pixels.data() + static_cast<size_t>(y) * pic.row_bytes();
            for (int x = 0; x < w; ++x)
                colours[static_cast<size_t>(x)] =
                    (uint32_t{src[3 * x + 2]} << 16) | (src[3 * x + 1] << 8) | src[3 * x];
            nearest.map().MapRow(colours.data(), bm.Row(y), colours.size());
        }
        return;
    }
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = pic.pixels.data() + static_cast<size_t>(y) * pic.row_bytes();
        uint8_t* dst = bm.Row(y);
        for (int x = 0; x < w; ++x) {
            // An 8-bit picture on an indexed bitmap copies its indexes unchanged, relying on the
            // buffer palette built from the same colour table.
            if (pic.bits == 8 && !rgb) {
                dst[x] = src[x];
                continue;
            }
            const uint32_t pixel = pic.bits == 8 ? pic.colors[src[x]]
                                                 : (uint32_t{src[3 * x + 2]} << 16) |
                                                       (src[3 * x + 1] << 8) | src[3 * x];
            // Little-endian storing of 0xRRGGBB lays out blue, green, red, 0, which is the BGRX
            // order of the bitmap.
            StoreLE32(dst + 4 * x, pixel);
        }
    }
}

void LoadPicture(Machine& m, bool window) {
    CountedString name;
    interp::ReadString(m, name);
    const std::string full = data::PrefixedName(m, name.view());
    data::ReadFile file;
    if (!data::OpenForReading(m, full, file)) return;
    pictures::Picture pic;
    // Formats without colours of their own use the standard palette, read as a bitmap
    // colour table (so red and blue trade places; true-colour pixels do not use it).
    const PaletteEntries& standard = StandardPalette();
    // The standard colours are filled in before decoding, so they remain wherever a decoder sets
    // no table of its own.
    for (size_t i = 0; i < 256; ++i)
        pic.colors[i] = uint32_t{standard[i].red} | (uint32_t{standard[i].green} << 8) |
                        (uint32_t{standard[i].blue} << 16);
    const pictures::DecodeResult r = pictures::Decode(file, pic);
    if (r.has_picture) {
        // A picture marked window_only is forced into a window buffer even for READPIC.
        const int index = PrepareTarget(m, pic, window || pic.window_only);
        // When no buffer could be made, the decoder's errors are not reported either.
        if (index < 0) return;
        WinBuffer& b = Buffer(m, index);
        MakePicturePalette(b, pic);
        SetPixels(b, pic);
    }
    // A runtime error takes precedence over a file error, and either is reported after any partial
    // picture has already been stored.
    if (r.runtime_error != 0) {
        interp::SetRuntimeError(m, r.runtime_error);
    } else if (r.file_error != 0) {
        interp::SetFileError(m, r.file_error);
    }
}

void SaveBitmap(Machine& m, int index) {
    CountedString name;
    interp::ReadString(m, name);
    const std::string full = data::PrefixedName(m, name.view());
    WinBuffer& b = Buffer(m, index);
    // An empty buffer is refused before the name is looked at.
    if (!b.has_bitmap || b.byte_size == 0) {
        interp::SetRuntimeError(m, kErrBufferEmpty);
        return;
    }
    // The name is recorded first so that the not-found error below reports it.
    m.err.last_file_name = full;
    if (name.empty()) {
        interp::SetFileError(m, kFileNotFound);
        return;
    }
    const std::vector<uint8_t> bytes = EncodeBitmap(b.surface.bitmap(), ScreenPaletteEntries(m));
    data::ReplacingFile out;
    uint32_t e = out.Create(platform::MapPath(full));
    // Each step runs only if the previous one succeeded, so the first failing code is the one
    // reported.
    if (e == kFileOk) e = out.Write(bytes.data(), bytes.size());
    if (e == kFileOk) e = out.Commit();
    if (e != kFileOk) interp::SetFileError(m, e);
}

void OpReadPic(Machine& m) {
    LoadPicture(m, false);
}
void OpReadWin(Machine& m) {
    LoadPicture(m, true);
}
void OpSaveWin(Machine& m) {
    SaveBitmap(m, CurrentWinBuffer(m));
}
void OpSaveBuf(Machine& m) {
    SaveBitmap(m, kScreenBuffer);
}

}  // namespace

std::vector<uint8_t> EncodeBitmap(const gdi::Bitmap& bm, const PaletteEntries& system) {
    const bool indexed = bm.format() == gdi::PixelFormat::kIndexed8;
    const size_t width = static_cast<size_t>(bm.width());
    // Rows are padded to a multiple of 4 bytes: width 5 gives 8 bytes indexed, and 15 rounded up
    // to 16 in 24-bit.
    const size_t stride = ((indexed ? width : 3 * width) + 3) & ~size_t{3};
    // 256 table entries of 4 bytes each.
    const size_t table = indexed ? 1024 : 0;
    const size_t image = stride * static_cast<size_t>(bm.height());
    ByteWriter w;
    w.Bytes(std::string_view("BM"));
    w.U32(static_cast<uint32_t>(kBmpHeaderBytes + table + image));
    w.U32(0);
    // Pixel data starts right after the two headers and the colour table.
    w.U32(static_cast<uint32_t>(kBmpHeaderBytes + table));
    w.U32(40);
    w.I32(bm.width());
    // A positive height makes the rows bottom-up, which is why they are written from the last one.
    w.I32(bm.height());
    w.U16(1);
    w.U16(indexed ? 8 : 24);
    w.U32(0);
    w.U32(static_cast<uint32_t>(image));
    w.U32(0);
    w.U32(0);
    w.U32(256);
    w.U32(0);
    // Each entry is written as blue, green, red and a zero byte.
    if (indexed) {
        for (const gdi::PaletteEntry& e : system) {
            w.U8(e.blue);
            w.U8(e.green);
            w.U8(e.red);
            w.U8(0);
        }
    }
    std::vector<uint8_t>& out = w.bytes();
    for (int y = bm.height() - 1; y >= 0; --y) {
        const uint8_t* row = bm.Row(y);
        const size_t at = out.size();
        // The resize zero-fills the row's padding bytes.
        out.resize(at + stride, 0);
        if (indexed) {
            std::memcpy(out.data() + at, row, width);
        } else {
            for (size_t x = 0; x < width; ++x)
                std::memcpy(out.data() + at + 3 * x, row + 4 * x, 3);
        }
    }
    // The writer's buffer is moved out rather than copied.
    return std::move(out);
}

void RegisterPictureCommands(interp::DispatchTable& table) {
    using progfile::Op;
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::READPIC, OpReadPic},
        {Op::READWIN, OpReadWin},
        {Op::SAVEWIN, OpSaveWin},
        {Op::SAVEBUF, OpSaveBuf},
    };
    table.Register(kCommands);
}

}  // namespace korvel::graphics
