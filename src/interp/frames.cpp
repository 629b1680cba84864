/*
 * Builds and removes the call frames of procedures, functions and event handlers, and loads the
 * global numeric and string stores. PushFrame reads the call's operands into a pooled frame before
 * linking it, so argument expressions are evaluated against the caller's frame. PopFrame restores
 * the caller's code segment and program counter, delivers a function result into fn_result or
 * fn_string, sets the return flag for functions and handlers, and writes by-reference parameters
 * back. DropFrames unwinds without results or copy-back, and FreeFramePool deletes only pooled
 * frames, so linked frames must be dropped before it.
 */
#include "interp/frames.h"

#include <cstring>

#include "common/bytes.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "progfile/operand_kinds.h"
#include "progfile/runtime_errors.h"

namespace korvel::interp {

namespace {

using progfile::OperandKind;

// Cells 0..257: variable numbers are bytes, and a FOR counter at variable 255 keeps its
// step in the cell after it.
constexpr size_t kMinCells = 258;

// A by-reference slot takes 256 bytes for a global or frame string (a length byte and characters)
// and 4 bytes for anything else.
uint32_t SlotSizeOf(uint8_t var_kind) {
    const bool text =
        var_kind == OperandKind::kGlobalString || var_kind == OperandKind::kFrameString;
    return text ? 256 : 4;
}

}  // namespace

void LoadNumericBlock(ValueState& v, std::span<const uint8_t> block, uint32_t count) {
    // One cell per variable plus cell 0, never fewer than kMinCells. For example, count 300 gives
    // 301 cells and count 10 gives 258.
    size_t cells = count + 1 > kMinCells ? count + 1 : kMinCells;
    v.numeric.assign(cells * 4, 0);
    size_t bytes = static_cast<size_t>(count) * 4;
    // A block shorter than count cells is copied in whole 4-byte cells only; the remaining cells
    // stay zero.
    if (bytes > block.size()) bytes = block.size() & ~size_t{3};
    // Data goes in from cell 1, because cell 0 stands for variable 0.
    if (bytes) std::memcpy(v.numeric.data() + 4, block.data(), bytes);
    v.numeric_count = count;
}

void LoadStringTable(ValueState& v, const std::vector<CountedString>& initial) {
    v.strings.resize(initial.size());
    for (size_t i = 0; i < initial.size(); ++i) {
        StringSlot& s = v.strings[i];
        s.fill(0x20);
        s[0] = static_cast<uint8_t>(initial[i].size());
        std::memcpy(s.data() + 1, initial[i].data(), initial[i].size());
    }
}

void PushFrame(Machine& m, uint32_t return_offset, int32_t result_kind) {
    Frame* f = AllocateFrame(m);
    // Arguments are evaluated in the caller's context: the new frame is linked only
    // after every entry has been read. Should an argument end the run, the frame goes
    // back to the pool.
    try {
        uint32_t size = ReadU16(m);
        uint32_t count = ReadByte(m);
        SizeFrame(f, size);
        uint32_t params_size = 0;
        if (size > 0) {
            for (uint32_t i = 0; i < count; ++i) {
                uint8_t kind = ReadByte(m);
                if (kind == OperandKind::kByRef) {
                    // By reference: the caller's variable follows. Its slot is the next
                    // one in parameter order; copy the value in now, back at RETURN.
                    Ref target = ReadRef(m);
                    uint32_t slot = SlotSizeOf(target.kind);
                    uint32_t offset = params_size;
                    params_size += slot;
                    // A slot that would run past the frame is skipped, but it still counts toward
                    // params_size and keeps no copy-back record.
                    if (offset + slot > f->size) continue;
                    uint8_t* p = f->memory.data() + offset;
                    if (slot == 256) {
                        CountedString s;
                        LoadString(m, target, s);
                        p[0] = static_cast<uint8_t>(s.size());
                        std::memcpy(p + 1, s.data(), s.size());
                    } else {
                        StoreLE32(p, LoadNumber(m, target).bits);
                    }
                    f->by_ref.push_back({target, static_cast<uint16_t>(offset)});
                    continue;
                }
                // By-value entries carry their own frame offset. A value is written only if it
                // fits, yet its size is always added to params_size.
                uint32_t offset = ReadU16(m);
                switch (kind) {
                    case OperandKind::kFrameInt: {
                        uint32_t bits = static_cast<uint32_t>(ReadInt(m));
                        if (offset + 4 <= f->size) StoreLE32(f->memory.data() + offset, bits);
                        params_size += 4;
                        break;
                    }
                    case OperandKind::kFrameFloat: {
                        float value = ReadFloat(m);
                        if (offset + 4 <= f->size) StoreLEFloat(f->memory.data() + offset, value);
                        params_size += 4;
                        break;
                    }
                    case OperandKind::kFrameString: {
                        CountedString s;
                        ReadString(m, s);
                        if (offset + 256 <= f->size) {
                            uint8_t* p = f->memory.data() + offset;
                            p[0] = static_cast<uint8_t>(s.size());
                            std::memcpy(p + 1, s.data(), s.size());
                        }
                        params_size += 256;
                        break;
                    }
                    default:
                        break;
                }
            }
        }
        // The result follows the summed parameter sizes; an int and a string parameter give
        // result_offset 260.
        f->result_offset = params_size;
    } catch (...) {
        ReleaseFrame(m.values, f);
        throw;
    }
    LinkFrame(m, f, return_offset, result_kind);
}

// No operands are read here. The handler returns to the current program counter, and its frame
// holds no result.
void PushHandlerFrame(Machine& m, uint32_t frame_size) {
    Frame* f = AllocateFrame(m);
    SizeFrame(f, frame_size);
    f->result_offset = 0;
    LinkFrame(m, f, m.code.pc, kResultHandler);
}

void PopFrame(Machine& m) {
    ValueState& v = m.values;
    Frame* f = v.frame;
    if (!f) return;
    v.SetFrame(f->previous);
    --v.frame_depth;
    m.code.pc = f->return_offset;
    m.code.current = f->saved_code;
    m.code.length = 0;
    // A string result copies up to 256 bytes from the result offset into a zeroed fn_string. A
    // numeric result takes 4 bytes, or 0 when they lie past the frame, and its kind becomes
    // fn_result_type.
    if (f->result_kind != kResultProcedure && f->result_kind != kResultHandler) {
        const uint32_t at = f->result_offset;
        if (f->result_kind == kResultString) {
            v.fn_string.fill(0);
            if (at < f->size) {
                uint32_t n = f->size - at < 256 ? f->size - at : 256;
                std::memcpy(v.fn_string.data(), f->memory.data() + at, n);
            }
        } else {
            v.fn_result = at + 4 <= f->size ? LoadLE32(f->memory.data() + at) : 0;
            v.fn_result_type = static_cast<uint16_t>(f->result_kind);
        }
    }
    // The flag makes the error word nonzero, so KeepsRunning stops the loop that ran the function
    // or handler body.
    if (f->result_kind != kResultProcedure) m.err.word |= kReturnFlag;
    // By-reference parameters reach the caller's variables now.
    for (const ByRefParam& p : f->by_ref) {
        const uint8_t* slot = f->memory.data() + p.frame_offset;
        if (SlotSizeOf(p.target.kind) == 256) {
            uint8_t len = slot[0];
            StoreString(m, std::string_view(reinterpret_cast<const char*>(slot + 1), len),
                        p.target);
        } else {
            StoreNumber(m, LoadLE32(slot), p.target);
        }
    }
    // The frame goes back to the pool only after copy-back, because the slots point into its
    // memory.
    ReleaseFrame(v, f);
}

// Stops at `down_to`, or empties the stack when it is null or not on the stack. No results,
// copy-back, program counter or code segment are restored.
void DropFrames(Machine& m, Frame* down_to) {
    ValueState& v = m.values;
    while (v.frame && v.frame != down_to) {
        Frame* f = v.frame;
        v.SetFrame(f->previous);
        --v.frame_depth;
        ReleaseFrame(v, f);
    }
}

// Frames still linked are not freed here; DropFrames must run first.
void FreeFramePool(ValueState& v) {
    while (v.free_frames) {
        Frame* f = v.free_frames;
        v.free_frames = f->previous;
        delete f;
    }
}

}  // namespace korvel::interp
