#include "platform/midifile.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/bytes.h"

namespace korvel::platform {

namespace {

uint32_t LoadBE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint16_t LoadBE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// An event of one track before the tracks are merged and ticks become time.
struct Pending {
    enum Kind : uint8_t { kMessage, kSysEx, kTempo, kEnd } kind = kMessage;
    uint64_t tick = 0;
    uint32_t value = 0;  // the message, the tempo or the sysex offset
    uint32_t size = 0;   // sysex bytes
};

// Reads the bytes [p, end) of one track chunk.
class TrackReader {
  public:
    TrackReader(const uint8_t* data, size_t p, size_t end) : data_(data), p_(p), end_(end) {}

    bool Read(std::vector<Pending>& out, std::vector<uint8_t>& sysex, std::string& problem) {
        uint64_t tick = 0;
        uint8_t running = 0;
        bool in_split_sysex = false;
        while (p_ < end_) {
            uint32_t delta = 0;
            if (!VarLen(delta)) return Fail(problem, "an event time runs past its track");
            tick += delta;
            if (p_ >= end_) return Fail(problem, "a track ends inside an event");
            const uint8_t b = data_[p_];
            if (b == 0xFF) {
                ++p_;
                if (p_ >= end_) return Fail(problem, "a track ends inside a meta event");
                const uint8_t type = data_[p_++];
                uint32_t length = 0;
                if (!VarLen(length) || length > end_ - p_)
                    return Fail(problem, "a meta event runs past its track");
                if (type == 0x2F) {
                    out.push_back({Pending::kEnd, tick, 0, 0});
                    return true;
                }
                if (type == 0x51) {
                    if (length != 3) return Fail(problem, "a tempo event is not 3 bytes");
                    const uint32_t tempo = static_cast<uint32_t>(data_[p_]) << 16 |
                                           static_cast<uint32_t>(data_[p_ + 1]) << 8 |
                                           data_[p_ + 2];
                    if (tempo == 0) return Fail(problem, "a tempo of 0");
                    out.push_back({Pending::kTempo, tick, tempo, 0});
                }
                p_ += length;
            } else if (b == 0xF0 || b == 0xF7) {
                ++p_;
                uint32_t length = 0;
                if (!VarLen(length) || length > end_ - p_)
                    return Fail(problem, "a system-exclusive event runs past its track");
                // Only a message complete in one event is sent: the packets of a split one
                // (F0 without its F7, then F7 escapes) are timed by the file, not by us.
                if (b == 0xF0) {
                    in_split_sysex = length == 0 || data_[p_ + length - 1] != 0xF7;
                    if (!in_split_sysex) {
                        out.push_back({Pending::kSysEx, tick, static_cast<uint32_t>(sysex.size()),
                                       length + 1});
                        sysex.push_back(0xF0);
                        sysex.insert(sysex.end(), data_ + p_, data_ + p_ + length);
                    }
                } else if (in_split_sysex && length > 0 && data_[p_ + length - 1] == 0xF7) {
                    in_split_sysex = false;
                }
                p_ += length;
            } else if (b >= 0xF1) {
                return Fail(problem, "a system message inside a track");
            } else {
                if (b & 0x80) {
                    running = b;
                    ++p_;
                } else if (running == 0) {
                    return Fail(problem, "a data byte without a status");
                }
                const int count = (running & 0xF0) == 0xC0 || (running & 0xF0) == 0xD0 ? 1 : 2;
                if (end_ - p_ < static_cast<size_t>(count))
                    return Fail(problem, "a track ends inside a message");
                uint32_t message = running;
                for (int k = 0; k < count; ++k) {
                    const uint8_t d = data_[p_++];
                    if (d & 0x80) return Fail(problem, "a status byte where data was due");
                    message |= static_cast<uint32_t>(d) << (8 + 8 * k);
                }
                out.push_back({Pending::kMessage, tick, message, 0});
            }
        }
        // A track without its end-of-track event ends with its chunk.
        out.push_back({Pending::kEnd, tick, 0, 0});
        return true;
    }

  private:
    // At most four bytes, as the format allows.
    bool VarLen(uint32_t& value) {
        value = 0;
        for (int k = 0; k < 4; ++k) {
            if (p_ >= end_) return false;
            const uint8_t b = data_[p_++];
            value = value << 7 | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    static bool Fail(std::string& problem, const char* why) {
        problem = why;
        return false;
    }

    const uint8_t* data_;
    size_t p_;
    size_t end_;
};

// The file inside an "RMID" RIFF wrapper: its "data" chunk, bounded by the wrapper and the
// file. False when the wrapper has none.
bool UnwrapRiff(const uint8_t*& data, size_t& size) {
    const size_t end = std::min<size_t>(size, 8 + static_cast<size_t>(LoadLE32(data + 4)));
    size_t p = 12;
    while (p < end && end - p >= 8) {
        const uint32_t length = LoadLE32(data + p + 4);
        const size_t body = p + 8;
        if (std::memcmp(data + p, "data", 4) == 0) {
            data += body;
            size = std::min<size_t>(length, end - body);
            return true;
        }
        if (length > end - body) break;
        p = body + length + (length & 1);
    }
    return false;
}

constexpr uint64_t kLongest = std::numeric_limits<uint64_t>::max() / 2;

// Microseconds of `ticks` at `tempo` (microseconds a quarter) for the file's division;
// saturates rather than wrapping.
uint64_t TicksToUs(uint64_t ticks, uint32_t tempo, uint16_t division) {
    unsigned __int128 num = 0, den = 1;
    if (division & 0x8000) {
        const int fps = -static_cast<int8_t>(division >> 8);
        const unsigned tpf = division & 0xFF;
        // 29 stands for the 29.97 frames a second of drop-frame time code.
        num = static_cast<unsigned __int128>(ticks) * 1'000'000u * (fps == 29 ? 1001u : 1u);
        den = static_cast<unsigned __int128>(fps == 29 ? 30000u : static_cast<unsigned>(fps)) * tpf;
    } else {
        num = static_cast<unsigned __int128>(ticks) * tempo;
        den = division;
    }
    const unsigned __int128 us = num / den;
    return us > kLongest ? kLongest : static_cast<uint64_t>(us);
}

}  // namespace

bool ReadMidiFile(const uint8_t* data, size_t size, MidiFile& out, std::string& problem) {
    out = MidiFile{};
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "RMID", 4) == 0) {
        if (!UnwrapRiff(data, size)) {
            problem = "an RMID file without its data chunk";
            return false;
        }
    }
    if (size > std::numeric_limits<uint32_t>::max()) {
        problem = "too large for a MIDI file";
        return false;
    }
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0) {
        problem = "not a MIDI file";
        return false;
    }
    const uint32_t header_length = LoadBE32(data + 4);
    if (header_length < 6 || header_length > size - 8) {
        problem = "a header chunk of the wrong size";
        return false;
    }
    out.format = LoadBE16(data + 8);
    out.tracks = LoadBE16(data + 10);
    out.division = LoadBE16(data + 12);
    if (out.format > 1) {
        problem = "only formats 0 and 1 are played";
        return false;
    }
    if (out.tracks == 0 || (out.format == 0 && out.tracks != 1)) {
        problem = "a track count the format does not allow";
        return false;
    }
    if (out.division & 0x8000) {
        const int fps = -static_cast<int8_t>(out.division >> 8);
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || (out.division & 0xFF) == 0) {
            problem = "an SMPTE division with no time in it";
            return false;
        }
    } else if (out.division == 0) {
        problem = "a division of 0 ticks";
        return false;
    }

    std::vector<Pending> pending;
    size_t p = 8 + static_cast<size_t>(header_length);
    unsigned found = 0;
    while (found < out.tracks) {
        if (size - p < 8) {
            problem = "fewer tracks than the header says";
            return false;
        }
        const uint32_t length = LoadBE32(data + p + 4);
        const size_t body = p + 8;
        if (length > size - body) {
            problem = "a chunk longer than the file";
            return false;
        }
        if (std::memcmp(data + p, "MTrk", 4) == 0) {
            // Each track is read in order and kept in order, so a stable sort by tick
            // merges them with the earlier track first at equal times.
            if (!TrackReader(data, body, body + length).Read(pending, out.sysex, problem))
                return false;
            ++found;
        }
        p = body + length;
    }
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& a, const Pending& b) { return a.tick < b.tick; });

    // Time from the tempo in force: the time at the last change plus the ticks since.
    uint32_t tempo = kMidiDefaultTempo;
    uint64_t change_tick = 0, change_us = 0;
    size_t messages = 0;
    for (const Pending& e : pending)
        messages += e.kind == Pending::kMessage || e.kind == Pending::kSysEx;
    out.events.reserve(messages);
    for (const Pending& e : pending) {
        // Both terms are at most half the range, so the sum cannot wrap.
        const uint64_t us =
            std::min(kLongest, change_us + TicksToUs(e.tick - change_tick, tempo, out.division));
        out.length_us = std::max(out.length_us, us);
        switch (e.kind) {
            case Pending::kTempo:
                change_tick = e.tick;
                change_us = us;
                tempo = e.value;
                break;
            case Pending::kMessage:
                out.events.push_back({us, e.value, 0, 0});
                break;
            case Pending::kSysEx:
                out.events.push_back({us, 0, e.value, e.size});
                break;
            case Pending::kEnd:
                break;
        }
    }
    return true;
}

}  // namespace korvel::platform
