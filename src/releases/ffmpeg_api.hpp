// FFmpeg, loaded the first time a listening copy is made. Linked at start-up, its libraries and
// their ~110 dependencies would cost every launch of the program and of tavrin-cli about a third of
// a second; only the share preparation and `tavrin-cli listening-copy` decode audio.
#pragma once

#include <expected>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace tavrin::release_package {

#define TAVRIN_FFMPEG_FUNCTIONS(X)                                                                          \
  X(av_strerror) X(av_malloc) X(av_free) X(av_freep) X(av_log_set_level) X(av_sample_fmt_is_planar)         \
  X(av_get_packed_sample_fmt) X(avio_alloc_context) X(avio_context_free) X(avformat_alloc_context)          \
  X(avformat_open_input) X(avformat_close_input) X(av_read_frame) X(avcodec_find_decoder)                  \
  X(avcodec_alloc_context3) X(avcodec_free_context) X(avcodec_parameters_to_context) X(avcodec_open2)      \
  X(avcodec_send_packet) X(avcodec_receive_frame) X(av_packet_alloc) X(av_packet_free) X(av_packet_unref)  \
  X(av_frame_alloc) X(av_frame_free) X(av_frame_unref)

struct FfmpegApi {
#define TAVRIN_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
  TAVRIN_FFMPEG_FUNCTIONS(TAVRIN_FFMPEG_POINTER)
#undef TAVRIN_FFMPEG_POINTER
};

// The loaded functions (the libraries of the major versions built against), or why they could
// not be loaded. Loaded once per process; safe from any thread.
std::expected<const FfmpegApi*, std::string> ffmpeg_api();

}  // namespace tavrin::release_package
