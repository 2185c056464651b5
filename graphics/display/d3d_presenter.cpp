// The scaled presenter: the view page is converted into a persistent staging image (the texture)
// and drawn into the frame's client area, letterboxed in full screen when FixedAspectRatio is set.
//
// Lock order: g_d3d_lock, then g_page_lock. The conversion runs on the calling script thread under
// g_d3d_lock; the renderer work runs on the UI thread, which takes g_d3d_lock itself, so no thread
// ever waits for the UI thread while holding the lock.
#include <cstdlib>

#include "graphics/core/page.h"
#include "graphics/core/page_changes.h"
#include "graphics/display/presenter.h"
#include "graphics/display/presenter_backend.h"
#include "graphics/display/staging_image.h"
#include "core/config.h"
#include "core/frame_state.h"
#include "core/report_error.h"

std::recursive_mutex g_d3d_lock;
int g_d3d = 0;
PresentSurface* g_d3d_device = nullptr;
uint32_t* g_d3d_texture = nullptr;
int g_d3d_device_lost = 0;
int g_d3d_full_upload = 0;
int g_d3d_clear_count = 0;
PlatformRect g_d3d_saved_rect = {0, 0, 0, 0};

namespace {

constexpr char kDeviceFailed[] =
    "Direct3D\x83"
    "f\x83o\x83"
    "C\x83X\x82\xCC\x90\xB6\x90\xAC\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD";
constexpr char kTextureFailed[] =
    "\x83"
    "e\x83N\x83X\x83`\x83\x83\x82\xCC\x90\xB6\x90\xAC\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD";

StagingImage g_staging{&g_d3d_device, &g_d3d_texture};
PlatformRect g_saved_client = {0, 0, 0, 0};

// Steps 2 to 5 of the start: a black staging image and the renderer.
int CreateDeviceObjects() {
  if (!StartStagingImage(&g_staging, g_screen_width, g_screen_height)) {
    ReportError(1, kTextureFailed);
    return 0;
  }
  if (!OpenStagingSurface(&g_staging)) {
    ReportError(1, kDeviceFailed);
    return 0;
  }
  g_d3d = 1;
  SetupD3DStates();
  return 1;
}

void ReleaseDeviceObjects() {
  StopStagingImage(&g_staging);
  g_d3d = 0;
}

LResult PresentOnUi(void*) {
  std::unique_lock<std::recursive_mutex> lock(g_d3d_lock, std::defer_lock);
  if (!LockPresenterOnUiOrDefer(lock, kDeferredPaint)) return 1;
  if (!g_d3d) return 0;
  if (TakeDeferredReset()) ResetD3DDevice();
  if (g_d3d_device_lost) {
    // Nothing is drawn this time; once the renderer is back the next update uploads everything.
    ResetD3DDevice();
    return 1;
  }
  if (!g_d3d_texture) return 1;
  // The page is always filtered linearly: [Screen] Smoothing is the engine's own smoothing of
  // pictures, not the presenter's.
  constexpr bool kLinear = true;
  const bool device = g_d3d_device != nullptr;
  const int met = ShowStagingImage(&g_staging, g_viewport, kLinear);
  if (met & (kStagingLost | kStagingUploadFailed)) g_d3d_full_upload = 1;
  if (met & kStagingPresentFailed) {
    g_d3d_device_lost = 1;
    return 1;
  }
  if (device) g_upload_record.linear = kLinear;
  if (g_d3d_clear_count > 0) g_d3d_clear_count--;
  g_upload_record.presents++;
  return 1;
}

// The whole page asked for: only the areas that changed since the image last took the page, when
// they are known (a full upload after a reset takes everything).
void UploadChangedAreas(const Plane* page) {
  if (g_d3d_device_lost || !g_d3d_texture || !page) {
    UploadPage(page, nullptr);
    return;
  }
  ForEachChangedArea(&g_staging, page, g_d3d_full_upload != 0, [page](const RECT* area) { UploadPage(page, area); });
}

bool WholePageDue() { return g_d3d_full_upload != 0; }

int Update(const RECT* part) {
  {
    std::lock_guard<std::recursive_mutex> lock(g_d3d_lock);
    std::lock_guard<std::recursive_mutex> page_lock(g_page_lock);
    PageChangeReport report;  // the page is only read here
    const Plane* page = GetPlane(static_cast<uint32_t>(g_view_page));
    if (part) UploadPage(page, part);
    else UploadChangedAreas(page);
  }
  PresentPage();
  return 1;
}

}  // namespace

const PresenterBackend kD3DPresenter = {LockD3DPresenter, UnlockD3DPresenter, WholePageDue, Update};

void LockD3DPresenter() { g_d3d_lock.lock(); }

void UnlockD3DPresenter() {
  g_d3d_lock.unlock();
  PostDeferredPresenterWork();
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
  ClearDeferredPresenterWork();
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
    // Laid out for the client the window really has: without a window manager the full-screen
    // request goes unheard and the window keeps its size, and the desktop's would cut the page off.
    g_viewport = ComputeViewport(g_screen_width, g_screen_height, g_client_width, g_client_height, 1);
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
    // The staging image survives, so nothing the scripts drew is lost; while the renderer cannot
    // be had the next present tries again.
    if (!OpenStagingSurface(&g_staging)) return 0;
    g_d3d_device_lost = 0;
  }
  SetupD3DStates();
  g_d3d_full_upload = 1;
  g_staging.pending = RECT{0, 0, g_staging.width, g_staging.height};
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
  RECT r = StagingArea(g_staging, page);
  if (!g_d3d_full_upload && dirty) r = RectIntersect(r, *dirty);
  if (RectIsEmpty(r)) return 0;
  // Pages of 1 and 4 bits copy nothing: the texture keeps what it shows, and the upload is done.
  if (page->depth < 8) {
    g_d3d_full_upload = 0;
    return 1;
  }
  if (!ConvertIntoStagingImage(&g_staging, page, r)) return 0;
  g_d3d_full_upload = 0;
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
    // No note of the desktop's size: the page is laid out for the client the window gets.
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
  ShowFrameAfterModeSwitch(frame);
  ResetD3DDevice();
  return 1;
}
