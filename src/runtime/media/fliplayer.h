// The FLI/FLC player: INITFLI, STARTFLI, CLOSEFLI over the decoder of flic.h.
//
// Frames are decoded into an 8-bit frame bitmap and copied to the drawing surface, paced
// by ticks of the frame delay on the platform clock (the virtual clock when headless, so
// a run shows frame N at the same moment every time). With wait on, the playback loop
// runs inside STARTFLI; with wait off it is driven on the interpreter's thread by the
// media component's tick (every window-system poll and every idle step of a wait), which
// shows the frames that have come due, because the drawing surface and its tools are not
// safe to touch from a second thread while the program draws.
#pragma once

#include <cstdint>
#include <memory>

#include "interp/engine.h"
#include "interp/machine.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/color.h"
#include "platform/gdi/dc.h"
#include "runtime/data/fileio.h"
#include "runtime/media/flic.h"

namespace korvel::media {

namespace gdi = platform::gdi;

// Frames beyond this many pixels are refused as the memory error, before anything is
// allocated: a header's 65535 x 65535 would otherwise ask for gigabytes.
inline constexpr uint64_t kMaxFlicPixels = uint64_t{8192} * 8192;
// The whole file is held in memory only up to this size; larger files play from the file.
inline constexpr uint64_t kMaxFlicInMemory = uint64_t{1} << 30;

// What is waiting for the next tick of the frame timer.
enum class FlicPending : uint8_t {
    kNone,
    kShow,   // an image chunk was decoded: show the frame
    kBlack,  // a black chunk: fill the shown area with black
    kTick,   // a frame without chunks: only wait
};

struct FlicPlayer {
    FlicHeader header;
    data::ReadFile file;
    uint64_t file_size = 0;
    bool in_memory = false;
    // Memory mode: the whole file. File mode: the current chunk's data (width x height +
    // 1024 bytes, grown for a larger chunk up to what the file holds).
    std::unique_ptr<uint8_t[]> block;
    size_t block_size = 0;

    gdi::Bitmap frame;  // 8-bit, top line first, its colour table is the colour table
    gdi::Dc frame_dc;
    std::unique_ptr<FlicImage> image;  // decodes into `frame`'s pixels

    std::unique_ptr<gdi::Palette> palette;   // the FLIC's logical palette, once applied
    const gdi::Palette* previous = nullptr;  // the surface's palette before the first one
    gdi::Dc* palette_dc = nullptr;           // the surface the palette was selected into

    // STARTFLI's operands.
    int x = 0, y = 0;
    bool double_size = false;
    bool wait = false;
    bool restore = false;

    // The playback loop.
    bool running = false;       // FlicRunning
    bool background = false;    // driven by the component's tick (wait off)
    bool stepping = false;      // inside a step: a tick that arrives now must not re-enter
    bool closed = false;        // CLOSEFLI or INITFLI ran inside the loop (an ONTIMER handler)
    bool frame_counts = false;  // the current frame is a frame (0xF1FA): it counts down
    int64_t remaining = 0;
    uint64_t frame_position = 0;
    uint64_t frame_end = 0;
    uint64_t chunk_position = 0;
    uint32_t chunks_left = 0;  // of the current frame
    bool in_frame = false;
    FlicPending pending = FlicPending::kNone;
    // The frame timer: tick n falls at timer_start + n x tick_period (counter units);
    // ticks up to `ticks_taken` have been waited for.
    uint64_t timer_start = 0;
    uint64_t tick_period = 1;
    uint64_t ticks_taken = 0;
};

void RegisterFlicCommands(interp::DispatchTable& table);
// Background playback: shows what has come due; called on the interpreter's thread.
void FlicTick(interp::Machine& m);
// Stops playback without repainting and frees the player (the end of a run).
void ReleaseFlic(interp::Machine& m);

}  // namespace korvel::media
