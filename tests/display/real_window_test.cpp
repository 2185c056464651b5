// The presenters on a real window: runs only with a display (the test script runs the suite under
// a virtual one), with headless forced off for this process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "display_fixture.h"
#include "graphics/core/math_tables.h"
#include "graphics/core/page.h"
#include "graphics/core/palette.h"
#include "graphics/core/plane.h"
#include "graphics/display/presenter.h"
#include "platform/arena.h"
#include "platform/devices.h"
#include "platform/window.h"
#include "tests/support/real_display.h"
#include "core/config.h"
#include "shell/frame_window.h"
#include "core/subsystem_services.h"

namespace {

// Gives each test a frame window, a uniformly grey 24-bit page in slot 0 as both view and active
// page, and an empty upload record. When the base fixture did not start, started_ is false and
// both SetUp and TearDown do only the base part, so nothing is torn down that was never made.
class RealDisplayTest : public RealDisplayFixture {
 protected:
  void SetUp() override {
    RealDisplayFixture::SetUp();
    if (!started_) return;
    ASSERT_TRUE(ArenaInit());
    ASSERT_EQ(BuildMathTables(), 1);
    ResetSystemPalettes();
    SetConfigDefaults();
    ResetShellServices();
    // The page is exactly half the client area on both axes (160 x 90 against 320 x 180), so page
    // and window coordinates cannot be mistaken for each other.
    g_screen_width = 160;
    g_screen_height = 90;
    g_full_screen_state = 0;
    WindowCreateInfo info;
    info.class_name = "DISPLAY_REAL";
    info.title = "display";
    info.x = 30;
    info.y = 30;
    info.client_width = 320;
    info.client_height = 180;
    info.proc = DefWindowProc;
    g_frame_hwnd = CreatePlatformWindow(info);
    ASSERT_NE(g_frame_hwnd, nullptr);
    g_client_width = 320;
    g_client_height = 180;
    Plane* page = NewPlane(g_screen_width, g_screen_height, 24);
    // Filling pitch times height covers row padding too. With every byte 0x40, a pixel reads
    // 0x404040 whatever the channel order, which is the colour the tests look for.
    std::memset(page->bits, 0x40, static_cast<size_t>(page->pitch) * page->height);
    ReplaceSlotPlane(0, page);
    g_view_page = g_active_page = 0;
    g_upload_record = UploadRecord{};
  }
  void TearDown() override {
    if (!started_) return RealDisplayFixture::TearDown();
    // Both presenters are ended before the page and the windows go, though a test starts only one
    // of them.
    TermDirect3D();
    TermDirectDraw();
    ReplaceSlotPlane(0, nullptr);
    if (g_view_hwnd && IsPlatformWindow(g_view_hwnd)) DestroyPlatformWindow(g_view_hwnd);
    if (g_frame_hwnd && IsPlatformWindow(g_frame_hwnd)) DestroyPlatformWindow(g_frame_hwnd);
    g_view_hwnd = g_frame_hwnd = nullptr;
    PlatformTerm();
    SetConfigDefaults();
    RealDisplayFixture::TearDown();
  }

  // update as a script thread calls it: the UI thread keeps its loop running meanwhile.
  static int UpdateFromAnotherThread(const RECT* rect) {
    // -1 means no answer yet; the loop below ends once UpdateScreen has returned zero or more.
    std::atomic<int> result{-1};
    std::thread t([&] { result = UpdateScreen(rect); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (result.load() < 0 && std::chrono::steady_clock::now() < deadline) {
      WaitMessage(10);
      Message msg;
      while (PeekMessage(&msg, true)) {
        // WM_QUIT is taken off the queue but not dispatched, and the loop goes on until the update
        // answers.
        if (msg.message != WM_QUIT) DispatchMessage(msg);
      }
    }
    t.join();
    return result.load();
  }
};

TEST_F(RealDisplayTest, ScaledPresenterUploadsAndPresentsFromAScriptThread) {
  ASSERT_EQ(InitDirect3D(), 1);
  ASSERT_NE(g_d3d_device, nullptr);
  EXPECT_EQ(UpdateFromAnotherThread(nullptr), 1);
  EXPECT_EQ(g_upload_record.uploads, 1);
  EXPECT_EQ(g_upload_record.presents, 1);
  RECT part{10, 10, 20, 20};
  EXPECT_EQ(UpdateFromAnotherThread(&part), 1);
  // The recorded rectangle is in page pixels: its right edge stays 20, not the 40 it would be in
  // the doubled window.
  EXPECT_EQ(g_upload_record.rect.right, 20);
  EXPECT_EQ(g_upload_record.presents, 2);
  EXPECT_EQ(g_d3d_texture[0] & 0xFFFFFF, 0x404040u);

  g_smoothing = 0;  // the engine's smoothing; the presenter still filters linearly
  // Cleared so that the true expected below can only come from the update made in full screen.
  g_upload_record.linear = false;
  EXPECT_EQ(SetD3DFullScreen(1), 1);
  EXPECT_EQ(UpdateFromAnotherThread(nullptr), 1);
  EXPECT_TRUE(g_upload_record.linear);
  EXPECT_EQ(SetD3DFullScreen(0), 1);
  EXPECT_EQ(g_full_screen_state, 0);
  EXPECT_EQ(UpdateFromAnotherThread(nullptr), 1);
  // Four updates, four presents: whole page, part, full screen, windowed again. The mode switches
  // themselves add none to the count.
  EXPECT_EQ(g_upload_record.presents, 4);
}

TEST_F(RealDisplayTest, ViewPresenterPaintsFromAScriptThread) {
  g_direct3d = 0;
  g_view_hwnd = MakeViewWindow("DISPLAY_REAL_VIEW");
  ASSERT_NE(g_view_hwnd, nullptr);
  EXPECT_EQ(InitDirectDraw(), 1);
  EXPECT_GT(g_display_mode_width, 0);  // the virtual screen's mode fits the small page
  ASSERT_NE(g_gdi_surface, nullptr);
  EXPECT_EQ(UpdateFromAnotherThread(nullptr), 1);
  EXPECT_EQ(g_upload_record.presents, 1);
  // The mask drops the fourth byte, leaving the colour of the page's first pixel.
  EXPECT_EQ(g_gdi_image[0] & 0xFFFFFF, 0x404040u);
}

}  // namespace
