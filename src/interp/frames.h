// Frames of procedures, functions and event handlers; the global variable stores.
#pragma once

#include <cstring>
#include <span>
#include <vector>

#include "common/bytes.h"
#include "common/counted_string.h"
#include "interp/engine.h"
#include "interp/machine.h"
#include "progfile/runtime_errors.h"

namespace korvel::interp {

// Copies the loaded numeric block into the machine's cells (cell n = variable n).
void LoadNumericBlock(ValueState& v, std::span<const uint8_t> block, uint32_t count);
// Fills S slots with blanks, then copies each initial value in.
void LoadStringTable(ValueState& v, const std::vector<CountedString>& initial);

// Reads the frame operands (size, entry count, entries) at the operand pointer, creates
// the frame on top of the stack and switches to the procedure segment when there is one.
void PushFrame(Machine& m, uint32_t return_offset, int32_t result_kind);
// Frames come from a pool and go back to it: a call allocates nothing once the pool
// holds as many frames as the deepest nesting so far. These run on every call and are
// kept inline for the decoded calls.
inline Frame* AllocateFrame(Machine& m) {
    ValueState& v = m.values;
    if (v.frame_depth >= kMaxFrames) LibraryFault(m, progfile::kFaultStackOverflow);
    Frame* f = v.free_frames;
    if (f) {
        v.free_frames = f->previous;
    } else {
        f = new Frame;
    }
    // The rest is set by SizeFrame, LinkFrame and the caller of each.
    f->by_ref.clear();
    f->call_record = nullptr;
    return f;
}

inline void ReleaseFrame(ValueState& v, Frame* f) {
    f->previous = v.free_frames;
    v.free_frames = f;
}

// Frames of a few parameters and locals are the common case: their memory is kept at
// least kSmallFrame bytes long and cleared with a fixed-size fill (a few stores, no call).
inline constexpr uint32_t kSmallFrame = 64;

[[gnu::noinline]] inline void GrowFrame(Frame* f, uint32_t room) {
    f->memory.resize(room);
    f->room = room;
}
inline void SizeFrame(Frame* f, uint32_t size) {
    if (size <= kSmallFrame) {
        if (f->room < kSmallFrame) GrowFrame(f, kSmallFrame);
        // A few parameters and a result: one store.
        if (size <= 16)
            std::memset(f->memory.data(), 0, 16);
        else
            std::memset(f->memory.data(), 0, kSmallFrame);
    } else {
        if (f->room < size) GrowFrame(f, size);
        std::memset(f->memory.data(), 0, size);
    }
    f->size = size;
}

// Makes `f` the current frame, remembering where the caller goes on, and switches to the
// procedure segment when there is one.
inline void LinkFrame(Machine& m, Frame* f, uint32_t return_offset, int32_t result_kind) {
    ValueState& v = m.values;
    f->return_offset = return_offset;
    f->result_kind = result_kind;
    f->saved_code = m.code.current;
    f->previous = v.frame;
    v.SetFrame(*f);
    ++v.frame_depth;
    if (m.code.procedures.size > 0) m.code.current = m.code.procedures;
}

// The two halves of PushFrame for callers that write the parameters themselves: a
// zero-filled frame of `size` bytes (not yet current), then linking it in as PushFrame
// does once the arguments are in.
inline Frame* NewFrame(Machine& m, uint32_t size) {
    Frame* f = AllocateFrame(m);
    SizeFrame(f, size);
    return f;
}
inline void EnterFrame(Machine& m, Frame* f, uint32_t return_offset, int32_t result_kind,
                       uint32_t params_size) {
    f->result_offset = params_size;
    LinkFrame(m, f, return_offset, result_kind);
}
// A frame for an event handler: no parameters.
void PushHandlerFrame(Machine& m, uint32_t frame_size);
// RETURN of a numeric function whose frame `f` is current and has no by-reference
// parameters, for a caller that goes on itself: the frame is removed, the caller's code
// segment comes back and the result is delivered, as PopFrame does; the program counter
// and the return flag are left to the caller. Returns the result's bits.
inline uint32_t PopNumericFunctionFrame(Machine& m, Frame* f) {
    ValueState& v = m.values;
    v.SetFrame(f->previous);
    --v.frame_depth;
    m.code.current = f->saved_code;
    const uint32_t at = f->result_offset;
    const uint32_t result = at + 4 <= f->size ? LoadLE32(f->memory.data() + at) : 0;
    v.fn_result = result;
    v.fn_result_type = static_cast<uint16_t>(f->result_kind);
    ReleaseFrame(v, f);
    return result;
}
// RETURN: removes the current frame, delivers a function result, copies by-reference
// parameters back, resumes the caller. Does nothing without a frame.
void PopFrame(Machine& m);
// Removes every frame (chain end, exit procedure) without running anything.
void DropFrames(Machine& m, Frame* down_to = nullptr);
void FreeFramePool(ValueState& v);

}  // namespace korvel::interp
