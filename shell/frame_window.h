// The frame window (the program's one top-level window), the view window of the GDI mode, the
// focus pause and the full-screen switch.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/frame_state.h"
#include "platform/window.h"

extern const char kFrameClassName[];  // "KORVAN_GAMES_FRAME"
extern const char kViewClassName[];   // "KORVAN_GAMES_VIEW"

extern uint32_t g_frame_style;
extern int g_close_guard;

// How a headless run ended, for the process's exit status: 0, or the statuses of scriptc.
constexpr int kExitRuntimeError = 124;
constexpr int kExitCompileError = 125;
// A windowed run whose display went away (after the write-back of a close).
constexpr int kExitDisplayLost = 1;
extern std::atomic<int> g_engine_exit_status;
// What main returned in a headless run (`scriptc --run` exits with it); -1 when it did not return
// (exit, an error, a close).
extern std::atomic<int64_t> g_headless_main_result;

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
