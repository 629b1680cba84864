// System variables: read-only values computed when a program reads them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "interp/core.h"
#include "interp/window.h"
#include "platform/clock.h"
#include "progfile/sysvars.h"

namespace korvel::interp {

namespace {

using progfile::SysVar;

// Values from /proc/meminfo in bytes (0 when unknown).
struct MemoryStatus {
    // Both sizes stay 0 when the file cannot be opened or lacks that key, and the memory variables
    // below then read 0.
    uint64_t total = 0;
    uint64_t available = 0;
};

// Opens and scans /proc/meminfo again on every call, so each memory variable reads a fresh value.
// Lines matching neither key are skipped, and kB counts become bytes by multiplying by 1024.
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
    // Values above 0x7FFFFFFF saturate; a 3 GiB total (3221225472 bytes) reads as 2147483647.
    return v > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int32_t>(v);
}

// Built-in value of system variable `n` when no reader is registered for it. Without a window
// state, the drawing size falls back to 640x480 and most other variables read 0.
int32_t Core(Machine& m, int n) {
    WindowState* w = m.window;
    platform::WindowSystem* ws = w ? w->ws : nullptr;
    const bool mouse = ws && ws->Display().mouse_present;
    const SysVar v = static_cast<SysVar>(n);
    switch (v) {
        case SysVar::XMAX:
            // Last usable coordinate, one less than the size: a drawing 800 wide gives 799.
            return w ? w->drawing_width - 1 : 639;
        case SysVar::YMAX:
            return w ? w->drawing_height - 1 : 479;
        case SysVar::MOUSE:
            return mouse ? 1 : 0;
        case SysVar::MOUSEX:
        case SysVar::MOUSEY: {
            if (!mouse) return 0;
            int x = 0, y = 0;
            ws->GetCursorPos(x, y);
            return v == SysVar::MOUSEX ? x : y;
        }
        case SysVar::MOUSEK:
            return mouse ? w->mouse_buttons : 0;
        case SysVar::MCURS:
            return w && w->cursor_visible ? 1 : 0;
        case SysVar::KEYPRESSED:
            return w && w->key_code != 0 ? 1 : 0;
        case SysVar::READKEY: {
            if (!w) return 0;
            int32_t k = w->key_code;
            // Reading consumes the key, so the next READKEY returns 0 until another key arrives.
            // KEYPRESSED only looks at it.
            w->key_code = 0;
            return k;
        }
        case SysVar::JOY:
            return 0;  // no joystick is reported
        case SysVar::SYSTIME:
            return m.clock ? static_cast<int32_t>(m.clock->TickCount()) : 0;
        case SysVar::DATE:
        case SysVar::TIME: {
            if (!m.clock) return 0;
            platform::LocalDateTime t = m.clock->LocalTime();
            // Packed into decimal digits: DATE as day, month, year; TIME as hhmmss, so 13:45:07
            // reads 134507.
            return v == SysVar::DATE ? t.day * 1000000 + t.month * 10000 + t.year
                                     : t.hour * 10000 + t.minute * 100 + t.second;
        }
        case SysVar::EMSSIZE: {
            MemoryStatus s = ReadMemory();
            if (s.total == 0) return 0;
            // Integer division makes this the available share in whole percent: 3 GiB free of 8
            // gives 300/8 = 37, load 63, result 37.
            uint64_t load = 100 - s.available * 100 / s.total;
            return static_cast<int32_t>(100 - load);
        }
        case SysVar::XMSSIZE:
            return Clamp31(ReadMemory().total);
        case SysVar::MEMSIZE:
            return Clamp31(ReadMemory().available);
        case SysVar::STARTTRACK:
            return 1;
        case SysVar::PARAMCOUNT:
            // The first entry is not counted, and an empty list gives 0 rather than -1.
            return m.prog.params.empty() ? 0 : static_cast<int32_t>(m.prog.params.size() - 1);
        case SysVar::HICOLOR:
            return ws && ws->Display().bits_per_pixel > 8 ? 1 : 0;
        case SysVar::IOERROR:
            return static_cast<int32_t>(m.err.io_error);
        case SysVar::DBLCLK: {
            if (!w) return 0;
            int32_t d = w->double_click ? 1 : 0;
            // Cleared on read, like READKEY, so each double click is reported once.
            w->double_click = false;
            return d;
        }
        case SysVar::WINDOWS:
            return 1;
        case SysVar::MAINWINDOW:
            return ws && ws->HasWindow() ? 1 : 0;
        case SysVar::USERMSG:
            return w ? w->event_value : 0;
        case SysVar::SKEY:
            return w ? w->shift : 0;
        case SysVar::SCREENX:
            return ws ? ws->Display().width : 0;
        case SysVar::SCREENY:
            return ws ? ws->Display().height : 0;
        // The screen saver never asks for the virtual desktop: these read 0 there.
        case SysVar::DESKTOPX:
            return ws && !m.screen_saver ? ws->Display().desktop_width : 0;
        case SysVar::DESKTOPY:
            return ws && !m.screen_saver ? ws->Display().desktop_height : 0;
        case SysVar::MONITORS:
            // Reports at least one monitor whenever there is a display, and 1 without a window
            // system.
            return m.screen_saver ? 0 : ws ? std::max(1, ws->Display().monitors) : 1;
        default:
            return 0;  // owned by a component that is not present
    }
}

}  // namespace

// Keeps the reader table exactly as long as the variable list, so each variable number has its own
// reader slot.
static_assert(std::tuple_size_v<decltype(Machine::system_variables)> == progfile::kSysVarCount);

// The type is always integer. A number with no value yields all bits set (-1), and a registered
// reader takes precedence over Core.
uint32_t ReadSystemVariable(Machine& m, int number, uint16_t& type) {
    type = kTypeInt;
    if (!progfile::SysVarHasValue(number)) return static_cast<uint32_t>(-1);
    if (auto reader = m.system_variables[number]) return static_cast<uint32_t>(reader(m));
    return static_cast<uint32_t>(Core(m, number));
}

}  // namespace korvel::interp
