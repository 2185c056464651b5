// Movie decoding through the engine's decoder (demux, decode, scale to 32-bit pictures copied out
// of padded rows) against a bare FFmpeg loop doing the same demux, decode and scale straight into
// one buffer (the reference). Same movie, same run: report reference time / ours.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "audio/movie.h"
#include "audio/movie_decoder.h"
#include "audio/sound_device.h"
#include "platform/audio_out.h"
#include "platform/path.h"
#include "platform/window.h"
#include "core/config.h"
#include "shell/frame_window.h"
#include "tests/support/frame_window.h"
#include "tests/support/movie_maker.h"

namespace {

// 320 x 240, 50 MJPEG pictures with sound, written once.
const std::string& BenchMovie() {
  static const std::string path = [] {
    // The process id in the name keeps simultaneous runs from overwriting each other's movie.
    std::string p =
        (std::filesystem::temp_directory_path() / ("bench_movie_" + std::to_string(getpid()) + ".avi")).string();
    movie_maker::MovieSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.frames = 50;
    spec.colours = {0x102030, 0xC08040, 0x30A0F0, 0xFFFFFF, 0x000000};
    spec.audio_ms = 2000;
    // A failed write leaves the path empty, so the benchmarks fail to open it and report that
    // there is no movie.
    if (!movie_maker::Write(p, spec)) p.clear();
    std::atexit([] { std::filesystem::remove(BenchMovie()); });
    return p;
  }();
  return path;
}

void BM_MovieDecodeEngine(benchmark::State& state) {
  const std::string& path = BenchMovie();
  std::vector<uint32_t> pixels;
  int64_t frames = 0;
  for (auto _ : state) {
    // Opened afresh for each pass, as the reference does, so both times include probing the file
    // and setting up the decoder.
    auto movie = OpenMovieFile(path);
    if (!movie) {
      state.SkipWithError("no movie");
      return;
    }
    double t;
    while (movie->NextVideoFrame(&pixels, &t)) ++frames;
    benchmark::DoNotOptimize(pixels.data());
  }
  // kIsRate divides the total by the measured time, so the frames of all passes are added up
  // first.
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MovieDecodeEngine)->Unit(benchmark::kMillisecond);

void BM_MovieDecodeBareFfmpeg(benchmark::State& state) {
  const std::string& path = BenchMovie();
  int64_t frames = 0;
  std::vector<uint8_t> image;
  for (auto _ : state) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(fmt, nullptr) < 0) {
      state.SkipWithError("no movie");
      return;
    }
    // Packets of other streams are dropped in the read loop below, so the sound is demuxed but not
    // decoded.
    const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[v]->codecpar->codec_id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    // Must be set before avcodec_open2. One thread keeps the reference from gaining by spreading
    // the decoding over several cores.
    c->thread_count = 1;
    avcodec_parameters_to_context(c, fmt->streams[v]->codecpar);
    avcodec_open2(c, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    SwsContext* sws = nullptr;
    // Rounds the row up to a multiple of 64 bytes: a width of 320 gives 1280, already a multiple,
    // while 330 would give 1320 and so 1344.
    const int pitch = (c->width * 4 + 63) & ~63;
    image.resize(static_cast<size_t>(pitch) * (c->height + 1));
    // One packet may yield no picture or several, so this receives until the decoder returns
    // non-zero, meaning that it wants more input or has reached the end.
    auto drain = [&] {
      while (avcodec_receive_frame(c, f) == 0) {
        // Returns the same context while size and format stay as they were, so set-up is paid on
        // the first picture. Source and destination sizes are equal, which leaves just the pixel
        // format to convert.
        sws = sws_getCachedContext(sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                   AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
        // BGR0 is a packed format, so the first plane holds the whole picture and the other three
        // stay null.
        uint8_t* dst[4] = {image.data(), nullptr, nullptr, nullptr};
        int dst_pitch[4] = {pitch, 0, 0, 0};
        sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dst_pitch);
        ++frames;
        av_frame_unref(f);
      }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == v && avcodec_send_packet(c, pkt) == 0) drain();
      av_packet_unref(pkt);
    }
    // A null packet tells the decoder that the input has ended. Without it, pictures still held
    // back inside the decoder would be missing from the count.
    avcodec_send_packet(c, nullptr);
    drain();
    benchmark::DoNotOptimize(image.data());
    sws_freeContext(sws);
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_close_input(&fmt);
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MovieDecodeBareFfmpeg)->Unit(benchmark::kMillisecond);

// A movie of 60 seconds at 44.1 kHz stereo with small pictures, written once.
const std::string& LongMovie() {
  static const std::string path = [] {
    std::string p =
        (std::filesystem::temp_directory_path() / ("bench_long_movie_" + std::to_string(getpid()) + ".avi")).string();
    movie_maker::MovieSpec spec;
    spec.width = 64;
    spec.height = 32;
    spec.fps = 5;
    // 300 pictures at 5 a second last 60 seconds, the same as the 60,000 ms of sound.
    spec.frames = 300;
    spec.audio_ms = 60000;
    spec.rate = 44100;
    if (!movie_maker::Write(p, spec)) p.clear();
    std::atexit([] { std::filesystem::remove(LongMovie()); });
    return p;
  }();
  return path;
}

// Runs when a message is dispatched, so the player's notifications are handled only while the
// caller pumps its queue.
LResult MovieFrameProc(WindowHandle w, uint32_t m, WParam wp, LParam lp) {
  if (m == UM_MEDIA_NOTIFY) {
    ProcessMediaEvents(w, m, wp, lp);
    return 0;
  }
  return DefWindowProc(w, m, wp, lp);
}

// media_open and media_play of a one-minute movie with sound until its first picture has reached
// the frame (the sound device on the null sink, headless).
void BM_MovieOpenToFirstPicture(benchmark::State& state) {
  const std::string& path = LongMovie();
  // Put in place before PlatformInit so that start-up can see it; the last argument overwrites a
  // value that is already set.
  setenv("ENGINE_HEADLESS", "1", 1);
  PlatformInit();
  SetConfigDefaults();
  g_screen_width = 64;
  g_screen_height = 32;
  // Chosen before the sound device is opened and undone after it is shut down, so the clock
  // doesn't change under a running device.
  SetAudioOutManualClock(true);
  InitDirectSound();
  test_support::OpenFrameWindow("BenchMovieFrame", 64, 32, &MovieFrameProc);
  // The movie may have been written moments ago, so cached paths are dropped before the first
  // open.
  InvalidatePathCache();
  for (auto _ : state) {
    if (!OpenMedia(path.c_str()) || !PlayMedia()) {
      state.SkipWithError("no movie");
      break;
    }
    // Pumps messages without sleeping between rounds, so the measured delay isn't rounded up to a
    // sleep interval.
    while (GetMediaInfo().frames_shown == 0) {
      Message msg;
      while (PeekMessage(&msg, true)) DispatchMessage(msg);
    }
    // Closing is part of the timed pass and lets the next one start again from a closed player.
    CloseMedia();
  }
  // The failure branch leaves the loop with break and not return, so this clean-up runs on that
  // path too. It undoes the set-up in reverse order.
  test_support::CloseFrameWindow();
  ShutdownDirectSound();
  SetAudioOutManualClock(false);
  PlatformTerm();
}
BENCHMARK(BM_MovieOpenToFirstPicture)->Unit(benchmark::kMillisecond);

}  // namespace
