// The mixer's cost: ten minutes of a looping sound (a 3-second 16-bit stereo sound
// resampled from 22050 Hz) with a tone started every half second and the synthesizer
// playing a three-note chord that changes every half second, rendered in the blocks an
// SDL device asks for at 48000 Hz. Prints the CPU time as a share of the ten minutes of
// real time the output lasts; the goal is under 5 % of one core.
// Run: build/bin/bench_media [--minutes=N] [--max-share=PERCENT] [--no-midi]
//      (exit status 1 when the share is above PERCENT)

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/midi.h"
#include "../common/usage.h"

namespace {

using korvel::platform::AudioMixer;
using Kind = AudioMixer::CommandKind;

constexpr int kDeviceRateHz = 48000;
constexpr size_t kBlockFrames = 1024;

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (korvel::bench::AnswerHelp(
            argc, argv,
            "Usage: bench_media [--minutes=M] [--no-midi] [--max-share=S]\n"
            "Renders M minutes (default 10) of looping sound, tones and MIDI chords through\n"
            "the mixer and prints the CPU share of one core it took; with --max-share,\n"
            "exits 1 when the share is above S percent.\n"))
        return 0;
    double minutes = 10;
    double max_share = 0;
    bool midi = true;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--no-midi") == 0) midi = false;
        if (std::strncmp(argv[k], "--minutes=", 10) == 0) minutes = std::atof(argv[k] + 10);
        if (std::strncmp(argv[k], "--max-share=", 12) == 0) max_share = std::atof(argv[k] + 12);
    }

    // 3 s of a 16-bit stereo chord at 22050 Hz, as a program would load it.
    constexpr int kSourceRateHz = 22050;
    std::vector<uint8_t> pcm(static_cast<size_t>(3 * kSourceRateHz) * 4);
    for (size_t f = 0; f < pcm.size() / 4; ++f) {
        const double t = static_cast<double>(f) / kSourceRateHz;
        const auto l = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 220 * t));
        const auto r = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 330 * t));
        std::memcpy(&pcm[4 * f], &l, 2);
        std::memcpy(&pcm[4 * f + 2], &r, 2);
    }
    korvel::platform::MixerSound sound;
    std::string problem;
    const double convert_start = CpuSeconds();
    if (!korvel::platform::ConvertPcm(pcm.data(), pcm.size(), {2, kSourceRateHz, 16}, kDeviceRateHz,
                                      sound, problem)) {
        std::fprintf(stderr, "bench_media: %s\n", problem.c_str());
        return 2;
    }
    const double convert_seconds = CpuSeconds() - convert_start;

    AudioMixer mixer(kDeviceRateHz);
    AudioMixer::Command play{Kind::kPlay, false, 1, AudioMixer::kLoopPasses};
    play.sound = &sound;
    mixer.Send(play);
    mixer.Send(
        {Kind::kVolume, false, static_cast<uint32_t>(korvel::platform::VolumeLine::kWave), 200});

    std::unique_ptr<korvel::platform::MidiSynth> synth;
    if (midi) {
        uint32_t result = 0;
        const double load_start = CpuSeconds();
        synth = korvel::platform::MidiSynth::Create(kDeviceRateHz, result, problem);
        if (!synth) {
            std::fprintf(stderr, "bench_media: %s\n", problem.c_str());
            return 2;
        }
        std::printf("  loading the synthesizer and its sound font: %.1f ms\n",
                    (CpuSeconds() - load_start) * 1000);
        synth->Send(0x00C0);  // piano on channel 1
        AudioMixer::Command attach{Kind::kAttach, false,
                                   static_cast<uint32_t>(korvel::platform::VolumeLine::kSynth)};
        attach.channel = synth.get();
        mixer.Send(attach);
    }
    // C major, F major and G major chords in turn.
    static constexpr uint8_t kChords[3][3] = {{60, 64, 67}, {65, 69, 72}, {67, 71, 74}};
    uint32_t chord = 0;

    const auto total_frames = static_cast<uint64_t>(minutes * 60 * kDeviceRateHz);
    const uint64_t tone_every = kDeviceRateHz / 2;
    std::vector<float> block(2 * kBlockFrames);
    double checksum = 0;
    uint64_t next_tone = 0;
    uint32_t tone = 0;
    const double start = CpuSeconds();
    for (uint64_t done = 0; done < total_frames; done += kBlockFrames) {
        if (done >= next_tone) {
            // Alternately a plain tone and a BEEP with its second half.
            mixer.Send({Kind::kTone, tone % 2 == 1, 300 + 37 * (tone % 20), 200});
            ++tone;
            if (synth) {
                for (uint8_t note : kChords[chord % 3])
                    synth->Send(0x80u | note << 8);
                ++chord;
                for (uint8_t note : kChords[chord % 3])
                    synth->Send(0x90u | note << 8 | 100u << 16);
            }
            next_tone += tone_every;
        }
        mixer.Render(block.data(), kBlockFrames);
        checksum += block[0] + block[kBlockFrames];
    }
    const double cpu = CpuSeconds() - start;
    const double played = static_cast<double>(total_frames) / kDeviceRateHz;
    const double share = 100.0 * cpu / played;
    std::printf("mixer: %.1f min of a looping sound with %u tones%s at %d Hz\n", minutes, tone,
                synth ? " and as many MIDI chords" : "", kDeviceRateHz);
    std::printf("  render CPU %.3f s for %.0f s of output: %.3f %% of one core (goal < 5 %%)\n",
                cpu, played, share);
    std::printf("  loading the sound (resampling 3 s): %.1f ms\n", convert_seconds * 1000);
    std::printf("  (checksum %.3f)\n", checksum);
    return max_share > 0 && share > max_share ? 1 : 0;
}
