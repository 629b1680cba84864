/*
 * Checks the event script format of the headless back end and the key name table it uses.
 * ParseEventScript turns lines made of an optional millisecond time, an event word and its
 * arguments into timed groups of window messages. It also fills queues of message box answers and
 * file names. Errors come back as text that names the line or the fault. KeyByName supplies the
 * scan code, the extended flag and the character for each key word.
 */
#include <gtest/gtest.h>

#include "platform/headless/events.h"
#include "platform/keys.h"
#include "platform/msgbox.h"

namespace korvel::platform {
namespace {

TEST(EventScript, KeysTextMouseAndAnswers) {
    EventScript s;
    std::string err;
    ASSERT_TRUE(
        ParseEventScript("# a comment\n"
                         "100 key A\n"
                         "key F1   # same time as before\n"
                         "150 text Grüße €\n"
                         "200 click 10 20 right\n"
                         "answer yes\n"
                         "answer 7\n"
                         "file C:\\data\\x.txt\n"
                         "50 wheel -2\n",
                         s, err))
        << err;
    // Only the key, text, click and wheel lines become events; the answer and file lines fill
    // their own queues.
    ASSERT_EQ(s.events.size(), 5u);
    // Sorted by time: the wheel at 50 comes first.
    EXPECT_EQ(s.events[0].time_ms, 50u);
    // wheel -2 means two notches of kWheelDelta (120) downward, which gives -240.
    EXPECT_EQ(WheelDelta(s.events[0].messages[0].wparam), -240);
    const auto& key = s.events[1].messages;
    ASSERT_EQ(key.size(), 3u);
    EXPECT_EQ(key[0].type, MessageType::kKeyDown);
    EXPECT_EQ(key[0].wparam, 'A');
    EXPECT_EQ(KeyScanCode(key[0].lparam), 0x1E);
    EXPECT_EQ(key[1].type, MessageType::kChar);
    EXPECT_EQ(key[1].wparam, 'A');
    EXPECT_EQ(key[2].type, MessageType::kKeyUp);
    const auto& f1 = s.events[2].messages;
    // F1 has no time of its own and takes 100 from the line before; equal times keep their script
    // order, so it comes after key A.
    EXPECT_EQ(s.events[2].time_ms, 100u);
    ASSERT_EQ(f1.size(), 2u);  // no character
    EXPECT_EQ(KeyScanCode(f1[0].lparam), 0x3B);
    const auto& text = s.events[3].messages;
    ASSERT_EQ(text.size(), 7u);  // "Grüße €" in Windows-1252
    // One message per character: index 2 is ü (0xFC) and index 6 is € (0x80) in Windows-1252.
    EXPECT_EQ(text[2].wparam, 0xFCu);
    EXPECT_EQ(text[6].wparam, 0x80u);
    const auto& click = s.events[4].messages;
    ASSERT_EQ(click.size(), 3u);
    EXPECT_EQ(click[1].type, MessageType::kRButtonDown);
    EXPECT_EQ(click[1].x, 10);
    EXPECT_EQ(click[1].y, 20);
    // The word yes maps to kIdYes, and a bare number is kept as it is.
    EXPECT_EQ(s.answers, (std::deque<int>{kIdYes, 7}));
    EXPECT_EQ(s.files, (std::deque<std::string>{"C:\\data\\x.txt"}));
}

TEST(EventScript, ExtendedKeysCarryTheExtendedBit) {
    for (const char* name : {"LEFT", "HOME", "DEL", "PGDN"}) {
        auto k = KeyByName(name);
        ASSERT_TRUE(k) << name;
        EXPECT_TRUE(k->extended) << name;
        EXPECT_EQ(k->ch, 0) << name;
    }
    // The lowercase esc is accepted, and its character is the escape code 27.
    auto esc = KeyByName("esc");
    ASSERT_TRUE(esc);
    EXPECT_EQ(esc->ch, 27);
    EXPECT_FALSE(esc->extended);
    auto f12 = KeyByName("F12");
    ASSERT_TRUE(f12);
    EXPECT_EQ(f12->scan, 0x58);
    // Function keys are F1..F12 exactly: no trailing text, no number past the range.
    for (const char* name : {"F13", "F0", "F1X", "F22222222222222222222222222"}) {
        EXPECT_FALSE(KeyByName(name)) << name;
    }
}

TEST(EventScript, MalformedLinesNameTheirLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"key\n", "line 1"},
        {"10 key NOSUCHKEY\n", "unknown key"},
        {"\n\n10 click 5\n", "line 3"},
        {"10 click 5 5 sideways\n", "unknown button"},
        {"-5 key A\n", "negative"},
        {"answer maybe\n", "answer"},
        {"10 dance\n", "unknown event"},
        // Numbers past any time or coordinate are malformed, not a crash.
        {"99999999999999999999 key A\n", "line 1"},
        {"10 click 99999999999999999999 5\n", "line 1"},
        {"10 wheel 274\n", "out of range (-273..273)"},
        {"10 wheel -100999998\n", "out of range"},
    };
    // The wheel limit keeps count times 120 inside a signed 16-bit word: 273 * 120 = 32760, while
    // 274 would give 32880.
    for (auto [text, want] : cases) {
        EventScript s;
        std::string err;
        EXPECT_FALSE(ParseEventScript(text, s, err)) << text;
        EXPECT_NE(err.find(want), std::string::npos) << err;
    }
}

}  // namespace
}  // namespace korvel::platform
