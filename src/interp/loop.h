// The steps of the command loop around an instruction, shared by the byte-reading loop
// and the decoded fast path so that both serve events, stop and poll identically.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "interp/machine.h"

namespace korvel::interp {

// How many instructions pass between two polls of the window system.
inline constexpr uint32_t kPollInterval = 256;

// Whether the loop goes on: no error word, no file error. The two words are read one by
// one: a single wide read of both right after a handler wrote one of them (RETURN sets
// the return flag) would wait for the store to leave the store buffer.
inline bool KeepsRunning(const Machine& m) {
    return __atomic_load_n(&m.err.word, __ATOMIC_RELAXED) == 0 &&
           __atomic_load_n(&m.err.file_error, __ATOMIC_RELAXED) == 0;
}

// The same test with one read of both words, for the decoded runs between their records
// and at the start of a function body: those leave the error word alone unless something
// went wrong, so no store of it is still on its way when the loop looks.
inline bool KeepsRunningBetweenRecords(const Machine& m) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    static_assert(offsetof(ErrorState, file_error) == offsetof(ErrorState, word) + 4 &&
                  offsetof(ErrorState, word) % 8 == 0 && alignof(ErrorState) >= 8);
#pragma GCC diagnostic pop
    using Both = uint64_t __attribute__((may_alias));
    return __atomic_load_n(reinterpret_cast<const Both*>(&m.err.word), __ATOMIC_RELAXED) == 0;
}

// Steps 5-8 for the instruction at the program counter, decoded from the code bytes:
// breakpoints and single stepping, dispatch, advance. False when a trace step ended the
// run.
bool StepFromCode(Machine& m);
void TakeOneMessage(Machine& m);
void PollWindowSystem(Machine& m);

// Steps 1-4: timers, hot keys and termination requests, then the inactive-window hold.
// False when the loop must end.
inline bool BeforeInstruction(Machine& m) {
    if (m.events_pending.load(std::memory_order_relaxed) != 0 && m.host) {
        m.host->ServeEvents(m);
        if (m.err.word != 0 || m.err.file_error != 0) return false;
    }
    if (m.window_inactive && !m.background_execution && m.host) {
        m.host->WaitWhileInactive(m);
        if (m.err.word != 0) return false;
    }
    return true;
}

// Steps 9-10: a file error only lands in IOERROR while RUNERROR is off; the window
// system is polled every kPollInterval instructions; exactly one message is taken.
inline void AfterInstruction(Machine& m) {
    if (m.err.file_error != 0 && !m.err.run_error_switch) {
        m.err.io_error = m.err.file_error;
        m.err.file_error = 0;
        m.err.word &= ~kStopFlag;
    }
    if (--m.poll_countdown == 0) PollWindowSystem(m);
    if (!m.queue.Empty()) TakeOneMessage(m);
}

}  // namespace korvel::interp
