// Shared fixture of the window-system tests. Every test starts the window system on the test's
// thread and stops it again (start/stop is repeatable), so each test has a fresh queue whether the
// tests run in one process or one process each.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/window.h"

struct RecordedMessage {
  WindowHandle window;
  uint32_t message;
  WParam wparam;
  LParam lparam;
};

inline std::vector<RecordedMessage> g_recorded;

inline LResult RecordingProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  g_recorded.push_back({window, message, wparam, lparam});
  return DefWindowProc(window, message, wparam, lparam);
}

// Dispatches everything queued now.
inline void DrainMessages() {
  Message msg;
  while (PeekMessage(&msg, true)) {
    if (msg.message == WM_QUIT) continue;
    DispatchMessage(msg);
  }
}

inline std::vector<RecordedMessage> RecordedOf(uint32_t message) {
  std::vector<RecordedMessage> out;
  for (const auto& m : g_recorded) {
    if (m.message == message) out.push_back(m);
  }
  return out;
}

class HeadlessUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ENGINE_HEADLESS", "1", 1);
    ASSERT_EQ(PlatformInit(), 1);
    ASSERT_TRUE(PlatformIsHeadless());
    g_recorded.clear();
  }
  void TearDown() override { PlatformTerm(); }

  WindowHandle MakeWindow(uint32_t style = 0, WindowHandle parent = nullptr, int x = 100, int y = 50, int w = 640,
                          int h = 480, WindowProc proc = RecordingProc) {
    WindowCreateInfo info;
    info.class_name = "TEST_FRAME";
    info.title = "test";
    info.style = style;
    info.x = x;
    info.y = y;
    info.client_width = w;
    info.client_height = h;
    info.parent = parent;
    info.proc = proc;
    return CreatePlatformWindow(info);
  }
};
