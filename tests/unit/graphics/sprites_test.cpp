// Sprites composed over buffer 0, checked by the pixels of a headless window.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "graphics_harness.h"
#include "platform/gdi/row_kernels.h"
#include "runtime/graphics/sprite_compose.h"
#include "runtime/graphics/sprites.h"

namespace korvel::testing {
namespace {

namespace gdi = platform::gdi;

constexpr uint32_t kBlue = 0x0000FF;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kYellow = 0xFFFF00;
constexpr uint32_t kBlack = 0x000000;

// Every pixel test runs on the true-colour and on the 256-colour display. The colours
// used are entries of the standard palette, so both show the same.
constexpr int kDepths[] = {32, 8};

gdi::Color Colour(uint32_t rgb) {
    return gdi::RgbColor(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                         static_cast<uint8_t>(rgb));
}

void Fill(gdi::Dc& dc, gdi::Rect r, uint32_t rgb) {
    dc.FillRect(r, gdi::Brush::Solid(Colour(rgb)));
}

// The window and buffer 0 white, buffer 1 a sheet of two 4 x 4 frames side by side:
// frame (0, 0) red with a green 2 x 2 centre, frame (4, 0) blue. KEYCOL is green.
void Sheet(GraphicsMachine& g) {
    ASSERT_TRUE(g.Exec({{Op::CLEARSCREEN, {Rgb(255, 255, 255)}},
                        {Op::SCRTOBUF, {}},
                        {Op::DIMWIN, {Int(8), Int(4), Int(1)}},
                        {Op::KEYCOL, {Rgb(0, 255, 0)}}}));
    gdi::Dc& sheet = graphics::Buffer(g.m, 1).dc;
    Fill(sheet, {0, 0, 4, 4}, kRed);
    Fill(sheet, {1, 1, 3, 3}, kGreen);
    Fill(sheet, {4, 0, 8, 4}, kBlue);
}

Command Key(bool on) {
    return {Op::KEY, {Int(on ? 1 : 0)}};
}
Command Init(int n, int buffer = 1, int w = 4, int h = 4) {
    return {Op::INITSPRITE, {Int(n), Int(w), Int(h), Int(buffer)}};
}
Command Move(int n, int fx, int x, int y) {
    return {Op::MOVESPRITE, {Int(n), Int(fx), Int(0), Int(x), Int(y)}};
}
Command Stretch(int n, int fx, int x, int y, int w, int h) {
    return {Op::STRETCHSPRITE, {Int(n), Int(fx), Int(0), Int(x), Int(y), Int(w), Int(h)}};
}
Command Show(int n, bool on) {
    return {Op::SHOWSPRITE, {Int(n), Int(on ? 1 : 0)}};
}
Command Close(int n, bool restore) {
    return {Op::CLOSESPRITE, {Int(n), Int(restore ? 1 : 0)}};
}

TEST(Sprites, HigherSlotIsOnTopWhateverMovedLast) {
    for (int bpp : kDepths) {
        SCOPED_TRACE(bpp);
        GraphicsMachine g(bpp);
        Sheet(g);
        ASSERT_TRUE(g.Exec({Init(1), Init(2), Move(2, 4, 12, 10), Move(1, 0, 10, 10)}));
        EXPECT_EQ(g.Rgb(10, 10), kRed);
        EXPECT_EQ(g.Rgb(12, 10), kBlue);  // sprite 1 moved last, sprite 2 stays on top
        EXPECT_EQ(g.Rgb(15, 13), kBlue);
        EXPECT_EQ(g.Rgb(16, 10), kWhite);
        EXPECT_EQ(g.Where(kBlue).size(), 16u);
        // Moving sprite 2 away uncovers sprite 1 under it.
        ASSERT_TRUE(g.Exec({Move(2, 4, 40, 30)}));
        EXPECT_EQ(g.Rgb(12, 10), kRed);
        EXPECT_EQ(g.Rgb(13, 13), kRed);
        EXPECT_EQ(g.Rgb(14, 10), kWhite);
    }
}

TEST(Sprites, KeyColourShowsWhatIsUnderAtFrameSizeAndStretched) {
    struct Case {
        bool key;
        bool stretched;
    };
    for (const Case c :
         {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
        for (int bpp : kDepths) {
            SCOPED_TRACE(::testing::Message()
                         << bpp << " key " << c.key << " stretched " << c.stretched);
            GraphicsMachine g(bpp);
            Sheet(g);
            // A blue sprite under the red one: the red one's centre shows it when keyed.
            ASSERT_TRUE(g.Exec({Key(c.key), Init(1), Init(2), Stretch(1, 4, 10, 10, 8, 8),
                                c.stretched ? Stretch(2, 0, 10, 10, 8, 8) : Move(2, 0, 10, 10)}));
            const int scale = c.stretched ? 2 : 1;
            const uint32_t centre = c.key ? kBlue : kGreen;
            EXPECT_EQ(g.Rgb(10, 10), kRed);
            EXPECT_EQ(g.Rgb(10 + scale, 10 + scale), centre);
            EXPECT_EQ(g.Rgb(10 + 3 * scale - 1, 10 + 3 * scale - 1), centre);
            EXPECT_EQ(g.Rgb(10 + 3 * scale, 10 + 3 * scale), kRed);
            EXPECT_EQ(g.Rgb(10 + 4 * scale - 1, 10), kRed);
            EXPECT_EQ(g.Where(kRed).size(), static_cast<size_t>(12 * scale * scale));
            EXPECT_EQ(g.Where(kGreen).size(), c.key ? 0u : static_cast<size_t>(4 * scale * scale));
        }
    }
}

TEST(Sprites, MaskIsTakenWhenTheSpriteIsMadeButStretchesUseTheCurrentPixels) {
    for (int bpp : kDepths) {
        SCOPED_TRACE(bpp);
        GraphicsMachine g(bpp);
        Sheet(g);
        ASSERT_TRUE(g.Exec({Key(true), Init(1)}));
        // Drawing into the source afterwards: a key pixel where the frame was red, red
        // where it was key.
        gdi::Dc& sheet = graphics::Buffer(g.m, 1).dc;
        Fill(sheet, {0, 0, 1, 1}, kGreen);
        Fill(sheet, {1, 1, 2, 2}, kRed);
        ASSERT_TRUE(g.Exec({Move(1, 0, 10, 10)}));
        EXPECT_EQ(g.Rgb(10, 10), kGreen);  // opaque by the mask
        EXPECT_EQ(g.Rgb(11, 11), kWhite);  // transparent by the mask
        EXPECT_EQ(g.Rgb(12, 12), kWhite);
        ASSERT_TRUE(g.Exec({Stretch(1, 0, 10, 10, 8, 8)}));
        EXPECT_EQ(g.Rgb(11, 11), kWhite);  // key now
        EXPECT_EQ(g.Rgb(12, 12), kRed);
        EXPECT_EQ(g.Rgb(13, 13), kRed);
        EXPECT_EQ(g.Rgb(14, 14), kWhite);
    }
}

TEST(Sprites, KeyChangedAfterInitSpriteDoesNotChangeItsTransparency) {
    for (int bpp : kDepths) {
        SCOPED_TRACE(bpp);
        GraphicsMachine g(bpp);
        Sheet(g);
        ASSERT_TRUE(g.Exec({Key(true),
                            Init(1),
                            Key(false),
                            Init(2),
                            Key(true),
                            {Op::KEYCOL, {Rgb(255, 0, 0)}},
                            Move(1, 0, 10, 10),
                            Move(2, 0, 20, 10)}));
        EXPECT_EQ(g.Rgb(10, 10), kRed);  // green stays its key, red does not become one
        EXPECT_EQ(g.Rgb(11, 11), kWhite);
        EXPECT_EQ(g.Rgb(20, 10), kRed);  // made opaque, stays opaque
        EXPECT_EQ(g.Rgb(21, 11), kGreen);
    }
}

TEST(Sprites, MovesLeaveNoTrailAndRecomposeOnlyTheirArea) {
    struct Case {
        const char* what;
        int x, y;  // from (10, 10)
        // A mark drawn on screen (not in buffer 0) before the move, and whether the move
        // paints over it.
        int mark_x, mark_y;
        bool mark_repainted;
    };
    const Case cases[] = {
        // Overlapping: the bounding box is recomposed, its corners included.
        {"one pixel right", 11, 10, 15, 12, false},
        {"diagonal", 12, 12, 15, 10, true},
        {"diagonal, outside the box", 12, 12, 16, 10, false},
        // Disjoint: each rectangle on its own, nothing between them.
        {"jump", 30, 10, 20, 11, false},
        {"jump down", 10, 30, 11, 20, false},
    };
    for (const Case& c : cases) {
        for (int bpp : kDepths) {
            SCOPED_TRACE(::testing::Message() << c.what << ", " << bpp);
            GraphicsMachine g(bpp);
            Sheet(g);
            ASSERT_TRUE(g.Exec({Init(1),
                                Move(1, 4, 10, 10),
                                {Op::PLOTC, {Int(c.mark_x), Int(c.mark_y), Rgb(0, 0, 0)}},
                                Move(1, 4, c.x, c.y)}));
            EXPECT_EQ(g.Rgb(c.mark_x, c.mark_y), c.mark_repainted ? kWhite : kBlack);
            for (int y = 0; y < 48; ++y) {
                for (int x = 0; x < 64; ++x) {
                    if (x == c.mark_x && y == c.mark_y) continue;
                    const bool in = x >= c.x && x < c.x + 4 && y >= c.y && y < c.y + 4;
                    ASSERT_EQ(g.Rgb(x, y), in ? kBlue : kWhite) << x << "," << y;
                }
            }
        }
    }
}

TEST(Sprites, SpritesComposeOverTheCurrentBufferZero) {
    GraphicsMachine g;
    Sheet(g);
    ASSERT_TRUE(g.Exec({Init(1),
                        Move(1, 4, 10, 10),
                        {Op::CLEARSCREEN, {Rgb(255, 255, 0)}},
                        {Op::SCRTOBUF, {}},
                        {Op::CLEARSCREEN, {Rgb(0, 0, 0)}},
                        Move(1, 4, 11, 10)}));
    EXPECT_EQ(g.Rgb(10, 10), kYellow);
    EXPECT_EQ(g.Rgb(11, 10), kBlue);
    EXPECT_EQ(g.Rgb(15, 10), kBlack);  // outside the update area
}

TEST(Sprites, HiddenSpriteKeepsItsLastMoveForShowing) {
    for (int bpp : kDepths) {
        SCOPED_TRACE(bpp);
        GraphicsMachine g(bpp);
        Sheet(g);
        ASSERT_TRUE(g.Exec({Init(1), Move(1, 0, 10, 10), Show(1, false)}, 2));
        EXPECT_EQ(g.Where(kRed).size(), 0u);
        ASSERT_TRUE(g.Exec({Stretch(1, 4, 20, 20, 8, 8),
                            Move(1, 4, 30, 20),
                            {Op::GETSPRITEXY, {Int(1), V(1), V(2)}}},
                           2));
        EXPECT_EQ(g.Where(kBlue).size(), 0u);  // nothing on screen while hidden
        EXPECT_EQ(g.Var(1), 10);               // the rectangle stays until shown
        EXPECT_EQ(g.Var(2), 10);
        // Another sprite crossing its place does not draw it.
        ASSERT_TRUE(g.Exec({Init(2), Move(2, 4, 11, 11)}));
        EXPECT_EQ(g.Rgb(10, 10), kWhite);
        ASSERT_TRUE(g.Exec(
            {Close(2, true), Show(1, true), Show(1, true), {Op::GETSPRITEXY, {Int(1), V(1), V(2)}}},
            2));
        EXPECT_EQ(g.Var(1), 30);
        EXPECT_EQ(g.Var(2), 20);
        EXPECT_EQ(g.Rgb(30, 20), kBlue);
        EXPECT_EQ(g.Where(kBlue).size(), 16u);  // the last move, at frame size
    }
}

TEST(Sprites, CloseSpriteRestoresTheScreenOnlyWhenAsked) {
    struct Case {
        bool restore;
        bool hidden;
        size_t red_left;
    };
    for (const Case c : {Case{true, false, 0}, Case{false, false, 12}, Case{true, true, 0}}) {
        for (int bpp : kDepths) {
            SCOPED_TRACE(::testing::Message() << bpp << " restore " << c.restore);
            GraphicsMachine g(bpp);
            Sheet(g);
            ASSERT_TRUE(g.Exec({Init(1), Init(2), Move(2, 4, 40, 30), Move(1, 0, 38, 28)}));
            if (c.hidden) {
                ASSERT_TRUE(g.Exec({Show(1, false)}));
            }
            ASSERT_TRUE(g.Exec({Close(1, c.restore)}));
            EXPECT_EQ(g.Where(kRed).size() + g.Where(kGreen).size(), c.red_left);
            EXPECT_EQ(g.Where(kBlue).size(), 16u);  // the sprite above it keeps its place
            ASSERT_TRUE(g.Exec({Move(1, 0, 0, 0)}));
            EXPECT_EQ(g.Error(), progfile::kErrSpriteNotInitialised);  // the slot is empty
        }
    }
}

TEST(Sprites, TouchNamesTheLowestVisibleOverlappingSprite) {
    GraphicsMachine g;
    Sheet(g);
    ASSERT_TRUE(g.Exec({Init(1),
                        Init(2),
                        Init(3),
                        Init(4),
                        Init(5),
                        Move(1, 0, 10, 10),
                        Move(3, 0, 13, 13),
                        Move(4, 0, 7, 7),
                        Move(5, 0, 14, 10),
                        {Op::TOUCH, {Int(1), V(1)}},
                        Show(3, false),
                        Show(4, false),
                        {Op::TOUCH, {Int(1), V(2)}},
                        Show(1, false),
                        {Op::TOUCH, {Int(4), V(3)}},
                        {Op::TOUCH, {Int(5), V(4)}}},
                       4));
    EXPECT_EQ(g.Var(1), 3);  // 2 is off screen, 3 and 4 overlap by a corner, 5 only adjoins
    EXPECT_EQ(g.Var(2), 0);  // the overlapping ones are hidden
    EXPECT_EQ(g.Var(3), 0);  // 4's own visibility does not count; 1 and 3 are hidden
    EXPECT_EQ(g.Var(4), 0);
    ASSERT_TRUE(g.Exec({Show(3, true), {Op::TOUCH, {Int(4), V(1)}}}, 1));
    EXPECT_EQ(g.Var(1), 0);  // 3 at (13, 13) and 4 at (7, 7) do not meet
    ASSERT_TRUE(g.Exec({Show(1, true), {Op::TOUCH, {Int(4), V(1)}}}, 1));
    EXPECT_EQ(g.Var(1), 1);
}

TEST(Sprites, SourceBufferIsLockedUntilItsSpritesClose) {
    GraphicsMachine g;
    Sheet(g);
    const Command dim{Op::DIMWIN, {Int(100), Int(100), Int(5)}};
    ASSERT_TRUE(g.Exec({{Op::DIMWIN, {Int(8), Int(8), Int(5)}},
                        {Op::DIMWIN, {Int(8), Int(8), Int(6)}},
                        Init(1, 5),
                        Init(2, 5)}));
    for (const Command& c : {dim, Command{Op::CLOSEWIN, {Int(5)}}}) {
        ASSERT_TRUE(g.Exec({c}));
        EXPECT_EQ(g.Error(), graphics::kErrBufferLocked);
        EXPECT_EQ(graphics::Buffer(g.m, 5).width, 8);
    }
    ASSERT_TRUE(g.Exec({Close(1, false), dim}));
    EXPECT_EQ(g.Error(), graphics::kErrBufferLocked);  // sprite 2 still holds it
    // A new sprite in slot 2 lets go of buffer 5 and holds buffer 6.
    ASSERT_TRUE(g.Exec({Init(2, 6), dim}));
    EXPECT_EQ(g.Error(), 0u);
    EXPECT_EQ(graphics::Buffer(g.m, 5).width, 100);
    ASSERT_TRUE(g.Exec({{Op::CLOSEWIN, {Int(6)}}}));
    EXPECT_EQ(g.Error(), graphics::kErrBufferLocked);
    // Releasing the sprites drops every hold.
    ASSERT_TRUE(g.Exec({Init(3, 6), Init(4, 5)}));
    graphics::ReleaseSprites(g.m);
    EXPECT_EQ(graphics::Buffer(g.m, 5).sprite_lock, 0);
    EXPECT_EQ(graphics::Buffer(g.m, 6).sprite_lock, 0);
}

TEST(Sprites, ErrorsForEmptySlotsAndEmptyBuffers) {
    struct Case {
        Command command;
        uint32_t error;
    };
    const Case cases[] = {
        {Show(3, true), progfile::kErrSpriteNotInitialised},
        {Move(0, 0, 1, 1), progfile::kErrSpriteNotInitialised},
        {Stretch(33, 0, 1, 1, 5, 5), progfile::kErrSpriteNotInitialised},
        {{Op::GETSPRITEXY, {Int(3), V(1), V(2)}}, progfile::kErrSpriteNotInitialised},
        {{Op::TOUCH, {Int(-1), V(1)}}, progfile::kErrSpriteNotInitialised},
        {Close(3, true), 0},
        {Close(40, false), 0},
        {Init(2, 7), graphics::kErrBufferEmpty},
        {{Op::LOADSPRITE, {Int(0), Int(0), Int(0), Int(0), Int(4), Int(4)}},
         graphics::kErrBufferEmpty},
        {{Op::COPYSPRITE, {Int(0), Int(0), Int(0), Int(0), Int(4), Int(4)}},
         graphics::kErrBufferEmpty},
        {{Op::MOVEBITMAP, {Int(0), Int(0), Int(9), Int(9), Int(3), Int(0), Int(1)}},
         graphics::kErrBufferEmpty},
    };
    for (const Case& c : cases) {
        GraphicsMachine g;
        Sheet(g);
        ASSERT_TRUE(g.Exec({Init(1), {Op::WINBUF, {Int(7)}}, c.command}, 2));
        EXPECT_EQ(g.Error(), c.error) << static_cast<int>(c.command.op);
    }
    // A failed INITSPRITE leaves the slot as it was.
    GraphicsMachine g;
    Sheet(g);
    ASSERT_TRUE(g.Exec({Init(2), Move(2, 4, 5, 5), Init(2, 7)}));
    ASSERT_TRUE(g.Exec({{Op::GETSPRITEXY, {Int(2), V(1), V(2)}}}, 2));
    EXPECT_EQ(g.Var(1), 5);
}

TEST(Sprites, StretchSpriteWidthZeroIsOne) {
    for (int bpp : kDepths) {
        SCOPED_TRACE(bpp);
        GraphicsMachine g(bpp);
        Sheet(g);
        ASSERT_TRUE(g.Exec({Init(1), Stretch(1, 4, 10, 10, 0, 6)}));
        EXPECT_EQ(g.Where(kBlue).size(), 6u);
        EXPECT_EQ(g.Rgb(10, 15), kBlue);
    }
}

TEST(Sprites, LoadSpriteCopiesARectangleOfTheCurrentBuffer) {
    struct Case {
        bool key;
        int fx, w;
        size_t red, green, blue;
    };
    const Case cases[] = {
        {false, 0, 4, 12, 4, 0},  {true, 0, 4, 12, 0, 0},  // the key colour lets the screen show
        {false, 6, 100, 0, 0, 8},  // w is limited to the buffer: columns 6 and 7
        {false, -5, 5, 12, 4, 4},  // fx is raised to 0
        {true, 2, 4, 6, 0, 8},
    };
    for (const Case& c : cases) {
        for (int bpp : kDepths) {
            SCOPED_TRACE(::testing::Message() << bpp << " fx " << c.fx << " key " << c.key);
            GraphicsMachine g(bpp);
            Sheet(g);
            ASSERT_TRUE(g.Exec(
                {Key(c.key),
                 {Op::WINBUF, {Int(1)}},
                 {Op::LOADSPRITE, {Int(c.fx), Int(0), Int(20), Int(20), Int(c.w), Int(4)}}}));
            EXPECT_EQ(g.Where(kRed).size(), c.red);
            EXPECT_EQ(g.Where(kGreen).size(), c.green);
            EXPECT_EQ(g.Where(kBlue).size(), c.blue);
            EXPECT_NE(g.Rgb(20, 20), kWhite);
        }
    }
}

TEST(Sprites, LoadSpriteBringsTheBufferPaletteWhenTheStampDiffers) {
    GraphicsMachine g(8);
    Sheet(g);
    // Buffer 1 got a picture whose palette has (1, 2, 3) at entry 30.
    graphics::PaletteEntries entries = graphics::StandardPalette();
    entries[30] = {1, 2, 3, 0};
    graphics::WinBuffer& b = graphics::Buffer(g.m, 1);
    b.palette = std::make_unique<gdi::Palette>(entries);
    b.stamp = 1;
    graphics::Buffer(g.m, 1).surface.bitmap().SetValue(0, 0, 30);
    const Command load{Op::LOADSPRITE, {Int(0), Int(0), Int(20), Int(20), Int(2), Int(2)}};
    ASSERT_TRUE(
        g.Exec({{Op::KEY, {Int(1)}}, {Op::PALMODE, {Int(1)}}, {Op::WINBUF, {Int(1)}}, load}));
    EXPECT_EQ(graphics::ScreenStamp(g.m), 1);
    EXPECT_EQ(graphics::ScreenPaletteEntries(g.m)[30], (gdi::PaletteEntry{1, 2, 3, 0}));
    EXPECT_EQ(g.Rgb(20, 20), 0x010203u);
    // The same stamp again: the screen palette is left as the program set it.
    ASSERT_TRUE(g.Exec({{Op::SETRGBCOLOR, {Int(9), Int(9), Int(9), Int(30)}}, load}));
    EXPECT_EQ(graphics::ScreenPaletteEntries(g.m)[30], (gdi::PaletteEntry{9, 9, 9, 0}));
    EXPECT_EQ(g.Rgb(20, 20), 0x090909u);
}

TEST(Sprites, CopySpriteCopiesTheScreenIntoTheBuffer) {
    struct Case {
        int x, fx, w;
        int copied;  // columns copied from the screen's column x on
    };
    const Case cases[] = {
        {10, 1, 3, 3},   {62, 0, 100, 2},  // the screen's width limits w
        {10, 6, 100, 2},                   // the buffer's width limits w
        {-3, 0, 2, 2},                     // x is raised to 0
        {10, 0, -4, 0},
    };
    for (const Case& c : cases) {
        for (int bpp : kDepths) {
            SCOPED_TRACE(::testing::Message() << bpp << " x " << c.x << " w " << c.w);
            GraphicsMachine g(bpp);
            Sheet(g);
            // The screen row 0 alternates yellow and black from column 0.
            gdi::Dc& screen = graphics::DrawDc(g.m);
            for (int x = 0; x < 64; ++x)
                Fill(screen, {x, 0, x + 1, 1}, x % 2 ? kBlack : kYellow);
            const graphics::gdi::Bitmap& sheet = graphics::Buffer(g.m, 1).surface.bitmap();
            std::vector<uint32_t> before;
            for (int x = 0; x < 8; ++x)
                before.push_back(sheet.GetRgb(x, 0));
            ASSERT_TRUE(g.Exec(
                {{Op::WINBUF, {Int(1)}},
                 {Op::COPYSPRITE, {Int(c.x), Int(0), Int(c.fx), Int(0), Int(c.w), Int(1)}}}));
            const int x0 = std::max(c.x, 0);
            for (int x = 0; x < 8; ++x) {
                const bool copied = x >= c.fx && x < c.fx + c.copied;
                const uint32_t want = copied ? ((x0 + x - c.fx) % 2 ? kBlack : kYellow) : before[x];
                EXPECT_EQ(sheet.GetRgb(x, 0), want) << x;
                EXPECT_EQ(sheet.GetRgb(x, 1), x < 4 ? (x == 0 || x == 3 ? kRed : kGreen) : kBlue);
            }
        }
    }
}

TEST(Sprites, CopySpriteGivesTheBufferTheScreenPaletteWhenTheStampDiffers) {
    GraphicsMachine g(8);
    Sheet(g);
    const Command copy{Op::COPYSPRITE, {Int(0), Int(0), Int(0), Int(0), Int(2), Int(2)}};
    ASSERT_TRUE(g.Exec({{Op::SETPSTD, {}},
                        {Op::SETRGBCOLOR, {Int(1), Int(2), Int(3), Int(30)}},
                        {Op::WINBUF, {Int(1)}},
                        copy}));
    graphics::WinBuffer& b = graphics::Buffer(g.m, 1);
    EXPECT_EQ(b.stamp, graphics::kStampStandard);
    ASSERT_TRUE(b.palette);
    EXPECT_EQ(b.palette->entry(30), (gdi::PaletteEntry{1, 2, 3, 0}));
    EXPECT_EQ(b.palette->entry(100).flags, 0);
    // With the stamps equal the buffer keeps its palette.
    b.dc.SelectPalette(nullptr);
    b.palette.reset();
    ASSERT_TRUE(g.Exec({copy}));
    EXPECT_FALSE(b.palette);
}

TEST(Sprites, MoveBitmapEndsAtItsLastPointAboveTheSprites) {
    struct Case {
        bool restore;
        int steps;
        size_t yellow;
    };
    for (const Case c :
         {Case{false, 5, 4}, Case{true, 5, 0}, Case{false, 0, 0}, Case{false, 2000, 4}}) {
        for (int bpp : kDepths) {
            SCOPED_TRACE(::testing::Message()
                         << bpp << " restore " << c.restore << " steps " << c.steps);
            GraphicsMachine g(bpp);
            Sheet(g);
            ASSERT_TRUE(g.Exec({{Op::DIMWIN, {Int(2), Int(2), Int(2)}}}));
            Fill(graphics::Buffer(g.m, 2).dc, {0, 0, 2, 2}, kYellow);
            ASSERT_TRUE(g.Exec(
                {Init(1),
                 Move(1, 4, 31, 21),
                 {Op::WINBUF, {Int(2)}},
                 {Op::MOVEBITMAP,
                  {Int(0), Int(3), Int(30), Int(20), Int(c.steps), Int(0), Int(c.restore ? 1 : 0)}},
                 {Op::TOUCH, {Int(1), V(1)}}},
                1));
            EXPECT_EQ(g.Where(kYellow).size(), c.yellow);
            if (c.yellow != 0) {
                EXPECT_EQ(g.Rgb(30, 20), kYellow);
                EXPECT_EQ(g.Rgb(31, 21), kYellow);  // over the sprite
            }
            EXPECT_EQ(g.Where(kBlue).size(), 16u - c.yellow / 4);
            EXPECT_EQ(g.Var(1), 0);  // TOUCH never sees it
            EXPECT_EQ(graphics::Buffer(g.m, 2).sprite_lock, 0);
        }
    }
}

// The composition core on plain bitmaps: frames reaching past their source, areas
// reaching past the background, and the target's clip region.
TEST(SpriteComposer, LeavesWhatTheSourceOrBackgroundDoNotCover) {
    gdi::Bitmap background(8, 8, gdi::PixelFormat::kBgrx32);
    background.Fill(kWhite);
    gdi::Bitmap source(4, 4, gdi::PixelFormat::kBgrx32);
    source.Fill(kRed);
    gdi::Bitmap screen(12, 12, gdi::PixelFormat::kBgrx32);
    screen.Fill(kBlue);
    gdi::Dc target(&screen);
    graphics::SpriteComposer composer;
    graphics::SpriteLayer l;
    l.source = &source;
    l.frame_x = 2;  // columns 2, 3 exist, 4, 5 do not
    l.frame_y = 0;
    l.frame_width = 4;
    l.frame_height = 4;
    l.place = {1, 1, 5, 5};
    composer.Compose(background, {0, 0, 12, 12}, {&l, 1}, target);
    EXPECT_EQ(screen.GetRgb(1, 1), kRed);
    EXPECT_EQ(screen.GetRgb(2, 4), kRed);
    EXPECT_EQ(screen.GetRgb(3, 1), kWhite);
    EXPECT_EQ(screen.GetRgb(0, 0), kWhite);
    EXPECT_EQ(screen.GetRgb(8, 3), kBlack);  // past the background
    EXPECT_EQ(screen.GetRgb(11, 11), kBlack);
    // Stretched twice as wide: the source's columns 2, 3 give shown columns 0..3.
    screen.Fill(kBlue);
    target.SetClipRect({0, 0, 4, 12});
    l.place = {1, 1, 9, 5};
    composer.Compose(background, {0, 0, 12, 12}, {&l, 1}, target);
    EXPECT_EQ(screen.GetRgb(3, 1), kRed);
    EXPECT_EQ(screen.GetRgb(0, 1), kWhite);
    EXPECT_EQ(screen.GetRgb(4, 1), kBlue);  // clipped away
}

// Masked frames at every bit offset and width, over each other, against the pixels worked
// out one by one: on both pixel formats, with each width of vector rows and without, built
// in the target and off screen (a clip region forces the blit).
TEST(SpriteComposer, MaskedRowsMatchThePixelByPixelRule) {
    namespace detail = platform::gdi::detail;
    constexpr uint32_t kKey = 7;
    for (gdi::PixelFormat format : {gdi::PixelFormat::kBgrx32, gdi::PixelFormat::kIndexed8}) {
        gdi::Bitmap background(70, 12, format);
        gdi::Bitmap source(80, 6, format);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 70; ++x)
                background.SetValue(x, y, static_cast<uint32_t>(100 + (x * 3 + y) % 50));
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 80; ++x) {
                const bool key = (x * 7 + y * 3) % 5 < 2;
                source.SetValue(x, y, key ? kKey : static_cast<uint32_t>(160 + (x + y) % 60));
            }
        }
        const gdi::Bitmap mask = graphics::MakeKeyMask(source, kKey);
        for (detail::VectorLevel level : {detail::VectorLevel::kScalar, detail::VectorLevel::kAvx2,
                                          detail::VectorLevel::kAvx512}) {
            detail::LimitVectorLevel(level);
            for (bool clip : {false, true}) {
                for (int fx : {0, 3, 8, 13}) {
                    // The frame's width and the area's right edge: a 67-pixel area over
                    // a 64-pixel frame starts its vector chunks at the frame.
                    for (const auto& [width, right] :
                         {std::pair{5, 70}, std::pair{8, 70}, std::pair{33, 70}, std::pair{64, 70},
                          std::pair{64, 67}}) {
                        SCOPED_TRACE(::testing::Message()
                                     << static_cast<int>(format) << " level "
                                     << static_cast<int>(level) << " clip " << clip << " fx " << fx
                                     << " width " << width << " area right " << right);
                        gdi::Bitmap screen(70, 12, format);
                        gdi::Dc target(&screen);
                        if (clip)
                            target.SetClipRects(
                                std::vector<gdi::Rect>{{0, 0, 30, 12}, {31, 0, 70, 12}});
                        graphics::SpriteLayer under;  // an opaque layer below
                        under.source = &source;
                        under.frame_x = 1;
                        under.frame_width = 6;
                        under.frame_height = 6;
                        under.place = {0, 0, 6, 6};
                        graphics::SpriteLayer over;
                        over.source = &source;
                        over.mask = &mask;
                        over.transparent = true;
                        over.key = kKey;
                        over.frame_x = fx;
                        over.frame_width = width;
                        over.frame_height = 6;
                        over.place = {3, 4, 3 + width, 10};
                        const graphics::SpriteLayer layers[] = {under, over};
                        graphics::SpriteComposer composer;
                        composer.Compose(background, {0, 0, right, 12}, layers, target);
                        for (int y = 0; y < 12; ++y) {
                            for (int x = 0; x < 70; ++x) {
                                uint32_t want = background.GetValue(x, y);
                                if (x < 6 && y < 6) want = source.GetValue(x + 1, y);
                                if (x >= 3 && x < 3 + width && y >= 4 && y < 10) {
                                    const uint32_t v = source.GetValue(fx + x - 3, y - 4);
                                    if (v != kKey) want = v;
                                }
                                if ((clip && x == 30) || x >= right) want = 0;
                                ASSERT_EQ(screen.GetValue(x, y), want) << x << "," << y;
                            }
                        }
                    }
                }
            }
        }
        detail::LimitVectorLevel(detail::VectorLevel::kAvx512);
    }
}

}  // namespace
}  // namespace korvel::testing
