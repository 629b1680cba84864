/*
 * Keeps the child push buttons in a vector in creation order and draws each into its own cached
 * pixel image of the part the client area shows. Compose and Snapshot copy those images over a
 * 32-bit client image, and Destroy copies one into the framebuffer itself when it keeps a button's
 * look. Route is the input path: it tracks the button holding the mouse (capture_), whether the
 * pointer is over it, the focused button and whether Space went down on it, and it posts kCommand
 * when a click completes. Render redraws an image only when its pressed or focused look or its
 * visible part changed, and every change of look sets changed_ for TakeChanged.
 */
#include "platform/pushbuttons.h"

#include <algorithm>
#include <cstring>

#include "platform/fonts.h"
#include "platform/keys.h"

namespace korvel::platform {

namespace {

// The caption font: the desktop's dialog face at 8 points, bold, drawn without smoothing as
// the classic desktop draws its controls.
constexpr int kCaptionEm = 11;

// Where the dotted focus rectangle runs: inside the 3-D edges and the default frame.
constexpr int kFocusInset = 4;

// Only these pointer messages go through the capture and hit-test branch of Route; every other
// message type is handled by its keyboard branch.
bool IsMouse(MessageType t) {
    switch (t) {
        case MessageType::kMouseMove:
        case MessageType::kLButtonDown:
        case MessageType::kLButtonUp:
        case MessageType::kLButtonDblClk:
        case MessageType::kRButtonDown:
        case MessageType::kRButtonUp:
        case MessageType::kRButtonDblClk:
        case MessageType::kMButtonDown:
        case MessageType::kMButtonUp:
        case MessageType::kMButtonDblClk:
            return true;
        default:
            return false;
    }
}

// Half-open test: a rect with left 10 and right 20 holds x from 10 to 19, so two buttons that
// share an edge never both claim a point.
bool Inside(const Rect& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// A button's own pixels, with the few drawing operations its look needs.
// Drawing in button coordinates onto the image of the button's visible part (`view`);
// everything outside the view is left out.
class Canvas {
  public:
    // Holds a reference to the pixel vector: it must already hold (right - left) * (bottom - top)
    // pixels of the view, as Render assigns before building a Canvas.
    Canvas(std::vector<uint32_t>& pixels, const Rect& view)
        : p_(pixels), l_(view.left), t_(view.top), r_(view.right), b_(view.bottom) {}

    // Clips to the view first, so callers may pass button coordinates that reach past it; an empty
    // result draws nothing, and a top at or below the bottom simply runs no rows.
    void Fill(int l, int t, int r, int b, uint32_t c) {
        l = std::max(l, l_);
        t = std::max(t, t_);
        r = std::min(r, r_);
        b = std::min(b, b_);
        if (l >= r) return;
        for (int y = t; y < b; ++y)
            std::fill(Row(y) + (l - l_), Row(y) + (r - l_), c);
    }
    void HLine(int l, int r, int y, uint32_t c) { Fill(l, y, r, y + 1, c); }
    void VLine(int x, int t, int b, uint32_t c) { Fill(x, t, x + 1, b, c); }
    // A one-pixel frame just inside (l, t, r, b).
    void Frame(int l, int t, int r, int b, uint32_t c) {
        HLine(l, r, t, c);
        HLine(l, r, b - 1, c);
        VLine(l, t, b, c);
        VLine(r - 1, t, b, c);
    }
    // Top and left edge in one colour, bottom and right in another.
    void Edge(int l, int t, int r, int b, uint32_t top_left, uint32_t bottom_right) {
        // The top and left lines stop one pixel short, so the bottom-right colour owns the
        // top-right and bottom-left corners.
        HLine(l, r - 1, t, top_left);
        VLine(l, t, b - 1, top_left);
        HLine(l, r, b - 1, bottom_right);
        VLine(r - 1, t, b, bottom_right);
    }
    // The focus rectangle: every other pixel inverted, as the desktop draws it.
    void DottedFrame(int l, int t, int r, int b) {
        // Each of the four loops stops one pixel before the next corner, so each perimeter pixel
        // is visited once; a second visit would invert it back. phase runs on across the sides, so
        // the dots alternate around the whole frame, and pixels outside the view still advance it,
        // so the pattern does not shift when the button is partly off the client.
        if (r - l < 2 || b - t < 2) return;
        int phase = 0;
        auto dot = [&](int x, int y) {
            if ((phase++ & 1) == 0 && x >= l_ && y >= t_ && x < r_ && y < b_)
                Row(y)[x - l_] ^= 0xFFFFFF;
        };
        for (int x = l; x < r - 1; ++x)
            dot(x, t);
        for (int y = t; y < b - 1; ++y)
            dot(r - 1, y);
        for (int x = r - 1; x > l; --x)
            dot(x, b - 1);
        for (int y = b - 1; y > t; --y)
            dot(l, y);
    }
    // Coverage of at least half is ink (the glyphs are monochrome anyway), clipped to the
    // rectangle (cl, ct, cr, cb).
    void Ink(const CoverageBitmap& cov, int left, int top, uint32_t c, int cl, int ct, int cr,
             int cb) {
        // cov is drawn with its top-left at (left, top); a pixel is kept only inside both the
        // given clip rectangle and the view.
        for (int y = 0; y < cov.height; ++y) {
            const int py = top + y;
            if (py < std::max(ct, t_) || py >= std::min(cb, b_)) continue;
            for (int x = 0; x < cov.width; ++x) {
                const int px = left + x;
                if (px < std::max(cl, l_) || px >= std::min(cr, r_)) continue;
                if (cov.At(x, y) >= 128) Row(py)[px - l_] = c;
            }
        }
    }

  private:
    // Rows are view-width long, and row 0 is the view's top, which is the same addressing ImageAt
    // uses.
    uint32_t* Row(int y) {
        return p_.data() + static_cast<size_t>(y - t_) * static_cast<size_t>(r_ - l_);
    }
    std::vector<uint32_t>& p_;
    int l_, t_, r_, b_;
};

// The caption without its mnemonic marks ("&&" is a plain "&"), and the index of the
// character a single "&" underlines (npos when none).
std::string StripMnemonic(const std::string& caption, size_t& underline) {
    // Example: "&Save && Exit" gives "Save & Exit" with underline 0. An '&' as the last character
    // has nothing after it and is kept. Only the first single '&' sets underline; later ones are
    // just dropped.
    std::string out;
    underline = std::string::npos;
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&' && i + 1 < caption.size()) {
            ++i;
            if (caption[i] != '&' && underline == std::string::npos) underline = out.size();
        }
        out.push_back(caption[i]);
    }
    return out;
}

// Nearest entry of a 256-colour palette, for a button image left in an 8-bit framebuffer.
uint8_t NearestIndex(const std::array<uint32_t, 256>& palette, uint32_t rgb) {
    // Squared distance over the three 8-bit channels, held in 64 bits; the strict comparison keeps
    // the lowest index among equally near entries, and an exact match gives 0.
    int best = 0;
    int64_t best_d = INT64_MAX;
    for (int i = 0; i < 256; ++i) {
        const uint32_t p = palette[static_cast<size_t>(i)];
        const int dr = static_cast<int>((p >> 16) & 0xFF) - static_cast<int>((rgb >> 16) & 0xFF);
        const int dg = static_cast<int>((p >> 8) & 0xFF) - static_cast<int>((rgb >> 8) & 0xFF);
        const int db = static_cast<int>(p & 0xFF) - static_cast<int>(rgb & 0xFF);
        const int64_t d = int64_t{dr} * dr + int64_t{dg} * dg + int64_t{db} * db;
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

}  // namespace

PushButtons::PushButtons() = default;
PushButtons::~PushButtons() = default;

void PushButtons::Create(const PushButtonInfo& info) {
    // Replacing keeps the button's place in the stacking order and any capture or focus it holds.
    // Clearing image_valid forces a redraw with the new info, since the cache check compares only
    // look and view. A new button goes to the end, below all others.
    if (Button* old = Find(info.id)) {
        old->info = info;
        old->image_valid = false;
    } else {
        buttons_.push_back(Button{info, {}, false, false, false});
    }
    changed_ = true;
}

void PushButtons::Destroy(uint32_t id, bool keep_image, Framebuffer& client) {
    Button* b = Find(id);
    if (b == nullptr) return;
    // Renders first so the image matches the current look and the part visible in this
    // framebuffer, then copies it row by row to the button's place; an 8-bit framebuffer gets each
    // pixel's nearest palette index, any other gets the four bytes as they are.
    if (keep_image) {
        Render(*b, client.width, client.height);
        const Rect& r = b->info.rect;
        const Rect& v = b->view;
        for (int y = r.top + v.top; y < r.top + v.bottom; ++y) {
            const uint32_t* src = ImageAt(*b, r.left + v.left, y);
            uint8_t* row = client.Row(y);
            for (int x = r.left + v.left; x < r.left + v.right; ++x) {
                const uint32_t c = *src++;
                if (client.bits_per_pixel == 8) {
                    row[x] = NearestIndex(client.palette, c);
                } else {
                    std::memcpy(row + static_cast<size_t>(x) * 4, &c, 4);
                }
            }
        }
    }
    // Dropping capture and focus keeps Route and Pressed from looking up an id that no longer
    // exists; a held Space belonged to the focused button, so it goes too.
    if (capture_ == id) capture_ = 0;
    if (focus_ == id) {
        focus_ = 0;
        space_down_ = false;
    }
    // The index is taken from the pointer before erase, which invalidates it.
    buttons_.erase(buttons_.begin() + (b - buttons_.data()));
    changed_ = true;
}

void PushButtons::Clear() {
    // changed_ is raised only when something is removed, so clearing an empty set asks for no
    // repaint.
    if (!buttons_.empty()) changed_ = true;
    buttons_.clear();
    capture_ = focus_ = 0;
    space_down_ = false;
}

PushButtons::Button* PushButtons::Find(uint32_t id) {
    for (Button& b : buttons_) {
        if (b.info.id == id) return &b;
    }
    return nullptr;
}

// The first hit in creation order is the topmost button; a disabled one found here still hides any
// enabled button beneath it from Route.
PushButtons::Button* PushButtons::At(int x, int y) {
    for (Button& b : buttons_) {
        if (Inside(b.info.rect, x, y)) return &b;
    }
    return nullptr;
}

// Pressed look has two sources: the mouse holds this button with the pointer over it, or Space
// went down while it had the focus.
bool PushButtons::Pressed(const Button& b) const {
    return (capture_ == b.info.id && capture_inside_) || (focus_ == b.info.id && space_down_);
}

uint32_t PushButtons::PressedId() const {
    for (const Button& b : buttons_) {
        if (Pressed(b)) return b.info.id;
    }
    return 0;
}

void PushButtons::SetPressed(bool pointer_inside) {
    // Only a change of the inside flag asks for a repaint, so pointer moves that stay on or off
    // the button cost nothing.
    if (capture_inside_ != pointer_inside) changed_ = true;
    capture_inside_ = pointer_inside;
}

bool PushButtons::Route(const Message& msg, MessageQueue& queue) {
    if (IsMouse(msg.type)) {
        // While a button holds the capture, every mouse message is its own, wherever the pointer
        // is; only the left release ends the capture.
        if (capture_ != 0) {
            Button* b = Find(capture_);
            const bool inside = b != nullptr && Inside(b->info.rect, msg.x, msg.y);
            if (msg.type == MessageType::kLButtonUp) {
                const uint32_t id = capture_;
                capture_ = 0;
                SetPressed(false);
                changed_ = true;
                // A release off the button, or on one disabled during the press, ends the capture
                // without a command; inside is false when the captured button is gone, so b is not
                // used then.
                if (inside && !b->info.disabled)
                    queue.Post(Message{MessageType::kCommand, id, 0, 0, 0});
            } else {
                SetPressed(inside);
            }
            return true;
        }
        // Without a capture, a mouse message over an enabled button is consumed even when it does
        // nothing, such as a right click; only a left press or double click starts a capture and
        // moves the focus.
        Button* b = At(msg.x, msg.y);
        if (b == nullptr || b->info.disabled) return false;
        if (msg.type == MessageType::kLButtonDown || msg.type == MessageType::kLButtonDblClk) {
            capture_ = b->info.id;
            capture_inside_ = true;
            // A Space held on the previous focus does not carry over, so it cannot click the new
            // button on release.
            if (focus_ != b->info.id) space_down_ = false;
            focus_ = b->info.id;
            changed_ = true;
        }
        return true;
    }
    // Keyboard input reaches the buttons only while an enabled button has the focus.
    if (focus_ == 0) return false;
    Button* f = Find(focus_);
    if (f == nullptr || f->info.disabled) return false;
    switch (msg.type) {
        case MessageType::kKeyDown:
            if (msg.wparam != kVkSpace) return false;
            // Auto-repeated key-downs find space_down_ already set and request no new repaint.
            if (!space_down_) changed_ = true;
            space_down_ = true;
            return true;
        case MessageType::kChar:
            // The button keeps its own key's character from the host.
            return msg.wparam == ' ';
        case MessageType::kKeyUp:
            if (msg.wparam != kVkSpace) return false;
            // A Space release without a matching press on this button, for instance after a mouse
            // press moved the focus here, is swallowed without a click.
            if (space_down_) {
                space_down_ = false;
                changed_ = true;
                queue.Post(Message{MessageType::kCommand, focus_, 0, 0, 0});
            }
            return true;
        default:
            return false;
    }
}

Font& PushButtons::CaptionFont() {
    // The library and font are made when the first caption is drawn and then kept, so a run
    // without captions never loads a font.
    if (!font_) {
        if (!fonts_) fonts_ = std::make_unique<FontLibrary>();
        FontSpec wanted;
        wanted.face = "MS SANS SERIF";
        wanted.height = -kCaptionEm;
        wanted.weight = 700;
        wanted.antialiased = false;
        font_ = fonts_->Create(wanted);
    }
    return *font_;
}

const uint32_t* PushButtons::ImageAt(const Button& b, int x, int y) {
    // Client coordinates minus the button origin give button coordinates, and minus the view
    // origin give image coordinates. Example: rect left -10, view left 10, client x 0 gives column
    // 0.
    const Rect& r = b.info.rect;
    const Rect& v = b.view;
    return b.image.data() +
           static_cast<size_t>(y - r.top - v.top) * static_cast<size_t>(v.right - v.left) +
           static_cast<size_t>(x - r.left - v.left);
}

void PushButtons::Render(Button& b, int client_width, int client_height) {
    const bool pressed = Pressed(b);
    const bool focused = focus_ == b.info.id && !b.info.disabled;
    const Rect& rect = b.info.rect;
    // Computed in 64 bits and clamped, so an inverted rect gives 0 and a huge one INT32_MAX
    // instead of overflowing.
    const int w =
        static_cast<int>(std::clamp<int64_t>(int64_t{rect.right} - rect.left, 0, INT32_MAX));
    const int h =
        static_cast<int>(std::clamp<int64_t>(int64_t{rect.bottom} - rect.top, 0, INT32_MAX));
    // The visible part in button coordinates; empty when the button is off the client.
    auto within = [](int64_t v, int hi) { return static_cast<int>(std::clamp<int64_t>(v, 0, hi)); };
    // Example: rect (-10, 5, 90, 35) on an 80-pixel-wide client gives w 100, h 30, view left
    // within(10) = 10 and right within(90) = 90, so button columns 10..89 cover client columns
    // 0..79. A button wholly right of the client gets left and right 0; one wholly left gets both
    // w.
    Rect view{within(-int64_t{rect.left}, w), within(-int64_t{rect.top}, h),
              within(int64_t{client_width} - rect.left, w),
              within(int64_t{client_height} - rect.top, h)};
    // within keeps both ends inside [0, w] and [0, h]; right can fall below left only for a client
    // size below zero, and these lines then make the view empty.
    if (view.right < view.left) view.right = view.left;
    if (view.bottom < view.top) view.bottom = view.top;
    // The look and visible part are unchanged, so Compose and Destroy reuse the cached pixels.
    if (b.image_valid && b.image_pressed == pressed && b.image_focused == focused &&
        b.view.left == view.left && b.view.top == view.top && b.view.right == view.right &&
        b.view.bottom == view.bottom) {
        return;
    }
    b.view = view;
    // The face colour fills the whole view before edges and caption go over it; the flags are
    // stored even for an empty view so the next cache check matches.
    b.image.assign(
        static_cast<size_t>(view.right - view.left) * static_cast<size_t>(view.bottom - view.top),
        syscolor::kButtonFace);
    b.image_valid = true;
    b.image_pressed = pressed;
    b.image_focused = focused;
    if (view.right == view.left || view.bottom == view.top) return;
    Canvas c(b.image, view);
    // l, t, r, bt shrink by one for each outer frame drawn, so the next frame lies just inside it.
    int l = 0, t = 0, r = w, bt = h;
    if (b.info.is_default) {
        c.Frame(l, t, r, bt, syscolor::kButtonDarkShadow);
        ++l, ++t, --r, --bt;
    }
    if (pressed) {
        // A pushed button is flat: a shadow line inside a black frame.
        if (!b.info.is_default) {
            c.Frame(l, t, r, bt, syscolor::kButtonDarkShadow);
            ++l, ++t, --r, --bt;
        }
        c.Frame(l, t, r, bt, syscolor::kButtonShadow);
    } else {
        // Raised look: white top-left and black bottom-right outside, light and grey one pixel
        // inside them.
        c.Edge(l, t, r, bt, syscolor::kButtonHighlight, syscolor::kButtonDarkShadow);
        c.Edge(l + 1, t + 1, r - 1, bt - 1, syscolor::kButtonLight, syscolor::kButtonShadow);
    }

    size_t underline = std::string::npos;
    const std::string text = StripMnemonic(b.info.caption, underline);
    if (!text.empty()) {
        Font& font = CaptionFont();
        CoverageBitmap cov;
        font.RenderLine(text, cov);
        // Centred by cell width and font height; a pressed caption moves one pixel right and down.
        // Example: w 75 and text width 31 give x 22, or 23 when pressed.
        const int text_w = cov.cell_width;
        const int text_h = font.Metrics().height;
        const int shift = pressed ? 1 : 0;
        const int x = (w - text_w) / 2 + shift;
        const int y = (h - text_h) / 2 + shift;
        // The caption stays inside the edges.
        const int cl = 2, ct = 2, cr = w - 2, cb = h - 2;
        auto draw = [&](int dx, int dy, uint32_t colour) {
            // cov's origin offsets place the glyph image relative to the pen position (x + dx, y +
            // dy).
            c.Ink(cov, x + dx - cov.origin_x, y + dy - cov.origin_y, colour, cl, ct, cr, cb);
            if (underline != std::string::npos) {
                // The underline starts after the advances of the characters before the marked one,
                // spans that character's advance, and lies one row below the ascent.
                int ux = x + dx;
                for (size_t i = 0; i < underline; ++i)
                    ux += font.CharAdvance(static_cast<uint8_t>(text[i]));
                const int uw = font.CharAdvance(static_cast<uint8_t>(text[underline]));
                const int uy = y + dy + font.Metrics().ascent + 1;
                if (uy >= ct && uy < cb) {
                    c.HLine(std::max(ux, cl), std::min(ux + uw, cr), uy, colour);
                }
            }
        };
        if (b.info.disabled) {
            // Greyed text: an etched copy in the highlight colour under the grey.
            draw(1, 1, syscolor::kButtonHighlight);
            draw(0, 0, syscolor::kGrayText);
        } else {
            draw(0, 0, syscolor::kButtonText);
        }
    }
    // Focus is drawn only on an enabled button, four pixels in from its outer edge.
    if (focused) c.DottedFrame(kFocusInset, kFocusInset, w - kFocusInset, h - kFocusInset);
}

// pixels must hold 32-bit pixels with stride bytes per row for at least width by height; Render
// uses this size to pick each button's view, so only rows and columns inside it are written.
void PushButtons::Compose(uint8_t* pixels, size_t stride, int width, int height) {
    // Bottom first: the earliest button ends on top.
    for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
        Button& b = *it;
        Render(b, width, height);
        const Rect& r = b.info.rect;
        const Rect& v = b.view;
        const int x0 = r.left + v.left;
        const int x1 = r.left + v.right;
        // An empty view copies nothing; an empty height runs no rows.
        if (x0 >= x1) continue;
        for (int y = r.top + v.top; y < r.top + v.bottom; ++y) {
            std::memcpy(pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x0) * 4,
                        ImageAt(b, x0, y), static_cast<size_t>(x1 - x0) * 4);
        }
    }
}

// The copy is always 32-bit: an 8-bit client is expanded through its palette with the top byte
// cleared, a 32-bit one is copied row by row, and the buttons are composed over it while client
// stays untouched.
void PushButtons::Snapshot(const Framebuffer& client, Framebuffer& out) {
    out.Allocate(client.width, client.height, 32);
    for (int y = 0; y < client.height; ++y) {
        uint8_t* dst = out.Row(y);
        if (client.bits_per_pixel == 8) {
            const uint8_t* src = client.Row(y);
            for (int x = 0; x < client.width; ++x) {
                const uint32_t c = client.palette[src[x]] & 0xFFFFFF;
                std::memcpy(dst + static_cast<size_t>(x) * 4, &c, 4);
            }
        } else {
            std::memcpy(dst, client.Row(y), static_cast<size_t>(client.width) * 4);
        }
    }
    Compose(out.pixels.data(), out.stride, out.width, out.height);
}

}  // namespace korvel::platform
