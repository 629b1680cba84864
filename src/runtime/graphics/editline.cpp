// EDITLINE: a one-line input field of fixed length on the drawing surface, edited with
// the keys of the host window while messages keep flowing.
#include <algorithm>
#include <cstdint>
#include <string>

#include "common/codepage.h"
#include "interp/core.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "interp/window.h"
#include "runtime/graphics/state.h"
#include "runtime/graphics/text_state.h"

namespace korvel::graphics {

using interp::Machine;

namespace {

constexpr uint16_t kKeyBackspace = 8;
constexpr uint16_t kKeyEnter = 13;
constexpr uint16_t kKeyEscape = 27;
constexpr int kScanHome = 71;
constexpr int kScanLeft = 75;
constexpr int kScanRight = 77;
constexpr int kScanEnd = 79;
constexpr int kScanDelete = 83;
constexpr int kCaretWidth = 2;

enum Mode { kAny = 0, kUpper = 1, kInteger = 2, kReal = 3 };

bool Allowed(int mode, uint8_t c) {
    const bool digit = c >= '0' && c <= '9';
    switch (mode) {
        case kInteger:
            return digit || c == '$' || c == '+' || c == '-';
        case kReal:
            return digit || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e';
        default:
            return true;
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// An integer as Pascal's Val reads one: leading blanks, an optional sign, decimal digits
// or '$' and hex digits, nothing after them. 0 when it converts, else the 1-based position
// of the first character that does not fit (one past the end when the text stops early).
uint32_t IntegerErrorPosition(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    }
    const int64_t limit = negative ? int64_t{INT32_MAX} + 1 : INT32_MAX;
    int64_t value = 0;
    size_t digits = 0;
    for (; i < s.size(); ++i, ++digits) {
        const int d = base == 16 ? HexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (d < 0) break;
        value = value * base + d;
        // Hex reads the full 32 bits, as a typed-in "$FFFFFFFF" means -1.
        if (value > (base == 16 ? int64_t{UINT32_MAX} : limit)) return static_cast<uint32_t>(i + 1);
    }
    if (digits == 0 || i != s.size()) return static_cast<uint32_t>(i + 1);
    return 0;
}

// Blanks off both ends; `lead` says how many went from the front.
std::string_view TrimBlanks(std::string_view s, size_t& lead) {
    lead = 0;
    while (lead < s.size() && s[lead] == ' ')
        ++lead;
    size_t end = s.size();
    while (end > lead && s[end - 1] == ' ')
        --end;
    return s.substr(lead, end - lead);
}

struct Field {
    explicit Field(Machine& machine) : m(machine) {}

    Machine& m;
    int x = 0, y = 0;
    int mode = 0;
    std::string text;  // always `length` characters
    size_t length = 0;
    size_t c = 1;        // cursor, 1-based
    int right_edge = 0;  // rightmost pixel column the field has reached

    void Pad() { text.resize(length, ' '); }

    size_t AfterLastNonBlank() const {
        const size_t last = text.find_last_not_of(' ');
        return last == std::string::npos ? 1 : last + 2;
    }

    int CursorX() { return x + TextWidth(m, std::string_view(text).substr(0, c - 1)); }

    void Redraw() {
        ShowCaret(m, false);
        const int left = CursorX();
        right_edge = std::max(right_edge, x + TextWidth(m, text) - 1);
        const FontRecord* rec = Text(m).Current();
        const gdi::Color back = rec ? rec->back_color : DrawDc(m).bk_color();
        const int line = rec ? rec->line_height : FontHeight(m);
        if (right_edge >= left) {
            DrawDc(m).FillRect(gdi::Rect{left, y, right_edge + 1, y + line},
                               gdi::Brush::Solid(back));
        }
        DrawText(m, x, y, text);
        MoveCaret(m, CursorX() - 1, y);
        ShowCaret(m, true);
        DrawingDone(m);
    }

    // Enter in a numeric mode: true when the text converts; else the cursor goes to the
    // character that does not.
    bool Converts() {
        size_t lead = 0;
        const std::string_view trimmed = TrimBlanks(text, lead);
        uint32_t bad = 0;
        if (mode == kInteger) {
            bad = IntegerErrorPosition(trimmed);
        } else {
            double v = 0;
            bad = interp::ParseDecimal(trimmed, v);
        }
        if (bad == 0) return true;
        // The position counts in the trimmed text; the field still has its leading blanks.
        c = std::clamp<size_t>(bad + lead, 1, length + 1);
        return false;
    }

    // One key; true when it ends the input.
    bool Key(uint16_t key) {
        if (key >= 0x100) {
            switch (key >> 8) {
                case kScanHome:
                    c = 1;
                    break;
                case kScanLeft:
                    if (c > 1) --c;
                    break;
                case kScanRight:
                    if (c <= length) ++c;
                    break;
                case kScanEnd:
                    c = AfterLastNonBlank();
                    break;
                case kScanDelete:
                    if (c <= length) {
                        text.erase(c - 1, 1);
                        Pad();
                    }
                    break;
                default:
                    return false;
            }
            return false;
        }
        if (key == kKeyEscape) return true;
        if (key == kKeyEnter) return mode == kAny || mode == kUpper || Converts();
        if (key == kKeyBackspace) {
            if (c >= 2) {
                text.erase(c - 2, 1);
                Pad();
                --c;
            }
            return false;
        }
        if (key < 32 || c > length) return false;
        uint8_t ch = static_cast<uint8_t>(key);
        if (!Allowed(mode, ch)) return false;
        if (mode == kUpper) ch = AnsiToUpper(ch);
        text.insert(c - 1, 1, static_cast<char>(ch));
        text.resize(length);
        ++c;
        return false;
    }
};

// Takes and dispatches window messages until a key arrives. A quit message, or the run
// ending meanwhile (the window closed, Escape with user break on), counts as Escape.
uint16_t NextKey(Machine& m) {
    interp::WindowState* w = m.window;
    if (!w || !m.host) return kKeyEscape;
    w->key_code = 0;
    platform::Message msg;
    for (;;) {
        if (!m.running()) return kKeyEscape;
        if (m.queue.Peek(msg, true)) {
            if (msg.type == platform::MessageType::kQuit) {
                interp::Stop(m);
                return kKeyEscape;
            }
            m.host->DispatchMessage(m, msg);
            if (w->key_code != 0 && m.running()) return w->key_code;
            continue;
        }
        m.host->Idle(m);
    }
}

}  // namespace

void OpEditLine(Machine& m) {
    const int x = interp::ReadInt(m);
    const int y = interp::ReadInt(m);
    const int mode = interp::ReadIntClamped(m, 0, 3);
    // The string variable is both the initial text and the result.
    CountedString initial;
    const uint32_t start = m.code.op;
    interp::ReadString(m, initial);
    const uint32_t end = m.code.op;
    m.code.op = start;
    const interp::Ref target = interp::ReadStringTarget(m);
    m.code.op = end;

    Field f(m);
    f.x = x;
    f.y = y;
    f.mode = mode;
    f.text = initial.str();
    f.length = f.text.size();
    uint16_t key = kKeyEscape;
    if (f.length > 0) {
        f.c = f.AfterLastNonBlank();
        f.right_edge = x + TextWidth(m, f.text) - 1;
        const int height = FontHeight(m);
        CreateCaret(m, kCaretWidth, height > 0 ? height : LineStep(m));
        for (;;) {
            f.Redraw();
            key = NextKey(m);
            if (f.Key(key)) break;
        }
        DestroyCaret(m);
    }
    interp::StoreString(m, f.text, target);
    if (m.window) m.window->key_code = key;
}

}  // namespace korvel::graphics
