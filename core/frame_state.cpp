/*
 * Defines the frame window's shared state and a byte ring in which equal read and write indices
 * mean empty.
 */
#include "core/frame_state.h"

#include <mutex>

WindowHandle g_view_hwnd = nullptr;
std::atomic<int> g_client_width{0};
std::atomic<int> g_client_height{0};
std::atomic<int> g_mouse_buttons{0};
std::atomic<int> g_mouse_down_count[3];
std::atomic<int> g_mouse_dblclk_count[3];
int g_mouse_captured = 0;
std::atomic<int> g_wheel_total{0};

namespace {

// The ring is written on the UI thread and read by script threads; one lock keeps the two indices
// consistent.
std::mutex g_key_ring_lock;
uint8_t g_key_ring[512];
int g_key_ring_write = 0;
int g_key_ring_read = 0;

}  // namespace

void KeyRingPut(uint8_t c) {
  std::lock_guard<std::mutex> lock(g_key_ring_lock);
  g_key_ring[g_key_ring_write] = c;
  g_key_ring_write = (g_key_ring_write + 1) % 512;
  // Without this step the 512th unread byte would make the indices equal, and a full ring would
  // look empty.
  if (g_key_ring_write == g_key_ring_read) g_key_ring_read = (g_key_ring_read + 1) % 512;
}

int KeyRingGet() {
  std::lock_guard<std::mutex> lock(g_key_ring_lock);
  if (g_key_ring_read == g_key_ring_write) return 0;
  // Bytes from 0x80 up come back negative: 0x82 returns -126. A stored zero byte reads the same as
  // an empty ring.
  int c = static_cast<int8_t>(g_key_ring[g_key_ring_read]);
  g_key_ring_read = (g_key_ring_read + 1) % 512;
  return c;
}

void KeyRingClear() {
  std::lock_guard<std::mutex> lock(g_key_ring_lock);
  g_key_ring_read = g_key_ring_write;
}
