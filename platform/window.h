// Windows, window procedures, the message queue and cross-thread requests.
//
// The engine is written around window procedures that receive numbered messages with two
// parameters, a message loop on the UI thread, and blocking requests that script threads send to
// the UI thread. This header is that model on our own terms; the SDL backend and the headless
// backend (no display) both implement it.
//
// Threading: the thread that calls PlatformInit is the UI thread. Windows are created, moved,
// shown and destroyed there. PostMessage may be called from any thread. SendMessage from the UI
// thread calls the window procedure directly; from any other thread it queues a request and blocks
// until the UI thread has served it (in GetMessage, PeekMessage, WaitMessage, MessageBox or any
// modal wait of ours) and returns the procedure's result.
#pragma once

#include <cstdint>
#include <functional>

using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;

struct PlatformWindow;  // opaque
using WindowHandle = PlatformWindow*;
using WindowProc = LResult (*)(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);

// Message numbers. Values follow the classic numbering so that ranges (mouse messages,
// WM_USER-based requests) keep their meaning for code and plug-ins that rely on them.
enum : uint32_t {
  WM_NULL = 0x0000,
  WM_CREATE = 0x0001,
  WM_DESTROY = 0x0002,
  WM_MOVE = 0x0003,
  WM_SIZE = 0x0005,
  WM_ACTIVATE = 0x0006,
  WM_SETFOCUS = 0x0007,
  WM_KILLFOCUS = 0x0008,
  WM_PAINT = 0x000F,
  WM_CLOSE = 0x0010,
  WM_QUIT = 0x0012,
  WM_ERASEBKGND = 0x0014,
  WM_ACTIVATEAPP = 0x001C,
  WM_SETCURSOR = 0x0020,
  WM_GETMINMAXINFO = 0x0024,
  WM_DISPLAYCHANGE = 0x007E,
  WM_NCLBUTTONDBLCLK = 0x00A3,
  WM_KEYDOWN = 0x0100,
  WM_KEYUP = 0x0101,
  WM_CHAR = 0x0102,
  WM_SYSKEYDOWN = 0x0104,
  WM_SYSKEYUP = 0x0105,
  WM_SYSCOMMAND = 0x0112,
  WM_TIMER = 0x0113,
  WM_MOUSEMOVE = 0x0200,
  WM_LBUTTONDOWN = 0x0201,
  WM_LBUTTONUP = 0x0202,
  WM_LBUTTONDBLCLK = 0x0203,
  WM_RBUTTONDOWN = 0x0204,
  WM_RBUTTONUP = 0x0205,
  WM_RBUTTONDBLCLK = 0x0206,
  WM_MBUTTONDOWN = 0x0207,
  WM_MBUTTONUP = 0x0208,
  WM_MBUTTONDBLCLK = 0x0209,
  WM_MOUSEWHEEL = 0x020A,
  WM_SIZING = 0x0214,
  WM_QUERYNEWPALETTE = 0x030F,
  WM_PALETTECHANGED = 0x0311,
  WM_USER = 0x0400,
};

// WM_SIZE wParam
enum : uint32_t { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };
// WM_ACTIVATE low word of wParam
enum : uint32_t { WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2 };
// WM_SYSCOMMAND wParam
enum : uint32_t {
  SC_MINIMIZE = 0xF020,
  SC_MAXIMIZE = 0xF030,
  SC_CLOSE = 0xF060,
  SC_RESTORE = 0xF120,
  SC_SCREENSAVE = 0xF140
};
// WM_SETCURSOR hit code (low word of lParam) and WM_NCLBUTTONDBLCLK wParam
enum : uint32_t { HTCLIENT = 1, HTCAPTION = 2 };
// WM_SIZING wParam: the edge being dragged
enum : uint32_t {
  WMSZ_LEFT = 1,
  WMSZ_RIGHT = 2,
  WMSZ_TOP = 3,
  WMSZ_TOPLEFT = 4,
  WMSZ_TOPRIGHT = 5,
  WMSZ_BOTTOM = 6,
  WMSZ_BOTTOMLEFT = 7,
  WMSZ_BOTTOMRIGHT = 8
};
// WM_*BUTTON* wParam flags
enum : uint32_t { MK_LBUTTON = 0x01, MK_RBUTTON = 0x02, MK_SHIFT = 0x04, MK_CONTROL = 0x08, MK_MBUTTON = 0x10 };

// A rectangle with exclusive right and bottom.
struct PlatformRect {
  int32_t left, top, right, bottom;
};

struct PlatformPoint {
  int32_t x, y;
};

// WM_GETMINMAXINFO's lParam points at this record.
struct MinMaxInfo {
  PlatformPoint reserved;
  PlatformPoint max_size;
  PlatformPoint max_position;
  PlatformPoint min_track_size;
  PlatformPoint max_track_size;
};

struct Message {
  WindowHandle window;
  uint32_t message;
  WParam wparam;
  LParam lparam;
  uint32_t time;  // tick count when it was queued
};

// Window styles of our own: what a frame window can be.
enum : uint32_t {
  WINDOW_RESIZABLE = 0x1,  // the user may drag the edges (WM_SIZING is sent while dragging)
  WINDOW_CHILD = 0x2,      // covers (part of) its parent's client area; shares the parent's OS window
  WINDOW_HIDDEN = 0x4,     // created hidden
  WINDOW_MAXIMIZABLE = 0x8,
};

struct WindowCreateInfo {
  const char* class_name = "";  // Shift_JIS; FindWindowByClass matches it case-insensitively
  const char* title = "";       // Shift_JIS caption
  uint32_t style = 0;
  int x = 0, y = 0;  // outer position (ignored for children: client-relative)
  int client_width = 0, client_height = 0;
  WindowHandle parent = nullptr;
  WindowProc proc = nullptr;
  void* user_data = nullptr;
};

// Start-up and shut-down of the window system. The calling thread becomes the UI thread.
// Headless when ENGINE_HEADLESS is set to a non-empty value other than "0", or when no display can
// be opened. Returns 1 on success (also when already started on this thread; 0 from another
// thread). PlatformTerm destroys the remaining windows, answers every waiting request with 0 and
// unbinds the UI thread; a later PlatformInit starts afresh (tests start and stop per test).
int PlatformInit();
void PlatformTerm();
bool PlatformIsHeadless();
bool IsUiThread();

// Windows. CreatePlatformWindow sends WM_CREATE (on the UI thread) before it returns, with lParam
// pointing at the WindowCreateInfo; a result of -1 refuses the creation (null is returned).
// Functions that change a window may be called from any thread: they run on the UI thread.
WindowHandle CreatePlatformWindow(const WindowCreateInfo& info);
void DestroyPlatformWindow(WindowHandle window);  // sends WM_DESTROY to children, then the window
bool IsPlatformWindow(WindowHandle window);
void ShowPlatformWindow(WindowHandle window, bool show);
bool IsWindowVisible(WindowHandle window);
bool IsWindowMinimized(WindowHandle window);
void RestoreWindow(WindowHandle window);  // un-minimise
void RaiseWindow(WindowHandle window);    // bring to the front and focus
void SetWindowTitle(WindowHandle window, const char* sjis_title);
void MoveWindowTo(WindowHandle window, int x, int y);  // outer position
void SetWindowClientSize(WindowHandle window, int width, int height);
bool GetWindowOuterRect(WindowHandle window, PlatformRect* out);   // screen coordinates
bool GetWindowClientRect(WindowHandle window, PlatformRect* out);  // (0, 0, width, height)
// The non-client border a frame of the given style adds around a client rectangle.
void AdjustRectForStyle(PlatformRect* rect, uint32_t style);
// Desktop-filling borderless mode of the OS window (SDL's desktop full screen in the SDL backend).
bool SetWindowFullScreen(WindowHandle window, bool on);
void GetScreenSize(int* width, int* height);  // the primary display
void* GetWindowUserData(WindowHandle window);
void SetWindowUserData(WindowHandle window, void* data);
WindowHandle GetWindowParent(WindowHandle window);
WindowHandle FindWindowByClass(const char* class_name);  // first top-level window of this process

// Subclassing: installs a new procedure and returns the previous one.
WindowProc SetWindowProc(WindowHandle window, WindowProc proc);
WindowProc GetWindowProc(WindowHandle window);
LResult CallWindowProc(WindowProc proc, WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
// Default handling: WM_CLOSE destroys the window, WM_SYSCOMMAND SC_CLOSE posts WM_CLOSE,
// WM_GETMINMAXINFO leaves the record, anything else returns 0.
LResult DefWindowProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);

// Messages.
bool PostMessage(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
LResult SendMessage(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
void PostQuitMessage(int exit_code);
// Blocks until a message is there; serves pending cross-thread requests and translates OS events
// into messages meanwhile. Returns false for WM_QUIT (out->wparam holds the exit code).
bool GetMessage(Message* out);
// Looks without blocking; serves pending requests. remove=false leaves the message queued.
bool PeekMessage(Message* out, bool remove);
// Blocks until a message or request arrives (serving requests as they come) or timeout_ms passes
// (a negative timeout waits without limit).
void WaitMessage(int timeout_ms = -1);
// Ends the UI thread's current WaitMessage early (any thread): for news that is no message, such
// as another thread having ended.
void WakeMessageWait();
LResult DispatchMessage(const Message& msg);
// Serves queued cross-thread requests now; returns how many were served. UI thread only.
int ServePendingRequests();
// Waits timeout_ms while dispatching only the messages that wanted(message) accepts, as the OS's
// events bring them; other messages, requests and timers wait, in order, for the message loop.
// UI thread only (elsewhere it just sleeps).
void WaitDispatchingOnly(int timeout_ms, bool (*wanted)(uint32_t message));
// The UI thread waits for other threads (to end, at shut-down): serves requests as they come, so
// a thread blocked in SendMessage can always finish, until done() holds or timeout_ms passes
// (negative: no limit); returns done(). Whoever changes what done() reads calls WakeMessageWait
// afterwards. Queued messages wait for the message loop (they do not end the wait). UI thread
// only (elsewhere it returns done() at once).
bool ServeRequestsUntil(const std::function<bool()>& done, int timeout_ms = -1);
// Requests that other threads have queued and that wait to be served (any thread may ask).
int CountPendingRequests();
// Who asked: a request carries what the provider (if any) answers on the sending thread, and
// while the UI thread serves it, RequestOrigin() there gives it back (null otherwise). The script
// runtime passes the calling script, so a box the service shows can name the script line.
void SetRequestOriginProvider(void* (*provider)());
void* RequestOrigin();

// Timers: WM_TIMER to the window every period_ms, with wParam = id.
bool SetWindowTimer(WindowHandle window, uint32_t id, uint32_t period_ms);
void KillWindowTimer(WindowHandle window, uint32_t id);

// Mouse capture and cursor.
void SetMouseCapture(WindowHandle window);
void ReleaseMouseCapture();
void SetCursorVisible(bool visible);
bool GetCursorScreenPos(PlatformPoint* out);
bool SetCursorScreenPos(int x, int y);
// The pointer's place less every move SetCursorScreenPos made it: a place that changes only as the
// mouse itself moves, so its motion is the mouse's own (a game that puts the cursor back after each
// read of the motion still sees every move).
bool GetMouseDevicePos(PlatformPoint* out);
bool ScreenToClient(WindowHandle window, PlatformPoint* pt);
bool ClientToScreen(WindowHandle window, PlatformPoint* pt);
// Keeps the cursor inside the rectangle (client coordinates of window); null releases it.
bool ClipCursorToRect(WindowHandle window, const PlatformRect* rect);

// Keyboard and mouse state as seen by the UI thread's event pump.
// Virtual-key codes (VK_*) index these; bit 0x80 = down, bit 0x01 = toggled.
void GetKeyboardStateVk(uint8_t state[256]);
bool IsVirtualKeyDown(int vk);
uint32_t GetMouseButtonsDown();  // bit 0 left, bit 1 right, bit 2 middle
bool IsApplicationActive();      // one of our windows has the input focus

// Runs fn(arg) on the UI thread and returns its result: at once on the UI thread, otherwise as a
// request that blocks the caller until the UI thread has served it. Returns 0 without running fn
// when the window system is not started (or is shutting down). For services that must touch
// UI-thread objects (the renderer, SDL) from script threads.
LResult RunOnUiThread(LResult (*fn)(void* arg), void* arg);

// OS events in the form the backends hand them over; InjectPlatformEvent turns one into the same
// messages a real event would give, so input handling can be driven without a display (tests,
// headless runs). Coordinates of mouse events are in the top-level window's client area.
enum PlatformEventKind : uint32_t {
  PEV_CLOSE,  // the close box
  PEV_FOCUS_GAINED,
  PEV_FOCUS_LOST,
  PEV_MOVED,    // x, y: new screen position of the client area
  PEV_RESIZED,  // x, y: new client width and height
  PEV_MINIMIZED,
  PEV_RESTORED,
  PEV_MAXIMIZE,    // the maximise button: becomes WM_SYSCOMMAND SC_MAXIMIZE
  PEV_EXPOSED,     // needs repainting
  PEV_KEY_DOWN,    // vk (sided modifiers allowed), repeat
  PEV_KEY_UP,      // vk
  PEV_TEXT,        // text: UTF-8 typed characters
  PEV_MOUSE_MOVE,  // x, y
  PEV_MOUSE_DOWN,  // x, y, button (0 left, 1 right, 2 middle), clicks (2 = double-click)
  PEV_MOUSE_UP,    // x, y, button
  PEV_WHEEL,       // wheel: notches, positive away from the user
};

struct PlatformEvent {
  PlatformEventKind kind = PEV_EXPOSED;
  WindowHandle window = nullptr;  // a top-level window (null: the one with the focus)
  int x = 0, y = 0;
  int vk = 0;
  bool repeat = false;
  bool alt = false;  // Alt held with this key (also taken from the tracked key state)
  int button = 0;
  int clicks = 1;
  int wheel = 0;
  const char* text = nullptr;
};
// Any thread (forwarded to the UI thread). Returns false when the window system is not started.
bool InjectPlatformEvent(const PlatformEvent& event);
