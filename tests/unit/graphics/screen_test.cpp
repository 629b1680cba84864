/*
 * Tests window buffers, viewports, palettes and screen saving on the headless GraphicsMachine.
 * Buffer geometry and surface limits are read back through the system variables in kWinX, kWinY,
 * kXmax and kYmax, copied into program variables with LET. Palette state is read directly through
 * ScreenPaletteEntries and ScreenStamp, or set directly so a later command must react to it.
 * Several tests call Exec twice on one machine, so state left by the first program, such as
 * buffers, palette, stamp and restore flag, carries into the second.
 */
#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "common/nearest_color.h"
#include "graphics_harness.h"
#include "support/temp_dir.h"

namespace korvel::testing {
namespace {

// System variable numbers. kWinX and kWinY give the selected buffer's width and height. kXmax and
// kYmax give the largest x and y of the surface being drawn on; a 64-wide window gives 63.
constexpr uint8_t kWinX = 13, kWinY = 14, kXmax = 1, kYmax = 2;

Command White() {
    return {Op::CLEARSCREEN, {Rgb(255, 255, 255)}};
}

TEST(Buffers, WinBufClampsToTheWinBuffers) {
    GraphicsMachine g;
    // Buffer 32 is sized 7x3 and accepted. WINBUF 40 then clamps to 32 and WINBUF -3 clamps to 0,
    // each read back through the width.
    ASSERT_TRUE(g.Exec({{Op::DIMWIN, {Int(7), Int(3), Int(32)}},
                        {Op::WINBUF, {Int(40)}},
                        {Op::LET, {V(1), SysVar(kWinX)}},
                        {Op::WINBUF, {Int(-3)}},
                        {Op::LET, {V(2), SysVar(kWinX)}}},
                       2));
    EXPECT_EQ(g.Var(1), 7);
    EXPECT_EQ(g.Var(2), 64);  // buffer 0 has the screen's size
}

TEST(Buffers, DimWinOutsideTheWinBuffersIsError431) {
    // DIMWIN rejects buffers 0, 33 and -1, while 32 was accepted in the test above.
    for (int n : {0, 33, -1}) {
        GraphicsMachine g;
        ASSERT_TRUE(g.Exec({{Op::DIMWIN, {Int(100), Int(100), Int(n)}}}));
        EXPECT_EQ(g.Error(), graphics::kErrBufferNotAvailable) << n;
    }
}

TEST(Buffers, ShowingAClosedBufferIsError430) {
    GraphicsMachine g;
    // CLOSEWIN empties buffer 3. Selecting it is allowed, but showing it with LOADWIN raises
    // kErrBufferEmpty.
    ASSERT_TRUE(g.Exec({{Op::DIMWIN, {Int(10), Int(10), Int(3)}},
                        {Op::CLOSEWIN, {Int(3)}},
                        {Op::WINBUF, {Int(3)}},
                        {Op::LOADWIN, {Int(0), Int(0), Int(0), Int(0)}}}));
    EXPECT_EQ(g.Error(), graphics::kErrBufferEmpty);
}

TEST(Buffers, SpriteLockedBufferCannotBeFreedOrResized) {
    for (Command c :
         {Command{Op::DIMWIN, {Int(5), Int(5), Int(3)}}, Command{Op::CLOSEWIN, {Int(3)}}}) {
        GraphicsMachine g;
        // The buffer is sized and locked directly, without program commands. Both DIMWIN and
        // CLOSEWIN must then fail and leave its width of 10.
        ASSERT_TRUE(graphics::DimBuffer(g.m, 10, 10, 3));
        graphics::Buffer(g.m, 3).sprite_lock = 1;
        ASSERT_TRUE(g.Exec({c}));
        EXPECT_EQ(g.Error(), graphics::kErrBufferLocked);
        EXPECT_EQ(graphics::Buffer(g.m, 3).width, 10);
        graphics::Buffer(g.m, 3).sprite_lock = 0;
    }
}

TEST(Buffers, CopyWinClampsItsCorners) {
    GraphicsMachine g(32, 640, 480);
    // In the first copy x2 = 20 lies left of x1 = 500. It is not swapped: the copy is the single
    // column 500 and rows 10..30, which is 21. The second copy clamps -50 to 0 and 9000 to 639 and
    // 479, giving 640 wide and rows 470..479, which is 10.
    ASSERT_TRUE(g.Exec({White(),
                        {Op::PLOTC, {Int(500), Int(15), Rgb(255, 0, 0)}},
                        {Op::COPYWIN, {Int(500), Int(10), Int(20), Int(30)}},
                        {Op::LET, {V(1), SysVar(kWinX)}},
                        {Op::LET, {V(2), SysVar(kWinY)}},
                        {Op::COPYWIN, {Int(-50), Int(470), Int(9000), Int(9000)}},
                        {Op::LET, {V(3), SysVar(kWinX)}},
                        {Op::LET, {V(4), SysVar(kWinY)}}},
                       4));
    EXPECT_EQ(g.Var(1), 1);  // the single column 500
    EXPECT_EQ(g.Var(2), 21);
    EXPECT_EQ(g.Var(3), 640);
    EXPECT_EQ(g.Var(4), 10);
    // The first copy held the red pixel at its row 5; show it again somewhere else.
    GraphicsMachine h(32, 640, 480);
    ASSERT_TRUE(h.Exec({White(),
                        {Op::PLOTC, {Int(500), Int(15), Rgb(255, 0, 0)}},
                        {Op::COPYWIN, {Int(500), Int(10), Int(20), Int(30)}},
                        {Op::LOADWIN, {Int(100), Int(100), Int(0), Int(0)}}}));
    // The red pixel at row 15 is row 5 of the copy. Loading the copy at 100,100 puts it at
    // 100,105. Where then finds exactly two red pixels, the original and the copy.
    EXPECT_EQ(h.Rgb(100, 105), kRed);
    EXPECT_EQ(h.Where(kRed).size(), 2u);
}

TEST(Buffers, ActiveWinDrawsIntoABufferSizedToTheWindow) {
    GraphicsMachine g;
    // ACTIVEWIN 5 sends drawing to buffer 5, sized to the 64x48 window, so Xmax reads 63. The blue
    // clear and the red plot land in the buffer. Afterwards the window is still all white.
    ASSERT_TRUE(g.Exec({White(),
                        {Op::ACTIVEWIN, {Int(5)}},
                        {Op::LET, {V(1), SysVar(kXmax)}},
                        {Op::CLEARSCREEN, {Rgb(0, 0, 255)}},
                        {Op::PLOTC, {Int(2), Int(3), Rgb(255, 0, 0)}},
                        {Op::ACTIVEWIN, {Int(5)}},  // a second time does nothing
                        {Op::ACTIVEWIN, {Int(0)}},
                        {Op::WINBUF, {Int(5)}},
                        {Op::LET, {V(2), SysVar(kWinX)}},
                        {Op::LET, {V(3), SysVar(kWinY)}}},
                       3));
    EXPECT_EQ(g.Var(1), 63);
    EXPECT_EQ(g.Var(2), 64);
    EXPECT_EQ(g.Var(3), 48);
    EXPECT_EQ(g.Where(kWhite).size(), 64u * 48u);  // the window saw none of it
    ASSERT_TRUE(g.Exec({{Op::LOADWIN, {Int(10), Int(10), Int(0), Int(0)}}}));
    // Showing buffer 5 at 10,10 shifts its pixels by 10. The red pixel at 2,3 appears at 12,13,
    // and its blue background appears beside it.
    EXPECT_EQ(g.Rgb(12, 13), kRed);
    EXPECT_EQ(g.Rgb(11, 13), 0x0000FFu);
    EXPECT_EQ(g.Rgb(9, 9), kWhite);
}

TEST(Buffers, XmaxFollowsTheRedirectedSurface) {
    GraphicsMachine g;
    // While buffer 4 is active, Xmax and Ymax follow its 20x10 size and read 19 and 9. After
    // ACTIVEWIN 0 they return to the window's 63.
    ASSERT_TRUE(g.Exec({{Op::DIMWIN, {Int(20), Int(10), Int(4)}},
                        {Op::ACTIVEWIN, {Int(4)}},
                        {Op::LET, {V(1), SysVar(kXmax)}},
                        {Op::LET, {V(2), SysVar(kYmax)}},
                        {Op::ACTIVEWIN, {Int(0)}},
                        {Op::LET, {V(3), SysVar(kXmax)}}},
                       3));
    EXPECT_EQ(g.Var(1), 19);
    EXPECT_EQ(g.Var(2), 9);
    EXPECT_EQ(g.Var(3), 63);
}

TEST(Buffers, HiddenPageKeepsDrawingOffTheWindowAndGivesThePenBack) {
    GraphicsMachine g;
    // The window's pen is set red before page 1 is activated. The blue pen and green clear apply
    // only to the page.
    ASSERT_TRUE(g.Exec({White(),
                        {Op::SETBCOLOR, {Rgb(255, 0, 0)}},
                        {Op::ACTIVEPAGE, {Int(1)}},
                        {Op::SETBCOLOR, {Rgb(0, 0, 255)}},
                        {Op::CLEARSCREEN, {Rgb(0, 255, 0)}},
                        {Op::ACTIVEPAGE, {Int(0)}},
                        {Op::VIEWPORT, {Int(5), Int(5), Int(8), Int(8)}},
                        {Op::RECTANGLE, {}}}));
    // No green reaches the window. RECTANGLE uses the red pen again, and the page buffer has no
    // bitmap once page 0 is back.
    EXPECT_EQ(g.Where(0x00FF00).size(), 0u);
    EXPECT_EQ(g.Rgb(5, 5), kRed);  // the window's pen from before the page
    EXPECT_FALSE(graphics::Buffer(g.m, graphics::kPageBuffer).has_bitmap);
}

TEST(Buffers, StoreBoxAndRestoreBoxRoundTripTheViewport) {
    GraphicsMachine g;
    // STOREBOX saves the 10..30 viewport, holding one red pixel at 15,15. The red pixel at 40,40
    // lies outside the box and is not saved.
    ASSERT_TRUE(g.Exec({White(),
                        {Op::VIEWPORT, {Int(10), Int(10), Int(30), Int(30)}},
                        {Op::PLOTC, {Int(15), Int(15), Rgb(255, 0, 0)}},
                        {Op::PLOTC, {Int(40), Int(40), Rgb(255, 0, 0)}},
                        {Op::STOREBOX, {}},
                        {Op::CLEARSCREEN, {Rgb(0, 0, 255)}},
                        {Op::RESTOREBOX, {Int(0), Int(0)}}}));
    // RESTOREBOX 0,0 puts the saved pixels back where they were taken. Pixels outside 10..30, such
    // as 31,31 and 40,40, keep the blue clear.
    EXPECT_EQ(g.Rgb(15, 15), kRed);
    EXPECT_EQ(g.Rgb(20, 20), kWhite);
    EXPECT_EQ(g.Rgb(40, 40), 0x0000FFu);  // outside the box
    EXPECT_EQ(g.Rgb(31, 31), 0x0000FFu);
}

TEST(Buffers, RestoreBoxIgnoresSmallViewports) {
    GraphicsMachine g;
    // This viewport is 8 pixels wide (10..17). After STOREBOX and RESTOREBOX its area still shows
    // the blue clear, while the 21-wide box in the previous test is restored.
    ASSERT_TRUE(g.Exec({White(),
                        {Op::VIEWPORT, {Int(10), Int(10), Int(17), Int(40)}},
                        {Op::STOREBOX, {}},
                        {Op::CLEARSCREEN, {Rgb(0, 0, 255)}},
                        {Op::RESTOREBOX, {Int(0), Int(0)}}}));
    EXPECT_EQ(g.Rgb(12, 12), 0x0000FFu);
}

TEST(Buffers, StretchWinDerivesAMissingSideFromTheAspectRatio) {
    GraphicsMachine g;
    // A 4x2 red buffer is stretched to width 20 with height 0. The height comes from the 4:2
    // ratio, 20 * 2 / 4 = 10, so 200 red pixels from 10,10 to 29,19.
    ASSERT_TRUE(g.Exec({White(),
                        {Op::DIMWIN, {Int(4), Int(2), Int(1)}},
                        {Op::WINBUF, {Int(1)}},
                        {Op::CLEARWIN, {Rgb(255, 0, 0)}},
                        {Op::STRETCHWIN, {Int(10), Int(10), Int(20), Int(0)}}}));
    EXPECT_EQ(g.Where(kRed).size(), 20u * 10u);
    EXPECT_EQ(g.Rgb(29, 19), kRed);
}

TEST(Buffers, ClippingLimitsDrawingToTheViewport) {
    GraphicsMachine g;
    // With clipping on, the full-width line at y 15 draws only x 10..20, 11 pixels. GETPIXEL at
    // 40,40 still reads white in program form. After clipping is off, a plot at 40,15 adds the
    // twelfth red pixel.
    ASSERT_TRUE(g.Exec({White(),
                        {Op::VIEWPORT, {Int(10), Int(10), Int(20), Int(20)}},
                        {Op::CLIPPING, {Int(1)}},
                        {Op::SETCOLOR, {Rgb(255, 0, 0)}},
                        {Op::LINE, {Int(0), Int(15), Int(63), Int(15), Int(1)}},
                        {Op::GETPIXEL, {Int(40), Int(40), V(1)}},
                        {Op::CLIPPING, {Int(0)}},
                        {Op::PLOT, {Int(40), Int(15)}}},
                       1));
    EXPECT_EQ(g.Where(kRed).size(), 11u + 1u);
    EXPECT_EQ(g.Var(1), 0x01FFFFFF);  // GETPIXEL reads outside the clip region
}

TEST(Buffers, ViewportCommandsClampAndStep) {
    GraphicsMachine g;
    // VIEWPORT clamps x to 0..63. y2 = 10 lies above y1 = 30 and is raised to 30, giving
    // 0,30,63,30. DECVIEWPORT shrinks x by one on each side to 1..62, while the one-row height
    // stays at 30. Two INCVIEWPORTs grow x back to 0..63, where it stops. y grows to 28..32.
    ASSERT_TRUE(g.Exec({{Op::VIEWPORT, {Int(-5), Int(30), Int(200), Int(10)}},
                        {Op::GETVIEWPORT, {V(1), V(2), V(3), V(4)}},
                        {Op::DECVIEWPORT, {}},
                        {Op::GETVIEWPORT, {V(5), V(6), V(7), V(8)}},
                        {Op::INCVIEWPORT, {}},
                        {Op::INCVIEWPORT, {}},
                        {Op::GETVIEWPORT, {V(9), V(10), V(11), V(12)}}},
                       12));
    const int want[12] = {0, 30, 63, 30, 1, 30, 62, 30, 0, 28, 63, 32};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(g.Var(i + 1), want[i]) << i;
}

TEST(Buffers, ScrollMovesTheViewportPixels) {
    GraphicsMachine g;
    // The red pixel at 12,12 lies in the viewport 10..30. SCROLL 5,-2 moves it 5 right and 2 up,
    // to 17,10. The strip the move uncovers keeps its old pixels, so 12,12 is still red.
    ASSERT_TRUE(g.Exec({White(),
                        {Op::PLOTC, {Int(12), Int(12), Rgb(255, 0, 0)}},
                        {Op::VIEWPORT, {Int(10), Int(10), Int(30), Int(30)}},
                        {Op::SCROLL, {Int(5), Int(-2)}}}));
    EXPECT_EQ(g.Rgb(17, 10), kRed);
    EXPECT_EQ(g.Rgb(12, 12), kRed);  // the uncovered strip keeps its pixels
}

TEST(Buffers, AutoRestoreRepaintsTheWindow) {
    GraphicsMachine g;
    // With AUTORESTORE 1 the window keeps a restore buffer. After the client is blacked out by
    // hand, the component's Repaint redraws it from that copy. AUTORESTORE 0 drops the flag and
    // the buffer's bitmap.
    ASSERT_TRUE(g.Exec(
        {White(), {Op::PLOTC, {Int(3), Int(3), Rgb(255, 0, 0)}}, {Op::AUTORESTORE, {Int(1)}}}));
    EXPECT_TRUE(g.window.restore_buffer);
    g.ws->Client().Fill(0x000000);  // another window covered ours
    g.component->Repaint(g.m);
    EXPECT_EQ(g.Rgb(3, 3), kRed);
    EXPECT_EQ(g.Rgb(4, 4), kWhite);
    ASSERT_TRUE(g.Exec({{Op::AUTORESTORE, {Int(0)}}}));
    EXPECT_FALSE(g.window.restore_buffer);
    EXPECT_FALSE(graphics::Buffer(g.m, graphics::kRestoreBuffer).has_bitmap);
}

TEST(Palette, ShowPaletteChartSizes) {
    struct Case {
        int size, w, h;
    };
    // Size 2 draws a 160x112 chart, and sizes 1 and 0 draw 292x196. The chart has a grey 0x808080
    // frame; its far corner is grey and the pixels just beyond it are white.
    for (const Case c : {Case{2, 160, 112}, Case{1, 292, 196}, Case{0, 292, 196}}) {
        GraphicsMachine g(32, 400, 300);
        ASSERT_TRUE(g.Exec({White(), {Op::SHOWPALETTE, {Int(10), Int(20), Int(c.size)}}}));
        SCOPED_TRACE(c.size);
        EXPECT_EQ(g.Rgb(10, 20), 0x808080u);
        EXPECT_EQ(g.Rgb(10 + c.w - 1, 20 + c.h - 1), 0x808080u);
        EXPECT_EQ(g.Rgb(10 + c.w, 20 + c.h - 1), kWhite);
        EXPECT_EQ(g.Rgb(10 + c.w - 1, 20 + c.h), kWhite);
        // Entry 255 (white) fills the last cell.
        const int border = c.size == 2 ? 1 : 3, cw = c.size == 2 ? 8 : 16,
                  ch = c.size == 2 ? 5 : 10;
        EXPECT_EQ(g.Rgb(10 + border + 15 * (cw + 2), 20 + border + 15 * (ch + 2)), kWhite);
        EXPECT_EQ(g.Rgb(10 + border + 1 * (cw + 2), 20 + border), 0x800000u);  // entry 1
    }
}

// Reads one screen palette entry as red, green, blue.
std::array<uint8_t, 3> Entry(GraphicsMachine& g, int i) {
    const auto& e = graphics::ScreenPaletteEntries(g.m)[static_cast<size_t>(i)];
    return {e.red, e.green, e.blue};
}

TEST(Palette, GradationRampsBetweenItsEnds) {
    GraphicsMachine g;
    // The range is given high end first, 20 then 10. Entry 10 still gets the start colour, black,
    // and entry 20 the end colour, white. Entry 15 is read back through GETRGBCOLOR into three
    // variables.
    ASSERT_TRUE(g.Exec(
        {{Op::GRADATION, {Int(20), Int(10), Int(0), Int(0), Int(0), Int(255), Int(255), Int(255)}},
         {Op::GETRGBCOLOR, {Int(15), V(1), V(2), V(3)}}},
        3));
    EXPECT_EQ(Entry(g, 10), (std::array<uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(Entry(g, 20), (std::array<uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(g.Var(1), 128);  // 127.5 rounds to even
    // Red rises strictly from entry 10 to entry 20. Entry 21 keeps its standard colour.
    for (int i = 11; i <= 20; ++i)
        EXPECT_GT(Entry(g, i)[0], Entry(g, i - 1)[0]);
    EXPECT_EQ(Entry(g, 21), (std::array<uint8_t, 3>{0, 96, 0}));  // untouched
}

TEST(Palette, GradationOfOneEntrySetsItsStartColour) {
    GraphicsMachine g;
    const auto before4 = Entry(g, 4), before6 = Entry(g, 6);
    // A range of one entry takes the start colour 10,20,30 and ignores the end colour. Its
    // neighbours keep their colours.
    ASSERT_TRUE(g.Exec(
        {{Op::GRADATION, {Int(5), Int(5), Int(10), Int(20), Int(30), Int(99), Int(99), Int(99)}}}));
    EXPECT_EQ(Entry(g, 5), (std::array<uint8_t, 3>{10, 20, 30}));
    EXPECT_EQ(Entry(g, 4), before4);
    EXPECT_EQ(Entry(g, 6), before6);
}

// Runs SETGAMMA on a fresh machine with the given value, which is ten times the gamma, and returns
// the resulting screen palette.
graphics::PaletteEntries AfterGamma(float g10) {
    GraphicsMachine g;
    g.Exec({{Op::SETGAMMA, {Flt(g10)}}});
    return graphics::ScreenPaletteEntries(g.m);
}

TEST(Palette, SetGammaIsBoundedAndTenChangesNothing) {
    // 10 leaves the standard palette. Values are bounded, so 0 acts as 1 and 500 acts as 100.
    EXPECT_EQ(AfterGamma(10), graphics::StandardPalette());
    EXPECT_EQ(AfterGamma(0), AfterGamma(1));
    EXPECT_EQ(AfterGamma(500), AfterGamma(100));
    EXPECT_NE(AfterGamma(20), AfterGamma(10));
    // gamma 2 on grey 128: 255 * sqrt(128 / 255) = 180.7
    EXPECT_EQ(AfterGamma(20)[248].red, 181);
}

TEST(Palette, ReadPalOfAShortFileSetsWholeTriplesOnly) {
    TempDir dir;
    const std::string path =
        dir.Write("SHORT.PAL", std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 10));
    GraphicsMachine g;
    ASSERT_TRUE(g.Exec({{Op::READPAL, {Str(path)}}}));
    EXPECT_EQ(g.m.err.file_error, 0u);
    EXPECT_EQ(Entry(g, 0), (std::array<uint8_t, 3>{3, 2, 1}));
    EXPECT_EQ(Entry(g, 2), (std::array<uint8_t, 3>{9, 8, 7}));
    EXPECT_EQ(graphics::ScreenPaletteEntries(g.m)[3], graphics::StandardPalette()[3]);
    EXPECT_EQ(graphics::ScreenPaletteEntries(g.m)[255], graphics::StandardPalette()[255]);
}

TEST(Palette, SavePalReadsBackWithRedAndBlueExchanged) {
    TempDir dir;
    const std::string path = dir.file("P.PAL");
    GraphicsMachine g;
    // Entry 40 is set to 10,20,30 and saved as 768 bytes, three per entry for 256 entries. Reading
    // the file back puts it in as (30,20,10).
    ASSERT_TRUE(g.Exec({{Op::SETRGBCOLOR, {Int(10), Int(20), Int(30), Int(40)}},
                        {Op::SAVEPAL, {Str(path)}},
                        {Op::READPAL, {Str(path)}}}));
    EXPECT_EQ(g.m.err.file_error, 0u);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.size(), 768u);
    EXPECT_EQ(Entry(g, 40), (std::array<uint8_t, 3>{30, 20, 10}));
}

TEST(Palette, SavePalWithAnEmptyNameIsFileError2) {
    GraphicsMachine g;
    // An empty file name sets file error 2.
    ASSERT_TRUE(g.Exec({{Op::SAVEPAL, {Str("")}}}));
    EXPECT_EQ(g.m.err.file_error, 2u);
}

TEST(Palette, GetNearestAndStandardPaletteLoad) {
    GraphicsMachine g;
    // Entry 255 is set to (1,2,3). Pure blue maps to entry 252, and (2,2,2) maps to entry 255.
    // SETPVGA then reloads the standard palette and marks the screen with kStampStandard.
    ASSERT_TRUE(g.Exec({{Op::SETRGBCOLOR, {Int(1), Int(2), Int(3), Int(255)}},
                        {Op::GETNEAREST, {Int(0), Int(0), Int(255), V(1)}},
                        {Op::GETNEAREST, {Int(2), Int(2), Int(2), V(2)}},
                        {Op::SETPVGA, {}}},
                       2));
    EXPECT_EQ(g.Var(1), 252);
    EXPECT_EQ(g.Var(2), 255);  // the new (1,2,3) is nearer than (0,0,0) at entry 0
    EXPECT_EQ(graphics::ScreenPaletteEntries(g.m), graphics::StandardPalette());
    EXPECT_EQ(graphics::ScreenStamp(g.m), graphics::kStampStandard);
}

TEST(Palette, SetRgbColorAnimatesThe256ColourDisplay) {
    GraphicsMachine g(8);
    // On the 8-bit display PLOTC stores palette index 30 in the pixel. Changing entry 30 alone
    // changes the colour shown.
    ASSERT_TRUE(g.Exec({{Op::PLOTC, {Int(3), Int(3), Int(30)}}}));
    EXPECT_EQ(g.Value(3, 3), 30u);
    ASSERT_TRUE(g.Exec({{Op::SETRGBCOLOR, {Int(1), Int(2), Int(3), Int(30)}}}));
    EXPECT_EQ(g.Rgb(3, 3), 0x010203u);  // no redraw: the hardware palette changed
}

TEST(Palette, ShowingABufferLoadsItsPaletteWhenTheStampDiffers) {
    GraphicsMachine g(8);
    // Buffer 2 copied under one palette, the screen palette changed, then shown: the
    // copy's palette comes back and its stamp is on screen.
    ASSERT_TRUE(g.Exec({{Op::CLEARSCREEN, {Int(30)}},
                        {Op::SETPSTD, {}},
                        {Op::WINBUF, {Int(2)}},
                        {Op::COPYWIN, {Int(0), Int(0), Int(9), Int(9)}},
                        {Op::SETRGBCOLOR, {Int(1), Int(2), Int(3), Int(30)}}}));
    EXPECT_EQ(g.Rgb(0, 0), 0x010203u);
    // The stamp is cleared by hand, so it differs from the stamp the copy was taken under. LOADWIN
    // must then reload the copy's palette.
    graphics::ScreenStamp(g.m) = graphics::kStampNone;
    ASSERT_TRUE(g.Exec({{Op::LOADWIN, {Int(0), Int(0), Int(0), Int(0)}}}));
    EXPECT_EQ(graphics::ScreenStamp(g.m), graphics::kStampStandard);
    EXPECT_EQ(g.Rgb(0, 0), 0x949400u);  // standard entry 30 is (148, 148, 0)
}

TEST(Palette, PalModeShowsABufferInTheScreensColours) {
    // Buffer 2 holds index 30 under the standard palette ((148, 148, 0)); the screen's
    // entry 30 is then changed. PALMODE off brings the buffer's palette back; PALMODE on
    // keeps the screen palette and shows the pixel as the screen entry nearest to the
    // buffer's colour.
    for (bool pal_mode : {false, true}) {
        SCOPED_TRACE(pal_mode ? "PALMODE 1" : "PALMODE 0");
        GraphicsMachine g(8);
        ASSERT_TRUE(g.Exec({{Op::CLEARSCREEN, {Int(30)}},
                            {Op::SETPSTD, {}},
                            {Op::WINBUF, {Int(2)}},
                            {Op::COPYWIN, {Int(0), Int(0), Int(9), Int(9)}},
                            {Op::SETRGBCOLOR, {Int(1), Int(2), Int(3), Int(30)}},
                            {Op::CLEARSCREEN, {Int(0)}},
                            {Op::PALMODE, {Int(pal_mode ? 1 : 0)}}}));
        // As in the test above, clearing the stamp makes the buffer's palette differ from the
        // screen's before the show.
        graphics::ScreenStamp(g.m) = graphics::kStampNone;
        ASSERT_TRUE(g.Exec({{Op::LOADWIN, {Int(0), Int(0), Int(0), Int(0)}}}));
        const auto& screen = graphics::ScreenPaletteEntries(g.m);
        if (!pal_mode) {
            EXPECT_EQ(g.Value(0, 0), 30u);
            EXPECT_EQ(g.Rgb(0, 0), 0x949400u);
            continue;
        }
        EXPECT_EQ(screen[30].red, 1);  // the screen palette stays
        // Builds 0x00RRGGBB colours from the screen palette. NearestColorIndex then picks the
        // entry closest to the buffer's (148,148,0). That entry is not 30, because 30 now holds
        // (1,2,3).
        std::array<uint32_t, 256> table{};
        for (size_t i = 0; i < 256; ++i)
            table[i] = (uint32_t{screen[i].red} << 16) | (uint32_t{screen[i].green} << 8) |
                       screen[i].blue;
        const int nearest = NearestColorIndex(table, 0x949400u);
        EXPECT_NE(nearest, 30);
        // Both corners of the 10x10 copy hold the remapped index, and the pixel shows that entry's
        // colour.
        EXPECT_EQ(g.Value(0, 0), static_cast<uint32_t>(nearest));
        EXPECT_EQ(g.Value(9, 9), static_cast<uint32_t>(nearest));
        EXPECT_EQ(g.Rgb(0, 0), table[static_cast<size_t>(nearest)]);
        // Drawing colours after the show still name the screen's entries.
        ASSERT_TRUE(g.Exec({{Op::PLOTC, {Int(20), Int(20), Int(30)}}}));
        EXPECT_EQ(g.Rgb(20, 20), 0x010203u);
    }
}

TEST(Screen, SavedScreenBufferIsABitmapOfBufferZero) {
    TempDir dir;
    GraphicsMachine g;
    // SCRTOBUF copies the white window into buffer 0 before it is saved.
    ASSERT_TRUE(g.Exec({White(), {Op::SCRTOBUF, {}}}));
    const std::string path = dir.file("BUFFER.TMP");
    ASSERT_TRUE(graphics::SaveScreenBuffer(g.m, path));
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The file is a 54-byte header followed by 48 rows of 64 three-byte pixels. 192 bytes per row
    // is a multiple of 4, so the rows carry no padding. The file starts with "BM", and the first
    // pixel byte is 0xFF from the white window.
    ASSERT_EQ(bytes.size(), 54u + 64u * 3u * 48u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(static_cast<uint8_t>(bytes[54]), 0xFF);  // white, copied from the window
}

}  // namespace
}  // namespace korvel::testing
