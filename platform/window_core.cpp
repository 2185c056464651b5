// Start and stop of the window system, the window records, their geometry, subclassing and the
// default procedure. Calls that change a window run on the UI thread; from another thread they are
// carried there as requests (RunOnUiThread), so a script thread may set a caption or move the
// cursor without touching SDL itself.
//
// Window records stay allocated (marked dead) until PlatformTerm, so a stale handle held by a
// script thread or a queued message is recognised as dead instead of reaching freed memory.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_set>

#include "platform/encoding.h"
#include "platform/window_backend.h"

namespace {

std::mutex g_windows_mutex;  // guards the set and the fields other threads read (alive, proc, user data)
std::vector<std::unique_ptr<PlatformWindow>> g_windows;
std::unordered_set<PlatformWindow*> g_window_set;
std::atomic<const WindowBackend*> g_backend{&g_headless_window_backend};
bool g_started = false;

constexpr int kHeadlessScreenWidth = 1920;
constexpr int kHeadlessScreenHeight = 1080;

bool IsLiveLocked(WindowHandle window) { return window != nullptr && g_window_set.count(window) != 0 && window->alive; }

uint8_t AsciiLower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

// Shift_JIS-aware case-insensitive equality: trail bytes are compared as they are.
bool SameClassName(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    uint8_t ca = static_cast<uint8_t>(a[i]);
    uint8_t cb = static_cast<uint8_t>(b[i]);
    if (IsSjisLeadByte(ca) && i + 1 < n) {
      if (ca != cb || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (AsciiLower(ca) != AsciiLower(cb)) return false;
  }
  return true;
}

LParam PackPoint(int x, int y) {
  return static_cast<LParam>(static_cast<uint32_t>(static_cast<uint16_t>(x)) |
                             static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

// A point moved by an offset, held to what an int can say: scripts may name any position.
PlatformPoint OffsetPoint(PlatformPoint p, int64_t dx, int64_t dy) {
  return PlatformPoint{static_cast<int32_t>(std::clamp<int64_t>(p.x + dx, INT32_MIN, INT32_MAX)),
                       static_cast<int32_t>(std::clamp<int64_t>(p.y + dy, INT32_MIN, INT32_MAX))};
}

// Runs a callable on the UI thread through RunOnUiThread.
template <class F>
LResult OnUi(F f) {
  return RunOnUiThread([](void* p) -> LResult { return (*static_cast<F*>(p))(); }, &f);
}

// Runs f(w) on the UI thread with the live window w; false when the window is gone or f, where it
// returns a bool, says it did nothing.
template <class F>
bool OnLiveWindow(WindowHandle window, F f) {
  return OnUi([=]() -> LResult {
           PlatformWindow* w = LiveWindow(window);
           if (w == nullptr) return 0;
           if constexpr (std::is_void_v<std::invoke_result_t<F, PlatformWindow*>>) {
             f(w);
             return 1;
           } else {
             return f(w) ? 1 : 0;
           }
         }) != 0;
}

// Asks the procedure for its tracking limits (WM_GETMINMAXINFO, outer sizes) and hands them to the
// OS window as client-size limits; a sizable frame then cannot be dragged outside them.
constexpr int kNoSizeLimit = 32767;  // the largest size X carries

void ApplyTrackLimits(PlatformWindow* w) {
  if (w->parent || !(w->style & WINDOW_RESIZABLE)) return;
  int sw = 0, sh = 0;
  g_backend.load()->screen_size(&sw, &sh);
  const PlatformRect& b = w->borders;
  int ncw = b.left + b.right;
  int nch = b.top + b.bottom;
  MinMaxInfo mmi{};
  mmi.max_size = PlatformPoint{sw + ncw, sh + nch};
  mmi.max_position = PlatformPoint{-b.left, -b.top};
  mmi.min_track_size = PlatformPoint{ncw + 1, nch + 1};
  mmi.max_track_size = PlatformPoint{sw + ncw, sh + nch};
  CallWindowProc(GetWindowProc(w), w, WM_GETMINMAXINFO, 0, reinterpret_cast<LParam>(&mmi));
  // A window manager holds a full-screen window to the limits as well (a fixed aspect ratio would
  // leave part of the screen uncovered): in full screen the window has none.
  if (w->fullscreen) mmi.max_track_size = PlatformPoint{kNoSizeLimit + ncw, kNoSizeLimit + nch};
  g_backend.load()->size_limits(w, mmi.min_track_size.x - ncw, mmi.min_track_size.y - nch, mmi.max_track_size.x - ncw,
                                mmi.max_track_size.y - nch);
}

void DestroyOnUi(PlatformWindow* w) {
  if (LiveWindow(w) == nullptr || w->destroying) return;
  w->destroying = true;
  std::vector<PlatformWindow*> children = w->children;
  for (PlatformWindow* c : children) DestroyOnUi(c);
  CallWindowProc(GetWindowProc(w), w, WM_DESTROY, 0, 0);
  ForgetWindowInput(w);
  PurgeWindowMessages(w);
  if (w->parent == nullptr) {
    ReleasePresentSurfacesOf(w);
    g_backend.load()->destroy(w);
  } else {
    std::erase(w->parent->children, w);
  }
  std::lock_guard<std::mutex> lock(g_windows_mutex);
  w->alive = false;
}

}  // namespace

// --- shared inside the window system

PlatformWindow* LiveWindow(WindowHandle window) {
  std::lock_guard<std::mutex> lock(g_windows_mutex);
  return IsLiveLocked(window) ? window : nullptr;
}

const WindowBackend* ActiveBackend() { return g_backend; }

PlatformWindow* TopLevelOf(PlatformWindow* w) {
  while (w && w->parent) w = w->parent;
  return w;
}

PlatformPoint ClientOriginInTop(PlatformWindow* w) {
  PlatformPoint p{0, 0};
  for (; w && w->parent; w = w->parent) {
    p.x += w->client_x;
    p.y += w->client_y;
  }
  return p;
}

std::vector<PlatformWindow*> LiveTopLevelWindows() {
  std::lock_guard<std::mutex> lock(g_windows_mutex);
  std::vector<PlatformWindow*> out;
  for (auto& w : g_windows) {
    if (w->alive && w->parent == nullptr) out.push_back(w.get());
  }
  return out;
}

PlatformWindow* FindWindowByOsId(uint32_t os_id) {
  std::lock_guard<std::mutex> lock(g_windows_mutex);
  for (auto& w : g_windows) {
    if (w->alive && w->parent == nullptr && w->os_id == os_id) return w.get();
  }
  return nullptr;
}

void ApplyWindowMove(PlatformWindow* w, int client_x, int client_y) {
  if (w->client_x == client_x && w->client_y == client_y) return;
  w->client_x = client_x;
  w->client_y = client_y;
  QueueMessage(w, WM_MOVE, 0, PackPoint(client_x, client_y));
}

void ApplyWindowSize(PlatformWindow* w, int width, int height) {
  if (w->width == width && w->height == height) return;
  w->width = width;
  w->height = height;
  QueueMessage(w, WM_SIZE, w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED, PackPoint(width, height));
}

// --- start and stop

int PlatformInit() {
  if (g_started) return IsUiThread() ? 1 : 0;
  const char* env = std::getenv("ENGINE_HEADLESS");
  bool want_headless = env != nullptr && env[0] != '\0' && std::strcmp(env, "0") != 0;
  g_backend = &g_headless_window_backend;
  if (!want_headless && g_sdl_window_backend.init()) {
    g_backend = &g_sdl_window_backend;
  } else {
    g_headless_window_backend.init();
  }
  ResetInputState();
  StartMessageQueue(g_backend);
  g_started = true;
  return 1;
}

void PlatformTerm() {
  if (!g_started || !IsUiThread()) return;
  for (PlatformWindow* w : LiveTopLevelWindows()) DestroyOnUi(w);
  StopMessageQueue();
  g_backend.load()->term();
  {
    std::lock_guard<std::mutex> lock(g_windows_mutex);
    g_window_set.clear();
    g_windows.clear();
  }
  ResetInputState();
  g_backend = &g_headless_window_backend;
  g_started = false;
}

bool PlatformIsHeadless() { return g_backend != &g_sdl_window_backend; }

// --- windows

WindowHandle CreatePlatformWindow(const WindowCreateInfo& info) {
  return reinterpret_cast<WindowHandle>(OnUi([&info]() -> LResult {
    PlatformWindow* parent = nullptr;
    if (info.parent) {
      parent = LiveWindow(info.parent);
      if (parent == nullptr) return 0;
    }
    if ((info.style & WINDOW_CHILD) && parent == nullptr) return 0;
    auto owned = std::make_unique<PlatformWindow>();
    PlatformWindow* w = owned.get();
    w->magic = kWindowMagic;
    w->class_name = info.class_name ? info.class_name : "";
    w->title = info.title ? info.title : "";
    w->style = info.style;
    w->proc = info.proc;
    w->user_data = info.user_data;
    w->parent = parent;
    w->width = info.client_width > 0 ? info.client_width : 0;
    w->height = info.client_height > 0 ? info.client_height : 0;
    w->visible = (info.style & WINDOW_HIDDEN) == 0;
    if (parent) {
      w->client_x = info.x;
      w->client_y = info.y;
    } else {
      g_backend.load()->style_borders(info.style, &w->borders);
      w->client_x = info.x + w->borders.left;
      w->client_y = info.y + w->borders.top;
      if (!g_backend.load()->create(w)) return 0;
    }
    {
      std::lock_guard<std::mutex> lock(g_windows_mutex);
      g_window_set.insert(w);
      g_windows.push_back(std::move(owned));
    }
    if (parent) parent->children.push_back(w);
    if (CallWindowProc(w->proc, w, WM_CREATE, 0, reinterpret_cast<LParam>(&info)) == -1) {
      DestroyOnUi(w);
      return 0;
    }
    if (LiveWindow(w) == nullptr) return 0;  // destroyed while being created
    // A new window learns its client size at once, before it is shown, as callers that lay out
    // their contents on WM_SIZE expect.
    CallWindowProc(w->proc, w, WM_SIZE, SIZE_RESTORED, PackPoint(w->width, w->height));
    if (LiveWindow(w) == nullptr) return 0;
    if (parent == nullptr && w->visible) {
      g_backend.load()->show(w, true);
      ApplyTrackLimits(w);
    }
    return reinterpret_cast<LResult>(w);
  }));
}

void DestroyPlatformWindow(WindowHandle window) {
  OnUi([window]() -> LResult {
    DestroyOnUi(window);
    return 1;
  });
}

bool IsPlatformWindow(WindowHandle window) {
  std::lock_guard<std::mutex> lock(g_windows_mutex);
  return IsLiveLocked(window);
}

void ShowPlatformWindow(WindowHandle window, bool show) {
  OnLiveWindow(window, [=](PlatformWindow* w) {
    w->visible = show;
    if (w->parent == nullptr) g_backend.load()->show(w, show);
    if (show) ApplyTrackLimits(w);
    if (show) QueueMessage(w, WM_PAINT, 0, 0);
  });
}

bool IsWindowVisible(WindowHandle window) {
  return OnUi([=]() -> LResult {
           for (PlatformWindow* w = LiveWindow(window); w; w = w->parent) {
             if (!w->visible) return 0;
           }
           return LiveWindow(window) ? 1 : 0;
         }) != 0;
}

bool IsWindowMinimized(WindowHandle window) {
  return OnUi([=]() -> LResult {
           PlatformWindow* w = TopLevelOf(LiveWindow(window));
           return w && w->minimized ? 1 : 0;
         }) != 0;
}

void RestoreWindow(WindowHandle window) {
  OnLiveWindow(window, [](PlatformWindow* w) { g_backend.load()->restore(TopLevelOf(w)); });
}

void RaiseWindow(WindowHandle window) {
  OnLiveWindow(window, [](PlatformWindow* w) { g_backend.load()->raise(TopLevelOf(w)); });
}

void SetWindowTitle(WindowHandle window, const char* sjis_title) {
  OnLiveWindow(window, [=](PlatformWindow* w) {
    w->title = sjis_title ? sjis_title : "";
    if (w->parent == nullptr) g_backend.load()->set_title(w, SjisToUtf8(w->title));
  });
}

void MoveWindowTo(WindowHandle window, int x, int y) {
  OnLiveWindow(window, [=](PlatformWindow* w) {
    if (w->parent) {
      ApplyWindowMove(w, x, y);
      return;
    }
    int cx = x + w->borders.left;
    int cy = y + w->borders.top;
    g_backend.load()->move(w, cx, cy);
    ApplyWindowMove(w, cx, cy);
  });
}

void SetWindowClientSize(WindowHandle window, int width, int height) {
  if (width < 0 || height < 0) return;
  OnLiveWindow(window, [=](PlatformWindow* w) {
    if (w->parent == nullptr) g_backend.load()->resize(w, width, height);
    ApplyWindowSize(w, width, height);
  });
}

namespace {

// Where w's client area starts on the screen, wide enough for a child placed far out.
struct ScreenOrigin {
  int64_t x, y;
};
ScreenOrigin ClientOriginOnScreen(PlatformWindow* w) {
  const PlatformWindow* top = TopLevelOf(w);
  const PlatformPoint o = ClientOriginInTop(w);
  return {int64_t{top->client_x} + o.x, int64_t{top->client_y} + o.y};
}

}  // namespace

bool GetWindowOuterRect(WindowHandle window, PlatformRect* out) {
  if (out == nullptr) return false;
  return OnLiveWindow(window, [=](PlatformWindow* w) {
    const ScreenOrigin origin = ClientOriginOnScreen(w);
    const int x = static_cast<int>(origin.x), y = static_cast<int>(origin.y);
    const PlatformRect& b = w->parent ? PlatformRect{0, 0, 0, 0} : w->borders;
    *out = PlatformRect{x - b.left, y - b.top, x + w->width + b.right, y + w->height + b.bottom};
  });
}

bool GetWindowClientRect(WindowHandle window, PlatformRect* out) {
  if (out == nullptr) return false;
  return OnLiveWindow(window, [=](PlatformWindow* w) { *out = PlatformRect{0, 0, w->width, w->height}; });
}

void AdjustRectForStyle(PlatformRect* rect, uint32_t style) {
  if (rect == nullptr || (style & WINDOW_CHILD)) return;
  PlatformRect b{};
  if (IsUiThread()) {
    g_backend.load()->style_borders(style, &b);
  } else {
    g_headless_window_backend.style_borders(style, &b);
  }
  rect->left -= b.left;
  rect->top -= b.top;
  rect->right += b.right;
  rect->bottom += b.bottom;
}

bool SetWindowFullScreen(WindowHandle window, bool on) {
  return OnLiveWindow(window, [=](PlatformWindow* w) {
    if (w->parent) return false;
    if (w->fullscreen == on) return true;
    // The limits of the state it goes to, before the window manager is asked.
    w->fullscreen = on;
    ApplyTrackLimits(w);
    w->fullscreen = !on;
    const bool done = g_backend.load()->set_fullscreen(w, on);
    if (!done) ApplyTrackLimits(w);
    return done;
  });
}

void GetScreenSize(int* width, int* height) {
  int size[2] = {kHeadlessScreenWidth, kHeadlessScreenHeight};
  OnUi([&size]() -> LResult {
    g_backend.load()->screen_size(&size[0], &size[1]);
    return 1;
  });
  if (width) *width = size[0];
  if (height) *height = size[1];
}

void* GetWindowUserData(WindowHandle window) {
  std::lock_guard<std::mutex> lock(g_windows_mutex);
  return IsLiveLocked(window) ? window->user_data : nullptr;
}

void SetWindowUserData(WindowHandle window, void* data) {
  std::lock_guard<std::mutex> lock(g_windows_mutex);
  if (IsLiveLocked(window)) window->user_data = data;
}

WindowHandle GetWindowParent(WindowHandle window) {
  std::lock_guard<std::mutex> lock(g_windows_mutex);
  return IsLiveLocked(window) ? window->parent : nullptr;
}

WindowHandle FindWindowByClass(const char* class_name) {
  if (class_name == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_windows_mutex);
  for (auto& w : g_windows) {
    if (w->alive && w->parent == nullptr && SameClassName(w->class_name, class_name)) return w.get();
  }
  return nullptr;
}

// --- procedures

WindowProc SetWindowProc(WindowHandle window, WindowProc proc) {
  std::lock_guard<std::mutex> lock(g_windows_mutex);
  if (!IsLiveLocked(window)) return nullptr;
  WindowProc previous = window->proc;
  window->proc = proc;
  return previous;
}

WindowProc GetWindowProc(WindowHandle window) {
  std::lock_guard<std::mutex> lock(g_windows_mutex);
  return IsLiveLocked(window) ? window->proc : nullptr;
}

LResult CallWindowProc(WindowProc proc, WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  if (proc == nullptr) return DefWindowProc(window, message, wparam, lparam);
  return proc(window, message, wparam, lparam);
}

LResult DefWindowProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case WM_CLOSE: DestroyPlatformWindow(window); return 0;
    case WM_SYSCOMMAND: {
      uint32_t command = static_cast<uint32_t>(wparam) & 0xFFF0;
      OnLiveWindow(window, [=](PlatformWindow* child) {
        PlatformWindow* w = TopLevelOf(child);
        switch (command) {
          case SC_CLOSE: QueueMessage(w, WM_CLOSE, 0, 0); break;
          case SC_MAXIMIZE:
            w->allow_maximize = true;
            g_backend.load()->maximize(w);
            break;
          case SC_MINIMIZE: g_backend.load()->minimize(w); break;
          case SC_RESTORE: g_backend.load()->restore(w); break;
          default: break;
        }
      });
      return 0;
    }
    case WM_SETCURSOR:
      // A window that sets no cursor of its own shows the arrow over its client area.
      if ((lparam & 0xFFFF) == HTCLIENT) SetCursorVisible(true);
      return 0;
    default: return 0;
  }
}

// --- cursor and capture

void SetMouseCapture(WindowHandle window) {
  OnLiveWindow(window, [](PlatformWindow* w) {
    SetCaptureWindow(w);
    g_backend.load()->set_capture(TopLevelOf(w), true);
  });
}

void ReleaseMouseCapture() {
  OnUi([]() -> LResult {
    PlatformWindow* w = CaptureWindow();
    SetCaptureWindow(nullptr);
    g_backend.load()->set_capture(w ? TopLevelOf(w) : nullptr, false);
    return 1;
  });
}

void SetCursorVisible(bool visible) {
  OnUi([=]() -> LResult {
    g_backend.load()->show_cursor(visible);
    return 1;
  });
}

bool GetCursorScreenPos(PlatformPoint* out) {
  if (out == nullptr) return false;
  return OnUi([=]() -> LResult { return g_backend.load()->get_cursor(out) ? 1 : 0; }) != 0;
}

namespace {
// Every move SetCursorScreenPos made the pointer, added up (UI thread).
PlatformPoint g_cursor_put_total{0, 0};

// The total and the place less it wrap round rather than overflow (a put-back far off any screen,
// headless): what the mouse itself moved still comes out of the difference of two reads.
int WrapAdd(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int WrapSub(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
}  // namespace

bool SetCursorScreenPos(int x, int y) {
  return OnUi([=]() -> LResult {
           PlatformPoint moved{};
           if (!g_backend.load()->set_cursor(x, y, &moved)) return 0;
           g_cursor_put_total.x = WrapAdd(g_cursor_put_total.x, moved.x);
           g_cursor_put_total.y = WrapAdd(g_cursor_put_total.y, moved.y);
           return 1;
         }) != 0;
}

bool GetMouseDevicePos(PlatformPoint* out) {
  if (out == nullptr) return false;
  return OnUi([=]() -> LResult {
           if (!g_backend.load()->get_cursor(out)) return 0;
           out->x = WrapSub(out->x, g_cursor_put_total.x);
           out->y = WrapSub(out->y, g_cursor_put_total.y);
           return 1;
         }) != 0;
}

namespace {

// Moves *pt by the window's client origin on the screen, `sign` times.
bool MoveByClientOrigin(WindowHandle window, PlatformPoint* pt, int sign) {
  if (pt == nullptr) return false;
  return OnLiveWindow(window, [=](PlatformWindow* w) {
    const ScreenOrigin origin = ClientOriginOnScreen(w);
    *pt = OffsetPoint(*pt, sign * origin.x, sign * origin.y);
  });
}

}  // namespace

bool ScreenToClient(WindowHandle window, PlatformPoint* pt) { return MoveByClientOrigin(window, pt, -1); }

bool ClientToScreen(WindowHandle window, PlatformPoint* pt) { return MoveByClientOrigin(window, pt, 1); }

bool ClipCursorToRect(WindowHandle window, const PlatformRect* rect) {
  return OnUi([=]() -> LResult {
           if (rect == nullptr) {
             for (PlatformWindow* top : LiveTopLevelWindows()) g_backend.load()->clip_cursor(top, nullptr);
             return 1;
           }
           PlatformWindow* w = LiveWindow(window);
           if (w == nullptr) return 0;
           PlatformPoint o = ClientOriginInTop(w);
           PlatformRect r{rect->left + o.x, rect->top + o.y, rect->right + o.x, rect->bottom + o.y};
           if (r.right <= r.left || r.bottom <= r.top) return 0;
           return g_backend.load()->clip_cursor(TopLevelOf(w), &r) ? 1 : 0;
         }) != 0;
}
