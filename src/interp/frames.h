// Frames of procedures, functions and event handlers; the global variable stores.
#pragma once

#include <span>
#include <vector>

#include "common/counted_string.h"
#include "interp/machine.h"

namespace korvel::interp {

// Copies the loaded numeric block into the machine's cells (cell n = variable n).
void LoadNumericBlock(ValueState& v, std::span<const uint8_t> block, uint32_t count);
// Fills S slots with blanks, then copies each initial value in.
void LoadStringTable(ValueState& v, const std::vector<CountedString>& initial);

// Reads the frame operands (size, entry count, entries) at the operand pointer, creates
// the frame on top of the stack and switches to the procedure segment when there is one.
void PushFrame(Machine& m, uint32_t return_offset, int32_t result_kind);
// The two halves of PushFrame for callers that write the parameters themselves: a
// zero-filled frame of `size` bytes (not yet current), then linking it in as PushFrame
// does once the arguments are in.
Frame* NewFrame(Machine& m, uint32_t size);
void EnterFrame(Machine& m, Frame* f, uint32_t return_offset, int32_t result_kind,
                uint32_t params_size);
// A frame for an event handler: no parameters.
void PushHandlerFrame(Machine& m, uint32_t frame_size);
// RETURN: removes the current frame, delivers a function result, copies by-reference
// parameters back, resumes the caller. Does nothing without a frame.
void PopFrame(Machine& m);
// Removes every frame (chain end, exit procedure) without running anything.
void DropFrames(Machine& m, Frame* down_to = nullptr);
void FreeFramePool(ValueState& v);

}  // namespace korvel::interp
