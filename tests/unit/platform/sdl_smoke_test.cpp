// The SDL back end against a real (virtual) X server: run under xvfb-run with
// SDL_VIDEODRIVER=x11. Input is injected with SDL_PushEvent, which goes through the
// same event queue the X11 driver fills, so the translation is the one a user gets.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/message.h"
#include "platform/pushbuttons.h"
#include "platform/sdl/translate.h"
#include "platform/sdl/window_sdl.h"

namespace korvel::platform {
namespace {

// Window pixels per client pixel: the SDL window is 160 * 2 by 120 * 2, and injected mouse
// coordinates are halved before the program sees them.
constexpr int kScale = 2;

// Tests share one window system and one virtual clock through static members, while each test gets
// its own message queue and opens and destroys its own window.
class SdlSmokeTest : public ::testing::Test {
  public:  // the injection helpers are called from the case tables' lambdas
    // One window system for the whole suite, as a program has one for its whole run:
    // starting and stopping SDL's video over and over is not what it is built for, and
    // now and then the X connection refuses a quick reconnect.
    static void SetUpTestSuite() {
        // The window system is given the clock by reference, so the clock is created first and
        // destroyed last.
        clock_ = std::make_unique<VirtualClock>();
        // A null result leaves windows_ empty; SetUp then fails each test with a hint instead of
        // dereferencing it.
        windows_ = CreateSdlWindowSystem(kScale, *clock_);
    }
    static void TearDownTestSuite() {
        // Reset before clock_, which the window system still refers to.
        windows_.reset();
        clock_.reset();
    }

    void SetUp() override { ASSERT_NE(windows_, nullptr) << "no display; run under xvfb-run"; }
    void TearDown() override {
        // Releases a cursor clip and the window a test opened, so the next test starts unconfined
        // with no window; skipped when the suite never got a window system.
        if (windows_ == nullptr) return;
        windows_->ClipCursor(std::nullopt);
        windows_->DestroyHostWindow();
    }

    // Creates the window and then drains what the X server sends in response, so the first Pump of
    // a test sees only injected events.
    void Open(WindowSpec layout = DefaultLayout()) {
        ASSERT_TRUE(windows_->CreateHostWindow(layout));
        Settle();
    }

    // The geometry test relies on these numbers: a 160 x 120 client area at (40, 30), which
    // without a window manager is also the outer rectangle.
    static WindowSpec DefaultLayout() {
        WindowSpec layout;
        layout.client_width = 160;
        layout.client_height = 120;
        layout.frame_style = 0;
        layout.position_given = true;
        layout.x = 40;
        layout.y = 30;
        layout.title = "Korvel smoke test";
        return layout;
    }

    // Lets the X server's own reaction to mapping the window (expose, focus, a pointer
    // that happens to be over it) pass, so a test sees only what it injected.
    void Settle() {
        // Each time something arrives the queue is cleared and the quiet period restarts. The
        // function returns after 150 ms with nothing new, or after 3 s in all even if events keep
        // coming.
        auto quiet_since = std::chrono::steady_clock::now();
        const auto give_up = quiet_since + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < give_up) {
            // Blocks for up to 20 ms per round so the loop does not spin.
            windows_->WaitEvents(queue_, 20);
            Message m;
            if (queue_.Peek(m, false)) {
                queue_.Clear();
                quiet_since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - quiet_since >
                       std::chrono::milliseconds(150)) {
                return;
            }
        }
    }

    // Read from the stats each time, so injected events carry the id of the window open now.
    uint32_t WindowId() const { return Stats().window_id; }

    // The next millisecond, then one pump: what the program sees after the event.
    std::vector<Message> Pump() {
        // The back end asks SDL at most once per virtual millisecond (see the rate-limit test), so
        // without this step a pump in the same millisecond as the previous one would miss newly
        // pushed events.
        clock_->Advance(1);
        windows_->PumpEvents(queue_);
        std::vector<Message> out;
        Message m;
        // Removes each message as it is read, leaving queue_ empty for the next case.
        while (queue_.Peek(m, true))
            out.push_back(m);
        return out;
    }

    void PushKey(SDL_EventType type, SDL_Scancode scancode, SDL_Keycode keycode, uint16_t mod,
                 bool repeat = false) {
        SDL_Event e{};
        e.type = type;
        // Events are tagged with the window's id, and the state field is derived from the type so
        // a down is always PRESSED.
        e.key.windowID = WindowId();
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        // repeat=true marks an auto-repeat; the key cases show the back end also treating a second
        // press without a release as a repeat on its own.
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.scancode = scancode;
        e.key.keysym.sym = keycode;
        e.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }

    void PushText(const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = WindowId();
        // Copies at most size - 1 bytes; the last byte stays 0 from the zero-initialised event, so
        // the text is terminated even when cut short.
        std::strncpy(e.text.text, utf8, sizeof(e.text.text) - 1);
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }

    // x and y are window pixels; clicks is SDL's click count, which the mouse test shows becoming
    // a double-click at 2 but a plain down at 3.
    void PushButton(SDL_EventType type, uint8_t button, int x, int y, uint8_t clicks = 1) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = WindowId();
        e.button.button = button;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = clicks;
        e.button.x = x;
        e.button.y = y;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }

    // state is an SDL button mask, which becomes the MK bits of the move message.
    void PushMotion(int x, int y, uint32_t state) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = WindowId();
        e.motion.state = state;
        e.motion.x = x;
        e.motion.y = y;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }

    void PushWindowEvent(SDL_WindowEventID id) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = WindowId();
        e.window.event = static_cast<uint8_t>(id);
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }

    // Returns a copy, so a value taken before an action can be compared with one taken after.
    sdl::SdlWindowStats Stats() const { return *sdl::StatsOf(*windows_); }

    // Static so SetUpTestSuite and TearDownTestSuite can reach them; inline so no separate
    // definition is needed.
    static inline std::unique_ptr<VirtualClock> clock_;
    static inline std::unique_ptr<WindowSystem> windows_;
    MessageQueue queue_;
};

// One expected message; for keys, lparam is built with MakeKeyLParam.
struct Expected {
    MessageType type;
    uint32_t wparam;
    uint32_t lparam;
};

// The size check is fatal, so the loop never indexes past the shorter vector; lparam is also
// printed in hex, where its bit fields can be read.
void ExpectMessages(const std::vector<Message>& got, const std::vector<Expected>& want,
                    const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].type, want[i].type) << what << " #" << i;
        EXPECT_EQ(got[i].wparam, want[i].wparam) << what << " #" << i;
        EXPECT_EQ(got[i].lparam, want[i].lparam) << what << " #" << i << std::hex << " got 0x"
                                                 << got[i].lparam << " want 0x" << want[i].lparam;
    }
}

// Each case injects key and text events, pumps once and compares the whole list of messages, in
// order.
TEST_F(SdlSmokeTest, KeysBecomeKeyAndCharacterMessages) {
    Open();
    using MT = MessageType;
    // Scan code and flags packed as a key message's lparam; character messages reuse the lparam of
    // the key down they follow.
    const uint32_t a = MakeKeyLParam(0x1E, {});
    const uint32_t ctrl_c = MakeKeyLParam(0x2E, {});
    const uint32_t alt_x = MakeKeyLParam(0x2D, KeyFlags{.alt = true});
    const uint32_t pad_enter = MakeKeyLParam(0x1C, KeyFlags{.extended = true});
    const uint32_t one = MakeKeyLParam(0x02, {});
    const uint32_t esc = MakeKeyLParam(0x01, {});

    struct Case {
        const char* what;
        // Captureless lambdas convert to this plain function pointer and reach the fixture's
        // helpers through the parameter, which is why the helpers are public.
        void (*inject)(SdlSmokeTest&);
        std::vector<Expected> want;
    };
    // Every case ends with its keys released again, so the next starts clean.
    const Case cases[] = {
        {"a typed",
         [](SdlSmokeTest& t) {
             t.PushKey(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a, 0);
             t.PushText("a");
             t.PushKey(SDL_KEYUP, SDL_SCANCODE_A, SDLK_a, 0);
         },
         {{MT::kKeyDown, 'A', a},
          {MT::kChar, 'a', a},
          {MT::kKeyUp, 'A', MakeKeyLParam(0x1E, KeyFlags{.up = true})}}},
        {"e acute arrives in Windows-1252",
         [](SdlSmokeTest& t) {
             // Keycode 0xE9 is not a letter, so the virtual key and scan code come from the
             // position (digit 2, scan 0x03); the UTF-8 text is delivered as the single byte 0xE9.
             t.PushKey(SDL_KEYDOWN, SDL_SCANCODE_2, 0xE9, 0);
             t.PushText("\xc3\xa9");
             t.PushKey(SDL_KEYUP, SDL_SCANCODE_2, 0xE9, 0);
         },
         {{MT::kKeyDown, '2', MakeKeyLParam(0x03, {})},
          {MT::kChar, 0xE9, MakeKeyLParam(0x03, {})},
          {MT::kKeyUp, '2', MakeKeyLParam(0x03, KeyFlags{.up = true})}}},
        {"Ctrl+C types 3",
         [](SdlSmokeTest& t) { t.PushKey(SDL_KEYDOWN, SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL); },
         {{MT::kKeyDown, 'C', ctrl_c}, {MT::kChar, 3, ctrl_c}}},
        {"Ctrl+1 types nothing although X11 reports the text",
         [](SdlSmokeTest& t) {
             // The text event is pushed as X11 would send it, and the back end drops it because
             // Ctrl is held.
             t.PushKey(SDL_KEYDOWN, SDL_SCANCODE_1, SDLK_1, KMOD_LCTRL);
             t.PushText("1");
         },
         {{MT::kKeyDown, '1', one}}},
        {"Alt+X is a system key without a character",
         [](SdlSmokeTest& t) {
             t.PushKey(SDL_KEYDOWN, SDL_SCANCODE_X, SDLK_x, KMOD_LALT);
             // Likewise for Alt: the key down carries the alt flag and the text is dropped.
             t.PushText("x");
         },
         {{MT::kKeyDown, 'X', alt_x}}},
        {"keypad Enter is extended and types CR",
         [](SdlSmokeTest& t) {
             t.PushKey(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_NUM);
         },
         {{MT::kKeyDown, sdl::vk::kReturn, pad_enter}, {MT::kChar, 13, pad_enter}}},
        {"Escape types 27, also on auto-repeat",
         [](SdlSmokeTest& t) {
             t.PushKey(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0);
             // This down has SDL's repeat flag set; like the first it types 27, and both messages
             // carry the repeat flag in their lparam.
             t.PushKey(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, true);
             t.PushKey(SDL_KEYUP, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0);
         },
         {{MT::kKeyDown, sdl::vk::kEscape, esc},
          {MT::kChar, 27, esc},
          {MT::kKeyDown, sdl::vk::kEscape, MakeKeyLParam(0x01, KeyFlags{.repeat = true})},
          {MT::kChar, 27, MakeKeyLParam(0x01, KeyFlags{.repeat = true})},
          {MT::kKeyUp, sdl::vk::kEscape, MakeKeyLParam(0x01, KeyFlags{.up = true})}}},
        {"a second press without a release is a repeat",
         [](SdlSmokeTest& t) {
             t.PushKey(SDL_KEYDOWN, SDL_SCANCODE_LEFT, SDLK_LEFT, 0);
             // No repeat flag here, yet this down is reported as a repeat because the key was
             // never released.
             t.PushKey(SDL_KEYDOWN, SDL_SCANCODE_LEFT, SDLK_LEFT, 0);
             t.PushKey(SDL_KEYUP, SDL_SCANCODE_LEFT, SDLK_LEFT, 0);
         },
         {{MT::kKeyDown, sdl::vk::kLeft, MakeKeyLParam(0x4B, KeyFlags{.extended = true})},
          {MT::kKeyDown, sdl::vk::kLeft,
           MakeKeyLParam(0x4B, KeyFlags{.extended = true, .repeat = true})},
          {MT::kKeyUp, sdl::vk::kLeft,
           MakeKeyLParam(0x4B, KeyFlags{.extended = true, .up = true})}}},
        {"right Ctrl",
         [](SdlSmokeTest& t) {
             t.PushKey(SDL_KEYDOWN, SDL_SCANCODE_RCTRL, SDLK_RCTRL, KMOD_RCTRL);
             t.PushKey(SDL_KEYUP, SDL_SCANCODE_RCTRL, SDLK_RCTRL, 0);
         },
         {{MT::kKeyDown, sdl::vk::kControl, MakeKeyLParam(0x1D, KeyFlags{.extended = true})},
          {MT::kKeyUp, sdl::vk::kControl,
           MakeKeyLParam(0x1D, KeyFlags{.extended = true, .up = true})}}},
    };
    // Cases three to six leave C, 1, X and keypad Enter down; without the releases below, a later
    // press of one of them would arrive as a repeat.
    for (const Case& c : cases) {
        c.inject(*this);
        ExpectMessages(Pump(), c.want, c.what);
        // Keys a case left down are released so the next case does not see repeats.
        for (SDL_Scancode sc :
             {SDL_SCANCODE_C, SDL_SCANCODE_1, SDL_SCANCODE_X, SDL_SCANCODE_KP_ENTER}) {
            PushKey(SDL_KEYUP, sc, 0, 0);
        }
        // The key-up messages from those releases are pumped and discarded before the next case.
        Pump();
    }
}

// Window coordinates are halved: (41, 61) gives (20, 30) and (100, 51) gives (50, 25). wparam is
// the button state after the event. So the right-button down already includes the left button
// still held from the double-click, and each up drops its own button.
TEST_F(SdlSmokeTest, MouseMessagesCarryClientPixelsUnderScaling) {
    Open();
    using MT = MessageType;
    PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 41, 61);
    PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 41, 61);
    // clicks = 2 turns this down into a double-click message.
    PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 42, 62, 2);
    PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 3, 5);
    PushMotion(100, 51, SDL_BUTTON_LMASK | SDL_BUTTON_RMASK);
    PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 100, 51);
    PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 100, 51);
    PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 0, 0, 3);  // a triple click: down again
    PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 0, 0);
    const std::vector<Message> got = Pump();
    struct Want {
        MessageType type;
        uint32_t mk;
        int x, y;
    };
    const Want want[] = {
        {MT::kLButtonDown, kMkLButton, 20, 30},
        {MT::kLButtonUp, 0, 20, 30},
        {MT::kLButtonDblClk, kMkLButton, 21, 31},
        {MT::kRButtonDown, kMkLButton | kMkRButton, 1, 2},
        {MT::kMouseMove, kMkLButton | kMkRButton, 50, 25},
        {MT::kRButtonUp, kMkLButton, 50, 25},
        {MT::kLButtonUp, 0, 50, 25},
        {MT::kLButtonDown, kMkLButton, 0, 0},
        {MT::kLButtonUp, 0, 0, 0},
    };
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].type, want[i].type) << i;
        EXPECT_EQ(got[i].wparam, want[i].mk) << i;
        EXPECT_EQ(got[i].x, want[i].x) << i;
        EXPECT_EQ(got[i].y, want[i].y) << i;
    }
}

// A push button on the real window: a click on it (in client pixels, whatever the
// scale) is its command and not the host's click; a click beside it is the host's.
TEST_F(SdlSmokeTest, PushButtonsTakeTheirClicksAndStayOutOfTheFramebuffer) {
    Open();
    PushButtonInfo info;
    info.id = 12;
    // Client pixels as left, top, right, bottom. The click at window (70, 50) lands at (35, 25),
    // inside the button. The one at (130, 50) lands at (65, 25), right of 60, outside it.
    info.rect = Rect{10, 10, 60, 40};
    info.caption = "OK";
    windows_->CreatePushButton(info);
    PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 70, 50);
    // The release over the button produces no message of its own: the expected list has only the
    // command and the later down.
    PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 70, 50);
    PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 130, 50);
    const std::vector<Message> got = Pump();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, MessageType::kCommand);
    EXPECT_EQ(got[0].wparam, 12u);
    EXPECT_EQ(got[1].type, MessageType::kLButtonDown);
    EXPECT_EQ(got[1].x, 65);
    // The button is not drawn into the client framebuffer, which stays 0 under it, but it appears
    // in a screenshot, where (13, 13) shows the button face colour.
    EXPECT_EQ(windows_->Client().PixelRgb(30, 20), 0u);
    Framebuffer shot;
    windows_->Screenshot(shot);
    EXPECT_EQ(shot.PixelRgb(13, 13), syscolor::kButtonFace);
    windows_->DestroyPushButton(12, false);
}

TEST_F(SdlSmokeTest, WheelDeltasAreInHundredTwentieths) {
    Open();
    struct Case {
        float notches;
        bool flipped;
        std::vector<int> deltas;
    };
    // 0.004 notches are 0.48 of a 120th, below one unit, so no message is expected for them.
    const Case cases[] = {
        {1.0f, false, {120}}, {-2.0f, false, {-240}}, {1.0f, true, {-120}},
        {0.25f, false, {30}}, {0.004f, false, {}},  // less than a 120th: kept for the next event,
                                                    // not sent
    };
    for (const Case& c : cases) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = WindowId();
        // The integer y truncates 0.25 and 0.004 to 0; the quarter-notch row still gives 30, so
        // the delta follows preciseY.
        e.wheel.y = static_cast<int>(c.notches);
        e.wheel.preciseY = c.notches;
        e.wheel.direction = c.flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
        // Window (61, 9) is client (30, 4), the position every wheel message must carry.
        e.wheel.mouseX = 61;
        e.wheel.mouseY = 9;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        const std::vector<Message> got = Pump();
        ASSERT_EQ(got.size(), c.deltas.size()) << c.notches;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].type, MessageType::kMouseWheel);
            EXPECT_EQ(WheelDelta(got[i].wparam), c.deltas[i]) << c.notches;
            EXPECT_EQ(got[i].x, 30);
            EXPECT_EQ(got[i].y, 4);
        }
    }
}

// The window's close event and SDL_QUIT are told apart: the first becomes a close system command,
// the second a close message. A restore that follows a maximise produces nothing.
TEST_F(SdlSmokeTest, WindowEventsBecomeWin32Messages) {
    Open();
    using MT = MessageType;
    struct Case {
        std::vector<int> events;  // SDL window event ids; -1 is SDL_QUIT
        std::vector<Expected> want;
    };
    const Case cases[] = {
        {{SDL_WINDOWEVENT_CLOSE}, {{MT::kSysCommand, kScClose, 0}}},
        {{-1}, {{MT::kClose, 0, 0}}},
        {{SDL_WINDOWEVENT_FOCUS_LOST}, {{MT::kActivate, kInactive, 0}}},
        {{SDL_WINDOWEVENT_FOCUS_GAINED}, {{MT::kActivate, kActive, 0}}},
        {{SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_RESTORED},
         {{MT::kSysCommand, kScMinimize, 0}, {MT::kSysCommand, kScRestore, 0}}},
        // Coming back from maximised is no restore the program has to know about.
        {{SDL_WINDOWEVENT_MAXIMIZED, SDL_WINDOWEVENT_RESTORED}, {}},
        {{SDL_WINDOWEVENT_EXPOSED}, {{MT::kPaint, 0, 0}}},
    };
    for (const Case& c : cases) {
        for (int id : c.events) {
            if (id < 0) {
                SDL_Event e{};
                e.type = SDL_QUIT;
                ASSERT_EQ(SDL_PushEvent(&e), 1);
            } else {
                PushWindowEvent(static_cast<SDL_WindowEventID>(id));
            }
        }
        // Labelled by the first event id of the case.
        ExpectMessages(Pump(), c.want, "window event " + std::to_string(c.events[0]));
    }
}

TEST_F(SdlSmokeTest, PumpingAndPresentingAreRateLimited) {
    Open();
    // Within one millisecond the OS is asked once, however often the program pumps.
    clock_->Advance(1);
    // os_polls counts how often the back end asked SDL for events, and presents how often a frame
    // went out.
    const sdl::SdlWindowStats start = Stats();
    windows_->PumpEvents(queue_);
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_B, SDLK_b, 0);
    windows_->PumpEvents(queue_);
    windows_->PumpEvents(queue_);
    // Three pumps in one millisecond poll once, so the key pushed after the first poll is still in
    // SDL's queue.
    EXPECT_EQ(Stats().os_polls, start.os_polls + 1);
    EXPECT_TRUE(queue_.Empty()) << "the key was pushed after this millisecond's poll";
    std::vector<Message> got = Pump();
    // Pump advances to the next millisecond, which polls again and delivers the key.
    EXPECT_EQ(Stats().os_polls, start.os_polls + 2);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, MessageType::kKeyDown);
    // Released so B is not held down when later tests pump.
    PushKey(SDL_KEYUP, SDL_SCANCODE_B, SDLK_b, 0);
    Pump();

    // Presents: one per display frame unless forced, none without a change.
    clock_->Advance(100);
    // Captured after the clock moved 100 ms, so the frame interval from earlier presents has
    // passed.
    uint64_t presents = Stats().presents;
    windows_->Present(false);
    EXPECT_EQ(Stats().presents, presents) << "nothing changed";
    windows_->Present(true);
    // Even forced, a present without MarkDirty sends nothing.
    EXPECT_EQ(Stats().presents, presents) << "nothing changed, even when forced";
    windows_->MarkDirty();
    windows_->Present(false);
    EXPECT_EQ(Stats().presents, ++presents);
    clock_->Advance(5);
    windows_->MarkDirty();
    windows_->Present(false);
    // Only 5 ms after the previous present, under the 16 ms frame interval, so an unforced present
    // waits.
    EXPECT_EQ(Stats().presents, presents) << "a second frame within 16 ms";
    windows_->Present(true);
    // A forced present ignores the interval and restarts it, so 15 ms later an unforced present
    // still waits.
    EXPECT_EQ(Stats().presents, ++presents) << "forced";
    windows_->MarkDirty();
    clock_->Advance(15);
    windows_->Present(false);
    EXPECT_EQ(Stats().presents, presents) << "15 ms after the last frame";
    // A frame nobody presents explicitly goes out from the pump once its time has come.
    clock_->Advance(1);
    windows_->PumpEvents(queue_);
    // 16 ms after the forced present, the pending dirty frame goes out from PumpEvents without any
    // Present call.
    EXPECT_EQ(Stats().presents, ++presents);
    clock_->Advance(20);
    windows_->PumpEvents(queue_);
    // After that present nothing is dirty, so 20 ms more bring no frame.
    EXPECT_EQ(Stats().presents, presents) << "presented already";
}

// Display sizes and window rectangles are reported in client pixels, so the 1024 x 768 desktop
// appears as 512 x 384.
TEST_F(SdlSmokeTest, WindowGeometryAndDisplayAreInScaledPixels) {
    Open();
    const DisplayInfo display = windows_->Display();
    // xvfb-run is started with a 1024 x 768 screen for this test.
    EXPECT_EQ(display.desktop_width, 1024);
    EXPECT_EQ(display.desktop_height, 768);
    EXPECT_EQ(display.width, 1024 / kScale);
    EXPECT_EQ(display.height, 768 / kScale);
    EXPECT_EQ(display.bits_per_pixel, 32);
    EXPECT_GE(display.monitors, 1);

    // Without a window manager there are no decorations: the outer rectangle is the
    // client area, at the position asked for.
    Rect r = windows_->WindowRect();
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 30);
    EXPECT_EQ(r.right, 40 + 160);
    EXPECT_EQ(r.bottom, 30 + 120);
    // Settle lets the X server apply the move before the rectangle is read back.
    windows_->MoveWindow(10, 20);
    Settle();
    r = windows_->WindowRect();
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right - r.left, 160);
    int w = 0, h = 0;
    // The real SDL window is scaled up: 320 x 240 for a 160 x 120 client area.
    SDL_GetWindowSize(SDL_GetWindowFromID(WindowId()), &w, &h);
    EXPECT_EQ(w, 160 * kScale);
    EXPECT_EQ(h, 120 * kScale);
}

TEST_F(SdlSmokeTest, CursorWarpClipAndRelease) {
    Open();
    // SetCursorPos and GetCursorPos work in client pixels.
    windows_->SetCursorPos(30, 40);
    int x = -1, y = -1;
    windows_->GetCursorPos(x, y);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
    // The X server moves the pointer and reports it back as motion in client pixels.
    bool moved = false;
    // Waits up to 50 rounds of 20 ms for the warp to come back from the X server as a move to (30,
    // 40); every message read is consumed.
    for (int i = 0; i < 50 && !moved; ++i) {
        windows_->WaitEvents(queue_, 20);
        Message m;
        while (queue_.Peek(m, true)) {
            if (m.type == MessageType::kMouseMove && m.x == 30 && m.y == 40) moved = true;
        }
    }
    EXPECT_TRUE(moved);
    windows_->GetCursorPos(x, y);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);

    // Clipping pulls the cursor in at once, and keeps motion inside.
    windows_->ClipCursor(Rect{10, 10, 20, 25});
    // The clip rectangle's right and bottom are exclusive: the cursor at (30, 40) is pulled to
    // (19, 24), one less than 20 and 25.
    windows_->GetCursorPos(x, y);
    EXPECT_EQ(x, 19);
    EXPECT_EQ(y, 24);
    Settle();
    // Window (10, 100) is client (5, 50), outside the clip, and arrives clamped to (10, 24).
    PushMotion(2 * 5, 2 * 50, 0);
    std::vector<Message> got = Pump();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].type, MessageType::kMouseMove);
    EXPECT_EQ(got[0].x, 10);
    EXPECT_EQ(got[0].y, 24);
    windows_->GetCursorPos(x, y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 24);

    windows_->ClipCursor(std::nullopt);
    Settle();
    // The same motion after the clip is released arrives unchanged as (5, 50).
    PushMotion(2 * 5, 2 * 50, 0);
    got = Pump();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].x, 5);
    EXPECT_EQ(got[0].y, 50);
}

TEST_F(SdlSmokeTest, FramebufferTakesTheRequestedSizeAndDepthAndPresents) {
    // Runs once at 32 and once at 8 bits per pixel with the same layout, opening and destroying a
    // window each time.
    for (int bpp : {32, 8}) {
        WindowSpec layout = DefaultLayout();
        layout.bits_per_pixel = bpp;
        // PixelRgb reports 0xRRGGBB while a COLORREF stores 0x00BBGGRR, so 0x00FF8000 reads back
        // as 0x0080FF.
        layout.start_color = 0x00FF8000;  // COLORREF: blue-ish
        layout.frame_style = 3;
        layout.caption = true;
        Open(layout);
        Framebuffer& fb = windows_->Client();
        EXPECT_EQ(fb.width, 160);
        EXPECT_EQ(fb.height, 120);
        EXPECT_EQ(fb.bits_per_pixel, bpp);
        if (bpp == 32) {
            EXPECT_EQ(fb.PixelRgb(159, 119), 0x0080FFu);
        }
        // Palette entry 3 holds the same colour the fill reads back as, 0x102030, and the
        // expectation after presenting holds at both depths.
        fb.palette[3] = 0x00102030;
        fb.Fill(0x00302010);
        windows_->MarkDirty();
        const uint64_t before = Stats().presents;
        // Forced after MarkDirty, so exactly one present is counted.
        windows_->Present(true);
        EXPECT_EQ(Stats().presents, before + 1);
        EXPECT_EQ(fb.PixelRgb(0, 0), 0x102030u);
        // Destroyed here so the next depth's Open creates a new window; HasWindow confirms none is
        // left.
        windows_->DestroyHostWindow();
        EXPECT_FALSE(windows_->HasWindow());
    }
}

}  // namespace
}  // namespace korvel::platform
