// The frame window (the program's one top-level window), the view window of the GDI mode, the
// focus pause and the full-screen switch.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/window.h"

// Messages of our own, numbered from WM_USER.
enum : uint32_t {
  UM_START_SCRIPT = WM_USER + 1,   // lParam: start script's file name
  UM_LOG_LINE = WM_USER + 2,       // lParam: text for the Debug Output dialog
  UM_RAISE_FRAME = WM_USER + 3,    // another start asked us to come to the front
  UM_MEDIA_NOTIFY = WM_USER + 50,
};

extern const char kFrameClassName[];  // "KORVAN_GAMES_FRAME"
extern const char kViewClassName[];   // "KORVAN_GAMES_VIEW"

extern WindowHandle g_view_hwnd;  // null in Direct3D mode
extern uint32_t g_frame_style;
extern int g_close_guard;
extern int g_client_width;
extern int g_client_height;

// Mouse state for the input builtins. Written on the UI thread, read anywhere.
extern int g_mouse_buttons;            // bit 0 left, 1 right, 2 middle held
extern int g_mouse_down_count[3];      // presses since start (downs and double-clicks)
extern int g_mouse_dblclk_count[3];    // double-clicks since start
extern int g_mouse_captured;
extern int g_wheel_total;              // running sum of wheel deltas (120 a notch)

// How a headless run ended, for the process's exit status: 0, or the statuses of scriptc.
constexpr int kExitRuntimeError = 124;
constexpr int kExitCompileError = 125;
extern std::atomic<int> g_engine_exit_status;
// What main returned in a headless run (`scriptc --run` exits with it); -1 when it did not return
// (exit, an error, a close).
extern std::atomic<int64_t> g_headless_main_result;

// The typed-character ring: 512 bytes, at most 511 characters; the oldest is dropped when full.
void KeyRingPut(uint8_t c);
// The next character as a signed byte widened to int, or 0 when the ring is empty.
int KeyRingGet();
void KeyRingClear();

int CreateFrameWindow(int show);
int CreateViewWindow(WindowHandle parent, int show);
LResult FrameWindowProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
LResult ViewWindowProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);

// Pauses (0) or resumes (non-zero) sound, MIDI, movies, CD audio, the engine clock and the script
// threads; nests.
void SetSystemActive(int active);
int SetFullScreen(int on);

// The fixed-aspect sizing of a proposed outer rectangle while an edge is dragged (ncw, nch: the
// frame's non-client size). Used by WM_SIZING.
void ApplyAspectSizing(PlatformRect* r, uint32_t edge, int ncw, int nch);
// The largest outer size that keeps the page's aspect ratio on a screen of screen_w x screen_h.
void AspectMaxTrackSize(int screen_w, int screen_h, int ncw, int nch, PlatformPoint* out);
