// DEFBUTTON, DEFWBUTTON, CHECKBUTTON, CHECKWBUTTON, CLOSEBUTTONS and ALBOX.
//
// Push buttons belong to the window system, which draws them over the window and turns a
// click on one into a command message; hot rectangles are ours alone and are chosen by
// the clicks the window passes on. Either kind is chosen by its code typed as a key.
#include "runtime/graphics/buttons.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "common/codepage.h"
#include "interp/operands.h"
#include "interp/window.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/pushbuttons.h"
#include "progfile/opcodes.h"
#include "progfile/runtime_errors.h"
#include "runtime/graphics/state.h"
#include "runtime/graphics/text.h"

namespace korvel::graphics {

using interp::Machine;

namespace {

constexpr uint16_t kEnter = 13;
constexpr int kMaxWaitSeconds = 86400;

ButtonState& B(Machine& m) {
    return *G(m).buttons;
}

platform::WindowSystem* Ws(Machine& m) {
    return m.window ? m.window->ws : nullptr;
}

bool ErrorPending(Machine& m) {
    return (m.err.word & interp::kErrorMask) != 0;
}

void Jump(Machine& m, uint32_t target) {
    m.code.pc = target;
    m.code.length = 0;
}

void Choose(Machine& m, const Button& b) {
    ButtonState& s = B(m);
    s.chosen_code = b.code;
    s.chosen_target = b.target;
}

uint32_t NextWindowId(ButtonState& s) {
    // Command messages carry the id in 16 bits; 0 is nobody.
    s.last_window = s.last_window % 0xFFFF + 1;
    return s.last_window;
}

struct NewButton {
    int x = 0, y = 0, width = 0, height = 0;
    bool keep = false;
    bool is_default = false;
    int kind = 0;
    uint32_t code = 0;
    std::string caption;
    uint32_t target = 0;
};

void AddButton(Machine& m, NewButton n) {
    ButtonState& s = B(m);
    if (s.list.empty()) {
        s.chosen_code = 0;
        s.chosen_target = 0;
    }
    Button b;
    b.number = s.list.empty() ? 1 : s.list.back().number + 1;
    b.left = n.x;
    b.top = n.y;
    b.width = n.width;
    b.height = n.height;
    b.right =
        static_cast<int>(std::clamp<int64_t>(int64_t{n.x} + n.width - 1, INT32_MIN, INT32_MAX));
    b.bottom =
        static_cast<int>(std::clamp<int64_t>(int64_t{n.y} + n.height - 1, INT32_MIN, INT32_MAX));
    b.code =
        static_cast<uint16_t>(n.code < 256 ? AnsiToUpper(static_cast<uint8_t>(n.code)) : n.code);
    b.target = n.target;
    b.keep_screen = n.keep;
    // Only the first default of a list counts.
    b.is_default = n.is_default && std::none_of(s.list.begin(), s.list.end(),
                                                [](const Button& o) { return o.is_default; });
    b.kind = (n.width == 0 || n.height == 0) ? 0 : n.kind;
    b.caption = std::move(n.caption);
    if (b.kind > 0) {
        if (platform::WindowSystem* ws = Ws(m)) {
            b.window = NextWindowId(s);
            platform::PushButtonInfo info;
            info.id = b.window;
            // right/bottom exclusive: one past the inclusive corner, kept within int.
            info.rect = platform::Rect{
                b.left, b.top, static_cast<int>(std::min<int64_t>(int64_t{b.right} + 1, INT32_MAX)),
                static_cast<int>(std::min<int64_t>(int64_t{b.bottom} + 1, INT32_MAX))};
            info.caption = b.caption;
            info.is_default = b.is_default;
            info.disabled = b.kind == 2;
            info.group = b.number == 1;
            ws->CreatePushButton(info);
        }
    }
    s.list.push_back(std::move(b));
}

void DefineButton(Machine& m, bool with_target) {
    NewButton n;
    n.x = interp::ReadInt(m);
    n.y = interp::ReadInt(m);
    n.width = interp::ReadNat(m);
    n.height = interp::ReadNat(m);
    n.keep = interp::ReadWord(m) != 0;
    n.is_default = interp::ReadWord(m) != 0;
    n.kind = interp::ReadWord(m);
    n.code = static_cast<uint32_t>(interp::ReadWord(m));
    CountedString caption;
    interp::ReadString(m, caption);
    n.caption = caption.str();
    if (with_target) n.target = interp::ReadJump(m);
    AddButton(m, std::move(n));
}

// The button's rectangle back from buffer 0, on the window whatever drawing goes to.
void RepaintFromScreenBuffer(Machine& m, int x, int y, int width, int height, gdi::Dc& dc) {
    WinBuffer& b0 = Buffer(m, kScreenBuffer);
    if (!b0.has_bitmap || !G(m).started) return;
    dc.BitBlt(x, y, width, height, &b0.dc, x, y, gdi::rop::kSrcCopy);
    MarkWindowDirty(m);
}

// `CLOSEBUTTONS`. A push button without keepScreen leaves its rectangle to buffer 0;
// with it (or when `repaint` is off) its look stays where it was.
void CloseButtons(Machine& m, bool repaint = true) {
    ButtonState& s = B(m);
    std::vector<Button> list = std::move(s.list);
    s.list.clear();
    platform::WindowSystem* ws = Ws(m);
    for (const Button& b : list) {
        if (b.window == 0) continue;
        const bool repaint_here = repaint && !b.keep_screen;
        if (ws) ws->DestroyPushButton(b.window, !repaint_here);
        if (repaint_here)
            RepaintFromScreenBuffer(m, b.left, b.top, b.width, b.height, G(m).window_dc);
    }
}

// Rule for keys: the first button whose code is the key, or on Enter the first default
// button met before that, ends the search; it is chosen unless it cannot be.
void ApplyKey(Machine& m) {
    interp::WindowState& w = *m.window;
    uint16_t key = w.key_code;
    if (key == 0) return;
    if (key >= 'a' && key <= 'z') key = static_cast<uint16_t>(key - 'a' + 'A');
    ButtonState& s = B(m);
    for (const Button& b : s.list) {
        if (b.code != key && !(key == kEnter && b.is_default)) continue;
        if (b.kind < 2) {
            Choose(m, b);
            w.key_code = 0;
        }
        return;
    }
}

bool KeyAvailable(Machine& m) {
    return m.window && m.window->key_code != 0;
}

void ServeTimersIfDue(Machine& m) {
    if (m.events_pending.load(std::memory_order_relaxed) & interp::kEventTimer) {
        interp::ServeTimers(m);
    }
}

// Takes and dispatches one window message; false on a quit (the stop flag is then set).
bool DispatchOne(Machine& m) {
    platform::Message msg;
    if (!m.queue.Peek(msg, true)) return true;
    if (msg.type == platform::MessageType::kQuit) {
        interp::Stop(m);
        return false;
    }
    m.host->DispatchMessage(m, msg);
    return true;
}

void OpDefButton(Machine& m) {
    DefineButton(m, true);
}

void OpDefWButton(Machine& m) {
    DefineButton(m, false);
}

void OpCheckButton(Machine& m) {
    const uint32_t label = interp::ReadJump(m);
    int seconds = interp::ReadIntClamped(m, 0, kMaxWaitSeconds);
    if (seconds == 0) seconds = kMaxWaitSeconds;
    ButtonState& s = B(m);
    if (s.list.empty()) {
        interp::SetRuntimeError(m, progfile::kErrNoButtons);
        return;
    }
    if (!m.clock || !m.host || !m.window) return;
    const uint32_t start = m.clock->TickCount();
    const uint32_t wait_ms = static_cast<uint32_t>(seconds) * 1000u;
    for (;;) {
        if (!DispatchOne(m)) return;
        if (KeyAvailable(m)) ApplyKey(m);
        ServeTimersIfDue(m);
        // A runtime error (a timer procedure's, say) ends the wait where it is.
        if (ErrorPending(m) || !m.running()) return;
        if (s.chosen_code != 0 || m.clock->TickCount() - start >= wait_ms) break;
        if (m.queue.Empty()) m.host->Idle(m);
    }
    Jump(m, s.chosen_code != 0 ? s.chosen_target : label);
    CloseButtons(m);
}

void OpCheckWButton(Machine& m) {
    const interp::Ref v = interp::ReadRef(m);
    ButtonState& s = B(m);
    if (s.list.empty()) {
        interp::SetRuntimeError(m, progfile::kErrNoButtons);
        return;
    }
    if (KeyAvailable(m)) ApplyKey(m);
    if (s.chosen_code != 0) CloseButtons(m);
    StoreInt(m, v, s.chosen_code);
}

void OpCloseButtons(Machine& m) {
    CloseButtons(m);
}

// --- ALBOX ----------------------------------------------------------------------------------

std::vector<std::string> SplitItems(std::string_view text) {
    std::vector<std::string> items;
    if (text.empty()) return items;
    size_t from = 0;
    for (;;) {
        const size_t semi = text.find(';', from);
        items.emplace_back(text.substr(from, semi == std::string_view::npos ? semi : semi - from));
        if (semi == std::string_view::npos) break;
        from = semi + 1;
    }
    return items;
}

// A colour of the desktop scheme (0x00RRGGBB) as the drawing surface shows it.
gdi::Color SystemColor(Machine& m, uint32_t rgb) {
    const uint32_t colorref = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
    return ResolveColor(m, 0x01000000u | colorref);
}

void OpAlBox(Machine& m) {
    int x = interp::ReadInt(m);
    int y = interp::ReadInt(m);
    int width = interp::ReadInt(m);
    int height = interp::ReadInt(m);
    const int picture = interp::ReadWord(m);
    const int colours = interp::ReadIntClamped(m, 0, 15);
    const int default_number = interp::ReadWord(m);
    const bool restore = interp::ReadSwitch(m);
    CountedString title_s, lines_s, buttons_s;
    interp::ReadString(m, title_s);
    interp::ReadString(m, lines_s);
    interp::ReadString(m, buttons_s);
    const interp::Ref v = interp::ReadRef(m);
    const std::string title = title_s.str();
    const std::vector<std::string> lines = SplitItems(lines_s.view());
    const std::vector<std::string> captions = SplitItems(buttons_s.view());

    GraphicsState& g = G(m);
    // 1. The restore buffer first, so a repaint during the box brings back what was there.
    if (g.auto_restore) {
        WinBuffer& r = Buffer(m, kRestoreBuffer);
        if (r.has_bitmap) {
            const int rw = m.window ? m.window->drawing_width : r.width;
            const int rh = m.window ? m.window->drawing_height : r.height;
            r.dc.BitBlt(0, 0, rw, rh, &g.window_dc, 0, 0, gdi::rop::kSrcCopy);
        }
    }
    // 2. Size. Measuring first also makes a font the slot still owes, which brings its
    // own background mode.
    const int f = FontHeight(m);
    const int frame_y = Ws(m) ? Ws(m)->Display().dialog_frame_y : 3;
    int widest_line = 0;
    for (const std::string& line : lines)
        widest_line = std::max(widest_line, TextWidth(m, line));
    width = std::max({width, title.empty() ? 0 : TextWidth(m, title) + 4,
                      lines.empty() ? 0 : widest_line + 10, 10});
    int needed = 2 * frame_y + static_cast<int>(lines.size()) * f;
    if (!title.empty()) needed += f + 3;
    if (!captions.empty()) needed += f + 23;
    height = std::max(height, needed);

    // 3. The row of buttons.
    std::vector<int> caption_widths;
    int row = 8;
    for (const std::string& c : captions) {
        caption_widths.push_back(TextWidth(m, c));
        row += caption_widths.back() + 17;
    }
    int first_left = 0;
    if (row + 4 <= width) {
        first_left = (width - row + 16) / 2;
    } else {
        width = row + 4;
        first_left = 10;
    }
    const int button_height = f + 9;
    const int row_top = height - button_height - 15;
    gdi::Dc& dc = DrawDc(m);
    const gdi::BkMode saved_mode = dc.SetBkMode(gdi::BkMode::kTransparent);

    // 4. Placement.
    if (x < 0 || int64_t{x} + width > DrawWidth(m)) x = (DrawWidth(m) - width) / 2;
    if (y < 0 || int64_t{y} + height > DrawHeight(m)) y = (DrawHeight(m) - height) / 2;

    {
        gdi::DcStateSaver saved(dc);
        // 5. Frame, as CFRAME draws one on a viewport of the box's size, and its outline.
        dc.SelectPen(gdi::Pen::Solid(SystemColor(m, platform::syscolor::kActiveBorder), 5));
        dc.SelectBrush(gdi::Brush::Solid(SystemColor(m, platform::syscolor::kWindow)));
        const int x2 = x + width - 1, y2 = y + height - 1;
        dc.Rectangle(x + 2, y + 2, x2 - 3 + 2, y2 - 3 + 2);
        dc.SelectPen(gdi::Pen::Solid(ResolveColor(m, 0)));
        const gdi::Point outline[5] = {{x, y}, {x2, y}, {x2, y2}, {x, y2}, {x, y}};
        dc.Polyline(outline);

        // 6. Caption bar.
        if (!title.empty()) {
            dc.FillRect(gdi::Rect{x + 6, y + 6, x + width - 6, y + 6 + f},
                        gdi::Brush::Solid(SystemColor(m, platform::syscolor::kActiveCaption)));
            const gdi::Point under[2] = {{x + 6, y + 6 + f}, {x + width - 6, y + 6 + f}};
            dc.Polyline(under);
            dc.SetTextColor(SystemColor(m, platform::syscolor::kCaptionText));
            DrawTextAtOnce(m, x + 6, y + 6, title);
        }
    }

    // 7. Picture, below the caption bar and its line.
    const int content_top = title.empty() ? y + 5 : y + 6 + f + 1;
    if (picture >= 1 && picture <= kLastWinBuffer) {
        WinBuffer& p = Buffer(m, picture);
        if (p.has_bitmap) {
            const int pw = std::min(p.width, width - 10);
            const int ph = std::min(p.height, y + height - 5 - content_top);
            if (pw > 0 && ph > 0)
                dc.BitBlt(x + 5, content_top, pw, ph, &p.dc, 0, 0, gdi::rop::kSrcCopy);
        }
    }

    // 8. Lines, centred on the middle column as PRINTC centres them.
    const int title_area = y + frame_y + (title.empty() ? 0 : f + 3);
    const int middle = x + width / 2;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int centre_y = title_area + f / 2 + 2 + static_cast<int>(i) * f;
        DrawTextAtOnce(m, middle - TextWidth(m, lines[i]) / 2, centre_y - f / 2, lines[i]);
    }
    DrawingDone(m);

    // 9. The alert's own buttons, the program's set aside.
    ButtonState& s = B(m);
    ButtonState saved_state;
    std::swap(saved_state.list, s.list);
    saved_state.chosen_code = s.chosen_code;
    saved_state.chosen_target = s.chosen_target;
    g.fore_color = ResolveColor(m, static_cast<uint32_t>(colours * 16 + 9));
    dc.SelectPen(gdi::Pen::Solid(g.fore_color));
    int left = x + first_left;
    for (size_t i = 0; i < captions.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        NewButton n;
        n.x = left;
        n.y = y + row_top;
        n.width = caption_widths[i] + 9;
        n.height = button_height;
        // The box says itself whether it goes; its buttons leave their look on it.
        n.keep = true;
        n.is_default = number == default_number;
        n.kind = 1;
        n.code = n.is_default ? kEnter : static_cast<uint32_t>(number);
        n.caption = captions[i];
        AddButton(m, std::move(n));
        left += caption_widths[i] + 9 + 8;
    }

    // 10. Wait for a choice.
    if (!captions.empty() && m.host) {
        for (;;) {
            if (!DispatchOne(m)) break;
            if (KeyAvailable(m)) ApplyKey(m);
            if (s.chosen_code != 0 || ErrorPending(m) || !m.running()) break;
            if (m.queue.Empty()) m.host->Idle(m);
        }
    }

    // 11. Result.
    int result = s.chosen_code;
    if (result == kEnter) result = default_number;
    if (captions.empty()) result = 0;
    CloseButtons(m);
    s.list = std::move(saved_state.list);
    s.chosen_code = saved_state.chosen_code;
    s.chosen_target = saved_state.chosen_target;

    // 12. The box's place back from buffer 0.
    if (restore) RepaintFromScreenBuffer(m, x, y, width, height, dc);
    dc.SetBkMode(saved_mode);
    StoreInt(m, v, result);
}

}  // namespace

void RegisterButtonCommands(interp::DispatchTable& table) {
    using progfile::Op;
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::DEFBUTTON, OpDefButton},       {Op::DEFWBUTTON, OpDefWButton},
        {Op::CHECKBUTTON, OpCheckButton},   {Op::CHECKWBUTTON, OpCheckWButton},
        {Op::CLOSEBUTTONS, OpCloseButtons}, {Op::ALBOX, OpAlBox},
    };
    table.Register(kCommands);
}

void InstallButtons(Machine& m) {
    G(m).buttons = std::make_unique<ButtonState>();
}

void ReleaseButtons(Machine& m) {
    if (G(m).buttons) CloseButtons(m, false);
    G(m).buttons.reset();
}

void ButtonsOfferClick(Machine& m, int x, int y) {
    ButtonState& s = B(m);
    if (s.chosen_code != 0) return;
    for (auto it = s.list.rbegin(); it != s.list.rend(); ++it) {
        if (it->kind < 2 && x >= it->left && x <= it->right && y >= it->top && y <= it->bottom) {
            Choose(m, *it);
            return;
        }
    }
}

void ButtonsCommand(Machine& m, uint32_t id) {
    for (const Button& b : B(m).list) {
        if (b.window == id && b.kind < 2) {
            Choose(m, b);
            return;
        }
    }
}

}  // namespace korvel::graphics
