#include "platform/close_signals.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<bool> g_received{false};
std::atomic<bool> g_installed{false};

sigset_t CloseSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

void Watch(void (*request_close)()) {
  const sigset_t set = CloseSet();
  int first = 0;
  while (sigwait(&set, &first) != 0) {
  }
  g_received.store(true);
  request_close();
  // A second signal, or the end of the grace time, ends the process at once.
  timespec wait{kCloseSignalGraceMs / 1000, (kCloseSignalGraceMs % 1000) * 1000000L};
  timespec start{}, now{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    const int second = sigtimedwait(&set, nullptr, &wait);
    if (second > 0) _exit(128 + second);
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left = kCloseSignalGraceMs - ((now.tv_sec - start.tv_sec) * 1000LL +
                                                  (now.tv_nsec - start.tv_nsec) / 1000000LL);
    if (left <= 0) _exit(128 + first);
    wait = timespec{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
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

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }
