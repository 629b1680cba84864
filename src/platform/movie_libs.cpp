/*
 * Opens the FFmpeg shared libraries at run time and fills one process-wide table of function
 * pointers from them. The work runs a single time under std::call_once; every call, first or
 * later, then returns the same table, or null with the same failure text. All five libraries are
 * opened before any symbol is looked up, and every symbol is looked up before giving up, so the
 * message lists every missing piece rather than only the first. Only when all of them resolve are
 * the libraries' log level and allocation cap set and the table published.
 */
#include "platform/movie_libs.h"

#include <dlfcn.h>

#include <mutex>
#include <type_traits>

namespace korvel::platform {
namespace {

// 256 shifted left by 20 is 268435456 bytes (256 MiB), the cap handed to max_alloc below.
constexpr size_t kMaxBlockBytes = size_t{256} << 20;

// Builds the versioned file name, e.g. base "libavcodec" and major N give "libavcodec.so.N", so
// only a library of the exact major version is loaded.
std::string Soname(const char* base, int major) {
    return std::string(base) + ".so." + std::to_string(major);
}

}  // namespace

const MovieLibs* OpenMovieLibs(std::string& problem) {
    // Function-local statics keep the table, the result and the reason for the life of the
    // process, so later calls repeat the first outcome.
    static std::once_flag once;
    static MovieLibs table;
    static const MovieLibs* opened = nullptr;
    static std::string why;
    std::call_once(once, [] {
        // Each failure is appended to `why`, with ", " placed only before entries after the first.
        const auto open = [&](const char* base, int major) -> void* {
            const std::string name = Soname(base, major);
            // RTLD_NOW resolves the library's own dependencies at load, so an unusable library
            // fails here; RTLD_LOCAL keeps its symbols out of the global namespace.
            void* lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!lib) why += std::string(why.empty() ? "" : ", ") + "cannot open " + name;
            return lib;
        };
        void* util = open("libavutil", LIBAVUTIL_VERSION_MAJOR);
        void* codec = open("libavcodec", LIBAVCODEC_VERSION_MAJOR);
        void* format = open("libavformat", LIBAVFORMAT_VERSION_MAJOR);
        void* scale = open("libswscale", LIBSWSCALE_VERSION_MAJOR);
        void* resample = open("libswresample", LIBSWRESAMPLE_VERSION_MAJOR);
        // Returning here leaves `opened` null, so this and every later call report the stored
        // reasons.
        if (!util || !codec || !format || !scale || !resample) return;
        // The dlsym result is cast to the slot's own pointer type, deduced from the MovieLibs
        // field, so each slot keeps the signature declared by the headers.
        const auto find = [&](void* lib, const char* name, auto& slot) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(lib, name));
            if (!slot) why += std::string(why.empty() ? "" : ", ") + "no " + name;
        };
        MovieLibs& t = table;
        find(util, "av_frame_alloc", t.frame_alloc);
        find(util, "av_frame_free", t.frame_free);
        find(util, "av_frame_unref", t.frame_unref);
        find(util, "av_malloc", t.malloc);
        find(util, "av_free", t.free);
        find(util, "av_log_set_level", t.log_set_level);
        find(util, "av_max_alloc", t.max_alloc);
        find(util, "av_channel_layout_default", t.channel_layout_default);
        find(util, "av_channel_layout_uninit", t.channel_layout_uninit);
        find(util, "av_rescale_q", t.rescale_q);
        find(codec, "avcodec_find_decoder", t.find_decoder);
        find(codec, "avcodec_alloc_context3", t.alloc_context3);
        find(codec, "avcodec_free_context", t.free_context);
        find(codec, "avcodec_parameters_to_context", t.parameters_to_context);
        find(codec, "avcodec_open2", t.open2);
        find(codec, "avcodec_send_packet", t.send_packet);
        find(codec, "avcodec_receive_frame", t.receive_frame);
        find(codec, "avcodec_flush_buffers", t.flush_buffers);
        find(codec, "av_packet_alloc", t.packet_alloc);
        find(codec, "av_packet_free", t.packet_free);
        find(codec, "av_packet_unref", t.packet_unref);
        find(format, "avformat_alloc_context", t.format_alloc_context);
        find(format, "avformat_open_input", t.open_input);
        find(format, "avformat_find_stream_info", t.find_stream_info);
        find(format, "avformat_close_input", t.close_input);
        find(format, "av_read_frame", t.read_frame);
        find(format, "av_seek_frame", t.seek_frame);
        find(format, "avio_alloc_context", t.io_alloc_context);
        find(format, "avio_context_free", t.io_context_free);
        find(format, "av_find_best_stream", t.find_best_stream);
        find(scale, "sws_getCachedContext", t.scale_context);
        find(scale, "sws_scale", t.scale);
        find(scale, "sws_freeContext", t.scale_free);
        find(resample, "swr_alloc_set_opts2", t.resample_alloc);
        find(resample, "swr_init", t.resample_init);
        find(resample, "swr_convert", t.resample_convert);
        find(resample, "swr_free", t.resample_free);
        if (!why.empty()) return;
        // The libraries' own diagnostics would interleave with the program's output.
        t.log_set_level(AV_LOG_QUIET);
        // A chunk size read from a damaged file would otherwise be allocated (and zeroed)
        // as it stands, gigabytes at a time; no real picture or header needs a block this
        // large.
        t.max_alloc(kMaxBlockBytes);
        opened = &table;  // the libraries stay open for the rest of the process
    });
    // `problem` is written only on failure; on success it is left as the caller passed it.
    if (!opened) problem = "the movie libraries cannot be used: " + why;
    return opened;
}

}  // namespace korvel::platform
