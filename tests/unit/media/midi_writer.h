// A small writer of MIDI files for tests: tracks event by event, then the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace korvel::testing {

// Collects the body of one track chunk, without the "MTrk" id and length that MidiFileBytes adds
// later. Each builder method returns the track itself, so calls chain in file order. No
// end-of-track event is added unless End is called, which lets tests build tracks that simply
// stop.
class MidiTrack {
  public:
    // An event `delta` ticks after the previous one; `bytes` as they stand in the file.
    MidiTrack& At(uint32_t delta, std::initializer_list<uint8_t> bytes) {
        // The delta comes first as a variable-length quantity, then the event bytes unchanged, so
        // a caller may leave out the status byte to get running status.
        VarLen(delta);
        return Raw(bytes);
    }
    // Appends bytes with no delta before them, for hand-made or deliberately malformed timing.
    MidiTrack& Raw(std::initializer_list<uint8_t> bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // Writes a meta event as 0xFF, the type, the data length as a variable-length quantity, then
    // the data.
    MidiTrack& Meta(uint32_t delta, uint8_t type, std::initializer_list<uint8_t> data) {
        VarLen(delta);
        bytes_.push_back(0xFF);
        bytes_.push_back(type);
        VarLen(static_cast<uint32_t>(data.size()));
        return Raw(data);
    }
    // Sets the tempo from the low 24 bits only, most significant first; for example 500000 is
    // 0x07A120 and is written 07 A1 20.
    MidiTrack& Tempo(uint32_t delta, uint32_t us_per_quarter) {
        return Meta(
            delta, 0x51,
            {static_cast<uint8_t>(us_per_quarter >> 16), static_cast<uint8_t>(us_per_quarter >> 8),
             static_cast<uint8_t>(us_per_quarter)});
    }
    // An end-of-track meta event, type 0x2F, with no data.
    MidiTrack& End(uint32_t delta) { return Meta(delta, 0x2F, {}); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    // Writes v in 7-bit groups, most significant first, with 0x80 set on every group but the last.
    // For example, 200 splits into the groups 0x48 and 0x01 and comes out as 0x81 0x48. Zero gives
    // the single byte 0x00, and a 32-bit value needs at most the five slots provided.
    void VarLen(uint32_t v) {
        uint8_t groups[5];
        int n = 0;
        do {
            groups[n++] = static_cast<uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        while (n-- > 0)
            bytes_.push_back(static_cast<uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
    }
    std::vector<uint8_t> bytes_;
};

// Appends the low `bytes` bytes of v, most significant first, as MIDI file headers require.
inline void PutBE(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int k = bytes - 1; k >= 0; --k)
        out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// The header says `declared_tracks` when it is not negative, else the number given.
inline std::vector<uint8_t> MidiFileBytes(uint16_t format, uint16_t division,
                                          const std::vector<MidiTrack>& tracks,
                                          int declared_tracks = -1) {
    // "MThd" followed by the big-endian header length 6, which covers format, track count and
    // division.
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    PutBE(out, format, 2);
    // A negative `declared_tracks` means the real count, so tests can make the header disagree
    // with the chunks that follow.
    PutBE(out,
          static_cast<uint32_t>(declared_tracks >= 0 ? declared_tracks
                                                     : static_cast<int>(tracks.size())),
          2);
    PutBE(out, division, 2);
    for (const MidiTrack& t : tracks) {
        for (uint8_t b : {'M', 'T', 'r', 'k'})
            out.push_back(b);
        // Each chunk's 4-byte big-endian length is the exact size of its body.
        PutBE(out, static_cast<uint32_t>(t.bytes().size()), 4);
        out.insert(out.end(), t.bytes().begin(), t.bytes().end());
    }
    return out;
}

// Returns true only when every byte was written and the close succeeded. The file is closed even
// after a short write.
inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace korvel::testing
