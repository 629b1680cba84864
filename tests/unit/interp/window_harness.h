// A machine with the host window's side wired as the interpreter wires it, on the
// headless window system with a virtual clock and scripted input.
#pragma once

#include <sstream>

#include "harness.h"
#include "interp/window.h"
#include "platform/display.h"
#include "platform/timers.h"

namespace korvel::testing {

// numbers is filled by WindowRecordNumber; nothing shown here writes texts.
class RecordingWindowHost : public interp::WindowHost {
  public:
    std::vector<uint32_t> numbers;
    std::vector<std::string> texts;
};

// Reads the next number operand and appends its raw bits. It relies on m.host being a
// RecordingWindowHost, which the constructor sets, so any replacement host must derive from it.
inline void WindowRecordNumber(interp::Machine& m) {
    static_cast<RecordingWindowHost*>(m.host)->numbers.push_back(interp::ReadNumber(m).bits);
}

// The constructor registers the commands and attaches the table first. It then builds the headless
// window system from the clock, the input script and the boxes stream, and a timer service that
// signals kEventTimer through window.pending and m.events_pending. Host, window and clock are
// wired into the machine before ResetMachine runs. The host window is created last, and the sizes
// are copied into the window state.
class WindowMachine {
  public:
    // `bits_per_pixel` 8 makes the emulated 256-colour display.
    explicit WindowMachine(const std::string& script = {}, int width = 640, int height = 480,
                           int bits_per_pixel = 32) {
        interp::RegisterCore(table);
        interp::RegisterWindowCommands(table);
        // Two test-only opcodes are added: one records a number into the host, the other stores a
        // number into a variable.
        table.SetCommand(static_cast<progfile::Op>(kRecordNumber), WindowRecordNumber);
        table.SetCommand(static_cast<progfile::Op>(kStoreNumber), StoreNumberOp);
        table.Attach(m);
        platform::HeadlessOptions o;
        o.clock = &clock;
        o.events_text = script;
        o.message_out = &boxes;
        o.bits_per_pixel = bits_per_pixel;
        ws = platform::CreateHeadlessWindowSystem(o);
        timers = platform::CreateVirtualTimerService(
            clock, platform::TimerTarget{&window.pending, &m.events_pending, interp::kEventTimer});
        window.ws = ws.get();
        window.timers = timers.get();
        m.host = &host;
        m.window = &window;
        m.clock = &clock;
        // Tests that change machine flags later, such as screen_saver, call ResetMachine again
        // themselves.
        interp::ResetMachine(m);
        platform::WindowSpec layout;
        layout.client_width = width;
        layout.client_height = height;
        layout.bits_per_pixel = bits_per_pixel;
        ws->CreateHostWindow(layout);
        // Client and drawing sizes both start at the requested size. An 800 by 600 machine reads
        // system variables 1 and 2 as 799 and 599.
        window.client_width = width;
        window.client_height = height;
        window.drawing_width = width;
        window.drawing_height = height;
        // The counter frequency and sync base come from the virtual clock, so SYNC measures time
        // in that clock's counts.
        window.counter_frequency = clock.CounterFrequency();
        window.sync_base = clock.Counter();
    }

    // Keeps the built bytes in a member, reads them as the main program, then installs and runs
    // it. It returns false only when reading fails; how the program ended is read afterwards from
    // m and host.
    bool Run(const ProgramBuilder& b) {
        bytes = b.Build();
        progfile::MemorySource src(bytes);
        progfile::Program p;
        if (!progfile::ReadMainProgram(src, p).ok) return false;
        interp::InstallProgram(m, std::move(p));
        interp::Run(m);
        return true;
    }
    // Converts the recorded bits to int32 so that values such as -1 compare as written.
    std::vector<int32_t> Numbers() const { return {host.numbers.begin(), host.numbers.end()}; }

    platform::VirtualClock clock;
    interp::DispatchTable table;
    RecordingWindowHost host;
    interp::WindowState window;
    std::ostringstream boxes;
    std::unique_ptr<platform::WindowSystem> ws;
    std::unique_ptr<platform::TimerService> timers;
    interp::Machine m;
    Bytes bytes;
};

}  // namespace korvel::testing
