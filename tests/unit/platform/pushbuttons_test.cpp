// Push buttons on the host window: what the mouse and keyboard do to them, what the host
// still receives, and where their pixels go (over the client image, never into it).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/keys.h"
#include "platform/pushbuttons.h"

namespace korvel::platform {
namespace {

constexpr uint32_t kClientColour = 0x123456;  // 0x00RRGGBB of the client fill

// Only id, rect and caption are filled; every other PushButtonInfo field keeps its default until a
// case changes it, as disabled and is_default are below.
PushButtonInfo Button(uint32_t id, Rect r, const std::string& caption = "OK") {
    PushButtonInfo s;
    s.id = id;
    s.rect = r;
    s.caption = caption;
    return s;
}

// A headless window of 120 x 80 filled with kClientColour, with `script` as its input.
struct Window {
    explicit Window(const std::string& script = {}, int bpp = 32) {
        HeadlessOptions o;
        o.clock = &clock;
        o.events_text = script;
        o.message_out = &out;
        o.bits_per_pixel = bpp;
        ws = CreateHeadlessWindowSystem(o);
        WindowSpec layout;
        layout.client_width = 120;
        layout.client_height = 80;
        layout.bits_per_pixel = bpp;
        layout.start_color = 0x563412;  // COLORREF of kClientColour
        ws->CreateHostWindow(layout);
    }
    // Every message the host gets once the script has been delivered.
    std::vector<Message> Messages() {
        // The loop ends only because Peek with true takes each message off the queue, so a second
        // Messages call finds none of these again.
        ws->WaitEvents(queue, 1000);
        std::vector<Message> got;
        Message m;
        while (queue.Peek(m, true))
            got.push_back(m);
        return got;
    }
    // Reads the composed screenshot rather than the client buffer, so buttons drawn over the
    // client show up here.
    uint32_t Shown(int x, int y) {
        Framebuffer shot;
        ws->Screenshot(shot);
        return shot.PixelRgb(x, y);
    }

    VirtualClock clock;
    std::ostringstream out;
    std::unique_ptr<WindowSystem> ws;
    MessageQueue queue;
};

// A command's wparam carries the button's id, so this yields the ids of clicked buttons in the
// order they came.
std::vector<uint32_t> Commands(const std::vector<Message>& got) {
    std::vector<uint32_t> ids;
    for (const Message& m : got) {
        if (m.type == MessageType::kCommand) ids.push_back(m.wparam);
    }
    return ids;
}

size_t Count(const std::vector<Message>& got, MessageType type) {
    size_t n = 0;
    for (const Message& m : got)
        n += m.type == type ? 1 : 0;
    return n;
}

struct ClickCase {
    const char* what;
    std::string script;
    bool disabled;
    std::vector<uint32_t> commands;
    size_t host_downs;  // left button downs the host still sees
};

TEST(PushButtonsTest, ClicksBecomeCommandsOnlyWhenPressedAndReleasedOnAnEnabledButton) {
    // The button spans x 20 to 49 and y 10 to 29, so 49,29 is inside and 50,29 is not. A command
    // needs both press and release inside an enabled button, though leaving and returning in
    // between is allowed. A left press on the button never reaches the host, even if released
    // outside, while a press outside does. A disabled button passes the click to the host.
    const ClickCase cases[] = {
        {"click inside", "0 click 30 20\n", false, {7}, 0},
        {"click on the last pixel", "0 click 49 29\n", false, {7}, 0},
        {"click just outside", "0 click 50 29\n", false, {}, 1},
        {"pressed inside, released outside", "0 down 30 20\n0 up 90 60\n", false, {}, 0},
        {"pressed outside, released inside", "0 down 90 60\n0 up 30 20\n", false, {}, 1},
        {"left and back before the release",
         "0 down 30 20\n0 move 90 60\n0 up 31 21\n",
         false,
         {7},
         0},
        {"two clicks", "0 click 30 20\n10 click 35 25\n", false, {7, 7}, 0},
        {"right button", "0 click 30 20 right\n", false, {}, 0},
        {"disabled: the host gets the click", "0 click 30 20\n", true, {}, 1},
    };
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(c.what);
        Window w(c.script);
        PushButtonInfo b = Button(7, Rect{20, 10, 50, 30});
        b.disabled = c.disabled;
        w.ws->CreatePushButton(b);
        const std::vector<Message> got = w.Messages();
        EXPECT_EQ(Commands(got), c.commands);
        EXPECT_EQ(Count(got, MessageType::kLButtonDown), c.host_downs);
    }
}

TEST(PushButtonsTest, MouseMessagesOverAButtonAreTheButtons) {
    // The pointer moves over the button, away to 100,70, then clicks on it. Only the move away
    // reaches the host, and the click's release is taken by the button along with its command.
    Window w("0 move 30 20\n0 move 100 70\n0 click 30 20\n");
    w.ws->CreatePushButton(Button(3, Rect{20, 10, 50, 30}));
    const std::vector<Message> got = w.Messages();
    // Only the move away from the button reaches the host.
    ASSERT_EQ(Count(got, MessageType::kMouseMove), 1u);
    for (const Message& m : got) {
        if (m.type == MessageType::kMouseMove) {
            EXPECT_EQ(m.x, 100);
        }
    }
    EXPECT_EQ(Count(got, MessageType::kLButtonUp), 0u);
    EXPECT_EQ(Commands(got), std::vector<uint32_t>{3});
}

TEST(PushButtonsTest, TheEarlierButtonLiesOnTop) {
    // Both rectangles contain 45,25; the button created first takes the click, so only id 1 comes
    // back.
    Window w("0 click 45 25\n");
    w.ws->CreatePushButton(Button(1, Rect{20, 10, 50, 30}));
    w.ws->CreatePushButton(Button(2, Rect{40, 20, 80, 40}));
    EXPECT_EQ(Commands(w.Messages()), std::vector<uint32_t>{1});
}

TEST(PushButtonsTest, SpaceClicksTheFocusedButtonAndOtherKeysReachTheHost) {
    // The click gives button 4 the focus; then Space clicks it and "x" goes to the host.
    Window w("0 click 30 20\n10 key space\n20 key x\n");
    w.ws->CreatePushButton(Button(4, Rect{20, 10, 50, 30}));
    const std::vector<Message> got = w.Messages();
    EXPECT_EQ(Commands(got), (std::vector<uint32_t>{4, 4}));
    std::vector<uint32_t> chars;
    for (const Message& m : got) {
        if (m.type == MessageType::kChar) chars.push_back(m.wparam);
    }
    EXPECT_EQ(chars, std::vector<uint32_t>{'x'});
}

TEST(PushButtonsTest, SpaceWithoutAFocusedButtonIsTheHosts) {
    // Nothing has been clicked, so no button has focus and Space reaches the host as a character.
    Window w("0 key space\n");
    w.ws->CreatePushButton(Button(4, Rect{20, 10, 50, 30}));
    const std::vector<Message> got = w.Messages();
    EXPECT_TRUE(Commands(got).empty());
    EXPECT_EQ(Count(got, MessageType::kChar), 1u);
}

TEST(PushButtonsTest, PressedLookFollowsThePointerWhileTheMouseIsHeld) {
    // Drives PushButtons without a window. Route returns true when a button takes the message, and
    // TakeChanged reports whether the look changed. With kMkLButton held, moving out of the
    // rectangle lifts the pressed look and moving back restores it. The release inside then queues
    // command 9 and gives the button focus.
    PushButtons buttons;
    MessageQueue queue;
    buttons.Create(Button(9, Rect{0, 0, 40, 20}));
    Framebuffer client;
    client.Allocate(60, 30, 32);
    auto look = [&]() {
        Framebuffer shot;
        buttons.Snapshot(client, shot);
        // The top-left edge pixel: white when raised, black (frame) when pushed.
        return shot.PixelRgb(0, 0);
    };
    EXPECT_EQ(look(), syscolor::kButtonHighlight);
    // Any pending change is taken first, so the true after the press shows that the press itself
    // changed the look.
    buttons.TakeChanged();
    EXPECT_TRUE(buttons.Route(Message{MessageType::kLButtonDown, kMkLButton, 0, 5, 5}, queue));
    EXPECT_TRUE(buttons.TakeChanged());  // the window must show the new look
    EXPECT_EQ(buttons.PressedId(), 9u);
    EXPECT_EQ(look(), syscolor::kButtonDarkShadow);
    buttons.Route(Message{MessageType::kMouseMove, kMkLButton, 0, 50, 25}, queue);
    EXPECT_EQ(buttons.PressedId(), 0u);
    EXPECT_EQ(look(), syscolor::kButtonHighlight);
    buttons.Route(Message{MessageType::kMouseMove, kMkLButton, 0, 6, 6}, queue);
    EXPECT_EQ(buttons.PressedId(), 9u);
    buttons.Route(Message{MessageType::kLButtonUp, 0, 0, 6, 6}, queue);
    EXPECT_EQ(buttons.PressedId(), 0u);
    EXPECT_EQ(buttons.FocusId(), 9u);
    Message m;
    ASSERT_TRUE(queue.Peek(m, true));
    EXPECT_EQ(m.type, MessageType::kCommand);
    EXPECT_EQ(m.wparam, 9u);
}

// Pixels of a button's rectangle in a screenshot that have the given colour.
int CountColour(const Framebuffer& shot, Rect r, uint32_t rgb) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            n += shot.PixelRgb(x, y) == rgb ? 1 : 0;
    return n;
}

TEST(PushButtonsTest, ButtonsAreComposedOverTheClientWhichNeverHoldsThem) {
    // Run at 32 and 8 bits per pixel. At 8 bits palette entry 0 gets the client colour and the
    // client is refilled, so the screenshot, 32-bit in both runs, shows the same colour.
    for (int bpp : {32, 8}) {
        SCOPED_TRACE(bpp);
        Window w({}, bpp);
        Framebuffer& client = w.ws->Client();
        if (bpp == 8) {
            client.palette[0] = kClientColour;
            client.Fill(0x563412);
        }
        // The copy made before the button exists shows that creating the button writes nothing
        // into the client's bytes.
        const std::vector<uint8_t> before(client.pixels.begin(), client.pixels.end());
        const Rect r{20, 10, 80, 34};
        PushButtonInfo info = Button(1, r, "Start");
        info.is_default = true;
        w.ws->CreatePushButton(info);
        EXPECT_EQ(std::vector<uint8_t>(client.pixels.begin(), client.pixels.end()), before);

        Framebuffer shot;
        w.ws->Screenshot(shot);
        ASSERT_EQ(shot.bits_per_pixel, 32);
        // 19,9 and 80,34 lie just outside the button, whose right and bottom edges are exclusive,
        // so the client colour shows there.
        EXPECT_EQ(shot.PixelRgb(19, 9), kClientColour);
        EXPECT_EQ(shot.PixelRgb(80, 34), kClientColour);
        // The default button's black frame, the raised edge inside it, the face.
        EXPECT_EQ(shot.PixelRgb(20, 10), syscolor::kButtonDarkShadow);
        EXPECT_EQ(shot.PixelRgb(79, 33), syscolor::kButtonDarkShadow);
        EXPECT_EQ(shot.PixelRgb(21, 11), syscolor::kButtonHighlight);
        EXPECT_EQ(shot.PixelRgb(78, 32), syscolor::kButtonDarkShadow);
        EXPECT_EQ(shot.PixelRgb(77, 31), syscolor::kButtonShadow);
        EXPECT_EQ(shot.PixelRgb(24, 14), syscolor::kButtonFace);
        // The caption is black ink in the middle.
        EXPECT_GT(CountColour(shot, Rect{30, 14, 70, 30}, syscolor::kButtonText), 20);
        // No pixel inside the rectangle keeps the client colour, so the button covers its whole
        // area.
        EXPECT_EQ(CountColour(shot, r, kClientColour), 0);
    }
}

TEST(PushButtonsTest, DisabledCaptionIsGreyAndAnEnabledOneIsNot) {
    for (bool disabled : {false, true}) {
        SCOPED_TRACE(disabled);
        Window w;
        PushButtonInfo info = Button(1, Rect{10, 10, 90, 40}, "Disabled");
        info.disabled = disabled;
        w.ws->CreatePushButton(info);
        Framebuffer shot;
        w.ws->Screenshot(shot);
        // inner is the rectangle shrunk by 3 on each side, so edges are left out and the counts
        // see only face and caption, with more than 20 pixels taken as caption ink.
        const Rect inner{13, 13, 87, 37};
        EXPECT_EQ(CountColour(shot, inner, syscolor::kGrayText) > 20, disabled);
        EXPECT_EQ(CountColour(shot, inner, syscolor::kButtonText) > 20, !disabled);
    }
}

TEST(PushButtonsTest, ADestroyedButtonLeavesItsImageOnlyWhenAskedTo) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        Window w;
        w.ws->CreatePushButton(Button(5, Rect{10, 10, 50, 30}));
        // With keep true the button's image stays in the client after destruction, so face and
        // highlight remain there; 9,9 is outside and untouched either way.
        w.ws->DestroyPushButton(5, keep);
        const Framebuffer& client = w.ws->Client();
        EXPECT_EQ(client.PixelRgb(13, 13) == syscolor::kButtonFace, keep);
        EXPECT_EQ(client.PixelRgb(10, 10) == syscolor::kButtonHighlight, keep);
        EXPECT_EQ(client.PixelRgb(9, 9), kClientColour);
        // Gone either way: nothing is composed and clicks are the host's.
        EXPECT_EQ(w.Shown(13, 13), client.PixelRgb(13, 13));
    }
}

TEST(PushButtonsTest, AButtonFarLargerThanTheWindowDrawsOnlyWhatShows) {
    // Sizes a program may ask for: the part inside the 120 x 80 client is drawn (and kept
    // on destruction) without the whole button ever being made.
    struct Case {
        Rect r;
        int edge_x, edge_y;  // a pixel of the top-left highlight inside the client; -1: none
    };
    // The first rectangle runs to INT32_MAX, so only its top-left edge at 10,10 falls in the
    // client. The second covers the client completely, so no edge shows. The third starts far to
    // the left but has its top edge at y 20. face_x and face_y are 5 pixels inside a visible edge,
    // or the client centre 60,40 otherwise.
    const Case cases[] = {
        {Rect{10, 10, INT32_MAX, INT32_MAX}, 10, 10},
        {Rect{-2000000000, -2000000000, 2000000000, 2000000000}, -1, -1},
        {Rect{-100000, 20, 60000, 70000}, -1, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r.left);
        for (bool keep : {false, true}) {
            Window w;
            w.ws->CreatePushButton(Button(1, c.r, "Big"));
            Framebuffer shot;
            w.ws->Screenshot(shot);
            const int face_x = c.edge_x < 0 ? 60 : c.edge_x + 5;
            const int face_y = c.edge_y < 0 ? 40 : c.edge_y + 5;
            EXPECT_EQ(shot.PixelRgb(face_x, face_y), syscolor::kButtonFace);
            // The highlight is checked on the visible top row and the visible left column, each at
            // the face pixel's other coordinate.
            if (c.edge_y >= 0) {
                EXPECT_EQ(shot.PixelRgb(face_x, c.edge_y), syscolor::kButtonHighlight);
            }
            if (c.edge_x >= 0) {
                EXPECT_EQ(shot.PixelRgb(c.edge_x, face_y), syscolor::kButtonHighlight);
            }
            w.ws->DestroyPushButton(1, keep);
            EXPECT_EQ(w.ws->Client().PixelRgb(face_x, face_y) == syscolor::kButtonFace, keep);
        }
    }
}

TEST(PushButtonsTest, ScriptedScreenshotsShowTheButtons) {
    VirtualClock clock;
    std::ostringstream out;
    HeadlessOptions o;
    o.clock = &clock;
    o.message_out = &out;
    // One screenshot is asked for at 5 ms and written as the stem plus "-5.bmp"; the 10 ms wait
    // below passes that moment.
    o.screenshot_at_ms = {5};
    o.screenshot_stem = ::testing::TempDir() + "pushbuttons_shot";
    auto ws = CreateHeadlessWindowSystem(o);
    WindowSpec layout;
    layout.client_width = 40;
    layout.client_height = 20;
    ws->CreateHostWindow(layout);
    ws->CreatePushButton(Button(1, Rect{0, 0, 40, 20}, ""));
    MessageQueue queue;
    ws->WaitEvents(queue, 10);
    std::FILE* f = std::fopen((o.screenshot_stem + "-5.bmp").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> bytes(4096);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    // The buffer must hold a 54-byte header plus at least one 40-pixel row of 3 bytes.
    ASSERT_GT(bytes.size(), 54u + 3u * 40u);
    // Bytes 10 and 11 are the low half of the BMP header's pixel data offset, which is enough for
    // a file this small.
    const uint32_t data = bytes[10] | (bytes[11] << 8);
    // Bottom-up 24-bit rows: the first pixel stored is the bottom-left corner (black
    // shadow edge), the one after it on the bottom row too.
    EXPECT_EQ(bytes[data] | (bytes[data + 1] << 8) | (bytes[data + 2] << 16), 0u);
    // Row 10 from the bottom, pixel 10: the face.
    const size_t row = (40 * 3 + 3) / 4 * 4;
    // Rows of 24-bit pixels are padded to a multiple of 4 bytes; (40 * 3 + 3) / 4 * 4 = 120, so
    // there is no padding. Row index 9 from the bottom of 20 rows is y = 10, so the sample is
    // pixel 10,10, inside the face.
    const size_t at = data + 9 * row + 10 * 3;
    // Pixels are stored blue, green, red, so joining the three bytes little-endian gives the same
    // 0x00RRGGBB form as the syscolor values.
    EXPECT_EQ(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16), syscolor::kButtonFace);
}

}  // namespace
}  // namespace korvel::platform
