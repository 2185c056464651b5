// The Debug Output dialog on a real window (runs only with a display; the test script runs the
// suite under a virtual one): lines from script threads appear without an expose, and the list
// scrolls through every line with the keys, the wheel and the scroll bar; Clear and Close work.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/keys.h"
#include "platform/window.h"
#include "tests/support/real_display.h"
#include "shell/debug_output.h"

namespace {

class DebugOutputTest : public RealDisplayFixture {
 protected:
  void SetUp() override {
    RealDisplayFixture::SetUp();
    if (!started_) return;
    ASSERT_EQ(CreateDebugDialog(nullptr), 1);
    ClearDebugLines();
    ToggleDebugDialog();
    ASSERT_TRUE(IsWindowVisible(g_debug_hwnd));
    Pump();
  }
  void TearDown() override {
    if (!started_) return RealDisplayFixture::TearDown();
    DestroyDebugDialog();
    PlatformTerm();
    RealDisplayFixture::TearDown();
  }

  // Serves the UI thread's queue until it is empty.
  static void Pump() {
    Message m;
    while (PeekMessage(&m, true)) DispatchMessage(m);
  }
  // Serves the queue until done() holds, for at most ten seconds.
  static bool PumpUntil(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump();
      WaitMessage(10);
    }
    return true;
  }

  static void Send(PlatformEvent e) {
    e.window = g_debug_hwnd;
    InjectPlatformEvent(e);
    Pump();
  }
  static void Press(int vk) {
    PlatformEvent e;
    e.kind = PEV_KEY_DOWN;
    e.vk = vk;
    Send(e);
    e.kind = PEV_KEY_UP;
    Send(e);
  }
  static void Click(int x, int y) {
    PlatformEvent e;
    e.x = x;
    e.y = y;
    e.kind = PEV_MOUSE_DOWN;
    Send(e);
    e.kind = PEV_MOUSE_UP;
    Send(e);
  }
};

TEST_F(DebugOutputTest, ScriptThreadLineAppearsWithoutAnExpose) {
  const int paints = SnapshotDebugDialog().paints;
  std::thread script([] { AddDebugLine("\x83\x58\x83\x4E\x83\x8A\x83\x76\x83\x67 line"); });  // スクリプト
  script.join();
  ASSERT_TRUE(PumpUntil([&] {
    DebugDialogView v = SnapshotDebugDialog();
    return v.paints > paints && v.lines == 1;
  }));
  // The first row of the list carries the line's ink.
  DebugDialogView v = SnapshotDebugDialog();
  DebugDialogLayout l = GetDebugDialogLayout();
  int ink = 0;
  for (int y = l.list.top; y < l.list.top + l.line_height; ++y)
    for (int x = l.list.left; x < l.list.right; ++x)
      ink += (v.pixels[static_cast<size_t>(y) * v.width + x] & 0xFF) < 0x80;
  EXPECT_GT(ink, 40);
}

TEST_F(DebugOutputTest, ScrollsThroughEveryLineAndHasClearAndClose) {
  for (int i = 0; i < 100; i++) AddDebugLine(("line " + std::to_string(i)).c_str());
  Pump();
  DebugDialogView v = SnapshotDebugDialog();
  const int rows = v.rows;
  ASSERT_GT(rows, 3);
  EXPECT_EQ(v.lines, 100);
  EXPECT_EQ(v.top, 100 - rows);  // follows the newest line
  DebugDialogLayout l = GetDebugDialogLayout();
  const int bar_x = (l.scroll_bar.left + l.scroll_bar.right) / 2;

  struct Step {
    const char* what;
    std::function<void()> act;
    int top;
  };
  const Step steps[] = {
      {"Home", [] { Press(VK_HOME); }, 0},
      {"Page Down", [] { Press(VK_NEXT); }, rows},
      {"Down", [] { Press(VK_DOWN); }, rows + 1},
      {"wheel up a notch",
       [] {
         PlatformEvent e;
         e.kind = PEV_WHEEL;
         e.wheel = 1;
         Send(e);
       },
       rows + 1 - 3},
      {"Up", [] { Press(VK_UP); }, rows - 3},
      {"End", [] { Press(VK_END); }, 100 - rows},
      {"Page Up", [] { Press(VK_PRIOR); }, 100 - 2 * rows},
      {"bar below the thumb", [&] { Click(bar_x, l.scroll_bar.bottom - 2); }, 100 - rows},
      {"bar above the thumb", [&] { Click(bar_x, l.scroll_bar.top + 2); }, 100 - 2 * rows},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(SnapshotDebugDialog().top, s.top) << s.what;
  }
  // A new line while scrolled back leaves the view where it is.
  AddDebugLine("one more");
  EXPECT_EQ(SnapshotDebugDialog().top, 100 - 2 * rows);

  // Sideways scrolling goes as far as the widest line needs, and back.
  Press(VK_RIGHT);
  EXPECT_EQ(SnapshotDebugDialog().shift, 0);  // every line fits
  AddDebugLine(std::string(120, 'W').c_str());
  for (int i = 0; i < 200; i++) Press(VK_RIGHT);
  const int far = SnapshotDebugDialog().shift;
  EXPECT_GT(far, 100);
  EXPECT_LT(far, 120 * 16);
  Press(VK_RIGHT);
  EXPECT_EQ(SnapshotDebugDialog().shift, far);
  Press(VK_HOME);
  for (int i = 0; i < 200; i++) Press(VK_LEFT);
  EXPECT_EQ(SnapshotDebugDialog().shift, 0);

  Click((l.clear_button.left + l.clear_button.right) / 2, (l.clear_button.top + l.clear_button.bottom) / 2);
  EXPECT_EQ(GetDebugLineCount(), 0);
  EXPECT_EQ(SnapshotDebugDialog().lines, 0);
  AddDebugLine("after clear");
  Press('C');  // Alt+C's letter alone clears too
  EXPECT_EQ(GetDebugLineCount(), 0);
  Click((l.close_button.left + l.close_button.right) / 2, (l.close_button.top + l.close_button.bottom) / 2);
  EXPECT_FALSE(IsWindowVisible(g_debug_hwnd));
}

}  // namespace
