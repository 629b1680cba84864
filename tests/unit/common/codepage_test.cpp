#include "common/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

// The string holds every byte value once, in order, starting with a NUL, so a conversion must go
// by length and not stop at the first zero.
std::string AllBytes() {
    std::string s(256, '\0');
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<char>(i);
    return s;
}

// Each byte becomes two uppercase hex digits and a space; for example "\xE4a" gives "E4 61 ". High
// bytes then print readably in traces and failures.
std::string Hex(std::string_view s) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : s) {
        const auto b = static_cast<uint8_t>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
        out += ' ';
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Windows-1252 <-> Unicode

TEST(Cp1252, KnownCharacters) {
    struct Case {
        uint8_t byte;
        char32_t cp;
    };
    // Bytes below 0x80 and from 0xA0 up map to the same code point. The 0x80 to 0x9F row is where
    // the page differs, so most entries come from it.
    const Case cases[] = {
        {0x00, 0x0000},
        {0x41, 0x0041},
        {0x7F, 0x007F},
        {0x80, 0x20AC},  // €
        {0x82, 0x201A},
        {0x83, 0x0192},
        {0x85, 0x2026},
        {0x8A, 0x0160},  // ‚ ƒ … Š
        {0x8C, 0x0152},
        {0x8E, 0x017D},
        {0x91, 0x2018},
        {0x92, 0x2019},  // Œ Ž ‘ ’
        {0x93, 0x201C},
        {0x94, 0x201D},
        {0x96, 0x2013},
        {0x97, 0x2014},  // “ ” – —
        {0x99, 0x2122},
        {0x9A, 0x0161},
        {0x9C, 0x0153},
        {0x9E, 0x017E},  // ™ š œ ž
        {0x9F, 0x0178},
        {0xA0, 0x00A0},
        {0xC4, 0x00C4},
        {0xDF, 0x00DF},  // Ÿ NBSP Ä ß
        {0xE4, 0x00E4},
        {0xF6, 0x00F6},
        {0xFC, 0x00FC},
        {0xFF, 0x00FF},  // ä ö ü ÿ
        // The five holes of the page keep their C1 control.
        {0x81, 0x0081},
        {0x8D, 0x008D},
        {0x8F, 0x008F},
        {0x90, 0x0090},
        {0x9D, 0x009D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int{c.byte});
        EXPECT_EQ(Cp1252ToUnicode(c.byte), c.cp);
        // Each pair is checked both ways, so the reverse lookup must give back the exact byte for
        // every listed code point, the holes included.
        EXPECT_EQ(UnicodeToCp1252(c.cp), c.byte);
    }
}

TEST(Cp1252, EveryByteSurvivesUtf8) {
    const std::string all = AllBytes();
    // Converting all 256 bytes to UTF-8 and back tests the whole page in one string, including the
    // leading NUL and the C1 holes.
    const std::string utf8 = Cp1252ToUtf8(all);
    EXPECT_EQ(Utf8ToCp1252(utf8), all);
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        // With fallback 0, any code point the reverse lookup misses returns 0. That can match only
        // when b is 0, so every other gap in the reverse mapping fails here.
        EXPECT_EQ(UnicodeToCp1252(Cp1252ToUnicode(static_cast<uint8_t>(b)), 0), b);
    }
}

TEST(Cp1252, Utf8Encoding) {
    struct Case {
        std::string_view ansi;
        std::string_view utf8;
    };
    const Case cases[] = {
        {"", ""},
        {"plain ASCII", "plain ASCII"},
        {std::string_view("nul\0inside", 10), std::string_view("nul\0inside", 10)},
        {"\x80", "\xE2\x82\xAC"},  // € takes three bytes
        {"\xA0", "\xC2\xA0"},      // the first two-byte Latin-1 one
        {"Gr\xFC\xDF"
         "e \xC4\xD6\xDC",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xC3\x84\xC3\x96\xC3\x9C"},
        {"\x93Zitat\x94", "\xE2\x80\x9CZitat\xE2\x80\x9D"},  // “Zitat”
        {"\x81", "\xC2\x81"},                                // undefined byte as C1 control
        {"\xFF\x9F", "\xC3\xBF\xC5\xB8"},                    // ÿ Ÿ
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.ansi));
        // The ANSI side must encode to exactly these UTF-8 bytes and decode back to the same ANSI
        // bytes, embedded NUL and all.
        EXPECT_EQ(Cp1252ToUtf8(c.ansi), c.utf8);
        EXPECT_EQ(Utf8ToCp1252(c.utf8), c.ansi);
    }
}

TEST(Cp1252, CharactersOutsideThePageBecomeFallback) {
    // C1 controls other than the five holes are not characters of the page: 0x80 is €.
    EXPECT_EQ(UnicodeToCp1252(0x0080), '?');
    EXPECT_EQ(UnicodeToCp1252(0x009F), '?');
    EXPECT_EQ(UnicodeToCp1252(0x0100), '?');  // Ā
    // The second argument replaces the default '?' for characters the page lacks.
    EXPECT_EQ(UnicodeToCp1252(0x20AD, '#'), '#');
    EXPECT_EQ(UnicodeToCp1252(0x1F600), '?');
    // 0x110000 lies past the last Unicode code point and must still give the fallback rather than
    // some byte.
    EXPECT_EQ(UnicodeToCp1252(0x110000), '?');

    // Two-, three- and four-byte characters that the page lacks become one '?' each, and the ASCII
    // letters between them pass through.
    EXPECT_EQ(Utf8ToCp1252("\xC4\x80"
                           "a\xE2\x82\xAD"
                           "b\xF0\x9F\x98\x80"
                           "c"),
              "?a?b?c");
    EXPECT_EQ(Utf8ToCp1252("\xC2\x80", '_'), "_");
}

TEST(Cp1252, InvalidUtf8) {
    // Each broken sequence costs one fallback for the longest prefix that could have
    // started a character; decoding picks up again at the byte that did not fit.
    struct Case {
        const char* what;
        std::string_view utf8;
        std::string_view ansi;
    };
    // For example, in "\xE2\x82z" the byte E2 starts a three-byte character, 82 continues it and z
    // cannot, so E2 82 cost one '?' and z is decoded afresh. In the overlong, surrogate and
    // out-of-range cases the second byte already rules out the lead byte, so every byte costs its
    // own '?'.
    const Case cases[] = {
        {"stray continuation", "a\x80z", "a?z"},
        {"two stray continuations", "\x80\xBF", "??"},
        {"lead at the end", "ok\xC3", "ok?"},
        {"lead before ASCII", "\xC3(", "?("},
        {"three-byte cut short", "\xE2\x82z", "?z"},
        {"four-byte cut at the end", "\xF0\x9F\x98", "?"},
        {"lead then lead", "\xC3\xC3\xA4", "?\xE4"},
        {"overlong two-byte", "\xC0\xAF", "??"},
        {"overlong two-byte C1", "\xC1\x81", "??"},
        {"overlong three-byte", "\xE0\x80\xAF", "???"},
        {"overlong four-byte", "\xF0\x80\x80\x80", "????"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"lead F5", "\xF5\x80\x80\x80", "????"},
        {"byte FE", "x\xFEy", "x?y"},
        {"byte FF", "\xFF", "?"},
        {"largest valid code point", "\xF4\x8F\xBF\xBF", "?"},
        {"last before surrogates", "\xED\x9F\xBF", "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last two cases are valid UTF-8 at the edges of the allowed ranges. A single '?'
        // shows each was decoded as one character outside the page and not rejected byte by byte.
        EXPECT_EQ(Utf8ToCp1252(c.utf8), c.ansi);
    }
    // The fallback argument also applies to broken sequences, not only to characters outside the
    // page.
    EXPECT_EQ(Utf8ToCp1252("a\x80z", '\x1A'), "a\x1Az");
}

// ---------------------------------------------------------------------------------------
// OEM 850 <-> Windows-1252

TEST(Oem850, AsciiUnchanged) {
    for (int b = 0; b < 0x80; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(OemToAnsiChar(static_cast<uint8_t>(b)), b);
        EXPECT_EQ(AnsiToOemChar(static_cast<uint8_t>(b)), b);
    }
}

TEST(Oem850, SharedCharactersBothWays) {
    struct Case {
        const char* what;
        uint8_t oem;
        uint8_t ansi;
    };
    // Each character exists in both pages, so the mapping must be exact in both directions.
    const Case cases[] = {
        {"a umlaut", 0x84, 0xE4}, {"o umlaut", 0x94, 0xF6},   {"u umlaut", 0x81, 0xFC},
        {"A umlaut", 0x8E, 0xC4}, {"O umlaut", 0x99, 0xD6},   {"U umlaut", 0x9A, 0xDC},
        {"sharp s", 0xE1, 0xDF},  {"e acute", 0x82, 0xE9},    {"C cedilla", 0x80, 0xC7},
        {"y umlaut", 0x98, 0xFF}, {"pound", 0x9C, 0xA3},      {"times", 0x9E, 0xD7},
        {"f hook", 0x9F, 0x83},   {"o tilde", 0xE4, 0xF5},    {"micro", 0xE6, 0xB5},
        {"degree", 0xF8, 0xB0},   {"divide", 0xF6, 0xF7},     {"soft hyphen", 0xF0, 0xAD},
        {"currency", 0xCF, 0xA4}, {"broken bar", 0xDD, 0xA6}, {"nbsp", 0xFF, 0xA0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OemToAnsiChar(c.oem), c.ansi);
        EXPECT_EQ(AnsiToOemChar(c.ansi), c.oem);
    }
}

TEST(Oem850, EveryLatin1CharacterRoundTrips) {
    // OEM 850 holds all of Latin-1, so ANSI -> OEM -> ANSI loses nothing there.
    for (int b = 0xA0; b < 0x100; ++b) {
        SCOPED_TRACE(b);
        const uint8_t oem = AnsiToOemChar(static_cast<uint8_t>(b));
        EXPECT_GE(oem, 0x80);
        EXPECT_EQ(OemToAnsiChar(oem), b);
    }
}

TEST(Oem850, BestFitToAnsi) {
    struct Case {
        const char* what;
        uint8_t oem;
        uint8_t ansi;
    };
    // Line-drawing and block characters have no Windows-1252 equivalent. In this table horizontals
    // mostly become '-', verticals 0xA6 and corners and crossings '+'.
    const Case cases[] = {
        {"light horizontal", 0xC4, '-'},  {"light vertical", 0xB3, 0xA6},
        {"light down right", 0xDA, '+'},  {"light up left", 0xD9, '+'},
        {"light cross", 0xC5, '+'},       {"light T down", 0xC2, '-'},
        {"light T right", 0xC3, '+'},     {"light T left", 0xB4, 0xA6},
        {"double horizontal", 0xCD, '-'}, {"double vertical", 0xBA, 0xA6},
        {"double down right", 0xC9, '+'}, {"double up left", 0xBC, '+'},
        {"double cross", 0xCE, '+'},      {"double T up", 0xCA, '-'},
        {"double T right", 0xCC, 0xA6},   {"full block", 0xDB, 0xA6},
        {"light shade", 0xB0, 0xA6},      {"upper half block", 0xDF, 0xAF},
        {"lower half block", 0xDC, '_'},  {"black square", 0xFE, 0xA6},
        {"dotless i", 0xD5, 'i'},         {"double low line", 0xF2, '='},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OemToAnsiChar(c.oem), c.ansi);
    }
}

TEST(Oem850, EveryOemCharacterHasAVisibleStandIn) {
    // No character of the upper half may turn into a control code or the unknown mark.
    for (int b = 0x80; b < 0x100; ++b) {
        SCOPED_TRACE(b);
        const uint8_t ansi = OemToAnsiChar(static_cast<uint8_t>(b));
        // Bytes up to 0x20 are controls or space and 0x7F is DEL. Excluding these and '?' means
        // every upper-half OEM byte keeps some printable form.
        EXPECT_GT(ansi, 0x20);
        EXPECT_NE(ansi, 0x7F);
        EXPECT_NE(ansi, '?');
    }
}

TEST(Oem850, BestFitToOem) {
    struct Case {
        const char* what;
        uint8_t ansi;
        uint8_t oem;
    };
    // Windows-1252 typographic and accented characters in the 0x80 to 0x9F row mostly fall back to
    // ASCII look-alikes. Bullet has its own OEM glyph, and the undefined bytes get '?'.
    const Case cases[] = {
        {"euro", 0x80, 'E'},
        {"low quote", 0x82, ','},
        {"low double quote", 0x84, '"'},
        {"ellipsis", 0x85, '.'},
        {"left quote", 0x91, '\''},
        {"right quote", 0x92, '\''},
        {"left double quote", 0x93, '"'},
        {"right double quote", 0x94, '"'},
        {"en dash", 0x96, '-'},
        {"em dash", 0x97, '-'},
        {"bullet", 0x95, 0xFA},
        {"S caron", 0x8A, 'S'},
        {"s caron", 0x9A, 's'},
        {"OE", 0x8C, 'O'},
        {"Z caron", 0x8E, 'Z'},
        {"Y umlaut", 0x9F, 'Y'},
        {"per mille", 0x89, '%'},
        {"small tilde", 0x98, '~'},
        {"undefined 81", 0x81, '?'},
        {"undefined 9D", 0x9D, '?'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AnsiToOemChar(c.ansi), c.oem);
    }
}

TEST(Oem850, Strings) {
    // The views carry an explicit length of 13 because of the embedded NUL. The literals are split
    // so a hex escape cannot swallow the letter after it, since "\xDFe" would parse as one escape.
    const std::string_view oem(
        "Gr\x81\xE1"
        "e \x8E\x99\x9A\0\xC9\xCD\xBB",
        13);
    const std::string_view ansi(
        "Gr\xFC\xDF"
        "e \xC4\xD6\xDC\0+-+",
        13);
    // Comparing the Hex forms makes a failure print bytes instead of unreadable high characters.
    EXPECT_EQ(Hex(OemToAnsi(oem)), Hex(ansi));
    // Both double quotes in the ANSI text become a plain '"' in the OEM result.
    EXPECT_EQ(Hex(AnsiToOem("Gr\xFC\xDF"
                            "e \x84Zitat\x93")),
              Hex("Gr\x81\xE1"
                  "e \"Zitat\""));
    EXPECT_EQ(OemToAnsi(""), "");
}

// ---------------------------------------------------------------------------------------
// Case mapping

TEST(AnsiCase, LetterPairs) {
    struct Case {
        uint8_t lower;
        uint8_t upper;
    };
    // Besides the ASCII and Latin-1 letters 0x20 apart, the page pairs three letters in the 0x80
    // to 0x9F row and 0xFF with 0x9F. A plain plus or minus 0x20 rule would get these wrong.
    const Case cases[] = {
        {'a', 'A'},   {'m', 'M'},   {'z', 'Z'},   {0xE0, 0xC0}, {0xE4, 0xC4},
        {0xE9, 0xC9}, {0xF0, 0xD0}, {0xF6, 0xD6}, {0xF8, 0xD8}, {0xFC, 0xDC},
        {0xFE, 0xDE}, {0xFF, 0x9F}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lower 0x" << std::hex << int{c.lower});
        // Each pair is checked four ways: both mappings, and that each leaves a letter already in
        // the target case alone.
        EXPECT_EQ(AnsiToUpper(c.lower), c.upper);
        EXPECT_EQ(AnsiToLower(c.upper), c.lower);
        EXPECT_EQ(AnsiToUpper(c.upper), c.upper);
        EXPECT_EQ(AnsiToLower(c.lower), c.lower);
    }
}

TEST(AnsiCase, NonLettersUnchanged) {
    // ÷ and × sit among the letters 0x20 apart; ß, µ, ª, º and ƒ have no partner in the
    // page; the ASCII neighbours of the letter ranges are punctuation.
    const uint8_t cases[] = {0xF7, 0xD7, 0xDF, 0xB5, 0xAA, 0xBA, 0x83, 0x80, 0xA0,
                             0xBF, 0xA7, '@',  '[',  '`',  '{',  '0',  ' ',  0x00};
    for (uint8_t c : cases) {
        SCOPED_TRACE(int{c});
        EXPECT_EQ(AnsiToUpper(c), c);
        EXPECT_EQ(AnsiToLower(c), c);
    }
}

TEST(AnsiCase, MappingIsConsistentOverThePage) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const auto c = static_cast<uint8_t>(b);
        const uint8_t up = AnsiToUpper(c);
        const uint8_t low = AnsiToLower(c);
        EXPECT_EQ(AnsiToUpper(up), up);
        EXPECT_EQ(AnsiToLower(low), low);
        // A letter changes in one direction only, and changing it back restores it.
        EXPECT_TRUE(up == c || low == c);
        // For 'a', up is 'A', which differs from c, so AnsiToLower('A') must give back 'a'.
        if (up != c) {
            EXPECT_EQ(AnsiToLower(up), c);
        }
        if (low != c) {
            EXPECT_EQ(AnsiToUpper(low), c);
        }
    }
}

TEST(AnsiCase, Strings) {
    // ß has no single-byte capital and stays as it is, 0xFF becomes 0x9F, and digits and '+' are
    // unchanged.
    EXPECT_EQ(AnsiUpper("stra\xDF"
                        "e \xE4\xF6\xFC \xFF 1+x"),
              "STRA\xDF"
              "E \xC4\xD6\xDC \x9F 1+X");
    EXPECT_EQ(AnsiLower("STRA\xDF"
                        "E \xC4\xD6\xDC \x9F 1+X"),
              "stra\xDF"
              "e \xE4\xF6\xFC \xFF 1+x");
    // The embedded NUL must neither end the conversion nor change the length.
    EXPECT_EQ(AnsiUpper(std::string_view("a\0b", 3)), std::string_view("A\0B", 3));
}

TEST(AnsiCase, EqualNoCase) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"Hallo", "hALLO", true},
        {"gr\xF6\xDF"
         "e",
         "GR\xD6\xDF"
         "E",
         true},
        {"\xFF\x9A\x9C\x9E", "\x9F\x8A\x8C\x8E", true},
        {"abc", "abcd", false},
        {"gr\xF6\xDF"
         "e",
         "GR\xD6SSE", false},
        // Pairs that sit 0x20 apart without being letters.
        {"\xF7", "\xD7", false},
        {"@", "`", false},
        {"[", "{", false},
        {"1", "\x11", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.a) + "/ " + Hex(c.b));
        // Both argument orders are checked, so a comparison that maps only one side cannot pass.
        // Different lengths compare unequal, and ß never matches "SS".
        EXPECT_EQ(AnsiEqualNoCase(c.a, c.b), c.equal);
        EXPECT_EQ(AnsiEqualNoCase(c.b, c.a), c.equal);
    }
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

TEST(LooksLikeUtf8, TellsUtf8TextsFromWindows1252Ones) {
    const std::pair<std::string, bool> cases[] = {
        {"plain ASCII", false},                 // nothing to convert either way
        {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", true},  // "Grüße €" in UTF-8
        {"Gr\xFC\xDF" "e \x80", false},          // the same in Windows-1252
        {"caf\xC3", false},                      // cut off at the end
        {"\xC0\xAF", false},                     // overlong
        {"\xED\xA0\x80", false},                 // surrogate
        {"\xF4\x90\x80\x80", false},             // past U+10FFFF
        {"\xF0\x9F\x99\x82 ok", true},           // four-byte sequence
        {"\xC3\xA4\xFF", false},                 // valid start, then a stray byte
    };
    // Pure ASCII gives false because it reads the same in either encoding. True needs at least one
    // multi-byte sequence and no invalid byte anywhere, so a stray byte after a valid start gives
    // false.
    for (const auto& [text, want] : cases) EXPECT_EQ(LooksLikeUtf8(text), want) << text;
}

}  // namespace
}  // namespace korvel
