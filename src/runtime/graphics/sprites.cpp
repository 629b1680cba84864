// The sprite commands: INITSPRITE, SHOWSPRITE, MOVESPRITE, STRETCHSPRITE, CLOSESPRITE,
// GETSPRITEXY, TOUCH, MOVEBITMAP, and the plain copies LOADSPRITE and COPYSPRITE. Every
// move recomposes the screen area it touches from buffer 0 and all visible sprites in
// slot order (sprite_compose.h does the pixels).
#include "runtime/graphics/sprites.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "interp/operands.h"
#include "interp/window.h"
#include "platform/display.h"
#include "progfile/opcodes.h"
#include "runtime/graphics/state.h"

namespace korvel::graphics {

using interp::Machine;
using progfile::kErrSpriteNotInitialised;

namespace {

// Positions come from any int and sizes add to them; a rectangle this far out can never
// reach a drawing surface, so limiting coordinates to it changes nothing visible.
constexpr int64_t kFarOut = int64_t{1} << 30;
constexpr int kMaxMoveBitmapSteps = 1280;

// An inclusive rectangle on screen.
struct Box {
    int64_t left = 0, top = 0, right = 0, bottom = 0;
};

bool Meet(const Box& a, const Box& b) {
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

Box BoxOf(const Sprite& s) {
    return Box{s.left, s.top, s.right, s.bottom};
}

int Near(int64_t v) {
    return static_cast<int>(std::clamp(v, -kFarOut, kFarOut));
}

gdi::Rect RectOf(const Box& b) {
    return gdi::Rect{Near(b.left), Near(b.top), Near(b.right + 1), Near(b.bottom + 1)};
}

SpriteState& S(Machine& m) {
    return *G(m).sprites;
}

// The sprite in slot n, or null when n is no slot or the slot is empty.
Sprite* Find(Machine& m, int n) {
    if (n < 1 || n > kSpriteSlots) return nullptr;
    return S(m).slots[static_cast<size_t>(n - 1)].get();
}

Sprite* FindOrFail(Machine& m, int n) {
    Sprite* s = Find(m, n);
    if (s == nullptr) interp::SetRuntimeError(m, kErrSpriteNotInitialised);
    return s;
}

// A new sprite over buffer `source` (which has a bitmap) with KEY and KEYCOL as they are
// now; it holds the buffer until it is dropped.
std::unique_ptr<Sprite> MakeSprite(Machine& m, int number, int source, int width, int height) {
    auto s = std::make_unique<Sprite>();
    WinBuffer& b = Buffer(m, source);
    s->number = number;
    s->frame_width = width;
    s->frame_height = height;
    s->source = source;
    s->transparent = KeyOn(m);
    s->key = KeyValueIn(m, b);
    // Only a transparent sprite reads its mask. Should memory not allow one, the sprite
    // compares with the key colour instead.
    if (s->transparent) s->mask = MakeKeyMask(b.surface.bitmap(), s->key);
    s->left = -width;
    s->top = -height;
    s->right = -1;
    s->bottom = -1;
    s->shown_width = width;
    s->shown_height = height;
    s->pending = SpriteMove{0, 0, -width, -height, 0, 0};
    ++b.sprite_lock;
    return s;
}

void DropSprite(Machine& m, Sprite& s) {
    WinBuffer& b = Buffer(m, s.source);
    if (b.sprite_lock > 0) --b.sprite_lock;
}

SpriteLayer LayerOf(Machine& m, const Sprite& s, int frame_x, int frame_y, const Box& place) {
    SpriteLayer l;
    l.source = &Buffer(m, s.source).surface.bitmap();
    l.mask = s.transparent ? &s.mask : nullptr;
    l.transparent = s.transparent;
    l.key = s.key;
    l.frame_x = frame_x;
    l.frame_y = frame_y;
    l.frame_width = s.frame_width;
    l.frame_height = s.frame_height;
    l.place = RectOf(place);
    return l;
}

// Recomposes `area` of the drawing surface: buffer 0, then every visible sprite in slot
// order that meets the area. `moving` is drawn with its new frame at `to` whether or not
// it met the area before; `skip` is left out. MOVEBITMAP's temporary sprite is in no slot
// and, while it moves, is drawn last: above every numbered sprite.
void ComposeArea(Machine& m, const Box& area, const Sprite* moving, int to_frame_x, int to_frame_y,
                 const Box& to, const Sprite* skip) {
    std::array<SpriteLayer, kSpriteSlots + 1> layers;
    size_t count = 0;
    for (const auto& slot : S(m).slots) {
        const Sprite* t = slot.get();
        if (t == nullptr || !t->visible || t == skip) continue;
        if (t == moving) {
            layers[count++] = LayerOf(m, *t, to_frame_x, to_frame_y, to);
        } else if (Meet(BoxOf(*t), area)) {
            layers[count++] = LayerOf(m, *t, t->frame_x, t->frame_y, BoxOf(*t));
        }
    }
    if (moving != nullptr && moving->number == 0 && moving->visible) {
        layers[count++] = LayerOf(m, *moving, to_frame_x, to_frame_y, to);
    }
    S(m).composer.Compose(Buffer(m, kScreenBuffer).surface.bitmap(), RectOf(area),
                          std::span<const SpriteLayer>(layers.data(), count), DrawDc(m));
    DrawingDone(m);
}

// MoveSprite: shows s with the move's frame at its position and size, recomposing the
// bounding box of the old and new rectangles, or each of them when they are disjoint.
// A hidden sprite only remembers the move.
void MoveSprite(Machine& m, Sprite& s, const SpriteMove& to) {
    if (!s.visible && !s.hiding) {
        s.pending = to;
        return;
    }
    const bool sized = int64_t{to.width} + to.height != 0;
    const int w = sized ? to.width : s.frame_width;
    const int h = sized ? to.height : s.frame_height;
    const Box n{to.x, to.y, int64_t{to.x} + w - 1, int64_t{to.y} + h - 1};
    const Box o = BoxOf(s);
    const bool disjoint = !Meet(n, o);
    const Box u = disjoint ? n
                           : Box{std::min(n.left, o.left), std::min(n.top, o.top),
                                 std::max(n.right, o.right), std::max(n.bottom, o.bottom)};
    ComposeArea(m, u, &s, to.frame_x, to.frame_y, n, nullptr);
    if (disjoint) ComposeArea(m, o, nullptr, 0, 0, Box{}, &s);
    s.frame_x = to.frame_x;
    s.frame_y = to.frame_y;
    s.left = n.left;
    s.top = n.top;
    s.right = n.right;
    s.bottom = n.bottom;
    s.shown_width = w;
    s.shown_height = h;
}

// Takes the image off the screen (a move out of sight) when the sprite shows.
void RemoveImage(Machine& m, Sprite& s) {
    if (!s.visible) return;
    MoveSprite(m, s,
               SpriteMove{s.frame_x, s.frame_y, -s.frame_width, -s.frame_height, s.frame_width,
                          s.frame_height});
}

void CloseSlot(Machine& m, int n, bool restore) {
    auto& slot = S(m).slots[static_cast<size_t>(n - 1)];
    if (!slot) return;
    if (restore) RemoveImage(m, *slot);
    DropSprite(m, *slot);
    slot.reset();
}

// The current win-buffer for LOADSPRITE, COPYSPRITE and MOVEBITMAP; null (error 430)
// when it is empty.
WinBuffer* CurrentOrFail(Machine& m) {
    WinBuffer& b = Buffer(m, CurrentWinBuffer(m));
    if (b.byte_size == 0 || !b.has_bitmap) {
        interp::SetRuntimeError(m, kErrBufferEmpty);
        return nullptr;
    }
    return &b;
}

void OpInitSprite(Machine& m) {
    const int n = interp::ReadIntClamped(m, 1, kSpriteSlots);
    const int w = interp::ReadIntClamped(m, 2, DrawWidth(m));
    const int h = interp::ReadIntClamped(m, 2, DrawHeight(m));
    const int b = interp::ReadIntClamped(m, 1, kLastWinBuffer);
    const WinBuffer& buffer = Buffer(m, b);
    if (buffer.byte_size == 0 || !buffer.has_bitmap) {
        interp::SetRuntimeError(m, kErrBufferEmpty);
        return;
    }
    CloseSlot(m, n, false);
    S(m).slots[static_cast<size_t>(n - 1)] = MakeSprite(m, n, b, w, h);
}

void OpShowSprite(Machine& m) {
    const int n = interp::ReadInt(m);
    const bool on = interp::ReadSwitch(m);
    Sprite* s = FindOrFail(m, n);
    if (s == nullptr) return;
    if (on && !s->visible) {
        s->visible = true;
        MoveSprite(m, *s, s->pending);
    } else if (!on && s->visible) {
        s->visible = false;
        s->hiding = true;
        s->pending = SpriteMove{s->frame_x,   s->frame_y,     Near(s->left),
                                Near(s->top), s->shown_width, s->shown_height};
        MoveSprite(m, *s, s->pending);
        s->hiding = false;
    }
}

// MOVESPRITE and STRETCHSPRITE: the sprite, its frame and where it goes, then (stretched)
// the shown size.
void ReadAndMove(Machine& m, bool stretched) {
    SpriteMove to;
    const int n = interp::ReadInt(m);
    to.frame_x = interp::ReadInt(m);
    to.frame_y = interp::ReadInt(m);
    to.x = interp::ReadInt(m);
    to.y = interp::ReadInt(m);
    if (stretched) {
        to.width = interp::ReadIntClamped(m, 1, DrawWidth(m) + 50);
        to.height = interp::ReadIntClamped(m, 1, DrawHeight(m) + 50);
    }
    if (Sprite* s = FindOrFail(m, n)) MoveSprite(m, *s, to);
}

void OpMoveSprite(Machine& m) {
    ReadAndMove(m, false);
}

void OpStretchSprite(Machine& m) {
    ReadAndMove(m, true);
}

void OpCloseSprite(Machine& m) {
    const int n = interp::ReadInt(m);
    const bool restore = interp::ReadSwitch(m);
    if (Find(m, n) != nullptr) CloseSlot(m, n, restore);
}

void OpGetSpriteXY(Machine& m) {
    const int n = interp::ReadInt(m);
    const interp::Ref vx = interp::ReadRef(m);
    const interp::Ref vy = interp::ReadRef(m);
    const Sprite* s = FindOrFail(m, n);
    if (s == nullptr) return;
    StoreInt(m, vx, Near(s->left));
    StoreInt(m, vy, Near(s->top));
}

void OpTouch(Machine& m) {
    const int n = interp::ReadInt(m);
    const interp::Ref v = interp::ReadRef(m);
    const Sprite* s = FindOrFail(m, n);
    if (s == nullptr) return;
    int hit = 0;
    for (int k = 1; k <= kSpriteSlots && hit == 0; ++k) {
        const Sprite* t = Find(m, k);
        if (t != nullptr && t != s && t->visible && Meet(BoxOf(*t), BoxOf(*s))) hit = k;
    }
    StoreInt(m, v, hit);
}

// LOADSPRITE's palette switch: the buffer's colours become the screen's whatever PALMODE
// says.
void LoadBufferPalette(Machine& m, const WinBuffer& b) {
    if (G(m).screen_stamp != b.stamp) AdoptBufferPalette(m, b);
}

void OpLoadSprite(Machine& m) {
    const WinBuffer& cur = Buffer(m, CurrentWinBuffer(m));
    const int fx = interp::ReadIntClamped(m, 0, cur.width - 1);
    const int fy = interp::ReadIntClamped(m, 0, cur.height - 1);
    const int x = interp::ReadInt(m);
    const int y = interp::ReadInt(m);
    const int w = interp::ReadIntClamped(m, 1, cur.width - fx);
    const int h = interp::ReadIntClamped(m, 1, cur.height - fy);
    WinBuffer* b = CurrentOrFail(m);
    if (b == nullptr) return;
    LoadBufferPalette(m, *b);
    gdi::Dc& dc = DrawDc(m);
    if (KeyOn(m)) {
        // The rectangle over what the screen shows there, its key-coloured pixels left out,
        // built off screen and copied at once.
        SpriteLayer l;
        l.source = &b->surface.bitmap();
        l.transparent = true;
        l.key = KeyValueIn(m, *b);
        l.frame_x = fx;
        l.frame_y = fy;
        l.frame_width = w;
        l.frame_height = h;
        l.place = RectOf(Box{x, y, int64_t{x} + w - 1, int64_t{y} + h - 1});
        if (const gdi::Bitmap* screen = dc.bitmap()) {
            S(m).composer.Compose(*screen, l.place, std::span<const SpriteLayer>(&l, 1), dc);
        }
    } else {
        dc.BitBlt(x, y, w, h, &b->dc, fx, fy, gdi::rop::kSrcCopy);
    }
    DrawingDone(m);
}

void OpCopySprite(Machine& m) {
    const int dw = DrawWidth(m);
    const int dh = DrawHeight(m);
    const WinBuffer& cur = Buffer(m, CurrentWinBuffer(m));
    const int x = interp::ReadIntClamped(m, 0, dw - 1);
    const int y = interp::ReadIntClamped(m, 0, dh - 1);
    const int fx = interp::ReadIntClamped(m, 0, cur.width - 1);
    const int fy = interp::ReadIntClamped(m, 0, cur.height - 1);
    int w = interp::ReadInt(m);
    int h = interp::ReadInt(m);
    WinBuffer* b = CurrentOrFail(m);
    if (b == nullptr) return;
    w = std::clamp(std::clamp(w, 0, std::max(dw - x, 0)), 0, std::max(b->width - fx, 0));
    h = std::clamp(std::clamp(h, 0, std::max(dh - y, 0)), 0, std::max(b->height - fy, 0));
    GraphicsState& g = G(m);
    if (g.screen_stamp != b->stamp) {
        // The buffer takes the screen's colours, so its pixels mean what they showed.
        PaletteEntries& rec = g.record;
        rec = g.screen_entries;
        for (auto& e : rec)
            e.flags = 0;
        b->palette = std::make_unique<gdi::Palette>(MakePalette(rec));
        b->dc.SelectPalette(b->palette.get());
        b->stamp = g.screen_stamp;
    }
    LiftClip(m);
    b->dc.BitBlt(fx, fy, w, h, &DrawDc(m), x, y, gdi::rop::kSrcCopy);
    RestoreClip(m);
}

// Shows a step of MOVEBITMAP in the window when a display frame has passed.
void PresentStep(Machine& m) {
    if (RedirectIndex(m) != 0) return;
    DrawingDone(m);
    if (m.window && m.window->ws) m.window->ws->Present(false);
}

void OpMoveBitmap(Machine& m) {
    const int x1 = interp::ReadInt(m);
    const int y1 = interp::ReadInt(m);
    const int x2 = interp::ReadInt(m);
    const int y2 = interp::ReadInt(m);
    int steps = interp::ReadNat(m);
    const uint32_t speed = static_cast<uint32_t>(interp::ReadNat(m));
    const bool restore = interp::ReadSwitch(m);
    WinBuffer* b = CurrentOrFail(m);
    if (b == nullptr) return;
    // The whole buffer is the frame of a sprite outside the slots: TOUCH does not see it
    // and the numbered sprites' moves do not draw it.
    std::unique_ptr<Sprite> s = MakeSprite(m, 0, CurrentWinBuffer(m), b->width, b->height);
    if ((x1 != x2 || y1 != y2) && steps > 0) {
        steps = std::min(steps, kMaxMoveBitmapSteps);
        const float dx = static_cast<float>(x2 - x1) / static_cast<float>(steps);
        const float dy = static_cast<float>(y2 - y1) / static_cast<float>(steps);
        float x = static_cast<float>(x1);
        float y = static_cast<float>(y1);
        for (int k = 0; k <= steps; ++k) {
            const int px = Near(static_cast<int64_t>(std::nearbyint(x)));
            const int py = Near(static_cast<int64_t>(std::nearbyint(y)));
            MoveSprite(m, *s, SpriteMove{0, 0, px, py, 0, 0});
            PresentStep(m);
            EffectDelay(m, speed);
            x += dx;
            y += dy;
        }
    }
    if (restore) RemoveImage(m, *s);
    DropSprite(m, *s);
}

}  // namespace

void RegisterSpriteCommands(interp::DispatchTable& table) {
    using progfile::Op;
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::INITSPRITE, OpInitSprite},
        {Op::SHOWSPRITE, OpShowSprite},
        {Op::MOVESPRITE, OpMoveSprite},
        {Op::STRETCHSPRITE, OpStretchSprite},
        {Op::CLOSESPRITE, OpCloseSprite},
        {Op::GETSPRITEXY, OpGetSpriteXY},
        {Op::TOUCH, OpTouch},
        {Op::LOADSPRITE, OpLoadSprite},
        {Op::COPYSPRITE, OpCopySprite},
        {Op::MOVEBITMAP, OpMoveBitmap},
    };
    table.Register(kCommands);
}

void InstallSprites(Machine& m) {
    G(m).sprites = std::make_unique<SpriteState>();
}

void ReleaseSprites(Machine& m) {
    if (!m.graphics || !G(m).sprites) return;
    for (auto& slot : S(m).slots) {
        if (slot) DropSprite(m, *slot);
        slot.reset();
    }
    G(m).sprites.reset();
}

}  // namespace korvel::graphics
