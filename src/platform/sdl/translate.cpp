/*
 * Turns SDL keyboard and mouse state into the Windows terms the runtime's messages use: virtual
 * keys, set-1 scan codes with the extended flag, control characters and mouse key flags, plus
 * helpers for palette rows and message boxes. A table built at compile time gives each SDL
 * scancode the key a US keyboard has at that position. TranslateKey starts from it, then renames
 * typing-area keys after what the active layout types (SDL's keycode) and keypad keys after the
 * Num Lock bit in SDL's modifiers. The Ctrl and Alt tests decide whether SDL text input or
 * ControlCharForKey supplies a key's character.
 */
#include "platform/sdl/translate.h"

#include <algorithm>

#include "common/codepage.h"
#include "platform/message.h"

namespace korvel::platform::sdl {
namespace {

// A zero vk marks a scancode with no Windows key; TranslateKey returns an empty KeyCode for it.
struct Position {
    uint32_t vk = 0;
    uint8_t scan = 0;
    bool extended = false;
};

// The key at each physical position on a US keyboard as Windows names it: the
// virtual key, the set-1 make code and whether the make code carries the E0 prefix.
constexpr std::array<Position, SDL_NUM_SCANCODES> BuildPositions() {
    // Value-initialised, so every scancode not assigned below keeps vk 0 and is ignored.
    std::array<Position, SDL_NUM_SCANCODES> t{};
    // Letters in SDL's (alphabetical) scancode order, with their set-1 codes.
    constexpr uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                         0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                         0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    for (int i = 0; i < 26; ++i) {
        // vk is the uppercase ASCII letter; the scan code comes from kLetterScan at the same
        // alphabetical index.
        t[SDL_SCANCODE_A + i] = {static_cast<uint32_t>('A' + i), kLetterScan[i], false};
    }
    // SDL orders the top row 1..9, 0 as the keyboard does; set-1 codes run 0x02..0x0B.
    for (int i = 0; i < 9; ++i) {
        // Example: SDL_SCANCODE_5 is index 4, giving vk '5' and scan 0x06; 0 comes after 9 and is
        // set on its own.
        t[SDL_SCANCODE_1 + i] = {static_cast<uint32_t>('1' + i), static_cast<uint8_t>(0x02 + i),
                                 false};
    }
    t[SDL_SCANCODE_0] = {'0', 0x0B, false};
    t[SDL_SCANCODE_RETURN] = {vk::kReturn, 0x1C, false};
    t[SDL_SCANCODE_ESCAPE] = {vk::kEscape, 0x01, false};
    t[SDL_SCANCODE_BACKSPACE] = {vk::kBack, 0x0E, false};
    t[SDL_SCANCODE_TAB] = {vk::kTab, 0x0F, false};
    t[SDL_SCANCODE_SPACE] = {vk::kSpace, 0x39, false};
    t[SDL_SCANCODE_MINUS] = {vk::kOemMinus, 0x0C, false};
    t[SDL_SCANCODE_EQUALS] = {vk::kOemPlus, 0x0D, false};
    t[SDL_SCANCODE_LEFTBRACKET] = {vk::kOem4, 0x1A, false};
    t[SDL_SCANCODE_RIGHTBRACKET] = {vk::kOem6, 0x1B, false};
    t[SDL_SCANCODE_BACKSLASH] = {vk::kOem5, 0x2B, false};
    t[SDL_SCANCODE_NONUSHASH] = {vk::kOem5, 0x2B, false};  // same matrix position
    t[SDL_SCANCODE_SEMICOLON] = {vk::kOem1, 0x27, false};
    t[SDL_SCANCODE_APOSTROPHE] = {vk::kOem7, 0x28, false};
    t[SDL_SCANCODE_GRAVE] = {vk::kOem3, 0x29, false};
    t[SDL_SCANCODE_COMMA] = {vk::kOemComma, 0x33, false};
    t[SDL_SCANCODE_PERIOD] = {vk::kOemPeriod, 0x34, false};
    t[SDL_SCANCODE_SLASH] = {vk::kOem2, 0x35, false};
    t[SDL_SCANCODE_NONUSBACKSLASH] = {vk::kOem102, 0x56, false};
    t[SDL_SCANCODE_CAPSLOCK] = {vk::kCapital, 0x3A, false};
    for (int i = 0; i < 10; ++i) {
        // Virtual keys for F1 to F24 are taken as consecutive from kF1, while the set-1 codes run
        // in sequence only for F1 to F10; that is why F11, F12 and F13 to F24 are set separately.
        t[SDL_SCANCODE_F1 + i] = {vk::kF1 + i, static_cast<uint8_t>(0x3B + i), false};
    }
    t[SDL_SCANCODE_F11] = {vk::kF1 + 10, 0x57, false};
    t[SDL_SCANCODE_F12] = {vk::kF1 + 11, 0x58, false};
    constexpr uint8_t kF13Scan[12] = {0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
                                      0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x76};
    for (int i = 0; i < 12; ++i) {
        t[SDL_SCANCODE_F13 + i] = {vk::kF1 + 12 + i, kF13Scan[i], false};
    }
    t[SDL_SCANCODE_PRINTSCREEN] = {vk::kSnapshot, 0x37, true};
    t[SDL_SCANCODE_SCROLLLOCK] = {vk::kScroll, 0x46, false};
    // Pause sends E1 1D 45; Windows reports it as 0x45 without the extended bit, and
    // Num Lock (plain 0x45 on the wire) with it.
    t[SDL_SCANCODE_PAUSE] = {vk::kPause, 0x45, false};
    t[SDL_SCANCODE_NUMLOCKCLEAR] = {vk::kNumLock, 0x45, true};
    t[SDL_SCANCODE_INSERT] = {vk::kInsert, 0x52, true};
    t[SDL_SCANCODE_HOME] = {vk::kHome, 0x47, true};
    t[SDL_SCANCODE_PAGEUP] = {vk::kPrior, 0x49, true};
    t[SDL_SCANCODE_DELETE] = {vk::kDelete, 0x53, true};
    t[SDL_SCANCODE_END] = {vk::kEnd, 0x4F, true};
    t[SDL_SCANCODE_PAGEDOWN] = {vk::kNext, 0x51, true};
    t[SDL_SCANCODE_RIGHT] = {vk::kRight, 0x4D, true};
    t[SDL_SCANCODE_LEFT] = {vk::kLeft, 0x4B, true};
    t[SDL_SCANCODE_DOWN] = {vk::kDown, 0x50, true};
    t[SDL_SCANCODE_UP] = {vk::kUp, 0x48, true};
    t[SDL_SCANCODE_KP_DIVIDE] = {vk::kDivide, 0x35, true};
    t[SDL_SCANCODE_KP_MULTIPLY] = {vk::kMultiply, 0x37, false};
    t[SDL_SCANCODE_KP_MINUS] = {vk::kSubtract, 0x4A, false};
    t[SDL_SCANCODE_KP_PLUS] = {vk::kAdd, 0x4E, false};
    t[SDL_SCANCODE_KP_ENTER] = {vk::kReturn, 0x1C, true};
    // Keypad digits as with Num Lock on; TranslateKey swaps in the cursor keys when off.
    constexpr uint8_t kPadScan[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    // KP_0 follows KP_9 in SDL's order, so it is set apart and the loop starts from KP_1.
    t[SDL_SCANCODE_KP_0] = {vk::kNumpad0, kPadScan[0], false};
    for (int i = 1; i <= 9; ++i) {
        t[SDL_SCANCODE_KP_1 + i - 1] = {vk::kNumpad0 + i, kPadScan[i], false};
    }
    t[SDL_SCANCODE_KP_PERIOD] = {vk::kDecimal, 0x53, false};
    t[SDL_SCANCODE_APPLICATION] = {vk::kApps, 0x5D, true};
    t[SDL_SCANCODE_MUTE] = {vk::kVolumeMute, 0x20, true};
    t[SDL_SCANCODE_VOLUMEUP] = {vk::kVolumeUp, 0x30, true};
    t[SDL_SCANCODE_VOLUMEDOWN] = {vk::kVolumeDown, 0x2E, true};
    // WM_KEYDOWN names the modifier, not the side; the side is in the scan code and the
    // extended bit.
    t[SDL_SCANCODE_LCTRL] = {vk::kControl, 0x1D, false};
    t[SDL_SCANCODE_RCTRL] = {vk::kControl, 0x1D, true};
    t[SDL_SCANCODE_LSHIFT] = {vk::kShift, 0x2A, false};
    t[SDL_SCANCODE_RSHIFT] = {vk::kShift, 0x36, false};
    t[SDL_SCANCODE_LALT] = {vk::kMenu, 0x38, false};
    t[SDL_SCANCODE_RALT] = {vk::kMenu, 0x38, true};
    t[SDL_SCANCODE_LGUI] = {vk::kLWin, 0x5B, true};
    t[SDL_SCANCODE_RGUI] = {vk::kRWin, 0x5C, true};
    return t;
}

// Built at compile time, so a key lookup is a plain array index.
constexpr std::array<Position, SDL_NUM_SCANCODES> kPositions = BuildPositions();

// The keypad with Num Lock off: the cursor block's virtual keys on the keypad's own
// (non-extended) scan codes.
uint32_t KeypadNavigationKey(SDL_Scancode scancode) {
    // Returns 0 for every scancode outside the keypad, which tells TranslateKey to keep the
    // table's key.
    switch (scancode) {
        case SDL_SCANCODE_KP_0:
            return vk::kInsert;
        case SDL_SCANCODE_KP_1:
            return vk::kEnd;
        case SDL_SCANCODE_KP_2:
            return vk::kDown;
        case SDL_SCANCODE_KP_3:
            return vk::kNext;
        case SDL_SCANCODE_KP_4:
            return vk::kLeft;
        case SDL_SCANCODE_KP_5:
            return vk::kClear;
        case SDL_SCANCODE_KP_6:
            return vk::kRight;
        case SDL_SCANCODE_KP_7:
            return vk::kHome;
        case SDL_SCANCODE_KP_8:
            return vk::kUp;
        case SDL_SCANCODE_KP_9:
            return vk::kPrior;
        case SDL_SCANCODE_KP_PERIOD:
            return vk::kDelete;
        default:
            return 0;
    }
}

// Punctuation characters by the virtual key a US layout gives the key that types them,
// so a layout that moves them (Dvorak, the German '+') still names them the same.
uint32_t PunctuationKey(SDL_Keycode keycode) {
    // Returns 0 for characters outside this list; TranslateKey then keeps the key of the physical
    // position.
    switch (keycode) {
        case ';':
            return vk::kOem1;
        case '=':
        case '+':
            return vk::kOemPlus;
        case ',':
            return vk::kOemComma;
        case '-':
            return vk::kOemMinus;
        case '.':
            return vk::kOemPeriod;
        case '/':
            return vk::kOem2;
        case '`':
            return vk::kOem3;
        case '[':
            return vk::kOem4;
        case '\\':
            return vk::kOem5;
        case ']':
            return vk::kOem6;
        case '\'':
            return vk::kOem7;
        default:
            return 0;
    }
}

// Relies on SDL's scancode order: letters then digits from A to 0, and the punctuation keys from
// MINUS to SLASH, a range that includes NONUSHASH.
bool IsTypingArea(SDL_Scancode scancode) {
    return (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_0) ||
           (scancode >= SDL_SCANCODE_MINUS && scancode <= SDL_SCANCODE_SLASH) ||
           scancode == SDL_SCANCODE_NONUSBACKSLASH;
}

}  // namespace

KeyCode TranslateKey(SDL_Scancode scancode, SDL_Keycode keycode, uint16_t mod) {
    // Out-of-range scancodes and positions without an entry both yield an empty KeyCode.
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return {};
    const Position& p = kPositions[scancode];
    KeyCode key{p.vk, p.scan, p.extended};
    if (key.vk == 0) return {};
    // Only the virtual key follows the layout; the scan code and extended flag always stay those
    // of the physical position. Example: where the US Q position types 'a', vk becomes 'A' with
    // that position's scan code.
    if (IsTypingArea(scancode)) {
        const bool digit_row = scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_0;
        if (keycode >= 'a' && keycode <= 'z') {
            key.vk = static_cast<uint32_t>(keycode - 'a' + 'A');
        } else if (keycode >= '0' && keycode <= '9') {
            key.vk = static_cast<uint32_t>(keycode);
        } else if (!digit_row) {
            // The top row stays '0'..'9' on layouts that type symbols there unshifted
            // (AZERTY), as Windows keeps it.
            if (uint32_t punctuation = PunctuationKey(keycode); punctuation != 0) {
                key.vk = punctuation;
            }
        }
    }
    // With Num Lock off, the keypad digits and period become cursor keys but keep their
    // non-extended scan codes; the check runs for every key, and KeypadNavigationKey leaves all
    // others unchanged.
    if ((mod & KMOD_NUM) == 0) {
        if (uint32_t navigation = KeypadNavigationKey(scancode); navigation != 0) {
            key.vk = navigation;
        }
    }
    return key;
}

// True for Alt alone or with Shift; Ctrl+Alt, which TextBecomesChars treats as AltGr, does not
// count.
bool AltContext(uint16_t mod) {
    return (mod & KMOD_ALT) != 0 && (mod & KMOD_CTRL) == 0;
}

// Example: Ctrl+A gives false, so SDL's text is not used and ControlCharForKey supplies the
// character; Alt+A also gives false; plain typing and Ctrl+Alt give true.
bool TextBecomesChars(uint16_t mod) {
    const bool ctrl = (mod & KMOD_CTRL) != 0;
    const bool alt = (mod & KMOD_ALT) != 0;
    return ctrl == alt;  // neither, or both (AltGr as Windows sees it)
}

// Returns 0 when the key makes no character this way, and for any key with Alt down. Escape gives
// 27 with or without Ctrl; Return, Backspace and Tab change with Ctrl, and Ctrl+Tab's 0 means no
// character.
uint8_t ControlCharForKey(const KeyCode& key, uint16_t mod) {
    const bool ctrl = (mod & KMOD_CTRL) != 0;
    const bool alt = (mod & KMOD_ALT) != 0;
    if (alt) return 0;  // WM_SYSCHAR, or AltGr combinations that type nothing here
    switch (key.vk) {
        case vk::kEscape:
            return 27;
        case vk::kReturn:
            return ctrl ? 10 : 13;
        case vk::kBack:
            return ctrl ? 127 : 8;
        case vk::kTab:
            return ctrl ? 0 : 9;
        default:
            break;
    }
    if (!ctrl) return 0;
    // Ctrl with a letter gives its ASCII control code, the letter's place in the alphabet: Ctrl+A
    // 1, Ctrl+C 3, Ctrl+Z 26. The bracket and backslash keys give 27, 28 and 29, every other key
    // 0.
    if (key.vk >= 'A' && key.vk <= 'Z') return static_cast<uint8_t>(key.vk - 'A' + 1);
    switch (key.vk) {
        case vk::kOem4:
            return 27;
        case vk::kOem5:
            return 28;
        case vk::kOem6:
            return 29;
        default:
            return 0;
    }
}

// Alt has no flag in this state and is dropped; a button not in the three masks adds nothing.
uint32_t MouseKeyState(uint32_t sdl_buttons, uint16_t mod) {
    uint32_t mk = 0;
    if (sdl_buttons & SDL_BUTTON_LMASK) mk |= kMkLButton;
    if (sdl_buttons & SDL_BUTTON_RMASK) mk |= kMkRButton;
    if (sdl_buttons & SDL_BUTTON_MMASK) mk |= kMkMButton;
    if (mod & KMOD_SHIFT) mk |= kMkShift;
    if (mod & KMOD_CTRL) mk |= kMkControl;
    return mk;
}

// out needs room for width pixels; the top byte of each palette entry is cleared, so the result is
// 0x00RRGGBB whatever the palette stores there.
void ExpandPaletteRow(const uint8_t* indexes, uint32_t* out, int width,
                      const std::array<uint32_t, 256>& palette) {
    for (int x = 0; x < width; ++x) {
        out[x] = palette[indexes[x]] & 0xFFFFFF;
    }
}

// Converts from Windows-1252 to UTF-8 first, then turns CR LF and a lone CR into LF. Example:
// "a\r\nb\rc" becomes "a\nb\nc". Scanning bytes works after the conversion because UTF-8
// multi-byte sequences never contain the CR byte.
std::string MessageBoxText(const std::string& ansi) {
    const std::string utf8 = Cp1252ToUtf8(ansi);
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
        } else {
            out.push_back(utf8[i]);
        }
    }
    return out;
}

// Escape answers Cancel when the box has it, the single button's id when there is only one, and 0
// otherwise, as for a Yes/No box.
int EscapeAnswer(MessageBoxButtons buttons) {
    const std::span<const int> ids = ButtonIds(buttons);
    if (std::find(ids.begin(), ids.end(), kIdCancel) != ids.end()) return kIdCancel;
    return ids.size() == 1 ? ids[0] : 0;
}

}  // namespace korvel::platform::sdl
