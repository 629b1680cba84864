// The command loop's fast path: every instruction is decoded once, the first time it
// runs, into a record holding its header (length, opcode, break word, line) and its
// handler; the commonest instructions (assignments, counting, loops, conditions, jumps,
// calls, string building) also get their operands compiled into small trees of
// specialised functions, so running them reads no code bytes at all.
//
// The code bytes stay the truth. The break word is read and cleared in the code on every
// run; breakpoints, single stepping, the wide opcode form, malformed headers and operand
// forms the compiled trees do not model take the byte-reading path of RunLoop, so faults,
// errors and reports are the same either way. KORVEL_NOFAST=1 switches the fast path off.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "interp/machine.h"

namespace korvel::interp {

struct Node;
struct Insn;

// Runs one decoded instruction (the header fields are already in the code state).
using FastRun = void (*)(Machine&, const Insn&);

// What a user function's body loop does with a record: compiled ones without a break
// word (`chains`) run there, RETURN among them ends the function there; any other goes
// to the general loop.
enum BodyStep : uint8_t {
    kBodyLeaves = 0,
    kBodyRuns,
    kBodyReturns,
};

// Leaves the evaluators read inline instead of calling through the node.
enum NodeTag : uint8_t {
    kTagCall = 0,  // anything else: through the function pointers
    kTagConst,
    kTagGlobalInt,
    kTagGlobalFloat,
    kTagFrameInt,
    kTagFrameFloat,
};

// A compiled numeric operand. `bits` gives the value as the integer readers take it
// (the raw bits of a float operand), `flt` as the float readers take it (integers
// converted), `truth` as a condition.
struct Node {
    uint32_t (*bits)(Machine&, const Node&) = nullptr;
    float (*flt)(Machine&, const Node&) = nullptr;
    bool (*truth)(Machine&, const Node&) = nullptr;
    uint32_t a = 0;              // constant bits, cell byte offset, frame offset, field number
    float fa = 0;                // constant as a float
    const Node* kids = nullptr;  // group terms, field indices, call arguments
    uint16_t count = 0;          // number of kids
    uint8_t op = 0;              // operator applied before this term (terms after the first)
    uint8_t kind = 0;            // operand kind of a leaf; argument kind in a call
    uint8_t tag = 0;             // the commonest leaves, evaluated inline (NodeTag)
    bool args_fit = false;       // a call whose arguments all lie inside its frame
    uint16_t offset = 0;         // frame offset of a call argument
    uint32_t target = 0;         // call target
    uint32_t frame_size = 0;     // call frame size
    // A call's first record of the body, found on the first call of this decoding.
    mutable const Insn* body = nullptr;
    mutable uint32_t body_generation = 0;
};

// A compiled string operand: literal text, a variable, or parts joined by +.
struct StrNode {
    uint8_t kind = 0;
    uint8_t length = 0;              // literal length
    uint32_t a = 0;                  // variable number, frame offset or character
    const char* text = nullptr;      // literal text (in the code)
    const StrNode* parts = nullptr;  // concatenation parts
    uint16_t count = 0;
};

struct Insn {
    FastRun run = nullptr;
    Handler handler = nullptr;
    uint32_t length = 0;
    uint32_t opcode = 0;
    uint32_t op = 0;        // first operand
    uint32_t break_at = 0;  // break word offset (0: no line information)
    uint16_t line = 0;
    // Compiled, and runs no nested code: posts no message, raises no file error, changes
    // neither events nor window state.
    bool quiet = false;
    // Goes on in its own segment, falling through or jumping to its fixed target; the
    // records found there are remembered (a slow one, or none yet, as null).
    bool stays = false;
    // Compiled, and calls user functions: runs nested code, so whether the machine is still
    // calm is looked at after it.
    bool calls = false;
    // quiet or calls, and no break word: the run of compiled records goes on through it.
    bool chains = false;
    // How a user function's body loop takes it (BodyStep).
    uint8_t body_step = 0;
    mutable const Insn* next = nullptr;
    mutable const Insn* taken = nullptr;
    // Compiled operands (what each means depends on `run`).
    uint8_t target_kind = 0;             // reference kind of a store target
    uint32_t target_a = 0;               // its cell byte offset / frame offset / field number
    const Node* target_index = nullptr;  // field element indices
    uint16_t target_dims = 0;
    uint8_t counter_kind = 0;  // FOR/NEXT hidden counter
    uint32_t counter_a = 0;
    uint32_t jump = 0;
    Node value[3];
    const Node* value_float = nullptr;  // a field element target's value read as a float
    const StrNode* text = nullptr;
};

// Decoded instructions of every code segment seen, by code offset.
class DecodeCache {
  public:
    // The record of the instruction at `pc` of `s`, decoding it on first use; null when
    // it takes the byte-reading path.
    const Insn* Find(Machine& m, const Segment& s, uint32_t pc) {
        Select(m, s);
        if (pc < cur_->size) {
            const Insn* i = cur_->at[pc];
            if (i) return i == &slow_ ? nullptr : i;
        }
        return Decode(m, s, pc);
    }
    // The record table of segment `s` (made on first use), for a loop that keeps it in
    // hand while the segment stays current: an entry is null until decoded (DecodeAt),
    // slow_marker() when the instruction takes the byte path. Valid until Clear.
    const Insn* const* Table(Machine& m, const Segment& s) {
        Select(m, s);
        return cur_->at.get();
    }
    const Insn* DecodeAt(Machine& m, const Segment& s, uint32_t pc) {
        Select(m, s);
        return Decode(m, s, pc);
    }
    const Insn* slow_marker() const { return &slow_; }
    // Changes whenever the records are forgotten: a record pointer kept elsewhere is good
    // while the generation it was found in is current.
    uint32_t generation() const { return generation_; }
    // Forgets every record. Records of instructions still running (one that ended a
    // chain from inside a nested run) stay valid until the loop is back at the top level.
    void Clear();
    void ReleaseRetired();

    Node* NewNodes(size_t n);
    StrNode* NewStrNodes(size_t n);

  private:
    struct SegmentIndex {
        const uint8_t* base = nullptr;
        uint32_t size = 0;
        std::unique_ptr<const Insn*[]> at;
    };
    void Select(Machine& m, const Segment& s) {
        if (s.base == cur_base_) return;
        // Calls go back and forth between two segments.
        if (s.base == prev_base_ && !has_retired_) {
            std::swap(cur_, prev_);
            std::swap(cur_base_, prev_base_);
        } else {
            Switch(m, s);
        }
    }
    void Switch(Machine& m, const Segment& s);
    const Insn* Decode(Machine& m, const Segment& s, uint32_t pc);

    std::vector<SegmentIndex> segments_;
    SegmentIndex* cur_ = nullptr;
    const uint8_t* cur_base_ = nullptr;
    SegmentIndex* prev_ = nullptr;
    const uint8_t* prev_base_ = nullptr;
    std::vector<std::unique_ptr<Insn>> insns_;
    std::vector<std::unique_ptr<Node[]>> nodes_;
    std::vector<std::unique_ptr<StrNode[]>> str_nodes_;
    std::vector<std::unique_ptr<Insn>> retired_insns_;
    std::vector<std::unique_ptr<Node[]>> retired_nodes_;
    std::vector<std::unique_ptr<StrNode[]>> retired_str_nodes_;
    bool has_retired_ = false;
    uint32_t generation_ = 1;
    Insn slow_;
};

// True unless KORVEL_NOFAST is set to something other than 0 or empty.
bool FastPathFromEnvironment();
// Forgets every decoded instruction (a program installed, a chain's code freed).
void DropDecoded(Machine& m);
// The command loop with the decoded instructions.
void RunLoopFast(Machine& m);

}  // namespace korvel::interp
