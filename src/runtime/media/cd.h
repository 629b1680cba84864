// CD positions as the language gives and takes them, and the entry points the MCI
// command strings of the "cdaudio" device use.
//
// A TMSF value is one 32-bit word: byte 0 track, byte 1 minutes, byte 2 seconds, byte 3
// frames (75 to the second), the minutes, seconds and frames counted from the start of
// the track. Milliseconds become frames by truncation; a track's length comes back in
// milliseconds by the drive's rule of 13.33 ms to the frame.
#pragma once

#include <algorithm>
#include <cstdint>

#include "interp/machine.h"
#include "platform/cdaudio.h"

namespace korvel::media {

inline constexpr uint32_t kFramesPerMinute = 60 * platform::kCdFramesPerSecond;

struct Tmsf {
    uint32_t track = 0, minutes = 0, seconds = 0, frames = 0;
    constexpr bool operator==(const Tmsf&) const = default;
};

constexpr uint32_t PackTmsf(const Tmsf& t) {
    return (t.track & 0xFF) | (t.minutes & 0xFF) << 8 | (t.seconds & 0xFF) << 16 |
           (t.frames & 0xFF) << 24;
}

constexpr Tmsf UnpackTmsf(uint32_t v) {
    return {v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF, v >> 24};
}

// Minutes, seconds and frames of a frame count; past 255 minutes it holds at the last
// position a TMSF word can name, rather than wrapping to an early one.
constexpr Tmsf FramesToMsf(uint32_t track, uint64_t frames) {
    frames = std::min<uint64_t>(frames, 256 * kFramesPerMinute - 1);
    return {track, static_cast<uint32_t>(frames / kFramesPerMinute),
            static_cast<uint32_t>(frames / platform::kCdFramesPerSecond % 60),
            static_cast<uint32_t>(frames % platform::kCdFramesPerSecond)};
}

// Milliseconds into a track: minutes = ms / 60000, seconds = (ms mod 60000) / 1000,
// frames = (ms mod 1000) * 75 / 1000.
constexpr Tmsf MsToTmsf(uint32_t track, uint32_t ms) {
    return FramesToMsf(track, static_cast<uint64_t>(ms / 1000) * platform::kCdFramesPerSecond +
                                  ms % 1000 * platform::kCdFramesPerSecond / 1000);
}

constexpr uint32_t FramesOf(const Tmsf& t) {
    return t.minutes * kFramesPerMinute + t.seconds * platform::kCdFramesPerSecond + t.frames;
}

// CDTRACKLEN: (minutes * 60 + seconds) * 1000 + frames * 1333 / 100.
constexpr int32_t TrackLengthMs(const Tmsf& length) {
    return static_cast<int32_t>((length.minutes * 60 + length.seconds) * 1000 +
                                length.frames * 1333 / 100);
}

// CDINFO's third value: round((seconds + frames / 75) * 1000).
constexpr int32_t MsWithinMinute(const Tmsf& at) {
    return static_cast<int32_t>(at.seconds * 1000 +
                                (at.frames * 2000 + platform::kCdFramesPerSecond) /
                                    (2 * platform::kCdFramesPerSecond));
}

// A disc address in milliseconds (the drive's millisecond time format).
constexpr uint32_t DiscMs(uint32_t frames) {
    return static_cast<uint32_t>(static_cast<uint64_t>(frames) * 1000 /
                                 platform::kCdFramesPerSecond);
}

// Entry points. Each does nothing (false, 0) without a CD drive.
bool CdPresent(interp::Machine& m);
// Plays from one TMSF position to another; `to` 0 plays to the end of the disc.
bool CdPlay(interp::Machine& m, uint32_t from_tmsf, uint32_t to_tmsf);
void CdPause(interp::Machine& m);
bool CdSeek(interp::Machine& m, uint32_t at_tmsf);
void CdDoor(interp::Machine& m, bool open);
int CdTrackCount(interp::Machine& m);
// A track's length as the drive reports it (minutes, seconds, frames; track 0 if none).
Tmsf CdTrackLength(interp::Machine& m, uint32_t track);
// The current position as TMSF (track 0 without a drive) and in disc milliseconds.
Tmsf CdPosition(interp::Machine& m);
uint32_t CdPositionMs(interp::Machine& m);
platform::CdMode CdCurrentMode(interp::Machine& m);

}  // namespace korvel::media
