// MIDI output: the General MIDI synthesizer (FluidSynth with the system's sound font),
// rendered by the mixer on the synthesizer line, and the ALSA sequencer's ports.
//
// Devices are numbered from 0 as the runtime passes them (the program's number minus
// one); -1 is the mapper, which is the synthesizer. Output 0 is the synthesizer too;
// the sequencer's writable ports follow it. Inputs are the sequencer's readable ports.
//
// Threads: messages to the synthesizer are queued on the interpreter's thread into a
// fixed single-producer ring and played by the render side at the start of its next
// block, so a message sounds from the moment the mix had reached when it was sent (on
// the virtual clock headless, once the output has been brought up to it). The render
// side never blocks or allocates; FluidSynth is called only there (its own locking off).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace korvel::platform {

struct FluidFunctions;

// Result codes of MIDI calls, the numbers programs test MIDIERROR against.
enum MidiResult : uint32_t {
    kMidiOk = 0,
    kMidiError = 1,
    kMidiBadDeviceId = 2,
    kMidiAllocated = 4,
    kMidiInvalidHandle = 5,
    kMidiNoDriver = 6,
    kMidiNoMemory = 7,
    kMidiNotSupported = 8,
    kMidiInvalidParam = 11,
    kMidiUnprepared = 64,
    kMidiStillPlaying = 65,
    kMidiNotReady = 67,
    kMidiNoDevice = 68,
};

// The text for a result code (at most 128 characters).
std::string MidiErrorText(uint32_t code);

inline constexpr int kMidiMapper = -1;

// What a device reports about itself.
struct MidiCaps {
    uint16_t manufacturer = 0;
    uint16_t product = 0;
    uint32_t driver_version = 0;
    uint16_t technology = 0;  // outputs: kMidiTech*
    uint16_t voices = 0;
    uint16_t notes = 0;
    uint16_t channel_mask = 0;
    uint32_t support = 0;  // kMidiSupport* bits
    std::string name;
};
inline constexpr uint16_t kMidiTechPort = 1;
inline constexpr uint16_t kMidiTechMapper = 5;
inline constexpr uint16_t kMidiTechSoftwareSynth = 7;
inline constexpr uint32_t kMidiSupportVolume = 1;
inline constexpr uint32_t kMidiSupportLrVolume = 2;
// Unity volume: 0xFFFF in both words.
inline constexpr uint32_t kMidiFullVolume = 0xFFFF'FFFFu;

// An open output.
class MidiOutput {
  public:
    virtual ~MidiOutput() = default;
    // A short message: status in bits 0..7, data bytes in 8..15 and 16..23. A data byte
    // in bits 0..7 continues the last status (running status).
    virtual uint32_t Send(uint32_t message) = 0;
    virtual uint32_t SendSysEx(const uint8_t* data, size_t size) = 0;
    // All notes off, controllers and programs back to their defaults.
    virtual uint32_t Reset() = 0;
    // Low word left, high word right, 0xFFFF = unity.
    virtual uint32_t SetVolume(uint32_t volume) = 0;
    // The mixer channel the output renders through; null for a port outside.
    virtual MixerChannel* Channel() { return nullptr; }
};

// The sound font the synthesizer loads: $KORVEL_SOUNDFONT, else the General MIDI font
// the setup installs; empty when there is none.
std::string FindSoundFont();

class MidiSynth final : public MidiOutput, public MixerChannel {
  public:
    // Loads the sound font (slow: tens of milliseconds); null with `result` and `problem`
    // set when FluidSynth or the font cannot be loaded.
    static std::unique_ptr<MidiSynth> Create(int rate_hz, uint32_t& result, std::string& problem);
    ~MidiSynth() override;

    uint32_t Send(uint32_t message) override;
    uint32_t SendSysEx(const uint8_t* data, size_t size) override;
    uint32_t Reset() override;
    uint32_t SetVolume(uint32_t volume) override;
    MixerChannel* Channel() override { return this; }

    // Render side.
    void MixInto(float* stereo, size_t frames, float gain) override;

    static constexpr size_t kMaxSysEx = 65536;

  private:
    struct Event {
        enum Kind : uint8_t { kShort, kSysEx, kReset } kind = kShort;
        uint32_t value = 0;  // the short message, or the system-exclusive size
    };
    static constexpr size_t kRingSize = 4096;     // events, a power of two
    static constexpr size_t kBytesSize = 262144;  // system-exclusive bytes, a power of two
    static constexpr size_t kChunkFrames = 256;

    MidiSynth() = default;

    const FluidFunctions* fluid_ = nullptr;
    uint32_t Queue(Event e, const uint8_t* bytes = nullptr, size_t size = 0);
    void Apply(const Event& e);

    void* settings_ = nullptr;  // fluid_settings_t
    void* synth_ = nullptr;     // fluid_synth_t
    uint8_t running_status_ = 0;

    std::array<Event, kRingSize> ring_{};
    std::atomic<uint64_t> head_{0}, tail_{0};  // events
    // System-exclusive bytes, in the order of their events: the producer writes at
    // bytes_head_, the render side reads at bytes_tail_ as it takes each event.
    std::vector<uint8_t> bytes_;
    uint64_t bytes_head_ = 0;
    std::atomic<uint64_t> bytes_tail_{0};
    std::atomic<uint32_t> volume_{kMidiFullVolume};

    // Render side.
    std::vector<uint8_t> sysex_;  // one message, linear
    std::vector<float> scratch_;
};

// The outputs and inputs this system has, listed once. Without `with_ports` (headless
// runs) only the synthesizer is listed, so what a program sees does not depend on the
// machine the tests run on.
class MidiDevices {
  public:
    explicit MidiDevices(bool with_ports);
    int OutputCount() const { return 1 + static_cast<int>(outputs_.size()); }
    int InputCount() const { return static_cast<int>(inputs_.size()); }
    bool OutputCaps(int device, MidiCaps& caps) const;
    bool InputCaps(int device, MidiCaps& caps) const;
    // Opens a sequencer port (device >= 1); the synthesizer is made by MidiSynth::Create.
    std::unique_ptr<MidiOutput> OpenPort(int device, uint32_t& result) const;

  private:
    struct Port {
        int client = 0;
        int port = 0;
        std::string name;
    };
    std::vector<Port> outputs_;
    std::vector<Port> inputs_;
};

}  // namespace korvel::platform
