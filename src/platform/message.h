// Window messages and the per-window message queue.
//
// The command loop handles exactly one message per instruction, so the "is anything
// waiting?" question is asked millions of times a second and almost always answered
// "no". The queue therefore keeps its messages in a fixed ring (no allocation per
// message) and answers an empty peek with a load and a compare.
//
// Message numbers and parameter layouts follow Win32 on purpose: the runtime's window
// procedure was written against them, and the back ends (SDL, headless) translate their
// events into exactly this form, so there is one shape to reason about.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace korvel::platform {

enum class MessageType : uint16_t {
    kNull = 0x0000,
    kActivate = 0x0006,  // wparam: kInactive / kActive / kClickActive
    kPaint = 0x000F,
    kClose = 0x0010,
    kQuit = 0x0012,        // wparam: exit code
    kKeyDown = 0x0100,     // wparam: virtual key; lparam: see MakeKeyLParam
    kKeyUp = 0x0101,       // as kKeyDown
    kChar = 0x0102,        // wparam: Windows-1252 character code; lparam as the key down
    kCommand = 0x0111,     // from a child button: wparam low word = control id
    kSysCommand = 0x0112,  // wparam: kScMinimize, kScRestore, kScClose, kScScreenSave
    kTimer = 0x0113,       // wparam: timer id
    kMouseMove = 0x0200,   // wparam: kMk* button/modifier state; x, y: client pixels
    kLButtonDown = 0x0201,
    kLButtonUp = 0x0202,
    kLButtonDblClk = 0x0203,
    kRButtonDown = 0x0204,
    kRButtonUp = 0x0205,
    kRButtonDblClk = 0x0206,
    kMButtonDown = 0x0207,
    kMButtonUp = 0x0208,
    kMButtonDblClk = 0x0209,
    kMouseWheel = 0x020A,  // wparam: high word signed delta in 120ths, low word kMk* state
    kMciNotify = 0x03B9,   // wparam: kMciNotify* flag; lparam: device id
    kWaveDone = 0x03BD,    // wparam: output device; lparam: buffer cookie
    // The registered "KORVEL" message (IDE <-> interpreter). Win32 hands out a number
    // from 0xC000 up at registration; we fix it, since every participant is ours.
    kKorvel = 0xC000,  // wparam: protocol value (64000, 3010, ...); lparam: argument
};

struct Message {
    MessageType type = MessageType::kNull;
    uint32_t wparam = 0;
    uint32_t lparam = 0;
    int32_t x = 0;  // mouse messages: client position in pixels
    int32_t y = 0;
};

// kActivate wparam.
inline constexpr uint32_t kInactive = 0;
inline constexpr uint32_t kActive = 1;
inline constexpr uint32_t kClickActive = 2;

// kSysCommand wparam (Win32 SC_* values).
inline constexpr uint32_t kScMinimize = 0xF020;
inline constexpr uint32_t kScClose = 0xF060;
inline constexpr uint32_t kScRestore = 0xF120;
inline constexpr uint32_t kScScreenSave = 0xF140;

// Button and modifier state in mouse messages (Win32 MK_* values).
inline constexpr uint32_t kMkLButton = 0x0001;
inline constexpr uint32_t kMkRButton = 0x0002;
inline constexpr uint32_t kMkShift = 0x0004;
inline constexpr uint32_t kMkControl = 0x0008;
inline constexpr uint32_t kMkMButton = 0x0010;

// One wheel notch.
inline constexpr int kWheelDelta = 120;

// kMciNotify wparam (Win32 MCI_NOTIFY_* values).
inline constexpr uint32_t kMciNotifySuccessful = 0x0001;
inline constexpr uint32_t kMciNotifySuperseded = 0x0002;
inline constexpr uint32_t kMciNotifyAborted = 0x0004;
inline constexpr uint32_t kMciNotifyFailure = 0x0008;

// Key message lparam, laid out as Win32 does:
//   bits 0..15  repeat count (we always deliver 1 and post auto-repeats separately)
//   bits 16..23 PC set-1 scan code
//   bit 24      extended key (right Ctrl/Alt, cursor block, keypad Enter and /, ...)
//   bit 29      context code: Alt was held
//   bit 30      previous key state: 1 when the key was already down (auto-repeat)
//   bit 31      transition state: 1 for key up
inline constexpr uint32_t kKeyExtendedBit = 1u << 24;
inline constexpr uint32_t kKeyAltContextBit = 1u << 29;
inline constexpr uint32_t kKeyPreviousDownBit = 1u << 30;
inline constexpr uint32_t kKeyTransitionBit = 1u << 31;

struct KeyFlags {
    bool extended = false;
    bool alt = false;
    bool repeat = false;  // key was already down: an auto-repeat key down
    bool up = false;      // key up message
};

constexpr uint32_t MakeKeyLParam(uint8_t scan_code, KeyFlags flags) {
    uint32_t l = 1u | (static_cast<uint32_t>(scan_code) << 16);
    if (flags.extended) l |= kKeyExtendedBit;
    if (flags.alt) l |= kKeyAltContextBit;
    if (flags.repeat || flags.up) l |= kKeyPreviousDownBit;  // a released key was down
    if (flags.up) l |= kKeyTransitionBit;
    return l;
}
constexpr uint8_t KeyScanCode(uint32_t lparam) {
    return static_cast<uint8_t>(lparam >> 16);
}
constexpr bool KeyIsExtended(uint32_t lparam) {
    return (lparam & kKeyExtendedBit) != 0;
}
constexpr bool KeyIsRepeat(uint32_t lparam) {
    return (lparam & kKeyPreviousDownBit) != 0;
}

constexpr uint32_t MakeWheelWParam(int delta, uint32_t mk_state) {
    return (static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(delta))) << 16) |
           (mk_state & 0xFFFF);
}
constexpr int WheelDelta(uint32_t wparam) {
    return static_cast<int16_t>(wparam >> 16);
}

// A fixed-capacity queue owned by the thread that runs the window procedure.
//
// Full-queue policy, as close to Win32 as a fixed ring allows:
//  - Post fails (returns false) and the message is dropped, like PostMessage when the
//    queue quota is exhausted; input is lost rather than memory grown without bound.
//  - A mouse move directly behind another mouse move replaces it: only the latest
//    position matters, and a fast mouse must not push out keys and clicks.
//  - Paint is coalesced: at most one paint is pending at a time.
//  - Quit is never lost: it is a sticky flag, delivered once every queued message has
//    been taken, like PostQuitMessage.
//
// Other threads (media playback, a helper that watches the message bus) use
// PostFromThread, which takes a mutex and writes into a small side ring; the owner
// moves those messages into the main ring when it posts or peeks. An atomic count lets
// the owner skip the mutex entirely while the side ring is empty, so the empty peek
// stays a couple of loads. Timer callbacks, which must not block, do not post at all:
// they set bits in an atomic mask that the command loop serves.
class MessageQueue {
  public:
    static constexpr size_t kCapacity = 1024;
    static constexpr size_t kThreadCapacity = 64;

    MessageQueue() = default;
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Owner thread only.
    bool Post(const Message& m);
    void PostQuit(uint32_t exit_code);
    // Copies the oldest message into `out`; with `remove` it is taken off the queue.
    // False (and `out` untouched) when nothing is waiting.
    bool Peek(Message& out, bool remove) {
        if (count_ == 0 && !quit_pending_ && thread_count_.load(std::memory_order_acquire) == 0) {
            return false;
        }
        return PeekSlow(out, remove);
    }
    bool Empty() const {
        return count_ == 0 && !quit_pending_ && thread_count_.load(std::memory_order_acquire) == 0;
    }
    // Messages in the main ring (not counting the side ring or a pending quit).
    size_t Size() const { return count_; }
    void Clear();

    // Any thread. False when the side ring is full (the message is dropped).
    bool PostFromThread(const Message& m);

  private:
    bool PeekSlow(Message& out, bool remove);
    bool Push(const Message& m);
    void DrainThreadPosts();

    std::array<Message, kCapacity> ring_{};
    size_t head_ = 0;  // oldest
    size_t count_ = 0;
    bool paint_pending_ = false;
    bool quit_pending_ = false;
    uint32_t quit_code_ = 0;

    std::mutex thread_mutex_;
    std::array<Message, kThreadCapacity> thread_ring_{};
    size_t thread_head_ = 0;               // guarded by thread_mutex_
    std::atomic<size_t> thread_count_{0};  // written under thread_mutex_
};

}  // namespace korvel::platform
