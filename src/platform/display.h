// The window system as the interpreter sees it: one host window with a client
// framebuffer, OS events turned into Win32-like messages, cursor control, message boxes,
// display metrics. Two back ends: SDL2 (sdl/) for a real desktop and a headless twin
// (headless/) with a scripted event source and a virtual clock for tests and CI.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio.h"
#include "platform/desktop.h"
#include "platform/message.h"
#include "platform/msgbox.h"

namespace korvel::platform {

class Clock;
class VirtualClock;

// Zeroed memory straight from the system, for pixels. A large block is laid on huge pages
// where the kernel offers them, so filling a whole client area takes one page fault instead
// of hundreds; a small one comes from calloc. Nothing is written before the owner draws.
void* AllocateZeroedPixels(size_t bytes);
void FreeZeroedPixels(void* block, size_t bytes);

// Value-initialisation is left to the zeroed block: a client area or buffer nobody draws on
// costs no writing at all. Only a fresh vector of its final size is all zero; growing one
// that shrank would expose old bytes, so owners build a new one instead.
template <class T>
struct ZeroPageAllocator {
    using value_type = T;
    ZeroPageAllocator() = default;
    template <class U>
    ZeroPageAllocator(const ZeroPageAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (void* p = AllocateZeroedPixels(n * sizeof(T))) return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, size_t n) noexcept { FreeZeroedPixels(p, n * sizeof(T)); }
    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const ZeroPageAllocator<U>&) const noexcept {
        return true;
    }
};
using PixelStore = std::vector<uint8_t, ZeroPageAllocator<uint8_t>>;

// The client area's pixels. 32 bits per pixel: bytes B, G, R, X (little-endian
// 0x00RRGGBB per pixel). 8 bits per pixel (the emulated 256-colour display): palette
// indexes, shown through `palette` (0x00RRGGBB per entry).
struct Framebuffer {
    int width = 0;
    int height = 0;
    int bits_per_pixel = 32;
    size_t stride = 0;  // bytes per row
    PixelStore pixels;  // all zero (black) after Allocate
    std::array<uint32_t, 256> palette{};

    void Allocate(int w, int h, int bpp);
    uint8_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * stride; }
    const uint8_t* Row(int y) const { return pixels.data() + static_cast<size_t>(y) * stride; }
    // Fills with a colour given as 0x00BBGGRR (Windows COLORREF); on 8 bits with the
    // nearest palette entry.
    void Fill(uint32_t colorref);
    // 0x00RRGGBB of a pixel whatever the depth.
    uint32_t PixelRgb(int x, int y) const;
    // Writes the client area as an uncompressed Windows bitmap file (24-bit, or 8-bit
    // with the palette). Returns false on a write failure.
    bool SaveBmp(const std::string& host_path) const;
};

struct DisplayInfo {
    int width = 1024;
    int height = 768;
    int bits_per_pixel = 32;
    int desktop_width = 1024;
    int desktop_height = 768;
    int monitors = 1;
    bool mouse_present = true;
    // Frame metrics the window placement rules use (Windows' SM_CXDLGFRAME/SM_CYDLGFRAME,
    // caption height).
    int dialog_frame_x = 3;
    int dialog_frame_y = 3;
    int caption_height = 23;
};

struct WindowSpec {
    int client_width = 640;
    int client_height = 480;
    bool full_screen = false;  // a top-most pop-up covering the display
    bool maximized = false;    // window sized to the whole display
    bool position_given = false;
    int x = 0;  // outer position on the display
    int y = 0;
    int frame_style = 2;  // 0 none, 1 thin, 2 dialog, 3 sizeable
    bool caption = true;
    bool system_menu = true;
    bool minimize_box = false;
    bool maximize_box = false;
    bool topmost = false;
    std::optional<uint32_t> start_color;  // 0x00BBGGRR; the client starts filled with it
    std::string title;                    // UTF-8
    int bits_per_pixel = 32;              // 8 for the emulated palette display
    // The window's icon, kWindowIconSide² pixels 0xAARRGGBB, top row first (empty: the
    // desktop's default).
    std::vector<uint32_t> icon;
    // An existing window to draw into instead of a window of our own: the X11 window a
    // screen-saver daemon hands over, or kRootWindow. 0: create a window.
    uint64_t foreign_window = 0;
};

inline constexpr int kWindowIconSide = 32;
inline constexpr uint64_t kRootWindow = ~uint64_t{0};

enum class CursorShape {
    kArrow,
    kCross,
    kSizeWE,
    kSizeNS,
    kSizeNWSE,
    kSizeNESW,
    kWait,
    kIcon,
    kSizeAll,
    kUpArrow,
    kIBeam,
    kHand1,
    kHand2,
    kHand3,
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;  // right/bottom exclusive
};

// A push button on the host window (a child window on the desktop the programs were made
// for): drawn and operated by the window system, reported by kCommand messages.
struct PushButtonInfo {
    uint32_t id = 0;          // kCommand's wparam when it is clicked
    Rect rect;                // client pixels
    std::string caption;      // Windows-1252
    bool is_default = false;  // the default button's black frame
    bool disabled = false;    // greyed; takes no input
    bool group = false;       // first of a group (keyboard navigation between buttons)
};

class WindowSystem {
  public:
    virtual ~WindowSystem() = default;

    virtual DisplayInfo Display() const = 0;
    virtual bool CreateHostWindow(const WindowSpec& layout) = 0;
    virtual void DestroyHostWindow() = 0;
    virtual bool HasWindow() const = 0;

    // The client framebuffer. Drawing marks regions dirty; Present shows them.
    virtual Framebuffer& Client() = 0;
    virtual void MarkDirty() = 0;
    // Shows the framebuffer when it changed: at most once per display frame unless
    // `force` (before waits, message boxes, effect steps and at exit).
    virtual void Present(bool force) = 0;

    // Moves waiting OS events into the queue. Cheap to call often: the OS is asked at
    // most about once per millisecond.
    virtual void PumpEvents(MessageQueue& queue) = 0;
    // Blocks until an OS event arrives or `timeout_ms` passes, then pumps.
    virtual void WaitEvents(MessageQueue& queue, uint32_t timeout_ms) = 0;

    virtual void SetTitle(const std::string& utf8) = 0;
    virtual void MoveWindow(int x, int y) = 0;
    virtual Rect WindowRect() const = 0;  // outer rectangle on the display
    virtual void Minimize() = 0;
    virtual void Restore() = 0;
    virtual bool IsMinimized() const = 0;
    virtual bool IsActive() const = 0;
    virtual void Raise() = 0;

    virtual void SetCursorShape(CursorShape shape) = 0;
    virtual void ShowCursor(bool visible) = 0;
    virtual void SetCursorPos(int client_x, int client_y) = 0;
    // Current cursor position in client pixels.
    virtual void GetCursorPos(int& client_x, int& client_y) const = 0;
    // Confines the cursor to a client rectangle; nullopt releases it.
    virtual void ClipCursor(std::optional<Rect> client_rect) = 0;

    virtual int ShowMessageBox(const MessageBoxRequest& request) = 0;

    // Push buttons over the client area (see pushbuttons.h). A button with an id in use
    // replaces the old one. Destroying with `keep_image` leaves the button's last look in
    // the client framebuffer, as a screen keeps a destroyed child window's pixels until
    // the parent paints there.
    virtual void CreatePushButton(const PushButtonInfo& info) = 0;
    virtual void DestroyPushButton(uint32_t id, bool keep_image) = 0;
    // The client area as the user sees it, buttons included, as a 32-bit image.
    virtual void Screenshot(Framebuffer& out) = 0;

    // The clipboard's plain text, Windows-1252 with CR LF line ends. Get is false when the
    // clipboard cannot be read or holds no text; Set is false when it cannot be written.
    virtual bool GetClipboardText(std::string& ansi) = 0;
    virtual bool SetClipboardText(const std::string& ansi) = 0;
    // Shows an open or save dialog and waits for it: the chosen file, or nullopt when the
    // user cancelled or no dialog could be shown. The headless back end answers from the
    // event script's `file` lines (a host path, or the text as written).
    virtual std::optional<std::string> ChooseFile(const FileDialogRequest& request) = 0;

    // The sound output of a windowed run, opened on first use; null when the back end
    // has none (headless runs mix on the virtual clock instead).
    virtual std::unique_ptr<AudioDevice> CreateAudioDevice() { return nullptr; }
};

struct HeadlessOptions {
    int display_width = 1024;
    int display_height = 768;
    int bits_per_pixel = 32;
    std::string events_file;              // scripted input; empty for none
    std::string events_text;              // or the script itself (tests)
    VirtualClock* clock = nullptr;        // events are delivered by virtual time
    std::ostream* message_out = nullptr;  // message boxes; standard error when null
    // Screenshots of the client area taken when the virtual clock passes these moments
    // (milliseconds after start, ascending), written as "<stem>-<ms>.bmp".
    std::vector<uint64_t> screenshot_at_ms;
    std::string screenshot_stem;
};

// Real desktop through SDL2; `scale` enlarges the window by an integer factor. Null when
// there is no window system to show a window on: no X11 or Wayland display named in the
// environment, or SDL could only offer its offscreen or dummy driver, where a program
// would wait for input nobody can give.
std::unique_ptr<WindowSystem> CreateSdlWindowSystem(int scale, const Clock& clock);
// "SDL 2.x.y" as linked, for --version.
std::string SdlVersionText();
std::unique_ptr<WindowSystem> CreateHeadlessWindowSystem(const HeadlessOptions& options);

}  // namespace korvel::platform
