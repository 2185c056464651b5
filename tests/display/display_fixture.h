// Shared set-up of the display and input tests: a headless window system, the script address
// space, the lookup tables, an empty plane table and a small page.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/core/math_tables.h"
#include "graphics/core/page.h"
#include "graphics/core/palette.h"
#include "graphics/core/plane.h"
#include "graphics/display/presenter.h"
#include "platform/arena.h"
#include "platform/window.h"
#include "core/config.h"
#include "shell/frame_window.h"
#include "core/subsystem_services.h"
#include "tests/support/graphics_state.h"
#include "tests/support/test_random.h"

// The view window of the 1:1 mode: a child of the frame, the page's size, painting the page.
inline WindowHandle MakeViewWindow(const char* class_name) {
  WindowCreateInfo info;
  info.class_name = class_name;
  info.style = WINDOW_CHILD;
  info.client_width = g_screen_width;
  info.client_height = g_screen_height;
  info.parent = g_frame_hwnd;
  info.proc = [](WindowHandle w, uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m == WM_PAINT) return PaintPage(w);
    return DefWindowProc(w, m, wp, lp);
  };
  return CreatePlatformWindow(info);
}

// The image of the presenter in use: the view window's in the 1:1 mode, else the scaled one's.
inline const uint32_t* PresenterImage() { return g_view_hwnd ? g_gdi_image : g_d3d_texture; }

// A w x h plane of random bytes (from seed) put in slot.
inline Plane* PatternedPlane(int slot, int w, int h, int depth, uint32_t seed) {
  Plane* p = NewPlane(w, h, depth);
  test_support::TestRandom rnd(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * depth / 8; ++x) GetRowAddress(p, y)[x] = rnd.Byte();
  ReplaceSlotPlane(static_cast<uint32_t>(slot), p);
  return p;
}

// Texels of a presenter's image (rows of g_screen_width words) whose colour differs from a whole
// conversion of page; the fourth byte is not shown.
inline int StaleTexels(const Plane* page, const uint32_t* image) {
  std::vector<uint32_t> whole(static_cast<size_t>(g_screen_width) * g_screen_height, 0);
  ConvertPageRect(page, RECT{0, 0, page->width, page->height}, whole.data(), g_screen_width);
  int n = 0;
  for (size_t i = 0; i < whole.size(); ++i) n += ((whole[i] ^ image[i]) & 0xFFFFFF) != 0;
  return n;
}

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ENGINE_HEADLESS", "1", 1);
    ASSERT_EQ(PlatformInit(), 1);
    ASSERT_TRUE(ArenaInit());
    ASSERT_EQ(BuildMathTables(), 1);
    ResetSystemPalettes();
    SetConfigDefaults();
    ResetShellServices();
    g_screen_width = 64;
    g_screen_height = 32;
    g_multithreading = 1;
    g_full_screen_state = 0;
    g_input_enabled = 1;
    g_view_hwnd = nullptr;
    g_frame_hwnd = nullptr;
    ClearPlanes();
    g_view_page = g_active_page = 0;
    g_upload_record = UploadRecord{};
  }
  void TearDown() override {
    TermDirect3D();
    TermDirectDraw();
    ClearPlanes();
    if (g_view_hwnd && IsPlatformWindow(g_view_hwnd)) DestroyPlatformWindow(g_view_hwnd);
    if (g_frame_hwnd && IsPlatformWindow(g_frame_hwnd)) DestroyPlatformWindow(g_frame_hwnd);
    g_view_hwnd = nullptr;
    g_frame_hwnd = nullptr;
    PlatformTerm();
    SetConfigDefaults();
    g_full_screen_state = 0;
  }

  static void ClearPlanes() { test_support::EmptyPlaneTable(); }

  // A plain top-level window standing in for the frame.
  WindowHandle MakeFrame(int x = 100, int y = 50, int w = 64, int h = 32, WindowProc proc = DefWindowProc) {
    WindowCreateInfo info;
    info.class_name = "DISPLAY_TEST";
    info.title = "display";
    info.x = x;
    info.y = y;
    info.client_width = w;
    info.client_height = h;
    info.proc = proc;
    g_frame_hwnd = CreatePlatformWindow(info);
    g_client_width = w;
    g_client_height = h;
    return g_frame_hwnd;
  }

  // A view page of the screen size at slot 0.
  Plane* MakeViewPage(int depth) {
    Plane* p = NewPlane(g_screen_width, g_screen_height, depth);
    ReplaceSlotPlane(0, p);
    return p;
  }

  static uint32_t Texel(int x, int y) { return g_d3d_texture[static_cast<size_t>(y) * g_screen_width + x]; }
};
