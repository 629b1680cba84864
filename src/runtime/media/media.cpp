/*
 * Joins the media parts into one interpreter component. Install creates the machine's media state
 * and hooks the sound, MIDI, CD and movie system variables. Release shuts the parts down and
 * clears their variables. The other media files reach the state and the audio output through the
 * State, Audio, OpenAudio and SyncAudio helpers. The component's callbacks forward wave-done,
 * tick, pump, repaint and notify events to the sound, flic and movie code.
 */
#include "runtime/media/media.h"

#include <cassert>

#include "interp/window.h"
#include "progfile/sysvars.h"
#include "runtime/media/state.h"

namespace korvel::media {

using interp::Machine;
using progfile::SysVar;

MediaState& State(Machine& m) {
    // Valid only between InstallMediaState and ReleaseMediaState.
    assert(m.media && "InstallMediaState creates the media state");
    return *m.media.get();
}

platform::AudioOutput* Audio(Machine& m) {
    return m.window ? m.window->audio : nullptr;
}

platform::AudioOutput* OpenAudio(Machine& m) {
    platform::AudioOutput* audio = Audio(m);
    // An audio output that fails to open is treated the same as having none.
    return audio && audio->Open() ? audio : nullptr;
}

void SyncAudio(Machine& m) {
    if (platform::AudioOutput* audio = Audio(m)) audio->Sync();
}

void RegisterMediaCommands(interp::DispatchTable& table) {
    RegisterSoundCommands(table);
    RegisterFlicCommands(table);
    RegisterMidiCommands(table);
    RegisterCdCommands(table);
    RegisterMovieCommands(table);
}

void InstallMediaState(Machine& m) {
    m.media.Create();
    m.system_variables[static_cast<size_t>(SysVar::BLASTER)] = [](Machine& mm) {
        // Each read of BLASTER tries to open the audio output.
        return OpenAudio(mm) ? 1 : 0;
    };
    m.system_variables[static_cast<size_t>(SysVar::SOUNDFLG)] = [](Machine& mm) {
        return SoundPlaying(mm) ? 1 : 0;
    };
    InstallMidi(m);
    InstallCd(m);
    InstallMovieVariables(m);
}

void ReleaseMediaState(Machine& m) {
    if (m.media) {
        ReleaseFlic(m);
        ReleaseMovies(m);
        CloseSound(m);
        // The audio output is quieted after the sound closes and before the MIDI output and the CD
        // are released.
        if (platform::AudioOutput* audio = Audio(m)) audio->Quiet();
        ReleaseMidi(m);
        ReleaseCd(m);
    }
    // This also runs when no state was installed, so such a release only clears the variables.
    m.media.Reset();
    m.system_variables[static_cast<size_t>(SysVar::BLASTER)] = nullptr;
    m.system_variables[static_cast<size_t>(SysVar::SOUNDFLG)] = nullptr;
    for (SysVar v :
         {SysVar::MOVIEX, SysVar::MOVIEY, SysVar::MCIERR, SysVar::MVPLAYING, SysVar::MOVIEXVIS,
          SysVar::MOVIEYVIS, SysVar::MOVIEFRAMES, SysVar::MOVIEPOSITION, SysVar::MOVIEFRAMERATE})
        m.system_variables[static_cast<size_t>(v)] = nullptr;
}

bool SoundPlaying(const Machine& m) {
    // Without media state, no sound counts as playing.
    return m.media && m.media->playing;
}

namespace {

class MediaComponent final : public interp::Component {
  public:
    void RegisterCommands(interp::DispatchTable& table) override { RegisterMediaCommands(table); }
    void Install(Machine& m) override { InstallMediaState(m); }
    void Release(Machine& m) override { ReleaseMediaState(m); }
    void WaveDone(Machine& m) override { SoundDone(m); }
    void Tick(Machine& m) override { FlicTick(m); }
    void Pump(Machine& m) override { PumpMovies(m); }
    // After the restore buffer was painted: the movie's picture stays on top of it.
    void Repaint(Machine& m) override { RedrawMovies(m); }
    void MciNotify(Machine& m, uint32_t wparam, uint32_t lparam) override {
        MovieNotice(m, wparam, lparam);
    }
};

}  // namespace

std::unique_ptr<interp::Component> MakeMediaComponent() {
    return std::make_unique<MediaComponent>();
}

}  // namespace korvel::media
