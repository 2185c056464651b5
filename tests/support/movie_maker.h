// Writes small movies for tests and benchmarks with FFmpeg's own encoders: an AVI of MJPEG
// pictures of solid colours and 16-bit PCM sound of a constant level. No sample files needed.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace movie_maker {

// Builds an AVI by pushing made-up frames through an encoder for each stream and into the muxer.
// Write creates the streams, then writes the header, the pictures, the sound and the trailer, in
// the order the container needs. Drain is the one path from frame to file for both streams.
// Timestamps count frames for video and samples for audio, so each encoder's time base is one over
// its rate. A single ok flag skips the remaining steps after a failure, yet still reaches the
// cleanup.
struct MovieSpec {
  int width = 32, height = 16;
  int frames = 5;  // 0: no video stream
  int fps = 25;
  std::vector<uint32_t> colours = {0xFF0000, 0x00FF00, 0x0000FF};  // 0xRRGGBB, one per frame in turn
  int audio_ms = 0;                                                // 0: no audio stream
  int rate = 22050;
  int channels = 2;
  int16_t level = 8000;  // every sample
};

inline void FillSolid(AVFrame* f, uint32_t rgb) {
  const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  // Full-range BT.601, as the JPEG pictures carry it.
  const auto clip = [](double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); };
  // Pure red 0xFF0000 gives y 76, u 85 and v 255; its v comes to 255.5 before clipping, so the
  // upper bound matters even for valid colours.
  const uint8_t y = clip(0.299 * r + 0.587 * g + 0.114 * b);
  const uint8_t u = clip(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
  const uint8_t v = clip(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
  for (int row = 0; row < f->height; ++row) {
    std::fill_n(f->data[0] + row * f->linesize[0], f->width, y);
  }
  // Colour planes are half size both ways, rounded up so that an odd last row or column is
  // covered. Rows are filled singly because linesize may exceed the width.
  for (int row = 0; row < (f->height + 1) / 2; ++row) {
    std::fill_n(f->data[1] + row * f->linesize[1], (f->width + 1) / 2, u);
    std::fill_n(f->data[2] + row * f->linesize[2], (f->width + 1) / 2, v);
  }
}

inline bool Drain(AVCodecContext* c, AVStream* st, AVFormatContext* fmt, AVFrame* frame) {
  if (avcodec_send_frame(c, frame) < 0) return false;
  AVPacket* p = av_packet_alloc();
  while (avcodec_receive_packet(c, p) == 0) {
    // Writing the header may change the stream's time base, so it is read here for each packet,
    // not assumed equal to the encoder's.
    av_packet_rescale_ts(p, c->time_base, st->time_base);
    p->stream_index = st->index;
    if (av_interleaved_write_frame(fmt, p) < 0) {
      av_packet_free(&p);
      return false;
    }
  }
  av_packet_free(&p);
  return true;
}

// Writes the movie to path; false on any failure.
inline bool Write(const std::string& path, const MovieSpec& s) {
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* fmt = nullptr;
  if (avformat_alloc_output_context2(&fmt, nullptr, "avi", path.c_str()) < 0) return false;
  AVCodecContext* vc = nullptr;
  AVCodecContext* ac = nullptr;
  AVStream* vs = nullptr;
  AVStream* as = nullptr;
  bool ok = true;
  if (s.frames > 0) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    vc = codec ? avcodec_alloc_context3(codec) : nullptr;
    vs = avformat_new_stream(fmt, nullptr);
    if (!vc || !vs) ok = false;
    if (ok) {
      vc->width = s.width;
      vc->height = s.height;
      vc->pix_fmt = AV_PIX_FMT_YUVJ420P;
      vc->time_base = AVRational{1, s.fps};
      vc->framerate = AVRational{s.fps, 1};
      vc->flags |= AV_CODEC_FLAG_QSCALE;
      vc->global_quality = FF_QP2LAMBDA * 2;
      ok = avcodec_open2(vc, codec, nullptr) >= 0 && avcodec_parameters_from_context(vs->codecpar, vc) >= 0;
      vs->time_base = vc->time_base;
    }
  }
  if (ok && s.audio_ms > 0) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    ac = codec ? avcodec_alloc_context3(codec) : nullptr;
    as = avformat_new_stream(fmt, nullptr);
    if (!ac || !as) ok = false;
    if (ok) {
      ac->sample_fmt = AV_SAMPLE_FMT_S16;
      ac->sample_rate = s.rate;
      av_channel_layout_default(&ac->ch_layout, s.channels);
      ac->time_base = AVRational{1, s.rate};
      ok = avcodec_open2(ac, codec, nullptr) >= 0 && avcodec_parameters_from_context(as->codecpar, ac) >= 0;
      as->time_base = ac->time_base;
    }
  }
  if (ok) ok = avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
  if (ok) ok = avformat_write_header(fmt, nullptr) >= 0;
  AVFrame* f = av_frame_alloc();
  for (int i = 0; ok && i < s.frames; ++i) {
    // Drops the last buffer and resets the fields, so format and size must be set again before a
    // new buffer is requested.
    av_frame_unref(f);
    f->format = vc->pix_fmt;
    f->width = s.width;
    f->height = s.height;
    ok = av_frame_get_buffer(f, 0) >= 0;
    if (!ok) break;
    // colours must not be empty when there are frames, as its size is the divisor.
    FillSolid(f, s.colours[i % s.colours.size()]);
    f->pts = i;
    ok = Drain(vc, vs, fmt, f);
  }
  // A null frame tells the encoder that input has ended, so it hands over any packets it still
  // holds.
  if (ok && vc) ok = Drain(vc, vs, fmt, nullptr);
  if (ok && ac) {
    // The product is taken in 64 bits, as long sounds would overflow an int. At 22050 Hz, 100 ms
    // is 2205 samples per channel, sent as 1024, 1024 and 157.
    const int total = static_cast<int>(static_cast<int64_t>(s.rate) * s.audio_ms / 1000);
    const int chunk = 1024;
    for (int done = 0; ok && done < total; done += chunk) {
      av_frame_unref(f);
      f->format = AV_SAMPLE_FMT_S16;
      f->sample_rate = s.rate;
      av_channel_layout_default(&f->ch_layout, s.channels);
      f->nb_samples = std::min(chunk, total - done);
      ok = av_frame_get_buffer(f, 0) >= 0;
      if (!ok) break;
      auto* d = reinterpret_cast<int16_t*>(f->data[0]);
      std::fill_n(d, f->nb_samples * s.channels, s.level);
      f->pts = done;
      ok = Drain(ac, as, fmt, f);
    }
    if (ok) ok = Drain(ac, as, fmt, nullptr);
  }
  if (ok) ok = av_write_trailer(fmt) >= 0;
  av_frame_free(&f);
  avcodec_free_context(&vc);
  avcodec_free_context(&ac);
  // pb is still null when an earlier step failed before the file was opened.
  if (fmt->pb) avio_closep(&fmt->pb);
  avformat_free_context(fmt);
  return ok;
}

}  // namespace movie_maker
