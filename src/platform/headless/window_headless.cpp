// The headless window system: no display, a framebuffer in memory, input from an event
// script delivered by virtual time, message boxes on standard error. Busy programs
// advance the virtual clock a little on every pump, so a program that polls for a timer
// or a key still makes progress.
#include <cstdio>
#include <fstream>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/headless/events.h"
#include "platform/pushbuttons.h"

namespace korvel::platform {

namespace {

// Virtual time that passes per pump: the interpreter pumps every few hundred
// instructions, so this models a machine running a few million instructions a second.
constexpr uint64_t kPumpNs = 50'000;
// A headless program that has waited this long after its last scripted event is waiting
// for input that will never come: the window is closed for it, so a run always ends.
constexpr uint64_t kIdleLimitMs = 10 * 60 * 1000;

class HeadlessWindowSystem final : public WindowSystem {
  public:
    explicit HeadlessWindowSystem(const HeadlessOptions& o)
        : options_(o),
          boxes_(o.message_out ? HeadlessMessageBox(*o.message_out) : HeadlessMessageBox()) {
        display_.width = o.display_width;
        display_.height = o.display_height;
        display_.desktop_width = o.display_width;
        display_.desktop_height = o.display_height;
        display_.bits_per_pixel = o.bits_per_pixel;
        start_ms_ = o.clock ? o.clock->NowMs() : 0;
        last_event_ms_ = start_ms_;
    }

    bool LoadScript(std::string& error) {
        if (!options_.events_text.empty()) {
            if (!ParseEventScript(options_.events_text, script_, error)) return false;
            for (int a : script_.answers)
                boxes_.QueueAnswer(a);
            return true;
        }
        if (options_.events_file.empty()) return true;
        std::ifstream in(options_.events_file, std::ios::binary);
        if (!in) {
            error = "cannot read " + options_.events_file;
            return false;
        }
        // A script is a few lines; a name that leads to an endless stream must not be read
        // until memory runs out.
        constexpr size_t kMaxScriptBytes = size_t{16} << 20;
        std::string text;
        char chunk[16384];
        while (text.size() <= kMaxScriptBytes && in.read(chunk, sizeof chunk).gcount() > 0) {
            text.append(chunk, static_cast<size_t>(in.gcount()));
        }
        if (text.size() > kMaxScriptBytes) {
            error = options_.events_file + ": larger than 16 MiB; no event script is";
            return false;
        }
        if (!ParseEventScript(text, script_, error)) {
            error = options_.events_file + ": " + error;
            return false;
        }
        for (int a : script_.answers)
            boxes_.QueueAnswer(a);
        return true;
    }

    DisplayInfo Display() const override { return display_; }

    bool CreateHostWindow(const WindowSpec& layout) override {
        layout_ = layout;
        int bpp = layout.bits_per_pixel == 8 ? 8 : 32;
        client_.Allocate(layout.client_width, layout.client_height, bpp);
        if (layout.start_color) client_.Fill(*layout.start_color);
        window_ = true;
        active_ = true;
        if (layout.position_given) {
            x_ = layout.x;
            y_ = layout.y;
        }
        return true;
    }
    void DestroyHostWindow() override {
        buttons_.Clear();
        if (window_ && next_shot_ < options_.screenshot_at_ms.size()) {
            std::fprintf(stderr,
                         "kor4play: the run ended after %llu ms; no screenshots at later "
                         "moments\n",
                         static_cast<unsigned long long>(
                             options_.clock ? options_.clock->NowMs() - start_ms_ : 0));
            next_shot_ = options_.screenshot_at_ms.size();
        }
        window_ = false;
    }
    bool HasWindow() const override { return window_; }

    Framebuffer& Client() override { return client_; }
    void MarkDirty() override {}
    void Present(bool) override {}

    void PumpEvents(MessageQueue& queue) override {
        if (options_.clock) {
            if (next_shot_ < options_.screenshot_at_ms.size())
                ShootUpTo(options_.clock->NowMs() + 1 - start_ms_);
            options_.clock->AdvanceNs(kPumpNs);
        }
        Deliver(queue);
    }

    void WaitEvents(MessageQueue& queue, uint32_t timeout_ms) override {
        if (options_.clock) {
            uint64_t now = options_.clock->NowMs() - start_ms_;
            uint64_t advance = timeout_ms;
            if (!script_.events.empty() && script_.events.front().time_ms > now &&
                script_.events.front().time_ms - now < advance) {
                advance = script_.events.front().time_ms - now;
            }
            // Nothing is drawn while the program waits: the window as it is now is the
            // window at every moment the wait passes.
            ShootUpTo(now + advance);
            options_.clock->Advance(advance);
            if (script_.events.empty() && !gave_up_ &&
                options_.clock->NowMs() - last_event_ms_ > kIdleLimitMs) {
                gave_up_ = true;
                std::fputs(
                    "kor4play: no scripted input left after 10 minutes of waiting; closing the "
                    "window\n",
                    stderr);
                queue.Post({MessageType::kClose, 0, 0, 0, 0});
            }
        }
        Deliver(queue);
    }

    void SetTitle(const std::string& t) override { title_ = t; }
    void MoveWindow(int x, int y) override {
        x_ = x;
        y_ = y;
    }
    Rect WindowRect() const override {
        return {x_, y_, x_ + layout_.client_width, y_ + layout_.client_height};
    }
    void Minimize() override { minimized_ = true; }
    void Restore() override { minimized_ = false; }
    bool IsMinimized() const override { return minimized_; }
    bool IsActive() const override { return active_; }
    void Raise() override {}

    void SetCursorShape(CursorShape) override {}
    void ShowCursor(bool) override {}
    void SetCursorPos(int x, int y) override {
        cursor_x_ = x;
        cursor_y_ = y;
    }
    void GetCursorPos(int& x, int& y) const override {
        x = cursor_x_;
        y = cursor_y_;
    }
    void ClipCursor(std::optional<Rect> r) override { clip_ = r; }

    int ShowMessageBox(const MessageBoxRequest& request) override { return boxes_.Show(request); }

    void CreatePushButton(const PushButtonInfo& info) override { buttons_.Create(info); }
    void DestroyPushButton(uint32_t id, bool keep_image) override {
        buttons_.Destroy(id, keep_image, client_);
    }
    void Screenshot(Framebuffer& out) override { buttons_.Snapshot(client_, out); }

    // A clipboard of our own: a headless run must not read or change the user's.
    bool GetClipboardText(std::string& ansi) override {
        if (!clipboard_) return false;
        ansi = *clipboard_;
        return true;
    }
    bool SetClipboardText(const std::string& ansi) override {
        clipboard_ = ansi;
        return true;
    }
    std::optional<std::string> ChooseFile(const FileDialogRequest&) override {
        if (script_.files.empty()) return std::nullopt;
        std::string answer = std::move(script_.files.front());
        script_.files.pop_front();
        if (answer.empty()) return std::nullopt;
        return answer;
    }

  private:
    std::optional<std::string> clipboard_;
    // Saves the client area for every requested moment up to `until_ms` (virtual
    // milliseconds since start) not yet taken.
    void ShootUpTo(uint64_t until_ms) {
        const auto& at = options_.screenshot_at_ms;
        if (!window_) return;
        while (next_shot_ < at.size() && at[next_shot_] <= until_ms) {
            const std::string name =
                options_.screenshot_stem + "-" + std::to_string(at[next_shot_]) + ".bmp";
            // What the window shows: with buttons on it, the picture with them.
            bool saved = false;
            if (buttons_.Empty()) {
                saved = client_.SaveBmp(name);
            } else {
                Framebuffer shown;
                buttons_.Snapshot(client_, shown);
                saved = shown.SaveBmp(name);
            }
            if (!saved)
                std::fprintf(stderr, "kor4play: cannot write screenshot %s\n", name.c_str());
            ++next_shot_;
        }
    }

    size_t next_shot_ = 0;
    void Deliver(MessageQueue& queue) {
        uint64_t now = options_.clock ? options_.clock->NowMs() - start_ms_ : UINT64_MAX;
        while (!script_.events.empty() && script_.events.front().time_ms <= now) {
            for (const Message& m : script_.events.front().messages) {
                Track(m);
                // Scripted input meets the push buttons as a user's would.
                if (!buttons_.Route(m, queue)) queue.Post(m);
            }
            script_.events.pop_front();
            last_event_ms_ = options_.clock ? options_.clock->NowMs() : 0;
        }
    }

    // The cursor follows scripted mouse events; activation follows activate events.
    void Track(const Message& m) {
        switch (m.type) {
            case MessageType::kMouseMove:
                cursor_x_ = m.x;
                cursor_y_ = m.y;
                if (clip_) {
                    cursor_x_ = std::max(clip_->left, std::min(cursor_x_, clip_->right - 1));
                    cursor_y_ = std::max(clip_->top, std::min(cursor_y_, clip_->bottom - 1));
                }
                break;
            case MessageType::kActivate:
                active_ = m.wparam != kInactive;
                break;
            default:
                break;
        }
    }

    HeadlessOptions options_;
    HeadlessMessageBox boxes_;
    EventScript script_;
    DisplayInfo display_;
    WindowSpec layout_;
    Framebuffer client_;
    PushButtons buttons_;
    uint64_t start_ms_ = 0;
    uint64_t last_event_ms_ = 0;  // virtual time of the last scripted event delivered
    bool gave_up_ = false;
    bool window_ = false;
    bool active_ = true;
    bool minimized_ = false;
    int x_ = 0, y_ = 0;
    int cursor_x_ = 0, cursor_y_ = 0;
    std::optional<Rect> clip_;
    std::string title_;
};

}  // namespace

std::unique_ptr<WindowSystem> CreateHeadlessWindowSystem(const HeadlessOptions& options) {
    auto ws = std::make_unique<HeadlessWindowSystem>(options);
    std::string error;
    if (!ws->LoadScript(error)) {
        std::fprintf(stderr, "kor4play: %s\n", error.c_str());
        return nullptr;
    }
    return ws;
}

}  // namespace korvel::platform
