// MIDI output commands over the platform's synthesizer and sequencer ports. Every call's
// result code lands in MidiResult (MIDIERROR); none of them is a runtime error, except a
// system-exclusive message from a variable that has no storage.
#include <algorithm>

#include "interp/engine.h"
#include "interp/operands.h"
#include "progfile/opcodes.h"
#include "progfile/operand_kinds.h"
#include "progfile/runtime_errors.h"
#include "progfile/sysvars.h"
#include "runtime/media/state.h"

namespace korvel::media {

using interp::Machine;
using progfile::SysVar;

namespace {

// Caps the error text stored into the program's variable.
constexpr size_t kErrorTextMax = 128;

MidiState& Midi(Machine& m) {
    return State(m).midi;
}

// Headless runs list only the synthesizer: what a test sees must not depend on the
// sequencer ports of the machine it runs on.
const platform::MidiDevices& Devices(Machine& m) {
    MidiState& s = Midi(m);
    // The device list is built on first use and then kept. Its flag is true only with an audio
    // output that does not follow the clock.
    if (!s.devices) {
        const platform::AudioOutput* audio = Audio(m);
        s.devices = std::make_unique<platform::MidiDevices>(audio && !audio->FollowsClock());
    }
    return *s.devices;
}

// The open output; null, with MidiResult saying there is none, when nothing is open.
// Headless, the mix is brought up to the clock first, so what is sent now sounds now.
platform::MidiOutput* OpenOutput(Machine& m) {
    MidiState& s = Midi(m);
    if (!s.out) {
        // The result code is set only on failure; on success the caller stores the result of its
        // own call.
        s.result = platform::kMidiInvalidHandle;
        return nullptr;
    }
    SyncAudio(m);
    return s.out;
}

void CloseOutput(Machine& m) {
    MidiState& s = Midi(m);
    // With nothing open this does nothing and leaves the result untouched.
    if (!s.out) return;
    SyncAudio(m);
    // The output is reset before it is unplugged, which silences any held notes.
    s.out->Reset();
    if (s.out == s.synth.get()) {
        // Unplugged until the next open, so a closed synthesizer costs no rendering.
        if (platform::AudioOutput* audio = Audio(m))
            audio->Attach(platform::VolumeLine::kSynth, nullptr);
    }
    // The port is destroyed, but the synthesizer is kept for the next open and freed only in
    // ReleaseMidi.
    s.port.reset();
    s.out = nullptr;
}

uint32_t OpenSynth(Machine& m) {
    MidiState& s = Midi(m);
    platform::AudioOutput* audio = OpenAudio(m);
    if (!audio) return platform::kMidiNoDevice;
    if (!s.synth) {
        uint32_t result = platform::kMidiOk;
        std::string problem;
        s.synth = platform::MidiSynth::Create(audio->RateHz(), result, problem);
        // A failed creation returns the creation's own result code.
        if (!s.synth) return result;
    }
    SyncAudio(m);
    s.synth->Reset();
    // The stored volume is applied again, so a volume set earlier carries over to later opens.
    s.synth->SetVolume(s.volume);
    audio->Attach(platform::VolumeLine::kSynth, s.synth.get());
    s.out = s.synth.get();
    return platform::kMidiOk;
}

void OpMidiOutOpen(Machine& m) {
    // Programs number devices from 1. Program device 1, or the mapper, opens the synthesizer, and
    // any other number must index the device list.
    const int device = interp::ReadInt(m) - 1;
    // A second open replaces the first rather than leaving it open with no way to close.
    CloseOutput(m);
    MidiState& s = Midi(m);
    if (device == platform::kMidiMapper || device == 0) {
        s.result = OpenSynth(m);
        return;
    }
    if (device < 0 || device >= Devices(m).OutputCount()) {
        s.result = platform::kMidiBadDeviceId;
        return;
    }
    s.port = Devices(m).OpenPort(device, s.result);
    s.out = s.port.get();
}

void OpMidiSendMsg(Machine& m) {
    const auto message = static_cast<uint32_t>(interp::ReadInt(m));
    if (platform::MidiOutput* out = OpenOutput(m)) Midi(m).result = out->Send(message);
}

void OpMidiSendSysEx(Machine& m) {
    const interp::Ref ref = interp::ReadRef(m);
    const int32_t n = interp::ReadNat(m);
    // Only a numeric field that has storage can supply the bytes; anything else is a runtime
    // error.
    interp::NumericField* f = ref.kind == progfile::OperandKind::kField
                                  ? interp::FindNumericField(m, ref.number)
                                  : nullptr;
    if (!f || !f->storage) {
        interp::SetRuntimeError(m, progfile::kErrNotDimensioned);
        return;
    }
    // The count is clamped to the field's storage. Asking for 10 bytes from a 6-byte field sends
    // 6.
    const size_t size =
        static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(n), f->storage_size));
    // Fewer than three bytes sends nothing and leaves the result unchanged.
    if (size < 3) return;
    if (platform::MidiOutput* out = OpenOutput(m))
        Midi(m).result = out->SendSysEx(f->storage.get(), size);
}

void OpMidiOutReset(Machine& m) {
    MidiState& s = Midi(m);
    if (!s.out) {
        // A reset with no output open counts as success.
        s.result = platform::kMidiOk;
        return;
    }
    SyncAudio(m);
    s.result = s.out->Reset();
}

void OpMidiOutClose(Machine& m) {
    // Closing with nothing open leaves the invalid-handle result that OpenOutput set.
    if (!OpenOutput(m)) return;
    CloseOutput(m);
    Midi(m).result = platform::kMidiOk;
}

void OpMidiSetVolume(Machine& m) {
    const auto volume = static_cast<uint32_t>(interp::ReadInt(m));
    platform::MidiOutput* out = OpenOutput(m);
    if (!out) return;
    MidiState& s = Midi(m);
    s.result = out->SetVolume(volume);
    // The volume is remembered only when the output accepts it.
    if (s.result == platform::kMidiOk) s.volume = volume;
}

void OpMidiGetVolume(Machine& m) {
    // The operand is read before any early return, so it is always consumed.
    const interp::Ref v = interp::ReadRef(m);
    if (!OpenOutput(m)) return;
    // The value reported is the stored volume, not one read back from the device.
    interp::StoreNumber(m, Midi(m).volume, v);
    Midi(m).result = platform::kMidiOk;
}

void OpMidiGetErrorText(Machine& m) {
    const interp::Ref v = interp::ReadRef(m);
    MidiState& s = Midi(m);
    std::string text = platform::MidiErrorText(s.result);
    if (text.size() > kErrorTextMax) text.resize(kErrorTextMax);
    interp::StoreString(m, text, v);
    // Reading the text clears the result back to success.
    s.result = platform::kMidiOk;
}

uint32_t CapsItem(const platform::MidiCaps& caps, int item) {
    switch (item) {
        case 0:
            return caps.manufacturer;
        case 1:
            return caps.product;
        case 2:
            return caps.driver_version;
        case 3:
            return caps.technology;
        case 4:
            return caps.voices;
        case 5:
            return caps.notes;
        case 6:
            return caps.channel_mask;
        // The caller clamps the item to 0..7, so only item 7 reaches this branch.
        default:
            return caps.support;
    }
}

template <bool output>
void OpMidiGetDevCaps(Machine& m) {
    const int device = interp::ReadInt(m) - 1;
    const int item = interp::ReadIntClamped(m, 0, 7);
    const interp::Ref v = interp::ReadRef(m);
    platform::MidiCaps caps;
    const platform::MidiDevices& devices = Devices(m);
    const bool found = output ? devices.OutputCaps(device, caps) : devices.InputCaps(device, caps);
    MidiState& s = Midi(m);
    // An unknown device sets a bad-device result and leaves the variable unchanged.
    if (!found) {
        s.result = platform::kMidiBadDeviceId;
        return;
    }
    s.result = platform::kMidiOk;
    interp::StoreNumber(m, CapsItem(caps, item), v);
}

}  // namespace

void InstallMidi(Machine& m) {
    auto& vars = m.system_variables;
    vars[static_cast<size_t>(SysVar::MIDIOUTDEVCOUNT)] = [](Machine& mm) {
        // Counts are read through Devices on every access, which builds the list the first time.
        return Devices(mm).OutputCount();
    };
    vars[static_cast<size_t>(SysVar::MIDIINDEVCOUNT)] = [](Machine& mm) {
        return Devices(mm).InputCount();
    };
    vars[static_cast<size_t>(SysVar::MIDIERROR)] = [](Machine& mm) {
        return static_cast<int32_t>(Midi(mm).result);
    };
}

void ReleaseMidi(Machine& m) {
    CloseOutput(m);
    // The synthesizer is freed only after CloseOutput has unplugged it.
    Midi(m).synth.reset();
    for (SysVar v : {SysVar::MIDIOUTDEVCOUNT, SysVar::MIDIINDEVCOUNT, SysVar::MIDIERROR})
        m.system_variables[static_cast<size_t>(v)] = nullptr;
}

void RegisterMidiCommands(interp::DispatchTable& table) {
    using progfile::Op;
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::MIDIOUTOPEN, OpMidiOutOpen},
        {Op::MIDISENDMSG, OpMidiSendMsg},
        {Op::MIDISENDSYSEX, OpMidiSendSysEx},
        {Op::MIDIOUTRESET, OpMidiOutReset},
        {Op::MIDIOUTCLOSE, OpMidiOutClose},
        {Op::MIDISETVOLUME, OpMidiSetVolume},
        {Op::MIDIGETVOLUME, OpMidiGetVolume},
        {Op::MIDIGETERRORTEXT, OpMidiGetErrorText},
        {Op::MIDIOUTGETDEVCAPS, OpMidiGetDevCaps<true>},
        {Op::MIDIINGETDEVCAPS, OpMidiGetDevCaps<false>},
    };
    table.Register(kCommands);
}

}  // namespace korvel::media
