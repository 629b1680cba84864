// Child push buttons of the host window, the part both window back ends share: the buttons
// a program places on its window, drawn in the classic desktop style over the client image,
// and the mouse and keyboard handling that turns a click into the command message a child
// button sends its parent.
//
// The buttons live beside the client framebuffer, never in it: they are composed over the
// client image when it is presented or captured (on the 256-colour display after the palette
// lookup), so the program's drawing never erases them and what it reads back from the
// window holds none of their pixels. Only when a button goes away with `keep_image` does its
// last look stay behind in the framebuffer, as the screen under a destroyed child window
// keeps it until the parent paints there.
//
// Stacking and hit testing follow child windows: a button created earlier lies above one
// created later. Input reaches a button as it reaches a child window: a mouse message over
// an enabled button (or any mouse message while a button holds the capture) is the
// button's, not the host's; a disabled button lets mouse input through to the host. A left
// press captures the mouse, shows the pressed look while the pointer stays on the button,
// and the release over it sends the host kCommand with the button's id. The pressed button
// takes the keyboard focus (dotted rectangle); Space pressed and released on the focused
// button clicks it too. Other keys pass to the host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/message.h"

namespace korvel::platform {

// The classic desktop colour scheme (0x00RRGGBB), for buttons and for the runtime's alert
// box, which is drawn in the desktop's colours.
namespace syscolor {
inline constexpr uint32_t kButtonFace = 0xC0C0C0;
inline constexpr uint32_t kButtonHighlight = 0xFFFFFF;
inline constexpr uint32_t kButtonLight = 0xDFDFDF;
inline constexpr uint32_t kButtonShadow = 0x808080;
inline constexpr uint32_t kButtonDarkShadow = 0x000000;
inline constexpr uint32_t kButtonText = 0x000000;
inline constexpr uint32_t kGrayText = 0x808080;
inline constexpr uint32_t kActiveBorder = 0xC0C0C0;
inline constexpr uint32_t kWindow = 0xFFFFFF;
inline constexpr uint32_t kActiveCaption = 0x000080;
inline constexpr uint32_t kCaptionText = 0xFFFFFF;
}  // namespace syscolor

class Font;
class FontLibrary;

class PushButtons {
  public:
    PushButtons();
    ~PushButtons();
    PushButtons(const PushButtons&) = delete;
    PushButtons& operator=(const PushButtons&) = delete;

    // A button with an id already in use replaces it.
    void Create(const PushButtonInfo& info);
    // With `keep_image` the button's look is left in `client` where it was.
    void Destroy(uint32_t id, bool keep_image, Framebuffer& client);
    void Clear();
    bool Empty() const { return buttons_.empty(); }

    // Offers a message meant for the host window to the buttons. True when a button took
    // it (it must not reach the host then); a completed click posts kCommand to `queue`.
    bool Route(const Message& msg, MessageQueue& queue);

    // Draws the buttons over an image of the client area in 0x00RRGGBB pixels.
    void Compose(uint8_t* pixels, size_t stride, int width, int height);
    // The client area as the user sees it: a 32-bit copy of `client` with the buttons.
    void Snapshot(const Framebuffer& client, Framebuffer& out);

    // True once after any button changed its look (created, pressed, released, focused,
    // destroyed): the window has to be presented again.
    bool TakeChanged() {
        const bool c = changed_;
        changed_ = false;
        return c;
    }

    // State a test may look at.
    uint32_t PressedId() const;  // 0: none shows the pressed look
    uint32_t FocusId() const { return focus_; }

  private:
    struct Button {
        PushButtonInfo info;
        // The part of the button inside the client area, 0x00RRGGBB row by row: a button
        // may reach far past the window, and only what shows is ever drawn.
        std::vector<uint32_t> image;
        Rect view;  // what the image covers, in button coordinates
        bool image_pressed = false;
        bool image_focused = false;
        bool image_valid = false;
    };

    Button* Find(uint32_t id);
    Button* At(int x, int y);
    bool Pressed(const Button& b) const;
    // Draws the part of the button that a client area of this size shows.
    void Render(Button& b, int client_width, int client_height);
    // The image's row for client row y, at client column x (both inside the view).
    static const uint32_t* ImageAt(const Button& b, int x, int y);
    void SetPressed(bool pointer_inside);
    Font& CaptionFont();

    std::vector<Button> buttons_;  // creation order: the first is on top
    uint32_t capture_ = 0;         // the button holding the mouse
    bool capture_inside_ = false;  // the pointer is over it
    uint32_t focus_ = 0;
    bool space_down_ = false;  // Space went down on the focused button
    bool changed_ = false;
    std::unique_ptr<FontLibrary> fonts_;
    std::unique_ptr<Font> font_;
};

}  // namespace korvel::platform
