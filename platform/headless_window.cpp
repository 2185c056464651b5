// The backend without a display: windows are records only, the screen is a fixed 1920 x 1080, no
// event comes from outside (tests inject them), and waiting is a condition variable that any
// thread can wake.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/window_backend.h"

namespace {

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

std::mutex g_wake_mutex;
std::condition_variable g_wake_cv;
bool g_wake_pending = false;
bool g_cursor_shown = true;
PlatformRect g_cursor_clip{};
bool g_cursor_clipped = false;

bool Init() {
  std::lock_guard<std::mutex> lock(g_wake_mutex);
  g_wake_pending = false;
  g_cursor_shown = true;
  g_cursor_clipped = false;
  return true;
}

void Term() {}

bool Create(PlatformWindow* w) {
  w->os_window = nullptr;
  w->os_id = 0;
  return true;
}

void Destroy(PlatformWindow*) {}
void Show(PlatformWindow*, bool) {}
void SetTitle(PlatformWindow*, const std::string&) {}
void Move(PlatformWindow*, int, int) {}
void Resize(PlatformWindow*, int, int) {}

bool SetFullscreen(PlatformWindow* w, bool on) {
  if (on) {
    w->windowed_rect = PlatformRect{w->client_x, w->client_y, w->client_x + w->width, w->client_y + w->height};
    w->fullscreen = true;
    ApplyWindowMove(w, 0, 0);
    ApplyWindowSize(w, kScreenWidth, kScreenHeight);
  } else {
    const PlatformRect& r = w->windowed_rect;
    w->fullscreen = false;
    ApplyWindowMove(w, r.left, r.top);
    ApplyWindowSize(w, r.right - r.left, r.bottom - r.top);
  }
  return true;
}

void Minimize(PlatformWindow* w) {
  PlatformEvent e;
  e.kind = PEV_MINIMIZED;
  e.window = w;
  TranslatePlatformEvent(e);
}

void Maximize(PlatformWindow* w) {
  if (w->maximized) return;
  w->allow_maximize = false;
  w->windowed_rect = PlatformRect{w->client_x, w->client_y, w->client_x + w->width, w->client_y + w->height};
  w->maximized = true;
  w->minimized = false;
  ApplyWindowMove(w, w->borders.left, w->borders.top);
  ApplyWindowSize(w, kScreenWidth - w->borders.left - w->borders.right,
                  kScreenHeight - w->borders.top - w->borders.bottom);
}

void Restore(PlatformWindow* w) {
  if (w->maximized) {
    const PlatformRect& r = w->windowed_rect;
    w->maximized = false;
    ApplyWindowMove(w, r.left, r.top);
    ApplyWindowSize(w, r.right - r.left, r.bottom - r.top);
    return;
  }
  PlatformEvent e;
  e.kind = PEV_RESTORED;
  e.window = w;
  TranslatePlatformEvent(e);
}

void Raise(PlatformWindow*) {}

void ScreenSize(int* width, int* height) {
  *width = kScreenWidth;
  *height = kScreenHeight;
}

// A classic frame: 3 pixels of border, a 23-pixel caption; a sizing frame is thicker.
void StyleBorders(uint32_t style, PlatformRect* out) {
  if (style & WINDOW_CHILD) {
    *out = PlatformRect{0, 0, 0, 0};
  } else if (style & WINDOW_RESIZABLE) {
    *out = PlatformRect{8, 31, 8, 8};
  } else {
    *out = PlatformRect{3, 26, 3, 3};
  }
}

void Pump() {}

void Wait(int timeout_ms) {
  std::unique_lock<std::mutex> lock(g_wake_mutex);
  if (timeout_ms < 0) {
    g_wake_cv.wait(lock, [] { return g_wake_pending; });
  } else {
    g_wake_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return g_wake_pending; });
  }
  g_wake_pending = false;
}

void Wake() {
  std::lock_guard<std::mutex> lock(g_wake_mutex);
  g_wake_pending = true;
  g_wake_cv.notify_one();
}

void SetCapture(PlatformWindow*, bool) {}
void ShowCursor(bool visible) { g_cursor_shown = visible; }

bool GetCursor(PlatformPoint* out) {
  *out = g_event_cursor;
  return true;
}

// The move wraps round rather than overflowing for a place far off any screen: the put-back and the
// place still differ by the mouse's own motion.
bool SetCursor(int x, int y, PlatformPoint* moved) {
  *moved = PlatformPoint{static_cast<int>(static_cast<uint32_t>(x) - static_cast<uint32_t>(g_event_cursor.x)),
                         static_cast<int>(static_cast<uint32_t>(y) - static_cast<uint32_t>(g_event_cursor.y))};
  g_event_cursor = PlatformPoint{x, y};
  return true;
}

bool ClipCursor(PlatformWindow*, const PlatformRect* r) {
  g_cursor_clipped = r != nullptr;
  if (r) g_cursor_clip = *r;
  return true;
}

void SizeLimits(PlatformWindow*, int, int, int, int) {}

// No keyboard but the events given: what they left held stands.
bool HeldKeys(bool*) { return false; }

void TakeFocus(PlatformWindow*) {}

}  // namespace

const WindowBackend g_headless_window_backend = {
    Init,       Term,       Create,    Destroy,   Show,       SetTitle,     Move,     Resize,    SetFullscreen,
    Minimize,   Maximize,   Restore,   Raise,     ScreenSize, StyleBorders, Pump,     Wait,      Wake,
    SetCapture, ShowCursor, GetCursor, SetCursor, ClipCursor, SizeLimits,   HeldKeys, TakeFocus,
};
