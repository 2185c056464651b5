// The SDL backend: top-level windows are SDL windows and SDL's events become PlatformEvents.
// Every call here runs on the UI thread except Wake, which only pushes an event (SDL allows that
// from any thread).
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/display_loss.h"
#include "platform/encoding.h"
#include "platform/keys.h"
#include "platform/lazy_lib.h"
#include "platform/window_backend.h"

std::atomic<uint32_t> g_render_reset_count{0};
std::atomic<uint32_t> g_render_device_reset_count{0};

namespace {

uint32_t g_wake_event = 0;
std::atomic<bool> g_wake_posted{false};
// Borders measured on a real window, per "resizable"; until then the classic guess.
PlatformRect g_measured_borders[2] = {{3, 26, 3, 3}, {8, 31, 8, 8}};
bool g_sdl_up = false;

SDL_Window* Os(PlatformWindow* w) { return static_cast<SDL_Window*>(w->os_window); }

void MeasureBorders(PlatformWindow* w) {
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(Os(w), &top, &left, &bottom, &right) != 0) return;
  w->borders = PlatformRect{left, top, right, bottom};
  g_measured_borders[(w->style & WINDOW_RESIZABLE) ? 1 : 0] = w->borders;
}

bool Init() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
#ifdef ENGINE_SANITIZE
  // Mesa's GL driver deadlocks inside the sanitizer's regexec interceptor while it reads its
  // configuration; sanitizer builds draw with SDL's software renderer instead (the environment
  // variables still win).
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
#endif
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
  WatchDisplayConnection(nullptr);
  if (g_wake_event == 0) {
    g_wake_event = SDL_RegisterEvents(1);
    if (g_wake_event == static_cast<uint32_t>(-1)) {
      g_wake_event = 0;
      SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
      return false;
    }
  }
  g_wake_posted = false;
  SDL_StartTextInput();
  g_sdl_up = true;
  return true;
}

void Term() {
  if (!g_sdl_up) return;
  SDL_StopTextInput();
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  g_sdl_up = false;
}

// The kind of window the renderer SDL will pick wants. SDL makes a window again when its first
// renderer needs another kind: a window already shown would vanish and come back, and a key
// pressed meanwhile would go with the first.
uint32_t RendererWindowFlags() {
  const char* named = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  SDL_RendererInfo first{};
  if ((named == nullptr || *named == '\0') && SDL_GetNumRenderDrivers() > 0 && SDL_GetRenderDriverInfo(0, &first) == 0)
    named = first.name;
  return named != nullptr && std::strcmp(named, "opengl") == 0 ? SDL_WINDOW_OPENGL : 0;
}

bool Create(PlatformWindow* w) {
  // No high-DPI drawable: window, mouse and renderer coordinates stay the same pixels.
  uint32_t flags = SDL_WINDOW_HIDDEN | RendererWindowFlags();
  if (w->style & WINDOW_RESIZABLE) flags |= SDL_WINDOW_RESIZABLE;
  int width = w->width > 0 ? w->width : 1;
  int height = w->height > 0 ? w->height : 1;
  const std::string title = SjisToUtf8(w->title);
  SDL_Window* win = SDL_CreateWindow(title.c_str(), w->client_x, w->client_y, width, height, flags);
  // Without OpenGL the renderer falls back to another kind, which takes any window.
  if (win == nullptr && (flags & SDL_WINDOW_OPENGL))
    win = SDL_CreateWindow(title.c_str(), w->client_x, w->client_y, width, height, flags & ~SDL_WINDOW_OPENGL);
  if (win == nullptr) return false;
  w->os_window = win;
  w->os_id = SDL_GetWindowID(win);
  WatchDisplayConnection(win);
  return true;
}

void Destroy(PlatformWindow* w) {
  if (w->os_window) SDL_DestroyWindow(Os(w));
  w->os_window = nullptr;
  w->os_id = 0;
}

void Show(PlatformWindow* w, bool show) {
  if (show) {
    SDL_ShowWindow(Os(w));
    MeasureBorders(w);
  } else {
    SDL_HideWindow(Os(w));
  }
}

void SetTitle(PlatformWindow* w, const std::string& utf8) { SDL_SetWindowTitle(Os(w), utf8.c_str()); }
void Move(PlatformWindow* w, int x, int y) { SDL_SetWindowPosition(Os(w), x, y); }
void Resize(PlatformWindow* w, int width, int height) {
  SDL_SetWindowSize(Os(w), width > 0 ? width : 1, height > 0 ? height : 1);
}

// The Xlib calls that tell whether a window manager takes full-screen requests.
struct WmXlib {
  Atom (*intern)(Display*, const char*, Bool);
  int (*get_property)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*, unsigned long*,
                      unsigned char**);
  int (*free)(void*);
  Window (*root)(Display*);
  XErrorHandler (*set_error_handler)(XErrorHandler);
  int (*sync)(Display*, Bool);
};

const WmXlib* LoadWmXlib() {
  static const WmXlib x = [] {
    static const char* const kNames[] = {"libX11.so.6", nullptr};
    void* lib = OpenLazyLibrary(kNames);
    WmXlib f{};
    f.intern = reinterpret_cast<decltype(f.intern)>(LazySymbol(lib, "XInternAtom"));
    f.get_property = reinterpret_cast<decltype(f.get_property)>(LazySymbol(lib, "XGetWindowProperty"));
    f.free = reinterpret_cast<decltype(f.free)>(LazySymbol(lib, "XFree"));
    f.root = reinterpret_cast<decltype(f.root)>(LazySymbol(lib, "XDefaultRootWindow"));
    f.set_error_handler = reinterpret_cast<decltype(f.set_error_handler)>(LazySymbol(lib, "XSetErrorHandler"));
    f.sync = reinterpret_cast<decltype(f.sync)>(LazySymbol(lib, "XSync"));
    return f;
  }();
  const bool all = x.intern && x.get_property && x.free && x.root && x.set_error_handler && x.sync;
  return all ? &x : nullptr;
}

// Up to `max` items of a 32-bit property of type `type`; empty when it is missing (or the window
// is gone: a window manager that ended can leave its check window named on the root).
std::vector<unsigned long> WindowProperty32(const WmXlib& x, Display* d, Window of, const char* name, Atom type,
                                            long max) {
  std::vector<unsigned long> items;
  static thread_local bool failed;
  failed = false;
  XErrorHandler previous = x.set_error_handler([](Display*, XErrorEvent*) { return (failed = true), 0; });
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int got =
      x.get_property(d, of, x.intern(d, name, False), 0, max, False, type, &actual, &format, &count, &after, &data);
  x.sync(d, False);
  x.set_error_handler(previous);
  if (got == Success && !failed && data != nullptr && actual == type && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data != nullptr) x.free(data);
  return items;
}

// Whether a window manager runs that answers a full-screen request. Without one (a bare X server)
// nobody does, the window keeps its size, and SDL, which takes the request for done, would lay its
// renderer out for the whole desktop. Windows of other systems are taken to have one.
bool FullScreenAnswered(PlatformWindow* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(Os(w), &info) || info.subsystem != SDL_SYSWM_X11) return true;
  const WmXlib* x = LoadWmXlib();
  if (x == nullptr) return true;
  Display* d = info.info.x11.display;
  const Window root = x->root(d);
  const auto check = WindowProperty32(*x, d, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1);
  if (check.empty() || check[0] == 0) return false;
  const auto self = WindowProperty32(*x, d, check[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1);
  if (self.empty() || self[0] != check[0]) return false;
  const auto supported = WindowProperty32(*x, d, root, "_NET_SUPPORTED", XA_ATOM, 4096);
  const unsigned long full = x->intern(d, "_NET_WM_STATE_FULLSCREEN", False);
  return std::find(supported.begin(), supported.end(), full) != supported.end();
}

bool SetFullscreen(PlatformWindow* w, bool on) {
  // Unanswered, the request changes nothing on the screen: the window stays as it is, and the
  // presenter lays the page out for the size it really has.
  if (on && !FullScreenAnswered(w)) {
    w->fullscreen = true;
    return true;
  }
  if (SDL_SetWindowFullscreen(Os(w), on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) return false;
  w->fullscreen = on;
  return true;
}

void Minimize(PlatformWindow* w) { SDL_MinimizeWindow(Os(w)); }
void Maximize(PlatformWindow* w) { SDL_MaximizeWindow(Os(w)); }
void Restore(PlatformWindow* w) { SDL_RestoreWindow(Os(w)); }
// Raising alone leaves the keyboard where it was when no window manager hands it over (the focus
// of a closed box goes nowhere): the window takes it itself.
void Raise(PlatformWindow* w) {
  SDL_RaiseWindow(Os(w));
  SDL_SetWindowInputFocus(Os(w));
}

void ScreenSize(int* width, int* height) {
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0) {
    *width = mode.w;
    *height = mode.h;
  } else {
    *width = 1920;
    *height = 1080;
  }
}

void StyleBorders(uint32_t style, PlatformRect* out) {
  if (style & WINDOW_CHILD) {
    *out = PlatformRect{0, 0, 0, 0};
  } else {
    *out = g_measured_borders[(style & WINDOW_RESIZABLE) ? 1 : 0];
  }
}

int MouseButtonIndex(uint8_t sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return -1;
  }
}

void HandleWindowEvent(const SDL_WindowEvent& we) {
  PlatformWindow* w = FindWindowByOsId(we.windowID);
  if (w == nullptr) return;
  PlatformEvent e;
  e.window = w;
  switch (we.event) {
    case SDL_WINDOWEVENT_CLOSE: e.kind = PEV_CLOSE; break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: e.kind = PEV_FOCUS_GAINED; break;
    case SDL_WINDOWEVENT_FOCUS_LOST: e.kind = PEV_FOCUS_LOST; break;
    case SDL_WINDOWEVENT_MOVED:
      e.kind = PEV_MOVED;
      e.x = we.data1;
      e.y = we.data2;
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      e.kind = PEV_RESIZED;
      e.x = we.data1;
      e.y = we.data2;
      break;
    case SDL_WINDOWEVENT_MINIMIZED: e.kind = PEV_MINIMIZED; break;
    case SDL_WINDOWEVENT_RESTORED: e.kind = PEV_RESTORED; break;
    case SDL_WINDOWEVENT_MAXIMIZED:
      if (w->allow_maximize || !(w->style & WINDOW_MAXIMIZABLE) || w->fullscreen) {
        w->allow_maximize = false;
        w->maximized = true;
        return;
      }
      // The maximise button: undo what the window manager did and let the procedure decide.
      SDL_RestoreWindow(Os(w));
      e.kind = PEV_MAXIMIZE;
      break;
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SHOWN: e.kind = PEV_EXPOSED; break;
    default: return;
  }
  TranslatePlatformEvent(e);
}

void HandleEvent(const SDL_Event& ev) {
  PlatformEvent e;
  switch (ev.type) {
    case SDL_WINDOWEVENT: HandleWindowEvent(ev.window); return;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      e.kind = ev.type == SDL_KEYDOWN ? PEV_KEY_DOWN : PEV_KEY_UP;
      e.window = FindWindowByOsId(ev.key.windowID);
      e.vk = VirtualKeyFromScancode(ev.key.keysym.scancode);
      e.repeat = ev.key.repeat != 0;
      e.alt = (ev.key.keysym.mod & KMOD_ALT) != 0;
      break;
    case SDL_TEXTINPUT:
      e.kind = PEV_TEXT;
      e.window = FindWindowByOsId(ev.text.windowID);
      e.text = ev.text.text;
      break;
    case SDL_MOUSEMOTION:
      if (ev.motion.which == SDL_TOUCH_MOUSEID) return;
      e.kind = PEV_MOUSE_MOVE;
      e.window = FindWindowByOsId(ev.motion.windowID);
      e.x = ev.motion.x;
      e.y = ev.motion.y;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      e.kind = ev.type == SDL_MOUSEBUTTONDOWN ? PEV_MOUSE_DOWN : PEV_MOUSE_UP;
      e.window = FindWindowByOsId(ev.button.windowID);
      e.button = MouseButtonIndex(ev.button.button);
      if (e.button < 0) return;
      e.clicks = ev.button.clicks;
      e.x = ev.button.x;
      e.y = ev.button.y;
      break;
    case SDL_MOUSEWHEEL:
      e.kind = PEV_WHEEL;
      e.window = FindWindowByOsId(ev.wheel.windowID);
      e.wheel = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -ev.wheel.y : ev.wheel.y;
      if (e.wheel == 0) return;
      break;
    case SDL_RENDER_DEVICE_RESET:
      g_render_device_reset_count.fetch_add(1);
      g_render_reset_count.fetch_add(1);
      return;
    case SDL_RENDER_TARGETS_RESET: g_render_reset_count.fetch_add(1); return;
    default:
      if (ev.type == g_wake_event) g_wake_posted.store(false);
      return;
  }
  // Not one of ours, or already gone. A release still counts: a box closed by a key press is gone
  // before the key comes up, and the key must not stay held.
  if (e.window == nullptr && e.kind != PEV_KEY_UP) return;
  TranslatePlatformEvent(e);
}

void Pump() {
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) HandleEvent(ev);
}

void Wait(int timeout_ms) {
  if (timeout_ms < 0) {
    SDL_WaitEvent(nullptr);
  } else {
    SDL_WaitEventTimeout(nullptr, timeout_ms);
  }
}

void Wake() {
  if (g_wake_event == 0 || g_wake_posted.exchange(true)) return;
  SDL_Event ev;
  SDL_zero(ev);
  ev.type = g_wake_event;
  if (SDL_PushEvent(&ev) != 1) g_wake_posted.store(false);
}

void SetCapture(PlatformWindow*, bool on) { SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE); }
void ShowCursor(bool visible) { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }

using QueryPointerFn = int (*)(Display*, Window, Window*, Window*, int*, int*, int*, int*, unsigned int*);
using WarpPointerFn = int (*)(Display*, Window, Window, int, int, unsigned int, unsigned int, int, int);
using FlushFn = int (*)(Display*);

template <class Fn>
Fn X11Function(const char* name) {
  static const char* const kNames[] = {"libX11.so.6", nullptr};
  return reinterpret_cast<Fn>(LazySymbol(OpenLazyLibrary(kNames), name));
}

// The X connection of our windows, and one of them; false when the windows are not X11 ones.
bool X11Connection(Display** display, Window* window) {
  for (PlatformWindow* w : LiveTopLevelWindows()) {
    if (w->os_window == nullptr) continue;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(Os(w), &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *display = info.info.x11.display;
    *window = info.info.x11.window;
    return true;
  }
  return false;
}

// The pointer as the X server has it now, through one of our windows' connection; false when the
// windows are not X11 ones.
bool QueryX11Pointer(PlatformPoint* out) {
  static const QueryPointerFn query = X11Function<QueryPointerFn>("XQueryPointer");
  Display* display = nullptr;
  Window window = 0;
  if (query == nullptr || !X11Connection(&display, &window)) return false;
  Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  // False only says the pointer is on another screen; its root position is still given.
  query(display, window, &root, &child, &x, &y, &wx, &wy, &mask);
  *out = PlatformPoint{x, y};
  return true;
}

// Moves the pointer by (dx, dy) from wherever it is when the server gets to it, so motion of the
// mouse since we looked stays in its place; false when the windows are not X11 ones.
bool WarpX11PointerBy(int dx, int dy) {
  static const WarpPointerFn warp = X11Function<WarpPointerFn>("XWarpPointer");
  static const FlushFn flush = X11Function<FlushFn>("XFlush");
  Display* display = nullptr;
  Window window = 0;
  if (warp == nullptr || flush == nullptr || !X11Connection(&display, &window)) return false;
  warp(display, 0, 0, 0, 0, 0, 0, dx, dy);
  flush(display);
  return true;
}

// SDL's global mouse state on X11 is a cache that only some input events refresh: motion that
// reaches none of our windows (another client's, or all of it before the first click) leaves it
// where it was. The X server is asked instead wherever it can be.
bool GetCursor(PlatformPoint* out) {
  if (QueryX11Pointer(out)) return true;
  int x = 0, y = 0;
  SDL_GetGlobalMouseState(&x, &y);
  *out = PlatformPoint{x, y};
  return true;
}

// The keys SDL has down, set right by it from the X server's keymap each time one of our windows
// takes the keyboard.
bool HeldKeys(bool held[256]) {
  int n = 0;
  const Uint8* state = SDL_GetKeyboardState(&n);
  if (state == nullptr) return false;
  for (int scancode = 0; scancode < n; ++scancode) {
    if (state[scancode] == 0) continue;
    if (int vk = VirtualKeyFromScancode(scancode)) held[vk & 0xFF] = true;
  }
  return true;
}

// A place on the screen is reached by a move relative to where the pointer was: the mouse may move
// it between our look and the move, and that motion must not count as ours (getmouse reports the
// mouse's own). Elsewhere, X carries positions in 16 bits, so a farther one would wrap round to the
// other side; held to that range, the server then keeps the pointer on the screen.
bool SetCursor(int x, int y, PlatformPoint* moved) {
  int width = 0, height = 0;
  ScreenSize(&width, &height);
  PlatformPoint before{};
  if (x >= 0 && y >= 0 && x < width && y < height && QueryX11Pointer(&before) &&
      WarpX11PointerBy(x - before.x, y - before.y)) {
    *moved = PlatformPoint{x - before.x, y - before.y};
    return true;
  }
  GetCursor(&before);
  if (SDL_WarpMouseGlobal(std::clamp(x, -32768, 32767), std::clamp(y, -32768, 32767)) != 0) return false;
  PlatformPoint after{};
  GetCursor(&after);
  *moved = PlatformPoint{after.x - before.x, after.y - before.y};
  return true;
}

bool ClipCursor(PlatformWindow* top, const PlatformRect* r) {
  if (top == nullptr || top->os_window == nullptr) return false;
  if (r == nullptr) return SDL_SetWindowMouseRect(Os(top), nullptr) == 0;
  SDL_Rect rect{r->left, r->top, r->right - r->left, r->bottom - r->top};
  return SDL_SetWindowMouseRect(Os(top), &rect) == 0;
}

void SizeLimits(PlatformWindow* w, int min_width, int min_height, int max_width, int max_height) {
  SDL_SetWindowMinimumSize(Os(w), std::max(min_width, 1), std::max(min_height, 1));
  SDL_SetWindowMaximumSize(Os(w), std::max(max_width, 1), std::max(max_height, 1));
}

void TakeFocus(PlatformWindow* w) { SDL_SetWindowInputFocus(Os(w)); }

}  // namespace

const WindowBackend g_sdl_window_backend = {
    Init,       Term,       Create,    Destroy,   Show,       SetTitle,     Move,     Resize,    SetFullscreen,
    Minimize,   Maximize,   Restore,   Raise,     ScreenSize, StyleBorders, Pump,     Wait,      Wake,
    SetCapture, ShowCursor, GetCursor, SetCursor, ClipCursor, SizeLimits,   HeldKeys, TakeFocus,
};
