#include "platform/close_signals.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<bool> g_received{false};
std::atomic<int> g_first_signal{0};
std::atomic<bool> g_installed{false};

sigset_t CloseSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

long long MsSince(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
}

void Watch(void (*request_close)()) {
  const sigset_t set = CloseSet();
  int first = 0;
  while (sigwait(&set, &first) != 0) {
  }
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  g_first_signal.store(first);
  g_received.store(true);
  request_close();
  // A repeat soon after the first is the same request delivered twice (`timeout` signals the
  // process and its group, a terminal's Ctrl-C reaches the whole group): it must not cut the
  // write-back short. A later signal, or the end of the grace time, ends the process at once.
  for (;;) {
    const long long left = kCloseSignalGraceMs - MsSince(start);
    if (left <= 0) _exit(128 + first);
    timespec wait{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
    const int later = sigtimedwait(&set, nullptr, &wait);
    if (later > 0 && MsSince(start) >= kCloseSignalRepeatMs) _exit(128 + later);
  }
}

}  // namespace

void InstallCloseSignals(void (*request_close)()) {
  if (g_installed.exchange(true)) return;
  const sigset_t set = CloseSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    std::thread(Watch, request_close).detach();
  } catch (...) {
    // Without the thread the signals keep their default action.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

bool CloseSignalReceived() { return g_received.load(); }

int CloseSignalNumber() { return g_first_signal.load(); }

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }
