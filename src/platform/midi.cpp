// The synthesizer, the sequencer's ports and the result texts (see midi.h).
#include "platform/midi.h"

#include <alsa/asoundlib.h>
#include <fluidsynth.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/dynload.h"

namespace korvel::platform {

namespace {

// ---------------------------------------------------------------------------------------
// FluidSynth, opened on the first MIDIOUTOPEN.

#define KORVEL_FLUID_FUNCTIONS(X)                                                                \
    X(new_fluid_settings)                                                                        \
    X(delete_fluid_settings)                                                                     \
    X(fluid_settings_setnum)                                                                     \
    X(fluid_settings_setint) X(fluid_settings_setstr) X(new_fluid_synth) X(delete_fluid_synth)   \
        X(fluid_synth_sfload) X(fluid_synth_noteon) X(fluid_synth_noteoff) X(fluid_synth_cc)     \
            X(fluid_synth_program_change) X(fluid_synth_pitch_bend)                              \
                X(fluid_synth_channel_pressure) X(fluid_synth_key_pressure) X(fluid_synth_sysex) \
                    X(fluid_synth_system_reset) X(fluid_synth_write_float)                       \
                        X(fluid_set_log_function)

}  // namespace

// One function-pointer slot per name in KORVEL_FLUID_FUNCTIONS, each typed by decltype from the
// library's own declaration and null until BindFluid fills it. It sits outside the anonymous
// namespace so that it is the same type the header forward-declares and MidiSynth points to.
struct FluidFunctions {
#define KORVEL_SLOT(name) decltype(&::name) name = nullptr;
    KORVEL_FLUID_FUNCTIONS(KORVEL_SLOT)
#undef KORVEL_SLOT
};

namespace {

using Fluid = FluidFunctions;

// Opens the first library named in kSonames, then binds every listed symbol. Because `&=` does not
// short-circuit, each name is still attempted after one fails, and a single missing symbol fails
// the whole table. The log handlers are cleared only once every pointer is known to be bound.
bool BindFluid(Fluid& table, std::string& why) {
    static const char* const kSonames[] = {"libfluidsynth.so.3"};
    void* lib = OpenFirstLibrary(kSonames, why);
    if (!lib) return false;
    bool complete = true;
#define KORVEL_BIND(name) complete &= BindFunction(lib, #name, table.name, why);
    KORVEL_FLUID_FUNCTIONS(KORVEL_BIND)
#undef KORVEL_BIND
    if (!complete) return false;
    // The synthesizer's own messages (a missing preset, say) are not the program's
    // output; results come back as codes.
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
        table.fluid_set_log_function(level, nullptr, nullptr);
    return true;
}

// Adds a prefix to the binder's reason on failure, so the caller's problem text names the
// synthesizer.
const Fluid* OpenFluid(std::string& problem) {
    const Fluid* f = OpenTableOnce<Fluid>(BindFluid, problem);
    if (!f) problem = "the synthesizer cannot be loaded: " + problem;
    return f;
}

// The header keeps the synthesizer as void*; this restores the library type at each call.
fluid_synth_t* AsSynth(void* p) {
    return static_cast<fluid_synth_t*>(p);
}

}  // namespace

// A non-empty KORVEL_SOUNDFONT wins outright. If that path is unreadable the result is empty and
// the candidate list is never tried. An empty variable counts as unset.
std::string FindSoundFont() {
    if (const char* env = std::getenv("KORVEL_SOUNDFONT"); env && *env)
        return access(env, R_OK) == 0 ? env : "";
    static const char* const kCandidates[] = {
        "/usr/share/sounds/sf2/TimGM6mb.sf2",
        "/usr/share/sounds/sf2/default-GM.sf2",
        "/usr/share/sounds/sf2/FluidR3_GM.sf2",
        "/usr/share/soundfonts/default.sf2",
    };
    // The candidates are tried in order, and the first readable one is returned.
    for (const char* path : kCandidates) {
        if (access(path, R_OK) == 0) return path;
    }
    return "";
}

// Each step depends on the previous one: the library, then the font path, the settings, the synth,
// and finally the font load. Every early return destroys `s`, and its destructor frees whatever
// was already made. A missing library, missing font or unloadable font gives kMidiNoDriver.
// Failing to create the settings or the synth gives kMidiNoMemory.
std::unique_ptr<MidiSynth> MidiSynth::Create(int rate_hz, uint32_t& result, std::string& problem) {
    const Fluid* f = OpenFluid(problem);
    if (!f) {
        result = kMidiNoDriver;
        return nullptr;
    }
    const std::string font = FindSoundFont();
    if (font.empty()) {
        problem = "no General MIDI sound font (set KORVEL_SOUNDFONT)";
        result = kMidiNoDriver;
        return nullptr;
    }
    // The constructor is private, so `new` is used here; std::make_unique could not reach it.
    std::unique_ptr<MidiSynth> s(new MidiSynth());
    // Set before anything is allocated, because the destructor uses it to free the settings or
    // synth on an early return below.
    s->fluid_ = f;
    fluid_settings_t* settings = f->new_fluid_settings();
    s->settings_ = settings;
    if (!settings) {
        result = kMidiNoMemory;
        return nullptr;
    }
    // All settings are applied before new_fluid_synth, which builds the synthesizer from them.
    f->fluid_settings_setnum(settings, "synth.sample-rate", rate_hz);
    // Only the render side calls the synthesizer, so its locks would only cost time.
    f->fluid_settings_setint(settings, "synth.threadsafe-api", 0);
    f->fluid_settings_setint(settings, "synth.cpu-cores", 1);
    // FluidSynth's default leaves room for dozens of loud voices; a few notes were then
    // much quieter than a sound played at the same volume.
    f->fluid_settings_setnum(settings, "synth.gain", 0.4);
    fluid_synth_t* synth = f->new_fluid_synth(settings);
    s->synth_ = synth;
    if (!synth) {
        problem = "the synthesizer cannot be created";
        result = kMidiNoMemory;
        return nullptr;
    }
    // The third argument asks FluidSynth to reset the presets after loading, so the channels pick
    // up the new font's instruments.
    if (f->fluid_synth_sfload(synth, font.c_str(), 1) == FLUID_FAILED) {
        problem = "the sound font " + font + " cannot be loaded";
        result = kMidiNoDriver;
        return nullptr;
    }
    // Every buffer is sized here, so neither side allocates later. scratch_ holds kChunkFrames
    // interleaved stereo frames, hence the factor of 2.
    s->bytes_.assign(kBytesSize, 0);
    s->sysex_.assign(kMaxSysEx, 0);
    s->scratch_.assign(2 * kChunkFrames, 0.0f);
    result = kMidiOk;
    return s;
}

// The synth is deleted before the settings it was created from. Each is freed only if it was made,
// which covers objects abandoned part-way through Create. fluid_ is always set before either
// exists.
MidiSynth::~MidiSynth() {
    const Fluid* f = fluid_;
    if (synth_) f->delete_fluid_synth(AsSynth(synth_));
    if (settings_) f->delete_fluid_settings(static_cast<fluid_settings_t*>(settings_));
}

// This is the producer half of a single-producer ring. head_ and tail_ count every event ever
// queued and played and are never wrapped; masking with kRingSize-1 gives the slot, which requires
// a power-of-two size. The ring is full when head minus tail reaches kRingSize: for example, head
// 4100 and tail 4 gives 4096, so kMidiNotReady is returned. The byte space is checked before
// anything is written, so a rejected system-exclusive message leaves nothing half-queued.
uint32_t MidiSynth::Queue(Event e, const uint8_t* bytes, size_t size) {
    const uint64_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) >= kRingSize) return kMidiNotReady;
    if (size && bytes) {
        // bytes_head_ is touched only by the producer. The acquire on bytes_tail_ ensures that
        // only bytes Apply has already copied out get overwritten.
        if (bytes_head_ + size - bytes_tail_.load(std::memory_order_acquire) > kBytesSize)
            return kMidiNotReady;
        const size_t at = bytes_head_ & (kBytesSize - 1);
        // The copy may wrap around the end of the buffer. For example, with at = 262140 and size =
        // 10, 4 bytes go to the end and the remaining 6 go to the start.
        const size_t first = std::min(size, kBytesSize - at);
        std::memcpy(bytes_.data() + at, bytes, first);
        if (size > first) std::memcpy(bytes_.data(), bytes + first, size - first);
        bytes_head_ += size;
    }
    ring_[head & (kRingSize - 1)] = e;
    // The release store publishes both the slot and its bytes to MixInto's acquire load of head_.
    head_.store(head + 1, std::memory_order_release);
    return kMidiOk;
}

// Channel statuses 0x80–0xEF become the running status, system common 0xF0–0xF7 clears it, and
// real-time 0xF8–0xFF leaves it untouched. For example, after 0x90 a message of 0x00403C becomes
// 0x403C90: the status goes into the low byte, and the data bytes move to bits 8..23.
uint32_t MidiSynth::Send(uint32_t message) {
    uint8_t status = message & 0xFF;
    if (status < 0x80) {
        // Running status: the bytes move up behind the last status.
        if (running_status_ == 0) return kMidiInvalidParam;
        message = (message << 8) | running_status_;
        status = running_status_;
    } else if (status < 0xF0) {
        running_status_ = status;
    } else if (status < 0xF8) {
        running_status_ = 0;  // system common messages end the running status
    }
    return Queue({Event::kShort, message});
}

// The cap keeps each message within sysex_, which has kMaxSysEx bytes, on the render side. A size
// of 0 with null data is accepted and queues an event that Apply ignores.
uint32_t MidiSynth::SendSysEx(const uint8_t* data, size_t size) {
    if (size > kMaxSysEx || (size && !data)) return kMidiInvalidParam;
    running_status_ = 0;
    return Queue({Event::kSysEx, static_cast<uint32_t>(size)}, data, size);
}

// Reset is queued rather than applied, so it takes effect in order after the notes already queued.
uint32_t MidiSynth::Reset() {
    running_status_ = 0;
    return Queue({Event::kReset, 0});
}

// Volume bypasses the ring. MixInto reads it at each block, so a change applies from the next
// block regardless of the events still queued.
uint32_t MidiSynth::SetVolume(uint32_t volume) {
    volume_.store(volume, std::memory_order_relaxed);
    return kMidiOk;
}

// Runs only on the render side, from MixInto, in queue order.
void MidiSynth::Apply(const Event& e) {
    const Fluid* f = fluid_;
    fluid_synth_t* s = AsSynth(synth_);
    switch (e.kind) {
        case Event::kReset:
            f->fluid_synth_system_reset(s);
            return;
        case Event::kSysEx: {
            const size_t size = e.value;
            // Events consume their bytes in the order Queue wrote them, so this event's bytes are
            // the next `size` bytes at bytes_tail_. They are copied into the linear sysex_ buffer,
            // unwrapping the ring the same way Queue wrapped it.
            const uint64_t tail = bytes_tail_.load(std::memory_order_relaxed);
            const size_t at = tail & (kBytesSize - 1);
            const size_t first = std::min(size, kBytesSize - at);
            std::memcpy(sysex_.data(), bytes_.data() + at, first);
            if (size > first) std::memcpy(sysex_.data() + first, bytes_.data(), size - first);
            // The release store frees the space for Queue's acquire check.
            bytes_tail_.store(tail + size, std::memory_order_release);
            // FluidSynth takes the message without its framing bytes.
            const char* p = reinterpret_cast<const char*>(sysex_.data());
            size_t n = size;
            // A message F0 … F7 of 6 bytes is passed with n = 4. A bare F0 F7 leaves n = 0, and
            // nothing is sent.
            if (n && sysex_[0] == 0xF0) ++p, --n;
            if (n && static_cast<uint8_t>(p[n - 1]) == 0xF7) --n;
            if (n) f->fluid_synth_sysex(s, p, static_cast<int>(n), nullptr, nullptr, nullptr, 0);
            return;
        }
        case Event::kShort:
            break;
    }
    const uint32_t m = e.value;
    // The data bytes are masked to 7 bits, so a stray high bit cannot reach FluidSynth as an
    // out-of-range value.
    const int status = static_cast<int>(m & 0xFF);
    const int d1 = static_cast<int>((m >> 8) & 0x7F);
    const int d2 = static_cast<int>((m >> 16) & 0x7F);
    const int channel = status & 0x0F;
    switch (status & 0xF0) {
        case 0x80:
            f->fluid_synth_noteoff(s, channel, d1);
            break;
        case 0x90:
            // Following the MIDI convention, a note-on with velocity 0 is a note-off.
            if (d2 == 0) {
                f->fluid_synth_noteoff(s, channel, d1);
            } else {
                f->fluid_synth_noteon(s, channel, d1, d2);
            }
            break;
        case 0xA0:
            f->fluid_synth_key_pressure(s, channel, d1, d2);
            break;
        case 0xB0:
            f->fluid_synth_cc(s, channel, d1, d2);
            break;
        case 0xC0:
            f->fluid_synth_program_change(s, channel, d1);
            break;
        case 0xD0:
            f->fluid_synth_channel_pressure(s, channel, d1);
            break;
        case 0xE0:
            // The 14-bit bend value is d1 as the low seven bits and d2 as the high seven. For
            // example, d1 = 0x00 and d2 = 0x40 give 8192, the centre.
            f->fluid_synth_pitch_bend(s, channel, d1 | (d2 << 7));
            break;
        default:
            // Of the system messages, only 0xFF (system reset) has an effect here; the others are
            // dropped.
            if (status == 0xFF) f->fluid_synth_system_reset(s);
            break;
    }
}

// Plays every event up to the head seen on entry, so events queued during this call wait for the
// next block. tail_ is released after each event, which frees its slot for Queue at once. The
// synth's output is added (+=) to `stereo`, so the caller owns what is already there. Left gain
// comes from the low word and right gain from the high word: a volume of 0x8000FFFF with gain 1
// gives left 1.0 and right about 0.5.
void MidiSynth::MixInto(float* stereo, size_t frames, float gain) {
    const uint64_t head = head_.load(std::memory_order_acquire);
    uint64_t tail = tail_.load(std::memory_order_relaxed);
    while (tail != head) {
        Apply(ring_[tail & (kRingSize - 1)]);
        ++tail;
        tail_.store(tail, std::memory_order_release);
    }
    const Fluid* f = fluid_;
    const uint32_t volume = volume_.load(std::memory_order_relaxed);
    const float left = gain * static_cast<float>(volume & 0xFFFF) / 65535.0f;
    const float right = gain * static_cast<float>(volume >> 16) / 65535.0f;
    float* out = stereo;
    for (size_t done = 0; done < frames;) {
        // Each chunk is at most kChunkFrames long, so it always fits in scratch_.
        const size_t n = std::min(kChunkFrames, frames - done);
        float* buf = scratch_.data();
        // Left goes to offset 0 and right to offset 1, each with stride 2, which interleaves both
        // into `buf`.
        f->fluid_synth_write_float(AsSynth(synth_), static_cast<int>(n), buf, 0, 2, buf, 1, 2);
        for (size_t k = 0; k < n; ++k) {
            out[2 * k] += buf[2 * k] * left;
            out[2 * k + 1] += buf[2 * k + 1] * right;
        }
        out += 2 * n;
        done += n;
    }
}

// ---------------------------------------------------------------------------------------

std::string MidiErrorText(uint32_t code) {
    // Codes without a case still get a text, with the number included.
    switch (code) {
        case kMidiOk:
            return "The operation completed successfully.";
        case kMidiError:
            return "The MIDI device reported an error.";
        case kMidiBadDeviceId:
            return "The MIDI device number is out of range.";
        case kMidiAllocated:
            return "The MIDI device is already in use.";
        case kMidiInvalidHandle:
            return "No MIDI output device is open.";
        case kMidiNoDriver:
            return "The MIDI synthesizer or its sound font is not installed.";
        case kMidiNoMemory:
            return "There is not enough memory for the MIDI device.";
        case kMidiNotSupported:
            return "The MIDI device does not support this function.";
        case kMidiInvalidParam:
            return "A parameter of the MIDI call is not valid.";
        case kMidiUnprepared:
            return "The MIDI message buffer was not prepared.";
        case kMidiStillPlaying:
            return "The MIDI device is still playing a message.";
        case kMidiNotReady:
            return "The MIDI device is busy; try again later.";
        case kMidiNoDevice:
            return "There is no MIDI output: the system has no sound output.";
        default:
            return "Unknown MIDI error " + std::to_string(code) + ".";
    }
}

// ---------------------------------------------------------------------------------------
// The ALSA sequencer, when the machine has one.

namespace {

// The same binding pattern as the FluidSynth list, for libasound.
#define KORVEL_ALSA_FUNCTIONS(X)                                                               \
    X(snd_lib_error_set_handler)                                                               \
    X(snd_seq_open)                                                                            \
    X(snd_seq_close)                                                                           \
    X(snd_seq_set_client_name) X(snd_seq_client_info_malloc) X(snd_seq_client_info_free)       \
        X(snd_seq_client_info_set_client) X(snd_seq_client_info_get_client)                    \
            X(snd_seq_query_next_client) X(snd_seq_port_info_malloc) X(snd_seq_port_info_free) \
                X(snd_seq_port_info_set_client) X(snd_seq_port_info_set_port)                  \
                    X(snd_seq_port_info_get_port) X(snd_seq_port_info_get_capability)          \
                        X(snd_seq_port_info_get_name) X(snd_seq_query_next_port)               \
                            X(snd_seq_create_simple_port) X(snd_seq_connect_to)                \
                                X(snd_seq_event_output_direct) X(snd_midi_event_new)           \
                                    X(snd_midi_event_free) X(snd_midi_event_encode)            \
                                        X(snd_midi_event_reset_encode)

struct Alsa {
#define KORVEL_SLOT(name) decltype(&::name) name = nullptr;
    KORVEL_ALSA_FUNCTIONS(KORVEL_SLOT)
#undef KORVEL_SLOT
};

// An error handler that discards every message from the ALSA library.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

// Null on machines without a sequencer (no /dev/snd/seq), quietly.
const Alsa* OpenAlsa() {
    // Computed on the first call only. Every later call returns the same pointer, including a
    // null, so a sequencer that appears afterwards is not seen. The problem text is dropped.
    static const Alsa* const opened = []() -> const Alsa* {
        // The device node is checked first, so a machine without a sequencer never loads
        // libasound.
        if (access("/dev/snd/seq", R_OK | W_OK) != 0) return nullptr;
        static Alsa table;
        std::string problem;
        static const char* const kSonames[] = {"libasound.so.2"};
        void* lib = OpenFirstLibrary(kSonames, problem);
        if (!lib) return nullptr;
        bool complete = true;
#define KORVEL_BIND(name) complete &= BindFunction(lib, #name, table.name, problem);
        KORVEL_ALSA_FUNCTIONS(KORVEL_BIND)
#undef KORVEL_BIND
        if (!complete) return nullptr;
        table.snd_lib_error_set_handler(&Quiet);
        return &table;
    }();
    return opened;
}

// Owns the sequencer handle and the encoder, and frees both when destroyed. a_ refers to
// OpenAlsa's static table, which outlives every port.
class AlsaPort final : public MidiOutput {
  public:
    AlsaPort(const Alsa& a, snd_seq_t* seq, int port, snd_midi_event_t* encoder)
        : a_(a), seq_(seq), port_(port), encoder_(encoder) {}
    ~AlsaPort() override {
        a_.snd_midi_event_free(encoder_);
        a_.snd_seq_close(seq_);
    }

    // For example, 0x403C90 becomes the bytes 90 3C 40, with a length of 3. A leading data byte
    // sends two bytes and relies on the encoder's retained status. Bytes beyond LengthOf are
    // ignored.
    uint32_t Send(uint32_t message) override {
        uint8_t bytes[3] = {static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                            static_cast<uint8_t>(message >> 16)};
        // The encoder keeps the running status itself.
        return Put(bytes, bytes[0] >= 0x80 ? LengthOf(bytes[0]) : 2);
    }
    uint32_t SendSysEx(const uint8_t* data, size_t size) override {
        // Clears the encoder's partial message and running status, so the system-exclusive bytes
        // are parsed from scratch.
        a_.snd_midi_event_reset_encode(encoder_);
        return Put(data, size);
    }
    uint32_t Reset() override {
        // For each of the 16 channels, sends controller 123 (all notes off) and then 121 (reset
        // all controllers). It stops at the first failure and returns it.
        for (uint8_t channel = 0; channel < 16; ++channel) {
            const uint8_t off[] = {static_cast<uint8_t>(0xB0 | channel), 123, 0,
                                   static_cast<uint8_t>(0xB0 | channel), 121, 0};
            if (uint32_t r = Put(off, sizeof off); r != kMidiOk) return r;
        }
        return kMidiOk;
    }
    // Ports report no volume support in OutputCaps either.
    uint32_t SetVolume(uint32_t) override { return kMidiNotSupported; }

  private:
    // Gives the message length from the status byte. Program change and channel pressure take 2
    // bytes. Song position takes 3, quarter frame and song select take 2, and other system
    // messages take 1. Every other channel message takes 3.
    static size_t LengthOf(uint8_t status) {
        switch (status & 0xF0) {
            case 0xC0:
            case 0xD0:
                return 2;
            case 0xF0:
                return status == 0xF2 ? 3 : (status == 0xF1 || status == 0xF3) ? 2 : 1;
            default:
                return 3;
        }
    }
    // The encoder may take several bytes before it completes an event. Until then the event type
    // stays NONE and the loop feeds more bytes. A return of used <= 0 means it consumed nothing,
    // which ends the loop instead of spinning. Each completed event goes out directly from our
    // port to its subscribers.
    uint32_t Put(const uint8_t* data, size_t size) {
        while (size > 0) {
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            const long used =
                a_.snd_midi_event_encode(encoder_, data, static_cast<long>(size), &ev);
            if (used <= 0) return kMidiInvalidParam;
            data += used;
            size -= static_cast<size_t>(used);
            if (ev.type == SND_SEQ_EVENT_NONE) continue;
            snd_seq_ev_set_source(&ev, port_);
            snd_seq_ev_set_subs(&ev);
            snd_seq_ev_set_direct(&ev);
            if (a_.snd_seq_event_output_direct(seq_, &ev) < 0) return kMidiError;
        }
        return kMidiOk;
    }

    const Alsa& a_;
    snd_seq_t* seq_;
    int port_;
    snd_midi_event_t* encoder_;
};

}  // namespace

// Lists the ports once, through a temporary duplex handle. Without ports, or without a sequencer,
// both lists stay empty. Each query starts from -1, which asks ALSA for the first client or port.
// A port counts as an output only if it is writable and can be subscribed for writing, and as an
// input by the matching read bits; one port can be both.
MidiDevices::MidiDevices(bool with_ports) {
    const Alsa* a = with_ports ? OpenAlsa() : nullptr;
    if (!a) return;
    snd_seq_t* seq = nullptr;
    if (a->snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    // If only the first allocation succeeds, nothing is listed, but both pointers are still
    // checked and freed below.
    if (a->snd_seq_client_info_malloc(&client) == 0 && a->snd_seq_port_info_malloc(&port) == 0) {
        a->snd_seq_client_info_set_client(client, -1);
        while (a->snd_seq_query_next_client(seq, client) >= 0) {
            const int c = a->snd_seq_client_info_get_client(client);
            if (c == SND_SEQ_CLIENT_SYSTEM) continue;  // timer and announcements
            a->snd_seq_port_info_set_client(port, c);
            a->snd_seq_port_info_set_port(port, -1);
            while (a->snd_seq_query_next_port(seq, port) >= 0) {
                const unsigned caps = a->snd_seq_port_info_get_capability(port);
                Port p{c, a->snd_seq_port_info_get_port(port), a->snd_seq_port_info_get_name(port)};
                constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
                constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
                if ((caps & kWritable) == kWritable) outputs_.push_back(p);
                if ((caps & kReadable) == kReadable) inputs_.push_back(p);
            }
        }
    }
    if (port) a->snd_seq_port_info_free(port);
    if (client) a->snd_seq_client_info_free(client);
    a->snd_seq_close(seq);
}

// -1 is the mapper and 0 the synthesizer. Devices from 1 index outputs_ at device-1: with two
// ports, device 2 is outputs_[1] and device 3 returns false. A port's product is its client
// number, truncated to 16 bits.
bool MidiDevices::OutputCaps(int device, MidiCaps& caps) const {
    caps = MidiCaps{};
    caps.manufacturer = 0xFFFF;  // no registered manufacturer
    caps.driver_version = 0x0100;
    caps.channel_mask = 0xFFFF;
    if (device == kMidiMapper || device == 0) {
        caps.product = device == kMidiMapper ? 1 : 2;
        caps.technology = device == kMidiMapper ? kMidiTechMapper : kMidiTechSoftwareSynth;
        caps.voices = 256;  // FluidSynth's default polyphony
        caps.notes = 256;
        caps.support = kMidiSupportVolume | kMidiSupportLrVolume;
        caps.name = device == kMidiMapper ? "MIDI Mapper" : "Korvel GM Synthesizer";
        return true;
    }
    if (device < 1 || device > static_cast<int>(outputs_.size())) return false;
    const Port& p = outputs_[static_cast<size_t>(device - 1)];
    caps.product = static_cast<uint16_t>(p.client);
    caps.technology = kMidiTechPort;
    caps.name = p.name;
    return true;
}

// Inputs are numbered from 0, with no synthesizer ahead of them.
bool MidiDevices::InputCaps(int device, MidiCaps& caps) const {
    caps = MidiCaps{};
    if (device < 0 || device >= static_cast<int>(inputs_.size())) return false;
    const Port& p = inputs_[static_cast<size_t>(device)];
    caps.manufacturer = 0xFFFF;
    caps.product = static_cast<uint16_t>(p.client);
    caps.driver_version = 0x0100;
    caps.name = p.name;
    return true;
}

// Each open uses a fresh output-only handle with our own readable port connected to the target.
// Out-of-range devices, or no sequencer, give kMidiBadDeviceId. An open failure gives
// kMidiNoDriver. A failure of the port, the connection or the encoder gives kMidiAllocated after
// the handle is closed. On success the AlsaPort takes ownership of the handle and the encoder.
std::unique_ptr<MidiOutput> MidiDevices::OpenPort(int device, uint32_t& result) const {
    const Alsa* a = OpenAlsa();
    if (!a || device < 1 || device > static_cast<int>(outputs_.size())) {
        result = kMidiBadDeviceId;
        return nullptr;
    }
    const Port& p = outputs_[static_cast<size_t>(device - 1)];
    snd_seq_t* seq = nullptr;
    if (a->snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
        result = kMidiNoDriver;
        return nullptr;
    }
    // The name other sequencer clients list for this connection.
    a->snd_seq_set_client_name(seq, "kor4play");
    const int own = a->snd_seq_create_simple_port(
        seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_midi_event_t* encoder = nullptr;
    if (own < 0 || a->snd_seq_connect_to(seq, own, p.client, p.port) < 0 ||
        a->snd_midi_event_new(MidiSynth::kMaxSysEx, &encoder) < 0) {
        a->snd_seq_close(seq);
        result = kMidiAllocated;
        return nullptr;
    }
    result = kMidiOk;
    return std::make_unique<AlsaPort>(*a, seq, own, encoder);
}

}  // namespace korvel::platform
