// The media runtime as the interpreter's main sees it: sound (WAV, VOC and raw data, one
// at a time), tones and the volume lines. The sound itself is mixed by the platform's
// audio output, which the player hands to the machine's window state.
#pragma once

#include <memory>

#include "interp/component.h"
#include "interp/engine.h"
#include "interp/machine.h"

namespace korvel::media {

std::unique_ptr<interp::Component> MakeMediaComponent();

void RegisterMediaCommands(interp::DispatchTable& table);

// Creates the component's state for a machine; Release closes the sound, silences the
// tones and frees it.
void InstallMediaState(interp::Machine& m);
void ReleaseMediaState(interp::Machine& m);

// The end of a play the audio output reported (the wave-done message).
void SoundDone(interp::Machine& m);

// SOUNDFLG: a sound is playing.
bool SoundPlaying(const interp::Machine& m);

}  // namespace korvel::media
