// The demo's movie: a two-second MJPEG AVI of a colour wheel turning over bars, made with FFmpeg's
// own encoder (no sound track).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>

#include "tools/demoassets/assets.h"

namespace demo_assets {

namespace {

// Draws 50 frames directly as planar YUV and encodes them into an AVI through FFmpeg. WriteMovie
// sets up the muxer, the encoder and one reused frame; FillFrame paints each picture and Drain
// moves the resulting packets to the file. The ok flag guards each step, so a failure falls
// through to the shared cleanup. The header must come before the packets, and the trailer after
// the encoder is flushed.
constexpr int kWidth = 320, kHeight = 240, kFps = 25, kFrames = 50;

void FillFrame(AVFrame* f, int n) {
  const double pi = 3.14159265358979;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Each frame adds a fiftieth of a turn, so the wheel turns once over the clip.
      double a = std::atan2(y - kHeight / 2.0, x - kWidth / 2.0) + n * 2 * pi / kFrames;
      double d = std::hypot(x - kWidth / 2.0, y - kHeight / 2.0);
      double r, g, b;
      if (d < 90) {
        r = 128 + 127 * std::cos(a), g = 128 + 127 * std::cos(a - 2.094), b = 128 + 127 * std::cos(a + 2.094);
      } else {
        // Bars are 32 pixels wide and move 4 pixels a frame: at x = 0, bar 0 gives way to bar 1 at
        // frame 8.
        int bar = ((x + n * 4) / 32) % 4;
        r = bar == 0 ? 200 : 40, g = bar == 1 ? 200 : 40, b = bar >= 2 ? 200 : 60;
      }
      f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(0.299 * r + 0.587 * g + 0.114 * b);
      // Chroma has half the resolution both ways; the top-left pixel of each 2x2 block supplies
      // it.
      if (x % 2 == 0 && y % 2 == 0) {
        f->data[1][(y / 2) * f->linesize[1] + x / 2] =
            static_cast<uint8_t>(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
        f->data[2][(y / 2) * f->linesize[2] + x / 2] =
            static_cast<uint8_t>(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
      }
    }
  }
}

// A null frame starts the flush. The loop ends when the encoder has no packet ready, which isn't a
// failure.
bool Drain(AVCodecContext* c, AVStream* st, AVFormatContext* fmt, AVFrame* frame) {
  if (avcodec_send_frame(c, frame) < 0) return false;
  AVPacket* p = av_packet_alloc();
  bool ok = p != nullptr;
  while (ok && avcodec_receive_packet(c, p) == 0) {
    // Writing the header may change the stream's time base, so encoder timestamps are converted.
    av_packet_rescale_ts(p, c->time_base, st->time_base);
    p->stream_index = st->index;
    ok = av_interleaved_write_frame(fmt, p) >= 0;
  }
  av_packet_free(&p);
  return ok;
}

}  // namespace

bool WriteMovie(const std::filesystem::path& dir, std::string* error) {
  // Set in advance for every failing return, and cleared on success.
  const std::string path = (dir / "clip.avi").string();
  *error = "cannot write " + path;
  AVFormatContext* fmt = nullptr;
  if (avformat_alloc_output_context2(&fmt, nullptr, "avi", path.c_str()) < 0) return false;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  AVStream* st = codec ? avformat_new_stream(fmt, nullptr) : nullptr;
  AVCodecContext* c = st ? avcodec_alloc_context3(codec) : nullptr;
  AVFrame* frame = av_frame_alloc();
  bool ok = c && frame;
  if (ok) {
    c->width = kWidth;
    c->height = kHeight;
    c->time_base = AVRational{1, kFps};
    c->framerate = AVRational{kFps, 1};
    c->pix_fmt = AV_PIX_FMT_YUVJ420P;
    c->color_range = AVCOL_RANGE_JPEG;
    st->time_base = c->time_base;
    ok = avcodec_open2(c, codec, nullptr) >= 0 && avcodec_parameters_from_context(st->codecpar, c) >= 0;
  }
  if (ok) ok = avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
  if (ok) ok = avformat_write_header(fmt, nullptr) >= 0;
  if (ok) {
    frame->format = c->pix_fmt;
    frame->width = kWidth;
    frame->height = kHeight;
    ok = av_frame_get_buffer(frame, 0) >= 0;
  }
  for (int n = 0; ok && n < kFrames; ++n) {
    // The encoder may still hold the last buffer; this gives the frame its own before repainting.
    ok = av_frame_make_writable(frame) >= 0;
    if (!ok) break;
    FillFrame(frame, n);
    frame->pts = n;
    ok = Drain(c, st, fmt, frame);
  }
  if (ok) ok = Drain(c, st, fmt, nullptr) && av_write_trailer(fmt) >= 0;
  av_frame_free(&frame);
  avcodec_free_context(&c);
  // Freeing the format context doesn't close the file.
  if (fmt->pb) avio_closep(&fmt->pb);
  avformat_free_context(fmt);
  if (ok) error->clear();
  return ok;
}

}  // namespace demo_assets
