// Buttons on the window (platform push buttons and invisible hot rectangles), the waits
// that choose among them, and the alert box. Private to this folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interp/engine.h"
#include "interp/machine.h"

namespace korvel::graphics {

// One button of the list (`Button`).
struct Button {
    uint32_t window = 0;  // the push button's id on the window system; 0: a hot rectangle
    int number = 0;       // 1 for the first of the list
    int left = 0, top = 0, right = 0, bottom = 0;  // inclusive
    int width = 0, height = 0;
    uint16_t code = 0;  // codes below 256 are stored upper-case
    uint32_t target = 0;
    bool is_default = false;
    bool keep_screen = false;
    int kind = 0;  // 0 hot rectangle, 1 push button, 2 disabled push button; >= 2 never chosen
    std::string caption;
};

// The button list and the choice state inside the graphics state.
struct ButtonState {
    std::vector<Button> list;  // `ButtonList`, in definition order
    uint16_t chosen_code = 0;  // `ChosenCode`; 0: no choice
    uint32_t chosen_target = 0;
    uint32_t last_window = 0;  // push button ids are handed out in turn
};

void RegisterButtonCommands(interp::DispatchTable& table);
void InstallButtons(interp::Machine& m);
// The run is over: the push buttons go, their look left on the window, which is going too.
void ReleaseButtons(interp::Machine& m);
// Window events: a left click on the client area, and a push button's command.
void ButtonsOfferClick(interp::Machine& m, int x, int y);
void ButtonsCommand(interp::Machine& m, uint32_t id);

}  // namespace korvel::graphics
