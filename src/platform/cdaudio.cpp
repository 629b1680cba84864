// The virtual CD (see cdaudio.h).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libswresample/swresample.h>
}

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/cdaudio.h"
#include "platform/dynload.h"

namespace korvel::platform {

namespace {

// ---------------------------------------------------------------------------------------
// The FFmpeg libraries, opened when a run has a CD. The structures are read directly, so
// only the major versions the build's headers describe will do.

#define KORVEL_AVFORMAT_FUNCTIONS(X) \
    X(avformat_open_input)           \
    X(avformat_find_stream_info)     \
    X(av_find_best_stream) X(avformat_close_input) X(av_read_frame) X(av_seek_frame)
#define KORVEL_AVCODEC_FUNCTIONS(X)  \
    X(avcodec_alloc_context3)        \
    X(avcodec_parameters_to_context) \
    X(avcodec_open2)                 \
    X(avcodec_send_packet)           \
    X(avcodec_receive_frame)         \
    X(avcodec_free_context) X(av_packet_alloc) X(av_packet_free) X(av_packet_unref)
#define KORVEL_AVUTIL_FUNCTIONS(X) \
    X(av_frame_alloc) X(av_frame_free) X(av_channel_layout_default) X(av_log_set_level)
#define KORVEL_SWRESAMPLE_FUNCTIONS(X) X(swr_alloc_set_opts2) X(swr_init) X(swr_convert) X(swr_free)

struct Av {
#define KORVEL_SLOT(name) decltype(&::name) name = nullptr;
    KORVEL_AVFORMAT_FUNCTIONS(KORVEL_SLOT)
    KORVEL_AVCODEC_FUNCTIONS(KORVEL_SLOT)
    KORVEL_AVUTIL_FUNCTIONS(KORVEL_SLOT)
    KORVEL_SWRESAMPLE_FUNCTIONS(KORVEL_SLOT)
#undef KORVEL_SLOT
};

bool BindAv(Av& table, std::string& why) {
    static const char* const kUtil[] = {"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR)};
    static const char* const kCodec[] = {"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR)};
    static const char* const kFormat[] = {
        "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)};
    static const char* const kResample[] = {
        "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR)};
    void* util = OpenFirstLibrary(kUtil, why);
    void* codec = util ? OpenFirstLibrary(kCodec, why) : nullptr;
    void* format = codec ? OpenFirstLibrary(kFormat, why) : nullptr;
    void* resample = format ? OpenFirstLibrary(kResample, why) : nullptr;
    if (!resample) return false;
    bool complete = true;
#define KORVEL_BIND(name) complete &= BindFunction(format, #name, table.name, why);
    KORVEL_AVFORMAT_FUNCTIONS(KORVEL_BIND)
#undef KORVEL_BIND
#define KORVEL_BIND(name) complete &= BindFunction(codec, #name, table.name, why);
    KORVEL_AVCODEC_FUNCTIONS(KORVEL_BIND)
#undef KORVEL_BIND
#define KORVEL_BIND(name) complete &= BindFunction(util, #name, table.name, why);
    KORVEL_AVUTIL_FUNCTIONS(KORVEL_BIND)
#undef KORVEL_BIND
#define KORVEL_BIND(name) complete &= BindFunction(resample, #name, table.name, why);
    KORVEL_SWRESAMPLE_FUNCTIONS(KORVEL_BIND)
#undef KORVEL_BIND
    if (!complete) return false;
    // A damaged track is the program's business only through what it plays.
    table.av_log_set_level(AV_LOG_QUIET);
    return true;
}

const Av* OpenAv(std::string& problem) {
    const Av* av = OpenTableOnce<Av>(BindAv, problem);
    if (!av) problem = "CD tracks cannot be decoded: " + problem;
    return av;
}

// One track file opened for decoding to float stereo at `rate_hz`.
class TrackDecoder {
  public:
    TrackDecoder(const Av& av) : av_(av) {}
    ~TrackDecoder() {
        av_.swr_free(&swr_);
        av_.av_frame_free(&frame_);
        av_.av_packet_free(&packet_);
        av_.avcodec_free_context(&codec_);
        if (format_) av_.avformat_close_input(&format_);
    }

    // Opens the file's best audio stream; `rate_hz` 0 only reads the length.
    bool Open(const std::string& path, int rate_hz) {
        if (av_.avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0) return false;
        if (av_.avformat_find_stream_info(format_, nullptr) < 0) return false;
        const AVCodec* decoder = nullptr;
        stream_ = av_.av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (stream_ < 0 || !decoder) return false;
        if (rate_hz == 0) return true;
        codec_ = av_.avcodec_alloc_context3(decoder);
        if (!codec_ ||
            av_.avcodec_parameters_to_context(codec_, format_->streams[stream_]->codecpar) < 0 ||
            av_.avcodec_open2(codec_, decoder, nullptr) < 0)
            return false;
        packet_ = av_.av_packet_alloc();
        frame_ = av_.av_frame_alloc();
        rate_hz_ = rate_hz;
        return packet_ && frame_;
    }

    // Length in seconds (0 when the container does not say).
    double LengthSeconds() const {
        if (format_->duration > 0) return static_cast<double>(format_->duration) / AV_TIME_BASE;
        const AVStream* s = format_->streams[stream_];
        return s->duration > 0 ? static_cast<double>(s->duration) * Seconds(s->time_base) : 0;
    }

    // Moves to `seconds` into the track; the frames decoded next that lie before it are
    // dropped by Next.
    void SeekTo(double seconds) {
        skip_until_ = seconds;
        if (seconds <= 0) return;
        const double unit = Seconds(format_->streams[stream_]->time_base);
        if (unit > 0)
            av_.av_seek_frame(format_, stream_, static_cast<int64_t>(seconds / unit),
                              AVSEEK_FLAG_BACKWARD);
    }

    // The next piece of converted sound (interleaved stereo); false at the end.
    bool Next(std::vector<float>& out) {
        out.clear();
        while (true) {
            const int r = av_.avcodec_receive_frame(codec_, frame_);
            if (r == 0) {
                Convert(out);
                if (!out.empty()) return true;
                continue;
            }
            if (r == AVERROR_EOF) return false;
            if (r != AVERROR(EAGAIN)) return false;
            if (at_end_) return false;
            if (av_.av_read_frame(format_, packet_) < 0) {
                at_end_ = true;
                av_.avcodec_send_packet(codec_, nullptr);
                continue;
            }
            if (packet_->stream_index == stream_) av_.avcodec_send_packet(codec_, packet_);
            av_.av_packet_unref(packet_);
        }
    }

  private:
    // A time base as seconds per tick (0 for one a damaged file gives as 0/0).
    static double Seconds(AVRational r) {
        return r.num > 0 && r.den > 0 ? static_cast<double>(r.num) / r.den : 0;
    }

    // The converter for the current frame's layout; a stream may change its layout on
    // the way, and a converter reading planes the frame does not have would read past it.
    bool Converter() {
        const int channels = frame_->ch_layout.nb_channels;
        if (swr_ && frame_->format == in_format_ && frame_->sample_rate == in_rate_ &&
            channels == in_channels_)
            return true;
        av_.swr_free(&swr_);
        // Rates no sound device plays are a damaged header; the converter would spend
        // seconds building its filter for one (the track is then silent).
        if (frame_->sample_rate < kMinPcmRateHz || frame_->sample_rate > kMaxPcmRateHz ||
            channels <= 0)
            return false;
        AVChannelLayout in = frame_->ch_layout;
        // A layout without a channel mask (order unknown, or custom) is taken as the usual
        // one for its number of channels.
        if (in.order != AV_CHANNEL_ORDER_NATIVE) av_.av_channel_layout_default(&in, channels);
        AVChannelLayout stereo{};
        av_.av_channel_layout_default(&stereo, 2);
        if (av_.swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_FLT, rate_hz_, &in,
                                    static_cast<AVSampleFormat>(frame_->format),
                                    frame_->sample_rate, 0, nullptr) < 0 ||
            av_.swr_init(swr_) < 0) {
            av_.swr_free(&swr_);
            return false;
        }
        in_format_ = frame_->format;
        in_rate_ = frame_->sample_rate;
        in_channels_ = channels;
        return true;
    }

    void Convert(std::vector<float>& out) {
        if (frame_->nb_samples <= 0 || !Converter()) return;
        // Frames before the seek target: the part of the frame before it is cut off
        // after conversion, counted at the output's rate.
        uint64_t drop = 0;
        if (skip_until_ > 0 && frame_->best_effort_timestamp != AV_NOPTS_VALUE) {
            const double t = static_cast<double>(frame_->best_effort_timestamp) *
                             Seconds(format_->streams[stream_]->time_base);
            if (t < skip_until_) drop = static_cast<uint64_t>((skip_until_ - t) * rate_hz_ + 0.5);
        }
        // What the converter cannot hand out now it keeps for the next frame.
        const int room = static_cast<int>(std::min<int64_t>(
            static_cast<int64_t>(frame_->nb_samples) * rate_hz_ / frame_->sample_rate + 256,
            1 << 20));
        out.resize(2 * static_cast<size_t>(room));
        uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
        const int made =
            av_.swr_convert(swr_, &dst, room, const_cast<const uint8_t**>(frame_->extended_data),
                            frame_->nb_samples);
        out.resize(made > 0 ? 2 * static_cast<size_t>(made) : 0);
        if (drop > 0) {
            const size_t cut = std::min<size_t>(drop, out.size() / 2);
            out.erase(out.begin(), out.begin() + 2 * static_cast<ptrdiff_t>(cut));
            if (cut == drop) skip_until_ = 0;
        } else {
            skip_until_ = 0;
        }
    }

    const Av& av_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* swr_ = nullptr;
    int stream_ = -1;
    int rate_hz_ = 0;
    int in_format_ = -1, in_rate_ = 0, in_channels_ = 0;
    bool at_end_ = false;
    double skip_until_ = 0;
};

bool IsTrackName(const char* name) {
    static const char* const kExtensions[] = {".wav", ".flac", ".ogg", ".oga",  ".opus", ".mp3",
                                              ".m4a", ".aac",  ".aif", ".aiff", ".wv",   ".ape"};
    const size_t n = std::strlen(name);
    for (const char* ext : kExtensions) {
        const size_t e = std::strlen(ext);
        if (n > e && strcasecmp(name + n - e, ext) == 0) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> ListCdTrackFiles(const std::string& host_dir) {
    std::vector<std::string> names;
    DIR* dir = opendir(host_dir.c_str());
    if (!dir) return names;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.' || !IsTrackName(e->d_name)) continue;
        // Only plain files (or links to them): opening a pipe named like a track would
        // wait for a writer for ever.
        struct stat st {};
        const std::string path = host_dir + "/" + e->d_name;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int c = strcasecmp(a.c_str(), b.c_str());
        return c != 0 ? c < 0 : a < b;
    });
    for (std::string& name : names)
        name = host_dir + "/" + name;
    return names;
}

std::unique_ptr<VirtualCd> VirtualCd::Open(const std::string& host_dir, std::string& problem) {
    const std::vector<std::string> files = ListCdTrackFiles(host_dir);
    if (files.empty()) {
        problem = "no audio tracks in " + host_dir;
        return nullptr;
    }
    const Av* av = OpenAv(problem);
    if (!av) return nullptr;
    std::unique_ptr<VirtualCd> cd(new VirtualCd());
    uint32_t start = 0;
    for (const std::string& path : files) {
        TrackDecoder probe(*av);
        // A file that does not decode is not a track, as a data track would not play.
        if (!probe.Open(path, 0)) continue;
        // Up to the 100 minutes a disc can hold.
        const auto length = static_cast<uint32_t>(
            std::min(probe.LengthSeconds() * kCdFramesPerSecond, 100.0 * 60 * kCdFramesPerSecond));
        if (length == 0) continue;
        cd->tracks_.push_back({path, start, length});
        start += length;
        if (cd->tracks_.size() == 99) break;  // track numbers are two digits on a disc
    }
    if (cd->tracks_.empty()) {
        problem = "no playable audio tracks in " + host_dir;
        return nullptr;
    }
    return cd;
}

VirtualCd::~VirtualCd() {
    if (decoder_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        stopping_.store(true);
        wake_.notify_all();
        decoder_.join();
    }
}

uint32_t VirtualCd::DiscLength() const {
    return tracks_.empty() ? 0 : tracks_.back().start + tracks_.back().length;
}

uint64_t VirtualCd::OutputFrame(uint32_t disc_frame) const {
    return static_cast<uint64_t>(disc_frame) * static_cast<uint64_t>(rate_hz_) / kCdFramesPerSecond;
}

void VirtualCd::Connect(int rate_hz, bool wait_for_decoder) {
    if (decoder_.joinable() || rate_hz <= 0) return;
    rate_hz_ = rate_hz;
    wait_for_decoder_ = wait_for_decoder;
    blocks_ = std::make_unique<std::array<Block, kBlocks>>();
    decoder_ = std::thread([this] { DecoderLoop(); });
}

void VirtualCd::SendCommand(const Command& c) {
    // The ring has room for many more commands than a block's worth; a render side that
    // stopped pulling loses the oldest meaning, never memory.
    const uint64_t head = commands_head_.load(std::memory_order_relaxed);
    if (head - commands_tail_.load(std::memory_order_acquire) >= kCommands) return;
    commands_[head & (kCommands - 1)] = c;
    commands_head_.store(head + 1, std::memory_order_release);
}

void VirtualCd::Request(uint32_t gen, uint32_t from, uint32_t to) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        request_active_ = from < to;
        request_from_ = from;
        request_to_ = to;
        request_gen_.store(gen, std::memory_order_release);
    }
    wake_.notify_all();
}

void VirtualCd::RefreshMode() {
    if (mode_ != CdMode::kPlaying || !decoder_.joinable()) return;
    if (ended_gen_.load(std::memory_order_acquire) == gen_) {
        mode_ = CdMode::kStopped;
        position_ = to_;
    }
}

uint32_t VirtualCd::Position() {
    RefreshMode();
    if (mode_ != CdMode::kPlaying || !decoder_.joinable()) return position_;
    uint64_t played = 0;
    if (played_gen_.load(std::memory_order_acquire) == gen_)
        played = played_.load(std::memory_order_acquire);
    const uint64_t frames = played * kCdFramesPerSecond / static_cast<uint64_t>(rate_hz_);
    return static_cast<uint32_t>(std::min<uint64_t>(from_ + frames, to_));
}

CdMode VirtualCd::Mode() {
    RefreshMode();
    return mode_;
}

void VirtualCd::StopPlaying() {
    ++gen_;
    SendCommand({false, gen_, 0});
    Request(gen_, 0, 0);
}

bool VirtualCd::Play(uint32_t from, uint32_t to) {
    if (door_open_ || from >= to || from >= DiscLength()) return false;
    to = std::min(to, DiscLength());
    ++gen_;
    from_ = from;
    to_ = to;
    position_ = from;
    mode_ = CdMode::kPlaying;
    if (!decoder_.joinable()) return true;
    // The decoder hears first, so it is working when the render side starts to pull.
    Request(gen_, from, to);
    SendCommand({true, gen_, OutputFrame(to) - OutputFrame(from)});
    return true;
}

void VirtualCd::Pause() {
    if (Mode() != CdMode::kPlaying) return;
    position_ = Position();
    StopPlaying();
    mode_ = CdMode::kPaused;
}

void VirtualCd::Seek(uint32_t at) {
    if (door_open_) return;
    if (Mode() == CdMode::kPlaying) StopPlaying();
    const uint32_t end = DiscLength();
    position_ = std::min(at, end ? end - 1 : 0);
    mode_ = CdMode::kStopped;
}

void VirtualCd::SetDoorOpen(bool open) {
    if (open == door_open_) return;
    if (open) {
        if (Mode() == CdMode::kPlaying) StopPlaying();
        position_ = 0;
        mode_ = CdMode::kOpen;
    } else {
        mode_ = CdMode::kStopped;
    }
    door_open_ = open;
}

// ---------------------------------------------------------------------------------------
// Render side.

void VirtualCd::MixInto(float* stereo, size_t frames, float gain) {
    const uint64_t head = commands_head_.load(std::memory_order_acquire);
    uint64_t tail = commands_tail_.load(std::memory_order_relaxed);
    while (tail != head) {
        const Command& c = commands_[tail & (kCommands - 1)];
        playing_ = c.play;
        if (c.play) {
            render_gen_ = c.gen;
            render_total_ = c.frames;
            render_played_ = 0;
            played_.store(0, std::memory_order_relaxed);
            played_gen_.store(c.gen, std::memory_order_release);
        }
        ++tail;
    }
    commands_tail_.store(tail, std::memory_order_release);
    if (!playing_ || !blocks_) return;

    const float g = gain * drive_gain_.load(std::memory_order_relaxed);
    size_t done = 0;
    while (done < frames && render_played_ < render_total_) {
        const uint64_t bt = blocks_tail_.load(std::memory_order_relaxed);
        if (bt == blocks_head_.load(std::memory_order_acquire)) {
            if (decoded_gen_.load(std::memory_order_acquire) == render_gen_) break;
            if (!wait_for_decoder_) break;  // a gap rather than a stall of the device
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        const Block& b = (*blocks_)[bt & (kBlocks - 1)];
        if (b.gen != render_gen_) {
            // A block of a later play waits for its play; one of an earlier play goes.
            if (static_cast<int32_t>(b.gen - render_gen_) > 0) break;
            block_offset_ = 0;
            blocks_tail_.store(bt + 1, std::memory_order_release);
            continue;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(
            {frames - done, b.frames - block_offset_, render_total_ - render_played_}));
        const float* src = b.data.data() + 2 * block_offset_;
        float* dst = stereo + 2 * done;
        for (size_t k = 0; k < 2 * n; ++k)
            dst[k] += src[k] * g;
        done += n;
        render_played_ += n;
        block_offset_ += n;
        if (block_offset_ == b.frames) {
            block_offset_ = 0;
            blocks_tail_.store(bt + 1, std::memory_order_release);
        }
    }
    played_.store(render_played_, std::memory_order_release);
    // The decoder may have delivered less than asked (a file shorter than it claimed):
    // the play ends with what there was.
    const bool starved = render_played_ < render_total_ && done < frames &&
                         decoded_gen_.load(std::memory_order_acquire) == render_gen_ &&
                         blocks_tail_.load() == blocks_head_.load(std::memory_order_acquire);
    if (render_played_ >= render_total_ || starved) {
        playing_ = false;
        ended_gen_.store(render_gen_, std::memory_order_release);
    }
}

// ---------------------------------------------------------------------------------------
// Decoder thread.

bool VirtualCd::Superseded(uint32_t gen) const {
    return stopping_.load(std::memory_order_relaxed) ||
           request_gen_.load(std::memory_order_acquire) != gen;
}

bool VirtualCd::Flush(uint32_t gen) {
    if (fill_ == 0) return true;
    // Wait for room; the render side frees blocks as it plays.
    while (blocks_head_.load(std::memory_order_relaxed) -
               blocks_tail_.load(std::memory_order_acquire) >=
           kBlocks) {
        if (Superseded(gen)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const uint64_t head = blocks_head_.load(std::memory_order_relaxed);
    Block& b = (*blocks_)[head & (kBlocks - 1)];
    b.gen = gen;
    b.frames = static_cast<uint32_t>(fill_);
    blocks_head_.store(head + 1, std::memory_order_release);
    fill_ = 0;
    return true;
}

bool VirtualCd::Emit(uint32_t gen, const float* stereo, size_t frames) {
    while (frames > 0) {
        // The block being filled is the one at the head, invisible to the render side
        // until Flush publishes it; its slot is free once the ring has room.
        while (blocks_head_.load(std::memory_order_relaxed) -
                   blocks_tail_.load(std::memory_order_acquire) >=
               kBlocks) {
            if (Superseded(gen)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        Block& b = (*blocks_)[blocks_head_.load(std::memory_order_relaxed) & (kBlocks - 1)];
        const size_t n = std::min(frames, kBlockFrames - fill_);
        // A damaged stream can decode to anything a float holds; the mix gets sound.
        float* dst = b.data.data() + 2 * fill_;
        for (size_t k = 0; k < 2 * n; ++k)
            dst[k] = std::isfinite(stereo[k]) ? std::clamp(stereo[k], -1.0f, 1.0f) : 0.0f;
        fill_ += n;
        stereo += 2 * n;
        frames -= n;
        if (fill_ == kBlockFrames && !Flush(gen)) return false;
    }
    return !Superseded(gen);
}

bool VirtualCd::EmitSilence(uint32_t gen, uint64_t frames) {
    static const std::array<float, 2 * 1024> kSilence{};
    while (frames > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(frames, 1024));
        if (!Emit(gen, kSilence.data(), n)) return false;
        frames -= n;
    }
    return true;
}

bool VirtualCd::DecodeTrack(uint32_t gen, const CdTrack& track, uint32_t from, uint64_t frames) {
    std::string problem;
    const Av* av = OpenAv(problem);
    TrackDecoder decoder(*av);
    uint64_t sent = 0;
    if (decoder.Open(track.path, rate_hz_)) {
        decoder.SeekTo(static_cast<double>(from - track.start) / kCdFramesPerSecond);
        std::vector<float> piece;
        while (sent < frames && decoder.Next(piece)) {
            const size_t n =
                static_cast<size_t>(std::min<uint64_t>(piece.size() / 2, frames - sent));
            if (!Emit(gen, piece.data(), n)) return false;
            sent += n;
        }
    }
    // A track that ends early (or does not decode) is silent to its listed end, so the
    // positions after it stay where the table of contents puts them.
    return EmitSilence(gen, frames - sent);
}

void VirtualCd::DecodeSpan(uint32_t gen, uint32_t from, uint32_t to) {
    fill_ = 0;
    uint32_t at = from;
    for (const CdTrack& track : tracks_) {
        const uint32_t end = track.start + track.length;
        if (at >= to) break;
        if (at >= end) continue;
        const uint32_t stop = std::min(end, to);
        if (!DecodeTrack(gen, track, at, OutputFrame(stop) - OutputFrame(at))) return;
        at = stop;
    }
    if (Flush(gen)) decoded_gen_.store(gen, std::memory_order_release);
}

void VirtualCd::DecoderLoop() {
    uint32_t done_gen = 0;
    while (true) {
        uint32_t gen = 0, from = 0, to = 0;
        bool active = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] {
                return quit_ || request_gen_.load(std::memory_order_relaxed) != done_gen;
            });
            if (quit_) return;
            gen = request_gen_.load(std::memory_order_relaxed);
            from = request_from_;
            to = request_to_;
            active = request_active_;
        }
        done_gen = gen;
        if (active) {
            DecodeSpan(gen, from, to);
        } else {
            decoded_gen_.store(gen, std::memory_order_release);
        }
    }
}

}  // namespace korvel::platform
