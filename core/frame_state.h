// The frame window's state that the rest of the engine reads: its own message numbers, the view
// window and client size the presenters draw into, the mouse counts and the typed-character ring
// the input builtins read. The frame window (shell/frame_window.cpp) writes them on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/window.h"

// Messages of our own, numbered from WM_USER.
enum : uint32_t {
  UM_START_SCRIPT = WM_USER + 1,  // lParam: start script's file name
  UM_LOG_LINE = WM_USER + 2,      // lParam: text for the Debug Output dialog
  UM_RAISE_FRAME = WM_USER + 3,   // another start asked us to come to the front
  UM_MEDIA_NOTIFY = WM_USER + 50,
};

extern WindowHandle g_view_hwnd;  // null in Direct3D mode
// Written on the UI thread, read by script threads (the presenters, the input builtins) without a
// lock: atomic words, as are the mouse counts below.
extern std::atomic<int> g_client_width;
extern std::atomic<int> g_client_height;

// Mouse state for the input builtins. Written on the UI thread, read anywhere.
extern std::atomic<int> g_mouse_buttons;          // bit 0 left, 1 right, 2 middle held
extern std::atomic<int> g_mouse_down_count[3];    // presses since start (downs and double-clicks)
extern std::atomic<int> g_mouse_dblclk_count[3];  // double-clicks since start
extern int g_mouse_captured;
extern std::atomic<int> g_wheel_total;  // running sum of wheel deltas (120 a notch)

// The typed-character ring: 512 bytes, at most 511 characters; the oldest is dropped when full.
void KeyRingPut(uint8_t c);
// The next character as a signed byte widened to int, or 0 when the ring is empty.
int KeyRingGet();
void KeyRingClear();
