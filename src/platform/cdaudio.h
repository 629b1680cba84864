// The virtual CD: a folder of audio files (track01.wav, track02.flac, ... in name order)
// that stands in for an audio disc in a drive, played into the mixer's CD line.
//
// Addresses are disc frames, 75 to the second, from the start of the first track; the
// tracks follow one another without gaps, each as long as its file says (rounded down
// to whole frames), as a disc's table of contents lists them.
//
// Threads: a decoder thread reads the files through libavformat/libavcodec and converts
// them with libswresample to float stereo at the mixer's rate into a fixed ring of
// blocks; the render side only copies from that ring and counts what it has played, so
// the position is what has been heard. Commands reach the render side through a fixed
// single-producer ring. With `wait_for_decoder` (headless, where the mix is rendered on
// the interpreter's thread in jumps of virtual time) the render side waits for the
// decoder instead of playing a gap, so captures and positions do not depend on timing.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio.h"

namespace korvel::platform {

inline constexpr uint32_t kCdFramesPerSecond = 75;

struct CdTrack {
    std::string path;     // host path of the file
    uint32_t start = 0;   // disc frames
    uint32_t length = 0;  // disc frames
};

enum class CdMode : uint8_t { kStopped, kPlaying, kPaused, kOpen };

// The files of `host_dir` that make tracks, in name order (case-insensitive), by their
// extension; no I/O beyond the listing.
std::vector<std::string> ListCdTrackFiles(const std::string& host_dir);

class VirtualCd final : public MixerChannel {
  public:
    // Reads the folder and the length of each track; null with `problem` set when it
    // cannot be read, holds no playable track or the decoder libraries are missing.
    static std::unique_ptr<VirtualCd> Open(const std::string& host_dir, std::string& problem);
    ~VirtualCd() override;
    VirtualCd(const VirtualCd&) = delete;
    VirtualCd& operator=(const VirtualCd&) = delete;

    const std::vector<CdTrack>& Tracks() const { return tracks_; }
    uint32_t DiscLength() const;

    // Starts the decoder for a mix at `rate_hz`; before this, Play only moves the
    // position (there is nothing to hear).
    void Connect(int rate_hz, bool wait_for_decoder);

    // Interpreter side. Play from `from` up to `to` (disc frames); false (nothing
    // changes) with the door open or when from >= to or from is past the disc.
    bool Play(uint32_t from, uint32_t to);
    // Playback holds at the current position.
    void Pause();
    // Playback stops and the position moves to `at` (clamped to the disc).
    void Seek(uint32_t at);
    void SetDoorOpen(bool open);
    uint32_t Position();
    CdMode Mode();
    // The drive's own volume (0..1), applied to both channels.
    void SetDriveVolume(float gain) { drive_gain_.store(gain, std::memory_order_relaxed); }

    // Render side.
    void MixInto(float* stereo, size_t frames, float gain) override;

  private:
    struct Command {
        bool play = false;  // else stop
        uint32_t gen = 0;
        uint64_t frames = 0;  // output frames the play lasts
    };
    static constexpr size_t kCommands = 64;  // a power of two
    static constexpr size_t kBlocks = 16;    // a power of two
    static constexpr size_t kBlockFrames = 4096;
    struct Block {
        uint32_t gen = 0;
        uint32_t frames = 0;
        std::array<float, 2 * kBlockFrames> data{};
    };

    VirtualCd() = default;
    uint64_t OutputFrame(uint32_t disc_frame) const;
    void SendCommand(const Command& c);
    void Request(uint32_t gen, uint32_t from, uint32_t to);
    void StopPlaying();
    void RefreshMode();

    // Decoder thread.
    void DecoderLoop();
    void DecodeSpan(uint32_t gen, uint32_t from, uint32_t to);
    bool DecodeTrack(uint32_t gen, const CdTrack& track, uint32_t from, uint64_t frames);
    bool Emit(uint32_t gen, const float* stereo, size_t frames);
    bool EmitSilence(uint32_t gen, uint64_t frames);
    bool Flush(uint32_t gen);
    bool Superseded(uint32_t gen) const;

    std::vector<CdTrack> tracks_;
    int rate_hz_ = 0;
    bool wait_for_decoder_ = false;

    // Interpreter side.
    CdMode mode_ = CdMode::kStopped;
    bool door_open_ = false;
    uint32_t position_ = 0;  // when not playing
    uint32_t from_ = 0, to_ = 0;
    uint32_t gen_ = 0;

    std::array<Command, kCommands> commands_{};
    std::atomic<uint64_t> commands_head_{0}, commands_tail_{0};

    // Decoder requests.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    bool request_active_ = false;
    uint32_t request_from_ = 0, request_to_ = 0;
    std::atomic<uint32_t> request_gen_{0};
    std::atomic<uint32_t> decoded_gen_{0};  // the decoder has sent everything of this play
    std::thread decoder_;
    std::atomic<bool> stopping_{false};

    // Blocks from the decoder to the render side.
    std::unique_ptr<std::array<Block, kBlocks>> blocks_;
    std::atomic<uint64_t> blocks_head_{0}, blocks_tail_{0};
    size_t fill_ = 0;  // decoder: frames in the block being filled

    // Render side, and what it publishes.
    bool playing_ = false;
    uint32_t render_gen_ = 0;
    uint64_t render_total_ = 0;
    uint64_t render_played_ = 0;
    size_t block_offset_ = 0;
    std::atomic<uint32_t> played_gen_{0};
    std::atomic<uint64_t> played_{0};
    std::atomic<uint32_t> ended_gen_{0};
    std::atomic<float> drive_gain_{1.0f};
};

}  // namespace korvel::platform
