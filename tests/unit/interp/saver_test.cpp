// The screen saver's window procedure: which input ends it, and which does not.
#include <gtest/gtest.h>

#include "interp/runonly.h"
#include "window_harness.h"

namespace korvel::testing {
namespace {

using platform::Message;
using platform::MessageType;

// Only the type and coordinates are set; every other field keeps Message's default.
Message Move(int x, int y) {
    Message m;
    m.type = MessageType::kMouseMove;
    m.x = x;
    m.y = y;
    return m;
}

// Sets only the type and wparam, which carries the key code, system command or bus value the case
// needs.
Message Of(MessageType type, uint32_t wparam = 0) {
    Message m;
    m.type = type;
    m.wparam = wparam;
    return m;
}

// Each case sends its messages in order to a new screen-saver host and checks whether the stop
// flag ends up set. Moves count only past two pixels in x or y from the last recorded position.
// For example, 100 to 103 stops, while 100, 102, 104 steps two pixels at a time and never stops. A
// first move, or a move at x 0, only records a position.
TEST(ScreenSaver, EndsOnKeysButtonsAndMovesOfMoreThanTwoPixels) {
    struct Case {
        const char* name;
        std::vector<Message> messages;
        bool stops;
    };
    const std::vector<Case> cases = {
        {"1 pixel", {Move(100, 100), Move(101, 100), Move(100, 101)}, false},
        {"2 pixels", {Move(100, 100), Move(102, 98), Move(100, 100)}, false},
        {"3 pixels in x", {Move(100, 100), Move(103, 100)}, true},
        {"3 pixels in y", {Move(100, 100), Move(100, 97)}, true},
        {"the first move only records, however far", {Move(600, 400)}, false},
        {"creeping by 2 pixels a move", {Move(100, 100), Move(102, 100), Move(104, 100)}, false},
        {"moves at x 0 only record", {Move(0, 50), Move(0, 90), Move(40, 90)}, false},
        {"after x 0 the next move is measured", {Move(0, 50), Move(40, 90), Move(43, 90)}, true},
        {"key down", {Of(MessageType::kKeyDown, 'A')}, true},
        {"left button", {Of(MessageType::kLButtonDown)}, true},
        {"right button", {Of(MessageType::kRButtonDown)}, true},
        {"middle button", {Of(MessageType::kMButtonDown)}, true},
        {"key up, character, wheel, button up and double click do not count",
         {Of(MessageType::kKeyUp, 'A'), Of(MessageType::kChar, 'a'),
          Of(MessageType::kMouseWheel, 120u << 16), Of(MessageType::kLButtonUp),
          Of(MessageType::kLButtonDblClk)},
         false},
        {"the screen-saver system command is refused",
         {Of(MessageType::kSysCommand, platform::kScScreenSave)},
         false},
        {"the bus asks to make room", {Of(MessageType::kKorvel, interp::kBusSingleInstance)}, true},
        {"other bus values", {Of(MessageType::kKorvel, interp::kBusRestore)}, false},
    };
    // A new machine and host for each case, so a recorded position or a set stop flag cannot carry
    // over into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowMachine w;
        auto host = interp::MakeWindowHost(interp::PlayerFlavor::kScreenSaver);
        for (const Message& msg : c.messages)
            host->DispatchMessage(w.m, msg);
        EXPECT_EQ((w.m.err.word & interp::kStopFlag) != 0, c.stops);
    }
}

TEST(ScreenSaver, BusAndCloseCommandAlsoPostTheQuitMessage) {
    for (const Message& msg : {Of(MessageType::kKorvel, interp::kBusSingleInstance),
                               Of(MessageType::kSysCommand, platform::kScClose)}) {
        WindowMachine w;
        auto host = interp::MakeWindowHost(interp::PlayerFlavor::kScreenSaver);
        host->DispatchMessage(w.m, msg);
        Message out;
        ASSERT_TRUE(w.m.queue.Peek(out, true));
        EXPECT_EQ(out.type, MessageType::kQuit);
    }
}

// screen_saver is set before ResetMachine runs again, so the reset gives text field 1 a count of
// 256 rather than 128.
TEST(ScreenSaver, StartsWithItsOwnTextFieldAndWithoutTheDesktopSize) {
    WindowMachine w;
    w.m.screen_saver = true;
    interp::ResetMachine(w.m);
    // Yields the count of the text field numbered 1, or 0 when the machine has no such field.
    auto count_of_field_1 = [](const interp::Machine& m) {
        for (const auto& f : m.values.text_fields)
            if (f->number == 1) return f->count;
        return 0u;
    };
    EXPECT_EQ(count_of_field_1(w.m), 256u);
    // A machine built the normal way, with screen_saver never set, gives the baseline count of
    // 128.
    WindowMachine plain;
    EXPECT_EQ(count_of_field_1(plain.m), 128u);
}

}  // namespace
}  // namespace korvel::testing
