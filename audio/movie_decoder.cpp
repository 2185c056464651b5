#include "audio/movie_decoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/audio_rate.h"

namespace {

// Pictures larger than this are refused: a broken header must not make us allocate gigabytes.
constexpr int kMaxSide = 8192;
constexpr int64_t kMaxPixels = 4096 * 4096;
// A whole decoded track (DecodeAllAudio) is held to what one sound buffer can hold.
constexpr size_t kMaxAudioBytes = 0x0FFFFFFF;
constexpr int kAvioBufferSize = 32768;

struct MemorySource {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
};

int ReadMemory(void* opaque, uint8_t* buf, int size) {
  auto* m = static_cast<MemorySource*>(opaque);
  if (m->pos >= m->bytes.size()) return AVERROR_EOF;
  size_t n = std::min(static_cast<size_t>(size), m->bytes.size() - m->pos);
  std::memcpy(buf, m->bytes.data() + m->pos, n);
  m->pos += n;
  return static_cast<int>(n);
}

int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
  auto* m = static_cast<MemorySource*>(opaque);
  const int64_t size = static_cast<int64_t>(m->bytes.size());
  if (whence & AVSEEK_SIZE) return size;
  int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(m->pos); break;
    case SEEK_END: base = size; break;
    default: return -1;
  }
  if (offset > size || offset < -size) return -1;
  int64_t p = base + offset;
  if (p < 0 || p > size) return -1;
  m->pos = static_cast<size_t>(p);
  return p;
}

class FfmpegMovie final : public MovieDecoder {
 public:
  ~FfmpegMovie() override { Close(); }

  bool OpenFile(const std::string& path) {
    path_ = path;
    return Open();
  }
  bool OpenMemory(const uint8_t* data, size_t size) {
    memory_ = std::make_unique<MemorySource>();
    memory_->bytes.assign(data, data + size);
    return Open();
  }

  bool has_video() const override { return video_ != nullptr; }
  bool has_audio() const override { return audio_ != nullptr; }
  int width() const override { return video_ ? out_w_ : 0; }
  int height() const override { return video_ ? out_h_ : 0; }
  double duration() const override { return duration_; }
  double audio_duration() const override { return audio_ ? audio_duration_ : 0.0; }

  bool NextVideoFrame(std::vector<uint32_t>* pixels, double* seconds) override {
    if (!video_) return false;
    while (true) {
      int r = avcodec_receive_frame(video_, frame_);
      if (r == 0) {
        bool ok = ConvertPicture(pixels);
        int64_t ts = frame_->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) ts = frame_->pts;
        const AVStream* st = fmt_->streams[video_index_];
        double t = ts == AV_NOPTS_VALUE
                       ? last_video_time_ + frame_step_
                       : (ts - (st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time)) * av_q2d(st->time_base);
        if (!(t >= 0)) t = 0;
        last_video_time_ = t;
        av_frame_unref(frame_);
        if (!ok) return false;
        *seconds = t;
        return true;
      }
      if (r == AVERROR_EOF) return false;
      if (r != AVERROR(EAGAIN)) return false;
      if (video_eof_) return false;
      if (!FeedVideo()) {
        video_eof_ = true;
        avcodec_send_packet(video_, nullptr);  // drain what the decoder still holds
      }
    }
  }

  bool Rewind() override {
    Close();
    if (memory_) memory_->pos = 0;
    return Open();
  }

  bool ReadAudio(int rate, size_t max_frames, std::vector<float>* out) override {
    if (!audio_ || rate <= 0) return false;
    if (rate != stream_rate_) {
      const double discard = discard_until_;
      ResetStream();
      discard_until_ = discard;
      stream_rate_ = rate;
    }
    size_t given = 0;
    while (given < max_frames) {
      if (pending_at_ < pending_.size()) {
        const size_t n = std::min(max_frames - given, (pending_.size() - pending_at_) / 2);
        out->insert(out->end(), pending_.begin() + static_cast<long>(pending_at_),
                    pending_.begin() + static_cast<long>(pending_at_ + 2 * n));
        pending_at_ += 2 * n;
        given += n;
        continue;
      }
      pending_.clear();
      pending_at_ = 0;
      if (stream_done_) break;
      const int r = avcodec_receive_frame(audio_, frame_);
      if (r == 0) {
        ConvertAudioFrame();
        av_frame_unref(frame_);
      } else if (r == AVERROR(EAGAIN) && !stream_eof_) {
        if (!FeedAudio()) {
          stream_eof_ = true;
          avcodec_send_packet(audio_, nullptr);  // drain what the decoder still holds
        }
      } else {
        // The end (or a broken decoder): what the resampler still holds, then nothing more.
        if (swr_) ConvertAudio(nullptr, 0);
        stream_done_ = true;
      }
    }
    return given > 0;
  }

  bool SeekAudio(double seconds) override {
    if (!audio_ || !(seconds >= 0)) return false;
    const AVStream* st = fmt_->streams[audio_index_];
    const int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    const double ticks = seconds / av_q2d(st->time_base);
    bool ok = ticks < 9e18 &&
              av_seek_frame(fmt_, audio_index_, start + static_cast<int64_t>(ticks), AVSEEK_FLAG_BACKWARD) >= 0;
    if (ok) {
      avcodec_flush_buffers(audio_);
    } else if (!Rewind() || !audio_) {
      return false;  // Rewind() starts the stream afresh
    }
    ResetStream();
    discard_until_ = seconds;
    return true;
  }

  bool DecodeAllAudio(int rate, int channels, std::vector<int16_t>* out) override {
    out->clear();
    if (!audio_ || rate <= 0 || (channels != 1 && channels != 2)) return false;
    if (!Rewind() || !audio_) return false;  // the pictures read so far took their packets with them
    // Mono plays at full level on both sides, as the sound buffers do (the resampler's own upmix
    // would lower it by 3 dB): it is resampled as mono and doubled afterwards.
    const int want_channels = channels;
    if (audio_->ch_layout.nb_channels == 1) channels = 1;
    AVChannelLayout out_layout;
    av_channel_layout_default(&out_layout, channels);
    // The resampler is set up for the first decoded frame's own format; a stream that changes
    // format half way is refused.
    SwrContext* swr = nullptr;
    AVChannelLayout in_layout{};
    int in_format = -1, in_rate = 0;
    bool ok = true;
    auto take = [&]() {
      while (ok && avcodec_receive_frame(audio_, frame_) == 0) {
        if (!swr) {
          in_format = frame_->format;
          in_rate = frame_->sample_rate;
          if (!IsAudioRate(in_rate) || frame_->ch_layout.nb_channels <= 0 ||
              av_channel_layout_copy(&in_layout, &frame_->ch_layout) < 0 ||
              swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_S16, rate, &in_layout,
                                  static_cast<AVSampleFormat>(in_format), in_rate, 0, nullptr) < 0 ||
              swr_init(swr) < 0) {
            ok = false;
          }
        } else if (frame_->format != in_format || frame_->sample_rate != in_rate ||
                   av_channel_layout_compare(&frame_->ch_layout, &in_layout) != 0) {
          ok = false;
        }
        if (ok) Resample(swr, frame_->extended_data, frame_->nb_samples, channels, out, &ok);
        av_frame_unref(frame_);
      }
    };
    while (ok) {
      int r = av_read_frame(fmt_, packet_);
      if (r < 0) break;
      if (packet_->stream_index == audio_index_) {
        // A packet the decoder rejects is skipped: broken data loses only itself.
        if (avcodec_send_packet(audio_, packet_) == 0) take();
      }
      av_packet_unref(packet_);
    }
    if (ok) {
      avcodec_send_packet(audio_, nullptr);
      take();
      if (swr) Resample(swr, nullptr, 0, channels, out, &ok);  // what the resampler still holds
    }
    swr_free(&swr);
    av_channel_layout_uninit(&in_layout);
    if (ok && channels == 1 && want_channels == 2) {
      if (out->size() * 4 > kMaxAudioBytes) {
        ok = false;
      } else {
        const size_t n = out->size();
        out->resize(n * 2);
        for (size_t i = n; i-- > 0;) (*out)[2 * i] = (*out)[2 * i + 1] = (*out)[i];
      }
    }
    if (!ok) out->clear();
    bool rewound = Rewind();
    return rewound && !out->empty();
  }

 private:
  void ResetStream() {
    swr_free(&swr_);
    av_channel_layout_uninit(&swr_in_layout_);
    swr_in_format_ = -1;
    swr_in_rate_ = 0;
    pending_.clear();
    pending_at_ = 0;
    stream_eof_ = stream_done_ = false;
    discard_until_ = -1;
    audio_time_ = 0;
  }

  // Reads packets until one for the audio decoder is accepted; false at the end of the file.
  bool FeedAudio() {
    while (true) {
      if (av_read_frame(fmt_, packet_) < 0) return false;
      if (packet_->stream_index == audio_index_) {
        const int s = avcodec_send_packet(audio_, packet_);
        av_packet_unref(packet_);
        if (s == 0 || s == AVERROR(EAGAIN)) return true;
        continue;  // a packet the decoder refuses is dropped
      }
      av_packet_unref(packet_);
    }
  }

  // The decoded frame in frame_ into pending_ (stereo float at stream_rate_), less what lies
  // before a seek's target.
  void ConvertAudioFrame() {
    if (!IsAudioRate(frame_->sample_rate) || frame_->ch_layout.nb_channels <= 0 || frame_->nb_samples <= 0) return;
    const AVStream* st = fmt_->streams[audio_index_];
    int64_t ts = frame_->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = frame_->pts;
    if (ts != AV_NOPTS_VALUE)
      audio_time_ = (ts - (st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time)) * av_q2d(st->time_base);
    const double frame_start = audio_time_;
    audio_time_ += static_cast<double>(frame_->nb_samples) / frame_->sample_rate;
    // A new format half way (or the first frame) sets the resampler up afresh.
    if (!swr_ || frame_->format != swr_in_format_ || frame_->sample_rate != swr_in_rate_ ||
        av_channel_layout_compare(&frame_->ch_layout, &swr_in_layout_) != 0) {
      if (swr_) ConvertAudio(nullptr, 0);
      swr_free(&swr_);
      av_channel_layout_uninit(&swr_in_layout_);
      // Mono is resampled as mono and doubled: the resampler's own upmix would lower it by 3 dB.
      swr_channels_ = frame_->ch_layout.nb_channels == 1 ? 1 : 2;
      AVChannelLayout out_layout;
      av_channel_layout_default(&out_layout, swr_channels_);
      if (av_channel_layout_copy(&swr_in_layout_, &frame_->ch_layout) < 0 ||
          swr_alloc_set_opts2(&swr_, &out_layout, AV_SAMPLE_FMT_FLT, stream_rate_, &swr_in_layout_,
                              static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0, nullptr) < 0 ||
          swr_init(swr_) < 0) {
        swr_free(&swr_);
        return;  // this frame is lost; the next one tries again
      }
      swr_in_format_ = frame_->format;
      swr_in_rate_ = frame_->sample_rate;
    }
    const size_t before = pending_.size();
    ConvertAudio(frame_->extended_data, frame_->nb_samples);
    if (discard_until_ >= 0) {
      // Frames before the target of a seek are dropped, to the sample.
      const double skip = (discard_until_ - frame_start) * stream_rate_;
      const size_t have = (pending_.size() - before) / 2;
      const size_t drop = skip <= 0 ? 0 : std::min(have, static_cast<size_t>(skip));
      pending_.erase(pending_.begin() + static_cast<long>(before),
                     pending_.begin() + static_cast<long>(before + 2 * drop));
      if (drop < have || skip <= 0) discard_until_ = -1;
    }
  }

  // Resampled frames appended to pending_ as stereo.
  void ConvertAudio(uint8_t** in, int in_samples) {
    const int room = swr_get_out_samples(swr_, in_samples);
    if (room <= 0) return;
    std::vector<float> tmp(static_cast<size_t>(room) * swr_channels_);
    uint8_t* dst = reinterpret_cast<uint8_t*>(tmp.data());
    const int got = swr_convert(swr_, &dst, room, const_cast<const uint8_t**>(in), in_samples);
    if (got <= 0) return;
    for (int i = 0; i < got; ++i) {
      const float l = tmp[static_cast<size_t>(i) * swr_channels_];
      pending_.push_back(l);
      pending_.push_back(swr_channels_ == 2 ? tmp[static_cast<size_t>(i) * 2 + 1] : l);
    }
  }

  void Resample(SwrContext* swr, uint8_t** in, int in_samples, int channels, std::vector<int16_t>* out, bool* ok) {
    int room = swr_get_out_samples(swr, in_samples);
    if (room < 0) {
      *ok = false;
      return;
    }
    if (room == 0) return;
    size_t old = out->size();
    if ((old + static_cast<size_t>(room) * channels) * 2 > kMaxAudioBytes) {
      *ok = false;
      return;
    }
    out->resize(old + static_cast<size_t>(room) * channels);
    uint8_t* dst = reinterpret_cast<uint8_t*>(out->data() + old);
    int got = swr_convert(swr, &dst, room, const_cast<const uint8_t**>(in), in_samples);
    if (got < 0) {
      out->resize(old);
      *ok = false;
      return;
    }
    out->resize(old + static_cast<size_t>(got) * channels);
  }

  // Pictures come out at the size the stream had when it was opened: a stream that changes size
  // half way is scaled back to it, so every picture fills the same buffer.
  bool ConvertPicture(std::vector<uint32_t>* pixels) {
    const int fw = frame_->width, fh = frame_->height;
    if (fw <= 0 || fh <= 0 || fw > kMaxSide || fh > kMaxSide || frame_->format < 0) return false;
    if (!sws_ || sws_format_ != frame_->format || sws_w_ != fw || sws_h_ != fh) {
      sws_freeContext(sws_);
      sws_ = sws_getContext(fw, fh, static_cast<AVPixelFormat>(frame_->format), out_w_, out_h_, AV_PIX_FMT_BGR0,
                            SWS_BILINEAR, nullptr, nullptr, nullptr);
      sws_format_ = frame_->format;
      sws_w_ = fw;
      sws_h_ = fh;
      if (!sws_) return false;
    }
    // swscale's vector code writes past the end of a row: it gets rows padded to 64 bytes and a
    // spare row, and the picture is copied out of them.
    const int pitch = (out_w_ * 4 + 63) & ~63;
    scratch_.resize(static_cast<size_t>(pitch) * (out_h_ + 1) + 64);
    uint8_t* dst[4] = {scratch_.data(), nullptr, nullptr, nullptr};
    int dst_pitch[4] = {pitch, 0, 0, 0};
    if (sws_scale(sws_, frame_->data, frame_->linesize, 0, fh, dst, dst_pitch) != out_h_) return false;
    pixels->resize(static_cast<size_t>(out_w_) * out_h_);
    for (int y = 0; y < out_h_; ++y) {
      std::memcpy(pixels->data() + static_cast<size_t>(y) * out_w_, scratch_.data() + static_cast<size_t>(y) * pitch,
                  static_cast<size_t>(out_w_) * 4);
    }
    return true;
  }

  // Reads packets until one for the video decoder is accepted; false at the end of the file.
  bool FeedVideo() {
    while (true) {
      int r = av_read_frame(fmt_, packet_);
      if (r < 0) return false;
      bool mine = packet_->stream_index == video_index_;
      if (mine) {
        int s = avcodec_send_packet(video_, packet_);
        av_packet_unref(packet_);
        if (s == 0 || s == AVERROR(EAGAIN)) return true;
        continue;  // a packet the decoder refuses is dropped
      }
      av_packet_unref(packet_);
    }
  }

  AVCodecContext* OpenCodec(int index) {
    const AVCodecParameters* par = fmt_->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return nullptr;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) return nullptr;
    c->thread_count = 1;
    if (avcodec_parameters_to_context(c, par) < 0 || avcodec_open2(c, codec, nullptr) < 0) {
      avcodec_free_context(&c);
      return nullptr;
    }
    return c;
  }

  bool Open() {
    static const bool quiet = [] {
      av_log_set_level(AV_LOG_QUIET);  // broken files are refused through results, not log lines
      return true;
    }();
    (void)quiet;
    fmt_ = avformat_alloc_context();
    if (!fmt_) return false;
    if (memory_) {
      auto* buffer = static_cast<uint8_t*>(av_malloc(kAvioBufferSize));
      if (!buffer) return false;
      avio_ = avio_alloc_context(buffer, kAvioBufferSize, 0, memory_.get(), &ReadMemory, nullptr, &SeekMemory);
      if (!avio_) {
        av_free(buffer);
        return false;
      }
      fmt_->pb = avio_;
      fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    const char* url = memory_ ? "" : path_.c_str();
    if (avformat_open_input(&fmt_, url, nullptr, nullptr) < 0) {
      fmt_ = nullptr;  // freed by the failed open
      return false;
    }
    if (avformat_find_stream_info(fmt_, nullptr) < 0) return false;
    int v = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v >= 0) {
      const AVCodecParameters* par = fmt_->streams[v]->codecpar;
      if (par->width > 0 && par->height > 0 && par->width <= kMaxSide && par->height <= kMaxSide &&
          static_cast<int64_t>(par->width) * par->height <= kMaxPixels) {
        video_ = OpenCodec(v);
        if (video_ && (video_->width != par->width || video_->height != par->height || video_->width <= 0)) {
          avcodec_free_context(&video_);
        }
        if (video_) {
          video_index_ = v;
          out_w_ = video_->width;
          out_h_ = video_->height;
        }
      }
    }
    int a = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (a >= 0) {
      const AVCodecParameters* par = fmt_->streams[a]->codecpar;
      // A rate no sound has leaves the movie silent: resampling from it would cost minutes.
      if (IsAudioRate(par->sample_rate) && par->ch_layout.nb_channels > 0) {
        audio_ = OpenCodec(a);
        if (audio_ && (!IsAudioRate(audio_->sample_rate) || audio_->ch_layout.nb_channels <= 0))
          avcodec_free_context(&audio_);
        if (audio_) audio_index_ = a;
      }
    }
    if (!video_ && !audio_) return false;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_) return false;
    duration_ = fmt_->duration > 0 ? fmt_->duration / static_cast<double>(AV_TIME_BASE) : 0.0;
    audio_duration_ = duration_;
    if (audio_) {
      const AVStream* st = fmt_->streams[audio_index_];
      // The stream's own length; else its count of frames in its time base (what AVI states).
      const double tb = av_q2d(st->time_base);
      if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && tb > 0) {
        audio_duration_ = st->duration * tb;
      } else if (st->nb_frames > 0 && tb > 0) {
        audio_duration_ = st->nb_frames * tb;
      }
    }
    frame_step_ = 0.04;
    if (video_) {
      AVRational fr = fmt_->streams[video_index_]->avg_frame_rate;
      if (fr.num > 0 && fr.den > 0 && av_q2d(fr) > 0.5) frame_step_ = 1.0 / av_q2d(fr);
    }
    last_video_time_ = -frame_step_;
    video_eof_ = false;
    return true;
  }

  void Close() {
    ResetStream();
    avcodec_free_context(&video_);
    avcodec_free_context(&audio_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    sws_freeContext(sws_);
    sws_ = nullptr;
    sws_format_ = -1;
    if (fmt_) avformat_close_input(&fmt_);
    if (avio_) {
      av_freep(&avio_->buffer);
      avio_context_free(&avio_);
    }
    video_index_ = audio_index_ = -1;
  }

  std::string path_;
  std::unique_ptr<MemorySource> memory_;
  AVFormatContext* fmt_ = nullptr;
  AVIOContext* avio_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  int sws_format_ = -1, sws_w_ = 0, sws_h_ = 0;
  int out_w_ = 0, out_h_ = 0;
  std::vector<uint8_t> scratch_;
  int video_index_ = -1, audio_index_ = -1;
  double duration_ = 0, audio_duration_ = 0, frame_step_ = 0.04, last_video_time_ = 0;
  bool video_eof_ = false;
  // Streaming the audio track.
  SwrContext* swr_ = nullptr;
  AVChannelLayout swr_in_layout_{};
  int swr_in_format_ = -1, swr_in_rate_ = 0, swr_channels_ = 2, stream_rate_ = 0;
  std::vector<float> pending_;  // converted frames not yet handed out
  size_t pending_at_ = 0;
  bool stream_eof_ = false, stream_done_ = false;
  double discard_until_ = -1, audio_time_ = 0;
};

}  // namespace

std::unique_ptr<MovieDecoder> OpenMovieFile(const std::string& host_path) {
  auto m = std::make_unique<FfmpegMovie>();
  if (host_path.empty() || !m->OpenFile(host_path)) return nullptr;
  return m;
}

std::unique_ptr<MovieDecoder> OpenMovieMemory(const uint8_t* data, size_t size) {
  if (!data || size == 0) return nullptr;
  auto m = std::make_unique<FfmpegMovie>();
  if (!m->OpenMemory(data, size)) return nullptr;
  return m;
}
