// The host window's side of the interpreter: input state, the window procedure, timers,
// hot keys, the wheel and termination handlers, waits, cursor and window commands, and
// the IDE protocol. The window system itself (SDL or headless) is a platform service.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "interp/engine.h"
#include "interp/machine.h"
#include "platform/display.h"

namespace korvel::platform {
class TimerService;
class MessageBus;
}  // namespace korvel::platform

namespace korvel::interp {

// Bits of Machine::events_pending.
inline constexpr uint32_t kEventTimer = 1;
inline constexpr uint32_t kEventHotKey = 2;
inline constexpr uint32_t kEventTermination = 4;
inline constexpr uint32_t kEventSignal = 8;  // Ctrl-C, SIGTERM: end the run

struct TimerEntry {
    uint32_t target = 0;
    uint16_t frame_size = 0;
    int32_t value = 0;
    bool running = false;
};

struct HotKey {
    uint16_t key = 0;
    int32_t value = 0;
    uint32_t target = 0;
    uint16_t frame_size = 0;
};

struct HandlerInfo {
    uint32_t target = 0;
    uint16_t frame_size = 0;
    bool defined = false;
};

// Hot keys set aside while a chain runs.
struct SavedHotKeys {
    std::vector<HotKey> keys;
    bool watch = false;
};

struct WindowState {
    platform::WindowSystem* ws = nullptr;
    platform::TimerService* timers = nullptr;
    platform::AudioOutput* audio = nullptr;  // the run's sound output (owned by the player)
    platform::MessageBus* bus = nullptr;
    // Coarse real-clock reading (ms) of the last bus poll from the command loop: a busy
    // loop asks the socket at most once per real millisecond.
    uint64_t bus_polled_ms = 0;

    // Settings from the header and the command line.
    int client_width = 640;
    int client_height = 480;
    int drawing_width = 640;
    int drawing_height = 480;
    int window_mode = 1;
    bool placement_free = false;
    bool minimize_box = false;
    std::optional<int> x_override, y_override;

    // Input state.
    uint16_t key_code = 0;
    uint8_t shift = 0;          // bit 0 Shift, bit 1 Control
    uint8_t mouse_buttons = 0;  // bit 0 left, 1 right, 2 middle
    bool double_click = false;
    bool minimized = false;
    bool cursor_visible = true;
    platform::CursorShape cursor_shape = platform::CursorShape::kArrow;
    std::optional<platform::Rect> cursor_clip;
    int32_t event_value = 0;

    // Timers.
    std::array<TimerEntry, 32> timer{};
    std::atomic<uint32_t> pending{0};
    uint32_t in_progress = 0;
    int last_served = 0;  // timer number 1..32 served last; 0 = none yet

    // Hot keys.
    std::vector<HotKey> hotkeys;
    bool watch = false;
    int pending_hotkey = -1;                  // index into hotkeys
    std::vector<SavedHotKeys> saved_hotkeys;  // one per active chain

    HandlerInfo termination;
    bool termination_request = false;
    HandlerInfo wheel;

    // Synchronisation (SYNC) and the high-resolution counter.
    uint64_t sync_base = 0;
    uint64_t counter_frequency = 1000;

    bool screensaver_allowed = true;
    bool restore_buffer = false;  // AUTORESTORE (owned by the screen component)
    bool asbuf = false;           // /ASBUF
};

// The host the engine calls into for a program running in a window (real or headless).
class WindowHost : public Host {
  public:
    void DispatchMessage(Machine& m, const platform::Message& msg) override;
    int MessageBox(Machine& m, const std::string& title, const std::string& text,
                   uint32_t style) override;
    void TraceStep(Machine& m) override;
    void WaitWhileInactive(Machine& m) override;
    void ServeEvents(Machine& m) override;
    void Poll(Machine& m) override;
    bool PollKeyOrClick(Machine& m) override;
    void Idle(Machine& m) override;
};

// Registers PAUSE, WAIT, SYNC, timers, hot keys, cursor, window and message box commands.
void RegisterWindowCommands(DispatchTable& table);
// What a chain must not see of the window (its hot keys) is set aside on entry and
// brought back on leaving.
void WindowChainEntered(Machine& m);
void WindowChainLeft(Machine& m);

// Waits until the high-resolution counter reaches `counter`, pumping messages and
// serving timers; returns early on a runtime error or the stop flag.
void WaitUntil(Machine& m, uint64_t counter);
// Serving pieces the loop and waits call.
void ServeTimers(Machine& m);
void ServeHotKey(Machine& m);
void ServeTermination(Machine& m);

// IDE protocol: the value sent for a trace step and the run-to-line walk.
void BroadcastKorvel(Machine& m, uint32_t wparam, uint32_t lparam);
bool SetRunToLine(Machine& m, int segment, uint16_t line);

}  // namespace korvel::interp
