#include "compiler/tables.h"

#include <string>
#include <unordered_map>

#include "progfile/opcodes.h"

namespace korvel::compiler {

namespace {

constexpr int kLabelCommand = 70;
constexpr int kAssignment = 346;
constexpr int kLastCommand = 350;

// One name per system variable number 1..109; empty where the number has no name.
constexpr std::string_view kSystemVariables[] = {
    "",  // 0
    "XMAX",
    "YMAX",
    "ON",
    "OFF",
    "TRUE",
    "FALSE",
    "BLASTER",
    "MOUSE",
    "MOUSEX",
    "MOUSEY",
    "MOUSEK",
    "MCURS",  // 1..12
    "WINX",
    "WINY",
    "DBENTRY",
    "DBCTR",
    "DBVALID",
    "KEYPRESSED",
    "READKEY",  // 13..19
    "ESC",
    "RET",
    "HOME",
    "END",
    "PGUP",
    "PGDN",
    "INS",
    "DEL",
    "LEFT",
    "RIGHT",
    "UP",
    "DOWN",
    "F1",
    "F2",
    "F3",
    "F4",
    "F5",
    "F6",
    "F7",
    "F8",
    "F9",
    "F10",
    "F11",
    "F12",
    "BACKSP",
    "TAB",
    "STAB",  // 20..46
    "",      // 47
    "MOVIEX",
    "MOVIEY",
    "JOY1X",
    "JOY1Y",
    "JOY2X",
    "JOY2Y",
    "JOYK",
    "JOY",
    "SYSTIME",
    "LINCTR",
    "DATE",
    "TIME",
    "SOUNDFLG",
    "EMSSIZE",
    "XMSSIZE",
    "MEMSIZE",
    "ERRORLEVEL",
    "CDDRIVES",
    "CDAUDIO",  // 48..66
    "STARTTRACK",
    "ENDTRACK",
    "AMINUTE",
    "ASECOND",
    "VCOLOR",
    "BCOLOR",
    "PARAMCOUNT",
    "ENVCOUNT",
    "COMPORTS",
    "HICOLOR",
    "PRNSTATUS",
    "IOERROR",
    "DBFIELDS",
    "CDCHANGED",
    "CDOPENED",
    "CDINDRIVE",
    "BUTTONRESULT",
    "DBLCLK",  // 67..84
    "",        // 85
    "WINDOWS",
    "MCIERR",
    "MVPLAYING",
    "FPLAYING",
    "MAINWINDOW",
    "USERMSG",
    "SKEY",  // 86..92
    "",
    "",  // 93, 94
    "SCREENX",
    "SCREENY",
    "DESKTOPX",
    "DESKTOPY",
    "MONITORS",
    "MIDIOUTDEVCOUNT",
    "MIDIINDEVCOUNT",
    "MIDIERROR",  // 95..102
    "",
    "",  // 103, 104
    "MOVIEXVIS",
    "MOVIEYVIS",
    "MOVIEFRAMES",
    "MOVIEPOSITION",
    "MOVIEFRAMERATE",  // 105..109
};
static_assert(sizeof(kSystemVariables) / sizeof(kSystemVariables[0]) == 110);

constexpr Builtin kBuiltins[] = {
    {1, kTypeString, {1}, 1, false},
    {2, kTypeString, {3, 1}, 2, false},
    {3, kTypeChar, {1}, 1, false},
    {4, kTypeString, {12, 1, 1}, 3, false},
    {5, kTypeString, {1, 1}, 2, false},
    {6, kTypeString, {1, 1}, 2, false},
    {7, kTypeString, {12}, 1, false},
    {8, kTypeString, {4}, 1, false},
    {9, kTypeString, {12}, 1, false},
    {10, kTypeInt, {12}, 1, false},
    {11, kTypeInt, {12}, 1, false},
    {12, kTypeInt, {1}, 1, false},
    {13, kTypeInt, {1}, 1, false},
    {14, kTypeInt, {1}, 1, false},
    {15, kTypeInt, {1}, 1, false},
    {16, kTypeInt, {1, 1}, 2, false},
    {17, kTypeInt, {3}, 1, false},
    {18, kTypeInt, {3}, 1, false},
    {19, kTypeFloat, {3}, 1, false},
    {20, kTypeFloat, {3}, 1, false},
    {21, 3, {3}, 1, false},
    {22, 3, {3}, 1, false},
    {23, 3, {3}, 1, false},
    {24, kTypeFloat, {3}, 1, false},
    {25, kTypeFloat, {3}, 1, false},
    {26, kTypeFloat, {3}, 1, false},
    {27, kTypeFloat, {2}, 1, false},
    {28, kTypeFloat, {2}, 1, false},
    {29, kTypeFloat, {3}, 1, false},
    {30, kTypeFloat, {3}, 1, false},
    {31, kTypeFloat, {3}, 1, false},
    {32, kTypeFloat, {3}, 1, false},
    {33, kTypeInt, {1, 1}, 2, false},
    {34, kTypeInt, {1, 1}, 2, false},
    {35, kTypeInt, {1}, 1, false},
    {36, kTypeInt, {1}, 1, false},
    {37, kTypeInt, {1, 1, 1}, 3, false},
    {38, 3, {3}, 1, false},
    {39, kTypeInt, {0}, 1, true},
    {40, kTypeInt, {12}, 1, false},
};

constexpr std::string_view kBuiltinNames[] = {
    "",         "PARAMSTR",    "STR",         "CHR",        "MID",      "HEX",
    "BIN",      "GETFILENAME", "GETFILEPATH", "GETFILEEXT", "LEN",      "ASC",
    "HI",       "LO",          "HIWORD",      "LOWORD",     "MAKELONG", "ROUND",
    "TRUNC",    "INT",         "FRAC",        "SQR",        "SQRT",     "ABS",
    "SIN",      "COS",         "TAN",         "ASIN",       "ACOS",     "ATAN",
    "EXP",      "LN",          "LG",          "MAX",        "MIN",      "DISKFREE",
    "DISKSIZE", "RGB",         "SGN",         "STARTFSEL",  "FILESIZE",
};
static_assert(sizeof(kBuiltinNames) / sizeof(kBuiltinNames[0]) == 41);

template <typename Fill>
std::unordered_map<std::string, int> MakeIndex(Fill fill) {
    std::unordered_map<std::string, int> m;
    fill(m);
    return m;
}

int Find(const std::unordered_map<std::string, int>& m, std::string_view key) {
    auto it = m.find(std::string(key));
    return it == m.end() ? 0 : it->second;
}

}  // namespace

int CommandNumber(std::string_view upper_word) {
    static const auto index = MakeIndex([](auto& m) {
        for (int n = 1; n <= kLastCommand; ++n) {
            const auto& op = progfile::kOpTable[n];
            if (n == kLabelCommand || n == kAssignment || !op.has_keyword()) continue;
            m.emplace(op.keyword, n);
        }
    });
    return Find(index, upper_word);
}

int SystemVariableNumber(std::string_view upper_name) {
    static const auto index = MakeIndex([](auto& m) {
        for (int n = 1; n < 110; ++n) {
            if (!kSystemVariables[n].empty()) m.emplace(kSystemVariables[n], n);
        }
    });
    return Find(index, upper_name);
}

int KeyCode(int v) {
    static constexpr int kCodes[] = {0x1B,   0x0D,   0x4700, 0x4F00, 0x4900, 0x5100, 0x5200,
                                     0x5300, 0x4B00, 0x4D00, 0x4800, 0x5000, 0x3B00, 0x3C00,
                                     0x3D00, 0x3E00, 0x3F00, 0x4000, 0x4100, 0x4200, 0x4300,
                                     0x4400, 0x8500, 0x8600, 0x08,   0x09,   0x0F00};
    if (v >= 20 && v <= 46) return kCodes[v - 20];
    return -1;
}

int SwitchValue(int v) {
    switch (v) {
        case 3:
        case 5:
            return 1;
        case 4:
        case 6:
            return 0;
        default:
            return -1;
    }
}

const Builtin* FindBuiltin(std::string_view upper_name) {
    static const auto index = MakeIndex([](auto& m) {
        for (int n = 1; n <= 40; ++n)
            m.emplace(kBuiltinNames[n], n);
    });
    int n = Find(index, upper_name);
    return n ? &kBuiltins[n - 1] : nullptr;
}

}  // namespace korvel::compiler
