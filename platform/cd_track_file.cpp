#include "platform/cd_track_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace {

// A track longer than a whole disc is no track.
constexpr int64_t kMaxSamples = int64_t{kCdSampleRate} * 60 * 100;

class FfmpegTrack : public CdTrackFile {
 public:
  ~FfmpegTrack() override {
    swr_free(&swr_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&dec_);
    if (fmt_) avformat_close_input(&fmt_);
  }

  bool Open(const std::string& path) {
    static const bool quiet = [] {
      av_log_set_level(AV_LOG_QUIET);  // broken files are refused through results, not log lines
      return true;
    }();
    (void)quiet;
    if (avformat_open_input(&fmt_, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(fmt_, nullptr) < 0) return false;
    stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream_ < 0) return false;
    AVStream* st = fmt_->streams[stream_];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec || !(dec_ = avcodec_alloc_context3(codec))) return false;
    if (avcodec_parameters_to_context(dec_, st->codecpar) < 0 || avcodec_open2(dec_, codec, nullptr) < 0) return false;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_) return false;
    if (st->duration > 0) {
      samples_ = av_rescale_q(st->duration, st->time_base, AVRational{1, kCdSampleRate});
    } else if (fmt_->duration > 0) {
      samples_ = av_rescale_q(fmt_->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, kCdSampleRate});
    } else {
      // No length in the container: count it.
      while (!eof_ && pos_ + static_cast<int64_t>(buf_.size() / 2) < kMaxSamples) {
        pos_ += static_cast<int64_t>(buf_.size() / 2);
        buf_.clear();
        if (!DecodeMore()) return false;
      }
      samples_ = pos_ + static_cast<int64_t>(buf_.size() / 2);
      if (!SeekTo(0)) return false;
    }
    return samples_ > 0 && samples_ <= kMaxSamples;
  }

  int64_t samples() const override { return samples_; }

  bool Read(int64_t at, int n, int16_t* out) override {
    if (n <= 0) return true;
    const int64_t have_end = pos_ + static_cast<int64_t>(buf_.size() / 2);
    // Within a second ahead, decoding on is cheaper than seeking.
    if (at < pos_ || at > have_end + kCdSampleRate) {
      if (!SeekTo(at)) return false;
    }
    while (!eof_ && pos_ + static_cast<int64_t>(buf_.size() / 2) < at + n) {
      if (!DecodeMore()) return false;
    }
    for (int i = 0; i < n; ++i) {
      const int64_t k = at + i - pos_;
      const bool have = k >= 0 && k < static_cast<int64_t>(buf_.size() / 2) && at + i < samples_;
      out[2 * i] = have ? buf_[2 * k] : 0;
      out[2 * i + 1] = have ? buf_[2 * k + 1] : 0;
    }
    // What lies before the end of this read is not needed again by a sequential reader.
    const int64_t drop = std::clamp<int64_t>(at + n - pos_, 0, static_cast<int64_t>(buf_.size() / 2));
    buf_.erase(buf_.begin(), buf_.begin() + 2 * drop);
    pos_ += drop;
    return true;
  }

 private:
  bool SeekTo(int64_t at) {
    AVStream* st = fmt_->streams[stream_];
    const int64_t ts = av_rescale_q(at, AVRational{1, kCdSampleRate}, st->time_base) +
                       (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0);
    if (av_seek_frame(fmt_, stream_, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
        avformat_seek_file(fmt_, stream_, INT64_MIN, 0, 0, 0) < 0) {
      return false;
    }
    avcodec_flush_buffers(dec_);
    swr_free(&swr_);
    buf_.clear();
    eof_ = false;
    pos_known_ = false;
    pos_ = 0;
    return true;
  }

  // Decodes on until some samples are added or the stream ends; false on a broken stream.
  bool DecodeMore() {
    const size_t before = buf_.size();
    while (buf_.size() == before && !eof_) {
      int r = avcodec_receive_frame(dec_, frame_);
      if (r == 0) {
        const bool ok = Take();
        av_frame_unref(frame_);
        if (!ok) return false;
        continue;
      }
      if (r == AVERROR_EOF) {
        if (swr_) Convert(nullptr, 0);  // what the resampler still holds
        eof_ = true;
        break;
      }
      if (r != AVERROR(EAGAIN)) return false;
      r = av_read_frame(fmt_, packet_);
      if (r < 0) {
        avcodec_send_packet(dec_, nullptr);  // drain
        continue;
      }
      // A packet the decoder refuses loses only itself.
      if (packet_->stream_index == stream_) avcodec_send_packet(dec_, packet_);
      av_packet_unref(packet_);
    }
    return true;
  }

  bool Take() {
    if (!pos_known_) {
      // After a seek the first frame says where decoding stands.
      AVStream* st = fmt_->streams[stream_];
      const int64_t t = frame_->best_effort_timestamp;
      const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
      pos_ = t != AV_NOPTS_VALUE ? std::max<int64_t>(0, av_rescale_q(t - start, st->time_base, AVRational{1, kCdSampleRate})) : 0;
      pos_known_ = true;
    }
    if (!swr_) {
      // A mono track sounds in both channels at its own level, as a disc would carry it: it is
      // converted as mono and doubled here (the converter's own upmix lowers it by 3 dB).
      mono_ = frame_->ch_layout.nb_channels == 1;
      AVChannelLayout out_layout;
      av_channel_layout_default(&out_layout, mono_ ? 1 : 2);
      if (frame_->sample_rate <= 0 || frame_->ch_layout.nb_channels <= 0 ||
          swr_alloc_set_opts2(&swr_, &out_layout, AV_SAMPLE_FMT_S16, kCdSampleRate, &frame_->ch_layout,
                              static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0, nullptr) < 0 ||
          swr_init(swr_) < 0) {
        swr_free(&swr_);
        return false;
      }
    }
    return Convert(frame_->extended_data, frame_->nb_samples);
  }

  bool Convert(uint8_t** in, int n) {
    const int room = swr_get_out_samples(swr_, n);
    if (room < 0) return false;
    if (room == 0) return true;
    const int ch = mono_ ? 1 : 2;
    conv_.resize(static_cast<size_t>(room) * ch);
    uint8_t* dst = reinterpret_cast<uint8_t*>(conv_.data());
    const int got = swr_convert(swr_, &dst, room, const_cast<const uint8_t**>(in), n);
    if (got < 0) return false;
    const size_t old = buf_.size();
    buf_.resize(old + 2 * static_cast<size_t>(got));
    for (int i = 0; i < got; ++i) {
      buf_[old + 2 * i] = conv_[static_cast<size_t>(i) * ch];
      buf_[old + 2 * i + 1] = conv_[static_cast<size_t>(i) * ch + ch - 1];
    }
    return true;
  }

  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  int64_t samples_ = 0;
  bool mono_ = false;
  std::vector<int16_t> conv_;  // one conversion's output
  std::vector<int16_t> buf_;   // decoded stereo samples from pos_ on
  int64_t pos_ = 0;
  bool pos_known_ = true;
  bool eof_ = false;
};

}  // namespace

std::unique_ptr<CdTrackFile> OpenCdTrackFile(const std::string& host_path) {
  auto t = std::make_unique<FfmpegTrack>();
  if (!t->Open(host_path)) return nullptr;
  return t;
}
