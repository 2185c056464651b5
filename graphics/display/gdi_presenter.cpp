// The 1:1 presenter of the view window and the display mode of its full screen. The view window is
// a child sharing the frame's OS window, so the picture goes through one renderer on the frame,
// drawn unscaled at the view's place; the rest of the frame stays black.
#include <algorithm>
#include <cstring>

#include "graphics/core/page.h"
#include "graphics/core/palette.h"
#include "graphics/display/presenter.h"
#include "platform/devices.h"
#include "core/config.h"
#include "core/frame_state.h"

std::recursive_mutex g_gdi_lock;
int g_ddraw = 0;
int g_display_mode_width = 0;
int g_display_mode_height = 0;
PlatformRect g_ddraw_saved_rect = {0, 0, 0, 0};
PresentSurface* g_gdi_surface = nullptr;
uint32_t* g_gdi_image = nullptr;
int g_view_x = 0;
int g_view_y = 0;

namespace {

ScreenImage g_gdi_pixels;  // without it nothing is painted
int g_image_w = 0, g_image_h = 0;
RECT g_invalid = {0, 0, 0, 0};

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

void PlaceView(int x, int y) {
  g_view_x = x;
  g_view_y = y;
  if (g_view_hwnd && IsPlatformWindow(g_view_hwnd)) MoveWindowTo(g_view_hwnd, x, y);
}

}  // namespace

void LockGdiPresenter() { g_gdi_lock.lock(); }
void UnlockGdiPresenter() {
  g_gdi_lock.unlock();
  PostDeferredPresenterWork();
}

int InitDirectDraw() {
  std::lock_guard<std::recursive_mutex> lock(g_gdi_lock);
  if (g_screen_width > 0 && g_screen_height > 0 && g_screen_width <= 16384 && g_screen_height <= 16384) {
    g_gdi_pixels = NewBlackScreenImage(g_screen_width, g_screen_height);
    g_image_w = g_gdi_pixels ? g_screen_width : 0;
    g_image_h = g_gdi_pixels ? g_screen_height : 0;
    g_gdi_image = g_gdi_pixels.get();
    if (!PlatformIsHeadless() && g_frame_hwnd)
      g_gdi_surface = CreatePresentSurface(g_frame_hwnd, g_screen_width, g_screen_height);
  }
  g_display_mode_width = g_display_mode_height = 0;
  g_view_x = g_view_y = 0;
  if (PlatformIsHeadless()) return 0;  // windowed painting works; full screen is impossible
  g_ddraw = 1;
  ForEachDisplayMode(PickDisplayMode);
  return 1;
}

int TermDirectDraw() {
  std::lock_guard<std::recursive_mutex> lock(g_gdi_lock);
  if (g_gdi_surface) DestroyPresentSurface(g_gdi_surface);
  g_gdi_surface = nullptr;
  g_gdi_pixels.reset();
  g_gdi_image = nullptr;
  g_image_w = g_image_h = 0;
  g_invalid = RECT{0, 0, 0, 0};
  g_ddraw = 0;
  return 1;
}

int PickDisplayMode(int width, int height) {
  if (height < g_screen_height || width < g_screen_width) return 1;
  if (g_display_mode_width && (height >= g_display_mode_height || width >= g_display_mode_width)) return 1;
  g_display_mode_width = width;
  g_display_mode_height = height;
  return 1;
}

int SetDirectDrawFullScreen(int on) {
  if (!g_ddraw) return 0;
  on = on != 0;
  if (on == g_full_screen_state) return 1;
  WindowHandle frame = g_frame_hwnd;
  bool full = false;
  if (on && g_display_mode_width > 0 && frame) {
    GetWindowOuterRect(frame, &g_ddraw_saved_rect);
    full = SetWindowFullScreen(frame, true);
  }
  if (full) {
    // The desktop keeps its own mode: the page is centred in the picked mode's area of the screen.
    int sw = 0, sh = 0;
    GetScreenSize(&sw, &sh);
    g_full_screen_state = 1;
    const int area_w = std::min(g_display_mode_width, sw > 0 ? sw : g_display_mode_width);
    const int area_h = std::min(g_display_mode_height, sh > 0 ? sh : g_display_mode_height);
    PlaceView((sw - area_w) / 2 + (area_w - g_screen_width) / 2, (sh - area_h) / 2 + (area_h - g_screen_height) / 2);
  } else {
    if (frame) {
      SetWindowFullScreen(frame, false);
      SetWindowClientSize(frame, g_screen_width, g_screen_height);
      MoveWindowTo(frame, g_ddraw_saved_rect.left, g_ddraw_saved_rect.top);
    }
    PlaceView(0, 0);
    g_full_screen_state = 0;
  }
  if (frame) {
    ShowPlatformWindow(frame, true);
    RaiseWindow(frame);
  }
  RECT all{0, 0, g_screen_width, g_screen_height};
  InvalidateViewRect(all);
  return 1;
}

void InvalidateViewRect(const RECT& r) {
  std::lock_guard<std::recursive_mutex> lock(g_gdi_lock);
  if (Empty(g_invalid)) {
    g_invalid = r;
    return;
  }
  g_invalid = RECT{std::min(g_invalid.left, r.left), std::min(g_invalid.top, r.top), std::max(g_invalid.right, r.right),
                   std::max(g_invalid.bottom, r.bottom)};
}

int PaintPageRect(const Plane* page, const RECT& rect) {
  std::lock_guard<std::recursive_mutex> lock(g_gdi_lock);
  if (!g_gdi_image) return 1;
  RECT r{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, g_image_w),
         std::min(rect.bottom, g_image_h)};
  if (Empty(r)) return 1;
  if (page) {
    r.right = std::min(r.right, page->width);
    r.bottom = std::min(r.bottom, page->height);
  }
  // 8-bit pages are shown through the screen palette, which is written into the page's own colour
  // table first: later copies out of the view page see the colours that were shown.
  if (page && page->depth == 8 && page->table_size >= 256)
    std::memcpy(GetPlaneColorTable(page), g_screen_palette, 256 * sizeof(RGBQUAD));
  if (!page || Empty(r) || !ConvertPageRect(page, r, g_gdi_image, g_image_w)) {
    if (!page) {
      for (int y = r.top; y < r.bottom; ++y)
        std::fill_n(g_gdi_image + static_cast<size_t>(y) * g_image_w + r.left, r.right - r.left, 0u);
    }
  }
  // A renderer that was lost is made again here; it then gets the whole image.
  if (!g_gdi_surface && !PlatformIsHeadless() && g_frame_hwnd) {
    g_gdi_surface = CreatePresentSurface(g_frame_hwnd, g_image_w, g_image_h);
    if (g_gdi_surface) r = RECT{0, 0, g_image_w, g_image_h};
  }
  if (g_gdi_surface) {
    if (TakePresentSurfaceLost(g_gdi_surface)) r = RECT{0, 0, g_image_w, g_image_h};
    if (!Empty(r))
      UploadPresentRect(g_gdi_surface, g_gdi_image, g_image_w * 4, PlatformRect{r.left, r.top, r.right, r.bottom});
    if (!PresentSurfaceTo(g_gdi_surface, PlatformRect{g_view_x, g_view_y, g_view_x + g_image_w, g_view_y + g_image_h},
                          false)) {
      DestroyPresentSurface(g_gdi_surface);
      g_gdi_surface = nullptr;
    }
  }
  g_upload_record.rect = r;
  g_upload_record.presents++;
  return 1;
}

int PaintPage(WindowHandle) {
  std::unique_lock<std::recursive_mutex> lock(g_gdi_lock, std::defer_lock);
  if (!LockPresenterOnUiOrDefer(lock, kDeferredPaint)) return 1;
  const RECT r = Empty(g_invalid) ? RECT{0, 0, g_screen_width, g_screen_height} : g_invalid;
  g_invalid = RECT{0, 0, 0, 0};
  std::lock_guard<std::recursive_mutex> page_lock(g_page_lock);
  return PaintPageRect(GetPlane(static_cast<uint32_t>(g_view_page)), r);
}
