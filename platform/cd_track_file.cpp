#include "platform/cd_track_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "platform/audio_rate.h"

namespace {

// A track longer than a whole disc is no track.
constexpr int64_t kMaxSamples = int64_t{kCdSampleRate} * 60 * 100;
// What opening a track may read before its first packet: the headers, tags with pictures, and
// what the demuxer probes.
constexpr int64_t kHeaderBudget = 16 << 20;
constexpr int kIoBufferSize = 32768;
// No compressed stream spends fewer bytes on a second of sound than this (silence included).
constexpr int64_t kMinBytesPerSecond = 64;

// A regular file read through FFmpeg: anything else (a pipe, a device) is never opened, and reads
// stop at the budget while it is set.
struct TrackFile {
  int fd = -1;
  int64_t size = 0;
  int64_t pos = 0;
  int64_t budget = -1;  // bytes the reads may still take; -1: no limit

  ~TrackFile() {
    if (fd >= 0) close(fd);
  }

  bool Open(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Checked again on what was opened: the name may have changed hands since.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = st.st_size;
    return true;
  }

  static int ReadPacket(void* opaque, uint8_t* buf, int n) {
    TrackFile* f = static_cast<TrackFile*>(opaque);
    if (f->budget >= 0) n = static_cast<int>(std::min<int64_t>(n, f->budget));
    if (n <= 0) return AVERROR_EOF;
    const ssize_t got = pread(f->fd, buf, static_cast<size_t>(n), f->pos);
    if (got < 0) return AVERROR(EIO);
    if (got == 0) return AVERROR_EOF;
    f->pos += got;
    if (f->budget >= 0) f->budget -= got;
    return static_cast<int>(got);
  }

  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    TrackFile* f = static_cast<TrackFile*>(opaque);
    if (whence & AVSEEK_SIZE) return f->size;
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = f->pos; break;
      case SEEK_END: base = f->size; break;
      default: return -1;
    }
    if (offset > f->size || offset < -f->size || base + offset < 0) return -1;
    f->pos = base + offset;
    return f->pos;
  }
};

class FfmpegTrack : public CdTrackFile {
 public:
  ~FfmpegTrack() override {
    swr_free(&swr_);
    av_channel_layout_uninit(&swr_layout_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&dec_);
    if (fmt_) avformat_close_input(&fmt_);
    if (io_) av_freep(&io_->buffer);
    avio_context_free(&io_);
  }

  bool Open(const std::string& path) {
    static const bool quiet = [] {
      av_log_set_level(AV_LOG_QUIET);  // broken files are refused through results, not log lines
      return true;
    }();
    (void)quiet;
    if (!file_.Open(path)) return false;
    io_buffer_ = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (!io_buffer_) return false;
    io_ = avio_alloc_context(io_buffer_, kIoBufferSize, 0, &file_, &TrackFile::ReadPacket, nullptr, &TrackFile::Seek);
    if (!io_) {
      av_free(io_buffer_);
      io_buffer_ = nullptr;
      return false;
    }
    if (!(fmt_ = avformat_alloc_context())) return false;
    fmt_->pb = io_;
    fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Only the headers are read here, and only so much of them: a demuxer that walks a file of
    // gigabytes chunk by chunk gives up where the budget ends, and the file is no track.
    file_.budget = kHeaderBudget;
    if (avformat_open_input(&fmt_, nullptr, nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(fmt_, nullptr) < 0 || file_.budget == 0) return false;
    file_.budget = -1;
    stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream_ < 0) return false;
    AVStream* st = fmt_->streams[stream_];
    const AVCodecParameters* par = st->codecpar;
    if (!IsAudioRate(par->sample_rate) || par->ch_layout.nb_channels <= 0) return false;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec || !(dec_ = avcodec_alloc_context3(codec))) return false;
    if (avcodec_parameters_to_context(dec_, par) < 0 || avcodec_open2(dec_, codec, nullptr) < 0) return false;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_) return false;
    // The length the container states; a track of no stated length is no track.
    if (st->duration > 0 && st->time_base.num > 0 && st->time_base.den > 0) {
      samples_ = av_rescale_q(st->duration, st->time_base, AVRational{1, kCdSampleRate});
    } else if (fmt_->duration > 0) {
      samples_ = av_rescale_q(fmt_->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, kCdSampleRate});
    }
    samples_ = std::min(samples_, MaxSamplesOfSize(par));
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
      pos_ = t != AV_NOPTS_VALUE
                 ? std::max<int64_t>(0, av_rescale_q(t - start, st->time_base, AVRational{1, kCdSampleRate}))
                 : 0;
      pos_known_ = true;
    }
    // Every frame carries its own format: one that differs from the last sets the converter up
    // afresh (a stream may change its channels or rate half way).
    if (!swr_ || frame_->format != swr_format_ || frame_->sample_rate != swr_rate_ ||
        av_channel_layout_compare(&frame_->ch_layout, &swr_layout_) != 0) {
      if (swr_ && !Convert(nullptr, 0)) return false;  // what the old converter still holds
      swr_free(&swr_);
      av_channel_layout_uninit(&swr_layout_);
      if (!IsAudioRate(frame_->sample_rate) || frame_->ch_layout.nb_channels <= 0 || frame_->nb_samples < 0)
        return false;
      // A mono track sounds in both channels at its own level, as a disc would carry it: it is
      // converted as mono and doubled here (the converter's own upmix lowers it by 3 dB).
      mono_ = frame_->ch_layout.nb_channels == 1;
      AVChannelLayout out_layout;
      av_channel_layout_default(&out_layout, mono_ ? 1 : 2);
      if (av_channel_layout_copy(&swr_layout_, &frame_->ch_layout) < 0 ||
          swr_alloc_set_opts2(&swr_, &out_layout, AV_SAMPLE_FMT_S16, kCdSampleRate, &swr_layout_,
                              static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0, nullptr) < 0 ||
          swr_init(swr_) < 0) {
        swr_free(&swr_);
        return false;
      }
      swr_format_ = frame_->format;
      swr_rate_ = frame_->sample_rate;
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

  // Longest the file could play: PCM holds no more than its bytes, anything else no fewer bytes
  // than kMinBytesPerSecond to the second.
  int64_t MaxSamplesOfSize(const AVCodecParameters* par) const {
    const int bits = av_get_bits_per_sample(par->codec_id);
    if (bits > 0) {
      const int64_t frames = file_.size * 8 / (int64_t{bits} * par->ch_layout.nb_channels);
      return av_rescale_q(frames, AVRational{1, par->sample_rate}, AVRational{1, kCdSampleRate});
    }
    return file_.size / kMinBytesPerSecond * kCdSampleRate;
  }

  TrackFile file_;
  uint8_t* io_buffer_ = nullptr;  // owned by io_ once it is made
  AVIOContext* io_ = nullptr;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  int64_t samples_ = 0;
  bool mono_ = false;
  // The format the converter was set up for.
  int swr_format_ = -1, swr_rate_ = 0;
  AVChannelLayout swr_layout_{};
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
