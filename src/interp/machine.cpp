/*
 * Constructs and tears down the machine and supplies the default Host key/click polling and
 * idling. Also provides the random generator, the reset of per-run state and the loading of the
 * main program file. ResetMachine rebuilds the field lists and recreates text field 1.
 */
#include "interp/machine.h"

#include "interp/core.h"
#include "interp/frames.h"
#include "interp/predecode.h"
#include "platform/clock.h"

namespace korvel::interp {

Machine::Machine() {
    // 258 cells of 4 bytes, the same floor as kMinCells, so variable reads are in bounds before
    // any program loads.
    values.numeric.assign(258 * 4, 0);
    fast_path = FastPathFromEnvironment();
}

Machine::~Machine() {
    // Chains and frames may still be active when a run was cut short.
    LeaveAllChains(*this);
    DropFrames(*this);
    FreeFramePool(values);
}

bool Host::PollKeyOrClick(Machine& m) {
    platform::Message msg;
    // With no message waiting, the window system is polled and false returned. A quit message sets
    // the stop flag without being dispatched.
    if (!m.queue.Peek(msg, true)) {
        Poll(m);
        return false;
    }
    switch (msg.type) {
        case platform::MessageType::kQuit:
            m.err.word |= kStopFlag;
            return false;
        case platform::MessageType::kKeyDown:
        case platform::MessageType::kLButtonDown:
            DispatchMessage(m, msg);
            return true;
        default:
            DispatchMessage(m, msg);
            return false;
    }
}

void Host::Idle(Machine& m) {
    if (m.clock) m.clock->SleepMs(1);
}

// A linear congruential step modulo 2^32, scaled to 0..bound-1 by the high 32 bits of seed*bound.
// For example, seed 2^31 with bound 10 gives 5; bound 0 always gives 0.
uint32_t NextRandom(Machine& m, uint32_t bound) {
    uint32_t& seed = m.values.random_seed;
    seed = seed * 134775813u + 1u;
    return static_cast<uint32_t>((static_cast<uint64_t>(seed) * bound) >> 32);
}

void ResetMachine(Machine& m) {
    m.err = ErrorState{};
    m.trace = TraceState{};
    m.values.field_base = 1;
    m.values.radians = false;
    m.user_break = true;
    m.background_execution = false;
    m.values.text_fields.clear();
    m.values.numeric_fields.clear();
    m.values.field_by_number.fill(nullptr);
    DropDecoded(m);  // compiled element reads name the fields just removed
    CreateTextField(m, 1, 256, DefaultTextFieldCount(m));
    if (m.clock) {
        uint64_t counter = m.clock->Counter();
        // A zero counter falls back to the tick count.
        m.values.random_seed = counter ? static_cast<uint32_t>(counter) : m.clock->TickCount();
    }
}

// On failure, the load result's errors and detail are recorded; the program is installed only on
// success.
bool LoadProgram(Machine& m, const std::string& host_path, uint64_t base) {
    progfile::Program program;
    progfile::LoadResult r = progfile::LoadMainProgramFile(host_path, program, base);
    if (!r.ok) {
        if (r.runtime_error) m.err.word = r.runtime_error;
        if (r.file_error) {
            m.err.file_error = r.file_error;
            m.err.last_file_name = host_path;
        }
        m.prog.load_detail = r.detail;
        return false;
    }
    m.prog.file_name = host_path;
    InstallProgram(m, std::move(program));
    return true;
}

}  // namespace korvel::interp
