// The synthesizer on a headless output: messages sound from the moment of the virtual
// clock at which they are sent, at the pitch of their note, scaled by the output volume;
// running status and the reset work as on a MIDI cable.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media/capture.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/midi.h"

namespace korvel::platform {
namespace {

using testing::Measure;
using testing::Onset;
using testing::ScratchDir;

// Program change on channel 1 to the GM ocarina, nearly a sine: its zero crossings give
// the pitch.
constexpr uint32_t kOcarina = 0x4FC0;

uint32_t NoteOn(int note, int velocity = 127) {
    return 0x90u | static_cast<uint32_t>(note) << 8 | static_cast<uint32_t>(velocity) << 16;
}
uint32_t NoteOff(int note) {
    return 0x80u | static_cast<uint32_t>(note) << 8;
}

// One run: messages at virtual moments, the capture read back.
struct Timeline {
    struct At {
        uint64_t ms;
        uint32_t message;
    };
    std::vector<At> messages;
    uint64_t length_ms = 0;
    uint32_t volume = kMidiFullVolume;
};

class SynthTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (FindSoundFont().empty()) GTEST_SKIP() << "no General MIDI sound font installed";
    }

    std::vector<float> Play(const Timeline& t) {
        VirtualClock clock;
        const std::string capture = dir_.path() + "/capture.wav";
        AudioOutput out(clock, capture);
        EXPECT_TRUE(out.Open());
        uint32_t result = kMidiError;
        std::string problem;
        std::unique_ptr<MidiSynth> synth = MidiSynth::Create(out.RateHz(), result, problem);
        EXPECT_EQ(result, kMidiOk) << problem;
        if (!synth) return {};
        synth->SetVolume(t.volume);
        out.Attach(VolumeLine::kSynth, synth.get());
        uint64_t now = 0;
        for (const Timeline::At& m : t.messages) {
            clock.Advance(m.ms - now);
            now = m.ms;
            out.Sync();
            EXPECT_EQ(synth->Send(m.message), kMidiOk);
        }
        clock.Advance(t.length_ms - now);
        out.Sync();
        out.Attach(VolumeLine::kSynth, nullptr);
        EXPECT_TRUE(out.Close());
        return testing::ReadCaptureLeft(capture);
    }

    ScratchDir dir_;
};

TEST_F(SynthTest, NotesSoundWhenSentAtTheirPitch) {
    struct Case {
        const char* name;
        uint64_t on_ms, off_ms;
        int note;
        double hz;
    };
    const Case cases[] = {
        {"A4 at once", 0, 500, 69, 440.0},
        {"E5 after 250 ms", 250, 650, 76, 659.26},
        {"A3 after 1 s", 1000, 1400, 57, 220.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> s =
            Play({{{0, kOcarina}, {c.on_ms, NoteOn(c.note)}, {c.off_ms, NoteOff(c.note)}},
                  c.off_ms + 1000});
        ASSERT_FALSE(s.empty());
        const int rate = kCaptureRateHz;
        // Nothing before the note-on; then the attack, a few milliseconds (and at most
        // one of the synthesizer's 64-frame blocks late).
        const size_t start = static_cast<size_t>(c.on_ms) * rate / 1000;
        EXPECT_GE(Onset(s, 0, 0.001f), start);
        EXPECT_LE(Onset(s, 0, 0.001f), start + 64 + rate * 5 / 1000);
        const testing::Stretch held = Measure(s, rate, c.on_ms + 100, c.off_ms - 50);
        EXPECT_NEAR(held.hz, c.hz, c.hz * 0.02);
        EXPECT_GT(held.peak, 0.02f);
        // Released, the note has died away well before a second has passed.
        EXPECT_LT(Measure(s, rate, c.off_ms + 700, c.off_ms + 1000).peak, 0.001f);
    }
}

TEST_F(SynthTest, RunningStatusVolumeAndReset) {
    const int rate = kCaptureRateHz;
    // A note-on followed by data bytes alone: the second note rides on the first status.
    const std::vector<float> running =
        Play({{{0, kOcarina}, {0, NoteOn(69)}, {300, 76u | 127u << 8}, {300, NoteOff(69)}}, 600});
    EXPECT_NEAR(Measure(running, rate, 400, 580).hz, 659.26, 659.26 * 0.02);

    // The left word scales the left channel: zero there leaves it silent.
    const std::vector<float> muted = Play({{{0, kOcarina}, {0, NoteOn(69)}}, 400, 0xFFFF'0000u});
    EXPECT_LT(Measure(muted, rate, 0, 400).peak, 0.0001f);

    // 0xFF resets the synthesizer: the held note is released.
    const std::vector<float> reset = Play({{{0, kOcarina}, {0, NoteOn(69)}, {300, 0xFF}}, 1000});
    EXPECT_GT(Measure(reset, rate, 100, 290).peak, 0.02f);
    EXPECT_LT(Measure(reset, rate, 700, 1000).peak, 0.001f);
}

TEST(MidiSynth, RefusesWhatCannotBeQueued) {
    if (FindSoundFont().empty()) GTEST_SKIP() << "no General MIDI sound font installed";
    uint32_t result = kMidiError;
    std::string problem;
    std::unique_ptr<MidiSynth> synth = MidiSynth::Create(kCaptureRateHz, result, problem);
    ASSERT_TRUE(synth) << problem;
    // Data bytes with no status before them have nothing to continue.
    EXPECT_EQ(synth->Send(0x45), kMidiInvalidParam);
    std::vector<uint8_t> huge(MidiSynth::kMaxSysEx + 1, 0);
    EXPECT_EQ(synth->SendSysEx(huge.data(), huge.size()), kMidiInvalidParam);
    // Nobody renders: the ring fills and then says so instead of overwriting.
    uint32_t last = kMidiOk;
    for (int k = 0; k < 10000 && last == kMidiOk; ++k)
        last = synth->Send(NoteOn(60));
    EXPECT_EQ(last, kMidiNotReady);
}

TEST(MidiDevices, HeadlessListsTheSynthesizerOnly) {
    const MidiDevices devices(false);
    EXPECT_EQ(devices.OutputCount(), 1);
    EXPECT_EQ(devices.InputCount(), 0);
    MidiCaps caps;
    ASSERT_TRUE(devices.OutputCaps(kMidiMapper, caps));
    EXPECT_EQ(caps.technology, kMidiTechMapper);
    ASSERT_TRUE(devices.OutputCaps(0, caps));
    EXPECT_EQ(caps.technology, kMidiTechSoftwareSynth);
    EXPECT_EQ(caps.support, kMidiSupportVolume | kMidiSupportLrVolume);
    EXPECT_FALSE(devices.OutputCaps(1, caps));
    EXPECT_FALSE(devices.InputCaps(0, caps));
    uint32_t result = kMidiOk;
    EXPECT_EQ(devices.OpenPort(1, result), nullptr);
    EXPECT_EQ(result, kMidiBadDeviceId);
}

}  // namespace
}  // namespace korvel::platform
