// INITFLI, STARTFLI, CLOSEFLI: the FLIC player on the drawing surface.
#include "runtime/media/fliplayer.h"

#include <algorithm>
#include <new>
#include <span>
#include <utility>

#include "common/counted_string.h"
#include "common/file_error.h"
#include "interp/operands.h"
#include "interp/window.h"
#include "platform/clock.h"
#include "progfile/opcodes.h"
#include "progfile/runtime_errors.h"
#include "runtime/data/data.h"
#include "runtime/graphics/graphics.h"
#include "runtime/media/state.h"

namespace korvel::media {

using interp::Machine;

namespace {

constexpr size_t kBlockSlack = 1024;

// What the loop does next.
enum class Step : uint8_t {
    kWait,   // something waits for the next tick
    kEnd,    // the last frame, an abort, a read error: the loop ends (and restores)
    kAbort,  // a damaged file: the loop ends at once, nothing restored
};

std::unique_ptr<uint8_t[]> TryAllocate(size_t size) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[std::max<size_t>(size, 1)]);
}

// `size` bytes at `offset` of the file: in memory mode where they lie, in file mode read
// into the data block. A read outside the file fails as a disk read error.
bool Fetch(Machine& m, FlicPlayer& p, uint64_t offset, size_t size, std::span<const uint8_t>& out) {
    if (offset > p.file_size || size > p.file_size - offset) {
        interp::SetFileError(m, kDiskReadError);
        return false;
    }
    if (p.in_memory) {
        out = {p.block.get() + offset, size};
        return true;
    }
    if (size > p.block_size) {
        // A chunk larger than the block still lies inside the file, which bounds it.
        std::unique_ptr<uint8_t[]> bigger = TryAllocate(size);
        if (!bigger) {
            interp::SetRuntimeError(m, progfile::kErrNoMemory);
            return false;
        }
        p.block = std::move(bigger);
        p.block_size = size;
    }
    uint32_t error = 0;
    if (size > 0 && !p.file.ReadAt(offset, p.block.get(), size, error)) {
        interp::SetFileError(m, error);
        return false;
    }
    out = {p.block.get(), size};
    return true;
}

uint64_t Now(const Machine& m) {
    return m.clock ? m.clock->Counter() : 0;
}

void StartTimer(Machine& m, FlicPlayer& p) {
    const uint64_t frequency = m.clock ? m.clock->CounterFrequency() : 1000;
    p.tick_period = std::max<uint64_t>(1, frequency * p.header.frame_delay / 1000);
    p.timer_start = Now(m);
    p.ticks_taken = 0;
}

uint64_t TicksSoFar(const Machine& m, const FlicPlayer& p) {
    if (!m.clock) return p.ticks_taken + 1;
    return (Now(m) - p.timer_start) / p.tick_period;
}

bool TickDue(const Machine& m, const FlicPlayer& p) {
    return TicksSoFar(m, p) > p.ticks_taken;
}

// The tick counter is cleared after every wait: ticks missed while decoding are not
// made up by showing frames faster.
void TakeTick(const Machine& m, FlicPlayer& p) {
    p.ticks_taken = std::max(p.ticks_taken + 1, TicksSoFar(m, p));
}

int ShownWidth(const FlicPlayer& p) {
    return p.header.width * (p.double_size ? 2 : 1);
}
int ShownHeight(const FlicPlayer& p) {
    return p.header.height * (p.double_size ? 2 : 1);
}

// Applying a palette: the frame's colour table takes the colour entries, and the FLIC's
// logical palette goes into the drawing surface (realized unless PALMODE keeps it in the
// background). A 256-level palette is applied only while the FLIC has none: later ones
// change the colour entries alone.
void ApplyPalette(Machine& m, FlicPlayer& p, uint16_t type) {
    if (type == chunk::kPalette256 && p.palette) return;
    const std::array<uint8_t, 768>& c = p.image->colours;
    graphics::PaletteEntries entries{};
    auto table = p.frame.color_table();
    for (size_t i = 0; i < 256; ++i) {
        entries[i] = {c[3 * i], c[3 * i + 1], c[3 * i + 2], 0};
        table[i] = (uint32_t{c[3 * i]} << 16) | (uint32_t{c[3 * i + 1]} << 8) | c[3 * i + 2];
    }
    if (p.palette) {
        p.palette->SetEntries(0, entries);
    } else {
        p.palette = std::make_unique<gdi::Palette>(entries);
    }
    gdi::Dc& dc = graphics::DrawDc(m);
    if (p.palette_dc && p.palette_dc != &dc && p.palette_dc->palette() == p.palette.get())
        p.palette_dc->SelectPalette(p.previous);
    const gdi::Palette* before = dc.SelectPalette(p.palette.get());
    if (p.palette_dc == nullptr) p.previous = before;
    p.palette_dc = &dc;
    p.frame_dc.SelectPalette(p.palette.get());
    if (!graphics::PalMode(m) && dc.RealizePalette() > 0) graphics::DrawingDone(m);
}

// Takes the FLIC's palette out of every surface that still holds it, so nothing points at
// it once it is gone.
void DeselectPalette(Machine& m, FlicPlayer& p) {
    if (!p.palette) return;
    if (p.palette_dc && p.palette_dc->palette() == p.palette.get())
        p.palette_dc->SelectPalette(p.previous);
    if (m.graphics) {
        gdi::Dc& dc = graphics::DrawDc(m);
        if (dc.palette() == p.palette.get()) dc.SelectPalette(p.previous);
    }
    p.frame_dc.SelectPalette(nullptr);
}

void ShowFrame(Machine& m, FlicPlayer& p) {
    gdi::Dc& dc = graphics::DrawDc(m);
    const int w = p.header.width;
    const int h = p.header.height;
    if (p.double_size) {
        dc.StretchBlt(p.x, p.y, 2 * w, 2 * h, &p.frame_dc, 0, 0, w, h, gdi::rop::kSrcCopy);
    } else {
        dc.BitBlt(p.x, p.y, w, h, &p.frame_dc, 0, 0, gdi::rop::kSrcCopy);
    }
    graphics::DrawingDone(m);
}

void ShowBlack(Machine& m, FlicPlayer& p) {
    const gdi::Rect area{p.x, p.y, p.x + ShownWidth(p), p.y + ShownHeight(p)};
    graphics::DrawDc(m).FillRect(area, gdi::Brush::Solid(gdi::RgbColor(0, 0, 0)));
    graphics::DrawingDone(m);
}

void ShowPending(Machine& m, FlicPlayer& p) {
    const FlicPending what = std::exchange(p.pending, FlicPending::kNone);
    if (what == FlicPending::kShow) ShowFrame(m, p);
    if (what == FlicPending::kBlack) ShowBlack(m, p);
}

// The end of playback with restore on: the surface's palette from before the FLIC, and
// the frame area repainted from the screen buffer.
void Restore(Machine& m, FlicPlayer& p) {
    gdi::Dc& dc = graphics::DrawDc(m);
    if (p.palette) {
        if (p.palette_dc && p.palette_dc != &dc && p.palette_dc->palette() == p.palette.get())
            p.palette_dc->SelectPalette(p.previous);
        dc.SelectPalette(p.previous);
        dc.RealizePalette();
    }
    graphics::WinBuffer& screen = graphics::Buffer(m, graphics::kScreenBuffer);
    if (screen.byte_size != 0)
        dc.BitBlt(p.x, p.y, ShownWidth(p), ShownHeight(p), &screen.dc, p.x, p.y,
                  gdi::rop::kSrcCopy);
    graphics::DrawingDone(m);
}

void Finish(Machine& m, FlicPlayer& p, Step how) {
    p.running = false;
    p.background = false;
    p.pending = FlicPending::kNone;
    p.in_frame = false;
    if (how == Step::kEnd && p.restore && !p.closed) Restore(m, p);
}

bool Damaged(Machine& m) {
    interp::SetRuntimeError(m, progfile::kErrFliFile);
    return false;
}

// Starts the next frame at frame_position. False when the loop must end.
bool EnterFrame(Machine& m, FlicPlayer& p, Step& end) {
    std::span<const uint8_t> bytes;
    if (!Fetch(m, p, p.frame_position, kFrameHeaderSize, bytes)) {
        end = Step::kEnd;
        return false;
    }
    FrameHeader f;
    ReadFrameHeader(bytes, f);
    if (f.size < kFrameHeaderSize) {
        end = Step::kAbort;
        return Damaged(m);
    }
    p.chunk_position = p.frame_position + kFrameHeaderSize;
    p.frame_end = p.frame_position + f.size;
    p.frame_position = p.frame_end;
    p.in_frame = true;
    p.frame_counts = f.type == kFrameType;
    p.chunks_left = p.frame_counts ? f.chunks : 0;
    if (p.frame_counts && f.chunks == 0) p.pending = FlicPending::kTick;
    return true;
}

// Decodes the next chunk of the current frame. False when the loop must end.
bool DecodeNextChunk(Machine& m, FlicPlayer& p, Step& end) {
    --p.chunks_left;
    // A frame whose chunks run past its own end has no more of them.
    if (p.chunk_position + kChunkHeaderSize > p.frame_end) {
        p.chunks_left = 0;
        return true;
    }
    std::span<const uint8_t> bytes;
    if (!Fetch(m, p, p.chunk_position, kChunkHeaderSize, bytes)) {
        end = Step::kEnd;
        return false;
    }
    ChunkHeader header;
    ReadChunkHeader(bytes, header);
    ChunkExtent extent;
    if (!LocateChunk(p.chunk_position, header, p.frame_end, p.file_size, extent)) {
        end = Step::kAbort;
        return Damaged(m);
    }
    // Within its frame, a chunk that the file ends inside was cut short: a read error.
    if (std::min(p.chunk_position + header.size, p.frame_end) > p.file_size) {
        interp::SetFileError(m, kDiskReadError);
        end = Step::kEnd;
        return false;
    }
    if (!Fetch(m, p, extent.data, static_cast<size_t>(extent.size), bytes)) {
        end = Step::kEnd;
        return false;
    }
    p.chunk_position = extent.next;
    switch (DecodeChunk(header.type, bytes, *p.image).kind) {
        case ChunkKind::kImage:
            p.pending = FlicPending::kShow;
            break;
        case ChunkKind::kBlack:
            p.pending = FlicPending::kBlack;
            break;
        case ChunkKind::kPalette:
            ApplyPalette(m, p, header.type);
            break;
        case ChunkKind::kSkipped:
            break;
        case ChunkKind::kUnknown:
            end = Step::kAbort;
            return Damaged(m);
    }
    return true;
}

// Walks frames and chunks until something waits for a tick or the loop ends.
Step Advance(Machine& m, FlicPlayer& p) {
    Step end = Step::kEnd;
    for (;;) {
        if (p.closed) return Step::kAbort;
        if (p.pending != FlicPending::kNone) return Step::kWait;
        if (!p.in_frame) {
            if (!EnterFrame(m, p, end)) return end;
            continue;
        }
        if (p.chunks_left > 0) {
            if (!DecodeNextChunk(m, p, end)) return end;
            continue;
        }
        // The frame is done.
        p.in_frame = false;
        if (p.frame_counts) --p.remaining;
        if (p.wait && m.host && m.host->PollKeyOrClick(m)) return Step::kEnd;
        if (p.remaining < 1 || !m.running() || p.closed) return Step::kEnd;
    }
}

// Waits for the next tick on the interpreter's thread, watching for a key or a click,
// which ends playback once this frame is shown.
void WaitTick(Machine& m, FlicPlayer& p) {
    while (!TickDue(m, p) && m.running() && !p.closed && m.host) {
        if (m.host->PollKeyOrClick(m)) p.remaining = -1;
        if (TickDue(m, p)) break;
        if (m.queue.Empty()) m.host->Idle(m);
    }
    TakeTick(m, p);
}

void StartLoop(Machine& m, FlicPlayer& p) {
    p.frame_position = kFlicHeaderSize;
    p.remaining = p.header.frames;
    p.in_frame = false;
    p.pending = FlicPending::kNone;
    p.running = true;
    StartTimer(m, p);
}

// Stops playback (ending the loop as it would end by itself, restore included) and
// frees the player. Inside a loop that runs on this thread further down the stack
// (CLOSEFLI from an ONTIMER handler during STARTFLI with wait on), the loop is told to
// stop and lets go of the player itself.
void CloseFlic(Machine& m, bool repaint) {
    MediaState& s = State(m);
    std::shared_ptr<FlicPlayer> p = std::move(s.flic);
    if (!p) return;
    p->remaining = -1;
    if (p->running && p->background) Finish(m, *p, repaint ? Step::kEnd : Step::kAbort);
    p->closed = true;
    if (!p->running) DeselectPalette(m, *p);
}

// The first frame's palette is applied at once, so the screen has the FLIC's colours
// before playback starts. Damage met here is left for the loop to report.
void FirstPalette(Machine& m, FlicPlayer& p) {
    if (p.file_size < kFlicHeaderSize + kFrameHeaderSize) return;
    std::span<const uint8_t> bytes;
    if (!Fetch(m, p, kFlicHeaderSize, kFrameHeaderSize, bytes)) return;
    FrameHeader f;
    ReadFrameHeader(bytes, f);
    if (f.type != kFrameType || f.size < kFrameHeaderSize) return;
    const uint64_t frame_end = kFlicHeaderSize + uint64_t{f.size};
    uint64_t at = kFlicHeaderSize + kFrameHeaderSize;
    for (uint32_t k = 0; k < f.chunks; ++k) {
        if (at + kChunkHeaderSize > std::min(frame_end, p.file_size)) return;
        if (!Fetch(m, p, at, kChunkHeaderSize, bytes)) return;
        ChunkHeader header;
        ReadChunkHeader(bytes, header);
        ChunkExtent extent;
        if (!LocateChunk(at, header, frame_end, p.file_size, extent)) return;
        if (header.type == chunk::kPalette256 || header.type == chunk::kPalette64) {
            if (!Fetch(m, p, extent.data, static_cast<size_t>(extent.size), bytes)) return;
            DecodeChunk(header.type, bytes, *p.image);
            ApplyPalette(m, p, header.type);
            return;
        }
        at = extent.next;
    }
}

// Sets up a player for an open file whose header has been read; false with the error
// set.
bool Prepare(Machine& m, FlicPlayer& p, bool memory) {
    const uint64_t pixels = uint64_t{p.header.width} * p.header.height;
    if (pixels > kMaxFlicPixels) {
        interp::SetRuntimeError(m, progfile::kErrNoMemory);
        return false;
    }
    if (memory && p.file_size <= kMaxFlicInMemory) {
        p.block = TryAllocate(static_cast<size_t>(p.file_size));
        if (p.block) {
            uint32_t error = 0;
            if (!p.file.ReadAt(0, p.block.get(), static_cast<size_t>(p.file_size), error)) {
                interp::SetFileError(m, error);
                return false;
            }
            p.in_memory = true;
            p.block_size = static_cast<size_t>(p.file_size);
        }
    }
    if (!p.in_memory) {
        p.block_size = static_cast<size_t>(pixels) + kBlockSlack;
        p.block = TryAllocate(p.block_size);
        if (!p.block) {
            interp::SetRuntimeError(m, progfile::kErrNoMemory);
            return false;
        }
    }
    if (!p.frame.Create(p.header.width, p.header.height, gdi::PixelFormat::kIndexed8)) {
        interp::SetRuntimeError(m, progfile::kErrNoMemory);
        return false;
    }
    // Until a palette is applied the colour table is the standard palette read as colour
    // entries, which stores blue where the palette has red.
    const graphics::PaletteEntries& standard = graphics::StandardPalette();
    auto table = p.frame.color_table();
    for (size_t i = 0; i < 256; ++i) {
        const gdi::PaletteEntry& e = standard[i];
        table[i] = (uint32_t{e.blue} << 16) | (uint32_t{e.green} << 8) | e.red;
    }
    p.frame_dc.SelectBitmap(&p.frame);
    p.image = std::make_unique<FlicImage>(p.frame.Row(0), p.header.width, p.header.height,
                                          p.frame.stride());
    FirstPalette(m, p);
    return m.running();
}

void OpInitFli(Machine& m) {
    CountedString name;
    interp::ReadString(m, name);
    const bool memory = interp::ReadSwitch(m);
    CloseFlic(m, false);
    auto p = std::make_shared<FlicPlayer>();
    if (!data::OpenForReading(m, data::PrefixedName(m, name.view()), p->file)) return;
    p->file_size = p->file.Size();
    uint8_t head[kFlicHeaderSize];
    uint32_t error = 0;
    if (p->file_size >= kFlicHeaderSize && !p->file.ReadAt(0, head, sizeof head, error)) {
        interp::SetFileError(m, error);
        return;
    }
    if (p->file_size < kFlicHeaderSize || !ReadFlicHeader(head, p->header)) {
        interp::SetRuntimeError(m, progfile::kErrNotFli);
        return;
    }
    MediaState& s = State(m);
    s.video_width = p->header.width;
    s.video_height = p->header.height;
    if (!Prepare(m, *p, memory)) {
        DeselectPalette(m, *p);
        return;
    }
    s.flic = std::move(p);
}

void OpStartFli(Machine& m) {
    const int32_t x = interp::ReadInt(m);
    const int32_t y = interp::ReadInt(m);
    const bool double_size = interp::ReadSwitch(m);
    const bool wait = interp::ReadSwitch(m);
    const bool restore = interp::ReadSwitch(m);
    std::shared_ptr<FlicPlayer> p = State(m).flic;
    if (!p) {
        interp::SetRuntimeError(m, progfile::kErrFliNotOpen);
        return;
    }
    if (p->running) return;
    p->x = x;
    p->y = y;
    p->double_size = double_size;
    p->wait = wait;
    p->restore = restore;
    StartLoop(m, *p);
    if (!wait) {
        p->background = true;
        FlicTick(m);
        return;
    }
    // `p` keeps the player alive should a handler run meanwhile close it.
    for (;;) {
        const Step step = Advance(m, *p);
        if (step == Step::kWait) {
            WaitTick(m, *p);
            if (!m.running() || p->closed) {
                Finish(m, *p, p->closed ? Step::kAbort : Step::kEnd);
                break;
            }
            ShowPending(m, *p);
            continue;
        }
        Finish(m, *p, step);
        break;
    }
    if (p->closed) DeselectPalette(m, *p);
}

void OpCloseFli(Machine& m) {
    CloseFlic(m, true);
}

}  // namespace

void FlicTick(Machine& m) {
    if (!m.media) return;
    const std::shared_ptr<FlicPlayer> p = State(m).flic;
    if (!p || !p->running || !p->background || p->stepping) return;
    p->stepping = true;
    for (;;) {
        if (p->pending != FlicPending::kNone) {
            if (!TickDue(m, *p)) break;
            TakeTick(m, *p);
            ShowPending(m, *p);
        }
        const Step step = Advance(m, *p);
        if (step == Step::kWait) continue;
        Finish(m, *p, step);
        break;
    }
    p->stepping = false;
}

void ReleaseFlic(Machine& m) {
    CloseFlic(m, false);
}

void RegisterFlicCommands(interp::DispatchTable& table) {
    using progfile::Op;
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::INITFLI, OpInitFli},
        {Op::STARTFLI, OpStartFli},
        {Op::CLOSEFLI, OpCloseFli},
    };
    table.Register(kCommands);
}

}  // namespace korvel::media
