#include "runtime/graphics/buttons.h"

#include <memory>

#include "runtime/graphics/state.h"

namespace korvel::graphics {

void RegisterButtonCommands(interp::DispatchTable&) {}

void InstallButtons(interp::Machine& m) {
    G(m).buttons = std::make_unique<ButtonState>();
}

void ReleaseButtons(interp::Machine& m) {
    G(m).buttons.reset();
}

void ButtonsOfferClick(interp::Machine&, int, int) {}

void ButtonsCommand(interp::Machine&, uint32_t) {}

}  // namespace korvel::graphics
