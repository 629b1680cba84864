// CD audio: the commands, the status values and the entry points over the virtual CD
// the platform plays. Positions the program gives are milliseconds into a track; the
// drive works in disc frames, and TMSF words stand between the two as on a real drive.
#include "runtime/media/cd.h"

#include <cstdio>
#include <cstdlib>

#include "interp/engine.h"
#include "interp/operands.h"
#include "platform/clock.h"
#include "progfile/opcodes.h"
#include "progfile/sysvars.h"
#include "runtime/media/state.h"

namespace korvel::media {

using interp::Machine;
using platform::CdMode;
using platform::VirtualCd;
using progfile::SysVar;

namespace {

// The drive without plugging it into the mixer, or null when there is no media state or no disc
// was opened. The track-table queries use it, so reading them starts no audio.
VirtualCd* Drive(Machine& m) {
    return m.media ? State(m).cd.drive.get() : nullptr;
}

// The drive, plugged into the mixer on first use so that a run that never plays the CD
// starts no decoder; headless, what it reports is brought up to the clock first.
VirtualCd* Ready(Machine& m) {
    VirtualCd* cd = Drive(m);
    if (!cd) return nullptr;
    CdState& s = State(m).cd;
    // Set before the output is opened, so a run where OpenAudio gives null tries the connection
    // only once.
    if (!s.connected) {
        s.connected = true;
        if (platform::AudioOutput* audio = OpenAudio(m)) {
            cd->Connect(audio->RateHz(), audio->FollowsClock());
            audio->Attach(platform::VolumeLine::kCd, cd);
        }
    }
    SyncAudio(m);
    return cd;
}

// The disc address of a TMSF word; false for a track the disc does not have. An offset
// past the track's end runs on into the tracks after it, as disc addresses do.
bool AddressOf(const VirtualCd& cd, uint32_t tmsf, uint32_t& address) {
    const Tmsf t = UnpackTmsf(tmsf);
    if (t.track < 1 || t.track > cd.Tracks().size()) return false;
    // For example, a track starting at frame 10000 and the offset 1:02:03 give 4653 frames in, so
    // the address is 14653.
    const uint64_t a = cd.Tracks()[t.track - 1].start + static_cast<uint64_t>(FramesOf(t));
    // Capping at the disc's length keeps the sum within 32 bits; an offset past the disc gives the
    // disc's end.
    address = static_cast<uint32_t>(std::min<uint64_t>(a, cd.DiscLength()));
    return true;
}

Tmsf TmsfOf(const VirtualCd& cd, uint32_t address) {
    const auto& tracks = cd.Tracks();
    // Walks the tracks from the last to the first, counting k down without wrapping the unsigned
    // index. With tracks starting at 0 and 20000, address 24500 is track 2, 4500 frames in, that
    // is 1:00:00. An address before every track start gives track 0.
    for (size_t k = tracks.size(); k-- > 0;) {
        if (address >= tracks[k].start)
            return FramesToMsf(static_cast<uint32_t>(k + 1), address - tracks[k].start);
    }
    return {};
}

// |v|, with |-2147483648| representable.
uint32_t Magnitude(int32_t v) {
    return v < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(v)) : static_cast<uint32_t>(v);
}

// All three operands are read before the drive check, so the command takes them whether or not a
// CD exists. The track is capped at 255 so it fits the TMSF byte.
void OpCdStart(Machine& m) {
    const auto track = static_cast<uint32_t>(std::min(interp::ReadNat(m), 255));
    const int32_t start = interp::ReadInt(m);
    const int32_t length = interp::ReadInt(m);
    if (!Drive(m)) return;
    const uint32_t from_ms = Magnitude(start);
    // The end in milliseconds saturates at UINT32_MAX. For example, start 30000 and length 10000
    // end at 40000 ms, which is TMSF 0:40:00 in the track.
    const auto to_ms = static_cast<uint32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(from_ms) + Magnitude(length), UINT32_MAX));
    const uint32_t to = PackTmsf(MsToTmsf(track, to_ms));
    // Kept before playing, so CDCONT resumes to this end even when this play fails.
    State(m).cd.end_position = to;
    CdPlay(m, PackTmsf(MsToTmsf(track, from_ms)), to);
}

// CDSTOP only pauses, which keeps the position for CDCONT.
void OpCdStop(Machine& m) {
    CdPause(m);
}

void OpCdCont(Machine& m) {
    VirtualCd* cd = Ready(m);
    if (!cd) return;
    uint32_t to = 0;
    // Plays on from where the drive stands to the end CDSTART kept. An end whose track the disc
    // lacks, such as one with track byte 0, leaves the drive as it is.
    if (!AddressOf(*cd, State(m).cd.end_position, to)) return;
    cd->Play(cd->Position(), to);
}

void OpCdSeek(Machine& m) {
    const auto track = static_cast<uint32_t>(interp::ReadWord(m));
    const int32_t ms = interp::ReadInt(m);
    CdSeek(m, PackTmsf(MsToTmsf(std::min<uint32_t>(track, 255), Magnitude(ms))));
}

void OpCdEject(Machine& m) {
    CdDoor(m, true);
}

void OpCdClose(Machine& m) {
    CdDoor(m, false);
}

// The switch is read and ignored.
void OpCdLock(Machine& m) {
    interp::ReadSwitch(m);
}

void OpCdVol(Machine& m) {
    // Maps 0..255 onto 0.0..1.0, so 128 becomes about 0.502.
    const int v = interp::ReadIntClamped(m, 0, 255);
    if (VirtualCd* cd = Drive(m)) cd->SetDriveVolume(static_cast<float>(v) / 255.0f);
}

void OpCdInfo(Machine& m) {
    const interp::Ref track = interp::ReadRef(m);
    const interp::Ref minutes = interp::ReadRef(m);
    const interp::Ref ms = interp::ReadRef(m);
    // Without a drive, the three variables keep their values.
    if (!Drive(m)) return;
    const Tmsf at = CdPosition(m);
    interp::StoreNumber(m, at.track, track);
    interp::StoreNumber(m, at.minutes, minutes);
    // Seconds 5 and frames 37 give 5000 + (74000 + 75) / 150 = 5493.
    interp::StoreNumber(m, static_cast<uint32_t>(MsWithinMinute(at)), ms);
}

void OpCdTrackLen(Machine& m) {
    const auto track = static_cast<uint32_t>(interp::ReadWord(m));
    const interp::Ref v = interp::ReadRef(m);
    const Tmsf length = CdTrackLength(m, track);
    // A track the disc lacks comes back with track 0 and stores 0. A length of 3:20 and 15 frames
    // stores 200000 + 15 * 1333 / 100 = 200199.
    interp::StoreNumber(m, static_cast<uint32_t>(length.track ? TrackLengthMs(length) : 0), v);
}

// CDINIT, CDSYNC and CDDEVICE: accepted, nothing read.
void OpCdAccepted(Machine&) {}

}  // namespace

bool CdPresent(Machine& m) {
    return Drive(m) != nullptr;
}

bool CdPlay(Machine& m, uint32_t from_tmsf, uint32_t to_tmsf) {
    VirtualCd* cd = Ready(m);
    uint32_t from = 0, to = 0;
    if (!cd || !AddressOf(*cd, from_tmsf, from)) return false;
    // A `to` of 0 plays to the end of the disc; an invalid `from` or nonzero `to` returns false
    // without playing.
    if (to_tmsf == 0) {
        to = cd->DiscLength();
    } else if (!AddressOf(*cd, to_tmsf, to)) {
        return false;
    }
    return cd->Play(from, to);
}

void CdPause(Machine& m) {
    if (VirtualCd* cd = Ready(m)) cd->Pause();
}

bool CdSeek(Machine& m, uint32_t at_tmsf) {
    VirtualCd* cd = Ready(m);
    uint32_t at = 0;
    if (!cd || !AddressOf(*cd, at_tmsf, at)) return false;
    cd->Seek(at);
    return true;
}

void CdDoor(Machine& m, bool open) {
    if (VirtualCd* cd = Ready(m)) cd->SetDoorOpen(open);
}

// Uses Drive, not Ready, so counting tracks never connects audio.
int CdTrackCount(Machine& m) {
    VirtualCd* cd = Drive(m);
    return cd ? static_cast<int>(cd->Tracks().size()) : 0;
}

Tmsf CdTrackLength(Machine& m, uint32_t track) {
    VirtualCd* cd = Drive(m);
    if (!cd || track < 1 || track > cd->Tracks().size()) return {};
    return FramesToMsf(track, cd->Tracks()[track - 1].length);
}

Tmsf CdPosition(Machine& m) {
    VirtualCd* cd = Ready(m);
    return cd ? TmsfOf(*cd, cd->Position()) : Tmsf{};
}

// Milliseconds from the start of the disc, not of the track. At 125000 ms, AMINUTE is 2 and
// ASECOND is 5.
uint32_t CdPositionMs(Machine& m) {
    VirtualCd* cd = Ready(m);
    return cd ? DiscMs(cd->Position()) : 0;
}

CdMode CdCurrentMode(Machine& m) {
    VirtualCd* cd = Ready(m);
    return cd ? cd->Mode() : CdMode::kStopped;
}

// The KORVEL_CD variable names the disc's directory. When it is unset or empty, or when the open
// fails, there is no drive and every query gives 0.
void InstallCd(Machine& m) {
    const char* dir = std::getenv("KORVEL_CD");
    if (dir && *dir) {
        std::string problem;
        State(m).cd.drive = VirtualCd::Open(dir, problem);
        if (!State(m).cd.drive) std::fprintf(stderr, "kor4play: no CD: %s\n", problem.c_str());
    }
    auto& vars = m.system_variables;
    // Each system variable is a function evaluated when the program reads it. Those that ask for
    // the mode go through Ready, so reading them can connect audio.
    vars[static_cast<size_t>(SysVar::CDDRIVES)] = [](Machine& mm) { return CdPresent(mm) ? 1 : 0; };
    vars[static_cast<size_t>(SysVar::CDAUDIO)] = [](Machine& mm) {
        // A disc counts as audio only with at least two tracks.
        return CdTrackCount(mm) >= 2 ? 1 : 0;
    };
    vars[static_cast<size_t>(SysVar::ENDTRACK)] = [](Machine& mm) { return CdTrackCount(mm); };
    vars[static_cast<size_t>(SysVar::AMINUTE)] = [](Machine& mm) {
        return static_cast<int32_t>(CdPositionMs(mm) / 60000);
    };
    vars[static_cast<size_t>(SysVar::ASECOND)] = [](Machine& mm) {
        return static_cast<int32_t>(CdPositionMs(mm) / 1000 % 60);
    };
    vars[static_cast<size_t>(SysVar::CDOPENED)] = [](Machine& mm) {
        return CdPresent(mm) && CdCurrentMode(mm) == CdMode::kOpen ? 1 : 0;
    };
    vars[static_cast<size_t>(SysVar::CDINDRIVE)] = [](Machine& mm) {
        return CdPresent(mm) && CdCurrentMode(mm) == CdMode::kStopped ? 1 : 0;
    };
}

// Unplugs the drive from the mixer before destroying it, after a Sync, so the mixer keeps no
// pointer to it. It uses Audio rather than OpenAudio, so releasing opens no output. The hooks are
// cleared afterwards so later reads do not reach the released state.
void ReleaseCd(Machine& m) {
    CdState& s = State(m).cd;
    if (s.drive && s.connected) {
        if (platform::AudioOutput* audio = Audio(m)) {
            audio->Sync();
            audio->Attach(platform::VolumeLine::kCd, nullptr);
        }
    }
    s.drive.reset();
    for (SysVar v : {SysVar::CDDRIVES, SysVar::CDAUDIO, SysVar::ENDTRACK, SysVar::AMINUTE,
                     SysVar::ASECOND, SysVar::CDOPENED, SysVar::CDINDRIVE})
        m.system_variables[static_cast<size_t>(v)] = nullptr;
}

void RegisterCdCommands(interp::DispatchTable& table) {
    using progfile::Op;
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::CDSTART, OpCdStart},       {Op::CDSTOP, OpCdStop},     {Op::CDCONT, OpCdCont},
        {Op::CDSEEK, OpCdSeek},         {Op::CDEJECT, OpCdEject},   {Op::CDCLOSE, OpCdClose},
        {Op::CDLOCK, OpCdLock},         {Op::CDVOL, OpCdVol},       {Op::CDINFO, OpCdInfo},
        {Op::CDTRACKLEN, OpCdTrackLen}, {Op::CDINIT, OpCdAccepted}, {Op::CDSYNC, OpCdAccepted},
        {Op::CDDEVICE, OpCdAccepted},
    };
    table.Register(kCommands);
}

}  // namespace korvel::media
