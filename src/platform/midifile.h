// Standard MIDI files (.mid, and .rmi: the same inside a RIFF "RMID" wrapper) read into
// one time-ordered list of messages with their times in microseconds, ready for a player
// that only has to compare a clock with the next event.
//
// Formats 0 and 1 (every track plays at once, the tempo changes of any track apply to
// all); running status; tempo meta events; pulses-per-quarter and SMPTE divisions.
// System-exclusive messages (F0 ... F7 complete in one event) are kept to be sent; the
// F7 escapes and every other meta event are skipped. Every read is bounded by its track
// chunk and the file: a file that breaks a rule gives false and a reason, never a read
// outside the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvel::platform {

struct MidiFileEvent {
    uint64_t time_us = 0;
    // A channel message packed as a short message (status in bits 0..7, data bytes in
    // 8..15 and 16..23); 0 for a system-exclusive message, whose bytes are
    // MidiFile::sysex[sysex_offset, sysex_offset + sysex_size).
    uint32_t message = 0;
    uint32_t sysex_offset = 0;
    uint32_t sysex_size = 0;
};

struct MidiFile {
    uint16_t format = 0;
    uint16_t tracks = 0;
    uint16_t division = 0;  // as in the header: bit 15 set for SMPTE
    std::vector<MidiFileEvent> events;
    std::vector<uint8_t> sysex;
    // The time of the last event of any track, the end of track included.
    uint64_t length_us = 0;
};

// Tempo when a file sets none: 120 quarter notes a minute.
inline constexpr uint32_t kMidiDefaultTempo = 500000;

bool ReadMidiFile(const uint8_t* data, size_t size, MidiFile& out, std::string& problem);

}  // namespace korvel::platform
