// Buttons, the waits that choose among them and the alert box, on a headless window.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "graphics_harness.h"
#include "platform/pushbuttons.h"
#include "runtime/graphics/buttons.h"
#include "runtime/graphics/state.h"
#include "runtime/graphics/text.h"

namespace korvel::testing {
namespace {

using platform::syscolor::kButtonDarkShadow;
using platform::syscolor::kButtonFace;

constexpr int kWidth = 200;
constexpr int kHeight = 150;

// Runs a program built by `body` (numeric variable 1 exists), then END.
bool RunProgram(GraphicsMachine& g, const std::function<void(ProgramBuilder&)>& body) {
    ProgramBuilder b;
    b.AddInt();
    body(b);
    b.main.Emit(static_cast<int>(Op::END));
    g.m.err.word = 0;
    return g.Run(b);
}

void Let(Segment& s, int value) {
    s.Emit(static_cast<int>(Op::LET), {Cat({V(1), Int(value)})});
}

// DEFBUTTON / DEFWBUTTON operands.
struct Def {
    int x, y, w, h, keep, is_default, kind, code;
    std::string caption;
};
Operand DefOperands(const Def& d) {
    return Cat({Int(d.x), Int(d.y), Int(d.w), Int(d.h), Int(d.keep), Int(d.is_default), Int(d.kind),
                Int(d.code), Str(d.caption)});
}

graphics::ButtonState& Buttons(GraphicsMachine& g) {
    return *graphics::G(g.m).buttons;
}

// Three buttons, each jumping to a label that sets variable 1 to its number; a time-out
// sets 9. A: hot rectangle, code 'a' (kept as 'A'); B: default push button, code 'B';
// C: disabled push button, code 'C'.
void ThreeButtonsAndCheck(ProgramBuilder& b, int seconds) {
    Segment& s = b.main;
    Label la = s.Make(), lb = s.Make(), lc = s.Make(), timeout = s.Make(), end = s.Make();
    const Def defs[] = {{10, 10, 30, 20, 0, 0, 0, 'a', "A"},
                        {60, 10, 40, 20, 0, 1, 1, 'B', "B"},
                        {110, 10, 40, 20, 0, 0, 2, 'C', "C"}};
    const Label targets[] = {la, lb, lc};
    for (int i = 0; i < 3; ++i)
        s.Emit(static_cast<int>(Op::DEFBUTTON), {Cat({DefOperands(defs[i]), Jump(targets[i])})});
    s.Emit(static_cast<int>(Op::CHECKBUTTON), {Cat({Jump(timeout), Int(seconds)})});
    const std::pair<Label, int> arms[] = {{la, 1}, {lb, 2}, {lc, 3}, {timeout, 9}};
    for (auto [label, value] : arms) {
        s.Place(label);
        Let(s, value);
        s.Emit(static_cast<int>(Op::GOTO), {Jump(end)});
    }
    s.Place(end);
}

struct ChoiceCase {
    const char* what;
    std::string script;
    int want;
};

TEST(ButtonsTest, CheckButtonJumpsToTheChosenButtonsLabelOrItsOwnOnTimeOut) {
    const ChoiceCase cases[] = {
        {"click on the hot rectangle", "100 click 15 15\n", 1},
        {"click on its last pixel", "100 click 39 29\n", 1},
        {"click just past it", "100 click 40 29\n", 9},
        {"click on the push button", "100 click 70 20\n", 2},
        {"hot key typed in lower case", "100 key a\n", 1},
        {"hot key of the push button", "100 key B\n", 2},
        {"Enter picks the default", "100 key enter\n", 2},
        {"disabled button by key", "100 key c\n", 9},
        {"disabled button by click", "100 click 120 20\n", 9},
        {"a key no button has", "100 key x\n", 9},
        {"nothing happens", "", 9},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.what);
        GraphicsMachine g(32, kWidth, kHeight, c.script);
        const uint64_t start = g.clock.NowMs();
        ASSERT_TRUE(RunProgram(g, [](ProgramBuilder& b) { ThreeButtonsAndCheck(b, 3); }));
        EXPECT_EQ(g.Error(), 0u);
        EXPECT_EQ(g.Var(1), c.want);
        // The time-out is the command's seconds; a choice ends the wait at once.
        const uint64_t waited = g.clock.NowMs() - start;
        if (c.want == 9) {
            EXPECT_GE(waited, 3000u);
            EXPECT_LT(waited, 3100u);
        } else {
            EXPECT_LT(waited, 200u);
        }
        // A completed CHECKBUTTON closes the buttons.
        EXPECT_TRUE(Buttons(g).list.empty());
    }
}

TEST(ButtonsTest, CheckButtonWithZeroSecondsWaitsADay) {
    GraphicsMachine g(32, kWidth, kHeight, "200000 key b\n");
    ASSERT_TRUE(RunProgram(g, [](ProgramBuilder& b) { ThreeButtonsAndCheck(b, 0); }));
    EXPECT_EQ(g.Var(1), 2);
}

TEST(ButtonsTest, CodesBelow256AreCharactersSoNinetySevenIsSixtyFive) {
    // Both buttons have code 'A'; the a key stops at the first.
    GraphicsMachine g(32, kWidth, kHeight, "100 key a\n");
    ASSERT_TRUE(RunProgram(g, [](ProgramBuilder& b) {
        Segment& s = b.main;
        Label first = s.Make(), second = s.Make(), end = s.Make();
        s.Emit(static_cast<int>(Op::DEFBUTTON),
               {Cat({DefOperands({0, 0, 0, 0, 0, 0, 0, 65, ""}), Jump(first)})});
        s.Emit(static_cast<int>(Op::DEFBUTTON),
               {Cat({DefOperands({0, 0, 0, 0, 0, 0, 0, 97, ""}), Jump(second)})});
        s.Emit(static_cast<int>(Op::CHECKBUTTON), {Cat({Jump(end), Int(5)})});
        s.Place(first);
        Let(s, 1);
        s.Emit(static_cast<int>(Op::GOTO), {Jump(end)});
        s.Place(second);
        Let(s, 2);
        s.Place(end);
    }));
    EXPECT_EQ(g.Var(1), 1);
}

TEST(ButtonsTest, OnlyTheFirstDefaultCountsAndNumbersFollowTheList) {
    GraphicsMachine g(32, kWidth, kHeight);
    ASSERT_TRUE(g.Exec({{Op::DEFWBUTTON, {DefOperands({0, 0, 10, 10, 0, 0, 1, 'x', "x"})}},
                        {Op::DEFWBUTTON, {DefOperands({20, 0, 10, 10, 0, 1, 1, 0x3B00, "F1"})}},
                        {Op::DEFWBUTTON, {DefOperands({40, 0, 0, 10, 0, 1, 1, 'z', "z"})}}}));
    const auto& list = Buttons(g).list;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].code, 'X');
    EXPECT_EQ(list[1].code, 0x3B00);  // no character: kept as it is
    EXPECT_EQ(list[2].number, 3);
    EXPECT_TRUE(list[1].is_default);
    EXPECT_FALSE(list[2].is_default);
    EXPECT_EQ(list[2].kind, 0);  // no width: a hot rectangle whatever kind said
    EXPECT_EQ(list[1].right, 29);
    EXPECT_EQ(list[1].bottom, 9);
}

struct PollCase {
    const char* what;
    int key;  // SETKEY before polling; 0 for none
    int want;
    bool closed;
};

TEST(ButtonsTest, CheckWButtonPollsOnceAndClosesOnAChoice) {
    const PollCase cases[] = {
        {"nothing typed", 0, 0, false},
        {"its key", 'q', 'Q', true},
        {"Enter and a default", 13, 'Q', true},
        {"another key", 'w', 0, false},
    };
    for (const PollCase& c : cases) {
        SCOPED_TRACE(c.what);
        GraphicsMachine g(32, kWidth, kHeight);
        std::vector<Command> program = {
            {Op::DEFWBUTTON, {DefOperands({10, 10, 40, 20, 0, 1, 1, 'q', "Quit"})}}};
        if (c.key != 0) program.push_back({Op::SETKEY, {Int(c.key)}});
        program.push_back({Op::CHECKWBUTTON, {V(1)}});
        ProgramBuilder b;
        b.AddInt(-1);
        for (const Command& cmd : program) {
            Operand all;
            for (const Operand& o : cmd.operands)
                Append(all, o);
            b.main.Emit(static_cast<int>(cmd.op), {all});
        }
        b.main.Emit(static_cast<int>(Op::END));
        ASSERT_TRUE(g.Run(b));
        EXPECT_EQ(g.Var(1), c.want);
        EXPECT_EQ(Buttons(g).list.empty(), c.closed);
        // The push button is on the window exactly as long as it is in the list.
        platform::Framebuffer shot;
        g.ws->Screenshot(shot);
        EXPECT_EQ(shot.PixelRgb(13, 13) == kButtonFace, !c.closed);
    }
}

TEST(ButtonsTest, CheckingWithoutButtonsIsError305) {
    for (Op op : {Op::CHECKBUTTON, Op::CHECKWBUTTON}) {
        SCOPED_TRACE(static_cast<int>(op));
        GraphicsMachine g(32, kWidth, kHeight);
        ASSERT_TRUE(RunProgram(g, [op](ProgramBuilder& b) {
            if (op == Op::CHECKBUTTON) {
                b.main.Emit(static_cast<int>(op), {Cat({JumpTo(0), Int(1)})});
            } else {
                b.main.Emit(static_cast<int>(op), {V(1)});
            }
        }));
        EXPECT_EQ(g.Error(), 305u);
    }
}

TEST(ButtonsTest, ClosingRepaintsPushButtonsWithoutKeepFromBufferZero) {
    GraphicsMachine g(32, kWidth, kHeight);
    // Buffer 0 red, the window white.
    ASSERT_TRUE(g.Exec({{Op::CLEARSCREEN, {Rgb(255, 0, 0)}},
                        {Op::SCRTOBUF, {}},
                        {Op::CLEARSCREEN, {Rgb(255, 255, 255)}},
                        {Op::DEFWBUTTON, {DefOperands({10, 10, 40, 20, 0, 0, 1, 'A', "Gone"})}},
                        {Op::DEFWBUTTON, {DefOperands({60, 10, 40, 20, 1, 0, 1, 'B', "Kept"})}},
                        {Op::DEFWBUTTON, {DefOperands({110, 10, 40, 20, 0, 0, 0, 'C', ""})}}}));
    // While they exist nothing of them is in the window the program draws on.
    EXPECT_EQ(g.Rgb(13, 13), kWhite);
    EXPECT_EQ(g.Rgb(63, 13), kWhite);
    ASSERT_TRUE(g.Exec({{Op::CLOSEBUTTONS, {}}}));
    EXPECT_TRUE(Buttons(g).list.empty());
    EXPECT_EQ(g.Rgb(13, 13), kRed);               // repainted from buffer 0
    EXPECT_EQ(g.Rgb(9, 9), kWhite);               // only the rectangle
    EXPECT_EQ(g.Rgb(63, 13), kButtonFace);        // keep: the button's look stays
    EXPECT_EQ(g.Rgb(99, 29), kButtonDarkShadow);  // its bottom-right edge
    EXPECT_EQ(g.Rgb(113, 13), kWhite);            // a hot rectangle has nothing to repaint
}

TEST(ButtonsTest, AClickOnAHotRectangleChoosesTheLastDefinedOneThatHoldsIt) {
    GraphicsMachine g(32, kWidth, kHeight, "100 click 30 30\n");
    ASSERT_TRUE(RunProgram(g, [](ProgramBuilder& b) {
        Segment& s = b.main;
        Label under = s.Make(), over = s.Make(), end = s.Make();
        s.Emit(static_cast<int>(Op::DEFBUTTON),
               {Cat({DefOperands({0, 0, 100, 100, 0, 0, 0, 1, ""}), Jump(under)})});
        s.Emit(static_cast<int>(Op::DEFBUTTON),
               {Cat({DefOperands({20, 20, 20, 20, 0, 0, 0, 2, ""}), Jump(over)})});
        s.Emit(static_cast<int>(Op::CHECKBUTTON), {Cat({Jump(end), Int(5)})});
        s.Place(under);
        Let(s, 1);
        s.Emit(static_cast<int>(Op::GOTO), {Jump(end)});
        s.Place(over);
        Let(s, 2);
        s.Place(end);
    }));
    EXPECT_EQ(g.Var(1), 2);
}

// --- ALBOX --------------------------------------------------------------------------------

// Where the alert box's parts go for a box asked at (x, y) with at least w x h, computed
// from the text measures of the machine's current font.
struct AlertLayout {
    int x = 0, y = 0, width = 0, height = 0;
    int row_top = 0;
    std::vector<std::pair<int, int>> buttons;  // left and width of each
    int button_height = 0;
};

AlertLayout Layout(GraphicsMachine& g, int x, int y, int w, int h, const std::string& title,
                   const std::vector<std::string>& lines, const std::vector<std::string>& buttons) {
    interp::Machine& m = g.m;
    const int f = graphics::FontHeight(m);
    AlertLayout a;
    a.width = std::max(w, 10);
    if (!title.empty()) a.width = std::max(a.width, graphics::TextWidth(m, title) + 4);
    for (const std::string& l : lines)
        a.width = std::max(a.width, graphics::TextWidth(m, l) + 10);
    a.height =
        std::max<int>(h, 6 + (title.empty() ? 0 : f + 3) + static_cast<int>(lines.size()) * f +
                             (buttons.empty() ? 0 : f + 23));
    int row = 8;
    for (const std::string& b : buttons)
        row += graphics::TextWidth(m, b) + 17;
    int left = 10;
    if (row + 4 <= a.width) {
        left = (a.width - row + 16) / 2;
    } else {
        a.width = row + 4;
    }
    a.x = x < 0 || x + a.width > kWidth ? (kWidth - a.width) / 2 : x;
    a.y = y < 0 || y + a.height > kHeight ? (kHeight - a.height) / 2 : y;
    a.button_height = f + 9;
    a.row_top = a.y + a.height - a.button_height - 15;
    for (const std::string& b : buttons) {
        const int bw = graphics::TextWidth(m, b) + 9;
        a.buttons.push_back({a.x + left, bw});
        left += bw + 8;
    }
    return a;
}

Command AlBox(int x, int y, int w, int h, int picture, int colours, int def, int restore,
              const std::string& title, const std::string& lines, const std::string& buttons) {
    return {Op::ALBOX,
            {Int(x), Int(y), Int(w), Int(h), Int(picture), Int(colours), Int(def), Int(restore),
             Str(title), Str(lines), Str(buttons), V(1)}};
}

struct AlertCase {
    const char* what;
    int button;  // clicked (1-based), or 0 to press Enter
    int want;
};

TEST(ButtonsTest, AlertBoxLaysOutItsPartsAndAnswersTheChosenNumber) {
    const AlertCase cases[] = {
        {"Enter: the default's number", 0, 2},
        {"click on the third", 3, 3},
        {"click on the default", 2, 2},
        {"click on the first", 1, 1},
    };
    const std::vector<std::string> captions = {"Yes", "No", "Cancel"};
    for (const AlertCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The layout needs the font, so a first machine measures and a second one runs.
        AlertLayout a;
        {
            GraphicsMachine probe(32, kWidth, kHeight);
            a = Layout(probe, -1, 20, 60, 0, "Question", {"Save the changes?", "Really"}, captions);
        }
        std::string script = "100 key enter\n";
        if (c.button > 0) {
            const auto [left, width] = a.buttons[static_cast<size_t>(c.button - 1)];
            // The far corner: the rectangle is exactly where the layout says.
            script = "100 click " + std::to_string(left + width - 1) + " " +
                     std::to_string(a.row_top + a.button_height - 1) + "\n";
        }
        GraphicsMachine g(32, kWidth, kHeight, script);
        ASSERT_TRUE(g.Exec({AlBox(-1, 20, 60, 0, 0, 3, 2, 0, "Question", "Save the changes?;Really",
                                  "Yes;No;Cancel")},
                           1));
        EXPECT_EQ(g.Error(), 0u);
        EXPECT_EQ(g.Var(1), c.want);

        // Centred across, kept at y: the 1-pixel black outline and the frame inside it.
        EXPECT_EQ(a.x, (kWidth - a.width) / 2);
        EXPECT_EQ(g.Rgb(a.x, a.y), 0u);
        EXPECT_EQ(g.Rgb(a.x + a.width - 1, a.y + a.height - 1), 0u);
        EXPECT_EQ(g.Rgb(a.x - 1, a.y), 0u) << "nothing left of the box";
        EXPECT_EQ(g.Rgb(a.x + 2, a.y + a.height / 2), platform::syscolor::kActiveBorder);
        const int f = graphics::FontHeight(g.m);
        EXPECT_EQ(g.Rgb(a.x + a.width - 7, a.y + 5 + f), platform::syscolor::kActiveCaption);
        EXPECT_EQ(g.Rgb(a.x + a.width - 6, a.y + 5 + f), platform::syscolor::kWindow);
        EXPECT_EQ(g.Rgb(a.x + a.width - 7, a.y + 5), platform::syscolor::kWindow);
        // The title is drawn in the caption colour straight on the bar, whatever the
        // font's own background mode: the bar stays navy but for the letters.
        int navy = 0, letters = 0;
        for (int y = a.y + 6; y < a.y + 6 + f; ++y) {
            for (int x = a.x + 6; x < a.x + a.width - 6; ++x) {
                navy += g.Rgb(x, y) == platform::syscolor::kActiveCaption ? 1 : 0;
                letters += g.Rgb(x, y) == platform::syscolor::kCaptionText ? 1 : 0;
            }
        }
        EXPECT_GT(letters, 20);
        EXPECT_GT(navy, (a.width - 12) * f * 8 / 10);
        EXPECT_EQ(navy + letters, (a.width - 12) * f);
        // The buttons' look stays in the box where the layout put them; the default one
        // has its black frame, the others start with their white edge.
        for (size_t i = 0; i < a.buttons.size(); ++i) {
            SCOPED_TRACE(i);
            const auto [left, width] = a.buttons[i];
            const int bottom = a.row_top + a.button_height - 1;
            EXPECT_EQ(g.Rgb(left + width - 1, bottom), kButtonDarkShadow);
            EXPECT_EQ(g.Rgb(left + width, bottom), platform::syscolor::kWindow);
            EXPECT_EQ(g.Rgb(left + 3, a.row_top + 3), kButtonFace);
            EXPECT_EQ(g.Rgb(left, a.row_top),
                      i == 1 ? kButtonDarkShadow : platform::syscolor::kButtonHighlight);
            EXPECT_EQ(g.Rgb(left - 1, a.row_top), platform::syscolor::kWindow);
        }
        // The drawing colour is the one the colours operand names.
        EXPECT_EQ(graphics::ForeColor(g.m), graphics::ResolveColor(g.m, 3 * 16 + 9));
    }
}

TEST(ButtonsTest, AlertBoxWithRestoreGivesItsPlaceBackAndKeepsTheProgramsButtons) {
    GraphicsMachine g(32, kWidth, kHeight, "100 key enter\n");
    ASSERT_TRUE(g.Exec({{Op::DEFWBUTTON, {DefOperands({0, 0, 10, 10, 0, 0, 0, 'H', ""})}},
                        AlBox(10, 10, 100, 60, 0, 0, 1, 1, "", "Restored", "OK")},
                       1));
    EXPECT_EQ(g.Var(1), 1);
    // Buffer 0 is black: nothing of the box is left.
    EXPECT_TRUE(g.Where(0).size() == static_cast<size_t>(kWidth * kHeight));
    // The hot rectangle defined before is still the list.
    ASSERT_EQ(Buttons(g).list.size(), 1u);
    EXPECT_EQ(Buttons(g).list[0].code, 'H');
}

TEST(ButtonsTest, AlertBoxWithoutButtonsAnswersZeroAtOnce) {
    GraphicsMachine g(32, kWidth, kHeight);
    const uint64_t start = g.clock.NowMs();
    ASSERT_TRUE(g.Exec({AlBox(-1, -1, 0, 0, 0, 0, 0, 0, "Note", "Just a line", "")}, 1));
    EXPECT_EQ(g.Var(1), 0);
    EXPECT_LT(g.clock.NowMs() - start, 100u);
}

}  // namespace
}  // namespace korvel::testing
