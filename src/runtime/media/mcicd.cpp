// The "cdaudio" command-string device over the virtual CD. Positions are kept as disc
// frames (75 to the second from the start of the first track) and written and read in the
// time format set: "mm:ss:ff" (msf, the default), "tt:mm:ss:ff" (tmsf) or milliseconds.
// Lengths in the tmsf format are given as msf, since a length has no track.
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/media/cd.h"
#include "runtime/media/state.h"

namespace korvel::media {

using interp::Machine;
using platform::CdMode;
using platform::kCdFramesPerSecond;
using platform::MciDevice;

namespace {

// The time format set by SetTimeFormat. Positions are always stored as disc frames, so the format
// only changes how ParsePosition reads a position and how Status writes one.
enum class TimeFormat : uint8_t { kMsf, kTmsf, kMs };

// "a[:b[:c[:d]]]" with at most `max_fields` fields, each 0..255; missing ones are 0.
bool ParseFields(std::string_view text, int max_fields, uint32_t (&fields)[4], int& count) {
    // Every field is zeroed first, so a short text leaves the unused slots at 0. For example,
    // "1:02:03" with max 3 gives {1, 2, 3, 0} and count 3.
    count = 0;
    for (uint32_t& f : fields)
        f = 0;
    size_t i = 0;
    while (true) {
        // This is checked at the top of each pass. With "1:2:3:4" and max 3, three fields are
        // stored, the ':' is consumed, and the loop returns here with count 3, which rejects the
        // text.
        if (count == max_fields) return false;
        uint32_t v = 0;
        size_t digits = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
            v = v * 10 + static_cast<uint32_t>(text[i] - '0');
            // Checking after every digit keeps v far from overflow. It rejects "256" or "0300",
            // while leading zeros such as "007" still give 7.
            if (v > 255) return false;
        }
        // An empty field is rejected: empty text, "1::2", or a trailing ':'.
        if (digits == 0) return false;
        fields[count++] = v;
        if (i == text.size()) return true;
        if (text[i++] != ':') return false;
    }
}

// Builds a map of the disc once, at construction, and keeps its own record of a play it started.
// The drive's mode and position are read back from the Cd calls whenever they are needed.
class CdDevice final : public MciDevice {
  public:
    explicit CdDevice(Machine& m) : m_(m) {
        // Tracks are numbered from 1 and laid end to end from frame 0. Lengths of 1000 and 500
        // frames give starts 0 and 1000, and disc_ 1500. With no tracks, both vectors stay empty
        // and disc_ is 0.
        const int count = CdTrackCount(m);
        uint32_t start = 0;
        for (int k = 1; k <= count; ++k) {
            const uint32_t length = FramesOf(CdTrackLength(m, static_cast<uint32_t>(k)));
            starts_.push_back(start);
            lengths_.push_back(length);
            start += length;
        }
        disc_ = start;
    }
    // The drive is paused only when this device started a play that has not yet been seen to end.
    ~CdDevice() override {
        if (playing_) CdPause(m_);
    }

    uint32_t ParsePosition(std::string_view text, int64_t& out) const override {
        // The base class parses a plain integer, which is then converted to frames with
        // truncation. 2000 ms gives 2000*75/1000 = 150 frames, and 10 ms gives 0.
        if (format_ == TimeFormat::kMs) {
            if (const uint32_t e = MciDevice::ParsePosition(text, out)) return e;
            out = out * kCdFramesPerSecond / 1000;
            return platform::kMciOk;
        }
        uint32_t f[4];
        int count = 0;
        // msf takes up to three fields and tmsf up to four; missing trailing fields are 0. So "5"
        // in msf means five minutes.
        if (!ParseFields(text, format_ == TimeFormat::kTmsf ? 4 : 3, f, count))
            return platform::kMciErrBadInteger;
        if (format_ == TimeFormat::kMsf) {
            // Minutes are bounded only by 0..255, so the address can lie past the disc's end. Play
            // and Seek check that case against disc_.
            if (f[1] >= 60 || f[2] >= kCdFramesPerSecond) return platform::kMciErrOutOfRange;
            out = f[0] * kFramesPerMinute + f[1] * kCdFramesPerSecond + f[2];
            return platform::kMciOk;
        }
        // The track must exist. The minutes are not checked against that track's length.
        if (f[0] < 1 || f[0] > starts_.size() || f[2] >= 60 || f[3] >= kCdFramesPerSecond)
            return platform::kMciErrOutOfRange;
        // The offset within the track is added to the track's start. Position makes the same sum
        // from the drive's reported position.
        out = starts_[f[0] - 1] + FramesOf(Tmsf{f[0], f[1], f[2], f[3]});
        return platform::kMciOk;
    }

    uint32_t SetTimeFormat(std::string_view format) override {
        if (format == "msf") {
            format_ = TimeFormat::kMsf;
        } else if (format == "tmsf") {
            format_ = TimeFormat::kTmsf;
        } else if (format == "milliseconds" || format == "ms") {
            format_ = TimeFormat::kMs;
        } else {
            return platform::kMciErrBadTimeFormat;
        }
        return platform::kMciOk;
    }

    uint32_t Play(std::optional<int64_t> from, std::optional<int64_t> to) override {
        if (CdCurrentMode(m_) == CdMode::kOpen) return platform::kMciErrDeviceNotReady;
        // Without a start, the play continues from where the drive stands. Without an end, it runs
        // to the end of the disc.
        const int64_t start = from ? *from : Position();
        const int64_t end = to ? *to : disc_;
        if (start > disc_ || end > disc_) return platform::kMciErrOutOfRange;
        // An explicit start at or past the end is an error. An implied one, such as a drive
        // already at the disc's end, is reported as an immediate end through TakeEnded, and the
        // drive is never called.
        if (start >= end) {
            // Nothing left to play: the play is over as soon as it began.
            if (from) return platform::kMciErrOutOfRange;
            ended_ = true;
            return platform::kMciOk;
        }
        if (!CdPlay(m_, TmsfAt(start), TmsfAt(end))) return platform::kMciErrHardware;
        // Kept so that Resume can play on to the same end.
        play_to_ = static_cast<uint32_t>(end);
        playing_ = true;
        return platform::kMciOk;
    }
    uint32_t Pause() override {
        // playing_ is cleared even when the drive was not playing, so Pump reports no end for a
        // paused play.
        if (CdCurrentMode(m_) == CdMode::kPlaying) CdPause(m_);
        playing_ = false;
        return platform::kMciOk;
    }
    uint32_t Resume() override {
        // Only a paused drive is resumed; any other mode returns success with no change. The play
        // resumes from the drive's position up to play_to_, and does nothing when that end is
        // already reached.
        if (CdCurrentMode(m_) != CdMode::kPaused) return platform::kMciOk;
        const uint32_t at = Position();
        if (at >= play_to_) return platform::kMciOk;
        if (!CdPlay(m_, TmsfAt(at), TmsfAt(play_to_))) return platform::kMciErrHardware;
        playing_ = true;
        return platform::kMciOk;
    }
    uint32_t Stop() override {
        // A seek to where it stands stops the drive and leaves it there, not paused.
        if (CdCurrentMode(m_) != CdMode::kOpen) CdSeek(m_, TmsfAt(Position()));
        playing_ = false;
        return platform::kMciOk;
    }
    uint32_t Seek(int64_t to) override {
        if (CdCurrentMode(m_) == CdMode::kOpen) return platform::kMciErrDeviceNotReady;
        // kSeekEnd and kSeekStart map to the disc's end and to frame 0.
        int64_t at = to == kSeekEnd ? disc_ : to == kSeekStart ? 0 : to;
        if (at > disc_) return platform::kMciErrOutOfRange;
        CdSeek(m_, TmsfAt(at));
        // A seek abandons the play without reporting an end.
        playing_ = false;
        return platform::kMciOk;
    }

    uint32_t Status(std::string_view item, std::string& out) override {
        // Both prefixes end with a space, so "length track 2" leaves "2" as the track number.
        const std::string_view kTrackLength = "length track ", kTrackPosition = "position track ";
        std::string value;
        if (item == "number of tracks") {
            value = std::to_string(starts_.size());
        } else if (item == "length") {
            // In tmsf, Length writes msf, since a length has no track.
            value = Length(disc_);
        } else if (item.starts_with(kTrackLength) || item.starts_with(kTrackPosition)) {
            const bool length = item.starts_with(kTrackLength);
            const std::string_view n =
                item.substr(length ? kTrackLength.size() : kTrackPosition.size());
            int64_t track = 0;
            // The track number is read as a plain integer whatever the time format is.
            if (const uint32_t e = MciDevice::ParsePosition(n, track)) return e;
            if (track < 1 || track > static_cast<int64_t>(starts_.size()))
                return platform::kMciErrOutOfRange;
            const auto k = static_cast<size_t>(track - 1);
            // A track's length is written as a length, and its start as an address in the current
            // format.
            value = length ? Length(lengths_[k]) : Address(starts_[k]);
        } else if (item == "position") {
            value = Address(Position());
        } else if (item == "start position") {
            value = Address(0);
        } else if (item == "current track") {
            // This comes straight from the drive and is not checked against the track map.
            value = std::to_string(CdPosition(m_).track);
        } else if (item == "mode") {
            switch (CdCurrentMode(m_)) {
                case CdMode::kOpen:
                    value = "open";
                    break;
                case CdMode::kPlaying:
                    value = "playing";
                    break;
                case CdMode::kPaused:
                    value = "paused";
                    break;
                case CdMode::kStopped:
                    value = "stopped";
                    break;
            }
        } else if (item == "ready" || item == "media present") {
            value = CdCurrentMode(m_) == CdMode::kOpen ? "false" : "true";
        } else if (item == "time format") {
            value = format_ == TimeFormat::kMsf    ? "msf"
                    : format_ == TimeFormat::kTmsf ? "tmsf"
                                                   : "milliseconds";
        } else {
            return platform::kMciErrUnrecognizedKeyword;
        }
        // out is replaced only on success and left untouched on every error.
        out.swap(value);
        return platform::kMciOk;
    }

    uint32_t Set(const std::vector<std::string>& words) override {
        // The only setting accepted is "door open" or "door closed".
        if (words.size() != 2 || words[0] != "door") return platform::kMciErrUnrecognizedKeyword;
        if (words[1] != "open" && words[1] != "closed") return platform::kMciErrBadConstant;
        CdDoor(m_, words[1] == "open");
        // Moving the door forgets the play without reporting an end.
        playing_ = false;
        return platform::kMciOk;
    }

    // True only while this device's own play is running and the drive is still playing.
    bool Playing() const override { return playing_ && CdCurrentMode(m_) == CdMode::kPlaying; }
    // Returns the end flag and clears it, so each end is reported once.
    bool TakeEnded() override {
        const bool e = ended_;
        ended_ = false;
        return e;
    }
    void Pump(platform::Framebuffer*, bool&) override {
        // The end of a play is detected here: the drive has left the playing mode while this
        // device still counts its play as running.
        if (playing_ && CdCurrentMode(m_) != CdMode::kPlaying) {
            playing_ = false;
            ended_ = true;
        }
    }

  private:
    // Converts the drive's position to disc frames. A track number outside the map yields 0.
    uint32_t Position() const {
        const Tmsf t = CdPosition(m_);
        return t.track >= 1 && t.track <= starts_.size() ? starts_[t.track - 1] + FramesOf(t) : 0;
    }
    // The TMSF word of a disc address; the end of the disc is the end of the last track.
    uint32_t TmsfAt(int64_t address) const {
        // Tracks are scanned from the last one down, and the first track starting at or before the
        // address holds it. With starts 0 and 1000, address 1200 becomes track 2 at 200 frames,
        // which is 00:02:50. disc_ lands in the last track at its full length. A negative address,
        // or a disc with no tracks, falls through to track 1 at zero.
        for (size_t k = starts_.size(); k-- > 0;) {
            if (address >= starts_[k])
                return PackTmsf(FramesToMsf(static_cast<uint32_t>(k + 1),
                                            static_cast<uint64_t>(address) - starts_[k]));
        }
        return PackTmsf(Tmsf{1, 0, 0, 0});
    }
    static std::string Msf(uint32_t frames) {
        // Track 0 is used here only to split the frames into minutes, seconds and frames. Minutes
        // above 99 print with more digits.
        const Tmsf t = FramesToMsf(0, frames);
        char text[16];
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", t.minutes, t.seconds, t.frames);
        return text;
    }
    std::string Length(uint32_t frames) const {
        return format_ == TimeFormat::kMs ? std::to_string(DiscMs(frames)) : Msf(frames);
    }
    std::string Address(uint32_t address) const {
        if (format_ == TimeFormat::kMs) return std::to_string(DiscMs(address));
        if (format_ == TimeFormat::kMsf) return Msf(address);
        const Tmsf t = UnpackTmsf(TmsfAt(address));
        char text[20];
        std::snprintf(text, sizeof text, "%02u:%02u:%02u:%02u", t.track, t.minutes, t.seconds,
                      t.frames);
        return text;
    }

    Machine& m_;
    // Both vectors are indexed by track minus one and are always the same size.
    std::vector<uint32_t> starts_, lengths_;  // disc frames
    // The total number of frames on the disc, which is also the address of its end.
    uint32_t disc_ = 0;
    TimeFormat format_ = TimeFormat::kMsf;
    // The end frame of the last successful Play.
    uint32_t play_to_ = 0;
    bool playing_ = false;  // a play this device started, not yet seen to end
    // Set when Pump sees a play finish, or when a Play has nothing to play. Cleared by TakeEnded.
    bool ended_ = false;
};

}  // namespace

void RegisterMciCd(Machine& m, platform::MciInterpreter& mci) {
    mci.Register("cdaudio", {}, {},
                 [&m](const platform::MciOpenRequest& r,
                      uint32_t& error) -> std::unique_ptr<platform::MciDevice> {
                     // A drive may be named by its letter ("open d: type cdaudio").
                     if (!r.element.empty() && (r.element.size() != 2 || r.element[1] != ':')) {
                         error = platform::kMciErrNoElementAllowed;
                         return nullptr;
                     }
                     if (!CdPresent(m)) {
                         error = platform::kMciErrDeviceNotInstalled;
                         return nullptr;
                     }
                     return std::make_unique<CdDevice>(m);
                 });
}

}  // namespace korvel::media
