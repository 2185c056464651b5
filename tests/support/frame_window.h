// The frame window of a test, a fuzz target or a benchmark that serves requests: one small window of
// the window system as it stands (headless under tests), set as g_frame_hwnd, and its end.
#pragma once

#include "core/config.h"
#include "platform/window.h"

namespace test_support {

// Makes the frame window (g_frame_hwnd) with the client size given, its messages going to proc;
// returns it, or null when the window system refused.
inline WindowHandle OpenFrameWindow(const char* window_class, int width, int height, WindowProc proc = DefWindowProc) {
  WindowCreateInfo info;
  info.class_name = window_class;
  info.client_width = width;
  info.client_height = height;
  info.proc = proc;
  g_frame_hwnd = CreatePlatformWindow(info);
  return g_frame_hwnd;
}

// Destroys the frame window, if there is one, and forgets it.
inline void CloseFrameWindow() {
  if (g_frame_hwnd) DestroyPlatformWindow(g_frame_hwnd);
  g_frame_hwnd = nullptr;
}

}  // namespace test_support
