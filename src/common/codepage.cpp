#include "common/codepage.h"

#include <array>
#include <cstddef>

namespace korvel {
namespace {

// Windows-1252 0x80..0x9F. The rest of the upper half is Latin-1 and maps to itself; the
// five holes keep their C1 control so the page is a bijection onto its code points.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

// OEM 850 0x80..0xFF. The lower half is ASCII: the DOS glyphs some fonts show for the
// control codes (smileys, arrows) are not characters of the page, so 0x00..0x1F and 0x7F
// stay control codes, as the console's conversion treats them.
constexpr char16_t kCp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80 Ç ü é â ä à å ç
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88 ê ë è ï î ì Ä Å
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90 É æ Æ ô ö ò û ù
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98 ÿ Ö Ü ø £ Ø × ƒ
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0 á í ó ú ñ Ñ ª º
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8 ¿ ® ¬ ½ ¼ ¡ « »
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0 ░ ▒ ▓ │ ┤ Á Â À
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8 © ╣ ║ ╗ ╝ ¢ ¥ ┐
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0 └ ┴ ┬ ├ ─ ┼ ã Ã
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8 ╚ ╔ ╩ ╦ ╠ ═ ╬ ¤
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0 ð Ð Ê Ë È ı Í Î
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8 Ï ┘ ┌ █ ▄ ¦ Ì ▀
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0 Ó ß Ô Ò õ Õ µ þ
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8 Þ Ú Û Ù ý Ý ¯ ´
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0 SHY ± ‗ ¾ ¶ § ÷ ¸
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8 ° ¨ · ¹ ³ ² ■ NBSP
};

struct BestFit {
    char16_t cp;
    uint8_t byte;
};

// OEM characters the ANSI page lacks. These are the stand-ins Windows' own best-fit table
// for 1252 picks, so text converted here looks the way it did under ASCIITOANSI there:
// lines become '-', corners and crossings '+', vertical strokes and solid blocks the
// broken bar.
constexpr BestFit kAnsiBestFit[] = {
    {0x0131, 'i'},   // ı dotless i
    {0x2017, '='},   // ‗ double low line
    {0x2500, '-'},   // ─
    {0x2502, 0xA6},  // │
    {0x250C, '+'},   // ┌
    {0x2510, '+'},   // ┐
    {0x2514, '+'},   // └
    {0x2518, '+'},   // ┘
    {0x251C, '+'},   // ├
    {0x2524, 0xA6},  // ┤
    {0x252C, '-'},   // ┬
    {0x2534, '-'},   // ┴
    {0x253C, '+'},   // ┼
    {0x2550, '-'},   // ═
    {0x2551, 0xA6},  // ║
    {0x2554, '+'},   // ╔
    {0x2557, '+'},   // ╗
    {0x255A, '+'},   // ╚
    {0x255D, '+'},   // ╝
    {0x2560, 0xA6},  // ╠
    {0x2563, 0xA6},  // ╣
    {0x2566, '-'},   // ╦
    {0x2569, '-'},   // ╩
    {0x256C, '+'},   // ╬
    {0x2580, 0xAF},  // ▀ upper half block -> macron
    {0x2584, '_'},   // ▄ lower half block
    {0x2588, 0xA6},  // █
    {0x2591, 0xA6},  // ░
    {0x2592, 0xA6},  // ▒
    {0x2593, 0xA6},  // ▓
    {0x25A0, 0xA6},  // ■
};

// ANSI characters the OEM page lacks: typographic punctuation falls back to its ASCII
// form, letters lose their diacritic, the bullet becomes the middle dot (0xFA) rather
// than the control code 0x07 some DOS fonts drew it with.
constexpr BestFit kOemBestFit[] = {
    {0x20AC, 'E'},   // €
    {0x201A, ','},   // ‚
    {0x201E, '"'},   // „
    {0x2026, '.'},   // …
    {0x2020, '+'},   // †
    {0x2021, '+'},   // ‡
    {0x02C6, '^'},   // ˆ
    {0x2030, '%'},   // ‰
    {0x0160, 'S'},   // Š
    {0x2039, '<'},   // ‹
    {0x0152, 'O'},   // Œ
    {0x017D, 'Z'},   // Ž
    {0x2018, '\''},  // ‘
    {0x2019, '\''},  // ’
    {0x201C, '"'},   // “
    {0x201D, '"'},   // ”
    {0x2022, 0xFA},  // • -> ·
    {0x2013, '-'},   // –
    {0x2014, '-'},   // —
    {0x02DC, '~'},   // ˜
    {0x2122, 'T'},   // ™
    {0x0161, 's'},   // š
    {0x203A, '>'},   // ›
    {0x0153, 'o'},   // œ
    {0x017E, 'z'},   // ž
    {0x0178, 'Y'},   // Ÿ
};

constexpr int kNone = -1;

constexpr char32_t Cp1252Char(uint8_t c) {
    return (c >= 0x80 && c < 0xA0) ? kCp1252High[c - 0x80] : c;
}

constexpr int FindCp1252(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] == cp) return 0x80 + i;
    }
    return kNone;
}

constexpr int FindCp850(char32_t cp) {
    if (cp < 0x80) return static_cast<int>(cp);
    for (int i = 0; i < 128; ++i) {
        if (kCp850High[i] == cp) return 0x80 + i;
    }
    return kNone;
}

template <size_t N>
constexpr int FindBestFit(const BestFit (&table)[N], char32_t cp) {
    for (const BestFit& f : table) {
        if (f.cp == cp) return f.byte;
    }
    return kNone;
}

constexpr std::array<uint8_t, 256> BuildOemToAnsi() {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        char32_t cp = b < 0x80 ? static_cast<char32_t>(b) : kCp850High[b - 0x80];
        int ansi = FindCp1252(cp);
        if (ansi == kNone) ansi = FindBestFit(kAnsiBestFit, cp);
        t[b] = static_cast<uint8_t>(ansi == kNone ? '?' : ansi);
    }
    return t;
}

constexpr std::array<uint8_t, 256> BuildAnsiToOem() {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        char32_t cp = Cp1252Char(static_cast<uint8_t>(b));
        int oem = FindCp850(cp);
        if (oem == kNone) oem = FindBestFit(kOemBestFit, cp);
        t[b] = static_cast<uint8_t>(oem == kNone ? '?' : oem);
    }
    return t;
}

// Every OEM character has an ANSI counterpart or a stand-in; a gap would mean a typo in
// one of the tables above.
constexpr bool EveryOemCharMapped() {
    for (char16_t cp : kCp850High) {
        if (FindCp1252(cp) == kNone && FindBestFit(kAnsiBestFit, cp) == kNone) return false;
    }
    return true;
}
// The same for the ANSI page, apart from its five undefined bytes.
constexpr bool EveryAnsiCharMapped() {
    for (char16_t cp : kCp1252High) {
        bool undefined = cp < 0xA0;
        if (!undefined && FindCp850(cp) == kNone && FindBestFit(kOemBestFit, cp) == kNone) {
            return false;
        }
    }
    return true;
}
static_assert(EveryOemCharMapped(), "an OEM 850 character has no ANSI mapping");
static_assert(EveryAnsiCharMapped(), "an ANSI character has no OEM 850 mapping");

constexpr std::array<uint8_t, 256> kOemToAnsi = BuildOemToAnsi();
constexpr std::array<uint8_t, 256> kAnsiToOem = BuildAnsiToOem();

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

char32_t Cp1252ToUnicode(uint8_t c) {
    return Cp1252Char(c);
}

uint8_t UnicodeToCp1252(char32_t cp, uint8_t fallback) {
    int b = FindCp1252(cp);
    return b == kNone ? fallback : static_cast<uint8_t>(b);
}

std::string Cp1252ToUtf8(std::string_view ansi) {
    std::string out;
    out.reserve(ansi.size() + ansi.size() / 2);
    for (char c : ansi)
        AppendUtf8(out, Cp1252Char(static_cast<uint8_t>(c)));
    return out;
}

// Decodes strictly (no overlong forms, no surrogates, nothing above U+10FFFF). A broken
// sequence is replaced by one fallback for its longest valid-looking prefix and decoding
// resumes at the byte that broke it, so a stray byte never swallows the ASCII after it.
std::string Utf8ToCp1252(std::string_view utf8, char fallback) {
    const auto fb = static_cast<uint8_t>(fallback);
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    const size_t n = utf8.size();
    while (i < n) {
        const auto lead = static_cast<uint8_t>(utf8[i++]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            continue;
        }
        int trail;
        char32_t cp;
        // The allowed range of the first trail byte is what rules out overlong forms,
        // surrogates and code points past U+10FFFF.
        uint8_t lo = 0x80, hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            trail = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0) lo = 0xA0;
            if (lead == 0xED) hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail = 3;
            cp = lead & 0x07;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;
        } else {
            out += static_cast<char>(fb);
            continue;
        }
        bool complete = true;
        for (int k = 0; k < trail; ++k) {
            if (i >= n) {
                complete = false;
                break;
            }
            const auto c = static_cast<uint8_t>(utf8[i]);
            if (c < lo || c > hi) {
                complete = false;
                break;
            }
            lo = 0x80;
            hi = 0xBF;
            cp = (cp << 6) | (c & 0x3F);
            ++i;
        }
        out += static_cast<char>(complete ? UnicodeToCp1252(cp, fb) : fb);
    }
    return out;
}

uint8_t OemToAnsiChar(uint8_t oem) {
    return kOemToAnsi[oem];
}
uint8_t AnsiToOemChar(uint8_t ansi) {
    return kAnsiToOem[ansi];
}

std::string OemToAnsi(std::string_view oem) {
    std::string out(oem.size(), '\0');
    for (size_t i = 0; i < oem.size(); ++i) {
        out[i] = static_cast<char>(kOemToAnsi[static_cast<uint8_t>(oem[i])]);
    }
    return out;
}

std::string AnsiToOem(std::string_view ansi) {
    std::string out(ansi.size(), '\0');
    for (size_t i = 0; i < ansi.size(); ++i) {
        out[i] = static_cast<char>(kAnsiToOem[static_cast<uint8_t>(ansi[i])]);
    }
    return out;
}

// The Latin-1 letters pair up 0x20 apart like ASCII; ÷ and × sit in the middle of those
// rows and are not letters. The four pairs in 0x80..0x9F are irregular; ÿ's capital is
// there too, not at 0xDF (which is ß, with no capital in the page).
uint8_t AnsiToUpper(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 0x20);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<uint8_t>(c - 0x20);
    switch (c) {
        case 0x9A:
            return 0x8A;  // š
        case 0x9C:
            return 0x8C;  // œ
        case 0x9E:
            return 0x8E;  // ž
        case 0xFF:
            return 0x9F;  // ÿ
        default:
            return c;
    }
}

uint8_t AnsiToLower(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c + 0x20);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<uint8_t>(c + 0x20);
    switch (c) {
        case 0x8A:
            return 0x9A;  // Š
        case 0x8C:
            return 0x9C;  // Œ
        case 0x8E:
            return 0x9E;  // Ž
        case 0x9F:
            return 0xFF;  // Ÿ
        default:
            return c;
    }
}

std::string AnsiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(AnsiToUpper(static_cast<uint8_t>(c)));
    return out;
}

std::string AnsiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(AnsiToLower(static_cast<uint8_t>(c)));
    return out;
}

bool AnsiEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AnsiToLower(static_cast<uint8_t>(a[i])) != AnsiToLower(static_cast<uint8_t>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool LooksLikeUtf8(std::string_view text) {
    bool multibyte = false;
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;  // cut off at the end
        for (int k = 1; k <= extra; ++k) {
            const auto d = static_cast<uint8_t>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        multibyte = true;
        i += 1 + extra;
    }
    return multibyte;
}

}  // namespace korvel
