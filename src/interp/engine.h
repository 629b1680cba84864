// The command loop: fetch, decode, dispatch, advance, pump one message. Nested runs of
// the same loop serve user functions and event handlers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "interp/loop.h"
#include "interp/machine.h"
#include "progfile/opcodes.h"
#include "progfile/runtime_errors.h"

namespace korvel::interp {

// Thrown to end the whole run at once (an error inside a function call, a run-time
// library error): unwinds every nested loop up to Run(), which plays the part of the
// process end. Never thrown for ordinary errors: those are numbers in the error word.
struct ProcessEnd {};

// One command of a component's table: the opcode by name and its handler.
struct CommandEntry {
    progfile::Op op;
    Handler handler;
};

// The dispatch table under construction. Every slot starts as "not supported" (or a
// no-op for the accepted-and-ignored opcodes); components set the handlers they own.
// Wiring mistakes fail loudly at start-up (std::logic_error): an opcode given a handler
// twice, or one the compiler resolves at compile time, which never runs.
class DispatchTable {
  public:
    DispatchTable();
    void SetCommand(progfile::Op op, Handler h);
    void Register(std::span<const CommandEntry> commands) {
        for (const CommandEntry& c : commands)
            SetCommand(c.op, c.handler);
    }
    // True when a component has given the opcode a handler.
    bool HasHandler(progfile::Op op) const { return owned_[static_cast<size_t>(op)]; }
    // Puts `h` in place of a command's registered handler: for harnesses that must keep a
    // command from acting on the world (the fuzzers keep programs off the file system).
    void OverrideCommand(progfile::Op op, Handler h) {
        if (!HasHandler(op)) SetCommand(op, h);
        entries_[kFunctionEntries + static_cast<size_t>(op)] = h;
    }
    void SetFunction(int number, Handler h);
    void SetStringFunction(int number, StringFunction f);
    Handler command(int opcode) const { return entries_[kFunctionEntries + opcode]; }
    // Points the machine at this table; the table must outlive the machine's runs.
    void Attach(Machine& m) const {
        m.dispatch = entries_.data();
        m.string_functions = strings_.data();
    }

  private:
    std::array<Handler, kDispatchSize> entries_;
    std::array<StringFunction, kStringFunctions> strings_{};
    std::array<bool, kMaxOpcode + 1> owned_{};
};

// Installs the loaded main program: segments, variables, strings, resources, entry.
void InstallProgram(Machine& m, progfile::Program&& program);

// Runs the top-level loop; returns when the run has ended (normally or not).
void Run(Machine& m);
// Notes how deep nested runs may go on the calling thread's stack (Run does it).
void MarkStackLimit(Machine& m);
// The command loop itself; re-entrant.
void RunLoop(Machine& m);
// Runs the loop nested from `target` (a frame has been pushed by the caller); restores
// the program counter, operand pointer and length and clears the return flag.
void RunNested(Machine& m, uint32_t target);

inline void Stop(Machine& m) {
    m.err.word |= kStopFlag;
}
inline void SetRuntimeError(Machine& m, uint32_t number) {
    m.err.word = (m.err.word & ~kErrorMask) | (number & kErrorMask);
}
inline void SetFileError(Machine& m, uint32_t code) {
    m.err.file_error = code;
}
// Ends the run with a run-time library error (stack overflow 202, protection fault 216).
[[noreturn]] void LibraryFault(Machine& m, uint32_t number);

// True when the calling thread's stack is down to the reserve MarkStackLimit keeps.
inline bool StackExhausted(const Machine& m) {
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return m.stack_floor != 0 && here < m.stack_floor;
}

// The steps around a nested run, for RunNested and the decoded function calls. Entering
// checks the depth and the stack, counts the call as an instruction for polling (a
// recursion inside an expression completes no instruction until it unwinds, and the
// window must answer meanwhile) and starts at `target`. The caller's instruction goes on
// after the nested run: its length, program counter and operand pointer come back. Its
// line comes back only after a clean RETURN; when the nested run ended with an error,
// the report names the line where it happened.
class NestedRun {
  public:
    NestedRun(Machine& m, uint32_t target) : m_(m) {
        if (m.nested_runs >= kMaxNestedRuns || StackExhausted(m))
            LibraryFault(m, progfile::kFaultStackOverflow);
        if (--m.poll_countdown == 0) PollWindowSystem(m);
        CodeState& c = m.code;
        std::memcpy(&step_, &c.pc, sizeof step_);
        std::memcpy(&place_, &c.line, sizeof place_);
        c.pc = target;
        c.length = 0;
        ++m.nested_runs;
    }
    // `returned`: the caller took the function's RETURN itself (no return flag was set).
    void Leave(bool returned = false) {
        CodeState& c = m_.code;
        --m_.nested_runs;
        std::memcpy(&c.pc, &step_, sizeof step_);
        // Read one by one, as KeepsRunning does: RETURN has just written the error word.
        if (returned || (__atomic_load_n(&m_.err.word, __ATOMIC_RELAXED) == kReturnFlag &&
                         __atomic_load_n(&m_.err.file_error, __ATOMIC_RELAXED) == 0)) {
            std::memcpy(&c.line, &place_, sizeof place_);
        }
        // A RETURN taken by the caller set no flag (the error word was clear before it).
        if (!returned) m_.err.word &= ~kReturnFlag;
    }

  private:
    // pc, op, length and opcode lie side by side in CodeState, as do line and module:
    // each group is kept and put back as one block.
    static_assert(offsetof(CodeState, op) == offsetof(CodeState, pc) + 4 &&
                  offsetof(CodeState, length) == offsetof(CodeState, pc) + 8 &&
                  offsetof(CodeState, opcode) == offsetof(CodeState, pc) + 12 &&
                  offsetof(CodeState, module) == offsetof(CodeState, line) + 2);
    struct Step {
        uint32_t pc, op, length, opcode;
    };
    struct Place {
        uint16_t line, module;
    };
    Machine& m_;
    Step step_;
    Place place_;
};

// The handler for opcodes that do not run: shows "Command not supported." and stops.
void NotSupported(Machine& m);
void NoOperation(Machine& m);

// Line prefix of messages: "Line N\r\n\r\n" with line information, else empty.
std::string NotSupportedText(const Machine& m);

// Decodes the instruction header at `offset` of the current segment without running
// it: the offset of its break word (line information only) or of its first operand.
struct DecodedHeader {
    bool ok = false;
    uint32_t length = 0;
    uint32_t opcode = 0;
    uint32_t header_end = 0;     // first operand
    uint32_t break_word_at = 0;  // valid with line information
};
DecodedHeader DecodeHeader(const Machine& m, uint32_t offset);

}  // namespace korvel::interp
