// Named keys as Windows reports them: virtual-key code, PC set-1 scan code, whether the
// key is in the extended block, and the character a press produces (0 for none). Used
// by the headless event scripts; the SDL back end has its own translation from SDL codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel::platform {

struct KeyInfo {
    uint16_t vk = 0;
    uint8_t scan = 0;
    bool extended = false;
    uint8_t ch = 0;  // Windows-1252 character of a plain press, 0 for none
};

// Win32 virtual-key codes used across the platform layer.
enum : uint16_t {
    kVkBack = 0x08,
    kVkTab = 0x09,
    kVkReturn = 0x0D,
    kVkShift = 0x10,
    kVkControl = 0x11,
    kVkMenu = 0x12,
    kVkPause = 0x13,
    kVkEscape = 0x1B,
    kVkSpace = 0x20,
    kVkPrior = 0x21,
    kVkNext = 0x22,
    kVkEnd = 0x23,
    kVkHome = 0x24,
    kVkLeft = 0x25,
    kVkUp = 0x26,
    kVkRight = 0x27,
    kVkDown = 0x28,
    kVkInsert = 0x2D,
    kVkDelete = 0x2E,
    kVkF1 = 0x70,
};

// Looks a key up by name (ESC, RET, ENTER, HOME, END, PGUP, PGDN, INS, DEL, LEFT, RIGHT,
// UP, DOWN, F1..F12, BACKSP, TAB, SPACE, PAUSE, SHIFT, CTRL, ALT; any letter case) or
// by a single character (letters, digits, punctuation of the US layout).
std::optional<KeyInfo> KeyByName(std::string_view name);

}  // namespace korvel::platform
