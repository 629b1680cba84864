// Sound output: one mixer that renders every source the runtime plays (the wave channel's
// one sound, the tone channel's square waves, and the synthesizer, CD and movie-sound
// channels that plug in through MixerChannel) into float stereo at the output's rate.
//
// Threads: the interpreter is the only producer. It never touches the mixer's state: it
// sends commands through a fixed single-producer ring that the render side drains at the
// start of every block, so the render side (the SDL audio thread, or the interpreter
// itself when headless) never blocks, never waits for a lock and never allocates.
// What the render side reports back (a sound that ended) goes through atomics that the
// interpreter polls and turns into the wave-done message.
//
// Headless there is no device: the mix follows the virtual clock, so a wait of N ms
// renders N ms, and with a capture path the whole run's output is written as a 16-bit
// stereo WAV file at 44100 Hz when the output is closed.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvel::platform {

class Clock;
class MessageQueue;

// Volumes are 0..255, as the volume commands give them; 255 is unity gain.
inline constexpr int kVolumeMax = 255;
enum class VolumeLine : uint8_t { kMaster, kWave, kSynth, kCd };
inline constexpr size_t kVolumeLines = 4;

// Headless captures and the fallback rate of a device that names none.
inline constexpr int kCaptureRateHz = 44100;
// Peak level of a tone, as a share of full scale: loud enough to hear and measure, with
// room left for a sound playing at the same time.
inline constexpr float kToneLevel = 0.25f;

// A sound ready for the mixer: signed 16-bit frames at the mixer's rate, interleaved when
// there are two channels.
struct MixerSound {
    std::vector<int16_t> samples;
    int channels = 1;  // 1 or 2
    size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

// The layout of PCM data as a sound file carries it: 8-bit samples unsigned, 16-bit
// signed little-endian.
struct PcmLayout {
    int channels = 1;
    int rate_hz = 0;
    int bits = 8;
};

// Converts PCM data to a mixer sound at `rate_hz`. The rate is changed by libswresample,
// opened on first use (a run that plays no resampled sound never loads it). False, with
// `problem` set, for a layout the mixer cannot take (not 1 or 2 channels of 8 or 16
// bits, a rate outside kMinPcmRateHz..kMaxPcmRateHz) or when the library cannot be
// opened. The rate limits are what a wave device plays; they also keep a small file that
// claims a rate of a few hertz from growing a thousandfold at the output's rate.
inline constexpr int kMinPcmRateHz = 1000;
inline constexpr int kMaxPcmRateHz = 384000;
bool ConvertPcm(const uint8_t* data, size_t size, const PcmLayout& from, int rate_hz,
                MixerSound& out, std::string& problem);

// A source the mixer adds into its output, for the channels fed from elsewhere (the
// synthesizer, the CD): called on the render thread, where it must not block or allocate.
class MixerChannel {
  public:
    virtual ~MixerChannel() = default;
    // Adds `frames` stereo frames, scaled by `gain`, into `stereo`.
    virtual void MixInto(float* stereo, size_t frames, float gain) = 0;
};

// What a back end pulls samples from.
class AudioRenderSource {
  public:
    virtual void Render(float* stereo, size_t frames) = 0;

  protected:
    ~AudioRenderSource() = default;
};

class AudioMixer final : public AudioRenderSource {
  public:
    enum class CommandKind : uint8_t {
        kPlay,       // sound, a = play id, b = passes (0: plays once)
        kStop,       // the sound stops at once, no end is reported
        kBreakLoop,  // the current pass is the last
        kTone,       // a = frequency in Hz, b = duration in ms, second = a BEEP's second tone
        kQuiet,      // tones and the tone timer end
        kVolume,     // a = VolumeLine, b = 0..255
        kAttach,     // channel into line a (kSynth, kCd, or kWave: movie sound); null detaches
    };
    struct Command {
        CommandKind kind = CommandKind::kStop;
        bool second = false;
        uint32_t a = 0, b = 0;
        const MixerSound* sound = nullptr;
        MixerChannel* channel = nullptr;
    };

    // The tone's "speaker timer": a tone of d ms arms it for d + 6 ms; when it runs out
    // with a BEEP's second tone pending, 250 Hz sound for 120 ms.
    static constexpr uint32_t kTimerSlackMs = 6;
    static constexpr uint32_t kSecondToneHz = 250;
    static constexpr uint32_t kSecondToneMs = 120;
    static constexpr uint32_t kLoopPasses = 65535;

    explicit AudioMixer(int rate_hz);

    int rate_hz() const { return rate_hz_; }

    // Producer side (one thread). False when the ring is full (the render side has not
    // run for a long time); the command is then lost.
    bool Send(const Command& command);
    // Commands sent so far, and how many of them the render side has taken: a sound may
    // be freed once every command sent before its replacement has been taken.
    uint64_t Sent() const { return sent_; }
    uint64_t Taken() const { return taken_.load(std::memory_order_acquire); }
    // Plays that ended by themselves (not by kStop), and the id of the last one.
    uint32_t Finished() const { return finished_.load(std::memory_order_acquire); }
    uint32_t LastFinishedId() const { return finished_id_.load(std::memory_order_acquire); }

    // Render side.
    void Render(float* stereo, size_t frames) override;

  private:
    static constexpr size_t kRingSize = 256;  // a power of two

    void Apply(const Command& c);
    void StartTone(uint32_t hz, uint32_t ms, bool second);
    size_t MixWave(float* stereo, size_t frames, float gain);
    void MixTone(float* stereo, size_t frames, float gain);

    const int rate_hz_;
    std::array<Command, kRingSize> ring_{};
    std::atomic<uint64_t> head_{0};   // written by the producer
    std::atomic<uint64_t> taken_{0};  // written by the render side
    uint64_t sent_ = 0;

    std::atomic<uint32_t> finished_{0};
    std::atomic<uint32_t> finished_id_{0};

    // Render-side state.
    std::array<float, kVolumeLines> volume_{1.0f, 1.0f, 1.0f, 1.0f};
    const MixerSound* sound_ = nullptr;
    size_t position_ = 0;
    uint32_t passes_left_ = 0;
    uint32_t play_id_ = 0;
    uint32_t tone_phase_ = 0;      // fraction of a period, in 2^-32
    uint32_t tone_increment_ = 0;  // per frame
    double tone_step_ = 0.0;       // the same as a fraction, for the edge corrections
    uint64_t tone_frames_left_ = 0;
    int64_t timer_frames_left_ = -1;  // -1: no timer
    bool second_tone_ = false;
    MixerChannel* synth_ = nullptr;
    MixerChannel* cd_ = nullptr;
    MixerChannel* movie_ = nullptr;  // movie sound, on the wave line's volume
};

// A back end's output device. Open it, then Start pulls from the source on the device's
// own thread until Close.
class AudioDevice {
  public:
    virtual ~AudioDevice() = default;
    // Opens the output for float stereo; `rate_hz` receives the device's rate.
    virtual bool Open(int& rate_hz, std::string& problem) = 0;
    virtual void Start(AudioRenderSource& source) = 0;
    virtual void Close() = 0;
};

// The run's sound output as the runtime uses it: opened on first use, with the one
// loaded sound, the tone channel and the volumes.
class AudioOutput {
  public:
    // A real device (null: the system has no sound output).
    explicit AudioOutput(std::unique_ptr<AudioDevice> device);
    // Headless: the mix follows `clock`, from now on; captured to `capture_path` (a host
    // path) when it is not empty.
    AudioOutput(const Clock& clock, std::string capture_path);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Opens the output when that has not been tried yet; true when there is one.
    bool Open();
    // The mixer's rate; valid after a successful Open.
    int RateHz() const;

    // Puts `sound` in place of the loaded one (null: none is loaded). Playback stops.
    void SetSound(std::unique_ptr<MixerSound> sound);
    bool HasSound() const { return sound_ != nullptr; }
    // Starts the loaded sound from its beginning, once or looping; returns the play's id,
    // the wave-done message's lparam when it ends by itself.
    uint32_t Play(bool loop);
    void Stop();
    void BreakLoop();
    // A tone of `hz` for `ms`; a pending second tone is dropped. With `then_second` the
    // tone is a BEEP's first, and the second follows when the tone timer runs out.
    void Tone(uint32_t hz, uint32_t ms, bool then_second);
    void Quiet();
    void SetVolume(VolumeLine line, int volume);
    int Volume(VolumeLine line) const { return volume_[static_cast<size_t>(line)]; }
    // Plugs `channel` into `line` (kSynth or kCd); null unplugs it, and returns once the
    // render side has let go of the old channel, so it may then be freed.
    void Attach(VolumeLine line, MixerChannel* channel);
    // Headless: renders the mix up to the clock's present, so a channel told something
    // next hears it at this moment and what it reports about its playing is current.
    void Sync() { CatchUp(true); }
    // Headless: the mix is rendered on the interpreter's thread, following the clock.
    bool FollowsClock() const { return clock_ != nullptr; }
    // The id of the last play that ended by itself (0: none yet): a wave-done message
    // taken after the sound was started again belongs to the earlier play.
    uint32_t LastFinished() const { return mixer_ ? mixer_->LastFinishedId() : 0; }

    // On the interpreter's thread, between instructions: headless, renders the mix up to
    // the clock; posts kWaveDone for a sound that ended; frees sounds the mixer let go.
    void Poll(MessageQueue& queue);
    // Ends the output: the capture is written (false when that failed).
    bool Close();

  private:
    void CatchUp(bool exact);
    void Send(const AudioMixer::Command& c);
    void FreeRetired();

    std::unique_ptr<AudioDevice> device_;
    const Clock* clock_ = nullptr;  // headless
    std::string capture_path_;
    bool tried_ = false;
    bool open_ = false;
    bool closed_ = false;
    std::unique_ptr<AudioMixer> mixer_;
    std::array<int, kVolumeLines> volume_{kVolumeMax, kVolumeMax, kVolumeMax, kVolumeMax};
    std::array<MixerChannel*, kVolumeLines> attached_{};

    std::unique_ptr<MixerSound> sound_;
    struct Retired {
        std::unique_ptr<MixerSound> sound;
        uint64_t after;  // free once the mixer has taken this many commands
    };
    std::vector<Retired> retired_;
    uint32_t next_play_id_ = 0;
    uint32_t finished_seen_ = 0;

    // Headless.
    uint64_t start_counter_ = 0;
    uint64_t rendered_frames_ = 0;
    std::vector<float> scratch_;
    std::vector<int16_t> capture_;
};

// Writes 16-bit PCM as a WAV file (stereo interleaved when channels is 2).
bool WriteWav(const std::string& host_path, const int16_t* samples, size_t count, int channels,
              int rate_hz);

}  // namespace korvel::platform
