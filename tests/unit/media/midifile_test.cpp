// MIDI files written here byte by byte: formats 0 and 1, running status, tempo changes,
// SMPTE time, system-exclusive messages, the RMID wrapper, and files whose lengths lie or
// end too soon, which must be refused with a reason.
#include "platform/midifile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "media/midi_writer.h"

namespace korvel::platform {
namespace {

using testing::MidiFileBytes;
using testing::MidiTrack;

// One event as the reader reports it: its time in microseconds and the message packed with the
// status in the low byte. For example, note-on 0x90 0x45 0x7F is 0x7F4590. The defaulted equality
// lets whole vectors be compared.
struct Heard {
    uint64_t us;
    uint32_t message;
    bool operator==(const Heard&) const = default;
};

// Keeps only time and message, so system-exclusive offsets do not take part in the comparison.
std::vector<Heard> Events(const MidiFile& f) {
    std::vector<Heard> out;
    for (const MidiFileEvent& e : f.events)
        out.push_back({e.time_us, e.message});
    return out;
}

// Times come from ticks through the tempo, 500000 µs a quarter when none is set. At 96 ticks a
// quarter, 96 ticks are 500000 µs. The length runs to the latest end of any track, including its
// final delta, so End(96) in the first case makes it 1000000.
TEST(MidiFile, ReadsMessagesAtTheirTimes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<Heard> events;
        uint64_t length_us;
    };
    // Running status: 48 ticks are 250000 µs, and velocity 0 stays a note-on (0x004590). The tempo
    // case gives 100 ticks at 500000 plus 50 ticks at 1000000 per quarter of 100 ticks, 1000000 µs
    // in all. Format 1: 250000 µs a quarter over 96 ticks, so tick 144 is 375000 and the third
    // track's end at tick 240 gives 625000.
    const Case cases[] = {
        {"format 0 at the default tempo, 96 ticks a quarter",
         MidiFileBytes(0, 96,
                       {MidiTrack().At(0, {0x90, 0x45, 0x7F}).At(96, {0x80, 0x45, 0}).End(96)}),
         {{0, 0x7F4590}, {500000, 0x004580}},
         1000000},
        {"running status, one data byte for a program change",
         MidiFileBytes(0, 96,
                       {MidiTrack()
                            .At(0, {0xC0, 0x4F})
                            .At(0, {0x90, 0x45, 0x7F})
                            .At(48, {0x45, 0x00})
                            .At(0, {0x4C, 0x60})
                            .End(0)}),
         {{0, 0x4FC0}, {0, 0x7F4590}, {250000, 0x004590}, {250000, 0x604C90}},
         250000},
        {"a tempo change applies from its tick on",
         MidiFileBytes(0, 100,
                       {MidiTrack()
                            .At(0, {0x90, 0x40, 0x40})
                            .Tempo(100, 1000000)
                            .At(50, {0x80, 0x40, 0})
                            .End(0)}),
         {{0, 0x404090}, {1000000, 0x004080}},
         1000000},
        {"format 1: the first track's tempo times the second track; tracks merge in time",
         MidiFileBytes(
             1, 96,
             {MidiTrack().Tempo(0, 250000).Meta(0, 0x03, {'t', 'e', 'm', 'p', 'o'}).End(0),
              MidiTrack().At(96, {0x91, 0x30, 0x50}).At(96, {0x81, 0x30, 0}).End(0),
              MidiTrack().At(0, {0x92, 0x3C, 0x50}).At(144, {0x82, 0x3C, 0}).End(96)}),
         {{0, 0x503C92}, {250000, 0x503091}, {375000, 0x003C82}, {500000, 0x003081}},
         625000},
        {"SMPTE 25 frames of 40 ticks: milliseconds",
         MidiFileBytes(0, 0xE728, {MidiTrack().Tempo(0, 100).At(1500, {0x90, 0x40, 1}).End(500)}),
         {{1500000, 0x014090}},
         2000000},
        {"SMPTE 29.97 frames of 100 ticks",
         MidiFileBytes(0, 0xE364, {MidiTrack().At(3000, {0x90, 0x40, 1}).End(0)}),
         {{1001000, 0x014090}},
         1001000},
        {"a track may end with its chunk",
         MidiFileBytes(0, 96, {MidiTrack().At(10, {0xE0, 0x00, 0x40})}),
         {{52083, 0x4000E0}},
         52083},
        {"a split system-exclusive message and an escape are skipped, a whole one kept",
         MidiFileBytes(0, 96,
                       {MidiTrack()
                            .At(0, {0xF0, 0x02, 0x43, 0x12})
                            .At(0, {0xF7, 0x02, 0x00, 0xF7})
                            .At(0, {0xF7, 0x01, 0xF8})
                            .At(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7})
                            .At(0, {0xB0, 0x07, 0x64})
                            .End(0)}),
         {{0, 0}, {0, 0x6407B0}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MidiFile f;
        std::string problem;
        // The reason is streamed only on failure, so a refusal shows why.
        ASSERT_TRUE(ReadMidiFile(c.file.data(), c.file.size(), f, problem)) << problem;
        EXPECT_EQ(Events(f), c.events);
        EXPECT_EQ(f.length_us, c.length_us);
    }
}

// 7 ticks at 500000/96 µs each are 36458.33, truncated to 36458. The kept bytes are the leading
// 0xF0 and the data up to the closing 0xF7, without the length byte that follows 0xF0 in the file.
TEST(MidiFile, KeepsTheBytesOfASystemExclusiveMessage) {
    const std::vector<uint8_t> bytes = MidiFileBytes(
        0, 96, {MidiTrack().At(7, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}).End(0)});
    MidiFile f;
    std::string problem;
    ASSERT_TRUE(ReadMidiFile(bytes.data(), bytes.size(), f, problem)) << problem;
    ASSERT_EQ(f.events.size(), 1u);
    const MidiFileEvent& e = f.events[0];
    EXPECT_EQ(e.message, 0u);
    EXPECT_EQ(e.time_us, 36458u);
    // Checks the range before copying, so a wrong offset fails the test instead of reading past
    // the buffer.
    ASSERT_LE(e.sysex_offset + e.sysex_size, f.sysex.size());
    EXPECT_EQ(std::vector<uint8_t>(f.sysex.begin() + e.sysex_offset,
                                   f.sysex.begin() + e.sysex_offset + e.sysex_size),
              (std::vector<uint8_t>{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
}

// Builds a RIFF form of type RMID: a LIST chunk of 3 bytes plus its pad byte, then a "data" chunk
// holding the whole standard MIDI file. RIFF sizes are little-endian, unlike the big-endian sizes
// inside the MIDI file.
TEST(MidiFile, ReadsTheFileInsideAnRmidWrapper) {
    const std::vector<uint8_t> smf =
        MidiFileBytes(0, 96, {MidiTrack().At(96, {0x90, 0x45, 0x7F}).End(0)});
    std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D',
                                 'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    const auto chunk = static_cast<uint32_t>(smf.size());
    for (uint8_t b : {'d', 'a', 't', 'a'})
        riff.push_back(b);
    for (int k = 0; k < 4; ++k)
        riff.push_back(static_cast<uint8_t>(chunk >> (8 * k)));
    riff.insert(riff.end(), smf.begin(), smf.end());
    // The RIFF size counts everything after the 8 bytes of "RIFF" and the size field itself.
    const auto total = static_cast<uint32_t>(riff.size() - 8);
    for (int k = 0; k < 4; ++k)
        riff[4 + static_cast<size_t>(k)] = static_cast<uint8_t>(total >> (8 * k));
    MidiFile f;
    std::string problem;
    ASSERT_TRUE(ReadMidiFile(riff.data(), riff.size(), f, problem)) << problem;
    // The note at tick 96 is at 500000 µs, as it would be in the bare file.
    EXPECT_EQ(Events(f), (std::vector<Heard>{{500000, 0x7F4590}}));
    // The same wrapper without its data chunk.
    riff.resize(24);
    riff[4] = 16;
    riff[5] = riff[6] = riff[7] = 0;
    EXPECT_FALSE(ReadMidiFile(riff.data(), riff.size(), f, problem));
}

// Takes the vector by value and returns a copy with one byte changed, so `good` itself never
// changes.
std::vector<uint8_t> WithByte(std::vector<uint8_t> v, size_t at, uint8_t b) {
    v[at] = b;
    return v;
}

// Offsets in the header: the length is at 4..7, the format at 8..9, the track count at 10..11 and
// the division at 12..13. For example, 0x10 at byte 4 makes the header length far larger than the
// file, and 0x10 at byte 20 adds 4096 to the track length.
TEST(MidiFile, RefusesBrokenFilesWithAReason) {
    const std::vector<uint8_t> good = MidiFileBytes(
        0, 96, {MidiTrack().At(0, {0x90, 0x45, 0x7F}).At(96, {0x80, 0x45, 0}).End(0)});
    // In `good`: header 0..13, "MTrk" 14..17, its length 18..21, events from 22.
    const struct Case {
        const char* name;
        std::vector<uint8_t> file;
    } cases[] = {
        {"no header", {'M', 'T', 'r', 'k', 0, 0, 0, 0}},
        {"a header longer than the file", WithByte(good, 4, 0x10)},
        {"a header too short", WithByte(good, 7, 5)},
        {"format 2", WithByte(good, 9, 2)},
        {"format 0 with two tracks", WithByte(good, 11, 2)},
        {"no tracks", WithByte(good, 11, 0)},
        {"a division of 0", WithByte(good, 13, 0)},
        {"SMPTE at 23 frames", WithByte(WithByte(good, 12, 0xE9), 13, 10)},
        {"SMPTE with 0 ticks a frame", WithByte(WithByte(good, 12, 0xE7), 13, 0)},
        {"a track chunk longer than the file", WithByte(good, 20, 0x10)},
        {"fewer tracks than the header says",
         MidiFileBytes(1, 96, {MidiTrack().End(0)}, /*declared_tracks=*/2)},
        {"a data byte without a status", MidiFileBytes(0, 96, {MidiTrack().At(0, {0x45, 0x7F})})},
        {"a status byte for a data byte",
         MidiFileBytes(0, 96, {MidiTrack().At(0, {0x90, 0x45, 0x90})})},
        // The message would be whole with the next chunk's bytes: the track's own length
        // bounds it.
        {"a message cut by its track's end",
         MidiFileBytes(1, 96, {MidiTrack().At(0, {0x90, 0x45}), MidiTrack().End(0)})},
        {"a meta event longer than its track",
         MidiFileBytes(0, 96, {MidiTrack().At(0, {0xFF, 0x01, 0x20, 'x'})})},
        {"a system-exclusive message longer than its track",
         MidiFileBytes(0, 96, {MidiTrack().At(0, {0xF0, 0x7F, 0x01})})},
        {"a time of five bytes",
         MidiFileBytes(0, 96, {MidiTrack().Raw({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 0x40, 0x40})})},
        {"a tempo of 0", MidiFileBytes(0, 96, {MidiTrack().Tempo(0, 0)})},
        {"a tempo of two bytes", MidiFileBytes(0, 96, {MidiTrack().Meta(0, 0x51, {0x07, 0xA1})})},
        {"a system common message", MidiFileBytes(0, 96, {MidiTrack().At(0, {0xF2, 0x00, 0x00})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MidiFile f;
        std::string problem;
        // Every refusal must also fill in `problem`; a false result with no reason fails.
        EXPECT_FALSE(ReadMidiFile(c.file.data(), c.file.size(), f, problem));
        EXPECT_FALSE(problem.empty());
    }
}

// Every prefix of a valid format 1 file, from empty to one byte short, must be refused with a
// reason. The sample file holds a tempo, running status and a system-exclusive message, so each
// kind of field gets cut somewhere.
TEST(MidiFile, EveryTruncationIsRefused) {
    const std::vector<uint8_t> good = MidiFileBytes(
        1, 96,
        {MidiTrack().Tempo(0, 400000).End(0),
         MidiTrack().At(0, {0x90, 0x45, 0x7F}).At(200, {0x45, 0}).At(0, {0xF0, 1, 0xF7}).End(0)});
    MidiFile f;
    std::string problem;
    ASSERT_TRUE(ReadMidiFile(good.data(), good.size(), f, problem)) << problem;
    for (size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        // Cleared before each read so a reason left by the previous prefix cannot satisfy the
        // check. The same MidiFile is reused across reads.
        problem.clear();
        EXPECT_FALSE(ReadMidiFile(good.data(), n, f, problem));
        EXPECT_FALSE(problem.empty());
    }
}

}  // namespace
}  // namespace korvel::platform
