// The media component's state inside the machine (private to the component).
#pragma once

#include <cstdint>
#include <memory>

#include "interp/machine.h"
#include "platform/audio.h"
#include "platform/mci.h"
#include "platform/movie.h"

namespace korvel::media {

struct MediaState {
    bool sound_loaded = false;  // READSOUND left sample data in the output
    bool playing = false;       // SoundPlaying: a play was started and has not ended
    bool loop = false;          // SoundLoop
    uint32_t play_id = 0;       // the output's id of the current play

    // The size of the last loaded video (MOVIEINIT's source size, INITFLI's header size).
    int video_width = 0;
    int video_height = 0;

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

void RegisterSoundCommands(interp::DispatchTable& table);
void CloseSound(interp::Machine& m);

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

}  // namespace korvel::media
