// The scaled presenter: the view page is converted into a persistent staging image (the texture)
// and drawn into the frame's client area, letterboxed in full screen when FixedAspectRatio is set.
//
// Lock order: g_d3d_lock, then g_page_lock. The conversion runs on the calling script thread under
// g_d3d_lock; the renderer work runs on the UI thread, which takes g_d3d_lock itself, so no thread
// ever waits for the UI thread while holding the lock.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "graphics/core/page.h"
#include "graphics/core/page_changes.h"
#include "graphics/display/presenter.h"
#include "core/config.h"
#include "core/frame_state.h"
#include "core/report_error.h"

Viewport g_viewport = {0, 0, 0, 0};
std::recursive_mutex g_d3d_lock;
int g_d3d = 0;
PresentSurface* g_d3d_device = nullptr;
uint32_t* g_d3d_texture = nullptr;
int g_d3d_device_lost = 0;
int g_d3d_full_upload = 0;
int g_d3d_clear_count = 0;
int g_d3d_screen_width = 0;
int g_d3d_screen_height = 0;
PlatformRect g_d3d_saved_rect = {0, 0, 0, 0};
UploadRecord g_upload_record = {{0, 0, 0, 0}, 0, 0, false};

namespace {

constexpr char kD3DInitFailed[] =
    "Direct3D\x82\xCC\x8F\x89\x8A\xFA\x89\xBB\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD";
constexpr char kDeviceFailed[] =
    "Direct3D\x83"
    "f\x83o\x83"
    "C\x83X\x82\xCC\x90\xB6\x90\xAC\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD";
constexpr char kTextureFailed[] =
    "\x83"
    "e\x83N\x83X\x83`\x83\x83\x82\xCC\x90\xB6\x90\xAC\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD";

ScreenImage g_staging;
std::atomic<int> g_deferred{0};
int g_texture_w = 0, g_texture_h = 0;
// Part of the staging image not yet handed to the renderer.
RECT g_pending = {0, 0, 0, 0};
PlatformRect g_saved_client = {0, 0, 0, 0};

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT Intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

void AddPending(const RECT& r) {
  if (Empty(g_pending)) {
    g_pending = r;
    return;
  }
  g_pending = RECT{std::min(g_pending.left, r.left), std::min(g_pending.top, r.top), std::max(g_pending.right, r.right),
                   std::max(g_pending.bottom, r.bottom)};
}

// Steps 2 to 5 of the start: the renderer and a black staging image.
int CreateDeviceObjects() {
  if (g_screen_width <= 0 || g_screen_height <= 0 || g_screen_width > 16384 || g_screen_height > 16384) {
    ReportError(1, kTextureFailed);
    return 0;
  }
  if (!PlatformIsHeadless() && g_frame_hwnd) {
    g_d3d_device = CreatePresentSurface(g_frame_hwnd, g_screen_width, g_screen_height);
    if (!g_d3d_device) {
      ReportError(1, kDeviceFailed);
      return 0;
    }
  }
  g_staging = NewBlackScreenImage(g_screen_width, g_screen_height);
  if (!g_staging) {
    if (g_d3d_device) DestroyPresentSurface(g_d3d_device);
    g_d3d_device = nullptr;
    ReportError(1, kTextureFailed);
    return 0;
  }
  g_texture_w = g_screen_width;
  g_texture_h = g_screen_height;
  g_d3d_texture = g_staging.get();
  g_d3d = 1;
  g_pending = RECT{0, 0, g_texture_w, g_texture_h};
  SetupD3DStates();
  return 1;
}

void ReleaseDeviceObjects() {
  if (g_d3d_device) DestroyPresentSurface(g_d3d_device);
  g_d3d_device = nullptr;
  g_staging.reset();
  g_d3d_texture = nullptr;
  g_texture_w = g_texture_h = 0;
  g_pending = RECT{0, 0, 0, 0};
  g_d3d = 0;
}

// Makes the window's renderer again after it was lost. The staging image survives, so nothing the
// scripts drew is lost; false while the renderer cannot be had (the next present tries again).
bool RestoreRenderer() {
  if (g_d3d_device) DestroyPresentSurface(g_d3d_device);
  g_d3d_device = nullptr;
  if (PlatformIsHeadless() || !g_frame_hwnd) return true;
  g_d3d_device = CreatePresentSurface(g_frame_hwnd, g_texture_w, g_texture_h);
  return g_d3d_device != nullptr;
}

LResult PresentOnUi(void*) {
  std::unique_lock<std::recursive_mutex> lock(g_d3d_lock, std::defer_lock);
  if (!LockPresenterOnUiOrDefer(lock, kDeferredPaint)) return 1;
  if (!g_d3d) return 0;
  if (g_deferred.fetch_and(~kDeferredReset) & kDeferredReset) ResetD3DDevice();
  if (g_d3d_device_lost) {
    // Nothing is drawn this time; once the renderer is back the next update uploads everything.
    ResetD3DDevice();
    return 1;
  }
  if (!g_d3d_texture) return 1;
  if (g_d3d_device) {
    if (TakePresentSurfaceLost(g_d3d_device)) {
      g_d3d_full_upload = 1;
      g_pending = RECT{0, 0, g_texture_w, g_texture_h};
    }
    if (!Empty(g_pending)) {
      PlatformRect r{g_pending.left, g_pending.top, g_pending.right, g_pending.bottom};
      if (!UploadPresentRect(g_d3d_device, g_d3d_texture, g_texture_w * 4, r)) g_d3d_full_upload = 1;
    }
    PlatformRect dest{g_viewport.x, g_viewport.y, g_viewport.x + g_viewport.width, g_viewport.y + g_viewport.height};
    // The page is always filtered linearly: [Screen] Smoothing is the engine's own smoothing of
    // pictures, not the presenter's.
    constexpr bool kLinear = true;
    if (!PresentSurfaceTo(g_d3d_device, dest, kLinear)) {
      g_d3d_device_lost = 1;
      return 1;
    }
    g_upload_record.linear = kLinear;
  }
  g_pending = RECT{0, 0, 0, 0};
  if (g_d3d_clear_count > 0) g_d3d_clear_count--;
  g_upload_record.presents++;
  return 1;
}

// The whole page asked for: only the areas that changed since the image last took the page, when
// they are known (a full upload after a reset takes everything).
void UploadChangedAreas(const Plane* page) {
  static std::vector<RECT> areas;  // under g_d3d_lock
  if (g_d3d_device_lost || !g_d3d_texture || !page) {
    UploadPage(page, nullptr);
    return;
  }
  if (!TakeViewPageChanges(page, &areas) || g_d3d_full_upload) {
    UploadPage(page, nullptr);
    return;
  }
  for (const RECT& r : areas) UploadPage(page, &r);
}

}  // namespace

void LockD3DPresenter() { g_d3d_lock.lock(); }

void UnlockD3DPresenter() {
  g_d3d_lock.unlock();
  PostDeferredPresenterWork();
}

bool LockPresenterOnUiOrDefer(std::unique_lock<std::recursive_mutex>& lock, int what) {
  if (!IsUiThread()) {
    lock.lock();
    return true;
  }
  if (lock.try_lock()) {
    g_deferred.fetch_and(~what);
    return true;
  }
  // The posted paint also does a reset that had to wait.
  g_deferred.fetch_or(what | kDeferredPaint);
  return false;
}

void PostDeferredPresenterWork() {
  if (g_deferred.load() && g_frame_hwnd) PostMessage(g_frame_hwnd, WM_PAINT, 0, 0);
}

int DeferredPresenterWork() { return g_deferred.load(); }

void LockPresenter() {
  if (g_direct3d) LockD3DPresenter();
  else LockGdiPresenter();
}

void UnlockPresenter() {
  if (g_direct3d) UnlockD3DPresenter();
  else UnlockGdiPresenter();
}

Viewport ComputeViewport(int page_w, int page_h, int client_w, int client_h, int letterbox) {
  if (!letterbox || page_w <= 0 || page_h <= 0 || client_w <= 0 || client_h <= 0)
    return Viewport{0, 0, std::max(client_w, 0), std::max(client_h, 0)};
  // The two ratios are kept in single precision; the sizes are worked out from them in double.
  const double e = client_w, f = client_h;
  const float s = static_cast<float>(e / f);
  const float a = static_cast<float>(static_cast<double>(page_w) / page_h);
  int width = client_w, height = client_h;
  if (a < s) width = static_cast<int>(std::trunc(f * static_cast<double>(a) + 0.5));
  else if (a > s) height = static_cast<int>(std::trunc(e / static_cast<double>(a) + 0.5));
  return Viewport{(client_w - width) / 2, (client_h - height) / 2, width, height};
}

int InitDirect3D() {
  std::lock_guard<std::recursive_mutex> lock(g_d3d_lock);
  if (g_d3d) return 1;
  if (!CreateDeviceObjects()) {
    ReleaseDeviceObjects();
    return 0;
  }
  g_d3d_device_lost = 0;
  return 1;
}

int TermDirect3D() {
  std::lock_guard<std::recursive_mutex> lock(g_d3d_lock);
  ReleaseDeviceObjects();
  g_deferred = 0;
  g_d3d_device_lost = 0;
  g_d3d_full_upload = 0;
  return 1;
}

int SetupD3DStates() {
  std::lock_guard<std::recursive_mutex> lock(g_d3d_lock);
  const Viewport whole{0, 0, g_client_width, g_client_height};
  if (!g_fixed_aspect_ratio) {
    g_viewport = whole;
  } else if (g_full_screen_state) {
    g_viewport = ComputeViewport(g_screen_width, g_screen_height, g_d3d_screen_width, g_d3d_screen_height, 1);
  } else {
    // The window manager may size a resizable frame freely; keep the page's shape there too. A
    // client that has the shape already (within the rounding of one pixel) is used whole.
    const Viewport v = ComputeViewport(g_screen_width, g_screen_height, g_client_width, g_client_height, 1);
    const bool same = std::abs(v.width - g_client_width) <= 1 && std::abs(v.height - g_client_height) <= 1;
    g_viewport = same ? whole : v;
  }
  return 1;
}

int ResetD3DDevice() {
  std::unique_lock<std::recursive_mutex> lock(g_d3d_lock, std::defer_lock);
  if (!LockPresenterOnUiOrDefer(lock, kDeferredReset)) return 1;
  if (!g_d3d) return 0;
  if (g_d3d_device_lost) {
    if (!RestoreRenderer()) return 0;
    g_d3d_device_lost = 0;
  }
  SetupD3DStates();
  g_d3d_full_upload = 1;
  g_pending = RECT{0, 0, g_texture_w, g_texture_h};
  return 1;
}

int RecreateD3DDevice() {
  std::lock_guard<std::recursive_mutex> lock(g_d3d_lock);
  ReleaseDeviceObjects();
  if (!CreateDeviceObjects()) {
    ReleaseDeviceObjects();
    return 0;
  }
  g_d3d_full_upload = 1;
  return 1;
}

int PresentPage() {
  if (!g_d3d) return 0;
  if (!g_d3d_device || IsUiThread()) return static_cast<int>(PresentOnUi(nullptr));
  return static_cast<int>(RunOnUiThread(PresentOnUi, nullptr));
}

int UploadPage(const Plane* page, const RECT* dirty) {
  if (g_d3d_device_lost) return 0;
  std::lock_guard<std::recursive_mutex> lock(g_d3d_lock);
  if (!g_d3d_texture || !page) return 0;
  RECT r{0, 0, page->width, page->height};
  if (!g_d3d_full_upload && dirty) {
    r = Intersect(r, *dirty);
    if (Empty(r)) return 0;
  }
  r = Intersect(r, RECT{0, 0, g_texture_w, g_texture_h});
  if (Empty(r)) return 0;
  // Pages of 1 and 4 bits copy nothing: the texture keeps what it shows, and the upload is done.
  if (page->depth < 8) {
    g_d3d_full_upload = 0;
    return 1;
  }
  if (!ConvertPageRect(page, r, g_d3d_texture, g_texture_w)) return 0;
  AddPending(r);
  g_d3d_full_upload = 0;
  g_upload_record.rect = r;
  g_upload_record.uploads++;
  return 1;
}

int SetD3DFullScreen(int on) {
  on = on != 0;  // any non-zero request means full screen
  if (on == g_full_screen_state) return 1;
  WindowHandle frame = g_frame_hwnd;
  if (on) {
    g_full_screen_state = 1;
    g_d3d_clear_count = 2;
    if (frame) {
      GetWindowOuterRect(frame, &g_d3d_saved_rect);
      GetWindowClientRect(frame, &g_saved_client);
    }
    GetScreenSize(&g_d3d_screen_width, &g_d3d_screen_height);
    if (frame) SetWindowFullScreen(frame, true);
  } else {
    g_full_screen_state = 0;
    if (frame) {
      SetWindowFullScreen(frame, false);
      if (g_saved_client.right > 0 && g_saved_client.bottom > 0)
        SetWindowClientSize(frame, g_saved_client.right, g_saved_client.bottom);
      MoveWindowTo(frame, g_d3d_saved_rect.left, g_d3d_saved_rect.top);
    }
  }
  if (frame) {
    PlatformRect client{};
    if (GetWindowClientRect(frame, &client) && client.right > 0 && client.bottom > 0) {
      g_client_width = client.right;
      g_client_height = client.bottom;
    }
    ShowPlatformWindow(frame, true);
    RaiseWindow(frame);
  }
  ResetD3DDevice();
  return 1;
}

int UpdateScreen(const RECT* rect) {
  const RECT page_area{0, 0, g_screen_width, g_screen_height};
  if (g_view_hwnd) {
    RECT r = page_area;
    if (rect) {
      r = Intersect(*rect, page_area);
      if (Empty(r)) return 0;
    }
    InvalidateViewRect(r);
    if (IsUiThread() || !IsPlatformWindow(g_view_hwnd)) PaintPage(g_view_hwnd);
    else SendMessage(g_view_hwnd, WM_PAINT, 0, 0);
    return 1;
  }
  RECT dirty{};
  const RECT* use = nullptr;
  if (!g_d3d_full_upload && rect) {
    dirty = Intersect(*rect, page_area);
    if (Empty(dirty)) return 0;
    use = &dirty;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(g_d3d_lock);
    std::lock_guard<std::recursive_mutex> page_lock(g_page_lock);
    PageChangeReport report;  // the page is only read here
    const Plane* page = GetPlane(static_cast<uint32_t>(g_view_page));
    if (use) UploadPage(page, use);
    else UploadChangedAreas(page);
  }
  PresentPage();
  return 1;
}
