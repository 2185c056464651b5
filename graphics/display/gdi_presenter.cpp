// The 1:1 presenter of the view window and the display mode of its full screen. The view window is
// a child sharing the frame's OS window, so the picture goes through one renderer on the frame,
// drawn unscaled at the view's place; the rest of the frame stays black.
//
// The paint runs on the UI thread. An update of the whole page converts only what the change map
// says changed. Any other paint (an exposed window, part of the page) converts what it shows and
// leaves the map alone: the window system may ask for it while a script thread is between a
// look-up of the page and its write, which the map would then miss.
#include <algorithm>
#include <cstring>

#include "graphics/core/page.h"
#include "graphics/core/page_changes.h"
#include "graphics/core/palette.h"
#include "graphics/display/presenter.h"
#include "graphics/display/presenter_backend.h"
#include "graphics/display/staging_image.h"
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

StagingImage g_staging{&g_gdi_surface, &g_gdi_image};  // without an image nothing is painted
RECT g_invalid = {0, 0, 0, 0};
// The next paint is the update of the whole page: it takes the page's changes.
bool g_whole_update = false;

void PlaceView(int x, int y) {
  g_view_x = x;
  g_view_y = y;
  if (g_view_hwnd && IsPlatformWindow(g_view_hwnd)) MoveWindowTo(g_view_hwnd, x, y);
}

// Brings rect (inside the image) up to date with page; without a page it is black.
void ConvertViewRect(const Plane* page, const RECT& rect) {
  if (!page) {
    for (int y = rect.top; y < rect.bottom; ++y)
      std::fill_n(g_gdi_image + static_cast<size_t>(y) * g_staging.width + rect.left, rect.right - rect.left, 0u);
    g_staging.pending = RectUnion(g_staging.pending, rect);
    return;
  }
  // 8-bit pages are shown through the screen palette, which is written into the page's own colour
  // table first: later copies out of the view page see the colours that were shown.
  if (page->depth == 8 && page->table_size >= 256)
    std::memcpy(GetPlaneColorTable(page), g_screen_palette, 256 * sizeof(RGBQUAD));
  ConvertIntoStagingImage(&g_staging, page, rect);
}

// Shows the image at the view's place; a surface that was lost is made again here.
void ShowView() {
  if (!g_gdi_surface) OpenStagingSurface(&g_staging);
  const Viewport view{g_view_x, g_view_y, g_staging.width, g_staging.height};
  if (ShowStagingImage(&g_staging, view, false) & kStagingPresentFailed) CloseStagingSurface(&g_staging);
  g_upload_record.presents++;
}

bool WholePageDue() { return false; }

int Update(const RECT* part) {
  {
    std::lock_guard<std::recursive_mutex> lock(g_gdi_lock);
    if (!part) g_whole_update = true;
    InvalidateViewRect(part ? *part : RECT{0, 0, g_screen_width, g_screen_height});
  }
  if (IsUiThread() || !IsPlatformWindow(g_view_hwnd)) PaintPage(g_view_hwnd);
  else SendMessage(g_view_hwnd, WM_PAINT, 0, 0);
  return 1;
}

}  // namespace

const PresenterBackend kGdiPresenter = {LockGdiPresenter, UnlockGdiPresenter, WholePageDue, Update};

void LockGdiPresenter() { g_gdi_lock.lock(); }
void UnlockGdiPresenter() {
  g_gdi_lock.unlock();
  PostDeferredPresenterWork();
}

int InitDirectDraw() {
  std::lock_guard<std::recursive_mutex> lock(g_gdi_lock);
  if (StartStagingImage(&g_staging, g_screen_width, g_screen_height)) OpenStagingSurface(&g_staging);
  g_display_mode_width = g_display_mode_height = 0;
  g_view_x = g_view_y = 0;
  if (PlatformIsHeadless()) return 0;  // windowed painting works; full screen is impossible
  g_ddraw = 1;
  ForEachDisplayMode(PickDisplayMode);
  return 1;
}

int TermDirectDraw() {
  std::lock_guard<std::recursive_mutex> lock(g_gdi_lock);
  StopStagingImage(&g_staging);
  g_invalid = RECT{0, 0, 0, 0};
  g_whole_update = false;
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
    g_full_screen_state = 1;
  } else {
    if (frame) {
      SetWindowFullScreen(frame, false);
      SetWindowClientSize(frame, g_screen_width, g_screen_height);
      MoveWindowTo(frame, g_ddraw_saved_rect.left, g_ddraw_saved_rect.top);
    }
    g_full_screen_state = 0;
  }
  ShowFrameAfterModeSwitch(frame);
  PlaceGdiView();
  RECT all{0, 0, g_screen_width, g_screen_height};
  InvalidateViewRect(all);
  return 1;
}

int PlaceGdiView() {
  if (!g_ddraw) return 0;
  int x = 0, y = 0;
  if (g_full_screen_state) {
    // The desktop keeps its own mode: the page is centred in the picked mode's area, centred in
    // the client the frame really has. That is the screen when a window manager answered the
    // request; nobody answers it on a bare X server, and the window keeps its size.
    const int cw = g_client_width, ch = g_client_height;
    const int area_w = std::min(g_display_mode_width, cw), area_h = std::min(g_display_mode_height, ch);
    x = (cw - area_w) / 2 + (area_w - g_screen_width) / 2;
    y = (ch - area_h) / 2 + (area_h - g_screen_height) / 2;
  }
  if (x != g_view_x || y != g_view_y) {
    PlaceView(x, y);
    InvalidateViewRect(RECT{0, 0, g_screen_width, g_screen_height});
  }
  return 1;
}

void InvalidateViewRect(const RECT& r) {
  std::lock_guard<std::recursive_mutex> lock(g_gdi_lock);
  g_invalid = RectUnion(g_invalid, r);
}

int PaintPageRect(const Plane* page, const RECT& rect) {
  std::lock_guard<std::recursive_mutex> lock(g_gdi_lock);
  if (!g_gdi_image) return 1;
  const RECT r = RectIntersect(rect, RECT{0, 0, g_staging.width, g_staging.height});
  if (RectIsEmpty(r)) return 1;
  ConvertViewRect(page, r);
  ShowView();
  return 1;
}

int PaintPage(WindowHandle) {
  std::unique_lock<std::recursive_mutex> lock(g_gdi_lock, std::defer_lock);
  if (!LockPresenterOnUiOrDefer(lock, kDeferredPaint)) return 1;
  const RECT r = RectIsEmpty(g_invalid) ? RECT{0, 0, g_screen_width, g_screen_height} : g_invalid;
  const bool whole_update = g_whole_update;
  g_invalid = RECT{0, 0, 0, 0};
  g_whole_update = false;
  std::lock_guard<std::recursive_mutex> page_lock(g_page_lock);
  PageChangeReport report;  // the page is only read here
  const Plane* page = GetPlane(static_cast<uint32_t>(g_view_page));
  if (!whole_update || !g_gdi_image) return PaintPageRect(page, r);
  const RECT all{0, 0, g_staging.width, g_staging.height};
  ForEachChangedArea(&g_staging, page, false,
                     [page, &all](const RECT* area) { ConvertViewRect(page, area ? *area : all); });
  ShowView();
  return 1;
}
