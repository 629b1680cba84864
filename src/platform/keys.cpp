/*
 * Resolves key names and single characters to KeyInfo. A one-character name is looked up in the
 * US-layout character table, and an F followed by digits is computed. Any other name is
 * upper-cased and matched against the named table, and an unknown name yields nullopt.
 */
#include "platform/keys.h"

#include <cctype>
#include <charconv>
#include <string>

namespace korvel::platform {

namespace {

// One spelling of a named key; several spellings can carry the same KeyInfo, such as ESC and
// ESCAPE.
struct Named {
    const char* name;
    KeyInfo key;
};

// Entries are compared against the upper-cased name, so each must be written in capitals to be
// found.
constexpr Named kNamed[] = {
    {"ESC", {kVkEscape, 0x01, false, 27}},    {"ESCAPE", {kVkEscape, 0x01, false, 27}},
    {"RET", {kVkReturn, 0x1C, false, 13}},    {"ENTER", {kVkReturn, 0x1C, false, 13}},
    {"RETURN", {kVkReturn, 0x1C, false, 13}}, {"BACKSP", {kVkBack, 0x0E, false, 8}},
    {"BACKSPACE", {kVkBack, 0x0E, false, 8}}, {"TAB", {kVkTab, 0x0F, false, 9}},
    {"SPACE", {kVkSpace, 0x39, false, ' '}},  {"HOME", {kVkHome, 0x47, true, 0}},
    {"END", {kVkEnd, 0x4F, true, 0}},         {"PGUP", {kVkPrior, 0x49, true, 0}},
    {"PGDN", {kVkNext, 0x51, true, 0}},       {"INS", {kVkInsert, 0x52, true, 0}},
    {"DEL", {kVkDelete, 0x53, true, 0}},      {"LEFT", {kVkLeft, 0x4B, true, 0}},
    {"RIGHT", {kVkRight, 0x4D, true, 0}},     {"UP", {kVkUp, 0x48, true, 0}},
    {"DOWN", {kVkDown, 0x50, true, 0}},       {"PAUSE", {kVkPause, 0x45, false, 0}},
    {"SHIFT", {kVkShift, 0x2A, false, 0}},    {"CTRL", {kVkControl, 0x1D, false, 0}},
    {"ALT", {kVkMenu, 0x38, false, 0}},
};

// Scan codes of the main block in US layout order, for single characters.
struct CharKey {
    // Both characters of a row share one key: the unshifted and the shifted character map to the
    // same virtual-key code and set-1 scan code.
    char lower, upper;
    uint16_t vk;
    uint8_t scan;
};
constexpr CharKey kChars[] = {
    {'1', '!', '1', 0x02},   {'2', '@', '2', 0x03},   {'3', '#', '3', 0x04},
    {'4', '$', '4', 0x05},   {'5', '%', '5', 0x06},   {'6', '^', '6', 0x07},
    {'7', '&', '7', 0x08},   {'8', '*', '8', 0x09},   {'9', '(', '9', 0x0A},
    {'0', ')', '0', 0x0B},   {'-', '_', 0xBD, 0x0C},  {'=', '+', 0xBB, 0x0D},
    {'q', 'Q', 'Q', 0x10},   {'w', 'W', 'W', 0x11},   {'e', 'E', 'E', 0x12},
    {'r', 'R', 'R', 0x13},   {'t', 'T', 'T', 0x14},   {'y', 'Y', 'Y', 0x15},
    {'u', 'U', 'U', 0x16},   {'i', 'I', 'I', 0x17},   {'o', 'O', 'O', 0x18},
    {'p', 'P', 'P', 0x19},   {'[', '{', 0xDB, 0x1A},  {']', '}', 0xDD, 0x1B},
    {'a', 'A', 'A', 0x1E},   {'s', 'S', 'S', 0x1F},   {'d', 'D', 'D', 0x20},
    {'f', 'F', 'F', 0x21},   {'g', 'G', 'G', 0x22},   {'h', 'H', 'H', 0x23},
    {'j', 'J', 'J', 0x24},   {'k', 'K', 'K', 0x25},   {'l', 'L', 'L', 0x26},
    {';', ':', 0xBA, 0x27},  {'\'', '"', 0xDE, 0x28}, {'`', '~', 0xC0, 0x29},
    {'\\', '|', 0xDC, 0x2B}, {'z', 'Z', 'Z', 0x2C},   {'x', 'X', 'X', 0x2D},
    {'c', 'C', 'C', 0x2E},   {'v', 'V', 'V', 0x2F},   {'b', 'B', 'B', 0x30},
    {'n', 'N', 'N', 0x31},   {'m', 'M', 'M', 0x32},   {',', '<', 0xBC, 0x33},
    {'.', '>', 0xBE, 0x34},  {'/', '?', 0xBF, 0x35},  {' ', ' ', kVkSpace, 0x39},
};

}  // namespace

std::optional<KeyInfo> KeyByName(std::string_view name) {
    // Single characters are matched as given, without upper-casing. Both 'q' and 'Q' hit the same
    // row, and ch is the character itself, so 'Q' gives vk 'Q', scan 0x10, ch 'Q'. A lone "F" also
    // lands here as the letter key.
    if (name.size() == 1) {
        char c = name[0];
        for (const auto& k : kChars) {
            if (k.lower == c || k.upper == c) {
                return KeyInfo{k.vk, k.scan, false, static_cast<uint8_t>(c)};
            }
        }
        // Characters outside the US layout (umlauts...) have no key of their own here;
        // they arrive as characters only.
        return KeyInfo{0, 0, false, static_cast<uint8_t>(c)};
    }
    std::string upper(name);
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only the F-plus-digit form is parsed here; a name like "FOO" skips this and is looked up in
    // kNamed.
    if (upper.size() >= 2 && upper[0] == 'F' &&
        std::isdigit(static_cast<unsigned char>(upper[1]))) {
        // The whole rest is the number: "F1X" is no key, and a long run of digits no crash.
        int n = 0;
        const char* end = upper.data() + upper.size();
        const auto [stop, ec] = std::from_chars(upper.data() + 1, end, n);
        // Out-of-range numbers such as F0 or F13, trailing characters and overflow all fall
        // through to the named table, which has no such entry, so the result is nullopt.
        if (ec == std::errc() && stop == end && n >= 1 && n <= 12) {
            // F1..F10 scan 0x3B..0x44; F11 0x57, F12 0x58.
            uint8_t scan =
                n <= 10 ? static_cast<uint8_t>(0x3A + n) : static_cast<uint8_t>(0x56 + n - 10);
            // Worked values: F5 gives scan 0x3A + 5 = 0x3F and vk kVkF1 + 4; F11 gives scan 0x56 +
            // 1 = 0x57.
            return KeyInfo{static_cast<uint16_t>(kVkF1 + n - 1), scan, false, 0};
        }
    }
    for (const auto& k : kNamed) {
        if (upper == k.name) return k.key;
    }
    return std::nullopt;
}

}  // namespace korvel::platform
