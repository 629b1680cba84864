// MIDI files: whatever is read must make sense to a player. Events come in time order,
// each is a channel message or a system-exclusive message whose bytes lie inside what
// was kept, and the length covers every event.
#include <cstdint>
#include <string>

#include "platform/midifile.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvel::platform::MidiFile file;
    std::string problem;
    if (!korvel::platform::ReadMidiFile(data, size, file, problem)) {
        if (problem.empty()) Fail("a refused file without a reason");
        return 0;
    }
    if (file.events.size() > size) Fail("%zu events from %zu bytes", file.events.size(), size);
    uint64_t last = 0;
    for (const auto& e : file.events) {
        if (e.time_us < last)
            Fail("event at %llu after one at %llu", static_cast<unsigned long long>(e.time_us),
                 static_cast<unsigned long long>(last));
        last = e.time_us;
        if (e.message == 0) {
            if (e.sysex_size < 2 || e.sysex_offset > file.sysex.size() ||
                e.sysex_size > file.sysex.size() - e.sysex_offset)
                Fail("sysex %u+%u outside %zu kept bytes", e.sysex_offset, e.sysex_size,
                     file.sysex.size());
            if (file.sysex[e.sysex_offset] != 0xF0 ||
                file.sysex[e.sysex_offset + e.sysex_size - 1] != 0xF7)
                Fail("a system-exclusive message without its F0 ... F7");
        } else {
            const uint32_t status = e.message & 0xFF;
            if (status < 0x80 || status > 0xEF || (e.message & 0x80800000u) != 0)
                Fail("message %08x is no channel message", e.message);
        }
    }
    if (file.length_us < last) Fail("length before the last event");
    return 0;
}
