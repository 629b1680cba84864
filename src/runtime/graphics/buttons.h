// Buttons on the window (platform push buttons and invisible hot rectangles), the waits
// that choose among them, and the alert box. Private to this folder.
#pragma once

#include <cstdint>

#include "interp/engine.h"
#include "interp/machine.h"

namespace korvel::graphics {

// The button list and the choice state inside the graphics state.
struct ButtonState {};

void RegisterButtonCommands(interp::DispatchTable& table);
void InstallButtons(interp::Machine& m);
void ReleaseButtons(interp::Machine& m);
// Window events: a left click on the client area, and a push button's command.
void ButtonsOfferClick(interp::Machine& m, int x, int y);
void ButtonsCommand(interp::Machine& m, uint32_t id);

}  // namespace korvel::graphics
