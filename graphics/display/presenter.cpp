// What both presenters do alike: the screen update's rectangle, the presentation lock of the
// configured mode with the UI thread's deferred work, and the viewport arithmetic. The rest is
// asked of the backend (presenter_backend.h).
#include <algorithm>
#include <atomic>
#include <cmath>

#include "graphics/display/presenter.h"
#include "graphics/display/presenter_backend.h"
#include "core/config.h"
#include "core/frame_state.h"

Viewport g_viewport = {0, 0, 0, 0};
UploadRecord g_upload_record = {{0, 0, 0, 0}, 0, 0, false};

namespace {

std::atomic<int> g_deferred{0};

// The lock follows the configured mode.
const PresenterBackend& ModePresenter() { return g_direct3d ? kD3DPresenter : kGdiPresenter; }

}  // namespace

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

// The reset a paint of the scaled presenter catches up on.
bool TakeDeferredReset() { return g_deferred.fetch_and(~kDeferredReset) & kDeferredReset; }

void ClearDeferredPresenterWork() { g_deferred = 0; }

void ShowFrameAfterModeSwitch(WindowHandle frame) {
  if (!frame) return;
  PlatformRect client{};
  if (GetWindowClientRect(frame, &client) && client.right > 0 && client.bottom > 0) {
    g_client_width = client.right;
    g_client_height = client.bottom;
  }
  ShowPlatformWindow(frame, true);
  RaiseWindow(frame);
}

void LockPresenter() { ModePresenter().lock(); }

void UnlockPresenter() { ModePresenter().unlock(); }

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

int UpdateScreen(const RECT* rect) {
  // A view window is there in GDI mode only: the update goes to it.
  const PresenterBackend& presenter = g_view_hwnd ? kGdiPresenter : kD3DPresenter;
  if (!rect || presenter.whole_page_due()) return presenter.update(nullptr);
  const RECT part = RectIntersect(*rect, RECT{0, 0, g_screen_width, g_screen_height});
  if (RectIsEmpty(part)) return 0;
  return presenter.update(&part);
}
