// System variables: read-only values computed when a program reads them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "interp/window.h"
#include "platform/clock.h"

namespace korvel::interp {

namespace {

// Values from /proc/meminfo in bytes (0 when unknown).
struct MemoryStatus {
    uint64_t total = 0;
    uint64_t available = 0;
};

MemoryStatus ReadMemory() {
    MemoryStatus s;
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return s;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb = 0;
        if (std::sscanf(line, "MemTotal: %llu kB", &kb) == 1) s.total = kb * 1024;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) s.available = kb * 1024;
    }
    std::fclose(f);
    return s;
}

// A 32-bit program sees at most 2 GiB of memory.
int32_t Clamp31(uint64_t v) {
    return v > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int32_t>(v);
}

// Numbers with a meaning; every other number reads -1.
bool Listed(int n) {
    if (n < 1 || n > 109) return false;
    if ((n >= 3 && n <= 6) || (n >= 20 && n <= 47)) return false;
    switch (n) {
        case 64:
        case 74:
        case 75:
        case 77:
        case 80:
        case 85:
        case 89:
        case 93:
        case 94:
        case 103:
        case 104:
            return false;
        default:
            return true;
    }
}

int32_t Core(Machine& m, int n) {
    WindowState* w = m.window;
    platform::WindowSystem* ws = w ? w->ws : nullptr;
    const bool mouse = ws && ws->Display().mouse_present;
    switch (n) {
        case 1:
            return w ? w->drawing_width - 1 : 639;
        case 2:
            return w ? w->drawing_height - 1 : 479;
        case 8:
            return mouse ? 1 : 0;
        case 9:
        case 10: {
            if (!mouse) return 0;
            int x = 0, y = 0;
            ws->GetCursorPos(x, y);
            return n == 9 ? x : y;
        }
        case 11:
            return mouse ? w->mouse_buttons : 0;
        case 12:
            return w && w->cursor_visible ? 1 : 0;
        case 18:
            return w && w->key_code != 0 ? 1 : 0;
        case 19: {
            if (!w) return 0;
            int32_t k = w->key_code;
            w->key_code = 0;
            return k;
        }
        case 55:
            return 0;  // no joystick is reported
        case 56:
            return m.clock ? static_cast<int32_t>(m.clock->TickCount()) : 0;
        case 58:
        case 59: {
            if (!m.clock) return 0;
            platform::LocalDateTime t = m.clock->LocalTime();
            return n == 58 ? t.day * 1000000 + t.month * 10000 + t.year
                           : t.hour * 10000 + t.minute * 100 + t.second;
        }
        case 61: {
            MemoryStatus s = ReadMemory();
            if (s.total == 0) return 0;
            uint64_t load = 100 - s.available * 100 / s.total;
            return static_cast<int32_t>(100 - load);
        }
        case 62:
            return Clamp31(ReadMemory().total);
        case 63:
            return Clamp31(ReadMemory().available);
        case 67:
            return 1;
        case 73:
            return m.prog.params.empty() ? 0 : static_cast<int32_t>(m.prog.params.size() - 1);
        case 76:
            return ws && ws->Display().bits_per_pixel > 8 ? 1 : 0;
        case 78:
            return static_cast<int32_t>(m.err.io_error);
        case 84: {
            if (!w) return 0;
            int32_t d = w->double_click ? 1 : 0;
            w->double_click = false;
            return d;
        }
        case 86:
            return 1;
        case 90:
            return ws && ws->HasWindow() ? 1 : 0;
        case 91:
            return w ? w->event_value : 0;
        case 92:
            return w ? w->shift : 0;
        case 95:
            return ws ? ws->Display().width : 0;
        case 96:
            return ws ? ws->Display().height : 0;
        case 97:
            return ws ? ws->Display().desktop_width : 0;
        case 98:
            return ws ? ws->Display().desktop_height : 0;
        case 99:
            return ws ? std::max(1, ws->Display().monitors) : 1;
        default:
            return 0;  // owned by a component that is not present
    }
}

}  // namespace

uint32_t ReadSystemVariable(Machine& m, int number, uint16_t& type) {
    type = kTypeInt;
    if (!Listed(number)) return static_cast<uint32_t>(-1);
    if (auto reader = m.system_variables[number]) return static_cast<uint32_t>(reader(m));
    return static_cast<uint32_t>(Core(m, number));
}

void InstallSystemVariables(Machine& m) {
    m.read_system_variable = ReadSystemVariable;
}

}  // namespace korvel::interp
