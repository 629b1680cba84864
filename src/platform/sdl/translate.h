// Pure translation between SDL and what a Win32 window receives and shows: keys, mouse
// state, client coordinates, palette rows, message box texts and answers. Private to the SDL back
// end; only the back end and its own tests include it (they link SDL themselves), so nothing else
// sees SDL types.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/msgbox.h"

namespace korvel::platform::sdl {

// Windows virtual-key codes the translation produces.
namespace vk {
inline constexpr uint32_t kBack = 0x08;
inline constexpr uint32_t kTab = 0x09;
inline constexpr uint32_t kClear = 0x0C;
inline constexpr uint32_t kReturn = 0x0D;
inline constexpr uint32_t kShift = 0x10;
inline constexpr uint32_t kControl = 0x11;
inline constexpr uint32_t kMenu = 0x12;  // Alt
inline constexpr uint32_t kPause = 0x13;
inline constexpr uint32_t kCapital = 0x14;
inline constexpr uint32_t kEscape = 0x1B;
inline constexpr uint32_t kSpace = 0x20;
inline constexpr uint32_t kPrior = 0x21;  // Page Up
inline constexpr uint32_t kNext = 0x22;   // Page Down
inline constexpr uint32_t kEnd = 0x23;
inline constexpr uint32_t kHome = 0x24;
inline constexpr uint32_t kLeft = 0x25;
inline constexpr uint32_t kUp = 0x26;
inline constexpr uint32_t kRight = 0x27;
inline constexpr uint32_t kDown = 0x28;
inline constexpr uint32_t kSnapshot = 0x2C;
inline constexpr uint32_t kInsert = 0x2D;
inline constexpr uint32_t kDelete = 0x2E;
// '0'..'9' and 'A'..'Z' are their ASCII codes.
inline constexpr uint32_t kLWin = 0x5B;
inline constexpr uint32_t kRWin = 0x5C;
inline constexpr uint32_t kApps = 0x5D;
inline constexpr uint32_t kNumpad0 = 0x60;  // .. kNumpad0 + 9
inline constexpr uint32_t kMultiply = 0x6A;
inline constexpr uint32_t kAdd = 0x6B;
inline constexpr uint32_t kSubtract = 0x6D;
inline constexpr uint32_t kDecimal = 0x6E;
inline constexpr uint32_t kDivide = 0x6F;
inline constexpr uint32_t kF1 = 0x70;  // .. kF1 + 23 for F24
inline constexpr uint32_t kNumLock = 0x90;
inline constexpr uint32_t kScroll = 0x91;
inline constexpr uint32_t kVolumeMute = 0xAD;
inline constexpr uint32_t kVolumeDown = 0xAE;
inline constexpr uint32_t kVolumeUp = 0xAF;
inline constexpr uint32_t kOem1 = 0xBA;  // ;:
inline constexpr uint32_t kOemPlus = 0xBB;
inline constexpr uint32_t kOemComma = 0xBC;
inline constexpr uint32_t kOemMinus = 0xBD;
inline constexpr uint32_t kOemPeriod = 0xBE;
inline constexpr uint32_t kOem2 = 0xBF;    // /?
inline constexpr uint32_t kOem3 = 0xC0;    // `~
inline constexpr uint32_t kOem4 = 0xDB;    // [{
inline constexpr uint32_t kOem5 = 0xDC;    // \|
inline constexpr uint32_t kOem6 = 0xDD;    // ]}
inline constexpr uint32_t kOem7 = 0xDE;    // '"
inline constexpr uint32_t kOem102 = 0xE2;  // the extra key left of Z on ISO keyboards
}  // namespace vk

struct KeyCode {
    uint32_t vk = 0;        // 0: a key Windows has no virtual key for; not posted
    uint8_t scan = 0;       // PC set-1 make code without the E0 prefix
    bool extended = false;  // the E0 prefix: bit 24 of the key lparam
};

// The key as Windows reports it. The scan code follows the physical position (SDL
// scancodes are positions too); the virtual key follows the layout for letters and
// digits, as Windows' does, and the position for everything else. The keypad gives
// VK_NUMPAD* with Num Lock on and the cursor-block keys (without the extended bit) with
// it off.
KeyCode TranslateKey(SDL_Scancode scancode, SDL_Keycode keycode, uint16_t mod);

// Alt held without Ctrl: Windows would send WM_SYSKEYDOWN/WM_SYSCHAR, which we post as
// key messages with the Alt-context bit and no characters. Ctrl+Alt together is AltGr
// on many layouts and types characters normally.
bool AltContext(uint16_t mod);

// The characters Windows posts as WM_CHAR for a key down that SDL's text input leaves
// out (it reports printable text only): Escape 27, Enter 13 (Ctrl+Enter 10), Backspace
// 8 (Ctrl+Backspace 127), Tab 9, Ctrl+A..Ctrl+Z 1..26, Ctrl+[ \ ] 27..29. 0 for none.
uint8_t ControlCharForKey(const KeyCode& key, uint16_t mod);

// Whether printable text typed with these modifiers becomes WM_CHAR. Ctrl alone makes
// Windows produce control characters only (Ctrl+1 types nothing), and Alt alone makes
// WM_SYSCHAR; on X11, AltGr arrives as its own mode modifier, not as Ctrl+Alt.
bool TextBecomesChars(uint16_t mod);

// MK_* word of a mouse message from the buttons held (SDL_BUTTON masks) and modifiers.
uint32_t MouseKeyState(uint32_t sdl_buttons, uint16_t mod);

// Window pixels to client pixels: floor division, so a position left of or above the
// window (a grabbed or captured mouse) stays negative instead of rounding to 0.
constexpr int ToClient(int window_pixels, int scale) {
    return window_pixels >= 0 ? window_pixels / scale : -((-window_pixels + scale - 1) / scale);
}

// Start of a window `size` long on a display span [start, start + length): unchanged when
// the window fits where it is, moved back inside when it crosses an edge, at the span's
// start when it is longer than the span.
constexpr int KeepOnDisplay(int pos, int size, int start, int length) {
    if (pos + size > start + length) pos = start + length - size;
    return pos < start ? start : pos;
}

// One framebuffer row of palette indexes into 0x00RRGGBB texture pixels.
void ExpandPaletteRow(const uint8_t* indexes, uint32_t* out, int width,
                      const std::array<uint32_t, 256>& palette);

// A message box text for SDL: Windows-1252 to UTF-8, and CR LF (or a lone CR) to LF,
// since SDL breaks lines on LF only and would show the CR as a box or drop it.
std::string MessageBoxText(const std::string& ansi);

// The answer Escape (or closing the box) gives: Cancel where the box has one, OK in a
// box with only OK, as Windows does; 0 for the boxes Windows cannot dismiss without a
// choice (Yes/No, Abort/Retry/Ignore).
int EscapeAnswer(MessageBoxButtons buttons);

}  // namespace korvel::platform::sdl
