// A script-like thread sending a request to the UI thread (looping in GetMessage) and waiting
// for the answer, against the same hand-off written as a bare mutex + condition variable
// ping-pong: the reference for what one blocking cross-thread call costs at least.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/window.h"

namespace {

LResult EchoProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  if (message == WM_USER + 143) return static_cast<LResult>(wparam) + lparam;
  return DefWindowProc(window, message, wparam, lparam);
}

// The UI thread: starts the window system, makes a window, loops until WM_QUIT.
struct UiThread {
  std::atomic<WindowHandle> window{nullptr};
  std::atomic<bool> failed{false};
  std::thread thread;

  explicit UiThread(bool headless) {
    setenv("ENGINE_HEADLESS", headless ? "1" : "0", 1);
    thread = std::thread([this, headless] {
      if (PlatformInit() != 1 || PlatformIsHeadless() != headless) {
        PlatformTerm();
        failed = true;
        return;
      }
      WindowCreateInfo info;
      info.class_name = "BENCH";
      info.client_width = 64;
      info.client_height = 64;
      info.style = WINDOW_HIDDEN;
      info.proc = EchoProc;
      window = CreatePlatformWindow(info);
      Message msg;
      while (GetMessage(&msg)) DispatchMessage(msg);
      PlatformTerm();
    });
    while (window.load() == nullptr && !failed.load()) std::this_thread::yield();
  }
  ~UiThread() {
    if (!failed.load()) PostQuitMessage(0);
    thread.join();
  }
};

void RoundTrip(benchmark::State& state, bool headless) {
  if (!headless) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') {
      state.SkipWithError("no DISPLAY");
      return;
    }
  }
  UiThread ui(headless);
  if (ui.failed.load()) {
    state.SkipWithError("window system did not start");
    return;
  }
  WindowHandle w = ui.window.load();
  WParam i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SendMessage(w, WM_USER + 143, ++i, 1));
  }
}

void BM_RequestRoundTripHeadless(benchmark::State& state) { RoundTrip(state, true); }
void BM_RequestRoundTripSdl(benchmark::State& state) { RoundTrip(state, false); }

// Reference: the sender hands a value over under a mutex and waits on a condition variable; the
// other thread answers it the same way.
void BM_ReferenceCondvarPingPong(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable to_server, to_client;
  bool pending = false, answered = false, stop = false;
  intptr_t value = 0, result = 0;
  std::thread server([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      to_server.wait(lock, [&] { return pending || stop; });
      if (stop) return;
      pending = false;
      result = value + 1;
      answered = true;
      to_client.notify_one();
    }
  });
  intptr_t i = 0;
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(mutex);
    value = ++i;
    pending = true;
    to_server.notify_one();
    to_client.wait(lock, [&] { return answered; });
    answered = false;
    benchmark::DoNotOptimize(result);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  to_server.notify_one();
  server.join();
}

BENCHMARK(BM_ReferenceCondvarPingPong)->UseRealTime();
BENCHMARK(BM_RequestRoundTripHeadless)->UseRealTime();
BENCHMARK(BM_RequestRoundTripSdl)->UseRealTime();

}  // namespace
