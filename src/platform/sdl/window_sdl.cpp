// The host window on a real desktop through SDL2: one window with a streaming texture
// the client framebuffer is copied into, SDL events turned into the messages a Win32
// window would receive, cursor control, SDL message boxes.
//
// Screen coordinates are divided by the scale factor everywhere a program sees them
// (display size, window position, cursor), so with --scale=2 a program lives on a
// display of half the size and every position it computes stays consistent.
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/codepage.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/pushbuttons.h"
#include "platform/sdl/audio_sdl.h"
#include "platform/sdl/translate.h"
#include "platform/sdl/window_sdl.h"
#include "platform/window_module.h"

namespace korvel::platform {
namespace {

using sdl::KeyCode;

// One display frame at 60 Hz. Presenting more often only loads the display server.
constexpr uint64_t kFrameMs = 16;

constexpr size_t kCursorShapes = static_cast<size_t>(CursorShape::kHand3) + 1;

SDL_SystemCursor SystemCursorFor(CursorShape shape) {
    switch (shape) {
        case CursorShape::kCross:
            return SDL_SYSTEM_CURSOR_CROSSHAIR;
        case CursorShape::kSizeWE:
            return SDL_SYSTEM_CURSOR_SIZEWE;
        case CursorShape::kSizeNS:
            return SDL_SYSTEM_CURSOR_SIZENS;
        case CursorShape::kSizeNWSE:
            return SDL_SYSTEM_CURSOR_SIZENWSE;
        case CursorShape::kSizeNESW:
            return SDL_SYSTEM_CURSOR_SIZENESW;
        case CursorShape::kWait:
            return SDL_SYSTEM_CURSOR_WAIT;
        case CursorShape::kSizeAll:
            return SDL_SYSTEM_CURSOR_SIZEALL;
        case CursorShape::kIBeam:
            return SDL_SYSTEM_CURSOR_IBEAM;
        case CursorShape::kHand1:
        case CursorShape::kHand2:
        case CursorShape::kHand3:
            return SDL_SYSTEM_CURSOR_HAND;
        // SDL has no icon or up-arrow cursor; the arrow is the closest honest stand-in.
        case CursorShape::kIcon:
        case CursorShape::kUpArrow:
        case CursorShape::kArrow:
            break;
    }
    return SDL_SYSTEM_CURSOR_ARROW;
}

const char* ButtonLabel(int id) {
    switch (id) {
        case kIdOk:
            return "OK";
        case kIdCancel:
            return "Cancel";
        case kIdAbort:
            return "Abort";
        case kIdRetry:
            return "Retry";
        case kIdIgnore:
            return "Ignore";
        case kIdYes:
            return "Yes";
        case kIdNo:
            return "No";
        case kIdTryAgain:
            return "Try Again";
        case kIdContinue:
            return "Continue";
        default:
            return "?";
    }
}

uint32_t MessageBoxFlags(MessageBoxIcon icon) {
    switch (icon) {
        case MessageBoxIcon::kStop:
            return SDL_MESSAGEBOX_ERROR;
        case MessageBoxIcon::kExclamation:
            return SDL_MESSAGEBOX_WARNING;
        // SDL has no question icon; the information one at least says "read this".
        case MessageBoxIcon::kQuestion:
        case MessageBoxIcon::kInformation:
            return SDL_MESSAGEBOX_INFORMATION;
        case MessageBoxIcon::kNone:
            break;
    }
    return 0;
}

class SdlWindowSystem final : public WindowSystem {
  public:
    SdlWindowSystem(int scale, const Clock& clock) : scale_(scale), clock_(clock) {}

    ~SdlWindowSystem() override {
        DestroyHostWindow();
        for (SDL_Cursor*& cursor : cursors_) {
            if (cursor != nullptr) SDL_FreeCursor(cursor);
            cursor = nullptr;
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    DisplayInfo Display() const override {
        DisplayInfo info;
        const int index = window_ != nullptr ? std::max(0, SDL_GetWindowDisplayIndex(window_)) : 0;
        SDL_DisplayMode mode{};
        if (SDL_GetDesktopDisplayMode(index, &mode) == 0) {
            info.desktop_width = mode.w;
            info.desktop_height = mode.h;
            // X11 reports true colour as 24 bits; Windows programs know it as 32.
            const int bits = static_cast<int>(SDL_BITSPERPIXEL(mode.format));
            info.bits_per_pixel = bits >= 24 ? 32 : bits;
        }
        info.width = info.desktop_width / scale_;
        info.height = info.desktop_height / scale_;
        info.monitors = std::max(1, SDL_GetNumVideoDisplays());
        // There is no portable way to ask whether a pointing device is attached, and a
        // desktop session without one is not worth refusing the cursor commands for.
        info.mouse_present = true;
        return info;
    }

    bool CreateHostWindow(const WindowSpec& layout) override {
        DestroyHostWindow();
        framebuffer_.Allocate(layout.client_width, layout.client_height, layout.bits_per_pixel);
        const int width = std::max(1, framebuffer_.width) * scale_;
        const int height = std::max(1, framebuffer_.height) * scale_;

        uint32_t flags = SDL_WINDOW_HIDDEN;
        if (layout.full_screen) {
            // The desktop-sized kind: no mode switch, and window managers keep it above
            // everything while it has the focus.
            flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_ALWAYS_ON_TOP;
        } else {
            // Only a dialog or sizeable frame with a caption gets a title bar from the
            // window manager; a frame without a caption cannot be asked for on X11, so
            // those pop-ups go without decorations.
            if (!(layout.caption && layout.frame_style >= 2)) flags |= SDL_WINDOW_BORDERLESS;
            if (layout.frame_style == 3) flags |= SDL_WINDOW_RESIZABLE;
            if (layout.maximized) flags |= SDL_WINDOW_MAXIMIZED;
            if (layout.topmost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
        }
        // Window managers place a new frame's outer corner at the requested position
        // (north-west gravity), which is the outer position the program asks for.
        int x = layout.position_given ? layout.x * scale_ : SDL_WINDOWPOS_CENTERED;
        int y = layout.position_given ? layout.y * scale_ : SDL_WINDOWPOS_CENTERED;
        // An enlarged window keeps on the display: positions computed for the program's
        // smaller virtual display would otherwise push its frame past an edge.
        if (layout.position_given && scale_ > 1) {
            SDL_Rect usable{};
            if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
                x = sdl::KeepOnDisplay(x, width, usable.x, usable.w);
                y = sdl::KeepOnDisplay(y, height, usable.y, usable.h);
            }
        }

        if (layout.foreign_window != 0) {
            const uint64_t id =
                layout.foreign_window == kRootWindow ? RootWindowId() : layout.foreign_window;
            if (id != 0) {
                window_ = SDL_CreateWindowFrom(reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
            }
        } else {
            window_ = SDL_CreateWindow(layout.title.c_str(), x, y, width, height, flags);
        }
        if (window_ == nullptr) {
            std::fprintf(stderr, "Cannot create the window: %s\n", SDL_GetError());
            return false;
        }
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (renderer_ == nullptr)
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (renderer_ == nullptr) {
            std::fprintf(stderr, "Cannot draw into the window: %s\n", SDL_GetError());
            DestroyHostWindow();
            return false;
        }
        window_id_ = SDL_GetWindowID(window_);
        SetIcon(layout.icon);
        if (layout.start_color) framebuffer_.Fill(*layout.start_color);
        dirty_ = true;
        SDL_ShowWindow(window_);
        SDL_StartTextInput();
        ApplyCursorShape();
        PresentNow(clock_.NowMs());
        return true;
    }

    // The root window of the default X display, for screen savers asked to draw on it.
    // Xlib is the library SDL itself talks to X11 through; it is looked up, not linked,
    // so the stubs still start on a desktop without X11.
    static uint64_t RootWindowId() {
        void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr) return 0;
        using OpenDisplay = void* (*)(const char*);
        using DefaultRoot = unsigned long (*)(void*);
        using CloseDisplay = int (*)(void*);
        auto open = reinterpret_cast<OpenDisplay>(::dlsym(x11, "XOpenDisplay"));
        auto root = reinterpret_cast<DefaultRoot>(::dlsym(x11, "XDefaultRootWindow"));
        auto close = reinterpret_cast<CloseDisplay>(::dlsym(x11, "XCloseDisplay"));
        uint64_t id = 0;
        if (open && root && close) {
            if (void* display = open(nullptr)) {
                id = root(display);
                close(display);
            }
        }
        ::dlclose(x11);
        return id;
    }

    void SetIcon(const std::vector<uint32_t>& icon) {
        if (icon.size() != size_t{kWindowIconSide} * kWindowIconSide) return;
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<uint32_t*>(icon.data()), kWindowIconSide, kWindowIconSide, 32,
            kWindowIconSide * 4, SDL_PIXELFORMAT_ARGB8888);
        if (surface == nullptr) return;
        SDL_SetWindowIcon(window_, surface);
        SDL_FreeSurface(surface);
    }

    void DestroyHostWindow() override {
        buttons_.Clear();
        buttons_.TakeChanged();  // nothing left to show them on
        if (window_ != nullptr && clip_) SDL_SetWindowGrab(window_, SDL_FALSE);
        clip_.reset();
        if (texture_ != nullptr) SDL_DestroyTexture(texture_);
        if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        texture_ = nullptr;
        renderer_ = nullptr;
        window_ = nullptr;
        window_id_ = 0;
        key_down_.fill(false);
        minimized_ = false;
        warped_ = false;
    }

    bool HasWindow() const override { return window_ != nullptr; }

    Framebuffer& Client() override { return framebuffer_; }
    void MarkDirty() override { dirty_ = true; }

    void Present(bool force) override {
        if (window_ == nullptr || !dirty_) return;
        const uint64_t now = clock_.NowMs();
        if (!force && !FrameDue(now)) return;
        PresentNow(now);
    }

    void PumpEvents(MessageQueue& queue) override {
        const uint64_t now = clock_.NowMs();
        if (polled_once_ && now == last_poll_ms_) return;
        Poll(queue, now);
    }

    void WaitEvents(MessageQueue& queue, uint32_t timeout_ms) override {
        // Whatever was drawn last must be on screen while the program sits still.
        Present(true);
        if (timeout_ms > 0) {
            SDL_WaitEventTimeout(nullptr,
                                 static_cast<int>(std::min<uint32_t>(timeout_ms, INT_MAX)));
        }
        Poll(queue, clock_.NowMs());
    }

    void SetTitle(const std::string& utf8) override {
        if (window_ != nullptr) SDL_SetWindowTitle(window_, utf8.c_str());
    }

    void MoveWindow(int x, int y) override {
        if (window_ == nullptr) return;
        // SDL positions the client area; the program gives the outer corner.
        int top = 0, left = 0, bottom = 0, right = 0;
        if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) top = left = 0;
        SDL_SetWindowPosition(window_, x * scale_ + left, y * scale_ + top);
    }

    Rect WindowRect() const override {
        if (window_ == nullptr) return {};
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(window_, &x, &y);
        SDL_GetWindowSize(window_, &w, &h);
        int top = 0, left = 0, bottom = 0, right = 0;
        if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) {
            top = left = bottom = right = 0;
        }
        return Rect{sdl::ToClient(x - left, scale_), sdl::ToClient(y - top, scale_),
                    sdl::ToClient(x + w + right, scale_), sdl::ToClient(y + h + bottom, scale_)};
    }

    void Minimize() override {
        if (window_ != nullptr) SDL_MinimizeWindow(window_);
    }
    void Restore() override {
        if (window_ != nullptr) SDL_RestoreWindow(window_);
    }
    bool IsMinimized() const override {
        return window_ != nullptr &&
               (minimized_ || (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0);
    }
    bool IsActive() const override {
        return window_ != nullptr && (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
    }
    void Raise() override {
        if (window_ != nullptr) SDL_RaiseWindow(window_);
    }

    void SetCursorShape(CursorShape shape) override {
        shape_ = shape;
        ApplyCursorShape();
    }

    void ShowCursor(bool visible) override { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }

    void SetCursorPos(int client_x, int client_y) override {
        if (window_ == nullptr) return;
        // Windows keeps SetCursorPos inside an active clip rectangle too.
        Confine(client_x, client_y);
        WarpTo(client_x, client_y);
    }

    void GetCursorPos(int& client_x, int& client_y) const override {
        // A warp shows up as a motion event only after the display server has done it;
        // until then the position asked for is the answer, as GetCursorPos gives it.
        if (warped_ || (window_ != nullptr && SDL_GetMouseFocus() == window_ && seen_motion_)) {
            client_x = mouse_x_;
            client_y = mouse_y_;
            return;
        }
        if (window_ == nullptr) {
            client_x = client_y = 0;
            return;
        }
        // Outside the window SDL's own state is stale; ask the server.
        int gx = 0, gy = 0, wx = 0, wy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        SDL_GetWindowPosition(window_, &wx, &wy);
        client_x = sdl::ToClient(gx - wx, scale_);
        client_y = sdl::ToClient(gy - wy, scale_);
    }

    void ClipCursor(std::optional<Rect> client_rect) override {
        if (!client_rect) {
            if (window_ != nullptr && clip_) SDL_SetWindowGrab(window_, SDL_FALSE);
            clip_.reset();
            return;
        }
        Rect r = *client_rect;
        r.right = std::max(r.right, r.left + 1);
        r.bottom = std::max(r.bottom, r.top + 1);
        clip_ = r;
        if (window_ == nullptr) return;
        // SDL can only keep the pointer inside the whole window; motion events outside
        // the rectangle are pulled back by warping (see Confine).
        SDL_SetWindowGrab(window_, SDL_TRUE);
        int x = 0, y = 0;
        GetCursorPos(x, y);
        if (Confine(x, y)) WarpTo(x, y);  // ClipCursor moves the cursor inside at once
    }

    int ShowMessageBox(const MessageBoxRequest& request) override {
        Present(true);
        const std::span<const int> ids = ButtonIds(request.buttons);
        const int default_id = DefaultAnswer(request);
        const int escape_id = sdl::EscapeAnswer(request.buttons);
        std::vector<SDL_MessageBoxButtonData> buttons;
        buttons.reserve(ids.size());
        for (int id : ids) {
            uint32_t flags = 0;
            if (id == default_id) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
            if (id == escape_id) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
            buttons.push_back(SDL_MessageBoxButtonData{flags, id, ButtonLabel(id)});
        }
        const std::string title = sdl::MessageBoxText(request.title);
        const std::string text = sdl::MessageBoxText(request.text);
        SDL_MessageBoxData data{};
        data.flags = MessageBoxFlags(request.icon) | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
        data.window = window_;
        data.title = title.c_str();
        data.message = text.c_str();
        data.numbuttons = static_cast<int>(buttons.size());
        data.buttons = buttons.data();

        // A grabbed pointer could not reach the box's buttons.
        const bool regrab = window_ != nullptr && clip_.has_value();
        if (regrab) SDL_SetWindowGrab(window_, SDL_FALSE);
        int chosen = -1;
        const int rc = SDL_ShowMessageBox(&data, &chosen);
        if (regrab) SDL_SetWindowGrab(window_, SDL_TRUE);
        if (rc != 0) {
            // No box could be shown (no display server for dialogs): the message must not
            // vanish, so it goes where the headless box puts it.
            std::fprintf(stderr, "%s\n", FormatHeadlessMessageBox(request).c_str());
            return default_id;
        }
        if (chosen < 0) return escape_id != 0 ? escape_id : default_id;
        return chosen;
    }

    sdl::SdlWindowStats stats() const {
        sdl::SdlWindowStats s = stats_;
        s.window_id = window_id_;
        return s;
    }

    void CreatePushButton(const PushButtonInfo& info) override {
        buttons_.Create(info);
        dirty_ = buttons_.TakeChanged() || dirty_;
    }
    void DestroyPushButton(uint32_t id, bool keep_image) override {
        buttons_.Destroy(id, keep_image, framebuffer_);
        dirty_ = buttons_.TakeChanged() || dirty_;
    }
    void Screenshot(Framebuffer& out) override { buttons_.Snapshot(framebuffer_, out); }
    std::unique_ptr<AudioDevice> CreateAudioDevice() override {
        return sdl::CreateSdlAudioDevice();
    }

    bool GetClipboardText(std::string& ansi) override {
        if (!SDL_HasClipboardText()) return false;
        char* text = SDL_GetClipboardText();
        if (text == nullptr) return false;
        ansi = Utf8ToCp1252(ClipboardLineEnds(text));
        SDL_free(text);
        return true;
    }
    bool SetClipboardText(const std::string& ansi) override {
        return SDL_SetClipboardText(Cp1252ToUtf8(ansi).c_str()) == 0;
    }
    std::optional<std::string> ChooseFile(const FileDialogRequest& request) override {
        Present(true);
        const bool regrab = window_ != nullptr && clip_.has_value();
        if (regrab) SDL_SetWindowGrab(window_, SDL_FALSE);
        bool shown = false;
        std::optional<std::string> chosen = RunDesktopFileDialog(request, shown);
        if (regrab) SDL_SetWindowGrab(window_, SDL_TRUE);
        if (!shown) {
            // Without a dialog tool the user would otherwise see nothing happen at all.
            SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, "Korvel ZQ",
                                     "No file dialog is available on this desktop: install "
                                     "zenity or kdialog.",
                                     window_);
        }
        return chosen;
    }

  private:
    bool FrameDue(uint64_t now) const {
        return stats_.presents == 0 || now - last_present_ms_ >= kFrameMs;
    }

    bool EnsureTexture() {
        const int w = framebuffer_.width;
        const int h = framebuffer_.height;
        if (texture_ != nullptr && texture_width_ == w && texture_height_ == h) return true;
        if (texture_ != nullptr) SDL_DestroyTexture(texture_);
        texture_ = nullptr;
        if (w <= 0 || h <= 0) return false;
        // Nearest-neighbour scaling keeps the integer-scaled pixels sharp.
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_XRGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, w, h);
        if (texture_ == nullptr) return false;
        texture_width_ = w;
        texture_height_ = h;
        return true;
    }

    void UploadFramebuffer() {
        void* locked = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture_, nullptr, &locked, &pitch) != 0) return;
        auto* dst = static_cast<uint8_t*>(locked);
        const int w = framebuffer_.width;
        if (framebuffer_.bits_per_pixel == 8) {
            for (int y = 0; y < framebuffer_.height; ++y) {
                sdl::ExpandPaletteRow(framebuffer_.Row(y), reinterpret_cast<uint32_t*>(dst), w,
                                      framebuffer_.palette);
                dst += pitch;
            }
        } else {
            const size_t row_bytes = static_cast<size_t>(w) * 4;
            for (int y = 0; y < framebuffer_.height; ++y) {
                std::memcpy(dst, framebuffer_.Row(y), row_bytes);
                dst += pitch;
            }
        }
        // The buttons go over the client image, after the palette lookup: they are never
        // part of the framebuffer the program draws in.
        buttons_.Compose(static_cast<uint8_t*>(locked), static_cast<size_t>(pitch), w,
                         framebuffer_.height);
        SDL_UnlockTexture(texture_);
    }

    void PresentNow(uint64_t now) {
        if (renderer_ == nullptr) return;
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        if (EnsureTexture()) {
            UploadFramebuffer();
            // The client area sits at the top left; a window the window manager made
            // larger (maximised, resized, full screen) shows black beyond it, and mouse
            // positions stay client pixels either way.
            const SDL_Rect dst{0, 0, framebuffer_.width * scale_, framebuffer_.height * scale_};
            SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
        }
        SDL_RenderPresent(renderer_);
        dirty_ = false;
        last_present_ms_ = now;
        ++stats_.presents;
    }

    void Poll(MessageQueue& queue, uint64_t now) {
        polled_once_ = true;
        last_poll_ms_ = now;
        ++stats_.os_polls;
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0)
            Translate(event, queue);
        // A frame drawn without an explicit present must still reach the screen once
        // its display frame has come round; this is the place that runs often enough.
        if (window_ != nullptr && dirty_ && FrameDue(now)) PresentNow(now);
    }

    bool ForOtherWindow(uint32_t window_id) const {
        return window_id != 0 && window_id_ != 0 && window_id != window_id_;
    }

    void Translate(const SDL_Event& e, MessageQueue& queue) {
        switch (e.type) {
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                if (!ForOtherWindow(e.key.windowID)) TranslateKey(e.key, queue);
                break;
            case SDL_TEXTINPUT:
                if (!ForOtherWindow(e.text.windowID)) TranslateText(e.text, queue);
                break;
            case SDL_MOUSEMOTION:
                if (!ForOtherWindow(e.motion.windowID)) TranslateMotion(e.motion, queue);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (!ForOtherWindow(e.button.windowID)) TranslateButton(e.button, queue);
                break;
            case SDL_MOUSEWHEEL:
                if (!ForOtherWindow(e.wheel.windowID)) TranslateWheel(e.wheel, queue);
                break;
            case SDL_WINDOWEVENT:
                if (!ForOtherWindow(e.window.windowID)) TranslateWindow(e.window, queue);
                break;
            case SDL_QUIT:
                // Only from outside (a signal, the session ending): the close button comes
                // as a window event, because SDL is told not to quit on the last window.
                queue.Post(Message{MessageType::kClose, 0, 0, 0, 0});
                break;
            case SDL_RENDER_DEVICE_RESET:
                // Textures died with the device.
                if (texture_ != nullptr) SDL_DestroyTexture(texture_);
                texture_ = nullptr;
                dirty_ = true;
                break;
            case SDL_RENDER_TARGETS_RESET:
                dirty_ = true;
                break;
            default:
                break;
        }
    }

    void TranslateKey(const SDL_KeyboardEvent& e, MessageQueue& queue) {
        key_mod_ = e.keysym.mod;
        const KeyCode key = sdl::TranslateKey(e.keysym.scancode, e.keysym.sym, e.keysym.mod);
        if (key.vk == 0) return;
        const bool up = e.type == SDL_KEYUP;
        // Windows marks every auto-repeat with the previous-state bit; SDL flags its own
        // repeats, and a second press without a release counts as one too.
        const bool repeat = !up && (e.repeat != 0 || key_down_[e.keysym.scancode]);
        key_down_[e.keysym.scancode] = !up;
        const uint32_t lparam = MakeKeyLParam(
            key.scan, KeyFlags{key.extended, sdl::AltContext(e.keysym.mod), repeat, up});
        Input(queue,
              Message{up ? MessageType::kKeyUp : MessageType::kKeyDown, key.vk, lparam, 0, 0});
        if (up) return;
        last_key_lparam_ = lparam;
        if (const uint8_t c = sdl::ControlCharForKey(key, e.keysym.mod); c != 0) {
            Input(queue, Message{MessageType::kChar, c, lparam, 0, 0});
        }
    }

    void TranslateText(const SDL_TextInputEvent& e, MessageQueue& queue) {
        if (!sdl::TextBecomesChars(key_mod_)) return;
        for (char c : Utf8ToCp1252(e.text)) {
            Input(queue,
                  Message{MessageType::kChar, static_cast<uint8_t>(c), last_key_lparam_, 0, 0});
        }
    }

    void TranslateMotion(const SDL_MouseMotionEvent& e, MessageQueue& queue) {
        int x = sdl::ToClient(e.x, scale_);
        int y = sdl::ToClient(e.y, scale_);
        if (Confine(x, y)) {
            WarpTo(x, y);
        } else {
            warped_ = false;
        }
        NotePosition(x, y);
        Input(queue, Message{MessageType::kMouseMove,
                             sdl::MouseKeyState(e.state, SDL_GetModState()), 0, x, y});
    }

    void TranslateButton(const SDL_MouseButtonEvent& e, MessageQueue& queue) {
        static constexpr MessageType kDown[] = {
            MessageType::kLButtonDown, MessageType::kRButtonDown, MessageType::kMButtonDown};
        static constexpr MessageType kUp[] = {MessageType::kLButtonUp, MessageType::kRButtonUp,
                                              MessageType::kMButtonUp};
        static constexpr MessageType kDouble[] = {
            MessageType::kLButtonDblClk, MessageType::kRButtonDblClk, MessageType::kMButtonDblClk};
        int index = 0;
        switch (e.button) {
            case SDL_BUTTON_LEFT:
                index = 0;
                break;
            case SDL_BUTTON_RIGHT:
                index = 1;
                break;
            case SDL_BUTTON_MIDDLE:
                index = 2;
                break;
            default:
                return;  // side buttons have no message in our set
        }
        const uint32_t mask = SDL_BUTTON(e.button);
        const bool down = e.type == SDL_MOUSEBUTTONDOWN;
        if (down) {
            mouse_buttons_ |= mask;
        } else {
            mouse_buttons_ &= ~mask;
        }
        MessageType type = kUp[index];
        if (down) {
            // A window with double clicks gets down, double-click, down, double-click...;
            // SDL counts clicks on, so every second one is the double click.
            type = (e.clicks >= 2 && e.clicks % 2 == 0) ? kDouble[index] : kDown[index];
        }
        int x = sdl::ToClient(e.x, scale_);
        int y = sdl::ToClient(e.y, scale_);
        Confine(x, y);
        NotePosition(x, y);
        Input(queue, Message{type, sdl::MouseKeyState(mouse_buttons_, SDL_GetModState()), 0, x, y});
    }

    void TranslateWheel(const SDL_MouseWheelEvent& e, MessageQueue& queue) {
        float notches = e.preciseY != 0.0f ? e.preciseY : static_cast<float>(e.y);
        if (e.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        // Smooth-scrolling devices report fractions of a notch; Windows sends those as
        // deltas below 120, and small remainders add up instead of getting lost.
        wheel_remainder_ += notches * static_cast<float>(kWheelDelta);
        const float whole = std::trunc(wheel_remainder_);
        if (whole == 0.0f) return;
        wheel_remainder_ -= whole;
        const int delta = static_cast<int>(std::clamp(whole, -32768.0f, 32767.0f));
        const int x = sdl::ToClient(e.mouseX, scale_);
        const int y = sdl::ToClient(e.mouseY, scale_);
        queue.Post(
            Message{MessageType::kMouseWheel,
                    MakeWheelWParam(delta, sdl::MouseKeyState(mouse_buttons_, SDL_GetModState())),
                    0, x, y});
    }

    void TranslateWindow(const SDL_WindowEvent& e, MessageQueue& queue) {
        switch (e.event) {
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                queue.Post(Message{MessageType::kActivate, kActive, 0, 0, 0});
                break;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                // Key releases made elsewhere never reach us; a key held then must not
                // look like an auto-repeat when it is pressed again here.
                key_down_.fill(false);
                queue.Post(Message{MessageType::kActivate, kInactive, 0, 0, 0});
                break;
            case SDL_WINDOWEVENT_MINIMIZED:
                if (!minimized_) {
                    minimized_ = true;
                    queue.Post(Message{MessageType::kSysCommand, kScMinimize, 0, 0, 0});
                }
                break;
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_MAXIMIZED:
                // SDL also reports "restored" after un-maximising; only coming back from
                // the task bar is a restore to the program.
                if (minimized_) {
                    minimized_ = false;
                    queue.Post(Message{MessageType::kSysCommand, kScRestore, 0, 0, 0});
                }
                dirty_ = true;
                break;
            case SDL_WINDOWEVENT_CLOSE:
                // The program decides (a termination handler may refuse).
                queue.Post(Message{MessageType::kSysCommand, kScClose, 0, 0, 0});
                break;
            case SDL_WINDOWEVENT_EXPOSED:
                dirty_ = true;
                queue.Post(Message{MessageType::kPaint, 0, 0, 0, 0});
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                dirty_ = true;
                break;
            default:
                break;
        }
    }

    // Input for the host window, unless a push button takes it.
    void Input(MessageQueue& queue, const Message& msg) {
        if (!buttons_.Route(msg, queue)) queue.Post(msg);
        if (buttons_.TakeChanged()) dirty_ = true;
    }

    // Pulls a client position into the clip rectangle; true when it had to move.
    bool Confine(int& x, int& y) const {
        if (!clip_) return false;
        const int cx = std::clamp(x, clip_->left, clip_->right - 1);
        const int cy = std::clamp(y, clip_->top, clip_->bottom - 1);
        const bool moved = cx != x || cy != y;
        x = cx;
        y = cy;
        return moved;
    }

    void WarpTo(int client_x, int client_y) {
        // The middle of the scaled pixel, so the motion event the warp causes maps back
        // to the same client pixel.
        SDL_WarpMouseInWindow(window_, client_x * scale_ + scale_ / 2,
                              client_y * scale_ + scale_ / 2);
        NotePosition(client_x, client_y);
        warped_ = true;
    }

    void NotePosition(int x, int y) {
        mouse_x_ = x;
        mouse_y_ = y;
        seen_motion_ = true;
    }

    void ApplyCursorShape() {
        SDL_Cursor*& cursor = cursors_[static_cast<size_t>(shape_)];
        if (cursor == nullptr) cursor = SDL_CreateSystemCursor(SystemCursorFor(shape_));
        if (cursor != nullptr) SDL_SetCursor(cursor);
    }

    const int scale_;
    const Clock& clock_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int texture_width_ = 0;
    int texture_height_ = 0;
    uint32_t window_id_ = 0;

    Framebuffer framebuffer_;
    bool dirty_ = false;
    uint64_t last_present_ms_ = 0;
    bool polled_once_ = false;
    uint64_t last_poll_ms_ = 0;
    sdl::SdlWindowStats stats_;

    std::array<bool, SDL_NUM_SCANCODES> key_down_{};
    uint16_t key_mod_ = 0;  // modifiers as of the last key event, for the text after it
    uint32_t last_key_lparam_ = MakeKeyLParam(0, KeyFlags{});
    uint32_t mouse_buttons_ = 0;  // SDL_BUTTON masks of the buttons we saw go down
    PushButtons buttons_;
    float wheel_remainder_ = 0.0f;
    bool minimized_ = false;

    std::optional<Rect> clip_;
    bool warped_ = false;
    bool seen_motion_ = false;
    int mouse_x_ = 0;
    int mouse_y_ = 0;
    CursorShape shape_ = CursorShape::kArrow;
    std::array<SDL_Cursor*, kCursorShapes> cursors_{};
};

}  // namespace

namespace sdl {
std::optional<SdlWindowStats> StatsOf(const WindowSystem& windows) {
    if (const auto* s = dynamic_cast<const SdlWindowSystem*>(&windows)) return s->stats();
    return std::nullopt;
}
}  // namespace sdl

std::unique_ptr<WindowSystem> CreateSdlWindowSystem(int scale, const Clock& clock) {
    // Set before SDL starts; environment variables still win, so a user can override.
    // The close button is the program's business (a termination handler may refuse), so
    // closing the last window must not turn into SDL_QUIT behind its back.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Windows delivers the click that activates a window; programs count on it.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Minimising a full-screen program because another window took the focus is a
    // surprise on a desktop with several monitors; Windows does not do it either.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // SDL would switch the desktop compositor off for as long as the window lives.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // Ctrl-C and SIGTERM end the run through its exit procedure, not as a window close.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (!DisplayNamed()) return nullptr;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "Cannot open the display: %s\n", SDL_GetError());
        return nullptr;
    }
    const char* current = SDL_GetCurrentVideoDriver();
    if (current == nullptr || std::strcmp(current, "offscreen") == 0 ||
        std::strcmp(current, "dummy") == 0) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    return std::make_unique<SdlWindowSystem>(std::max(1, scale), clock);
}

std::string SdlVersionText() {
    SDL_version linked;
    SDL_GetVersion(&linked);
    return "SDL " + std::to_string(linked.major) + "." + std::to_string(linked.minor) + "." +
           std::to_string(linked.patch);
}

}  // namespace korvel::platform
