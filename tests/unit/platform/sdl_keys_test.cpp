// The SDL back end's pure translations; no display needed.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/message.h"
#include "platform/sdl/translate.h"

namespace korvel::platform::sdl {
namespace {

// One row of the translation table: the physical position (scancode), the layout's symbol
// (keycode) and SDL modifier bits go into TranslateKey, and the virtual key, set-1 scan code and
// extended flag it must return come out; `what` labels the row in failure output.
struct KeyCase {
    const char* what;
    SDL_Scancode scancode;
    SDL_Keycode keycode;
    uint16_t mod;
    // Expected virtual key; 0 is what TranslateKey returns for a position it has no name for and
    // for a scancode outside SDL's range, as the last two rows show.
    uint32_t vk;
    // Expected scan code, which follows the scancode rather than the keycode: the German and
    // AZERTY letter rows keep the US position's code (0x15, 0x10) while their virtual key changes
    // with the layout.
    uint8_t scan;
    bool extended;
};

// The virtual key follows the layout for letters and recognised punctuation. It stays a digit on
// the top row even when the layout puts a symbol there. It falls back to the position when the
// keycode is unknown: 0xDF on the minus position gives kOemMinus. Function keys are kF1 plus an
// offset, so F24 is kF1 + 23.
TEST(SdlKeyTest, TranslatesPositionsAndLayoutsAsWindowsReportsThem) {
    // Shortened so keypad rows fit on one line; for the keypad digits and point, this bit decides
    // between the number and the navigation key at the same position.
    constexpr uint16_t kNum = KMOD_NUM;
    // Paired keypad rows show Num Lock changing only the virtual key: keypad 7 is kNumpad0 + 7
    // with it and kHome without, both at scan 0x47 and not extended, while the dedicated Home key
    // shares 0x47 but is extended. Right Ctrl and right Alt, including X11's AltGr keycode, are
    // extended; right Shift is not.
    const KeyCase cases[] = {
        {"letter", SDL_SCANCODE_A, SDLK_a, 0, 'A', 0x1E, false},
        {"letter with shift", SDL_SCANCODE_M, SDLK_m, KMOD_LSHIFT, 'M', 0x32, false},
        {"German Z sits where the US Y is", SDL_SCANCODE_Y, SDLK_z, 0, 'Z', 0x15, false},
        {"AZERTY A sits where the US Q is", SDL_SCANCODE_Q, SDLK_a, 0, 'A', 0x10, false},
        {"AZERTY top row stays a digit", SDL_SCANCODE_1, SDLK_AMPERSAND, 0, '1', 0x02, false},
        {"zero ends the top row", SDL_SCANCODE_0, SDLK_0, 0, '0', 0x0B, false},
        {"nine", SDL_SCANCODE_9, SDLK_9, 0, '9', 0x0A, false},
        {"Dvorak quote on the Q position", SDL_SCANCODE_Q, SDLK_QUOTE, 0, vk::kOem7, 0x10, false},
        {"semicolon", SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, 0, vk::kOem1, 0x27, false},
        {"German plus", SDL_SCANCODE_RIGHTBRACKET, SDLK_PLUS, 0, vk::kOemPlus, 0x1B, false},
        {"German sharp s keeps the position", SDL_SCANCODE_MINUS, 0xDF, 0, vk::kOemMinus, 0x0C,
         false},
        {"ISO extra key", SDL_SCANCODE_NONUSBACKSLASH, SDLK_LESS, 0, vk::kOem102, 0x56, false},
        {"Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, 0, vk::kReturn, 0x1C, false},
        {"keypad Enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, kNum, vk::kReturn, 0x1C, true},
        {"Escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, vk::kEscape, 0x01, false},
        {"Backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, vk::kBack, 0x0E, false},
        {"Tab", SDL_SCANCODE_TAB, SDLK_TAB, 0, vk::kTab, 0x0F, false},
        {"Space", SDL_SCANCODE_SPACE, SDLK_SPACE, 0, vk::kSpace, 0x39, false},
        {"F1", SDL_SCANCODE_F1, SDLK_F1, 0, vk::kF1, 0x3B, false},
        {"F9", SDL_SCANCODE_F9, SDLK_F9, 0, vk::kF1 + 8, 0x43, false},
        {"F10", SDL_SCANCODE_F10, SDLK_F10, 0, vk::kF1 + 9, 0x44, false},
        {"F11", SDL_SCANCODE_F11, SDLK_F11, 0, vk::kF1 + 10, 0x57, false},
        {"F12", SDL_SCANCODE_F12, SDLK_F12, 0, vk::kF1 + 11, 0x58, false},
        {"F24", SDL_SCANCODE_F24, SDLK_F24, 0, vk::kF1 + 23, 0x76, false},
        {"Insert", SDL_SCANCODE_INSERT, SDLK_INSERT, 0, vk::kInsert, 0x52, true},
        {"Delete", SDL_SCANCODE_DELETE, SDLK_DELETE, 0, vk::kDelete, 0x53, true},
        {"Home", SDL_SCANCODE_HOME, SDLK_HOME, 0, vk::kHome, 0x47, true},
        {"End", SDL_SCANCODE_END, SDLK_END, 0, vk::kEnd, 0x4F, true},
        {"Page Up", SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, 0, vk::kPrior, 0x49, true},
        {"Page Down", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 0, vk::kNext, 0x51, true},
        {"Left", SDL_SCANCODE_LEFT, SDLK_LEFT, 0, vk::kLeft, 0x4B, true},
        {"Right", SDL_SCANCODE_RIGHT, SDLK_RIGHT, 0, vk::kRight, 0x4D, true},
        {"Up", SDL_SCANCODE_UP, SDLK_UP, 0, vk::kUp, 0x48, true},
        {"Down", SDL_SCANCODE_DOWN, SDLK_DOWN, 0, vk::kDown, 0x50, true},
        {"left Ctrl", SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL, vk::kControl, 0x1D, false},
        {"right Ctrl", SDL_SCANCODE_RCTRL, SDLK_RCTRL, KMOD_RCTRL, vk::kControl, 0x1D, true},
        {"left Alt", SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT, vk::kMenu, 0x38, false},
        {"right Alt", SDL_SCANCODE_RALT, SDLK_RALT, KMOD_RALT, vk::kMenu, 0x38, true},
        {"AltGr on X11", SDL_SCANCODE_RALT, SDLK_MODE, KMOD_MODE, vk::kMenu, 0x38, true},
        {"left Shift", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT, vk::kShift, 0x2A, false},
        {"right Shift is not extended", SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, KMOD_RSHIFT, vk::kShift,
         0x36, false},
        {"left Windows key", SDL_SCANCODE_LGUI, SDLK_LGUI, 0, vk::kLWin, 0x5B, true},
        {"keypad slash", SDL_SCANCODE_KP_DIVIDE, SDLK_KP_DIVIDE, kNum, vk::kDivide, 0x35, true},
        {"keypad star", SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY, kNum, vk::kMultiply, 0x37,
         false},
        {"keypad minus", SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, 0, vk::kSubtract, 0x4A, false},
        {"keypad plus", SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, 0, vk::kAdd, 0x4E, false},
        {"keypad 7, Num Lock on", SDL_SCANCODE_KP_7, SDLK_KP_7, kNum, vk::kNumpad0 + 7, 0x47,
         false},
        {"keypad 7, Num Lock off", SDL_SCANCODE_KP_7, SDLK_KP_7, 0, vk::kHome, 0x47, false},
        {"keypad 0, Num Lock on", SDL_SCANCODE_KP_0, SDLK_KP_0, kNum, vk::kNumpad0, 0x52, false},
        {"keypad 0, Num Lock off", SDL_SCANCODE_KP_0, SDLK_KP_0, 0, vk::kInsert, 0x52, false},
        {"keypad 1, Num Lock on", SDL_SCANCODE_KP_1, SDLK_KP_1, kNum, vk::kNumpad0 + 1, 0x4F,
         false},
        {"keypad 5, Num Lock off", SDL_SCANCODE_KP_5, SDLK_KP_5, 0, vk::kClear, 0x4C, false},
        {"keypad 9, Num Lock off", SDL_SCANCODE_KP_9, SDLK_KP_9, 0, vk::kPrior, 0x49, false},
        {"keypad point, Num Lock on", SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, kNum, vk::kDecimal,
         0x53, false},
        {"keypad point, Num Lock off", SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, 0, vk::kDelete, 0x53,
         false},
        {"Pause", SDL_SCANCODE_PAUSE, SDLK_PAUSE, 0, vk::kPause, 0x45, false},
        {"Num Lock", SDL_SCANCODE_NUMLOCKCLEAR, SDLK_NUMLOCKCLEAR, kNum, vk::kNumLock, 0x45, true},
        {"Print Screen", SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN, 0, vk::kSnapshot, 0x37, true},
        {"Scroll Lock", SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK, 0, vk::kScroll, 0x46, false},
        {"Caps Lock", SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, 0, vk::kCapital, 0x3A, false},
        {"a key Windows has no name for", SDL_SCANCODE_AC_BACK, SDLK_AC_BACK, 0, 0, 0, false},
        {"out of range", static_cast<SDL_Scancode>(SDL_NUM_SCANCODES), 0, 0, 0, 0, false},
    };
    // Each field is checked with EXPECT rather than ASSERT, so one wrong row reports all its
    // mismatches and the loop still reaches every other row.
    for (const KeyCase& c : cases) {
        // TranslateKey needs no window or SDL state, which is why these cases run without a
        // display.
        const KeyCode got = TranslateKey(c.scancode, c.keycode, c.mod);
        EXPECT_EQ(got.vk, c.vk) << c.what;
        EXPECT_EQ(got.scan, c.scan) << c.what;
        EXPECT_EQ(got.extended, c.extended) << c.what;
    }
}

// Walks the US layout, where SDL letter keycodes are the lowercase ASCII letters, and requires the
// 26 positions to map to 26 distinct scan codes.
TEST(SdlKeyTest, EveryLetterPositionHasItsOwnScanCode) {
    // Indexed by scan code; 128 covers every code below 0x80, and the ASSERT_LT below keeps the
    // index in range before it is used.
    std::array<bool, 128> seen{};
    for (int i = 0; i < 26; ++i) {
        const auto sc = static_cast<SDL_Scancode>(SDL_SCANCODE_A + i);
        const KeyCode k = TranslateKey(sc, 'a' + i, 0);
        EXPECT_EQ(k.vk, static_cast<uint32_t>('A' + i));
        ASSERT_LT(k.scan, seen.size());
        // int{k.scan} prints the byte as a number instead of as a character.
        EXPECT_FALSE(seen[k.scan]) << "scan code 0x" << std::hex << int{k.scan} << " twice";
        // The three allowed ranges hold 10 + 9 + 7 = 26 codes, so together with the duplicate
        // check every code in them is used exactly once.
        seen[k.scan] = true;
        // Letters live on the three letter rows of set 1.
        EXPECT_TRUE((k.scan >= 0x10 && k.scan <= 0x19) || (k.scan >= 0x1E && k.scan <= 0x26) ||
                    (k.scan >= 0x2C && k.scan <= 0x32))
            << char('A' + i);
    }
}

// One control-character case; want is the byte ControlCharForKey must return, 0 meaning the key
// types nothing through this path.
struct CharCase {
    const char* what;
    SDL_Scancode scancode;
    SDL_Keycode keycode;
    uint16_t mod;
    uint8_t want;
};

// Covers the bytes a key produces that SDL text input does not deliver. Enter gives 13, or 10 with
// Ctrl; Backspace gives 8, or 127 with Ctrl; Tab gives 9 unless Ctrl is held. Ctrl with a letter
// gives its alphabet position, A = 1 through Z = 26, whatever Shift or which Ctrl. Ctrl+[,
// backslash and ] continue at 27 to 29. Alt, Ctrl+Alt, digits, function and cursor keys give 0. A
// plain letter also gives 0, since text input types it.
TEST(SdlKeyTest, ControlCharactersWindowsTypesButSdlTextInputDoesNot) {
    const CharCase cases[] = {
        {"Escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, 27},
        {"Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, 0, 13},
        {"keypad Enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_NUM, 13},
        {"Ctrl+Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LCTRL, 10},
        {"Backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, 8},
        {"Ctrl+Backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, KMOD_RCTRL, 127},
        {"Tab", SDL_SCANCODE_TAB, SDLK_TAB, 0, 9},
        {"Shift+Tab", SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT, 9},
        {"Ctrl+Tab", SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LCTRL, 0},
        {"Ctrl+A", SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL, 1},
        {"Ctrl+Shift+C", SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL | KMOD_LSHIFT, 3},
        {"right Ctrl+Z", SDL_SCANCODE_Z, SDLK_z, KMOD_RCTRL, 26},
        {"Ctrl+Z on a German keyboard", SDL_SCANCODE_Y, SDLK_z, KMOD_LCTRL, 26},
        {"Ctrl+[", SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET, KMOD_LCTRL, 27},
        {"Ctrl+backslash", SDL_SCANCODE_BACKSLASH, SDLK_BACKSLASH, KMOD_LCTRL, 28},
        {"Ctrl+]", SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET, KMOD_LCTRL, 29},
        {"plain letter: text input types it", SDL_SCANCODE_A, SDLK_a, 0, 0},
        {"Ctrl+digit types nothing", SDL_SCANCODE_1, SDLK_1, KMOD_LCTRL, 0},
        {"Alt+Escape is a system key", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, KMOD_LALT, 0},
        {"Alt+Enter is a system key", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT, 0},
        {"Ctrl+Alt+A", SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL | KMOD_RALT, 0},
        {"F1", SDL_SCANCODE_F1, SDLK_F1, 0, 0},
        {"cursor key", SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_LCTRL, 0},
    };
    for (const CharCase& c : cases) {
        // The key is translated first and ControlCharForKey works from the result, so "Ctrl+Z on a
        // German keyboard" gives 26 from the layout's Z even though the position is the US Y.
        const KeyCode key = TranslateKey(c.scancode, c.keycode, c.mod);
        EXPECT_EQ(ControlCharForKey(key, c.mod), c.want) << c.what;
    }
}

// AltContext is set by Alt only when Ctrl is not also held, and Shift does not change it;
// TextBecomesChars is cleared by Ctrl alone or Alt alone. Ctrl+Alt and X11's KMOD_MODE both count
// as AltGr: no Alt context, and text still becomes characters. Caps and Num Lock affect neither.
TEST(SdlKeyTest, AltContextAndPrintableTextFollowWindowsModifierRules) {
    struct Case {
        const char* what;
        uint16_t mod;
        bool alt_context;
        bool text;
    };
    const Case cases[] = {
        {"nothing held", KMOD_NONE, false, true},
        {"Shift", KMOD_LSHIFT, false, true},
        {"Caps and Num Lock", KMOD_CAPS | KMOD_NUM, false, true},
        {"left Alt", KMOD_LALT, true, false},
        {"right Alt on a US layout", KMOD_RALT, true, false},
        {"Ctrl", KMOD_LCTRL, false, false},
        {"Ctrl+Alt, which Windows treats as AltGr", KMOD_RCTRL | KMOD_LALT, false, true},
        {"AltGr as X11 reports it", KMOD_MODE, false, true},
        {"Shift+Alt", KMOD_LSHIFT | KMOD_LALT, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AltContext(c.mod), c.alt_context) << c.what;
        EXPECT_EQ(TextBecomesChars(c.mod), c.text) << c.what;
    }
}

// MouseKeyState merges SDL's button mask with modifier bits into one MK word. Left and right Shift
// or Ctrl set the same bit, Alt adds nothing, and the X1 and X2 buttons are dropped.
TEST(SdlMouseTest, ButtonAndModifierStateBecomesTheMkWord) {
    struct Case {
        uint32_t buttons;
        uint16_t mod;
        uint32_t want;
    };
    const Case cases[] = {
        {0, KMOD_NONE, 0},
        {SDL_BUTTON_LMASK, KMOD_NONE, kMkLButton},
        {SDL_BUTTON_RMASK, KMOD_NONE, kMkRButton},
        {SDL_BUTTON_MMASK, KMOD_NONE, kMkMButton},
        {SDL_BUTTON_X1MASK | SDL_BUTTON_X2MASK, KMOD_NONE, 0},
        {SDL_BUTTON_LMASK | SDL_BUTTON_RMASK, KMOD_RSHIFT, kMkLButton | kMkRButton | kMkShift},
        {0, KMOD_LCTRL | KMOD_LALT, kMkControl},
        {SDL_BUTTON_MMASK, KMOD_LSHIFT | KMOD_RCTRL, kMkMButton | kMkShift | kMkControl},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MouseKeyState(c.buttons, c.mod), c.want)
            << "buttons " << c.buttons << " mod " << c.mod;
    }
}

// ToClient divides by the scale rounding towards negative infinity, not towards zero. For example,
// -1 / 2 gives -1 and -3 / 2 gives -2, where plain integer division would give 0 and -1, and -7 /
// 3 gives -3.
TEST(SdlMouseTest, WindowPixelsBecomeClientPixelsRoundingDown) {
    struct Case {
        int window, scale, client;
    };
    const Case cases[] = {{0, 1, 0},   {7, 1, 7},   {5, 2, 2}, {6, 2, 3},   {-1, 2, -1},
                          {-2, 2, -1}, {-3, 2, -2}, {8, 3, 2}, {-1, 1, -1}, {-7, 3, -3}};
    for (const Case& c : cases) {
        EXPECT_EQ(ToClient(c.window, c.scale), c.client) << c.window << " / " << c.scale;
    }
}

// KeepOnDisplay moves the span [pos, pos + size) inside [start, start + length). Example: 1500 +
// 640 = 2140 passes 1920, so the result is 1920 - 640 = 1280. When size exceeds length, as 2000
// does 1920, the start wins. A position before start, such as 1900 on a monitor starting at 1920,
// moves up to start.
TEST(SdlDisplayTest, EnlargedWindowsStayOnTheDisplay) {
    struct Case {
        int pos, size, start, length, expected;
    };
    const Case cases[] = {
        {-6, 1292, 0, 1920, 0},     // centred for a smaller virtual display: left edge
        {100, 640, 0, 1920, 100},   // fits: unchanged
        {1500, 640, 0, 1920, 1280}, // crosses the right edge
        {-6, 2000, 0, 1920, 0},     // wider than the display: its start
        {1900, 100, 1920, 1280, 1920},  // second monitor's span
        {0, 400, 24, 1056, 24},     // below a top panel
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeepOnDisplay(c.pos, c.size, c.start, c.length), c.expected)
            << c.pos << " " << c.size << " in " << c.start << "+" << c.length;
    }
}

// ExpandPaletteRow replaces each 8-bit index by its palette entry with the top byte cleared.
TEST(SdlDisplayTest, PaletteRowExpandsIndexesAndDropsTheTopByte) {
    std::array<uint32_t, 256> palette{};
    // Every entry gets 0xAB in its top byte, so any result that keeps it fails, and i * 0x010203
    // differs per index. For 255 the product is 0x010100FD; its top byte is OR-ed into 0xAB and
    // then masked away, leaving 0x0100FD.
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = 0xAB000000u | (i * 0x010203u);
    // Covers both ends of the index range and a repeated index.
    const uint8_t row[] = {0, 1, 255, 7, 7, 128};
    // One slot more than the row, so the sentinel in out[6] shows that exactly width pixels are
    // written.
    uint32_t out[7];
    out[6] = 0xDEADBEEF;  // one past the row must stay untouched
    ExpandPaletteRow(row, out, 6, palette);
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(out[x], (row[x] * 0x010203u) & 0xFFFFFF) << x;
    }
    EXPECT_EQ(out[6], 0xDEADBEEFu);
}

// MessageBoxText turns the program's single-byte text into UTF-8 and every line break into a lone
// LF. CR LF and a lone CR each become one LF, and an existing LF stays. Bytes above 0x7F become
// multi-byte sequences, 0x80 a three-byte one. The empty string stays empty.
TEST(SdlMessageBoxTest, TextsBecomeUtf8WithPlainLineFeeds) {
    struct Case {
        std::string ansi;
        std::string utf8;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"one\r\ntwo", "one\ntwo"},
        {"lone\rcarriage", "lone\ncarriage"},
        {"unix\nline", "unix\nline"},
        {"end\r\n", "end\n"},
        {"double\r\n\r\nbreak", "double\n\nbreak"},
        {"Gr\xfc\xdf \x80 5", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac 5"},  // Grüß € 5
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MessageBoxText(c.ansi), c.utf8) << c.ansi;
    }
}

// EscapeAnswer gives kIdCancel whenever the set has a Cancel button and kIdOk for the single OK
// button. Sets with neither give 0, so Escape answers nothing there.
TEST(SdlMessageBoxTest, EscapeAnswersCancelOrTheOnlyButton) {
    struct Case {
        MessageBoxButtons buttons;
        int want;
    };
    const Case cases[] = {
        {MessageBoxButtons::kOk, kIdOk},
        {MessageBoxButtons::kOkCancel, kIdCancel},
        {MessageBoxButtons::kYesNoCancel, kIdCancel},
        {MessageBoxButtons::kRetryCancel, kIdCancel},
        {MessageBoxButtons::kCancelTryContinue, kIdCancel},
        {MessageBoxButtons::kYesNo, 0},
        {MessageBoxButtons::kAbortRetryIgnore, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeAnswer(c.buttons), c.want) << static_cast<int>(c.buttons);
    }
}

}  // namespace
}  // namespace korvel::platform::sdl
