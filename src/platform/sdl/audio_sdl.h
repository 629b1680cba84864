// The SDL sound output the window back end hands out (WindowSystem::CreateAudioDevice).
#pragma once

#include <memory>

#include "platform/audio.h"

namespace korvel::platform::sdl {

// Nothing is opened until the device's Open: a run that plays no sound never starts
// SDL's audio subsystem.
std::unique_ptr<AudioDevice> CreateSdlAudioDevice();

}  // namespace korvel::platform::sdl
