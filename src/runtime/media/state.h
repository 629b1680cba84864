// The media component's state inside the machine (private to the component).
#pragma once

#include <cstdint>
#include <memory>

#include "interp/machine.h"
#include "platform/audio.h"
#include "runtime/media/fliplayer.h"

namespace korvel::media {

struct MediaState {
    bool sound_loaded = false;  // READSOUND left sample data in the output
    bool playing = false;       // SoundPlaying: a play was started and has not ended
    bool loop = false;          // SoundLoop
    uint32_t play_id = 0;       // the output's id of the current play

    // The size of the last video loaded (MOVIEX, MOVIEY): a movie's or a FLIC's.
    int video_width = 0;
    int video_height = 0;
    std::shared_ptr<FlicPlayer> flic;  // at most one; shared with a loop that runs it
};

MediaState& State(interp::Machine& m);
// The run's sound output; null for a machine without a window (tests, fuzzers).
platform::AudioOutput* Audio(interp::Machine& m);
// The output when there is one that could be opened (the system has a wave output).
platform::AudioOutput* OpenAudio(interp::Machine& m);

void RegisterSoundCommands(interp::DispatchTable& table);
void CloseSound(interp::Machine& m);

}  // namespace korvel::media
