// The FFmpeg functions the media layer calls, taken from FFmpeg's shared libraries when a video is first opened or
// written instead of when the program starts. FFmpeg and the codec libraries it pulls in are over a hundred shared
// objects; bound at launch they cost every run of the program, most of which never touch a video, a tenth of a
// second of loading and relocation. Calls go through `ffmpeg()`, a table of pointers typed from FFmpeg's own
// declarations, so a call with the wrong arguments does not compile and a function missing from the table does not
// link (the libraries themselves are not linked).
#pragma once

#include "Foundation/SharedLibraries.h"

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

// Every FFmpeg function the layer calls.
#define MEDIA_FFMPEG_FUNCTIONS(X)                                                                                      \
    X(av_dict_free)                                                                                                    \
    X(av_dict_set)                                                                                                     \
    X(av_find_best_stream)                                                                                             \
    X(av_frame_alloc)                                                                                                  \
    X(av_frame_free)                                                                                                   \
    X(av_frame_get_buffer)                                                                                             \
    X(av_frame_make_writable)                                                                                          \
    X(av_frame_unref)                                                                                                  \
    X(av_interleaved_write_frame)                                                                                      \
    X(av_log_set_level)                                                                                                \
    X(av_packet_alloc)                                                                                                 \
    X(av_packet_free)                                                                                                  \
    X(av_packet_rescale_ts)                                                                                            \
    X(av_packet_unref)                                                                                                 \
    X(av_read_frame)                                                                                                   \
    X(av_seek_frame)                                                                                                   \
    X(av_strerror)                                                                                                     \
    X(av_write_trailer)                                                                                                \
    X(avcodec_alloc_context3)                                                                                          \
    X(avcodec_default_get_buffer2)                                                                                     \
    X(avcodec_find_encoder)                                                                                            \
    X(avcodec_flush_buffers)                                                                                           \
    X(avcodec_free_context)                                                                                            \
    X(avcodec_open2)                                                                                                   \
    X(avcodec_parameters_from_context)                                                                                 \
    X(avcodec_parameters_to_context)                                                                                   \
    X(avcodec_receive_frame)                                                                                           \
    X(avcodec_receive_packet)                                                                                          \
    X(avcodec_send_frame)                                                                                              \
    X(avcodec_send_packet)                                                                                             \
    X(avformat_alloc_context)                                                                                          \
    X(avformat_alloc_output_context2)                                                                                  \
    X(avformat_close_input)                                                                                            \
    X(avformat_find_stream_info)                                                                                       \
    X(avformat_free_context)                                                                                           \
    X(avformat_new_stream)                                                                                             \
    X(avformat_open_input)                                                                                             \
    X(avformat_write_header)                                                                                           \
    X(avio_closep)                                                                                                     \
    X(avio_open)                                                                                                       \
    X(sws_freeContext)                                                                                                 \
    X(sws_getCachedContext)                                                                                            \
    X(sws_getCoefficients)                                                                                             \
    X(sws_getContext)                                                                                                  \
    X(sws_scale)                                                                                                       \
    X(sws_setColorspaceDetails)

namespace media {

struct FFmpegFunctions {
    MEDIA_FFMPEG_FUNCTIONS(FND_SHARED_LIBRARY_POINTER)
};

// Loads the libraries and looks every function up, once per process (any thread). False, with the cause (the
// library or function that is missing) in `*failure`, when that could not be done; it is not tried again.
bool loadFFmpeg(std::string* failure = nullptr);

// The table; only after loadFFmpeg() has returned true.
const FFmpegFunctions& ffmpeg();

} // namespace media
