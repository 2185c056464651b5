// Inside of the window system: the window record and what the message core asks of a backend
// (SDL or headless). Only platform/window_*, sdl_* and headless_* files include this.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

struct PlatformWindow {
  uint32_t magic = 0;
  bool alive = true;
  bool destroying = false;
  std::string class_name;  // Shift_JIS
  std::string title;       // Shift_JIS
  uint32_t style = 0;
  WindowProc proc = nullptr;
  void* user_data = nullptr;
  PlatformWindow* parent = nullptr;
  std::vector<PlatformWindow*> children;  // creation order: the last is topmost
  // Client area: top-level windows in screen coordinates, children in the parent's client area.
  int client_x = 0, client_y = 0;
  int width = 0, height = 0;
  PlatformRect borders{};  // thickness of the frame on each side (top-level only)
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool allow_maximize = false;  // DefWindowProc passed SC_MAXIMIZE on: let the next one through
  bool paint_queued = false;
  PlatformRect windowed_rect{};  // client rect kept while full screen (headless)
  void* os_window = nullptr;     // SDL_Window*
  uint32_t os_id = 0;
};

constexpr uint32_t kWindowMagic = 0x574E4457;  // "WDNW"

struct WindowBackend {
  bool (*init)();
  void (*term)();
  bool (*create)(PlatformWindow* w);  // top-level only; fills client_x/y, borders
  void (*destroy)(PlatformWindow* w);
  void (*show)(PlatformWindow* w, bool show);
  void (*set_title)(PlatformWindow* w, const std::string& utf8);
  void (*move)(PlatformWindow* w, int client_x, int client_y);
  void (*resize)(PlatformWindow* w, int width, int height);
  bool (*set_fullscreen)(PlatformWindow* w, bool on);
  void (*minimize)(PlatformWindow* w);
  void (*maximize)(PlatformWindow* w);
  void (*restore)(PlatformWindow* w);
  void (*raise)(PlatformWindow* w);
  void (*screen_size)(int* width, int* height);
  void (*style_borders)(uint32_t style, PlatformRect* out);
  void (*pump)();                // turns pending OS events into TranslatePlatformEvent calls
  void (*wait)(int timeout_ms);  // until an OS event, a wake() or the timeout
  void (*wake)();                // any thread
  void (*set_capture)(PlatformWindow* top, bool on);
  void (*show_cursor)(bool visible);
  bool (*get_cursor)(PlatformPoint* out);
  // Puts the pointer at (x, y) and says how far that moved it (the move's own share, not motion of
  // the mouse meanwhile).
  bool (*set_cursor)(int x, int y, PlatformPoint* moved);
  bool (*clip_cursor)(PlatformWindow* top, const PlatformRect* client_rect);  // null releases
  void (*size_limits)(PlatformWindow* w, int min_width, int min_height, int max_width, int max_height);  // client sizes
  bool (*held_keys)(bool held[256]);      // keys the keyboard has down (virtual-key codes); false: unknown
  void (*take_focus)(PlatformWindow* w);  // the keyboard to w, leaving the stacking order alone
};

extern const WindowBackend g_sdl_window_backend;
extern const WindowBackend g_headless_window_backend;

// UI thread: the message core's handling of one OS event.
void TranslatePlatformEvent(const PlatformEvent& event);
// UI thread: the top-level window whose OS window has this SDL id, or null.
PlatformWindow* FindWindowByOsId(uint32_t os_id);
// Bumped by the SDL backend when the renderers lost their contents (targets or device reset).
extern std::atomic<uint32_t> g_render_reset_count;
extern std::atomic<uint32_t> g_render_device_reset_count;

// --- Shared between the message core files (window_core.cpp, window_queue.cpp, window_input.cpp).

// UI thread: the record behind a handle when it is a live window of ours, else null.
PlatformWindow* LiveWindow(WindowHandle window);
// The backend chosen by PlatformInit (the headless one before that).
const WindowBackend* ActiveBackend();
PlatformWindow* TopLevelOf(PlatformWindow* w);
// Client origin of w in its top-level window's client coordinates.
PlatformPoint ClientOriginInTop(PlatformWindow* w);
// Every live top-level window, creation order.
std::vector<PlatformWindow*> LiveTopLevelWindows();

// Queue side: start (binds the calling thread as the UI thread) and stop (fails every pending
// request with 0, drops queued messages and timers).
void StartMessageQueue(const WindowBackend* backend);
void StopMessageQueue();
// Queues a message for the UI thread (any thread); false when the queue is stopped.
bool QueueMessage(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
void PurgeWindowMessages(PlatformWindow* w);  // UI thread; also kills its timers

// Input side: state kept from events.
void ResetInputState();
void ForgetWindowInput(PlatformWindow* w);  // capture/focus pointing at a window going away
PlatformWindow* CaptureWindow();
void SetCaptureWindow(PlatformWindow* w);

// UI thread: record a new client position / size of a window and queue WM_MOVE / WM_SIZE when it
// changed (the SDL backend's echo of our own change then finds nothing to do).
void ApplyWindowMove(PlatformWindow* w, int client_x, int client_y);
void ApplyWindowSize(PlatformWindow* w, int width, int height);
// Last cursor position seen in mouse events, screen coordinates (the headless cursor).
extern PlatformPoint g_event_cursor;
// UI thread: drops the renderers of presentation surfaces on a window that is going away.
void ReleasePresentSurfacesOf(PlatformWindow* w);
