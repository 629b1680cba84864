// READSOUND .. CLOSESOUND, the volume lines and the tones. The interpreter keeps only the
// flags a program can see; samples, mixing and timing belong to the platform's output.
#include <memory>
#include <vector>

#include "interp/engine.h"
#include "interp/operands.h"
#include "progfile/opcodes.h"
#include "progfile/runtime_errors.h"
#include "runtime/data/data.h"
#include "runtime/data/fileio.h"
#include "runtime/media/media.h"
#include "runtime/media/soundfile.h"
#include "runtime/media/state.h"

namespace korvel::media {

using interp::Machine;
using platform::VolumeLine;

namespace {

// NOISE clamps its frequency to kNoiseMinHz..kNoiseMaxHz and its length to 0..kNoiseMaxMs.
constexpr int kNoiseMinHz = 37;
constexpr int kNoiseMaxHz = 16000;
constexpr int kNoiseMaxMs = 65535;
// BEEP's fixed tone; its beep flag sets it apart from NOISE tones, which pass false.
constexpr uint32_t kBeepHz = 500;
constexpr uint32_t kBeepMs = 120;

void StopSound(Machine& m) {
    MediaState& s = State(m);
    // Only a flagged play is stopped; otherwise the output is not touched.
    if (!s.playing) return;
    s.playing = false;
    if (platform::AudioOutput* audio = Audio(m)) audio->Stop();
}

void StartSound(Machine& m) {
    // Any running play stops first, so a second STARTSOUND replaces it rather than adding another.
    StopSound(m);
    MediaState& s = State(m);
    platform::AudioOutput* audio = Audio(m);
    if (!s.sound_loaded || !audio) return;
    s.play_id = audio->Play(s.loop);
    // A play id of 0 means the output started nothing, so the flag stays off.
    s.playing = s.play_id != 0;
}

// Loads the file's samples into the output; a failure the program is told about sets the
// runtime error or the file error, the others just leave nothing loaded.
void LoadSound(Machine& m, platform::AudioOutput& audio, const std::string& name) {
    data::ReadFile file;
    // A file that does not open returns here without any error being set in this function.
    if (!data::OpenForReading(m, name, file)) return;
    SoundFileLayout layout;
    uint32_t error = 0;
    switch (RecogniseSound(file, layout, error)) {
        case SoundFileResult::kFound:
            break;
        case SoundFileResult::kWavType:
            interp::SetRuntimeError(m, progfile::kErrWavType);
            return;
        case SoundFileResult::kVocType:
            interp::SetRuntimeError(m, progfile::kErrVocType);
            return;
        case SoundFileResult::kReadError:
            interp::SetFileError(m, error);
            return;
        case SoundFileResult::kIgnored:
        case SoundFileResult::kNoData:
            return;
    }
    // The whole data window is read into memory at once; an empty window skips the read and goes
    // straight to conversion.
    std::vector<uint8_t> bytes(static_cast<size_t>(layout.data_size));
    if (!bytes.empty() && !file.ReadAt(layout.data_offset, bytes.data(), bytes.size(), error)) {
        interp::SetFileError(m, error);
        return;
    }
    auto sound = std::make_unique<platform::MixerSound>();
    std::string problem;
    // A layout the output cannot take is a device that would not open: nothing loads.
    if (!platform::ConvertPcm(bytes.data(), bytes.size(), layout.pcm, audio.RateHz(), *sound,
                              problem))
        return;
    audio.SetSound(std::move(sound));
    // Set only once the output holds the converted samples.
    State(m).sound_loaded = true;
}

void OpReadSound(Machine& m) {
    CountedString name;
    interp::ReadString(m, name);
    // The old sound closes before loading, so a failed load leaves none loaded.
    CloseSound(m);
    platform::AudioOutput* audio = OpenAudio(m);
    if (!audio) return;
    LoadSound(m, *audio, data::PrefixedName(m, name.view()));
    // Loop is reset after each READSOUND that found an output, loaded or not.
    State(m).loop = false;
}

void OpStartSound(Machine& m) {
    StartSound(m);
}

void OpStopSound(Machine& m) {
    StopSound(m);
}

void OpSoundLoop(Machine& m) {
    const bool on = interp::ReadSwitch(m);
    MediaState& s = State(m);
    // Turning loop on affects only the next STARTSOUND; turning it off during a play tells the
    // output to break the current loop.
    s.loop = on;
    if (!on && s.playing) {
        if (platform::AudioOutput* audio = Audio(m)) audio->BreakLoop();
    }
}

void OpCloseSound(Machine& m) {
    CloseSound(m);
}

void OpSound(Machine& m) {
    CountedString ignored;
    // The operand is read and discarded; SOUND then plays the loaded sound as STARTSOUND does.
    interp::ReadString(m, ignored);
    StartSound(m);
}

void OpPSound(Machine& m) {
    CountedString ignored;
    // Reads and discards its operand; nothing else happens.
    interp::ReadString(m, ignored);
}

template <VolumeLine line>
void OpVolume(Machine& m) {
    // One handler per volume line, chosen by the template argument; the level is clamped to
    // 0..kVolumeMax and is not set when Audio gives no output.
    const int volume = interp::ReadIntClamped(m, 0, platform::kVolumeMax);
    if (platform::AudioOutput* audio = Audio(m)) audio->SetVolume(line, volume);
}

void Tone(Machine& m, uint32_t hz, uint32_t ms, bool beep) {
    // Uses OpenAudio, as READSOUND does, while stop, loop and volume use Audio.
    if (platform::AudioOutput* audio = OpenAudio(m)) audio->Tone(hz, ms, beep);
}

void OpNoise(Machine& m) {
    const int hz = interp::ReadIntClamped(m, kNoiseMinHz, kNoiseMaxHz);
    const int ms = interp::ReadIntClamped(m, 0, kNoiseMaxMs);
    Tone(m, static_cast<uint32_t>(hz), static_cast<uint32_t>(ms), false);
}

void OpBeep(Machine& m) {
    Tone(m, kBeepHz, kBeepMs, true);
}

}  // namespace

void CloseSound(Machine& m) {
    MediaState& s = State(m);
    // Acts only with a sound loaded: stops it, clears the output's sound and the loaded flag.
    if (!s.sound_loaded) return;
    StopSound(m);
    if (platform::AudioOutput* audio = Audio(m)) audio->SetSound(nullptr);
    s.sound_loaded = false;
}

void SoundDone(Machine& m) {
    // Without media state the message is ignored.
    if (!m.media) return;
    MediaState& s = State(m);
    platform::AudioOutput* audio = Audio(m);
    // A message about a play that has since been stopped or restarted is stale.
    if (audio && audio->LastFinished() == s.play_id) s.playing = false;
}

void RegisterSoundCommands(interp::DispatchTable& table) {
    using progfile::Op;
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::READSOUND, OpReadSound},
        {Op::STARTSOUND, OpStartSound},
        {Op::STOPSOUND, OpStopSound},
        {Op::SOUNDLOOP, OpSoundLoop},
        {Op::CLOSESOUND, OpCloseSound},
        {Op::SOUND, OpSound},
        {Op::PSOUND, OpPSound},
        {Op::SETVOL, OpVolume<VolumeLine::kWave>},
        {Op::SETFMVOL, OpVolume<VolumeLine::kSynth>},
        {Op::SETCDVOL, OpVolume<VolumeLine::kCd>},
        {Op::SETMASTERVOL, OpVolume<VolumeLine::kMaster>},
        {Op::NOISE, OpNoise},
        {Op::BEEP, OpBeep},
    };
    // The four volume opcodes share one template, one instance per line.
    table.Register(kCommands);
}

}  // namespace korvel::media
