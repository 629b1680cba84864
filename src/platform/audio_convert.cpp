// Format and rate conversion of loaded sounds. Sample formats are widened here; the rate
// is changed by libswresample, which is opened at run time: with the libraries under it
// it costs more to load than a short program takes to run, and most runs play no sound.
#include <dlfcn.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <climits>
#include <mutex>

#include "platform/audio.h"

namespace korvel::platform {
namespace {

// Holds entry points looked up with dlsym; each slot is typed by decltype of the header's
// declaration, so calls through it use the signature the build was compiled against.
struct Resampler {
    decltype(&swr_alloc_set_opts2) alloc_set_opts2 = nullptr;
    decltype(&swr_init) init = nullptr;
    decltype(&swr_convert) convert = nullptr;
    decltype(&swr_get_out_samples) get_out_samples = nullptr;
    decltype(&swr_free) free = nullptr;
};

// The sonames of the library versions that have swr_alloc_set_opts2, newest first.
constexpr const char* kSonames[] = {"libswresample.so.5", "libswresample.so.4"};

// Binds once per process under call_once, and every later call returns that same result. On
// failure it returns null and sets `problem` on each call; `why` holds either the dlopen error or
// a comma-separated list such as "no swr_init, no swr_free".
const Resampler* OpenResampler(std::string& problem) {
    static std::once_flag once;
    static Resampler table;
    static const Resampler* opened = nullptr;
    static std::string why;
    std::call_once(once, [] {
        void* lib = nullptr;
        // Sonames are tried in order and the first one that opens is used.
        for (const char* name : kSonames) {
            lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (lib) break;
        }
        if (!lib) {
            // If no soname opened, dlerror describes only the last attempt.
            const char* e = dlerror();
            why = e ? e : "cannot open libswresample";
            return;
        }
        const auto find = [&](const char* name, auto& slot) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(lib, name));
            if (!slot) why += std::string(why.empty() ? "" : ", ") + "no " + name;
        };
        find("swr_alloc_set_opts2", table.alloc_set_opts2);
        find("swr_init", table.init);
        find("swr_convert", table.convert);
        find("swr_get_out_samples", table.get_out_samples);
        find("swr_free", table.free);
        // Kept open for the rest of the process.
        if (why.empty()) opened = &table;
    });
    if (!opened) problem = "sound cannot be resampled: " + why;
    return opened;
}

AVChannelLayout LayoutOf(int channels) {
    AVChannelLayout layout{};
    layout.order = AV_CHANNEL_ORDER_NATIVE;
    layout.nb_channels = channels;
    // Any count other than 1 gets the stereo mask; ConvertPcm only passes 1 or 2.
    layout.u.mask = channels == 1 ? AV_CH_LAYOUT_MONO : AV_CH_LAYOUT_STEREO;
    return layout;
}

bool Resample(const std::vector<int16_t>& in, int channels, int from_hz, int to_hz,
              std::vector<int16_t>& out, std::string& problem) {
    const Resampler* r = OpenResampler(problem);
    if (!r) return false;
    AVChannelLayout layout = LayoutOf(channels);
    SwrContext* swr = nullptr;
    // Input and output share layout and format, so only the rate changes; if allocation or init
    // fails, the context is freed before returning.
    if (r->alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, to_hz, &layout, AV_SAMPLE_FMT_S16,
                           from_hz, 0, nullptr) < 0 ||
        r->init(swr) < 0) {
        r->free(&swr);
        problem = "sound cannot be resampled";
        return false;
    }
    const size_t in_frames = in.size() / channels;
    // Keeps the frame count small enough for the int casts passed to get_out_samples and convert.
    if (in_frames > INT_MAX / 2) {
        r->free(&swr);
        problem = "sound too long";
        return false;
    }
    const int bound = r->get_out_samples(swr, static_cast<int>(in_frames));
    // Room for what the filter still holds when the input ends.
    out.assign((static_cast<size_t>(bound > 0 ? bound : 0) + 256) * channels, 0);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(in.data());
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    const int room = static_cast<int>(out.size() / channels);
    // Counts are in frames per channel, and the result is the number of frames written, or
    // negative on error.
    int made = r->convert(swr, &dst, room, &src, static_cast<int>(in_frames));
    if (made >= 0 && made < room) {
        // Advances past the frames already written: made * channels * 2 bytes of interleaved
        // int16.
        uint8_t* rest = dst + static_cast<size_t>(made) * channels * sizeof(int16_t);
        // A null input drains the samples still held in the converter into the remaining room.
        const int tail = r->convert(swr, &rest, room - made, nullptr, 0);
        if (tail > 0) made += tail;
    }
    r->free(&swr);
    if (made < 0) {
        problem = "sound cannot be resampled";
        return false;
    }
    // Trims the zero-filled spare room down to the frames actually produced.
    out.resize(static_cast<size_t>(made) * channels);
    return true;
}

}  // namespace

// Checks the layout, widens 8- or 16-bit input to interleaved signed 16-bit, and resamples only
// when the rates differ.
bool ConvertPcm(const uint8_t* data, size_t size, const PcmLayout& from, int rate_hz,
                MixerSound& out, std::string& problem) {
    if ((from.channels != 1 && from.channels != 2) || (from.bits != 8 && from.bits != 16) ||
        from.rate_hz < kMinPcmRateHz || from.rate_hz > kMaxPcmRateHz || rate_hz <= 0) {
        problem = "sound layout not playable";
        return false;
    }
    const size_t frame_bytes = static_cast<size_t>(from.channels) * (from.bits / 8);
    // A trailing partial frame is dropped; for example, 7 bytes of 16-bit stereo (4 bytes per
    // frame) give 1 frame.
    const size_t frames = size / frame_bytes;
    std::vector<int16_t> wide(frames * from.channels);
    if (from.bits == 8) {
        for (size_t k = 0; k < wide.size(); ++k)
            wide[k] = static_cast<int16_t>((data[k] - 128) * 256);
    } else {
        for (size_t k = 0; k < wide.size(); ++k)
            wide[k] = static_cast<int16_t>(data[2 * k] | (data[2 * k + 1] << 8));
    }
    out.channels = from.channels;
    // Empty input skips Resample, so no library is loaded for it.
    if (from.rate_hz == rate_hz || wide.empty()) {
        out.samples = std::move(wide);
        return true;
    }
    return Resample(wide, from.channels, from.rate_hz, rate_hz, out.samples, problem);
}

}  // namespace korvel::platform
