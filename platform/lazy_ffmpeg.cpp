// The FFmpeg functions the movie decoder calls, opened on first use (see lazy_lib.h). A library
// that cannot be opened makes every call fail the way FFmpeg reports failures (null, or an error
// code), so a movie is refused instead of the engine failing to start.
#include <cerrno>

#include "platform/lazy_lib.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// The library name is turned into text as written, while AV_STRINGIFY expands its argument first,
// so the version macro becomes its number: with a major version of 59, SONAME(avutil,
// LIBAVUTIL_VERSION_MAJOR) gives "libavutil.so.59". The number comes from the headers used for the
// build, which ties the library opened at run time to the structure layouts this code was compiled
// with.
#define SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)

// Each value of kWhich is a separate instantiation with its own handle, so opening one FFmpeg
// library here neither opens nor fails the others. kWhich indexes the rows of kNames and has to
// stay within 0 to 4.
template <int kWhich>
void* Library() {
  // The row order is a contract with the accessors that follow: 0 is avutil, 1 avcodec, 2
  // avformat, 3 swscale, 4 swresample. A row moved without its accessor would send lookups to the
  // wrong library. The nullptr in each row ends the list that OpenLazyLibrary walks. There is no
  // unversioned second name, so a library of another major version is not picked up.
  static const char* const kNames[][2] = {
      {SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), nullptr},         {SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR), nullptr},
      {SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR), nullptr},     {SONAME(swscale, LIBSWSCALE_VERSION_MAJOR), nullptr},
      {SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR), nullptr},
  };
  // A static local is initialised once even when several threads arrive together; the later ones
  // wait for the first. A null result is kept as well, so a library that failed to open is not
  // tried again during the run and its message appears once.
  static void* const handle = OpenLazyLibrary(kNames[kWhich]);
  return handle;
}
// The forwarding macros take one of these names as their library argument and append the call
// parentheses themselves, so an accessor must take no arguments. Nothing is opened until a
// forwarder calls it.
void* Util() { return Library<0>(); }
void* Codec() { return Library<1>(); }
void* Format() { return Library<2>(); }
void* Scale() { return Library<3>(); }
void* Resample() { return Library<4>(); }

// AVERROR turns an errno value into FFmpeg's negative form, so the usual test for a result below
// zero catches it. It differs from AVERROR(EAGAIN) and AVERROR_EOF, so a decoding loop does not
// mistake a missing library for a need for more data or the end of the stream.
constexpr int kNoLibrary = AVERROR(ENOSYS);

}  // namespace

extern "C" {

// These definitions have the names and C linkage of the functions declared in the FFmpeg headers,
// so a signature that disagrees with its header does not compile. The first argument follows the
// library that exports the function, not its prefix: av_frame_alloc is in avutil, av_packet_alloc
// in avcodec. Void functions do nothing when the target is missing, so av_freep then leaves the
// pointer as it was. av_rescale_q and av_get_bits_per_sample answer 0, as their results are values
// and not error codes.
LAZY_FORWARD(Util, int, kNoLibrary, av_channel_layout_compare, (const AVChannelLayout* a, const AVChannelLayout* b),
             (a, b))
LAZY_FORWARD(Util, int, kNoLibrary, av_channel_layout_copy, (AVChannelLayout * dst, const AVChannelLayout* src),
             (dst, src))
LAZY_FORWARD_VOID(Util, av_channel_layout_default, (AVChannelLayout * layout, int channels), (layout, channels))
LAZY_FORWARD_VOID(Util, av_channel_layout_uninit, (AVChannelLayout * layout), (layout))
LAZY_FORWARD(Util, AVFrame*, nullptr, av_frame_alloc, (void), ())
LAZY_FORWARD_VOID(Util, av_frame_free, (AVFrame * *frame), (frame))
LAZY_FORWARD_VOID(Util, av_frame_unref, (AVFrame * frame), (frame))
LAZY_FORWARD_VOID(Util, av_free, (void* p), (p))
LAZY_FORWARD_VOID(Util, av_freep, (void* p), (p))
LAZY_FORWARD_VOID(Util, av_log_set_level, (int level), (level))
LAZY_FORWARD(Util, void*, nullptr, av_malloc, (size_t size), (size))
LAZY_FORWARD(Util, int64_t, 0, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))

LAZY_FORWARD(Codec, AVPacket*, nullptr, av_packet_alloc, (void), ())
LAZY_FORWARD_VOID(Codec, av_packet_free, (AVPacket * *packet), (packet))
LAZY_FORWARD_VOID(Codec, av_packet_unref, (AVPacket * packet), (packet))
LAZY_FORWARD(Codec, AVCodecContext*, nullptr, avcodec_alloc_context3, (const AVCodec* codec), (codec))
LAZY_FORWARD(Codec, int, 0, av_get_bits_per_sample, (enum AVCodecID id), (id))
LAZY_FORWARD(Codec, const AVCodec*, nullptr, avcodec_find_decoder, (enum AVCodecID id), (id))
LAZY_FORWARD_VOID(Codec, avcodec_flush_buffers, (AVCodecContext * context), (context))
LAZY_FORWARD_VOID(Codec, avcodec_free_context, (AVCodecContext * *context), (context))
LAZY_FORWARD(Codec, int, kNoLibrary, avcodec_open2,
             (AVCodecContext * context, const AVCodec* codec, AVDictionary** options), (context, codec, options))
LAZY_FORWARD(Codec, int, kNoLibrary, avcodec_parameters_to_context,
             (AVCodecContext * context, const AVCodecParameters* par), (context, par))
LAZY_FORWARD(Codec, int, kNoLibrary, avcodec_receive_frame, (AVCodecContext * context, AVFrame* frame),
             (context, frame))
LAZY_FORWARD(Codec, int, kNoLibrary, avcodec_send_packet, (AVCodecContext * context, const AVPacket* packet),
             (context, packet))

LAZY_FORWARD(Format, int, kNoLibrary, av_find_best_stream,
             (AVFormatContext * ic, enum AVMediaType type, int wanted, int related, const AVCodec** decoder, int flags),
             (ic, type, wanted, related, decoder, flags))
LAZY_FORWARD(Format, int, kNoLibrary, av_seek_frame,
             (AVFormatContext * s, int stream_index, int64_t timestamp, int flags), (s, stream_index, timestamp, flags))
LAZY_FORWARD(Format, int, kNoLibrary, av_read_frame, (AVFormatContext * s, AVPacket* packet), (s, packet))
LAZY_FORWARD(Format, AVFormatContext*, nullptr, avformat_alloc_context, (void), ())
LAZY_FORWARD_VOID(Format, avformat_close_input, (AVFormatContext * *s), (s))
LAZY_FORWARD(Format, int, kNoLibrary, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options),
             (ic, options))
LAZY_FORWARD(Format, int, kNoLibrary, avformat_seek_file,
             (AVFormatContext * s, int stream_index, int64_t min_ts, int64_t ts, int64_t max_ts, int flags),
             (s, stream_index, min_ts, ts, max_ts, flags))
LAZY_FORWARD(Format, int, kNoLibrary, avformat_open_input,
             (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
             (ps, url, fmt, options))
LAZY_FORWARD(Format, AVIOContext*, nullptr, avio_alloc_context,
             (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
              int (*read_packet)(void*, uint8_t*, int), int (*write_packet)(void*, uint8_t*, int),
              int64_t (*seek)(void*, int64_t, int)),
             (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek))
LAZY_FORWARD_VOID(Format, avio_context_free, (AVIOContext * *s), (s))

LAZY_FORWARD(Resample, int, kNoLibrary, swr_alloc_set_opts2,
             (struct SwrContext * *ps, AVChannelLayout* out_layout, enum AVSampleFormat out_format, int out_rate,
              AVChannelLayout* in_layout, enum AVSampleFormat in_format, int in_rate, int log_offset, void* log_ctx),
             (ps, out_layout, out_format, out_rate, in_layout, in_format, in_rate, log_offset, log_ctx))
LAZY_FORWARD(Resample, int, kNoLibrary, swr_convert,
             (struct SwrContext * s, uint8_t** out, int out_count, const uint8_t** in, int in_count),
             (s, out, out_count, in, in_count))
LAZY_FORWARD_VOID(Resample, swr_free, (struct SwrContext * *s), (s))
LAZY_FORWARD(Resample, int, kNoLibrary, swr_get_out_samples, (struct SwrContext * s, int in_samples), (s, in_samples))
LAZY_FORWARD(Resample, int, kNoLibrary, swr_init, (struct SwrContext * s), (s))

LAZY_FORWARD_VOID(Scale, sws_freeContext, (struct SwsContext * c), (c))
LAZY_FORWARD(Scale, struct SwsContext*, nullptr, sws_getContext,
             (int src_w, int src_h, enum AVPixelFormat src_format, int dst_w, int dst_h, enum AVPixelFormat dst_format,
              int flags, SwsFilter* src_filter, SwsFilter* dst_filter, const double* param),
             (src_w, src_h, src_format, dst_w, dst_h, dst_format, flags, src_filter, dst_filter, param))
LAZY_FORWARD(Scale, int, kNoLibrary, sws_scale,
             (struct SwsContext * c, const uint8_t* const src[], const int src_stride[], int y, int h,
              uint8_t* const dst[], const int dst_stride[]),
             (c, src, src_stride, y, h, dst, dst_stride))

}  // extern "C"
