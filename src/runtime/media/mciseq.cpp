// The "sequencer" command-string device: a MIDI file played through the synthesizer the
// MIDI commands use, timed on the run's clock. The file is read whole at open into one
// time-ordered list, so playing is a walk along it from the component's pump: each pump
// brings the mix up to the clock and sends what has fallen due, queued into the
// synthesizer's fixed ring (nothing is allocated while playing). Headless the pump runs
// at every millisecond of virtual time, so each message sounds within a millisecond of
// its time in the file.
#include <algorithm>

#include "platform/clock.h"
#include "platform/midifile.h"
#include "runtime/data/fileio.h"
#include "runtime/media/state.h"

namespace korvel::media {

using interp::Machine;
using platform::MciDevice;
using platform::MidiFile;

namespace {

// Larger files hold no music; refusing them bounds the memory the event list takes.
constexpr uint64_t kMaxFileBytes = 16u << 20;

class SequencerDevice final : public MciDevice {
  public:
    SequencerDevice(Machine& m, MidiFile file, platform::MidiSynth& synth)
        : m_(m), file_(std::move(file)), synth_(synth) {
        ++State(m).midi.sequencers;
    }
    ~SequencerDevice() override {
        Silence();
        MediaState& s = State(m_);
        // The synthesizer stays plugged in while a program's MIDI output or another
        // sequencer still uses it.
        if (--s.midi.sequencers == 0 && s.midi.out != s.midi.synth.get()) {
            if (platform::AudioOutput* audio = Audio(m_))
                audio->Attach(platform::VolumeLine::kSynth, nullptr);
        }
    }

    uint32_t SetTimeFormat(std::string_view format) override {
        return format == "milliseconds" || format == "ms" ? platform::kMciOk
                                                          : platform::kMciErrBadTimeFormat;
    }

    uint32_t Play(std::optional<int64_t> from, std::optional<int64_t> to) override {
        const int64_t length = LengthMs();
        if ((from && *from > length) || (to && *to > length)) return platform::kMciErrOutOfRange;
        Advance();
        if (playing_) {
            position_us_ = Now();
            playing_ = false;
            Silence();
        }
        if (from) {
            MoveTo(static_cast<uint64_t>(*from) * 1000);
        } else if (position_us_ >= file_.length_us) {
            MoveTo(0);
        }
        end_us_ = to ? static_cast<uint64_t>(*to) * 1000 : file_.length_us;
        Start();
        return platform::kMciOk;
    }
    uint32_t Pause() override {
        Halt(true);
        return platform::kMciOk;
    }
    uint32_t Resume() override {
        if (paused_) Start();
        return platform::kMciOk;
    }
    uint32_t Stop() override {
        Halt(false);
        return platform::kMciOk;
    }
    uint32_t Seek(int64_t to) override {
        const int64_t length = LengthMs();
        if (to > length) return platform::kMciErrOutOfRange;
        Halt(false);
        MoveTo(to == kSeekEnd     ? file_.length_us
               : to == kSeekStart ? 0
                                  : static_cast<uint64_t>(to) * 1000);
        return platform::kMciOk;
    }

    uint32_t Status(std::string_view item, std::string& out) override {
        Advance();
        std::string value;
        if (item == "length") {
            value = std::to_string(LengthMs());
        } else if (item == "position") {
            value = std::to_string((playing_ ? Now() : position_us_) / 1000);
        } else if (item == "start position") {
            value = "0";
        } else if (item == "mode") {
            value = playing_ ? "playing" : paused_ ? "paused" : "stopped";
        } else if (item == "ready" || item == "media present") {
            value = "true";
        } else if (item == "number of tracks") {
            value = std::to_string(file_.tracks);
        } else if (item == "current track") {
            value = "1";
        } else if (item == "time format") {
            value = "milliseconds";
        } else {
            return platform::kMciErrUnrecognizedKeyword;
        }
        out.swap(value);
        return platform::kMciOk;
    }

    bool Playing() const override { return playing_; }
    bool TakeEnded() override {
        const bool e = ended_;
        ended_ = false;
        return e;
    }
    void Pump(platform::Framebuffer*, bool&) override { Advance(); }

  private:
    int64_t LengthMs() const { return static_cast<int64_t>(file_.length_us / 1000); }

    // The play's position on the clock, held at its end.
    uint64_t Now() const {
        const uint64_t elapsed = (m_.clock->NowMs() - started_ms_) * 1000;
        return std::min(end_us_, started_us_ + elapsed);
    }

    void Start() {
        started_ms_ = m_.clock->NowMs();
        started_us_ = position_us_;
        playing_ = true;
        paused_ = false;
        Advance();
    }

    void Halt(bool pause) {
        Advance();
        if (playing_) {
            position_us_ = Now();
            playing_ = false;
            paused_ = pause;
            Silence();
        } else if (!pause) {
            paused_ = false;
        }
    }

    // Sends what has fallen due; at the end of the play, silences what still sounds.
    void Advance() {
        if (!playing_) return;
        SyncAudio(m_);
        const uint64_t now = Now();
        while (next_ < file_.events.size() && file_.events[next_].time_us <= now &&
               (file_.events[next_].time_us < end_us_ || end_us_ == file_.length_us))
            Send(file_.events[next_++]);
        if (now >= end_us_) {
            position_us_ = end_us_;
            playing_ = false;
            ended_ = true;
            Silence();
        }
    }

    void Send(const platform::MidiFileEvent& e) {
        if (e.message != 0) {
            synth_.Send(e.message);
        } else {
            synth_.SendSysEx(file_.sysex.data() + e.sysex_offset, e.sysex_size);
        }
    }

    // Positions the walk at `us` and restores what the file set on each channel before
    // it (system-exclusive setups, controllers, programs, pitch bends), so a play from
    // the middle sounds as it would have there.
    void MoveTo(uint64_t us) {
        position_us_ = us;
        const auto begin = file_.events.begin();
        next_ = static_cast<size_t>(std::lower_bound(begin, file_.events.end(), us,
                                                     [](const platform::MidiFileEvent& e,
                                                        uint64_t t) { return e.time_us < t; }) -
                                    begin);
        if (next_ == 0) return;
        SyncAudio(m_);
        synth_.Reset();
        for (size_t k = 0; k < next_; ++k) {
            const platform::MidiFileEvent& e = file_.events[k];
            const uint32_t kind = e.message & 0xF0;
            if (e.message == 0 || kind == 0xB0 || kind == 0xC0 || kind == 0xE0) Send(e);
        }
    }

    void Silence() {
        SyncAudio(m_);
        for (uint32_t channel = 0; channel < 16; ++channel) {
            synth_.Send(0xB0 | channel | 64 << 8);   // sustain off
            synth_.Send(0xB0 | channel | 123 << 8);  // all notes off
        }
    }

    Machine& m_;
    const MidiFile file_;
    platform::MidiSynth& synth_;
    size_t next_ = 0;  // the next event to send
    uint64_t position_us_ = 0;
    uint64_t end_us_ = 0;
    uint64_t started_ms_ = 0, started_us_ = 0;
    bool playing_ = false;
    bool paused_ = false;
    bool ended_ = false;
};

// The synthesizer of the MIDI commands, made and plugged in if it is not yet.
platform::MidiSynth* Synth(Machine& m, uint32_t& error) {
    MidiState& s = State(m).midi;
    platform::AudioOutput* audio = OpenAudio(m);
    if (!audio) {
        error = platform::kMciErrHardware;
        return nullptr;
    }
    if (!s.synth) {
        uint32_t result = 0;
        std::string problem;
        s.synth = platform::MidiSynth::Create(audio->RateHz(), result, problem);
        if (!s.synth) {
            error = platform::kMciErrCannotLoadDriver;
            return nullptr;
        }
        s.synth->SetVolume(s.volume);
    }
    SyncAudio(m);
    audio->Attach(platform::VolumeLine::kSynth, s.synth.get());
    return s.synth.get();
}

std::unique_ptr<MciDevice> OpenSequencer(Machine& m, const platform::MciOpenRequest& request,
                                         uint32_t& error) {
    if (request.element.empty()) {
        error = platform::kMciErrFilenameRequired;
        return nullptr;
    }
    if (!m.clock) {
        error = platform::kMciErrDeviceNotReady;
        return nullptr;
    }
    data::ReadFile file;
    if (data::OpenLocal(m, request.element, file) != 0) {
        error = platform::kMciErrFileNotFound;
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    uint32_t file_error = 0;
    if (file.Size() > kMaxFileBytes) {
        error = platform::kMciErrInvalidFile;
        return nullptr;
    }
    bytes.resize(static_cast<size_t>(file.Size()));
    MidiFile midi;
    std::string problem;
    if (!file.ReadAt(0, bytes.data(), bytes.size(), file_error) ||
        !platform::ReadMidiFile(bytes.data(), bytes.size(), midi, problem)) {
        error = platform::kMciErrInvalidFile;
        return nullptr;
    }
    platform::MidiSynth* synth = Synth(m, error);
    if (!synth) return nullptr;
    return std::make_unique<SequencerDevice>(m, std::move(midi), *synth);
}

}  // namespace

void RegisterMciSequencer(Machine& m, platform::MciInterpreter& mci) {
    mci.Register("sequencer", {}, {"mid", "midi", "rmi", "kar"},
                 [&m](const platform::MciOpenRequest& r, uint32_t& error) {
                     return OpenSequencer(m, r, error);
                 });
}

}  // namespace korvel::media
