// The text part's state inside the graphics state, and what text.cpp and editline.cpp
// share. Private to this folder.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "interp/machine.h"
#include "platform/fonts.h"
#include "platform/gdi/dc.h"
#include "runtime/graphics/text.h"

namespace korvel::graphics {

// One font slot (`FontRecord`): the font and the text attributes that go with it.
struct FontRecord {
    int space_width = 0;
    int height = 0;
    int char_extra = 0;  // TEXTCOFS
    int line_height = 0;
    int line_offset = 0;  // TEXTLOFS
    platform::gdi::Color text_color = platform::gdi::RgbColor(0, 0, 0);
    platform::gdi::Color back_color = platform::gdi::RgbColor(255, 255, 255);
    int shadow_dx = 0;
    int shadow_dy = 0;
    uint32_t speed = 0;
    platform::gdi::BkMode back_mode = platform::gdi::BkMode::kTransparent;
    int style = 0;  // WRITESTYLE 0..3
    bool smoothing = true;
    std::unique_ptr<platform::Font> font;
};

// The host window's text caret, drawn by inverting the window's pixels.
struct Caret {
    bool exists = false;
    bool visible = false;
    bool drawn = false;  // its pixels are inverted now
    int x = 0, y = 0, width = 0, height = 0;
};

struct TextState {
    platform::FontLibrary library;
    // Slot 0's system font is owed since the window was created: Text() makes it on the
    // first use, so a run that shows no text never starts the font libraries.
    bool start_font_due = false;
    std::array<std::unique_ptr<FontRecord>, graphics::kFontSlots> slots;
    int current = 0;  // `CurrentFontSlot`
    // The font selected into the surface and its character spacing: the current slot's,
    // or the default font while a slot's font is being replaced.
    platform::Font* selected = nullptr;
    int char_extra = 0;
    std::unique_ptr<platform::Font> default_font;
    bool smoothing = true;  // the platform's (system-wide) font smoothing switch
    bool smoothing_set = false;
    Caret caret;
    std::string printer_job;  // UTF-8, not yet handed to the spooler

    FontRecord* Current() { return slots[static_cast<size_t>(current)].get(); }
};

// The text state, with slot 0's system font made first if it is still owed.
TextState& Text(interp::Machine& m);

void CreateCaret(interp::Machine& m, int width, int height);
void ShowCaret(interp::Machine& m, bool on);
void MoveCaret(interp::Machine& m, int x, int y);
void DestroyCaret(interp::Machine& m);
// Line advance of PRINTLN: the current slot's line height plus its line offset.
int LineStep(interp::Machine& m);

void OpEditLine(interp::Machine& m);

}  // namespace korvel::graphics
