// The FFmpeg libraries the movie player and the MCI devices use, opened at run time: a
// run that plays no movie never loads them, so starting the interpreter stays cheap. Only
// the major versions the headers were compiled against are accepted, because the player
// reads the libraries' structures directly.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <string>

namespace korvel::platform {

struct MovieLibs {
    // libavutil
    decltype(&::av_frame_alloc) frame_alloc = nullptr;
    decltype(&::av_frame_free) frame_free = nullptr;
    decltype(&::av_frame_unref) frame_unref = nullptr;
    decltype(&::av_malloc) malloc = nullptr;
    decltype(&::av_free) free = nullptr;
    decltype(&::av_log_set_level) log_set_level = nullptr;
    decltype(&::av_max_alloc) max_alloc = nullptr;
    decltype(&::av_channel_layout_default) channel_layout_default = nullptr;
    decltype(&::av_channel_layout_uninit) channel_layout_uninit = nullptr;
    decltype(&::av_rescale_q) rescale_q = nullptr;
    // libavcodec
    decltype(&::avcodec_find_decoder) find_decoder = nullptr;
    decltype(&::avcodec_alloc_context3) alloc_context3 = nullptr;
    decltype(&::avcodec_free_context) free_context = nullptr;
    decltype(&::avcodec_parameters_to_context) parameters_to_context = nullptr;
    decltype(&::avcodec_open2) open2 = nullptr;
    decltype(&::avcodec_send_packet) send_packet = nullptr;
    decltype(&::avcodec_receive_frame) receive_frame = nullptr;
    decltype(&::avcodec_flush_buffers) flush_buffers = nullptr;
    decltype(&::av_packet_alloc) packet_alloc = nullptr;
    decltype(&::av_packet_free) packet_free = nullptr;
    decltype(&::av_packet_unref) packet_unref = nullptr;
    // libavformat
    decltype(&::avformat_alloc_context) format_alloc_context = nullptr;
    decltype(&::avformat_open_input) open_input = nullptr;
    decltype(&::avformat_find_stream_info) find_stream_info = nullptr;
    decltype(&::avformat_close_input) close_input = nullptr;
    decltype(&::av_read_frame) read_frame = nullptr;
    decltype(&::av_seek_frame) seek_frame = nullptr;
    decltype(&::avio_alloc_context) io_alloc_context = nullptr;
    decltype(&::avio_context_free) io_context_free = nullptr;
    decltype(&::av_find_best_stream) find_best_stream = nullptr;
    // libswscale
    decltype(&::sws_getCachedContext) scale_context = nullptr;
    decltype(&::sws_scale) scale = nullptr;
    decltype(&::sws_freeContext) scale_free = nullptr;
    // libswresample
    decltype(&::swr_alloc_set_opts2) resample_alloc = nullptr;
    decltype(&::swr_init) resample_init = nullptr;
    decltype(&::swr_convert) resample_convert = nullptr;
    decltype(&::swr_free) resample_free = nullptr;
};

// The opened table, or null with `problem` set; opened once per process and kept.
const MovieLibs* OpenMovieLibs(std::string& problem);

}  // namespace korvel::platform
