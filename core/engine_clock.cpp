#include <mutex>

#include "platform/clock.h"
#include "core/services.h"

namespace {

// The pause state is changed on the UI thread and read by script threads: one lock keeps the three
// words consistent with each other.
std::mutex g_clock_lock;
uint32_t g_clock_base = 0;
int g_clock_pause_depth = 0;
uint32_t g_clock_pause_start = 0;

std::mutex g_fps_lock;
uint32_t g_fps_window_start = 0;
int g_fps_count = 0;
int g_fps_result = 0;
bool g_fps_started = false;

}  // namespace

// The monotonic millisecond clock already has the fine resolution a raised timer period gave.
int InitTimer() {
  std::lock_guard<std::mutex> lock(g_clock_lock);
  g_clock_base = 0;
  g_clock_pause_depth = 0;
  return 1;
}

int TermTimer() { return 1; }

uint32_t GetCount() {
  std::lock_guard<std::mutex> lock(g_clock_lock);
  if (g_clock_pause_depth != 0) return g_clock_pause_start - g_clock_base;
  return GetTickCount32() - g_clock_base;
}

int PauseCount(int flag) {
  std::lock_guard<std::mutex> lock(g_clock_lock);
  if (flag) {
    if (g_clock_pause_depth++ == 0) g_clock_pause_start = GetTickCount32();
    return 1;
  }
  if (g_clock_pause_depth <= 0) return 0;
  if (--g_clock_pause_depth == 0) g_clock_base += GetTickCount32() - g_clock_pause_start;
  return 1;
}

int CountFrames() {
  std::lock_guard<std::mutex> lock(g_fps_lock);
  uint32_t now = GetTickCount32();
  // The first call always closes a window, whatever the tick count is.
  if (g_fps_started && now - g_fps_window_start < 1000) {
    g_fps_count++;
    return g_fps_result;
  }
  g_fps_started = true;
  g_fps_window_start = now;
  g_fps_result = g_fps_count;
  g_fps_count = 0;
  return g_fps_result;
}
