// The transition effects' part of the graphics component.
#pragma once

#include "interp/engine.h"
#include "interp/machine.h"

namespace korvel::graphics {

// Points ShowBuffer's reveal and derived-source hooks at the effect catalogue.
void InstallEffectHooks(interp::Machine& m);
// LOADWINT, TBOX, CBOX and SIZE.
void RegisterEffectCommands(interp::DispatchTable& table);

}  // namespace korvel::graphics
