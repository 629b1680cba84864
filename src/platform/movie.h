// The movie player standing in for the digital-video device: any file the FFmpeg
// libraries open (AVI with raw, RLE, Cinepak or MJPEG video and PCM or ADPCM sound, MP4,
// WebM, MPEG; sound-only files too), drawn into the host window's client framebuffer at a
// placement rectangle and heard through the audio output's movie-sound channel.
//
// Threads: with a real clock the decoding runs on a worker thread that fills a small,
// preallocated queue of frames already converted to the placement's size, and a ring of
// sound; the interpreter's thread only copies due frames into the framebuffer (Pump), so
// the program keeps running and the window keeps painting. The sound clock leads: a frame
// is due when the sound heard so far has reached it. With the headless virtual clock
// there is no worker: Pump decodes on the interpreter's thread exactly as far as the
// virtual time asks, so a given moment always shows the same frame.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace korvel::platform {

class Clock;
struct Framebuffer;

// The libraries the player stands on can be loaded (the "digital-video driver").
bool MovieLibrariesPresent();

// Where the player reads its bytes: safe to call from the worker thread.
class MovieInput {
  public:
    virtual ~MovieInput() = default;
    virtual uint64_t Size() const = 0;
    // Reads up to `size` bytes at `offset`; the number read (0 at the end), -1 on error.
    virtual int64_t ReadAt(uint64_t offset, void* dst, size_t size) = 0;
};

// The window [start, start + size) of a host file (a linked resource lies inside the
// program file). Null when the file cannot be opened.
std::unique_ptr<MovieInput> OpenMovieFile(const std::string& host_path, uint64_t start,
                                          uint64_t size);
// Bytes in memory that outlive the input.
std::unique_ptr<MovieInput> MovieMemory(const uint8_t* data, size_t size);

// Stereo float sound handed from the decoder to the render side: one producer, one
// consumer, fixed size.
class SoundRing {
  public:
    explicit SoundRing(size_t frames);  // rounded up to a power of two
    // Producer: frames that fit now, and putting them.
    size_t Space() const;
    void Push(const float* stereo, size_t frames);
    // Consumer: adds up to `frames` into `stereo` scaled by `gain`; missing frames are
    // silence. Returns the frames taken.
    size_t MixInto(float* stereo, size_t frames, float gain);
    size_t Queued() const;
    // Frames the consumer has taken since creation.
    uint64_t Taken() const { return read_.load(std::memory_order_acquire); }
    // Only while no consumer can run (the ring is not on a bus).
    void Clear() { write_.store(read_.load(std::memory_order_relaxed), std::memory_order_release); }

  private:
    std::vector<float> data_;
    size_t mask_ = 0;
    std::atomic<uint64_t> write_{0};
    std::atomic<uint64_t> read_{0};
};

// The audio output's movie-sound channel (attached to the wave line): the sum of the
// rings of the players that are playing.
class MovieSoundBus final : public MixerChannel {
  public:
    static constexpr size_t kSources = 8;
    void MixInto(float* stereo, size_t frames, float gain) override;
    bool Add(SoundRing* ring);
    // After Remove returns the render side no longer touches the ring.
    void Remove(SoundRing* ring);

  private:
    std::array<std::atomic<SoundRing*>, kSources> sources_{};
    std::atomic<int> rendering_{0};
};

struct MovieInfo {
    int width = 0;  // source size; 0 without video
    int height = 0;
    int64_t frames = 0;       // length in frames (for a sound-only file: milliseconds)
    double frame_rate = 0.0;  // frames per second (sound-only: 1000)
    bool has_video = false;
    bool has_sound = false;
    int64_t duration_ms = 0;
};

struct MovieRect {
    int left = 0, top = 0, width = 0, height = 0;
};

class MoviePlayer {
  public:
    // Opens and probes the input: null with `problem` set when the libraries are missing,
    // the data is no movie or has no stream that can be decoded.
    static std::unique_ptr<MoviePlayer> Open(std::unique_ptr<MovieInput> input,
                                             std::string& problem);
    virtual ~MoviePlayer() = default;

    virtual const MovieInfo& Info() const = 0;

    // Settings that take effect at the next Play (or Seek / Step while stopped).
    virtual void SetPlacement(const MovieRect& rect) = 0;  // client pixels
    virtual void SetVideo(bool on) = 0;
    virtual void SetSound(bool on) = 0;
    virtual void SetSkip(bool on) = 0;
    // Where the sound goes and at which rate (null: no sound output).
    virtual void SetSoundBus(MovieSoundBus* bus, int rate_hz) = 0;

    // Plays from the current position to `end` (a frame number; -1 or beyond the length:
    // to the end), timed by `clock`. `exact`: decode on the caller's thread as far as the
    // clock asks (the headless virtual clock).
    virtual void Play(const Clock& clock, bool exact, int64_t end = -1) = 0;
    virtual void Pause() = 0;
    virtual bool Playing() const = 0;
    // Stops and moves to `frame` (clamped to 0..length); its picture is shown by the next
    // Pump or Redraw.
    virtual void Seek(int64_t frame) = 0;
    // The current position in frames (length once the end was reached).
    virtual int64_t Position() const = 0;

    // On the interpreter's thread: shows the frame that is due into `fb` (marking `dirty`
    // when it drew). True once when a play has reached its end.
    virtual bool Pump(Framebuffer* fb, bool& dirty) = 0;
    // Draws the current picture again (after the window was repainted).
    virtual void Redraw(Framebuffer& fb) = 0;
};

// Copies a BGRX image into the framebuffer at (x, y), clipped; on an 8-bit framebuffer
// every pixel becomes the nearest entry of its palette (`lut` caches that mapping for the
// palette it was made for).
struct PaletteLut {
    std::array<uint32_t, 256> palette{};
    std::vector<uint8_t> map;  // 32768 entries, indexed by 5-5-5 RGB
};
void BlitBgrx(Framebuffer& fb, int x, int y, const uint8_t* pixels, int width, int height,
              size_t stride, PaletteLut& lut);

}  // namespace korvel::platform
