// The media component's state inside the machine (private to the component).
#pragma once

#include <cstdint>
#include <memory>

#include "interp/machine.h"
#include "platform/audio.h"
#include "platform/cdaudio.h"
#include "platform/midi.h"
#include "runtime/media/fliplayer.h"

namespace korvel::media {

// The MIDI output as the commands see it.
struct MidiState {
    std::unique_ptr<platform::MidiDevices> devices;  // listed on first use
    // The synthesizer stays loaded once made: its sound font is slow to load, and a
    // program may close and reopen the output between pieces.
    std::unique_ptr<platform::MidiSynth> synth;
    std::unique_ptr<platform::MidiOutput> port;  // an open sequencer port
    platform::MidiOutput* out = nullptr;         // MidiOut: the synthesizer, the port or none
    uint32_t result = 0;                         // MidiResult
    uint32_t volume = platform::kMidiFullVolume;
};

// The CD drive: present only when a virtual CD was named at start.
struct CdState {
    std::unique_ptr<platform::VirtualCd> drive;
    bool connected = false;     // plugged into the mixer
    uint32_t end_position = 0;  // TMSF "to" of the last CDSTART, for CDCONT
};

struct MediaState {
    bool sound_loaded = false;  // READSOUND left sample data in the output
    bool playing = false;       // SoundPlaying: a play was started and has not ended
    bool loop = false;          // SoundLoop
    uint32_t play_id = 0;       // the output's id of the current play

    // The size of the last video loaded (MOVIEX, MOVIEY): a movie's or a FLIC's.
    int video_width = 0;
    int video_height = 0;
    std::shared_ptr<FlicPlayer> flic;  // at most one; shared with a loop that runs it
    MidiState midi;
    CdState cd;
};

MediaState& State(interp::Machine& m);
// The run's sound output; null for a machine without a window (tests, fuzzers).
platform::AudioOutput* Audio(interp::Machine& m);
// The output when there is one that could be opened (the system has a wave output).
platform::AudioOutput* OpenAudio(interp::Machine& m);
// Headless, brings the mix up to the clock before a channel is told something.
void SyncAudio(interp::Machine& m);

void RegisterSoundCommands(interp::DispatchTable& table);
void CloseSound(interp::Machine& m);

void RegisterMidiCommands(interp::DispatchTable& table);
void InstallMidi(interp::Machine& m);
void ReleaseMidi(interp::Machine& m);

void RegisterCdCommands(interp::DispatchTable& table);
void InstallCd(interp::Machine& m);
void ReleaseCd(interp::Machine& m);

}  // namespace korvel::media
