/*
 * Turns platform window messages into interpreter state and runs the program's event handlers.
 * DispatchMessage records input in WindowState (key code, shift and mouse bits), passes clicks,
 * paints and notifications to every component, and flags timer, hot-key and termination requests
 * in Machine::events_pending. ServeEvents and the wait loops later run each flagged handler as a
 * nested run of the interpreter, with event_value swapped in around it. Poll, Idle,
 * PollKeyOrClick, TraceStep and WaitWhileInactive are the host hooks that pump the queue, the bus,
 * the timer service and the components. The Op functions registered at the end read their operands
 * and change WindowState, and WindowChainEntered/Left keep one stack entry of hot keys per chain.
 */
#include "interp/window.h"

#include <time.h>

#include <algorithm>

#include "interp/component.h"
#include "interp/core.h"
#include "interp/frames.h"
#include "interp/operands.h"
#include "platform/bus.h"
#include "platform/clock.h"
#include "platform/keys.h"
#include "platform/signals.h"
#include "platform/timers.h"

namespace korvel::interp {

namespace {

using platform::Message;
using platform::MessageType;

// Compared with platform::KeyScanCode in the key-down case; F1 through F9 form one contiguous
// range tested with >= and <=.
constexpr uint8_t kScanPause = 0x45;
constexpr uint8_t kScanF1 = 0x3B;
constexpr uint8_t kScanF9 = 0x43;
// IdeMessage selects its action by the low 16 bits of a kKorvel message's wparam; the step-report
// and running values are sent with the module number added in the high 16 bits.
constexpr uint32_t kProtoContinue = 3000;
constexpr uint32_t kProtoStepOver = 3001;
constexpr uint32_t kProtoRun = 3002;
constexpr uint32_t kProtoRunToLine = 3003;
constexpr uint32_t kProtoStepReport = 3010;
constexpr uint32_t kProtoRunning = 3011;
constexpr uint32_t kProtoRestore = 64002;

// Dereferences m.window without a check, so callers need a Machine that has a window.
WindowState& W(Machine& m) {
    return *m.window;
}

// Reads 0 when no clock is attached.
uint64_t Counter(Machine& m) {
    return m.clock ? m.clock->Counter() : 0;
}

// Runs an event handler: a handler frame of its size, the loop nested from its target.
void RunHandler(Machine& m, uint32_t target, uint16_t frame_size) {
    PushHandlerFrame(m, frame_size);
    RunNested(m, target);
}

// Key codes produced while hot keys are watched are checked against the list.
void CheckHotKeys(Machine& m) {
    WindowState& w = W(m);
    if (!w.watch) return;
    for (size_t i = 0; i < w.hotkeys.size(); ++i) {
        if (w.hotkeys[i].key == w.key_code) {
            // The first matching entry wins. key_code is cleared so the program does not also see
            // the key, and watch is switched off so no second hot key is queued before ServeHotKey
            // switches it back on.
            w.pending_hotkey = static_cast<int>(i);
            w.key_code = 0;
            w.watch = false;
            m.events_pending.fetch_or(kEventHotKey, std::memory_order_relaxed);
            return;
        }
    }
}

void ApplyClip(Machine& m) {
    WindowState& w = W(m);
    // An empty cursor_clip is passed through as nullopt, which releases the cursor.
    if (w.ws) w.ws->ClipCursor(w.cursor_clip);
}

void IdeMessage(Machine& m, uint32_t wparam, uint32_t lparam) {
    WindowState& w = W(m);
    // For run-to-line, the high 16 bits of wparam carry the segment and lparam carries the line.
    const uint32_t code = wparam & 0xFFFF;
    switch (code) {
        case kProtoRestore:
            if (w.ws && w.ws->IsMinimized()) w.ws->Restore();
            return;
        case kProtoContinue:
            m.trace.continue_signal = true;
            return;
        case kProtoStepOver:
            m.trace.continue_signal = true;
            m.trace.step_over = true;
            return;
        // Marks the target line, then falls through to a plain run, so stepping ends and execution
        // continues until the marked instruction.
        case kProtoRunToLine:
            SetRunToLine(m, static_cast<int>(wparam >> 16), static_cast<uint16_t>(lparam));
            [[fallthrough]];
        case kProtoRun:
            m.trace.stepping = false;
            m.trace.continue_signal = true;
            if (w.ws) w.ws->Raise();
            // Example: with module 2 the value sent is 3011 + (2 << 16) = 134083.
            BroadcastKorvel(m, kProtoRunning + (static_cast<uint32_t>(m.code.module) << 16),
                            m.code.line);
            return;
        default:
            return;
    }
}

// Handles every message that waits in the queue now; false when the wait must end
// (quit, stop).
void DrainMessages(Machine& m) {
    Message msg;
    // A quit stops the machine and returns at once; anything still queued behind it is not
    // dispatched here.
    while (m.queue.Peek(msg, true)) {
        if (msg.type == MessageType::kQuit) {
            Stop(m);
            return;
        }
        m.host->DispatchMessage(m, msg);
    }
}

void ServeTimersIfDue(Machine& m) {
    if (m.events_pending.load(std::memory_order_relaxed) & kEventTimer) ServeTimers(m);
}

}  // namespace

void BroadcastKorvel(Machine& m, uint32_t wparam, uint32_t lparam) {
    if (m.window && m.window->bus) m.window->bus->Broadcast(wparam, lparam);
}

bool SetRunToLine(Machine& m, int segment, uint16_t line) {
    // Segment 1 is the procedure segment when there is one, else the main segment.
    const Segment& s =
        (segment == 1 && m.code.procedures.size > 0) ? m.code.procedures : m.code.main;
    // DecodeHeader is given only an offset, so current is pointed at the walked segment for the
    // walk and restored afterwards, whether or not the line was found.
    if (!m.code.line_info || !s.base) return false;
    Segment saved = m.code.current;
    m.code.current = s;
    uint32_t at = 0;
    bool found = false;
    while (at < s.size) {
        DecodedHeader h = DecodeHeader(m, at);
        // A failed decode or a zero length would never advance `at`, so both end the walk.
        if (!h.ok || h.length == 0) break;
        uint16_t l =
            static_cast<uint16_t>(s.base[h.break_word_at - 2] | (s.base[h.break_word_at - 1] << 8));
        if (l == line) {
            // Only the first instruction carrying that line is marked, by setting bit 0x40 in the
            // byte after break_word_at.
            s.base[h.break_word_at + 1] |= 0x40;
            found = true;
            break;
        }
        // An instruction with opcode 9 ends the walk, after its own line has been checked.
        if (h.opcode == 9) break;
        at += h.length;
    }
    m.code.current = saved;
    return found;
}

void ServeTimers(Machine& m) {
    WindowState& w = W(m);
    // The flag is cleared before serving, so a tick that arrives during the handler sets it again
    // instead of being lost.
    m.events_pending.fetch_and(~kEventTimer, std::memory_order_acq_rel);
    // Timers whose handler is already running (marked in in_progress) are left out, so a nested
    // run never re-enters the same timer.
    uint32_t avail = w.pending.load(std::memory_order_acquire) & ~w.in_progress;
    if (avail != 0) {
        for (int k = 1; k <= 32; ++k) {
            // Round robin starting after last_served. Example: with last_served 31, k=1 gives n=32
            // and k=2 gives n=1; with last_served 0, timer 1 is checked first.
            int n = (w.last_served + k - 1) % 32 + 1;
            uint32_t bit = 1u << (n - 1);
            if (!(avail & bit)) continue;
            // The pending bit is cleared before the handler runs, so a new tick during the handler
            // is recorded again.
            w.pending.fetch_and(~bit, std::memory_order_acq_rel);
            w.last_served = n;
            w.in_progress |= bit;
            int32_t saved = w.event_value;
            w.event_value = w.timer[n - 1].value;
            RunHandler(m, w.timer[n - 1].target, w.timer[n - 1].frame_size);
            w.event_value = saved;
            w.in_progress &= ~bit;
            // At most one handler runs per call; the check below re-flags whatever remains.
            break;
        }
    }
    // Whatever is still pending (another timer, or this one while its handler ran) is
    // looked at again before the next instruction.
    if (w.pending.load(std::memory_order_acquire) != 0) {
        m.events_pending.fetch_or(kEventTimer, std::memory_order_acq_rel);
    }
}

void ServeHotKey(Machine& m) {
    WindowState& w = W(m);
    m.events_pending.fetch_and(~kEventHotKey, std::memory_order_relaxed);
    // The index is checked because the list can be cleared or swapped (CLOSEHOTKEYS, chain entry
    // or exit) between the key press and serving.
    if (w.pending_hotkey < 0 || w.pending_hotkey >= static_cast<int>(w.hotkeys.size())) {
        w.pending_hotkey = -1;
        return;
    }
    // The entry is copied so the handler may change hotkeys without affecting the values used
    // here.
    HotKey hk = w.hotkeys[w.pending_hotkey];
    w.pending_hotkey = -1;
    int32_t saved = w.event_value;
    w.event_value = hk.value;
    RunHandler(m, hk.target, hk.frame_size);
    w.event_value = saved;
    // Watching resumes only while the list is non-empty, the same rule KEYWATCH applies.
    if (!w.hotkeys.empty()) w.watch = true;
}

void ServeTermination(Machine& m) {
    WindowState& w = W(m);
    m.events_pending.fetch_and(~kEventTermination, std::memory_order_relaxed);
    if (!w.termination_request) return;
    w.termination_request = false;
    int32_t saved = w.event_value;
    // The handler starts with event_value 0; only if it leaves 1 there does the run stop and quit.
    // Any other value lets the program keep running.
    w.event_value = 0;
    RunHandler(m, w.termination.target, w.termination.frame_size);
    if (w.event_value == 1) {
        Stop(m);
        m.queue.PostQuit(0);
    }
    w.event_value = saved;
}

void WindowHost::ServeEvents(Machine& m) {
    // One snapshot of the flags is taken. A signal stops the run and nothing else is served. After
    // a hot key outside stepping, the call returns, and a termination bit stays set for the next
    // call.
    uint32_t ev = m.events_pending.load(std::memory_order_acquire);
    if (ev & kEventSignal) {
        m.events_pending.fetch_and(~kEventSignal, std::memory_order_relaxed);
        Stop(m);
        return;
    }
    if (ev & kEventTimer) ServeTimers(m);
    if (!m.running()) return;
    if (ev & kEventHotKey) {
        ServeHotKey(m);
        if (!m.trace.stepping) return;
    }
    if (!m.running()) return;
    if (ev & kEventTermination) ServeTermination(m);
}

void WindowHost::DispatchMessage(Machine& m, const Message& msg) {
    if (!m.window) return;
    WindowState& w = W(m);
    switch (msg.type) {
        case MessageType::kMouseMove:
        case MessageType::kLButtonDown:
        case MessageType::kLButtonUp:
        case MessageType::kLButtonDblClk:
        case MessageType::kRButtonDown:
        case MessageType::kRButtonUp:
        case MessageType::kRButtonDblClk:
        case MessageType::kMButtonDown:
        case MessageType::kMButtonUp:
        case MessageType::kMButtonDblClk: {
            uint32_t mk = msg.wparam;
            // Maps the platform button flags onto mouse_buttons: left to 1, right to 2, middle to
            // 4.
            w.mouse_buttons = static_cast<uint8_t>(((mk & platform::kMkLButton) ? 1 : 0) |
                                                   ((mk & platform::kMkRButton) ? 2 : 0) |
                                                   ((mk & platform::kMkMButton) ? 4 : 0));
            if (msg.type == MessageType::kLButtonDown) {
                // Only a left press is offered to components; each press clears double_click and a
                // left double-click sets it.
                w.double_click = false;
                for (Component* c : m.components)
                    c->OfferClick(m, msg.x, msg.y);
            } else if (msg.type == MessageType::kLButtonDblClk) {
                w.double_click = true;
            }
            return;
        }
        case MessageType::kMouseWheel:
            if (w.wheel.defined) {
                int32_t saved = w.event_value;
                // Whole notches only: the integer division truncates, so a partial delta gives 0.
                w.event_value = platform::WheelDelta(msg.wparam) / platform::kWheelDelta;
                RunHandler(m, w.wheel.target, w.wheel.frame_size);
                w.event_value = saved;
            }
            return;
        case MessageType::kKeyDown: {
            // Messages with either bit set are dropped before any shift or key state changes.
            if (msg.lparam & (platform::kKeyAltContextBit | platform::kKeyTransitionBit)) return;
            if (msg.wparam == platform::kVkShift) w.shift |= 1;
            if (msg.wparam == platform::kVkControl) w.shift |= 2;
            uint8_t scan = platform::KeyScanCode(msg.lparam);
            if (scan == kScanPause && !platform::KeyIsExtended(msg.lparam)) {
                // Pause, unextended, toggles single stepping and is not passed on as a key.
                m.trace.stepping = !m.trace.stepping;
                return;
            }
            if (platform::KeyIsExtended(msg.lparam) || (scan >= kScanF1 && scan <= kScanF9)) {
                // Extended keys and F1–F9 are stored as scan << 8 (F1 becomes 0x3B00), so they
                // never collide with characters, which kChar stores in the low byte.
                w.key_code = static_cast<uint16_t>(scan << 8);
                CheckHotKeys(m);
            }
            return;
        }
        case MessageType::kKeyUp:
            if (msg.wparam == platform::kVkShift) w.shift &= ~1;
            if (msg.wparam == platform::kVkControl) w.shift &= ~2;
            return;
        case MessageType::kChar:
            w.key_code = static_cast<uint16_t>(msg.wparam & 0xFF);
            // With user_break on, Escape (27) stops the run instead of being checked against hot
            // keys.
            if (m.user_break && w.key_code == 27) {
                Stop(m);
            } else {
                CheckHotKeys(m);
            }
            return;
        case MessageType::kPaint:
            if (w.restore_buffer && !w.minimized) {
                for (Component* c : m.components)
                    c->Repaint(m);
            }
            return;
        case MessageType::kClose:
            Stop(m);
            m.queue.PostQuit(0);
            return;
        case MessageType::kSysCommand:
            switch (msg.wparam) {
                case platform::kScClose:
                    // With a termination handler, closing is only requested; ServeTermination lets
                    // the handler decide. Without one, the run stops and quits at once.
                    if (w.termination.defined) {
                        w.termination_request = true;
                        m.events_pending.fetch_or(kEventTermination, std::memory_order_relaxed);
                    } else {
                        Stop(m);
                        m.queue.PostQuit(0);
                    }
                    return;
                case platform::kScMinimize:
                    w.minimized = true;
                    m.window_inactive = true;
                    // Components save their restore contents before the window is minimized.
                    if (w.restore_buffer) {
                        for (Component* c : m.components)
                            c->SaveRestore(m);
                    }
                    if (w.ws) w.ws->Minimize();
                    return;
                case platform::kScRestore:
                    w.minimized = false;
                    if (w.ws) w.ws->Restore();
                    return;
                default:
                    return;
            }
        case MessageType::kActivate:
            if (msg.wparam != platform::kInactive) {
                m.window_inactive = false;
                w.minimized = false;
                for (Component* c : m.components) {
                    // On activation, components repaint from the restore buffer when there is one,
                    // and otherwise only realize their palette.
                    if (w.restore_buffer)
                        c->Repaint(m);
                    else
                        c->RealizePalette(m);
                }
                ApplyClip(m);
            } else {
                m.window_inactive = true;
                // The clip is released without clearing cursor_clip, so ApplyClip restores it on
                // the next activation.
                if (!w.minimized && w.ws) w.ws->ClipCursor(std::nullopt);
            }
            return;
        case MessageType::kCommand:
            for (Component* c : m.components)
                c->ButtonCommand(m, msg.wparam & 0xFFFF);
            return;
        case MessageType::kMciNotify:
            for (Component* c : m.components)
                c->MciNotify(m, msg.wparam, msg.lparam);
            return;
        case MessageType::kWaveDone:
            for (Component* c : m.components)
                c->WaveDone(m);
            return;
        case MessageType::kKorvel:
            IdeMessage(m, msg.wparam, msg.lparam);
            return;
        default:
            return;
    }
}

int WindowHost::MessageBox(Machine& m, const std::string& title, const std::string& text,
                           uint32_t style) {
    // Without a window system, no box is shown and kIdOk is returned.
    if (!m.window || !m.window->ws) return platform::kIdOk;
    m.window->ws->Present(true);
    return m.window->ws->ShowMessageBox(platform::MessageBoxRequest::FromStyle(title, text, style));
}

void WindowHost::Poll(Machine& m) {
    if (!m.window) return;
    WindowState& w = W(m);
    if (w.ws) {
        w.ws->Present(false);
        w.ws->PumpEvents(m.queue);
    }
    if (w.bus) {
        // The coarse clock is read without a system call; the socket is not.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u +
                            static_cast<uint64_t>(now.tv_nsec) / 1000000u;
        // Example: two polls within the same coarse millisecond query the bus only on the first.
        if (ms != w.bus_polled_ms) {
            w.bus_polled_ms = ms;
            w.bus->Poll(m.queue);
        }
    }
    if (w.timers) w.timers->Check();
    for (Component* c : m.components)
        c->Pump(m);
    if (w.audio) w.audio->Poll(m.queue);
    for (Component* c : m.components)
        c->Tick(m);
}

void WindowHost::Idle(Machine& m) {
    // Every wait idles here: a termination signal ends it like a closed window.
    if (platform::TerminationSignal() != 0) Stop(m);
    if (!m.window) {
        Host::Idle(m);
        return;
    }
    WindowState& w = W(m);
    // The wait is bounded at 1 ms, the same bound SleepMs uses when there is only a clock.
    uint32_t timeout = 1;
    if (w.ws) {
        w.ws->Present(true);
        w.ws->WaitEvents(m.queue, timeout);
    } else if (m.clock) {
        m.clock->SleepMs(timeout);
    }
    // Unlike Poll, Idle queries the bus on every call, without the millisecond gate.
    if (w.bus) w.bus->Poll(m.queue);
    if (w.timers) w.timers->Check();
    for (Component* c : m.components)
        c->Pump(m);
    if (w.audio) w.audio->Poll(m.queue);
    for (Component* c : m.components)
        c->Tick(m);
}

bool WindowHost::PollKeyOrClick(Machine& m) {
    // key_code is cleared first so a key from an earlier wait is not read as new.
    if (m.window) m.window->key_code = 0;
    ServeTimersIfDue(m);
    // A pending runtime error, possibly raised by a timer handler, ends the wait as if a key were
    // pressed.
    if ((m.err.word & kErrorMask) != 0) return true;
    Message msg;
    if (!m.queue.Peek(msg, true)) {
        Poll(m);
        return false;
    }
    if (msg.type == MessageType::kQuit) {
        Stop(m);
        return false;
    }
    DispatchMessage(m, msg);
    // Returns true for a key press, a left press, or an error raised while dispatching; other
    // messages return false and the caller keeps waiting.
    return msg.type == MessageType::kKeyDown || msg.type == MessageType::kLButtonDown ||
           (m.err.word & kErrorMask) != 0;
}

void WindowHost::TraceStep(Machine& m) {
    BroadcastKorvel(m, kProtoStepReport + (static_cast<uint32_t>(m.code.module) << 16),
                    m.code.line);
    // Cleared after the report so that only a protocol message received during this wait can end
    // it.
    m.trace.continue_signal = false;
    Message msg;
    for (;;) {
        while (m.queue.Peek(msg, true)) {
            if (msg.type == MessageType::kQuit) {
                Stop(m);
                return;
            }
            DispatchMessage(m, msg);
            // A key press or a left click also ends the step.
            if (msg.type == MessageType::kKeyDown || msg.type == MessageType::kLButtonDown) return;
            if (m.trace.continue_signal || !m.running()) return;
        }
        // A stop that arrives while nothing is queued (a termination signal noticed in
        // the wait) ends the step as a closed window would.
        if (!m.running()) return;
        Idle(m);
    }
}

void WindowHost::WaitWhileInactive(Machine& m) {
    Message msg;
    // Pumps messages while the window is inactive, unless background execution is on or the run
    // has stopped; a continue signal from the protocol also ends the wait.
    while (m.window_inactive && !m.background_execution && m.running()) {
        while (m.queue.Peek(msg, true)) {
            if (msg.type == MessageType::kQuit) {
                Stop(m);
                return;
            }
            DispatchMessage(m, msg);
            if (m.trace.continue_signal) return;
        }
        if (!m.window_inactive) break;
        Idle(m);
    }
    // Reached only when the loop ends by its condition or the break; the quit and continue returns
    // skip realizing the palette.
    for (Component* c : m.components)
        c->RealizePalette(m);
}

void WaitUntil(Machine& m, uint64_t counter) {
    while (m.running() && Counter(m) < counter) {
        DrainMessages(m);
        if (!m.running()) return;
        ServeTimersIfDue(m);
        // The counter is checked again after timers, since a handler may have used up the
        // remaining time.
        if (!m.running() || Counter(m) >= counter) return;
        m.host->Idle(m);
    }
}

namespace {

uint64_t CounterTicks(Machine& m, uint64_t ms) {
    uint64_t f = m.window ? m.window->counter_frequency : 1000;
    // Converts milliseconds to counter ticks with rounding. Example: at f=10, 149 ms gives
    // (1490+500)/1000 = 1 and 150 ms gives 2.
    return (f * ms + 500) / 1000;
}

void OpPause(Machine& m) {
    int32_t ms = ReadNat(m);
    // PAUSE 0 has no time limit and waits for a key, a click, an error or a stop.
    if (ms == 0) {
        while (m.running()) {
            if (m.host->PollKeyOrClick(m)) return;
            if (m.queue.Empty()) m.host->Idle(m);
        }
        return;
    }
    uint64_t end = Counter(m) + CounterTicks(m, static_cast<uint64_t>(ms));
    while (m.running() && Counter(m) < end) {
        if (m.host->PollKeyOrClick(m)) return;
        if (m.queue.Empty()) m.host->Idle(m);
    }
}

void OpWait(Machine& m) {
    int32_t ms = ReadWord(m);
    // WAIT 0 returns at once without pumping messages.
    if (ms == 0) return;
    WaitUntil(m, Counter(m) + CounterTicks(m, static_cast<uint64_t>(ms)));
}

void OpSync(Machine& m) {
    int32_t ms = ReadInt(m);
    WindowState& w = W(m);
    // SYNC 0 sets the base; a positive value waits until base + ms, measured from the base and not
    // from now; a negative value does nothing.
    if (ms == 0) {
        w.sync_base = Counter(m);
        return;
    }
    if (ms < 0) return;
    WaitUntil(m, w.sync_base + CounterTicks(m, static_cast<uint64_t>(ms)));
}

void OpOnTimer(Machine& m) {
    // The clamp keeps n - 1 a valid index into timer and a valid bit position.
    int n = ReadIntClamped(m, 1, 32);
    int interval = ReadIntClamped(m, 1, 65535);
    int32_t value = ReadInt(m);
    uint32_t target = ReadJump(m);
    uint16_t frame = ReadU16(m);
    WindowState& w = W(m);
    TimerEntry& t = w.timer[n - 1];
    // A running timer is stopped before it is reprogrammed, so the service never holds two
    // instances of the same timer.
    if (t.running && w.timers) w.timers->Stop(n);
    t.target = target;
    t.frame_size = frame;
    t.value = value;
    t.running = true;
    if (w.timers) w.timers->Start(n, static_cast<uint32_t>(interval));
}

void OpKillTimer(Machine& m) {
    int n = ReadIntClamped(m, 1, 32);
    WindowState& w = W(m);
    if (w.timers) w.timers->Stop(n);
    w.timer[n - 1].running = false;
    // Clears a tick that was already signalled, so the killed timer's handler does not run
    // afterwards.
    w.pending.fetch_and(~(1u << (n - 1)), std::memory_order_acq_rel);
}

void OpDefHotKey(Machine& m) {
    HotKey hk;
    hk.key = static_cast<uint16_t>(ReadInt(m));
    hk.value = ReadInt(m);
    hk.target = ReadJump(m);
    hk.frame_size = ReadU16(m);
    WindowState& w = W(m);
    // Defining a hot key switches watching off; KEYWATCH must switch it on again.
    w.watch = false;
    w.hotkeys.push_back(hk);
}

void OpKeyWatch(Machine& m) {
    bool on = ReadSwitch(m);
    WindowState& w = W(m);
    // Watching cannot be switched on with an empty list.
    w.watch = on && !w.hotkeys.empty();
}

void OpCloseHotKeys(Machine& m) {
    WindowState& w = W(m);
    w.watch = false;
    w.hotkeys.clear();
    w.pending_hotkey = -1;
}

void OpSetKey(Machine& m) {
    // Stores the operand as the current key code, in the same field the message handlers write.
    W(m).key_code = static_cast<uint16_t>(ReadWord(m));
}

void OpOnTermination(Machine& m) {
    WindowState& w = W(m);
    w.termination.target = ReadJump(m);
    w.termination.frame_size = ReadU16(m);
    w.termination.defined = true;
    // Redefining the handler drops any close request that is still waiting to be served.
    w.termination_request = false;
}

void OpOnWheel(Machine& m) {
    WindowState& w = W(m);
    w.wheel.target = ReadJump(m);
    w.wheel.frame_size = ReadU16(m);
    w.wheel.defined = true;
}

bool MousePresent(Machine& m) {
    WindowState& w = W(m);
    // Every cursor command returns early when there is no window system or no mouse.
    return w.ws && w.ws->Display().mouse_present;
}

void OpCursOn(Machine& m) {
    int x = ReadInt(m), y = ReadInt(m);
    if (!MousePresent(m)) return;
    WindowState& w = W(m);
    w.ws->SetCursorPos(x, y);
    w.ws->ShowCursor(true);
    w.cursor_visible = true;
}

void OpCursMove(Machine& m) {
    int x = ReadInt(m), y = ReadInt(m);
    if (MousePresent(m)) W(m).ws->SetCursorPos(x, y);
}

void OpCursOff(Machine& m) {
    if (!MousePresent(m)) return;
    W(m).ws->ShowCursor(false);
    W(m).cursor_visible = false;
}

void OpCursBound(Machine& m) {
    int x1 = ReadInt(m), y1 = ReadInt(m), x2 = ReadInt(m), y2 = ReadInt(m);
    if (!MousePresent(m)) return;
    WindowState& w = W(m);
    const int width = w.drawing_width, height = w.drawing_height;
    // A box outside the drawing area releases the clip. Otherwise the corners are clamped and
    // stored half-open. Example: with width 640, x1=10 and x2=640 give left 10 and right 640,
    // while x2=641 releases the clip.
    if (x1 < 0 || y1 < 0 || x2 > width || y2 > height) {
        w.cursor_clip.reset();
    } else {
        x1 = std::clamp(x1, 0, width - 1);
        x2 = std::clamp(x2, x1, width - 1);
        y1 = std::clamp(y1, 0, height - 1);
        y2 = std::clamp(y2, y1, height - 1);
        w.cursor_clip = platform::Rect{x1, y1, x2 + 1, y2 + 1};
    }
    ApplyClip(m);
}

void OpDefMouse(Machine& m) {
    int shape = ReadIntClamped(m, 0, 16);
    using platform::CursorShape;
    // Seventeen entries, matching the clamp to 0..16.
    static constexpr CursorShape kShapes[17] = {
        CursorShape::kArrow,  CursorShape::kArrow,  CursorShape::kCross,    CursorShape::kCross,
        CursorShape::kSizeWE, CursorShape::kSizeNS, CursorShape::kSizeNWSE, CursorShape::kSizeNESW,
        CursorShape::kWait,   CursorShape::kIcon,   CursorShape::kSizeAll,  CursorShape::kUpArrow,
        CursorShape::kIBeam,  CursorShape::kWait,   CursorShape::kHand1,    CursorShape::kHand2,
        CursorShape::kHand3,
    };
    if (!MousePresent(m)) return;
    W(m).cursor_shape = kShapes[shape];
    W(m).ws->SetCursorShape(kShapes[shape]);
}

bool CursorInside(Machine& m, int x1, int y1, int x2, int y2) {
    int x = 0, y = 0;
    if (W(m).ws) W(m).ws->GetCursorPos(x, y);
    // Corners may be given in either order, and both bounds are inclusive. Without a window
    // system, the cursor is taken as 0,0.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    return x >= x1 && x <= x2 && y >= y1 && y <= y2;
}

void OpInBox(Machine& m) {
    int x1 = ReadInt(m), y1 = ReadInt(m), x2 = ReadInt(m), y2 = ReadInt(m);
    Ref var = ReadRef(m);
    // Without a mouse, the variable is left unchanged.
    if (!MousePresent(m)) return;
    StoreNumber(m, CursorInside(m, x1, y1, x2, y2) ? 1u : 0u, var);
}

void OpSelBox(Machine& m) {
    int x1 = ReadInt(m), y1 = ReadInt(m), x2 = ReadInt(m), y2 = ReadInt(m);
    Ref var = ReadRef(m);
    if (!MousePresent(m)) return;
    // Also requires the left button bit from the last mouse message.
    bool in = CursorInside(m, x1, y1, x2, y2) && (W(m).mouse_buttons & 1);
    StoreNumber(m, in ? 1u : 0u, var);
}

void OpMoveWindow(Machine& m) {
    int x = ReadInt(m), y = ReadInt(m);
    WindowState& w = W(m);
    if (!w.ws) return;
    if (!w.placement_free) {
        // The window stays inside the display unless the program allowed otherwise.
        platform::DisplayInfo d = w.ws->Display();
        platform::Rect r = w.ws->WindowRect();
        int ww = r.right - r.left, wh = r.bottom - r.top;
        // Example: on a display 1024 wide, a window 300 wide moved to x=900 lands at 724, and x=-5
        // becomes 0.
        x = std::max(0, std::min(x, d.width - ww));
        y = std::max(0, std::min(y, d.height - wh));
    }
    w.ws->MoveWindow(x, y);
}

void OpIconizeWindow(Machine& m) {
    bool on = ReadSwitch(m);
    WindowState& w = W(m);
    // Does nothing unless the window has a minimize box, and only acts when the state actually
    // changes.
    if (!w.ws || !w.minimize_box) return;
    if (on && !w.ws->IsMinimized()) {
        w.ws->Minimize();
        w.minimized = true;
        m.window_inactive = true;
    } else if (!on && w.ws->IsMinimized()) {
        w.ws->Restore();
        w.minimized = false;
        m.window_inactive = false;
    }
}

void OpScreenSaver(Machine& m) {
    W(m).screensaver_allowed = ReadSwitch(m);
}
void OpBgExecution(Machine& m) {
    m.background_execution = ReadSwitch(m);
}
void OpUBreak(Machine& m) {
    m.user_break = ReadSwitch(m);
}

void OpMessageBox(Machine& m) {
    CountedString caption, text;
    ReadString(m, caption);
    ReadString(m, text);
    uint32_t style = static_cast<uint32_t>(ReadInt(m));
    Ref var = ReadRef(m);
    int answer =
        m.host->MessageBox(m, caption.str(), text.str(), style | platform::kMbSetForeground);
    StoreNumber(m, static_cast<uint32_t>(answer), var);
}

void OpLogOff(Machine& m) {
    // The operand is read only to move past it; its value is not used.
    ReadIntClamped(m, 0, 15);
    // When run from the protocol side (called_by_ide), LOGOFF does nothing.
    if (m.called_by_ide) return;
    // Logging the user off is not the business of a program on this system; the
    // interpreter only ends itself.
    Stop(m);
    m.queue.PostQuit(0);
}

}  // namespace

void RegisterWindowCommands(DispatchTable& t) {
    using progfile::Op;
    static constexpr CommandEntry kCommands[] = {
        {Op::PAUSE, OpPause},
        {Op::WAIT, OpWait},
        {Op::SELBOX, OpSelBox},
        {Op::UBREAK, OpUBreak},
        {Op::CURSBOUND, OpCursBound},
        {Op::ONTIMER, OpOnTimer},
        {Op::CURSON, OpCursOn},
        {Op::CURSOFF, OpCursOff},
        {Op::CURSMOVE, OpCursMove},
        {Op::KILLTIMER, OpKillTimer},
        {Op::SYNC, OpSync},
        {Op::BGEXECUTION, OpBgExecution},
        {Op::INBOX, OpInBox},
        {Op::DEFMOUSE, OpDefMouse},
        {Op::KEYWATCH, OpKeyWatch},
        {Op::DEFHOTKEY, OpDefHotKey},
        {Op::CLOSEHOTKEYS, OpCloseHotKeys},
        {Op::SETKEY, OpSetKey},
        {Op::MOVEWINDOW, OpMoveWindow},
        {Op::ICONIZEWINDOW, OpIconizeWindow},
        {Op::MSGBOX, OpMessageBox},
        {Op::SCREENSAVER, OpScreenSaver},
        {Op::LOGOFF, OpLogOff},
        {Op::ONTERMINATION, OpOnTermination},
        {Op::ONWHEEL, OpOnWheel},
    };
    // Every command in this list is registered in one call.
    t.Register(kCommands);
}

void WindowChainEntered(Machine& m) {
    if (!m.window) return;
    WindowState& w = *m.window;
    // After the move, hotkeys is valid but unspecified, so it is cleared explicitly.
    w.saved_hotkeys.push_back({std::move(w.hotkeys), w.watch});
    w.hotkeys.clear();
    w.watch = false;
    w.pending_hotkey = -1;
}

void WindowChainLeft(Machine& m) {
    if (!m.window) return;
    WindowState& w = *m.window;
    // Leaving with no saved entry keeps the current hot keys.
    if (w.saved_hotkeys.empty()) return;
    w.hotkeys = std::move(w.saved_hotkeys.back().keys);
    w.watch = w.saved_hotkeys.back().watch;
    w.saved_hotkeys.pop_back();
    // pending_hotkey indexed the list that was just replaced, so it is reset.
    w.pending_hotkey = -1;
}

}  // namespace korvel::interp
