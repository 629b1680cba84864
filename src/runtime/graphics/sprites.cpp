#include "runtime/graphics/sprites.h"

#include <memory>

#include "runtime/graphics/state.h"

namespace korvel::graphics {

void RegisterSpriteCommands(interp::DispatchTable&) {}

void InstallSprites(interp::Machine& m) {
    G(m).sprites = std::make_unique<SpriteState>();
}

void ReleaseSprites(interp::Machine& m) {
    G(m).sprites.reset();
}

}  // namespace korvel::graphics
