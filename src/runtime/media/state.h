// The media component's state inside the machine (private to the component).
#pragma once

#include <cstdint>
#include <memory>

#include "interp/machine.h"
#include "platform/audio.h"
#include "platform/cdaudio.h"
#include "platform/mci.h"
#include "platform/midi.h"
#include "platform/movie.h"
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
    int sequencers = 0;  // open "sequencer" devices playing through the synthesizer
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

    // The movie of the MOVIE... commands: open while `movie` is set.
    std::unique_ptr<platform::MoviePlayer> movie;
    bool movie_playing = false;  // MoviePlaying
    bool full_screen = false;    // FullScreenVideo
    bool movie_restore = false;  // restore on close
    bool movie_cursor_hidden = false;
    platform::MovieRect movie_rect;  // the player's left, top, width, height
    int64_t movie_length = 0;
    int32_t movie_frame_rate = 0;  // frames per second x 1000

    // MCISENDSTR's devices, made on first use; the last result code (MCIERR).
    std::unique_ptr<platform::MciInterpreter> mci;
    int32_t mci_result = 0;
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

void RegisterMovieCommands(interp::DispatchTable& table);
void InstallMovieVariables(interp::Machine& m);
// Closes the movie and every command-string device.
void ReleaseMovies(interp::Machine& m);
// The component's window hooks for movies.
void PumpMovies(interp::Machine& m);
void RedrawMovies(interp::Machine& m);
void MovieNotice(interp::Machine& m, uint32_t flag, uint32_t device);
// MCISENDSTR's interpreter with the movie and wave devices registered; the CD and the
// sequencer register their types here too.
platform::MciInterpreter& MciDevices(interp::Machine& m);
void RegisterMciCd(interp::Machine& m, platform::MciInterpreter& mci);
void RegisterMciSequencer(interp::Machine& m, platform::MciInterpreter& mci);

}  // namespace korvel::media
