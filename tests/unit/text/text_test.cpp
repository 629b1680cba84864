// Text output on a headless window: cursor rules, fonts and slots, writing styles,
// backgrounds, code page glyphs, PRINTTEXT, EDITLINE with scripted keys, the printer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/graphics_harness.h"
#include "runtime/graphics/state.h"
#include "runtime/graphics/text_state.h"

namespace korvel::testing {
namespace {

// The graphics machine with programs that have numeric variables V(1..) and string
// variables SVar(1..).
class TextMachine : public GraphicsMachine {
  public:
    // Defaults to a 32-bit, 320 by 200 window. script goes to GraphicsMachine and supplies the
    // timed keys and quit events used by the EDITLINE tests.
    explicit TextMachine(const std::string& script = {}, int bits_per_pixel = 32, int width = 320,
                         int height = 200)
        : GraphicsMachine(bits_per_pixel, width, height, script) {}

    // Every program declares eight numeric variables, so V(1) to V(8) are valid, then one string
    // variable per entry of strings, in order, from SVar(1). Each command's operands are joined
    // into one operand before emitting, and END closes the program.
    bool Exec(const std::vector<Command>& commands, const std::vector<std::string>& strings = {}) {
        ProgramBuilder b;
        for (int i = 0; i < 8; ++i)
            b.AddInt();
        for (const std::string& s : strings)
            b.AddString(s);
        for (const Command& c : commands) {
            Operand all;
            for (const Operand& o : c.operands)
                Append(all, o);
            b.main.Emit(static_cast<int>(c.op), {all});
        }
        b.main.Emit(static_cast<int>(Op::END));
        return Run(b);
    }

    // A string slot holds a length byte followed by the characters, and n counts from 1 like SVar.
    std::string Str(int n) const {
        const auto& slot = m.values.strings[static_cast<size_t>(n - 1)];
        return std::string(reinterpret_cast<const char*>(slot.data() + 1), slot[0]);
    }

    // Pixels of colour `rgb` (or, with `other`, of any colour but it) inside and outside
    // the box [x0, x1) x [y0, y1).
    struct Count {
        int inside = 0;
        int outside = 0;
    };
    // A box of (0, 0, 0, 0) contains nothing, so outside then counts every selected pixel of the
    // client area.
    Count Where(uint32_t rgb, int x0, int y0, int x1, int y1, bool other = false) {
        Count c;
        const platform::Framebuffer& fb = ws->Client();
        for (int y = 0; y < fb.height; ++y) {
            for (int x = 0; x < fb.width; ++x) {
                // Skips non-matching pixels when other is false, and matching pixels when it is
                // true.
                if ((Rgb(x, y) == rgb) == other) continue;
                const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
                (in ? c.inside : c.outside) += 1;
            }
        }
        return c;
    }
    // The set of pixels that are not `background`, relative to (x0, y0).
    std::set<std::pair<int, int>> Ink(uint32_t background, int x0 = 0, int y0 = 0) {
        std::set<std::pair<int, int>> out;
        const platform::Framebuffer& fb = ws->Client();
        for (int y = 0; y < fb.height; ++y)
            for (int x = 0; x < fb.width; ++x)
                if (Rgb(x, y) != background) out.insert({x - x0, y - y0});
        return out;
    }
};

// Clears to white, so ink and cell fills can be counted against kWhite.
Command White() {
    return {Op::CLEARSCREEN, {Rgb(255, 255, 255)}};
}
Command Transparent() {
    return {Op::TEXTTRNSP, {Int(1)}};
}
Command Arial(int slot, int height) {
    // Loads ARIAL into slot at the given pixel height, which TEXTH then reports. The remaining
    // operands are the same in every test.
    return {Op::READWINFONT, {Str("ARIAL"), Int(slot), Int(height), Int(0), Int(4), Int(0)}};
}
constexpr uint32_t kBlack = 0x000000;

TEST(TextCursor, PrintContinuesOnTheLineAndPrintLnGoesBelow) {
    TextMachine g;
    ASSERT_TRUE(g.Exec({White(),
                        {Op::TEXTW, {Str("AB"), V(1)}},
                        {Op::TEXTW, {Str("ABC"), V(2)}},
                        {Op::TEXTH, {V(3)}},
                        {Op::PRINT, {Str("AB")}},
                        {Op::PRINT, {Str("C")}},
                        {Op::GETGCURSOR, {V(4), V(5)}}}));
    // After the two PRINTs the cursor sits at the width of ABC on row 0, so PRINT continues where
    // the last run ended.
    ASSERT_GT(g.Var(1), 0);
    EXPECT_EQ(g.Var(4), g.Var(2));
    EXPECT_EQ(g.Var(5), 0);
    const auto two_prints = g.Pixels();

    TextMachine one;
    ASSERT_TRUE(one.Exec({White(), {Op::PRINTAT, {Int(0), Int(0), Str("ABC")}}}));
    // Drawing in two parts must match drawing the whole run at once, pixel for pixel.
    EXPECT_EQ(two_prints, one.Pixels());

    TextMachine lines;
    ASSERT_TRUE(lines.Exec({White(),
                            {Op::SETGCURSOR, {Int(10), Int(5)}},
                            {Op::PRINTLN, {Str("AB")}},
                            {Op::PRINTLN, {Str("C")}},
                            {Op::GETGCURSOR, {V(4), V(5)}}}));
    // With the default height of 15, each PRINTLN moves down 15 and back to x 10, so the cursor
    // ends at (10, 35).
    const int h = g.Var(3);
    EXPECT_EQ(lines.Var(4), 10);
    EXPECT_EQ(lines.Var(5), 5 + 2 * h);
    TextMachine apart;
    ASSERT_TRUE(apart.Exec({White(),
                            {Op::PRINTAT, {Int(10), Int(5), Str("AB")}},
                            {Op::PRINTAT, {Int(10), Int(5 + h), Str("C")}}}));
    EXPECT_EQ(lines.Pixels(), apart.Pixels());
}

TEST(TextCursor, PrintLnAdvancesByLineHeightPlusOffset) {
    TextMachine g;
    ASSERT_TRUE(g.Exec({{Op::TEXTH, {V(1)}},
                        {Op::TEXTLOFS, {Int(-300)}},
                        {Op::PRINTLN, {Str("x")}},
                        {Op::GETGCURSOR, {V(2), V(3)}},
                        {Op::TEXTLOFS, {Int(7)}},
                        {Op::PRINTLN, {Str("x")}},
                        {Op::GETGCURSOR, {V(4), V(5)}}}));
    EXPECT_EQ(g.Var(3), g.Var(1) - 128);  // the offset is clamped to -128
    // With h = 15, the first PRINTLN lands at 15 - 128 = -113 and the second at -113 + 15 + 7 =
    // -91.
    EXPECT_EQ(g.Var(5), g.Var(3) + g.Var(1) + 7);
}

TEST(TextCursor, PrintCStartsAtTheCentredCornerAndLeavesTheCursorThere) {
    TextMachine g;
    ASSERT_TRUE(g.Exec({White(),
                        Arial(1, 21),
                        {Op::TEXTW, {Str("Centre"), V(1)}},
                        {Op::TEXTH, {V(2)}},
                        {Op::PRINTC, {Int(100), Int(100), Str("Centre")}},
                        {Op::GETGCURSOR, {V(3), V(4)}}}));
    const int w = g.Var(1), h = g.Var(2);
    ASSERT_GT(w, 0);
    EXPECT_EQ(h, 21);
    // With h = 21 the top is 100 - 10 = 90: integer division rounds the half down before it is
    // subtracted.
    EXPECT_EQ(g.Var(3), 100 - w / 2);
    EXPECT_EQ(g.Var(4), 100 - h / 2);
    // Black ink must lie only inside the w by h box that starts at that corner.
    const auto c = g.Where(kBlack, 100 - w / 2, 100 - h / 2, 100 - w / 2 + w, 100 - h / 2 + h);
    EXPECT_GT(c.inside, 20);
    EXPECT_EQ(c.outside, 0);
}

TEST(TextCursor, PrintRightAlignsOnX) {
    TextMachine g;
    ASSERT_TRUE(g.Exec({White(),
                        {Op::TEXTW, {Str("Right"), V(1)}},
                        {Op::PRINTR, {Int(200), Int(20), Str("Right")}}}));
    // Non-white pixels must fall between 200 - w and 200 horizontally, in the 15-row band of the
    // default height that starts at y 20.
    const auto c = g.Where(kWhite, 200 - g.Var(1), 20, 200, 35, true);
    EXPECT_GT(c.inside, 20);
    EXPECT_EQ(c.outside, 0);
}

TEST(TextStyle, StyleTwoDrawsNothingButAdvances) {
    TextMachine g;
    ASSERT_TRUE(g.Exec({White(),
                        {Op::WRITESTYLE, {Int(2)}},
                        {Op::TEXTW, {Str("Hidden"), V(1)}},
                        {Op::PRINT, {Str("Hidden")}},
                        {Op::GETGCURSOR, {V(2), V(3)}}}));
    // The cursor advances by the full text width although nothing is drawn. The empty box means no
    // non-white pixel may appear anywhere.
    EXPECT_EQ(g.Var(2), g.Var(1));
    EXPECT_EQ(g.Where(kWhite, 0, 0, 0, 0, true).outside, 0);
}

TEST(TextStyle, TypewriterStylesDrawWhatStyleZeroDraws) {
    // Style 5 is style 1 (5 AND 3); the typewriter puts each character where the whole
    // run would have put it.
    TextMachine plain;
    ASSERT_TRUE(
        plain.Exec({White(), Arial(1, 16), {Op::PRINTAT, {Int(5), Int(5), Str("Typed text")}}}));
    for (int style : {1, 5}) {
        SCOPED_TRACE(style);
        TextMachine typed;
        ASSERT_TRUE(typed.Exec({White(),
                                Arial(1, 16),
                                {Op::WRITESTYLE, {Int(style)}},
                                {Op::TEXTSPEED, {Int(3)}},
                                {Op::PRINTAT, {Int(5), Int(5), Str("Typed text")}}}));
        // Pixels must match the plain run exactly. At 3 x 16 x 10 microseconds, each character
        // takes 480, so ten take 4.8 ms; the clock check below requires at least 4 ms more than
        // the plain run.
        EXPECT_EQ(typed.Pixels(), plain.Pixels());
        // Ten characters, 3 x 16 x 10 microseconds each, on the virtual clock.
        EXPECT_GE(typed.clock.Counter() - plain.clock.Counter(),
                  typed.clock.CounterFrequency() * 4 / 1000);
    }
}

TEST(TextStyle, ShadowOffsetsAreClampedAndDrawnInTheBackgroundColour) {
    TextMachine g({}, 32, 400, 300);
    // The shadow offsets of 200 and -200 are clamped to 127 and -128. Since the text is
    // transparent, the red background colour shows only as the shadow and never as a cell fill.
    ASSERT_TRUE(g.Exec({White(),
                        {Op::TEXTW, {Str("Sh"), V(1)}},
                        {Op::TEXTH, {V(2)}},
                        {Op::WRITESTYLE, {Int(3)}},
                        Transparent(),
                        {Op::TEXTBCOLOR, {Rgb(255, 0, 0)}},
                        {Op::TEXTSHADOW, {Int(200), Int(-200)}},
                        {Op::PRINTAT, {Int(100), Int(150), Str("Sh")}}}));
    const int w = g.Var(1), h = g.Var(2);
    // The shadow lies at (+127, -128); the text itself stays black at (100, 150).
    const auto shadow = g.Where(kRed, 227, 22, 227 + w, 22 + h);
    EXPECT_GT(shadow.inside, 10);
    EXPECT_EQ(shadow.outside, 0);
    const auto text = g.Where(kBlack, 100, 150, 100 + w, 150 + h);
    EXPECT_GT(text.inside, 10);
    EXPECT_EQ(text.outside, 0);
}

TEST(TextBackground, OpaqueFillsTheCellAndTransparentKeepsTheSurface) {
    struct Case {
        bool transparent;
        int red_in_cell_min, red_in_cell_max;
    };
    // Opaque mode must cover the whole cell with blue background or black ink, leaving no red.
    // Transparent mode must leave at least 50 red pixels and paint no blue.
    for (const Case c : {Case{false, 0, 0}, Case{true, 50, 1 << 20}}) {
        SCOPED_TRACE(c.transparent);
        TextMachine g;
        ASSERT_TRUE(g.Exec({{Op::CLEARSCREEN, {Rgb(255, 0, 0)}},
                            {Op::TEXTTRNSP, {Int(c.transparent ? 1 : 0)}},
                            {Op::TEXTBCOLOR, {Rgb(0, 0, 255)}},
                            {Op::TEXTW, {Str("Cell"), V(1)}},
                            {Op::TEXTH, {V(2)}},
                            {Op::PRINTAT, {Int(20), Int(30), Str("Cell")}}}));
        const int w = g.Var(1), h = g.Var(2);
        const auto red = g.Where(kRed, 20, 30, 20 + w, 30 + h);
        EXPECT_GE(red.inside, c.red_in_cell_min);
        EXPECT_LE(red.inside, c.red_in_cell_max);
        const auto blue = g.Where(0x0000FF, 20, 30, 20 + w, 30 + h);
        // In either mode, blue never appears outside the w by h cell.
        EXPECT_EQ(blue.outside, 0);
        if (c.transparent) {
            EXPECT_EQ(blue.inside, 0);
        } else {
            EXPECT_GT(blue.inside, w * h / 2);
        }
        EXPECT_GT(g.Where(kBlack, 20, 30, 20 + w, 30 + h).inside, 10);
    }
}

TEST(TextBackground, ClippingKeepsTextInsideTheViewport) {
    TextMachine g;
    ASSERT_TRUE(g.Exec({White(),
                        {Op::VIEWPORT, {Int(30), Int(20), Int(60), Int(40)}},
                        {Op::CLIPPING, {Int(1)}},
                        Arial(1, 31),
                        {Op::TEXTTRNSP, {Int(0)}},
                        {Op::TEXTBCOLOR, {Rgb(0, 0, 255)}},
                        {Op::PRINTAT, {Int(10), Int(10), Str("Clipped text")}}}));
    // The viewport corners are inclusive, so the box runs to 61 and 41 exclusive. No non-white
    // pixel may lie beyond it, although the text starts at (10, 10).
    const auto c = g.Where(kWhite, 30, 20, 61, 41, true);
    EXPECT_GT(c.inside, 100);
    EXPECT_EQ(c.outside, 0);
}

TEST(TextBackground, The256ColourDisplayDrawsMonoText) {
    // Eight bits per pixel, so colours are given as palette indices. The test expects 255 to show
    // as white and 249 as red.
    TextMachine g({}, 8);
    ASSERT_TRUE(g.Exec({{Op::CLEARSCREEN, {Int(255)}},
                        Arial(1, 24),
                        {Op::TEXTCOLOR, {Int(249)}},
                        {Op::PRINTAT, {Int(5), Int(5), Str("Mono text")}}}));
    std::set<uint32_t> colours;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 150; ++x)
            colours.insert(g.Rgb(x, y));
    // Only these two colours appear, so glyph edges get no blended shades at this depth.
    EXPECT_EQ(colours, (std::set<uint32_t>{kWhite, kRed}));
}

TEST(TextGlyphs, Windows1252CharactersDrawTheirOwnGlyphs) {
    // Each character against its look-alike and the replacement glyph: an ANSI byte taken
    // as the wrong code point draws one of those, or nothing.
    struct Case {
        const char* text;
        const char* other;
    };
    const Case cases[] = {
        {"\xE4", "a"}, {"\xD6", "O"}, {"\xDF", "B"}, {"\x80", "C"}, {"\x80", "?"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TextMachine a, b;
        ASSERT_TRUE(a.Exec({White(), Arial(1, 31), {Op::PRINTAT, {Int(4), Int(4), Str(c.text)}}}));
        ASSERT_TRUE(b.Exec({White(), Arial(1, 31), {Op::PRINTAT, {Int(4), Int(4), Str(c.other)}}}));
        const auto ink = a.Ink(kWhite);
        // Each sample must leave more than 20 ink pixels, and its ink set must differ from that of
        // its comparison string.
        EXPECT_GT(ink.size(), 20u);
        EXPECT_NE(ink, b.Ink(kWhite));
    }
}

TEST(TextGlyphs, EuroDiffersFromTheMissingGlyph) {
    // 0x81 has no character in Windows-1252: it draws the face's default glyph.
    TextMachine euro, missing;
    ASSERT_TRUE(euro.Exec({White(), Arial(1, 31), {Op::PRINTAT, {Int(4), Int(4), Str("\x80")}}}));
    ASSERT_TRUE(
        missing.Exec({White(), Arial(1, 31), {Op::PRINTAT, {Int(4), Int(4), Str("\x81")}}}));
    EXPECT_NE(euro.Ink(kWhite), missing.Ink(kWhite));
}

TEST(TextFonts, SlotsAndTheirErrors) {
    TextMachine g;
    ASSERT_TRUE(g.Exec({{Op::TEXTH, {V(1)}},
                        {Op::SYSFONT, {Int(10), Int(1)}},
                        {Op::TEXTH, {V(2)}},
                        {Op::SYSFONT, {Int(11), Int(1)}},  // no such size: nothing changes
                        {Op::TEXTH, {V(3)}},
                        Arial(16, 24),
                        {Op::TEXTH, {V(4)}},
                        Arial(17, 50),  // no such slot
                        {Op::TEXTH, {V(5)}},
                        {Op::FONT, {Int(0)}},
                        {Op::TEXTH, {V(6)}},
                        {Op::FONT, {Int(3)}}}));
    EXPECT_EQ(g.Var(1), 15);  // Fixedsys never shrinks below its 15-pixel design
    // SYSFONT 10 makes the font 42 pixels high. The refused SYSFONT 11 leaves that height in
    // place.
    EXPECT_EQ(g.Var(2), 42);
    EXPECT_EQ(g.Var(3), 42);
    // Slot 16 accepts a font and becomes current at 24. Slot 17 is refused, so the height stays
    // 24.
    EXPECT_EQ(g.Var(4), 24);
    EXPECT_EQ(g.Var(5), 24);
    // FONT 0 returns to the 42-pixel system font held in slot 0.
    EXPECT_EQ(g.Var(6), 42);
    // The run ends with error 462 recorded from the failing slot commands.
    EXPECT_EQ(g.Error(), 462u);
}

// Slot 0's system font is made by the first text command, not with the window, so a run
// without text never starts the font libraries. Whichever surface is current then gets the
// slot's attributes, and every other surface has had them since it was made: text is
// black on an opaque white cell in a buffer and in the window alike.
TEST(TextFonts, SlotZerosFontArrivesWithTheFirstTextCommand) {
    TextMachine g;
    // The font library is inspected directly to see whether it has started.
    const platform::FontLibrary& fonts = g.m.graphics->text->library;
    const Command blue = {Op::CLEARSCREEN, {Rgb(0, 0, 255)}};
    // Two runs on one machine: the base class's Exec starts each afresh.
    ASSERT_TRUE(g.GraphicsMachine::Exec(
        {blue, {Op::ACTIVEWIN, {Int(5)}}, blue, {Op::ACTIVEWIN, {Int(0)}}}));
    // A run with only clears and window switches never starts it.
    EXPECT_FALSE(fonts.Started());
    ASSERT_TRUE(g.GraphicsMachine::Exec({{Op::ACTIVEWIN, {Int(5)}},
                                         {Op::PRINTAT, {Int(0), Int(0), Str("Buffer")}},
                                         {Op::ACTIVEWIN, {Int(0)}},
                                         {Op::PRINTAT, {Int(0), Int(20), Str("Window")}},
                                         {Op::TEXTH, {V(1)}},
                                         {Op::WINBUF, {Int(5)}},
                                         {Op::LOADWIN, {Int(0), Int(100), Int(0), Int(0)}}},
                                        1));
    EXPECT_TRUE(fonts.Started());
    EXPECT_EQ(g.Var(1), 15);  // Fixedsys
    for (int top : {20, 100}) {
        SCOPED_TRACE(top);
        // Rows 20 and 100 both show black ink on white cells: the print in the window and the
        // buffer copy brought in by LOADWIN carry the same attributes.
        EXPECT_GT(g.Where(kBlack, 0, top, 80, top + 15).inside, 10);
        EXPECT_GT(g.Where(kWhite, 0, top, 80, top + 15).inside, 100);
    }
    EXPECT_EQ(g.Where(kWhite, 0, 40, 320, 100).inside, 0);  // the window between stayed blue
}

TEST(TextFonts, ClosingTheCurrentSlotMakesSlotZeroCurrent) {
    TextMachine g;
    ASSERT_TRUE(g.Exec({White(),
                        Arial(2, 30),
                        {Op::CLOSEFONT, {Int(2)}},
                        {Op::TEXTH, {V(1)}},
                        {Op::TEXTCOLOR, {Rgb(255, 0, 0)}},
                        {Op::PRINTAT, {Int(0), Int(0), Str("Zero")}},
                        {Op::CLOSEFONT, {Int(0)}},  // ignored
                        {Op::PRINTAT, {Int(0), Int(40), Str("Zero")}},
                        {Op::FONT, {Int(2)}}}));
    // Closing slot 2 while it is current falls back to slot 0, whose height is 15.
    EXPECT_EQ(g.Var(1), 15);
    EXPECT_GT(g.Where(kRed, 0, 0, 64, 15).inside, 10);
    // Closing slot 0 is ignored, so the second print still uses slot 0 in red.
    EXPECT_GT(g.Where(kRed, 0, 40, 64, 55).inside, 10);
    // FONT 2 after the close fails with 462.
    EXPECT_EQ(g.Error(), 462u);
}

TEST(TextFonts, AttributesBelongToTheirSlot) {
    TextMachine g;
    ASSERT_TRUE(g.Exec({White(),
                        {Op::TEXTCOLOR, {Rgb(255, 0, 0)}},
                        Arial(1, 20),  // a new typeface slot starts black, transparent
                        {Op::PRINTAT, {Int(0), Int(0), Str("One")}},
                        {Op::FONT, {Int(0)}},
                        {Op::PRINTAT, {Int(0), Int(40), Str("Zero")}}}));
    // Slot 1 ignores the red set on slot 0 and prints black. Switching back to slot 0 brings the
    // red back.
    EXPECT_EQ(g.Where(kRed, 0, 0, 320, 30).inside, 0);
    EXPECT_GT(g.Where(kBlack, 0, 0, 320, 30).inside, 10);
    EXPECT_GT(g.Where(kRed, 0, 40, 320, 55).inside, 10);
}

TEST(TextFonts, EscapementTurnsTheRun) {
    TextMachine g;
    // The escapement 900 is in tenths of a degree.
    ASSERT_TRUE(g.Exec(
        {White(),
         {Op::READWINFONTEX, {Str("ARIAL"), Int(1), Int(20), Int(0), Int(4), Int(900), Int(0)}},
         {Op::PRINTAT, {Int(100), Int(150), Str("Upwards")}}}));
    // Turned by 90 degrees the text goes up from (100, 150) with its cell to the right.
    const auto c = g.Where(kWhite, 100, 60, 121, 151, true);
    EXPECT_GT(c.inside, 30);
    EXPECT_EQ(c.outside, 0);
}

TEST(TextField, PrintTextDrawsElementsLineByLine) {
    TextMachine one, lines;
    ASSERT_TRUE(one.Exec({White(),
                          {Op::TEXTH, {V(1)}},
                          {Op::PRINTAT, {Int(10), Int(10), Str("first")}},
                          {Op::PRINTAT, {Int(10), Int(25), Str("second")}}}));
    const int h = one.Var(1);
    // The default height is 15, so the reference's second line at y 25 sits exactly one line below
    // the first.
    ASSERT_EQ(h, 15);
    ASSERT_TRUE(
        lines.Exec({White(),
                    {Op::LET, {TextElem(1, Int(2)), Str("first")}},
                    {Op::LET, {TextElem(1, Int(3)), Str("second")}},
                    {Op::PRINTTEXT, {Raw({0xD1, 1}), Int(10), Int(10), Int(2), Int(2), Int(0)}},
                    {Op::GETGCURSOR, {V(2), V(3)}}}));
    EXPECT_EQ(lines.Pixels(), one.Pixels());
    EXPECT_EQ(lines.Var(2), 10);
    // The cursor ends below the second line, at x 10 and y 10 + 2 x 15 = 40.
    EXPECT_EQ(lines.Var(3), 10 + 2 * h);
}

TEST(TextField, PrintTextOpaqueFillsTheBandAndChecksTheRange) {
    TextMachine g;
    ASSERT_TRUE(
        g.Exec({White(),
                {Op::TEXTBCOLOR, {Rgb(0, 0, 255)}},
                {Op::PRINTTEXT, {Raw({0xD1, 1}), Int(10), Int(10), Int(1), Int(2), Int(1)}}}));
    // Two empty elements: two bands from x = 10 to the right edge.
    const auto blue = g.Where(0x0000FF, 10, 10, 320, 40);
    // Two bands of 15 rows from y 10, across 320 - 10 = 310 columns, make 310 x 30 = 9300 blue
    // pixels.
    EXPECT_EQ(blue.inside, 310 * 30);
    EXPECT_EQ(blue.outside, 0);

    TextMachine over;
    ASSERT_TRUE(
        over.Exec({{Op::PRINTTEXT, {Raw({0xD1, 1}), Int(0), Int(0), Int(128), Int(2), Int(0)}}}));
    // An element number of 128 is out of range and fails with error 423.
    EXPECT_EQ(over.Error(), 423u);
}

// --- EDITLINE ------------------------------------------------------------------------------

struct EditCase {
    const char* name;
    int mode;
    std::string initial;
    std::string script;
    std::string result;
    int key;
};

TEST(EditLine, KeysInEveryMode) {
    // Typing into a full field is ignored, and inserting pushes the last character off. In the
    // error cases, the first RET rejects the number and puts the cursor on the bad character, so
    // DEL removes it before the second RET accepts.
    const EditCase cases[] = {
        {"typing after the text", 0, "abc  ", "10 text de\n10 key RET\n", "abcde", 13},
        {"full field ignores characters", 0, "abc", "10 text d\n10 key RET\n", "abc", 13},
        {"home then insert pushes the last off", 0, "abc", "10 key HOME\n10 text Z\n10 key RET\n",
         "Zab", 13},
        {"left twice then insert", 0, "abc", "10 key LEFT\n10 key LEFT\n10 text X\n10 key RET\n",
         "aXb", 13},
        {"right stops after the field", 0, "ab ",
         "10 key HOME\n10 key RIGHT\n10 key RIGHT\n10 key RIGHT\n10 key RIGHT\n10 key "
         "BACKSPACE\n10 key RET\n",
         "ab ", 13},
        {"end goes after the last non-blank", 0, "ab  ",
         "10 key HOME\n10 key END\n10 text c\n10 key RET\n", "abc ", 13},
        {"delete at the cursor", 0, "abcd", "10 key HOME\n10 key DEL\n10 key RET\n", "bcd ", 13},
        {"backspace before the cursor", 0, "abc", "10 key BACKSPACE\n10 key RET\n", "ab ", 13},
        {"backspace at the start does nothing", 0, "abc",
         "10 key HOME\n10 key BACKSPACE\n10 key RET\n", "abc", 13},
        {"upper case mode", 1, "     ", "10 text ab\xC3\xA4\n10 key RET\n", "AB\xC4  ", 13},
        {"integer mode ignores letters", 2, "    ", "10 text 1a2\n10 key RET\n", "12  ", 13},
        {"integer error puts the cursor on it", 2, "1-2 ", "10 key RET\n10 key DEL\n10 key RET\n",
         "12  ", 13},
        {"hex letters are not typed", 2, "    ", "10 text $1F\n10 key RET\n", "$1  ", 13},
        {"real mode", 3, "      ", "10 text 1.5e3x\n10 key RET\n", "1.5e3 ", 13},
        {"real error after leading blanks", 3, "  1..5", "10 key RET\n10 key DEL\n10 key RET\n",
         "  1.5 ", 13},
        {"escape ends any mode", 2, "1-2 ", "10 key ESC\n", "1-2 ", 27},
    };
    // The scripts start at 10 ms: the command loop takes one message after each command,
    // so keys waiting at time 0 would partly go to the command before EDITLINE.
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A field that never ends would wait for ever: the window closes at 1 s.
        TextMachine g(c.script + "1000 quit\n");
        // The initial text becomes string variable 1, which EDITLINE edits in place at (10, 10).
        ASSERT_TRUE(g.Exec(
            {{Op::UBREAK, {Int(0)}}, {Op::EDITLINE, {Int(10), Int(10), Int(c.mode), SVar(1)}}},
            {c.initial}));
        EXPECT_EQ(g.Error(), 0u);
        EXPECT_EQ(g.Str(1), c.result);
        // The key that ended input is left in window.key_code: 13 after RET, 27 after ESC.
        EXPECT_EQ(g.window.key_code, c.key);
    }
}

TEST(EditLine, EmptyTextEndsAtOnceWithEscape) {
    TextMachine g("10 key RET\n");
    const uint64_t start = g.clock.Counter();
    // An empty initial text leaves no field to edit, so EDITLINE returns at once with key 27.
    ASSERT_TRUE(g.Exec({{Op::EDITLINE, {Int(10), Int(10), Int(0), SVar(1)}}}, {""}));
    EXPECT_EQ(g.Str(1), "");
    EXPECT_EQ(g.window.key_code, 27);
    // It never waited for the key of the script.
    EXPECT_LT(g.clock.Counter() - start, g.clock.CounterFrequency() / 100);
}

TEST(EditLine, TheFieldShowsTheEditedTextAndTheCaretGoesAway) {
    TextMachine edited("10 text Hi\n10 key RET\n");
    ASSERT_TRUE(
        edited.Exec({White(), {Op::EDITLINE, {Int(10), Int(10), Int(0), SVar(1)}}}, {"     "}));
    TextMachine printed;
    ASSERT_TRUE(printed.Exec({White(), {Op::PRINTAT, {Int(10), Int(10), Str("Hi   ")}}}));
    // After RET the field is redrawn with the full padded text and no caret, so it matches a plain
    // PRINTAT of Hi followed by three blanks.
    EXPECT_EQ(edited.Pixels(), printed.Pixels());
}

TEST(EditLine, QuitEndsTheInputAndTheRun) {
    TextMachine g("quit\n");
    ASSERT_TRUE(g.Exec({{Op::EDITLINE, {Int(10), Int(10), Int(0), SVar(1)}}}, {"abc"}));
    EXPECT_EQ(g.window.key_code, 27);
    EXPECT_EQ(g.Str(1), "abc");
    // quit ends the edit like ESC, leaves the text unchanged and sets kStopFlag, which ends the
    // run.
    EXPECT_TRUE(g.m.err.word & interp::kStopFlag);
}

// --- caret -------------------------------------------------------------------------------------

TEST(Caret, InvertsItsBoxWhileShown) {
    TextMachine g;
    ASSERT_TRUE(g.Exec(
        {White(), {Op::CARETCREATE, {Int(3), Int(5)}}, {Op::CARETMOVE, {Int(20), Int(30)}}}));
    const auto shown = g.Where(kBlack, 20, 30, 23, 35);
    // The 3 by 5 caret inverts white to black: 15 pixels, all inside its box at (20, 30).
    EXPECT_EQ(shown.inside, 15);
    EXPECT_EQ(shown.outside, 0);
    TextMachine hidden;
    ASSERT_TRUE(hidden.Exec({White(),
                             {Op::CARETCREATE, {Int(3), Int(5)}},
                             {Op::CARETMOVE, {Int(20), Int(30)}},
                             {Op::CARETSHOW, {Int(0)}}}));
    // CARETSHOW 0 inverts the box back, so no black pixel remains.
    EXPECT_EQ(hidden.Where(kBlack, 0, 0, 0, 0).outside, 0);
}

// --- printer -------------------------------------------------------------------------------

class PathGuard {
  public:
    // Replaces PATH for the guard's lifetime. It records whether PATH was set at all, so the
    // destructor can restore it or unset it.
    explicit PathGuard(const std::string& path) {
        const char* old = std::getenv("PATH");
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv("PATH", path.c_str(), 1);
    }
    ~PathGuard() {
        if (had_)
            setenv("PATH", old_.c_str(), 1);
        else
            unsetenv("PATH");
    }

  private:
    bool had_ = false;
    std::string old_;
};

// Returns an empty string when mkdtemp fails, and callers assert on that.
std::string ScratchDir() {
    char tmpl[] = "/tmp/korvel-text-test-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "";
}

TEST(Printer, WithoutLpTheFileErrorIsPrinterNotReady) {
    const std::string dir = ScratchDir();
    ASSERT_FALSE(dir.empty());
    // PATH holds only the empty scratch directory, so no lp program can be found.
    PathGuard path(dir);
    TextMachine g;
    ASSERT_TRUE(g.Exec({{Op::RUNERROR, {Int(0)}}, {Op::LPRINTLN, {Str("nothing")}}}));
    // The missing spooler shows as io_error 190.
    EXPECT_EQ(g.m.err.io_error, 190u);
    rmdir(dir.c_str());
}

TEST(Printer, TheRunsOutputIsOneJobInUtf8) {
    const std::string dir = ScratchDir();
    ASSERT_FALSE(dir.empty());
    const std::string lp = dir + "/lp";
    {
        std::ofstream f(lp);
        // The script accepts only -s as its first argument and exits 3 otherwise. It appends its
        // input plus a --- line to jobs, so each job is marked off.
        f << "#!/bin/sh\n[ \"$1\" = \"-s\" ] || exit 3\n/bin/cat >> \"" << dir
          << "/jobs\"\necho --- >> \"" << dir << "/jobs\"\n";
    }
    chmod(lp.c_str(), 0700);
    {
        PathGuard path(dir);
        TextMachine g;
        ASSERT_TRUE(g.Exec({{Op::LPRINT, {Str("Gr\xFC\xDF")}},
                            {Op::LPRINTLN, {Str("e \x80")}},
                            {Op::LPRINTLN, {Str("two")}}}));
        EXPECT_EQ(g.m.err.file_error, 0u);
    }  // the job goes to the spooler when the run ends
    std::ifstream in(dir + "/jobs");
    std::stringstream all;
    all << in.rdbuf();
    // A single --- at the end means all three prints reached the spooler as one job, with the text
    // converted to UTF-8.
    EXPECT_EQ(all.str(),
              "Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x82\xAC\ntwo\n---\n");
    // The files go first because rmdir removes only an empty directory.
    unlink((dir + "/jobs").c_str());
    unlink(lp.c_str());
    rmdir(dir.c_str());
}

}  // namespace
}  // namespace korvel::testing
