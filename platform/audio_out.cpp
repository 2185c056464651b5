// The sound output device front and the null sink.
#include "platform/audio_out.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio_capture.h"
#include "platform/window.h"

namespace {

enum class Backend { kNone, kSdl, kNull };

Backend g_backend = Backend::kNone;
AudioMixFn g_fn = nullptr;
void* g_user = nullptr;
AudioOutFormat g_format;

// Null sink.
std::thread g_sink;
std::mutex g_sink_mutex;  // one puller at a time; guards the fields below
std::condition_variable g_sink_wake;
bool g_sink_quit = false;
// Bumped (then the sink woken) by WakeAudioOut and by a change of the clock's mode: a sink asleep
// since it last read it wakes.
std::atomic<uint64_t> g_sink_news{0};
std::atomic<bool> g_manual{false};
bool g_fallback = false, g_simulate_missing = false;
std::string g_fallback_reason;
std::vector<float> g_scratch;

// Mixing calls under way, and mixing stopped for good because the process ends without a close
// (FinishAudioOutAtExit). Sequentially consistent: a call that starts after the stop sees it, and
// one that started before is counted.
std::atomic<int> g_mixing{0};
std::atomic<bool> g_mix_ended{false};
// How long the end waits for a mixing call under way.
constexpr auto kMixEndBound = std::chrono::seconds(2);

bool HeadlessRequested() {
  const char* v = std::getenv("ENGINE_HEADLESS");
  return (v && *v && std::strcmp(v, "0") != 0) || PlatformIsHeadless();
}

// What the device and the recording get: the mix limited to full scale, NaN as silence. False as
// the mixing function says (nothing plays), and for good once mixing has ended.
bool Mix(float* out, int frames, void*) {
  g_mixing.fetch_add(1);
  bool sounding = false;
  if (g_mix_ended.load()) {
    std::fill(out, out + 2 * frames, 0.0f);
  } else {
    sounding = g_fn(out, frames, g_user);
    for (int i = 0; i < 2 * frames; ++i) {
      const float x = out[i];
      out[i] = x > 1.0f ? 1.0f : x < -1.0f ? -1.0f : x == x ? x : 0.0f;
    }
    WriteAudioCapture(out, frames);
  }
  g_mixing.fetch_sub(1);
  return sounding;
}

constexpr int kChunk = 2048;

// False when the last chunk said nothing plays.
bool PullLocked(int frames) {
  bool sounding = true;
  for (int done = 0; done < frames;) {
    const int n = std::min(kChunk, frames - done);
    g_scratch.resize(static_cast<size_t>(n) * 2);
    sounding = Mix(g_scratch.data(), n, nullptr);
    done += n;
  }
  return sounding;
}

// Pulls what the clock says has been played, every 5 ms; while nothing plays it sleeps until news
// comes instead (not while the mix is recorded: a recording goes on in real time, silence too), as
// it does while the clock is in a test's hand.
void SinkLoop() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(g_sink_mutex);
  Clock::time_point start = Clock::now();
  int64_t pulled = 0;
  bool was_manual = g_manual.load();
  bool asleep = false;  // the last mix said nothing plays
  uint64_t seen = g_sink_news.load();
  auto due_now = [&] {
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    return us * g_format.rate / 1000000 - pulled;
  };
  for (;;) {
    if (asleep || was_manual) {
      g_sink_wake.wait(lock, [&] { return g_sink_quit || g_sink_news.load() != seen; });
    } else {
      g_sink_wake.wait_for(lock, std::chrono::milliseconds(5));
    }
    // News from here on wakes the next sleep: a sound started before this mixes below.
    seen = g_sink_news.load();
    if (asleep) {
      // Nothing played (nor was recorded) while asleep: the mix goes on from now.
      pulled += due_now();
      asleep = false;
    }
    if (g_sink_quit) break;
    const bool manual = g_manual.load();
    if (manual || was_manual) {
      // Leaving manual mode starts the clock afresh.
      start = Clock::now();
      pulled = 0;
      was_manual = manual;
      continue;
    }
    const int64_t due = due_now();
    // After a long stall (a debugger, a loaded machine) skip ahead instead of racing.
    const int64_t n = std::min<int64_t>(due, g_format.rate / 4);
    if (n > 0) asleep = !PullLocked(static_cast<int>(n)) && !AudioCaptureIsOpen();
    pulled += due;
  }
}

void TellSink() {
  g_sink_news.fetch_add(1);
  { std::lock_guard<std::mutex> lock(g_sink_mutex); }
  g_sink_wake.notify_all();
}

}  // namespace

int OpenAudioOut(const AudioOutFormat& want, AudioMixFn fn, void* user, AudioOutFormat* got) {
  if (g_backend != Backend::kNone || !fn) return 0;
  AudioOutFormat f = want;
  f.channels = 2;
  if (f.rate < 8000 || f.rate > 192000) f.rate = kAudioOutDefaultRate;
  g_fn = fn;
  g_user = user;
  g_mix_ended.store(false);
  const bool want_device = g_simulate_missing || !HeadlessRequested();
  g_fallback = false;
  g_fallback_reason = g_simulate_missing ? "no sound device (simulated)" : "";
  if (!g_simulate_missing && want_device && OpenSdlAudioOut(f, Mix, nullptr, &g_format, &g_fallback_reason)) {
    g_backend = Backend::kSdl;
    g_fallback_reason.clear();
  } else {
    g_fallback = want_device;
    g_format = f;
    g_backend = Backend::kNull;
  }
  // Before the null sink starts: from its first mix on it knows whether it records.
  if (const char* path = std::getenv("ENGINE_AUDIO_CAPTURE"); path && *path) {
    OpenAudioCapture(path, g_format.rate, 2);
  }
  if (g_backend == Backend::kNull) {
    g_sink_quit = false;
    g_sink = std::thread(SinkLoop);
  }
  if (got) *got = g_format;
  return 1;
}

void CloseAudioOut() {
  if (g_backend == Backend::kSdl) {
    CloseSdlAudioOut();
  } else if (g_backend == Backend::kNull) {
    {
      std::lock_guard<std::mutex> lock(g_sink_mutex);
      g_sink_quit = true;
    }
    g_sink_wake.notify_all();
    if (g_sink.joinable()) g_sink.join();
  }
  CloseAudioCapture();
  g_backend = Backend::kNone;
  g_fn = nullptr;
  g_user = nullptr;
}

void FinishAudioOutAtExit() {
  g_mix_ended.store(true);
  const auto end = std::chrono::steady_clock::now() + kMixEndBound;
  while (g_mixing.load() > 0) {
    if (std::chrono::steady_clock::now() > end) {
      // The recording cannot be taken from under a mixing call that may still write to it.
      static const char kMessage[] = "sound capture: the mix did not stop; the recording is left as it is\n";
      std::fputs(kMessage, stderr);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  CloseAudioCapture();
}

bool AudioOutIsOpen() { return g_backend != Backend::kNone; }
bool AudioOutIsNullSink() { return g_backend == Backend::kNull; }
bool AudioOutIsFallback() { return g_backend == Backend::kNull && g_fallback; }
const char* AudioOutFallbackReason() { return AudioOutIsFallback() ? g_fallback_reason.c_str() : ""; }
void SimulateNoAudioDevice(bool on) { g_simulate_missing = on; }

void SetAudioOutManualClock(bool manual) {
  g_manual.store(manual);
  TellSink();
}

void WakeAudioOut() { TellSink(); }

int AdvanceAudioOut(int frames) {
  if (g_backend != Backend::kNull || !g_manual.load() || frames <= 0) return 0;
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  PullLocked(frames);
  return frames;
}
