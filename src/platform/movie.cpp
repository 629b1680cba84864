/*
 * Plays a movie or sound through the FFmpeg libraries reached by the MovieLibs table. An input
 * hands out bytes at any offset through the AVIO callbacks. Step reads packets, decodes them,
 * converts pictures into a four-slot queue and converts sound into a SoundRing. Step is run by a
 * worker thread, or by Pump itself in exact mode. Pump, on the presenter's side, takes the frames
 * that are due, blits them and detects the end, while the ring is mixed by whoever renders the
 * MovieSoundBus. Any setter that changes what the worker reads stops the worker first, and Change
 * restarts it afterwards if it was running.
 */
#include "platform/movie.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/movie_libs.h"

namespace korvel::platform {

// ---------------------------------------------------------------------------------------
// Inputs

namespace {

// A byte window [start, start + size) of an open file, read with pread so that no shared file
// position is used; offsets are relative to start, and the input owns and closes the descriptor.
class FileWindowInput final : public MovieInput {
  public:
    FileWindowInput(int fd, uint64_t start, uint64_t size) : fd_(fd), start_(start), size_(size) {}
    ~FileWindowInput() override { ::close(fd_); }
    uint64_t Size() const override { return size_; }
    // Returns the bytes read, 0 at or past the window's end and -1 on error; a read is cut at the
    // window's end, e.g. size_ 100, offset 90, 32 asked: 10 bytes are read from start_ + 90.
    int64_t ReadAt(uint64_t offset, void* dst, size_t size) override {
        if (offset >= size_) return 0;
        size = static_cast<size_t>(std::min<uint64_t>(size, size_ - offset));
        const ssize_t got = ::pread(fd_, dst, size, static_cast<off_t>(start_ + offset));
        return got < 0 ? -1 : got;
    }

  private:
    int fd_;
    uint64_t start_, size_;
};

// Does not own the bytes: they must stay valid for as long as the input is used.
class MemoryInput final : public MovieInput {
  public:
    MemoryInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t Size() const override { return size_; }
    int64_t ReadAt(uint64_t offset, void* dst, size_t size) override {
        if (offset >= size_) return 0;
        // offset is below size_ here, so the cast to size_t cannot lose bits.
        size = std::min<size_t>(size, size_ - static_cast<size_t>(offset));
        std::memcpy(dst, data_ + offset, size);
        return static_cast<int64_t>(size);
    }

  private:
    const uint8_t* data_;
    size_t size_;
};

}  // namespace

// Gives null only when the file cannot be opened read-only; the returned input owns the
// descriptor.
std::unique_ptr<MovieInput> OpenMovieFile(const std::string& host_path, uint64_t start,
                                          uint64_t size) {
    const int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<FileWindowInput>(fd, start, size);
}

// The input keeps only the pointer, so the caller's buffer must outlive it.
std::unique_ptr<MovieInput> MovieMemory(const uint8_t* data, size_t size) {
    return std::make_unique<MemoryInput>(data, size);
}

// ---------------------------------------------------------------------------------------
// Sound

SoundRing::SoundRing(size_t frames) {
    // The capacity is rounded up to a power of two so that a running count maps to its place with
    // a mask: 1000 frames become 1024, and 1 << 16 stays as it is; each frame holds two floats,
    // left and right.
    size_t n = 1;
    while (n < frames)
        n <<= 1;
    data_.assign(2 * n, 0.0f);
    mask_ = n - 1;
}

size_t SoundRing::Space() const {
    // Capacity minus what is queued; Push must never be given more than this.
    return mask_ + 1 - Queued();
}

size_t SoundRing::Queued() const {
    // write_ and read_ are running 64-bit frame counts that are only masked when indexing, so
    // their difference is the number of frames queued, even after the ring has wrapped many times.
    return static_cast<size_t>(write_.load(std::memory_order_acquire) -
                               read_.load(std::memory_order_acquire));
}

void SoundRing::Push(const float* stereo, size_t frames) {
    // Only the producer writes write_, so a relaxed load is enough here.
    uint64_t w = write_.load(std::memory_order_relaxed);
    for (size_t i = 0; i < frames; ++i, ++w) {
        const size_t at = 2 * static_cast<size_t>(w & mask_);
        data_[at] = stereo[2 * i];
        data_[at + 1] = stereo[2 * i + 1];
    }
    // The release store publishes the samples written above before the reader can see the new
    // count.
    write_.store(w, std::memory_order_release);
}

// Adds at most frames queued frames into stereo, scaled by gain, rather than overwriting it; when
// fewer are queued, the rest of the output is left as it was, and the count mixed is returned.
size_t SoundRing::MixInto(float* stereo, size_t frames, float gain) {
    const uint64_t w = write_.load(std::memory_order_acquire);
    uint64_t r = read_.load(std::memory_order_relaxed);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(frames, w - r));
    for (size_t i = 0; i < n; ++i, ++r) {
        const size_t at = 2 * static_cast<size_t>(r & mask_);
        stereo[2 * i] += data_[at] * gain;
        stereo[2 * i + 1] += data_[at + 1] * gain;
    }
    read_.store(r, std::memory_order_release);
    return n;
}

void MovieSoundBus::MixInto(float* stereo, size_t frames, float gain) {
    // The flag stays raised for the whole pass over the slots so that Remove can wait until no
    // render is still holding a ring it has taken off.
    rendering_.store(1, std::memory_order_seq_cst);
    for (auto& slot : sources_) {
        if (SoundRing* ring = slot.load(std::memory_order_seq_cst))
            ring->MixInto(stereo, frames, gain);
    }
    rendering_.store(0, std::memory_order_seq_cst);
}

// Gives true when the ring is already on the bus or has been put into an empty slot, and false
// when every slot is taken.
bool MovieSoundBus::Add(SoundRing* ring) {
    for (auto& slot : sources_) {
        if (slot.load(std::memory_order_relaxed) == ring) return true;
    }
    for (auto& slot : sources_) {
        SoundRing* expected = nullptr;
        // The compare-exchange only fills a slot that is still empty, so two concurrent Adds
        // cannot put their rings into the same slot.
        if (slot.compare_exchange_strong(expected, ring, std::memory_order_seq_cst)) return true;
    }
    return false;
}

void MovieSoundBus::Remove(SoundRing* ring) {
    bool found = false;
    for (auto& slot : sources_) {
        SoundRing* expected = ring;
        // Every slot holding the ring is cleared, so a ring that somehow sits in two slots is
        // removed from both.
        if (slot.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst))
            found = true;
    }
    if (!found) return;
    // A render that loaded the ring before it was taken off may still be reading it.
    while (rendering_.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
}

// ---------------------------------------------------------------------------------------
// Drawing

namespace {

// Squared RGB distance against all 256 entries, read as 0x00RRGGBB; on a tie the lower index wins,
// and an exact match ends the search early.
uint8_t Nearest(const std::array<uint32_t, 256>& palette, int r, int g, int b) {
    int best = 0;
    int best_d = INT32_MAX;
    for (int i = 0; i < 256; ++i) {
        const uint32_t c = palette[static_cast<size_t>(i)];
        const int dr = static_cast<int>((c >> 16) & 0xFF) - r;
        const int dg = static_cast<int>((c >> 8) & 0xFF) - g;
        const int db = static_cast<int>(c & 0xFF) - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < best_d) {
            best_d = d;
            best = i;
            if (d == 0) break;
        }
    }
    return static_cast<uint8_t>(best);
}

void PrepareLut(const Framebuffer& fb, PaletteLut& lut) {
    // The 32768-entry table is rebuilt only when the framebuffer's palette differs from the one it
    // was made for.
    if (!lut.map.empty() && lut.palette == fb.palette) return;
    lut.palette = fb.palette;
    lut.map.resize(32768);
    for (int i = 0; i < 32768; ++i) {
        // Each 5-bit level is stretched to 0..255, e.g. 31 gives 255 and 16 gives 16 * 255 / 31 =
        // 131.
        const int r = ((i >> 10) & 31) * 255 / 31;
        const int g = ((i >> 5) & 31) * 255 / 31;
        const int b = (i & 31) * 255 / 31;
        lut.map[static_cast<size_t>(i)] = Nearest(lut.palette, r, g, b);
    }
}

}  // namespace

// Clips the source rectangle to the framebuffer. At 32 bits per pixel the BGRX rows are copied as
// they are; any other depth is written one byte per pixel, as the palette index of the nearest
// colour.
void BlitBgrx(Framebuffer& fb, int x, int y, const uint8_t* pixels, int width, int height,
              size_t stride, PaletteLut& lut) {
    // E.g. x -10, width 100 and a framebuffer 64 wide give x0 0 and x1 64, and each row's copy
    // starts at source column 10.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + width, fb.width), y1 = std::min(y + height, fb.height);
    if (x0 >= x1 || y0 >= y1) return;
    const size_t n = static_cast<size_t>(x1 - x0);
    if (fb.bits_per_pixel == 32) {
        for (int row = y0; row < y1; ++row) {
            const uint8_t* src =
                pixels + static_cast<size_t>(row - y) * stride + static_cast<size_t>(x0 - x) * 4;
            std::memcpy(fb.Row(row) + static_cast<size_t>(x0) * 4, src, n * 4);
        }
        return;
    }
    PrepareLut(fb, lut);
    const uint8_t* map = lut.map.data();
    for (int row = y0; row < y1; ++row) {
        const uint8_t* src =
            pixels + static_cast<size_t>(row - y) * stride + static_cast<size_t>(x0 - x) * 4;
        uint8_t* dst = fb.Row(row) + x0;
        for (size_t i = 0; i < n; ++i, src += 4) {
            // In BGRX the bytes are blue, green and red, so the top five bits of red, green and
            // blue form the table index r << 10 | g << 5 | b.
            dst[i] = map[((src[2] >> 3) << 10) | ((src[1] >> 3) << 5) | (src[0] >> 3)];
        }
    }
}

// ---------------------------------------------------------------------------------------
// The player

namespace {

// Depth of the picture queue between the decoder and the presenter; a fuller queue blocks the
// decoder.
constexpr size_t kSlots = 4;
constexpr int kMaxSide = 4096;  // a larger placement is cut to this size
// Source pictures up to 4096 x 4096; a larger size read from a damaged header would have
// every conversion buffer sized for it.
constexpr int64_t kMaxSourcePixels = int64_t{4096} * 4096;
// Either side may reach 8192 while the area stays within kMaxSourcePixels, e.g. 8192 x 2048, but
// not 8192 x 4096.
constexpr int kMaxSourceSide = 8192;
constexpr double kSoundAheadSeconds = 0.1;  // what an exact pump keeps queued
constexpr double kClockSlackSeconds = 0.3;  // the picture never waits longer for sound
// The size of the AVIO buffer given to the demuxer for reading the input.
constexpr size_t kIoBufferSize = 32768;

// What a wave device plays; a rate of a few hertz would also make the resampler's
// filters enormous.
constexpr int kMaxSoundChannels = 16;
bool PlayableSound(int rate_hz, int channels) {
    return rate_hz >= kMinPcmRateHz && rate_hz <= kMaxPcmRateHz && channels > 0 &&
           channels <= kMaxSoundChannels;
}

bool PlayablePicture(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxSourceSide && height <= kMaxSourceSide &&
           int64_t{width} * height <= kMaxSourcePixels;
}

// Callbacks given to AVIO, with the player as their opaque pointer.
int ReadPacket(void* opaque, uint8_t* buf, int size);
int64_t SeekInput(void* opaque, int64_t offset, int whence);

// While the worker runs, the decoding members belong to it. The presenter touches only the slot
// queue, shown_ and the timing members, and the queue is handed over through head_ and tail_.
class FfMoviePlayer final : public MoviePlayer {
  public:
    FfMoviePlayer(const MovieLibs& libs, std::unique_ptr<MovieInput> input)
        : L(libs), input_(std::move(input)), ring_(1 << 16) {}
    ~FfMoviePlayer() override;

    // Must succeed before the player is used; on failure problem says why, and the destructor
    // frees whatever was made.
    bool Init(std::string& problem);

    const MovieInfo& Info() const override { return info_; }
    void SetPlacement(const MovieRect& rect) override;
    // The worker reads these: it pauses while one changes.
    void SetVideo(bool on) override {
        Change([&] { video_on_ = on; });
    }
    void SetSound(bool on) override {
        Change([&] {
            if (!on && playing_ && sound_clock_) {
                // From now on the clock alone times the pictures, from where they are.
                base_position_ = Due();
                base_counter_ = clock_->Counter();
                sound_clock_ = false;
            }
            sound_on_ = on;
            if (!on) Unhear();
            if (on && playing_) Hear();
        });
    }
    void SetSkip(bool on) override {
        Change([&] { skip_ = on; });
    }
    // Unlike Change, this leaves the worker stopped. A new rate frees the resampler, so the next
    // sound frame builds one for that rate.
    void SetSoundBus(MovieSoundBus* bus, int rate_hz) override {
        StopWorker();
        Unhear();
        bus_ = bus;
        if (rate_hz != rate_hz_) {
            rate_hz_ = rate_hz;
            L.resample_free(&swr_);
        }
    }
    void Play(const Clock& clock, bool exact, int64_t end) override;
    void Pause() override;
    bool Playing() const override { return playing_; }
    void Seek(int64_t frame) override;
    int64_t Position() const override;
    bool Pump(Framebuffer* fb, bool& dirty) override;
    void Redraw(Framebuffer& fb) override;

    // AVIO callbacks.
    int Read(uint8_t* buf, int size);
    int64_t SeekIo(int64_t offset, int whence);

  private:
    // kProgress means work was done; kBlocked means the queue or the ring is full until the
    // presenter takes from it; kEnd means the data is read and both decoders are drained.
    enum class StepResult { kProgress, kBlocked, kEnd };

    template <class F>
    void Change(F&& change) {
        // The worker is restarted only if it was running before, so a change made while paused
        // starts nothing.
        const bool running = worker_.joinable();
        StopWorker();
        change();
        if (running) StartWorker();
    }

    StepResult Step();
    bool ReceiveVideo();
    bool ReceiveAudio();
    bool StoreVideo();  // the pending frame into a free slot
    void PushStage();
    void StartWorker();
    void StopWorker();
    void WorkerLoop();
    void Hear();
    void Unhear();
    bool SoundActive() const {
        return sound_on_ && info_.has_sound && bus_ && rate_hz_ > 0 && adec_;
    }
    double Elapsed() const;
    // The position in frames (milliseconds for a sound on its own), as a fraction: e.g. base 100
    // after 2 s at 25 frames a second gives 150.
    double Due() const { return base_position_ + Elapsed() * info_.frame_rate; }
    // Takes the ready frames that are due; shows the last one taken.
    bool ConsumeDue(double due, bool latest_only, Framebuffer* fb);
    void Show(Framebuffer& fb);
    void ResetDecoding();
    // frames itself is allowed: it is the position at the end.
    int64_t ClampFrame(int64_t f) const { return std::clamp<int64_t>(f, 0, info_.frames); }

    const MovieLibs& L;
    std::unique_ptr<MovieInput> input_;
    // The position the AVIO callbacks read from; only Read and SeekIo move it.
    uint64_t io_pos_ = 0;
    AVIOContext* avio_ = nullptr;
    AVFormatContext* fmt_ = nullptr;
    int vstream_ = -1, astream_ = -1;
    AVCodecContext* vdec_ = nullptr;
    AVCodecContext* adec_ = nullptr;
    AVPacket* pkt_ = nullptr;
    AVFrame* vframe_ = nullptr;
    AVFrame* aframe_ = nullptr;
    SwsContext* sws_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVRational vtb_{1, 1}, atb_{1, 1};
    // The streams' start timestamps, subtracted before any time is turned into seconds.
    int64_t vstart_ = 0, astart_ = 0;
    MovieInfo info_;

    MovieRect place_;
    bool video_on_ = true, sound_on_ = true, skip_ = false;
    MovieSoundBus* bus_ = nullptr;
    int rate_hz_ = 0;
    // Whether ring_ is on bus_ now, so that Unhear removes it only once.
    bool on_bus_ = false;

    // Decoding (the worker's while it runs).
    bool pending_video_ = false;
    int64_t pending_index_ = 0;
    // The index given to a picture that has no timestamp: one past the previous picture.
    int64_t next_video_index_ = 0;
    int64_t drop_before_ = 0;  // frames before this one are not wanted (after a seek)
    bool read_eof_ = false, vdone_ = false, adone_ = false;
    std::atomic<bool> decoded_all_{false};  // read by the presenter
    std::vector<float> stage_;
    size_t stage_pos_ = 0, stage_len_ = 0;
    SoundRing ring_;

    struct Slot {
        std::vector<uint8_t> pixels;
        int64_t frame = 0;
    };
    // head_ - tail_ slots are ready, never more than kSlots. The decoder fills slot head_ % kSlots
    // before publishing head_, and the presenter takes slot tail_ % kSlots before publishing
    // tail_.
    std::array<Slot, kSlots> slots_;
    std::atomic<uint64_t> head_{0};  // written by the decoder
    std::atomic<uint64_t> tail_{0};  // written by the presenter
    // Swapped with a slot's buffer when a frame is taken, so a picture is never copied; all the
    // buffers are out_w_ * out_h_ * 4 bytes.
    std::vector<uint8_t> shown_;     // the picture on screen
    int64_t shown_frame_ = -1;
    bool show_pending_ = false;  // a seek's picture is owed
    int out_w_ = 0, out_h_ = 0;
    PaletteLut lut_;

    // Timing.
    const Clock* clock_ = nullptr;
    bool exact_ = false;
    bool playing_ = false;
    int64_t end_ = 0;
    double base_position_ = 0.0;  // frames, at the start of the play
    uint64_t base_counter_ = 0;
    // The ring's taken count at the start of the play, so that Elapsed counts only the sound heard
    // since then.
    uint64_t base_taken_ = 0;
    // While set, the sound heard paces the pictures instead of the clock alone.
    bool sound_clock_ = false;
    int64_t position_ = 0;  // while stopped

    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

int ReadPacket(void* opaque, uint8_t* buf, int size) {
    return static_cast<FfMoviePlayer*>(opaque)->Read(buf, size);
}

int64_t SeekInput(void* opaque, int64_t offset, int whence) {
    return static_cast<FfMoviePlayer*>(opaque)->SeekIo(offset, whence);
}

// Advances io_pos_ by what was read; an empty read reports AVERROR_EOF and a failed one
// AVERROR(EIO).
int FfMoviePlayer::Read(uint8_t* buf, int size) {
    if (size <= 0) return 0;
    const int64_t got = input_->ReadAt(io_pos_, buf, static_cast<size_t>(size));
    if (got < 0) return AVERROR(EIO);
    if (got == 0) return AVERROR_EOF;
    io_pos_ += static_cast<uint64_t>(got);
    return static_cast<int>(got);
}

int64_t FfMoviePlayer::SeekIo(int64_t offset, int whence) {
    const int64_t size = static_cast<int64_t>(input_->Size());
    int64_t at = 0;
    // The AVSEEK_FORCE bit is ignored; AVSEEK_SIZE asks only for the size and does not move the
    // position.
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            at = offset;
            break;
        case SEEK_CUR:
            at = static_cast<int64_t>(io_pos_) + offset;
            break;
        case SEEK_END:
            at = size + offset;
            break;
        default:
            return -1;
    }
    // Only a negative position is refused; one past the end is kept, and reading there reports the
    // end.
    if (at < 0) return -1;
    io_pos_ = static_cast<uint64_t>(at);
    return at;
}

// Gives null when the decoder is missing or fails to set up, freeing the context it made.
AVCodecContext* OpenDecoder(const MovieLibs& L, AVStream* st) {
    const AVCodec* codec = L.find_decoder(st->codecpar->codec_id);
    if (!codec) return nullptr;
    AVCodecContext* ctx = L.alloc_context3(codec);
    if (!ctx) return nullptr;
    // One thread: the worker is the movie's own thread already, and frames stay in order.
    ctx->thread_count = 1;
    if (L.parameters_to_context(ctx, st->codecpar) < 0 || L.open2(ctx, codec, nullptr) < 0) {
        L.free_context(&ctx);
        return nullptr;
    }
    return ctx;
}

bool FfMoviePlayer::Init(std::string& problem) {
    auto* buffer = static_cast<uint8_t*>(L.malloc(kIoBufferSize));
    if (!buffer) {
        problem = "out of memory";
        return false;
    }
    // Write flag 0 and no write callback: the input is only read.
    avio_ = L.io_alloc_context(buffer, kIoBufferSize, 0, this, ReadPacket, nullptr, SeekInput);
    if (!avio_) {
        L.free(buffer);
        problem = "out of memory";
        return false;
    }
    fmt_ = L.format_alloc_context();
    if (!fmt_) {
        problem = "out of memory";
        return false;
    }
    fmt_->pb = avio_;
    fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (L.open_input(&fmt_, nullptr, nullptr, nullptr) < 0) {
        fmt_ = nullptr;  // freed by the failed open
        problem = "not a movie";
        return false;
    }
    if (L.find_stream_info(fmt_, nullptr) < 0) {
        problem = "cannot read the streams";
        return false;
    }
    // A negative result means there is no stream of that kind.
    vstream_ = L.find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    astream_ = L.find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (vstream_ >= 0) {
        AVStream* st = fmt_->streams[vstream_];
        vdec_ = OpenDecoder(L, st);
        // A picture whose size is out of bounds drops only the video stream; the movie may still
        // play its sound.
        if (!vdec_ || !PlayablePicture(st->codecpar->width, st->codecpar->height)) {
            if (vdec_) L.free_context(&vdec_);
            vstream_ = -1;
        }
    }
    if (astream_ >= 0) {
        adec_ = OpenDecoder(L, fmt_->streams[astream_]);
        if (!adec_ || !PlayableSound(adec_->sample_rate, adec_->ch_layout.nb_channels)) {
            if (adec_) L.free_context(&adec_);
            astream_ = -1;
        }
    }
    if (vstream_ < 0 && astream_ < 0) {
        problem = "no stream that can be played";
        return false;
    }
    pkt_ = L.packet_alloc();
    vframe_ = L.frame_alloc();
    aframe_ = L.frame_alloc();
    if (!pkt_ || !vframe_ || !aframe_) {
        problem = "out of memory";
        return false;
    }

    // Prefers the stream's own duration, then the container's, and otherwise 0 when neither is
    // known.
    const auto seconds = [&](AVStream* st) {
        if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
            return static_cast<double>(st->duration) * av_q2d(st->time_base);
        if (fmt_->duration > 0 && fmt_->duration != AV_NOPTS_VALUE)
            return static_cast<double>(fmt_->duration) / AV_TIME_BASE;
        return 0.0;
    };
    if (vstream_ >= 0) {
        AVStream* st = fmt_->streams[vstream_];
        vtb_ = st->time_base;
        vstart_ = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
        info_.has_video = true;
        info_.width = st->codecpar->width;
        info_.height = st->codecpar->height;
        AVRational rate = st->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
        info_.frame_rate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
        // The negated test also rejects a NaN rate and keeps the rate below 1000.
        if (!(info_.frame_rate > 0.0 && info_.frame_rate < 1000.0)) info_.frame_rate = 25.0;
        const double length = seconds(st);
        info_.duration_ms = static_cast<int64_t>(length * 1000.0);
        // Without a frame count the length is estimated, e.g. 10 s at 29.97 frames a second rounds
        // 299.7 to 300 frames.
        info_.frames = st->nb_frames > 0
                           ? st->nb_frames
                           : static_cast<int64_t>(std::llround(length * info_.frame_rate));
    }
    if (astream_ >= 0) {
        AVStream* st = fmt_->streams[astream_];
        atb_ = st->time_base;
        astart_ = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
        info_.has_sound = true;
        if (!info_.has_video) {
            // A sound on its own counts in milliseconds.
            info_.frame_rate = 1000.0;
            info_.duration_ms = static_cast<int64_t>(seconds(st) * 1000.0);
            info_.frames = info_.duration_ms;
        }
    }
    // 0 means the length is unknown; Play then treats the data's end as the movie's end.
    info_.frames = std::clamp<int64_t>(info_.frames, 0, INT32_MAX);
    vdone_ = vdec_ == nullptr;
    adone_ = adec_ == nullptr;
    // The movie is first placed at its own size at the top left.
    SetPlacement(MovieRect{0, 0, info_.width, info_.height});
    if (vdec_) {
        // The first picture proves the data decodes, and hands the decoder what some
        // formats send only once at the start (an AVI's palette), which a seek would skip.
        for (int guard = 0; guard < 100000 && !pending_video_; ++guard) {
            if (Step() == StepResult::kEnd) break;
        }
        if (!pending_video_) {
            problem = "no picture can be decoded";
            return false;
        }
        // Seek rewinds and resets the decoding, discarding the picture found; show_pending_ is
        // cleared so that opening owes no picture until the first seek or play.
        Seek(0);
        show_pending_ = false;
    }
    return true;
}

FfMoviePlayer::~FfMoviePlayer() {
    // The worker is stopped and the ring is taken off the bus before anything they use is freed.
    StopWorker();
    Unhear();
    if (sws_) L.scale_free(sws_);
    if (swr_) L.resample_free(&swr_);
    if (vdec_) L.free_context(&vdec_);
    if (adec_) L.free_context(&adec_);
    if (pkt_) L.packet_free(&pkt_);
    if (vframe_) L.frame_free(&vframe_);
    if (aframe_) L.frame_free(&aframe_);
    if (fmt_) L.close_input(&fmt_);
    if (avio_) {
        // The buffer is taken from the context, because AVIO may have replaced the one given to it
        // in Init.
        L.free(avio_->buffer);
        L.io_context_free(&avio_);
    }
}

void FfMoviePlayer::SetPlacement(const MovieRect& rect) {
    const bool running = worker_.joinable();
    StopWorker();
    place_ = rect;
    // Sides are limited to 0..4096; a size of zero leaves nothing drawn.
    const int w = std::clamp(rect.width, 0, kMaxSide);
    const int h = std::clamp(rect.height, 0, kMaxSide);
    if (w == out_w_ && h == out_h_) {
        // Only moved: the frames in the queue still fit.
        if (running) StartWorker();
        return;
    }
    out_w_ = w;
    out_h_ = h;
    // A resize reallocates every slot and shown_, empties the queue and, when a picture was shown
    // or is still pending, seeks back to it so that it is decoded again at the new size.
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    for (Slot& s : slots_)
        s.pixels.assign(bytes, 0);
    // Frames converted for the old size are of no use; the picture is decoded again.
    head_.store(0);
    tail_.store(0);
    if (shown_frame_ >= 0 || pending_video_) {
        // Before anything has been shown, as while Init still holds its first picture, the stopped
        // position is used.
        const int64_t at = shown_frame_ >= 0 ? shown_frame_ : position_;
        shown_.assign(bytes, 0);
        shown_frame_ = -1;
        if (info_.has_video) Seek(at);
    } else {
        shown_.assign(bytes, 0);
    }
}

// Forgets everything decoded and queued, flushes both decoders, and frees the resampler so no
// delayed samples from before a seek come out after it.
void FfMoviePlayer::ResetDecoding() {
    pending_video_ = false;
    read_eof_ = false;
    decoded_all_.store(false);
    vdone_ = vdec_ == nullptr;
    adone_ = adec_ == nullptr;
    stage_pos_ = stage_len_ = 0;
    ring_.Clear();
    head_.store(0);
    tail_.store(0);
    if (vdec_) L.flush_buffers(vdec_);
    if (adec_) L.flush_buffers(adec_);
    if (swr_) L.resample_free(&swr_);
}

void FfMoviePlayer::Seek(int64_t frame) {
    StopWorker();
    Unhear();
    playing_ = false;
    frame = ClampFrame(frame);
    const int stream = vstream_ >= 0 ? vstream_ : astream_;
    const AVRational tb = vstream_ >= 0 ? vtb_ : atb_;
    const int64_t start = vstream_ >= 0 ? vstart_ : astart_;
    const double seconds = static_cast<double>(frame) / info_.frame_rate;
    // E.g. frame 50 at 25 frames a second is 2 s; with a time base of 1/90000 that is start +
    // 180000.
    const int64_t ts = start + static_cast<int64_t>(seconds / av_q2d(tb));
    // A backward seek lands on a key frame at or before the target, and the pictures before
    // drop_before_ are then decoded but dropped; if the seek fails, the start is used.
    if (L.seek_frame(fmt_, stream, ts, AVSEEK_FLAG_BACKWARD) < 0)
        L.seek_frame(fmt_, stream, start, AVSEEK_FLAG_BACKWARD);
    ResetDecoding();
    next_video_index_ = 0;
    // At the end the last picture is the one to show.
    drop_before_ =
        info_.has_video ? std::min(frame, std::max<int64_t>(info_.frames - 1, 0)) : frame;
    position_ = frame;
    show_pending_ = info_.has_video;
}

// ---------------------------------------------------------------------------------------
// Decoding steps

bool FfMoviePlayer::StoreVideo() {
    const uint64_t head = head_.load(std::memory_order_relaxed);
    // A full queue gives false, which Step reports as kBlocked.
    if (head - tail_.load(std::memory_order_acquire) >= kSlots) return false;
    Slot& slot = slots_[head % kSlots];
    // With no output size the slot is still published, with its index, so that timing and the end
    // go on without pixels.
    if (out_w_ > 0 && out_h_ > 0) {
        // The conversion context is reused as long as the sizes and the format stay the same.
        sws_ = L.scale_context(sws_, vframe_->width, vframe_->height,
                               static_cast<AVPixelFormat>(vframe_->format), out_w_, out_h_,
                               AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (sws_) {
            uint8_t* dst[4] = {slot.pixels.data(), nullptr, nullptr, nullptr};
            int dst_stride[4] = {out_w_ * 4, 0, 0, 0};
            L.scale(sws_, vframe_->data, vframe_->linesize, 0, vframe_->height, dst, dst_stride);
        }
    }
    slot.frame = pending_index_;
    L.frame_unref(vframe_);
    pending_video_ = false;
    head_.store(head + 1, std::memory_order_release);
    return true;
}

bool FfMoviePlayer::ReceiveVideo() {
    // False when the decoder has no picture ready, because it needs more packets or has been
    // drained.
    if (L.receive_frame(vdec_, vframe_) < 0) return false;
    const int64_t ts = vframe_->best_effort_timestamp;
    int64_t index = next_video_index_;
    if (ts != AV_NOPTS_VALUE)
        index = std::llround(static_cast<double>(ts - vstart_) * av_q2d(vtb_) * info_.frame_rate);
    next_video_index_ = index + 1;
    // Pictures before a seek's target, and with "skip" those already too late, are
    // dropped without being converted.
    bool drop = index < drop_before_ || !PlayablePicture(vframe_->width, vframe_->height);
    // A picture is late once its own interval has passed: e.g. with Due() 10.3, index 8 is dropped
    // (9 < 10) and index 9 is kept.
    if (!drop && playing_ && skip_ && !exact_ && index + 1 < static_cast<int64_t>(Due()))
        drop = true;
    // With the video off, only a seek's owed picture is kept.
    if (!video_on_ && !show_pending_) drop = true;
    if (drop) {
        L.frame_unref(vframe_);
        return true;
    }
    pending_video_ = true;
    pending_index_ = index;
    return true;
}

bool FfMoviePlayer::ReceiveAudio() {
    // Frames are dropped while sound is inactive, when they are empty, or when their rate or
    // channel count is out of bounds; the resampler is made from the first kept frame and converts
    // to interleaved stereo float at rate_hz_.
    if (L.receive_frame(adec_, aframe_) < 0) return false;
    if (!SoundActive() || aframe_->nb_samples <= 0 ||
        !PlayableSound(aframe_->sample_rate, aframe_->ch_layout.nb_channels)) {
        L.frame_unref(aframe_);
        return true;
    }
    if (aframe_->best_effort_timestamp != AV_NOPTS_VALUE) {
        const double t =
            static_cast<double>(aframe_->best_effort_timestamp - astart_) * av_q2d(atb_);
        const double length = static_cast<double>(aframe_->nb_samples) / aframe_->sample_rate;
        // E.g. after a seek to frame 50 at 25 frames a second, a frame at 1.9 s lasting 0.05 s
        // ends at 1.95 s, before 2 s, and is dropped.
        if ((t + length) * info_.frame_rate < static_cast<double>(drop_before_)) {
            L.frame_unref(aframe_);
            return true;
        }
    }
    if (!swr_) {
        AVChannelLayout out{};
        L.channel_layout_default(&out, 2);
        AVChannelLayout in{};
        // Only a layout of named channels is taken as it is; any other (a bare count) gets
        // the usual layout for that many channels.
        if (aframe_->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
            in = aframe_->ch_layout;
        else
            L.channel_layout_default(&in, aframe_->ch_layout.nb_channels);
        const int ok = L.resample_alloc(&swr_, &out, AV_SAMPLE_FMT_FLT, rate_hz_, &in,
                                        static_cast<AVSampleFormat>(aframe_->format),
                                        aframe_->sample_rate, 0, nullptr);
        if (ok < 0 || L.resample_init(swr_) < 0) {
            L.resample_free(&swr_);
            L.frame_unref(aframe_);
            return true;
        }
    }
    // The expected output plus 256 frames of margin, e.g. 1024 samples from 44100 Hz to 48000 Hz:
    // 1114 + 256 = 1370.
    const int64_t room =
        static_cast<int64_t>(aframe_->nb_samples) * rate_hz_ / std::max(aframe_->sample_rate, 1) +
        256;
    // stage_ only grows and holds two floats per frame.
    if (stage_.size() < static_cast<size_t>(room) * 2) stage_.resize(static_cast<size_t>(room) * 2);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(stage_.data())};
    const int got = L.resample_convert(swr_, out, static_cast<int>(room),
                                       const_cast<const uint8_t**>(aframe_->extended_data),
                                       aframe_->nb_samples);
    L.frame_unref(aframe_);
    stage_pos_ = 0;
    // A failed conversion leaves nothing staged, so the frame is lost without stopping playback.
    stage_len_ = got > 0 ? static_cast<size_t>(got) : 0;
    return true;
}

void FfMoviePlayer::PushStage() {
    // Pushes only what fits, so Push never outruns the reader; the remainder waits in stage_ for
    // the next Step.
    const size_t n = std::min(ring_.Space(), stage_len_ - stage_pos_);
    ring_.Push(stage_.data() + 2 * stage_pos_, n);
    stage_pos_ += n;
}

FfMoviePlayer::StepResult FfMoviePlayer::Step() {
    // One unit of work per call, in this order: store the picture waiting, push staged sound, take
    // decoded frames, and only then read a packet. Output already decoded is therefore never
    // overwritten by more decoding.
    if (pending_video_) return StoreVideo() ? StepResult::kProgress : StepResult::kBlocked;
    if (stage_pos_ < stage_len_) {
        const size_t before = stage_pos_;
        PushStage();
        return stage_pos_ != before ? StepResult::kProgress : StepResult::kBlocked;
    }
    if (vdec_ && !vdone_ && ReceiveVideo()) return StepResult::kProgress;
    if (adec_ && !adone_ && ReceiveAudio()) return StepResult::kProgress;
    if (read_eof_) {
        // Both decoders were drained at the end of the data: receive reports the end.
        if (vdec_ && !vdone_) vdone_ = true;
        if (adec_ && !adone_) adone_ = true;
        if (!pending_video_ && stage_pos_ >= stage_len_)
            decoded_all_.store(true, std::memory_order_release);
        return StepResult::kEnd;
    }
    // An error and the data's end are treated alike; a null packet tells both decoders to give out
    // what they still hold.
    const int r = L.read_frame(fmt_, pkt_);
    if (r < 0) {
        read_eof_ = true;
        if (vdec_) L.send_packet(vdec_, nullptr);
        if (adec_) L.send_packet(adec_, nullptr);
        return StepResult::kProgress;
    }
    if (pkt_->stream_index == vstream_ && vdec_) {
        // A packet the decoder cannot take now is dropped: the frames it holds come out
        // on the next steps, and damaged data must not stop the movie.
        L.send_packet(vdec_, pkt_);
    } else if (pkt_->stream_index == astream_ && adec_) {
        L.send_packet(adec_, pkt_);
    }
    L.packet_unref(pkt_);
    return StepResult::kProgress;
}

void FfMoviePlayer::WorkerLoop() {
    // Waits 4 ms when blocked and 20 ms at the end; ConsumeDue's notify and StopWorker wake it
    // sooner.
    while (!stop_.load(std::memory_order_acquire)) {
        const StepResult r = Step();
        if (r == StepResult::kProgress) continue;
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(r == StepResult::kEnd ? 20 : 4),
                       [&] { return stop_.load(std::memory_order_acquire); });
    }
}

void FfMoviePlayer::StartWorker() {
    if (worker_.joinable()) return;
    stop_.store(false);
    // stop_ is reset before the thread starts, so a stop left from earlier cannot end the new loop
    // at once.
    worker_ = std::thread([this] { WorkerLoop(); });
}

void FfMoviePlayer::StopWorker() {
    if (!worker_.joinable()) return;
    {
        // Setting stop_ under the mutex keeps the worker from checking the predicate and then
        // sleeping through the notify.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true, std::memory_order_release);
    }
    wake_.notify_one();
    worker_.join();
}

void FfMoviePlayer::Hear() {
    if (on_bus_ || !SoundActive()) return;
    // on_bus_ stays false when the bus has no free slot; the movie then plays silent.
    on_bus_ = bus_->Add(&ring_);
}

void FfMoviePlayer::Unhear() {
    if (!on_bus_) return;
    bus_->Remove(&ring_);
    on_bus_ = false;
}

// ---------------------------------------------------------------------------------------
// Timing and presentation

double FfMoviePlayer::Elapsed() const {
    // Wall seconds since Play. With the sound clock it is instead the seconds of sound taken from
    // the ring, never more than 0.3 s behind the wall clock: wall 5.0 and heard 4.5 give 4.7.
    if (!clock_) return 0.0;
    const double wall = static_cast<double>(clock_->Counter() - base_counter_) /
                        static_cast<double>(clock_->CounterFrequency());
    if (!sound_clock_) return wall;
    const double heard = static_cast<double>(ring_.Taken() - base_taken_) / rate_hz_;
    return std::max(heard, wall - kClockSlackSeconds);
}

void FfMoviePlayer::Play(const Clock& clock, bool exact, int64_t end) {
    if (playing_) return;
    clock_ = &clock;
    exact_ = exact;
    // Without a known length the data's end is the movie's.
    const int64_t length = info_.frames > 0 ? info_.frames : INT64_MAX;
    // A negative end, or one past the length, plays to the length.
    end_ = end < 0 || end > length ? length : end;
    base_position_ = static_cast<double>(position_);
    base_counter_ = clock.Counter();
    base_taken_ = ring_.Taken();
    // Headless the sound follows the virtual clock anyway; with a device it leads.
    sound_clock_ = !exact && SoundActive();
    show_pending_ = false;
    playing_ = true;
    Hear();
    // In exact mode no worker runs, and Pump decodes on the caller's thread.
    if (!exact_) StartWorker();
}

void FfMoviePlayer::Pause() {
    if (!playing_) return;
    StopWorker();
    // The position is frozen where the clock was, but never past the last frame count.
    position_ = std::min<int64_t>(static_cast<int64_t>(Due()), info_.frames);
    playing_ = false;
    Unhear();
}

int64_t FfMoviePlayer::Position() const {
    if (!playing_) return position_;
    // Kept within 0..end_ while playing.
    return std::clamp<int64_t>(static_cast<int64_t>(Due()), 0, end_);
}

void FfMoviePlayer::Show(Framebuffer& fb) {
    // Nothing is drawn before a first frame has been taken or while the output size is zero.
    if (out_w_ <= 0 || out_h_ <= 0 || shown_frame_ < 0) return;
    BlitBgrx(fb, place_.left, place_.top, shown_.data(), out_w_, out_h_,
             static_cast<size_t>(out_w_) * 4, lut_);
}

void FfMoviePlayer::Redraw(Framebuffer& fb) {
    if (video_on_) Show(fb);
}

// A frame is due when its index is at most due. latest_only takes every due frame and keeps the
// newest; otherwise only one is taken per call. Gives true only when a picture was drawn to fb.
bool FfMoviePlayer::ConsumeDue(double due, bool latest_only, Framebuffer* fb) {
    uint64_t tail = tail_.load(std::memory_order_relaxed);
    const uint64_t head = head_.load(std::memory_order_acquire);
    bool took = false;
    while (tail != head) {
        Slot& slot = slots_[tail % kSlots];
        if (static_cast<double>(slot.frame) > due) break;
        shown_.swap(slot.pixels);
        shown_frame_ = slot.frame;
        ++tail;
        took = true;
        if (!latest_only) break;
    }
    if (!took) return false;
    tail_.store(tail, std::memory_order_release);
    // A slot has been freed, so a worker blocked on a full queue is woken.
    wake_.notify_one();
    if (fb && video_on_) Show(*fb);
    return fb && video_on_;
}

bool FfMoviePlayer::Pump(Framebuffer* fb, bool& dirty) {
    if (!playing_) {
        if (!show_pending_) return false;
        // A seek's picture: decoded here, the worker is not running.
        const double target = static_cast<double>(std::min(position_, info_.frames - 1));
        for (int guard = 0; guard < 100000; ++guard) {
            // Decodes only until a first frame is queued, or the data ends.
            if (head_.load() != tail_.load()) break;
            if (Step() == StepResult::kEnd) break;
        }
        show_pending_ = false;
        if (ConsumeDue(std::max(target, 0.0) + 0.5, true, fb)) dirty = true;
        // Frames decoded past the target belong to a later play.
        return false;
    }
    // The presenter never runs past the play's end.
    const double due = std::min(Due(), static_cast<double>(end_));
    if (exact_) {
        // Decode exactly as far as the virtual moment needs.
        for (int guard = 0; guard < 100000; ++guard) {
            if (ConsumeDue(due, true, fb)) dirty = true;
            const uint64_t tail = tail_.load(), head = head_.load();
            const bool future_ready =
                tail != head && static_cast<double>(slots_[(head - 1) % kSlots].frame) > due;
            const bool want_video = info_.has_video && !vdone_ && !future_ready;
            const bool want_sound =
                SoundActive() && !adone_ &&
                ring_.Queued() < static_cast<size_t>(rate_hz_ * kSoundAheadSeconds);
            if (!want_video && !want_sound) break;
            if (Step() != StepResult::kProgress) {
                if (ConsumeDue(due, true, fb)) dirty = true;
                break;
            }
        }
    } else if (ConsumeDue(due, skip_, fb)) {
        dirty = true;
    }

    // The end: the time has come, or everything decoded has been shown and heard.
    const bool no_frames = head_.load(std::memory_order_acquire) == tail_.load();
    // The time is up when due has reached the end and no queued frame comes before it.
    const bool time_up = Due() >= static_cast<double>(end_) &&
                         (no_frames || static_cast<double>(slots_[tail_.load() % kSlots].frame) >=
                                           static_cast<double>(end_));
    // A length that was only estimated may be too long: the data's end ends the play.
    const bool finished =
        time_up || (decoded_all_.load(std::memory_order_acquire) && no_frames &&
                    ring_.Queued() == 0 && Due() >= static_cast<double>(shown_frame_ + 1));
    if (!finished) return false;
    StopWorker();
    position_ = end_;
    if (end_ == INT64_MAX) {
        // The length was unknown; now it is.
        position_ = std::max<int64_t>(shown_frame_ + 1, 0);
        info_.frames = std::max(info_.frames, position_);
    }
    playing_ = false;
    Unhear();
    return true;
}

}  // namespace

// True when the movie libraries could be loaded; the reason for a failure is discarded.
bool MovieLibrariesPresent() {
    std::string problem;
    return OpenMovieLibs(problem) != nullptr;
}

std::unique_ptr<MoviePlayer> MoviePlayer::Open(std::unique_ptr<MovieInput> input,
                                               std::string& problem) {
    // The libraries are checked first, so a missing input is reported only once they have loaded.
    const MovieLibs* libs = OpenMovieLibs(problem);
    if (!libs || !input) {
        if (!input) problem = "cannot read the file";
        return nullptr;
    }
    auto player = std::make_unique<FfMoviePlayer>(*libs, std::move(input));
    if (!player->Init(problem)) return nullptr;
    return player;
}

}  // namespace korvel::platform
