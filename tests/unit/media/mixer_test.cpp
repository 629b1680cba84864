// The mixer and the headless output without any device: what is rendered, frame by
// frame, for tones, sounds, loops and volumes, and the wave-done message at the end.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/message.h"

namespace korvel::platform {
namespace {

using Kind = AudioMixer::CommandKind;
// A low rate keeps buffers small; Ms converts milliseconds to frames at this rate.
constexpr int kRate = 8000;

// The mixer writes interleaved stereo frames into the buffer. Only the left samples are returned.
std::vector<float> RenderLeft(AudioMixer& mixer, size_t frames) {
    std::vector<float> stereo(2 * frames);
    // Odd block sizes, so nothing depends on where blocks end.
    for (size_t done = 0; done < frames;) {
        // Blocks of at most 97 frames; the last one is whatever remains.
        const size_t n = std::min<size_t>(97, frames - done);
        mixer.Render(stereo.data() + 2 * done, n);
        done += n;
    }
    std::vector<float> left(frames);
    for (size_t k = 0; k < frames; ++k)
        left[k] = stereo[2 * k];
    return left;
}

// Frames at which the signal rises through zero.
std::vector<size_t> Rises(const std::vector<float>& s, size_t from, size_t to) {
    std::vector<size_t> out;
    // Starts at 1 at the least so that s[k - 1] stays inside the vector.
    for (size_t k = std::max<size_t>(from, 1); k < to; ++k)
        if (s[k - 1] < 0 && s[k] >= 0) out.push_back(k);
    return out;
}

// Counts whole periods between the first and the last rise. For example, rises at 0, 20 and 40
// give 2 × 8000 / 40 = 400 Hz. Fewer than two rises give 0.
double Frequency(const std::vector<float>& s, size_t from, size_t to) {
    const std::vector<size_t> r = Rises(s, from, to);
    if (r.size() < 2) return 0;
    return (r.size() - 1) * static_cast<double>(kRate) / (r.back() - r.front());
}

// Stops at the vector's end, so a range past the end is cut short instead of read.
float Peak(const std::vector<float>& s, size_t from, size_t to) {
    float p = 0;
    for (size_t k = from; k < to && k < s.size(); ++k)
        p = std::max(p, std::fabs(s[k]));
    return p;
}

// 400 ms is 3200 frames at 8000 Hz.
size_t Ms(int ms) {
    return static_cast<size_t>(ms) * kRate / 1000;
}

// Each span stays a millisecond clear of the edges, so the exact frame where a tone starts or
// stops does not matter.
TEST(AudioMixer, TonesFollowTheSpeakerTimer) {
    struct Step {
        const char* name;
        std::vector<AudioMixer::Command> commands;
        // (from ms, to ms, expected Hz; 0 = silence)
        std::vector<std::tuple<int, int, double>> spans;
    };
    // The true tone command is checked as 500 Hz for its duration, a 6 ms gap, then 250 Hz for
    // about the same duration again. A later tone command replaces it entirely, and kQuiet leaves
    // nothing sounding.
    const std::vector<Step> steps = {
        {"a tone, then silence", {{Kind::kTone, false, 400, 100}}, {{1, 99, 400}, {101, 300, 0}}},
        {"BEEP: 500 Hz, 6 ms gap, 250 Hz",
         {{Kind::kTone, true, 500, 120}},
         {{1, 119, 500}, {121, 125, 0}, {127, 245, 250}, {247, 400, 0}}},
        {"a tone cuts a BEEP: no 250 Hz",
         {{Kind::kTone, true, 500, 120}, {Kind::kTone, false, 440, 50}},
         {{1, 49, 440}, {51, 400, 0}}},
        {"quiet ends tone and timer",
         {{Kind::kTone, true, 500, 120}, {Kind::kQuiet}},
         {{0, 400, 0}}},
        {"master volume 0 mutes tones",
         {{Kind::kVolume, false, 0, 0}, {Kind::kTone, false, 400, 100}},
         {{0, 200, 0}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        AudioMixer mixer(kRate);
        for (const auto& c : step.commands)
            ASSERT_TRUE(mixer.Send(c));
        const std::vector<float> left = RenderLeft(mixer, Ms(400));
        for (const auto& [from, to, hz] : step.spans) {
            SCOPED_TRACE(testing::Message() << from << ".." << to << " ms");
            // Silence must be exactly zero, not merely quiet.
            if (hz == 0) {
                EXPECT_EQ(Peak(left, Ms(from), Ms(to)), 0.0f);
            } else {
                EXPECT_NEAR(Frequency(left, Ms(from), Ms(to)), hz, hz * 0.02);
                // The peak is checked within 30% of kToneLevel, since the tone's exact waveform is
                // not pinned down here.
                EXPECT_NEAR(Peak(left, Ms(from), Ms(to)), kToneLevel, kToneLevel * 0.3);
            }
        }
    }
}

// The samples are 1000, 1001 and so on, all nonzero and all distinct, so a sample's value shows
// its position in the sound and counting nonzero frames counts the frames played.
MixerSound Ramp(size_t frames) {
    MixerSound s;
    for (size_t k = 0; k < frames; ++k)
        s.samples.push_back(static_cast<int16_t>(1000 + k));
    return s;
}

// The command's third field, 7, is the id that LastFinishedId must report.
TEST(AudioMixer, SoundsPlayOnceLoopStopAndReportTheirEnd) {
    const MixerSound sound = Ramp(100);
    struct Case {
        const char* name;
        uint32_t passes;
        int break_after_frames;  // -1: never
        bool stop;
        size_t sounding;    // frames with sound
        uint32_t finished;  // ends reported
    };
    const Case cases[] = {
        {"once", 1, -1, false, 100, 1},
        {"looping until the loop is broken in the third pass", AudioMixer::kLoopPasses, 250, false,
         300, 1},
        {"stopped at once, no end reported", 1, 50, true, 50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioMixer mixer(kRate);
        AudioMixer::Command play{Kind::kPlay, false, 7, c.passes};
        play.sound = &sound;
        mixer.Send(play);
        std::vector<float> left;
        if (c.break_after_frames >= 0) {
            left = RenderLeft(mixer, static_cast<size_t>(c.break_after_frames));
            mixer.Send({c.stop ? Kind::kStop : Kind::kBreakLoop});
        }
        // Tops up to 600 frames in all, whatever was rendered before the second command.
        const std::vector<float> rest = RenderLeft(mixer, 600 - left.size());
        left.insert(left.end(), rest.begin(), rest.end());
        size_t sounding = 0;
        for (float v : left)
            sounding += v != 0.0f;
        EXPECT_EQ(sounding, c.sounding);
        // Every pass starts from the first sample again.
        EXPECT_FLOAT_EQ(left[0], 1000.0f / 32768.0f);
        if (c.sounding > 100) {
            EXPECT_FLOAT_EQ(left[100], 1000.0f / 32768.0f);
        }
        EXPECT_EQ(mixer.Finished(), c.finished);
        if (c.finished) {
            EXPECT_EQ(mixer.LastFinishedId(), 7u);
        }
    }
}

// 200 samples in 2 channels are 100 frames, each at 16384/32768 = 0.5. The master and wave volumes
// multiply, each as a fraction of 255. For example, 255 and 128 give 0.5 × 128/255, about 0.251.
TEST(AudioMixer, VolumesScaleTheWaveLine) {
    MixerSound sound;
    sound.channels = 2;
    sound.samples.assign(200, 16384);  // half scale, both channels
    const struct {
        int master, wave;
        float level;
    } cases[] = {{255, 255, 0.5f},
                 {255, 128, 0.5f * 128 / 255},
                 {128, 255, 0.5f * 128 / 255},
                 {255, 0, 0.0f},
                 {0, 255, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.master << " " << c.wave);
        AudioMixer mixer(kRate);
        mixer.Send({Kind::kVolume, false, static_cast<uint32_t>(VolumeLine::kMaster),
                    static_cast<uint32_t>(c.master)});
        mixer.Send({Kind::kVolume, false, static_cast<uint32_t>(VolumeLine::kWave),
                    static_cast<uint32_t>(c.wave)});
        AudioMixer::Command play{Kind::kPlay, false, 1, 1};
        play.sound = &sound;
        mixer.Send(play);
        EXPECT_NEAR(RenderLeft(mixer, 10)[5], c.level, 1e-4);
    }
}

// A channel the synthesizer or the CD will feed: it is mixed at its line's volume.
class Constant final : public MixerChannel {
  public:
    // Adds 0.5 × gain to every sample of both channels, so any output sample equals half the gain
    // it was mixed with.
    void MixInto(float* stereo, size_t frames, float gain) override {
        for (size_t k = 0; k < 2 * frames; ++k)
            stereo[k] += 0.5f * gain;
    }
};

// Volume 51 on either line should give 0.5 × 51/255 = 0.1 in every sample.
TEST(AudioMixer, AttachedChannelsTakeTheirLinesVolume) {
    Constant source;
    for (VolumeLine line : {VolumeLine::kSynth, VolumeLine::kCd}) {
        AudioMixer mixer(kRate);
        AudioMixer::Command attach{Kind::kAttach, false, static_cast<uint32_t>(line)};
        attach.channel = &source;
        mixer.Send(attach);
        mixer.Send({Kind::kVolume, false, static_cast<uint32_t>(line), 51});
        EXPECT_NEAR(RenderLeft(mixer, 4)[2], 0.5f * 51 / 255, 1e-5);
    }
}

// Sends until the first refusal. A single Render then takes every queued command, so Taken equals
// the count accepted and there is room again.
TEST(AudioMixer, AFullRingRefusesInsteadOfOverwriting) {
    AudioMixer mixer(kRate);
    size_t accepted = 0;
    while (mixer.Send({Kind::kQuiet}))
        ++accepted;
    EXPECT_GT(accepted, 0u);
    float frame[2];
    mixer.Render(frame, 1);
    EXPECT_EQ(mixer.Taken(), accepted);
    EXPECT_TRUE(mixer.Send({Kind::kQuiet}));
}

// The square wave has 8 high and 8 low samples, a period of 16 at 8000 Hz, which is 500 Hz. 1600
// samples are 0.2 s, so about 8820 frames at 44100 Hz and about 100 rises through zero.
TEST(ConvertPcm, ChangesRateKeepingPitchAndLength) {
    // 0.2 s of a 500 Hz square wave, 8-bit at 8000 Hz, to 44100 Hz.
    std::vector<uint8_t> data(1600);
    for (size_t k = 0; k < data.size(); ++k)
        data[k] = (k / 8) % 2 ? 64 : 192;
    MixerSound out;
    std::string problem;
    ASSERT_TRUE(ConvertPcm(data.data(), data.size(), {1, 8000, 8}, 44100, out, problem)) << problem;
    EXPECT_NEAR(static_cast<double>(out.Frames()), 8820.0, 30.0);
    size_t rises = 0;
    for (size_t k = 1; k < out.samples.size(); ++k)
        rises += out.samples[k - 1] < 0 && out.samples[k] >= 0;
    EXPECT_NEAR(static_cast<double>(rises), 100.0, 1.0);

    const struct {
        PcmLayout layout;
        bool ok;
    } layouts[] = {{{2, 8000, 16}, true}, {{3, 8000, 16}, false}, {{1, 8000, 24}, false},
                   {{1, 0, 8}, false},    {{1, 1, 8}, false},     {{1, 999, 8}, false},
                   {{1, 1000, 8}, true},  {{1, 384000, 8}, true}, {{1, 384001, 8}, false}};
    for (const auto& l : layouts) {
        EXPECT_EQ(ConvertPcm(data.data(), data.size(), l.layout, 8000, out, problem), l.ok);
    }
    // Same rate: widened, not filtered.
    ASSERT_TRUE(ConvertPcm(data.data(), 4, {1, 8000, 8}, 8000, out, problem));
    // The 8-bit value 192 becomes 16384: the unsigned midpoint 128 is removed and the rest shifted
    // up 8 bits.
    EXPECT_EQ(out.samples, (std::vector<int16_t>{16384, 16384, 16384, 16384}));
}

TEST(AudioOutput, HeadlessFollowsTheClockAndReportsTheEnd) {
    VirtualClock clock;
    // An empty capture path; the output still renders by the virtual clock.
    AudioOutput out(clock, "");
    ASSERT_TRUE(out.Open());
    auto sound = std::make_unique<MixerSound>();
    sound->samples.assign(static_cast<size_t>(out.RateHz()) / 10, 1000);  // 100 ms
    out.SetSound(std::move(sound));
    // Each Play returns a new id. Playing again restarts the sound, so only the second id is ever
    // reported as done.
    const uint32_t first = out.Play(false);
    const uint32_t id = out.Play(false);  // restarted: the first never ends
    EXPECT_NE(first, id);
    MessageQueue queue;
    Message msg;
    // At 90 ms the 100 ms sound is still playing; at 110 ms its end has been reached and Poll
    // posts kWaveDone with the id in lparam.
    clock.Advance(90);
    out.Poll(queue);
    EXPECT_FALSE(queue.Peek(msg, true));
    clock.Advance(20);
    out.Poll(queue);
    ASSERT_TRUE(queue.Peek(msg, true));
    EXPECT_EQ(msg.type, MessageType::kWaveDone);
    EXPECT_EQ(msg.lparam, id);
    EXPECT_EQ(out.LastFinished(), id);
    // A play that is stopped reports no end, even long after its length has passed.
    out.Play(false);
    out.Stop();
    clock.Advance(200);
    out.Poll(queue);
    EXPECT_FALSE(queue.Peek(msg, true));
}

}  // namespace
}  // namespace korvel::platform
