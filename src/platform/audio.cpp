// The mixer and the run's sound output (see audio.h).
#include "platform/audio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "common/bytes.h"
#include "platform/clock.h"
#include "platform/message.h"

namespace korvel::platform {

namespace {

// The correction PolyBLEP adds around a step of a naive square wave, which takes the
// aliasing of the step's harmonics above the Nyquist frequency down to inaudible.
float Blep(double t, double dt) {
    // t is the phase as a fraction of a period, and dt is the phase advance per frame. Within one
    // frame after the edge, u = t/dt gives 2u - u² - 1, which rises from -1 to 0. Within one frame
    // before the edge, the result is (u+1)², which falls to 0 as u goes back from 0 to -1. With dt
    // 0.01 and t 0.005, u is 0.5 and the correction is -0.25. Everywhere else it is 0.
    if (t < dt) {
        t /= dt;
        return static_cast<float>(t + t - t * t - 1.0);
    }
    if (t > 1.0 - dt) {
        t = (t - 1.0) / dt;
        return static_cast<float>(t * t + t + t + 1.0);
    }
    return 0.0f;
}

// Converts a 32-bit phase to a fraction of a period.
constexpr double kPhaseUnit = 1.0 / 4294967296.0;

uint64_t FramesOf(uint64_t ms, int rate_hz) {
    // Multiplying before dividing keeps fractional milliseconds. For example, 10 ms at 44100 Hz
    // gives 441 frames, and 1 ms at 22050 Hz truncates 22.05 to 22.
    return ms * static_cast<uint64_t>(rate_hz) / 1000;
}

}  // namespace

AudioMixer::AudioMixer(int rate_hz) : rate_hz_(rate_hz) {}

bool AudioMixer::Send(const Command& command) {
    // Unsigned subtraction counts the commands not yet taken, and 256 of them means the ring is
    // full. Acquiring taken_ makes sure the render side has finished reading a slot before it is
    // overwritten.
    if (sent_ - taken_.load(std::memory_order_acquire) >= kRingSize) return false;
    // The mask works as a modulo only because kRingSize is a power of two.
    ring_[sent_ & (kRingSize - 1)] = command;
    ++sent_;
    // The slot is filled before head_ is released, so the render side's acquire load sees the
    // complete command.
    head_.store(sent_, std::memory_order_release);
    return true;
}

void AudioMixer::StartTone(uint32_t hz, uint32_t ms, bool second) {
    // The phase restarts at zero, so every tone begins at the start of its high half.
    tone_phase_ = 0;
    tone_step_ = static_cast<double>(hz) / rate_hz_;
    // The same step expressed in 2^-32 units. For example, 1000 Hz at 44100 Hz is a step of about
    // 0.02268, which becomes 97391549.
    tone_increment_ = static_cast<uint32_t>(std::llround(tone_step_ * 4294967296.0));
    tone_frames_left_ = FramesOf(ms, rate_hz_);
    // The timer outlasts the tone by kTimerSlackMs. A 100 ms tone at 44100 Hz plays 4410 frames,
    // and its timer runs 4674 frames.
    timer_frames_left_ = static_cast<int64_t>(FramesOf(ms + kTimerSlackMs, rate_hz_));
    second_tone_ = second;
}

// Runs only on the render side, inside Render, so render-side state needs no locking.
void AudioMixer::Apply(const Command& c) {
    switch (c.kind) {
        case CommandKind::kPlay:
            sound_ = c.sound;
            position_ = 0;
            // A pass count of 0 is treated as a single pass.
            passes_left_ = c.b ? c.b : 1;
            play_id_ = c.a;
            break;
        case CommandKind::kStop:
            // Dropping the pointer here reports no finish. Only MixWave reports an end.
            sound_ = nullptr;
            break;
        case CommandKind::kBreakLoop:
            if (sound_) passes_left_ = 1;
            break;
        case CommandKind::kTone:
            StartTone(c.a, c.b, c.second);
            break;
        case CommandKind::kQuiet:
            tone_frames_left_ = 0;
            timer_frames_left_ = -1;
            second_tone_ = false;
            break;
        case CommandKind::kVolume:
            // An out-of-range line is ignored. The level is clamped to 255 and scaled to a gain of
            // level / 255, so 128 gives about 0.502.
            if (c.a < kVolumeLines)
                volume_[c.a] = static_cast<float>(std::min<uint32_t>(c.b, kVolumeMax)) / kVolumeMax;
            break;
        case CommandKind::kAttach:
            // Only these three lines take a channel. Any other value of a attaches nothing, and a
            // null channel detaches.
            if (c.a == static_cast<uint32_t>(VolumeLine::kSynth)) synth_ = c.channel;
            if (c.a == static_cast<uint32_t>(VolumeLine::kCd)) cd_ = c.channel;
            if (c.a == static_cast<uint32_t>(VolumeLine::kWave)) movie_ = c.channel;
            break;
    }
}

// Adds the wave channel into `stereo`; returns how many frames it covered.
size_t AudioMixer::MixWave(float* stereo, size_t frames, float gain) {
    // Keeps copying until the block is full or the sound is gone, so a looping sound wraps to its
    // start within one block. A sound with no frames uses up all its passes in one call and is
    // reported finished.
    size_t done = 0;
    while (sound_ && done < frames) {
        const size_t total = sound_->Frames();
        const size_t n = std::min(frames - done, total - position_);
        const int16_t* src = sound_->samples.data() + position_ * sound_->channels;
        float* dst = stereo + 2 * done;
        // Dividing by 32768 maps int16 samples into -1..1.
        const float scale = gain / 32768.0f;
        if (sound_->channels == 2) {
            for (size_t k = 0; k < 2 * n; ++k)
                dst[k] += src[k] * scale;
        } else {
            // A mono sample is added to both the left and right channels.
            for (size_t k = 0; k < n; ++k) {
                const float v = src[k] * scale;
                dst[2 * k] += v;
                dst[2 * k + 1] += v;
            }
        }
        done += n;
        position_ += n;
        if (position_ >= total) {
            position_ = 0;
            if (--passes_left_ == 0) {
                sound_ = nullptr;
                // The id is stored before the count is released, so a reader that sees the new
                // count through Finished() also sees this id.
                finished_id_.store(play_id_, std::memory_order_relaxed);
                finished_.fetch_add(1, std::memory_order_release);
            }
        }
    }
    return done;
}

void AudioMixer::MixTone(float* stereo, size_t frames, float gain) {
    // The timer keeps counting after the tone has ended. The gap between the end of the tone and
    // the end of the timer is the silence before a BEEP's second tone, which starts mid-block on
    // the exact frame the timer expires.
    for (size_t k = 0; k < frames; ++k) {
        if (tone_frames_left_ > 0) {
            // The phase is a 32-bit fraction of a period, so the falling edge half a
            // period on is exact and the two corrections never disagree about a step.
            const uint32_t half = tone_phase_ + 0x8000'0000u;
            // The square wave is high for the first half of each period.
            float v = tone_phase_ < 0x8000'0000u ? 1.0f : -1.0f;
            v += Blep(tone_phase_ * kPhaseUnit, tone_step_);
            v -= Blep(half * kPhaseUnit, tone_step_);
            // Wrapping at 2^32 is the period boundary.
            tone_phase_ += tone_increment_;
            --tone_frames_left_;
            stereo[2 * k] += v * gain;
            stereo[2 * k + 1] += v * gain;
        }
        if (timer_frames_left_ > 0 && --timer_frames_left_ == 0) {
            timer_frames_left_ = -1;
            // The second tone is started with second set to false, so it never chains a third.
            if (second_tone_) StartTone(kSecondToneHz, kSecondToneMs, false);
        }
    }
}

void AudioMixer::Render(float* stereo, size_t frames) {
    // The whole backlog is drained first, so commands take effect at the start of this block.
    // Releasing taken_ lets the producer reuse the slots and free retired sounds.
    const uint64_t head = head_.load(std::memory_order_acquire);
    uint64_t taken = taken_.load(std::memory_order_relaxed);
    while (taken != head) {
        Apply(ring_[taken & (kRingSize - 1)]);
        ++taken;
    }
    taken_.store(taken, std::memory_order_release);

    std::fill(stereo, stereo + 2 * frames, 0.0f);
    const float master = volume_[static_cast<size_t>(VolumeLine::kMaster)];
    MixWave(stereo, frames, master * volume_[static_cast<size_t>(VolumeLine::kWave)]);
    // The tone is mixed while only the timer is pending as well, because MixTone is where the
    // timer counts down. The tone has a fixed level under master and no volume line of its own.
    if (tone_frames_left_ > 0 || timer_frames_left_ > 0)
        MixTone(stereo, frames, master * kToneLevel);
    if (synth_)
        synth_->MixInto(stereo, frames, master * volume_[static_cast<size_t>(VolumeLine::kSynth)]);
    if (cd_) cd_->MixInto(stereo, frames, master * volume_[static_cast<size_t>(VolumeLine::kCd)]);
    if (movie_)
        movie_->MixInto(stereo, frames, master * volume_[static_cast<size_t>(VolumeLine::kWave)]);
    // The sum of all sources can exceed full scale, so it is clamped once at the end.
    for (size_t k = 0; k < 2 * frames; ++k)
        stereo[k] = std::clamp(stereo[k], -1.0f, 1.0f);
}

// ---------------------------------------------------------------------------------------

AudioOutput::AudioOutput(std::unique_ptr<AudioDevice> device) : device_(std::move(device)) {}

// The capture timeline starts at construction, from the clock's counter at that moment.
AudioOutput::AudioOutput(const Clock& clock, std::string capture_path)
    : clock_(&clock), capture_path_(std::move(capture_path)), start_counter_(clock.Counter()) {}

AudioOutput::~AudioOutput() {
    Close();
}

bool AudioOutput::Open() {
    // Only the first call does any work. Later calls return the stored result.
    if (tried_) return open_;
    tried_ = true;
    int rate = kCaptureRateHz;
    if (clock_) {
        // Headless output always opens. With neither a clock nor a device, open_ stays false.
        open_ = true;
    } else if (device_) {
        std::string problem;
        open_ = device_->Open(rate, problem);
        if (!open_) {
            std::fprintf(stderr, "kor4play: no sound output: %s\n", problem.c_str());
            // A device that failed to open is dropped, so later calls see no device.
            device_.reset();
        }
    }
    if (!open_) return false;
    // A device that reports a rate of 0 or less falls back to 44100 Hz.
    mixer_ = std::make_unique<AudioMixer>(rate > 0 ? rate : kCaptureRateHz);
    // Replays the volumes and attachments that were set before Open, when no mixer existed to take
    // them. Volumes at 255 are skipped because the mixer starts at unity gain. At most eight
    // commands are sent, well under the ring's 256 slots.
    for (size_t line = 0; line < kVolumeLines; ++line) {
        if (volume_[line] != kVolumeMax)
            mixer_->Send({AudioMixer::CommandKind::kVolume, false, static_cast<uint32_t>(line),
                          static_cast<uint32_t>(volume_[line])});
        if (attached_[line]) {
            AudioMixer::Command c{AudioMixer::CommandKind::kAttach, false,
                                  static_cast<uint32_t>(line)};
            c.channel = attached_[line];
            mixer_->Send(c);
        }
    }
    // The device starts only after the replay is queued, so its first Render applies those
    // commands.
    if (device_) device_->Start(*mixer_);
    return true;
}

int AudioOutput::RateHz() const {
    return mixer_ ? mixer_->rate_hz() : kCaptureRateHz;
}

// Headless: renders the mix up to the clock. Between instructions only whole blocks are
// rendered (`exact` false), so a busy program does not render a frame at a time; before
// a command the mix is brought to the exact moment the command takes effect.
void AudioOutput::CatchUp(bool exact) {
    if (!clock_ || !mixer_ || closed_) return;
    constexpr size_t kBlock = 512;
    const uint64_t ns = clock_->Counter() - start_counter_;
    // The elapsed time is truncated to microseconds before multiplying, to keep the product in
    // range. For example, 10 ms gives 10000 µs, and 10000 × 44100 / 10^6 = 441 frames.
    const uint64_t target = ns / 1000 * static_cast<uint64_t>(mixer_->rate_hz()) / 1'000'000;
    // Without `exact`, a backlog under 512 frames waits for a later call.
    if (target <= rendered_frames_ || (!exact && target - rendered_frames_ < kBlock)) return;
    scratch_.resize(2 * kBlock);
    while (rendered_frames_ < target) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, target - rendered_frames_));
        mixer_->Render(scratch_.data(), n);
        if (!capture_path_.empty()) {
            for (size_t k = 0; k < 2 * n; ++k)
                capture_.push_back(static_cast<int16_t>(std::lround(scratch_[k] * 32767.0f)));
        }
        rendered_frames_ += n;
    }
}

void AudioOutput::Send(const AudioMixer::Command& c) {
    if (!mixer_ || closed_) return;
    // Headless, the mix is first brought up to now, so the command takes effect at the present
    // moment.
    CatchUp(true);
    // A full ring means the device has stopped pulling for a long time; give it a moment
    // rather than lose the command, but never hang the program on a dead device.
    for (int attempt = 0; !mixer_->Send(c); ++attempt) {
        // Headless, the render side runs on this thread, so waiting cannot drain the ring and the
        // command is dropped at once. With a device, the command is dropped after 100
        // one-millisecond sleeps.
        if (clock_ || attempt >= 100) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void AudioOutput::FreeRetired() {
    if (!mixer_) {
        // Without a mixer, nothing can reference a retired sound.
        retired_.clear();
        return;
    }
    const uint64_t taken = mixer_->Taken();
    // A sound is freed once every command sent before its replacement has been taken, including
    // SetSound's kStop, after which the mixer no longer points at it.
    std::erase_if(retired_, [taken](const Retired& r) { return r.after <= taken; });
}

void AudioOutput::SetSound(std::unique_ptr<MixerSound> sound) {
    // Stopping first puts the kStop among the commands counted by Sent(). Without a mixer, `after`
    // is 0 and FreeRetired clears the sound at once.
    Stop();
    if (sound_) retired_.push_back({std::move(sound_), mixer_ ? mixer_->Sent() : 0});
    sound_ = std::move(sound);
    FreeRetired();
}

uint32_t AudioOutput::Play(bool loop) {
    if (!sound_ || !mixer_) return 0;
    // Ids start at 1, so the 0 returned when nothing is loaded or open never names a play. A
    // looping play gets 65535 passes.
    AudioMixer::Command c{AudioMixer::CommandKind::kPlay, false, ++next_play_id_,
                          loop ? AudioMixer::kLoopPasses : 1};
    c.sound = sound_.get();
    Send(c);
    return next_play_id_;
}

void AudioOutput::Stop() {
    Send({AudioMixer::CommandKind::kStop});
}

void AudioOutput::BreakLoop() {
    Send({AudioMixer::CommandKind::kBreakLoop});
}

void AudioOutput::Tone(uint32_t hz, uint32_t ms, bool then_second) {
    Send({AudioMixer::CommandKind::kTone, then_second, hz, ms});
}

void AudioOutput::Quiet() {
    Send({AudioMixer::CommandKind::kQuiet});
}

void AudioOutput::SetVolume(VolumeLine line, int volume) {
    const auto index = static_cast<uint32_t>(line);
    // The clamped value is stored even without a mixer, so Open can replay it.
    volume_[index] = std::clamp(volume, 0, kVolumeMax);
    Send({AudioMixer::CommandKind::kVolume, false, index, static_cast<uint32_t>(volume_[index])});
}

void AudioOutput::Attach(VolumeLine line, MixerChannel* channel) {
    // Stored so Open can replay it if the output is not open yet.
    attached_[static_cast<size_t>(line)] = channel;
    AudioMixer::Command c{AudioMixer::CommandKind::kAttach, false, static_cast<uint32_t>(line)};
    c.channel = channel;
    Send(c);
    // The render thread may be inside the old channel's MixInto; it lets go when it takes
    // the command. A device that has stopped pulling never calls it again.
    if (!channel && device_ && mixer_) {
        for (int attempt = 0; mixer_->Taken() < mixer_->Sent() && attempt < 500; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void AudioOutput::Poll(MessageQueue& queue) {
    if (!mixer_ || closed_) return;
    // Only whole blocks are rendered here, to keep a busy program from rendering a frame at a
    // time.
    CatchUp(false);
    const uint32_t finished = mixer_->Finished();
    // Several plays that end between two polls yield a single message carrying the last id.
    if (finished != finished_seen_) {
        finished_seen_ = finished;
        queue.Post({MessageType::kWaveDone, 0, mixer_->LastFinishedId(), 0, 0});
    }
    if (!retired_.empty()) FreeRetired();
}

bool AudioOutput::Close() {
    if (closed_) return true;
    // The final exact catch-up has to come before closed_ is set, because CatchUp returns early
    // once the output is closed.
    CatchUp(true);
    closed_ = true;
    // The device is closed before the sounds are freed, so its thread has stopped reading them.
    if (device_) device_->Close();
    device_.reset();
    retired_.clear();
    sound_.reset();
    if (!clock_ || capture_path_.empty()) return true;
    // A run that never used sound still leaves a capture of its length in silence.
    if (!mixer_) {
        const uint64_t ns = clock_->Counter() - start_counter_;
        // For example, 2 s unopened gives 88200 frames, written as 176400 zero samples.
        capture_.assign(2 * (ns / 1000 * kCaptureRateHz / 1'000'000), 0);
    }
    const bool ok = WriteWav(capture_path_, capture_.data(), capture_.size(), 2, kCaptureRateHz);
    if (!ok) std::fprintf(stderr, "kor4play: cannot write %s\n", capture_path_.c_str());
    return ok;
}

bool WriteWav(const std::string& host_path, const int16_t* samples, size_t count, int channels,
              int rate_hz) {
    // Writes a 44-byte RIFF header, then the samples. count is in samples, so the data holds count
    // × 2 bytes.
    std::FILE* f = std::fopen(host_path.c_str(), "wb");
    if (!f) return false;
    const uint32_t data_bytes = static_cast<uint32_t>(count * 2);
    const uint32_t block = static_cast<uint32_t>(channels) * 2;
    uint8_t h[44];
    // Copies only the four characters, without the literal's terminator.
    std::copy_n("RIFF", 4, h);
    StoreLE32(h + 4, 36 + data_bytes);
    std::copy_n("WAVEfmt ", 8, h + 8);
    StoreLE32(h + 16, 16);
    // Format 1 is plain PCM.
    StoreLE16(h + 20, static_cast<uint16_t>(1));
    StoreLE16(h + 22, static_cast<uint16_t>(static_cast<uint32_t>(channels)));
    StoreLE32(h + 24, static_cast<uint32_t>(rate_hz));
    // The byte rate is the rate times the block size. Stereo at 44100 Hz has a 4-byte block, which
    // gives 176400.
    StoreLE32(h + 28, static_cast<uint32_t>(rate_hz) * block);
    StoreLE16(h + 32, static_cast<uint16_t>(block));
    StoreLE16(h + 34, static_cast<uint16_t>(16));
    std::copy_n("data", 4, h + 36);
    StoreLE32(h + 40, data_bytes);
    bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h;
    // The samples are written as the host holds them: little-endian on every target.
    if (ok && count) ok = std::fwrite(samples, 2, count, f) == count;
    // fclose runs even after a failed write, and the result is false if opening, either write or
    // closing failed.
    return std::fclose(f) == 0 && ok;
}

}  // namespace korvel::platform
