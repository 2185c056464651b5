/*
 * Creates the game's main window and its drawing child, and turns window messages into input
 * counters, saved window bounds and calls to the engine's services. UM_START_SCRIPT compiles and
 * starts the script. WM_CLOSE goes through the confirmation question, then stops the system and
 * destroys the frame, whose WM_DESTROY posts the quit message that ends the message loop. A
 * headless run reaches the same close by another path: the end of a script thread posts a timer
 * message, which checks the start script's outcome and posts WM_CLOSE. The sizing functions keep
 * the client area at the page's aspect ratio and are given the border size by the caller.
 */
#include "shell/frame_window.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "platform/close_signals.h"
#include "platform/keys.h"
#include "platform/msgbox.h"
#include "script/builtins/builtins_input.h"
#include "script/compiler/compiler.h"
#include "script/vm/call_builtin.h"
#include "script/vm/context.h"
#include "script/vm/script_thread.h"
#include "script/vm/vm_state.h"
#include "core/config.h"
#include "shell/debug_output.h"
#include "shell/message_box.h"
#include "shell/request_server.h"
#include "core/services.h"
#include "core/shell_hooks.h"
#include "core/subsystem_services.h"
#include "shell/system.h"

const char kFrameClassName[] = "KORVAN_GAMES_FRAME";
const char kViewClassName[] = "KORVAN_GAMES_VIEW";

// Style bits of the frame, kept because NonClientSize works out the border from them when the
// window's rectangles cannot be read.
uint32_t g_frame_style = 0;
// Non-zero from the moment a close begins. Only a cancelled question or a new frame clears it, so
// a repeated WM_CLOSE cannot run the shutdown twice.
int g_close_guard = 0;
// Zero leaves the exit status to the message loop's code; RunEngine returns any other value in its
// place.
std::atomic<int> g_engine_exit_status{0};
// -1 means the start script returned no value. A returned value is widened from uint32_t, so a
// script returning 0xFFFFFFFF is stored as 4294967295 and stays distinct from -1.
std::atomic<int64_t> g_headless_main_result{-1};

namespace {

// "終了しますか？" and "終了確認" in Shift_JIS.
const char kCloseQuestion[] = "\x8FI\x97\xB9\x82\xB5\x82\xDC\x82\xB7\x82\xA9\x81H";
// The literal is split because a hex escape swallows every hex digit after it: joined, \x94 and F
// would read as the single escape \x94F.
const char kCloseCaption[] =
    "\x8FI\x97\xB9\x8Am\x94"
    "F";

// Set while the confirmation box is shown: OnClose then knows there is a box to dismiss, and
// WM_ACTIVATEAPP leaves g_input_enabled alone.
int g_close_question_up = 0;
int g_foreground = 1;  // the last WM_ACTIVATEAPP said we are the active application

// Non-client width and height of the frame as it is now.
void NonClientSize(WindowHandle window, int* ncw, int* nch) {
  PlatformRect outer{}, client{};
  if (!GetWindowOuterRect(window, &outer) || !GetWindowClientRect(window, &client)) {
    // Growing an empty rectangle by the style leaves nothing but border, so its size is the
    // answer.
    PlatformRect r{0, 0, 0, 0};
    AdjustRectForStyle(&r, g_frame_style);
    *ncw = r.right - r.left;
    *nch = r.bottom - r.top;
    return;
  }
  *ncw = (outer.right - outer.left) - (client.right - client.left);
  *nch = (outer.bottom - outer.top) - (client.bottom - client.top);
}

void ButtonDown(WindowHandle window, int button) {
  g_mouse_down_count[button]++;
  g_mouse_buttons |= 1 << button;
  // The capture is taken once, by the first button pressed, and held until ButtonUp finds none
  // down, so a release outside the window still arrives.
  if (!g_mouse_captured) {
    SetMouseCapture(window);
    g_mouse_captured = 1;
  }
}

void ButtonUp(int button) {
  g_mouse_buttons &= ~(1 << button);
  // The mask 7 covers the three buttons. With left and right held (bits 3), releasing left leaves
  // 2, so the capture stays until right is released too.
  if (g_mouse_captured && (g_mouse_buttons & 7) == 0) {
    ReleaseMouseCapture();
    g_mouse_captured = 0;
  }
}

// A close asked for by the script (exit) or by a termination signal (a logout, a launcher) asks no
// question.
bool CloseWithoutQuestion() { return g_script_exit_requested.load() != 0 || CloseSignalReceived(); }

LResult OnClose(WindowHandle window) {
  if (g_close_guard) {
    // Such a close while the question is up answers it: the box goes, and the close goes on.
    if (g_close_question_up && CloseWithoutQuestion()) CloseEngineMessageBoxes();
    return 0;
  }
  // Set before the question, because another WM_CLOSE can arrive while the box is waiting for its
  // answer.
  g_close_guard = 1;
  if (g_confirmation && !CloseWithoutQuestion()) {
    g_input_enabled = 0;
    g_close_question_up = 1;
    int answer = ShowShellBox(kCloseQuestion, kCloseCaption, MB_OKCANCEL | MB_ICONQUESTION);
    g_close_question_up = 0;
    // Input comes back only if we are still the active application.
    g_input_enabled = g_foreground;
    // A script exit or a signal may have come while the box was up; then even a cancel does not
    // stop the close.
    if (answer == IDCANCEL && !CloseWithoutQuestion()) {
      g_close_guard = 0;
      return 0;
    }
  }
  // The window goes last: destroying it leads to WM_DESTROY and the quit message, by which time
  // the system and the timer have been shut down.
  TermSystem();
  TermTimer();
  DestroyPlatformWindow(window);
  return 0;
}

// A headless run has no window for anyone to close: it ends by itself once the start script's
// thread has ended, or when the script did not compile or start, with the status that says how.
// Every script thread that ends tells the message loop (as this timer's message), which then
// looks whether it was the start script's.
constexpr uint32_t kHeadlessWatchTimer = 0x4845;
// Slot of the start script's thread, or -1 when nothing is watched: a windowed run, a script not
// yet started, or an end already handled.
int g_headless_main_slot = -1;

// Only posts a message, so the slot is read and written by the frame's message handling alone and
// needs no lock.
void TellHeadlessWatch() {
  if (g_frame_hwnd) PostMessage(g_frame_hwnd, WM_TIMER, kHeadlessWatchTimer, 0);
}

// A zero status leaves g_engine_exit_status as it was. The close is posted rather than called, so
// the handler now running finishes first.
void EndHeadlessRun(WindowHandle window, int status) {
  if (status != 0) g_engine_exit_status.store(status);
  g_confirmation = 0;  // nobody could answer the question
  PostMessage(window, WM_CLOSE, 0, 0);
}

void WatchHeadlessRun(WindowHandle window) {
  if (g_headless_main_slot < 0) return;
  uint32_t value = 0;
  ScriptThreadOutcome outcome = GetScriptThreadOutcome(g_headless_main_slot, &value);
  // Another script thread ended, not the start script's; the watch goes on.
  if (outcome == kThreadNotEnded) return;
  // Slot and hook are cleared before the close is posted, so threads that end during the shutdown
  // cause no second verdict.
  g_headless_main_slot = -1;
  SetScriptThreadEndHook(nullptr);
  // An error on any thread stops them all; main's thread then ends as stopped.
  bool failed = outcome == kThreadFailed || g_last_runtime_error.load() >= 0 || g_builtin_refusals.load() > 0;
  // Only a plain return yields a result; after a script exit g_headless_main_result keeps its -1.
  if (!failed && outcome == kThreadReturned && !g_script_exit_requested.load()) {
    g_headless_main_result.store(static_cast<int64_t>(value));
  }
  EndHeadlessRun(window, failed ? kExitRuntimeError : 0);
}

// Compiles and starts the named script. Any failure ends a headless run with a status, while a
// windowed run just keeps its frame open.
void OnStartScript(WindowHandle window, const char* name) {
  bool headless = PlatformIsHeadless();
  if (!name || !*name) {
    if (headless) EndHeadlessRun(window, kExitCompileError);  // nothing to run: do not wait for it
    return;
  }
  if (headless) {
    // WatchHeadlessRun judges failure by these two, so values left from an earlier run would make
    // this one count as failed.
    g_last_runtime_error.store(-1);
    g_builtin_refusals.store(0);
  }
  ScriptContext* context = LoadScript(name, g_program_size, g_stack_size);
  if (!context) {  // the compiler has reported why
    if (headless) EndHeadlessRun(window, kExitCompileError);
    return;
  }
  // The hook must be in place before the thread starts, or a script that ends at once would go
  // unnoticed and the headless run would never close.
  if (headless) SetScriptThreadEndHook(TellHeadlessWatch);
  int slot = g_services.StartScriptThread(context, 0);
  if (slot < 0) {
    // No thread took the context, so it is freed here.
    FreeScriptContext(context);
    if (headless) {
      SetScriptThreadEndHook(nullptr);
      EndHeadlessRun(window, kExitRuntimeError);
    }
    return;
  }
  if (headless) {
    g_headless_main_slot = slot;
    // The thread may have ended already; its message then comes after this and finds the slot.
  }
}

}  // namespace

// Corrects the rectangle of a resize in progress, in place, so that its client area (outer size
// less ncw and nch) has the page's aspect ratio.
void ApplyAspectSizing(PlatformRect* r, uint32_t edge, int ncw, int nch) {
  // A page without a size has no aspect ratio to keep.
  if (g_screen_width <= 0 || g_screen_height <= 0) return;
  int cw = r->right - r->left - ncw;
  int ch = r->bottom - r->top - nch;
  int min_w = g_screen_width / 2, min_h = g_screen_height / 2;
  // If either side is under half the page, both snap to exactly half, measured from the left and
  // top whichever edge is dragged. For a 640x480 page, a 300x400 client becomes 320x240.
  if (cw < min_w || ch < min_h) {
    r->right = r->left + min_w + ncw;
    r->bottom = r->top + min_h + nch;
    return;
  }
  float a = static_cast<float>(static_cast<double>(g_screen_width) / g_screen_height);
  // dw is the change of width that the present height calls for, dh the change of height that the
  // present width calls for. For a 640x480 page and an 800x480 client, dw is 640 - 800 = -160 and
  // dh is 600 - 480 = 120.
  int dw = static_cast<int>(std::trunc(ch * static_cast<double>(a) + 0.5)) - cw;
  int dh = static_cast<int>(std::trunc(cw / static_cast<double>(a) + 0.5)) - ch;
  // On a single edge the dragged dimension rules and the other follows. On a corner the side that
  // is too short grows, at the dragged corner, so the opposite corner stays put: 640x600 widens by
  // 160, 800x480 gets 120 taller.
  switch (edge) {
    case WMSZ_LEFT:
    case WMSZ_RIGHT: r->bottom += dh; break;
    case WMSZ_TOP:
    case WMSZ_BOTTOM: r->right += dw; break;
    case WMSZ_TOPLEFT:
      if (dw > 0) r->left -= dw;
      else r->top -= dh;
      break;
    case WMSZ_TOPRIGHT:
      if (dw > 0) r->right += dw;
      else r->top -= dh;
      break;
    case WMSZ_BOTTOMLEFT:
      if (dw > 0) r->left -= dw;
      else r->bottom += dh;
      break;
    case WMSZ_BOTTOMRIGHT:
      if (dw > 0) r->right += dw;
      else r->bottom += dh;
      break;
    default: break;
  }
}

// Finds the largest outer size that fits the screen with the client at the page's ratio. On a
// 1920x1080 screen without borders, a 640x480 page gives 1440x1080. With equal ratios, or without
// a usable size, the whole screen is the limit.
void AspectMaxTrackSize(int screen_w, int screen_h, int ncw, int nch, PlatformPoint* out) {
  out->x = screen_w;
  out->y = screen_h;
  int maxw = screen_w - ncw, maxh = screen_h - nch;
  if (g_screen_width <= 0 || g_screen_height <= 0 || maxw <= 0 || maxh <= 0) return;
  float s = static_cast<float>(static_cast<double>(maxw) / maxh);
  float a = static_cast<float>(static_cast<double>(g_screen_width) / g_screen_height);
  if (a < s) out->x = static_cast<int>(std::trunc(maxh * static_cast<double>(a) + 0.5)) + ncw;
  else if (a > s) out->y = static_cast<int>(std::trunc(maxw / static_cast<double>(a) + 0.5)) + nch;
}

LResult FrameWindowProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case WM_CREATE:
      // Without Direct3D the page is painted in a child window instead of the frame itself.
      if (!g_direct3d) CreateViewWindow(window, 1);
      if (g_debug_mode) CreateDebugDialog(window);
      InitTimer();
      KeepAwake(1, 0);
      return 0;
    case WM_DESTROY:
      DestroyDebugDialog();  // owned by the frame: it goes with it
      PostQuitMessage(0);
      return DefWindowProc(window, message, wparam, lparam);
    case WM_MOVE:
      // Full-screen bounds are not recorded, here or in WM_SIZE, so the g_window_ values keep
      // describing the windowed frame that CreateFrameWindow can restore.
      if (!g_full_screen_state) {
        PlatformRect outer{};
        if (GetWindowOuterRect(window, &outer)) {
          g_window_left = outer.left;
          g_window_top = outer.top;
        }
      }
      return 0;
    case WM_SIZE:
      // Minimizing keeps the last client size and leaves the device and the views untouched.
      if (wparam == SIZE_MINIMIZED) return 0;
      g_client_width = static_cast<int>(lparam & 0xFFFF);
      g_client_height = static_cast<int>((lparam >> 16) & 0xFFFF);
      if (!g_full_screen_state) {
        g_window_width = g_client_width;
        g_window_height = g_client_height;
      }
      g_services.ResetD3DDevice();
      g_services.PlaceGdiView();
      g_services.PlaceMediaWindow();
      return 0;
    case WM_ACTIVATE:
      if ((wparam & 0xFFFF) != WA_INACTIVE) g_services.AcquireInput(1);
      return 0;
    case WM_PAINT:
      if (g_direct3d) g_services.PresentPage();
      // The view window draws through the frame's surface: an exposed frame shows the view again.
      else if (g_view_hwnd) g_services.PaintPage(g_view_hwnd);
      return 0;
    case WM_CLOSE: return OnClose(window);
    case WM_ERASEBKGND: return 0;
    case WM_ACTIVATEAPP: {
      int a = wparam != 0;
      // With g_global_focus set, the system is not told of focus changes. Otherwise g_app_active
      // filters repeats, so it is told only when the state really changes.
      if (g_global_focus == 0 && a != g_app_active) {
        SetSystemActive(a);
        g_app_active = a;
        UpdateEngineFlagWords();
      }
      g_foreground = a;
      // While the close question is up, input stays off; OnClose sets it afterwards from
      // g_foreground.
      if (!g_close_question_up) g_input_enabled = a;
      return 0;
    }
    case WM_SETCURSOR:
      // The cursor that cur_set chose belongs to the game's client area only: every other window
      // (Debug Output) sets the arrow again as the pointer moves into it.
      if ((lparam & 0xFFFF) == HTCLIENT) {
        SetCursorVisible(g_cursor == 1);
        return 0;
      }
      return DefWindowProc(window, message, wparam, lparam);
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MinMaxInfo*>(lparam);
      if (!info) return 0;
      int ncw, nch, sw, sh;
      NonClientSize(window, &ncw, &nch);
      GetScreenSize(&sw, &sh);
      // Half the page is the same lower limit that ApplyAspectSizing and CreateFrameWindow apply.
      info->min_track_size = {g_screen_width / 2 + ncw, g_screen_height / 2 + nch};
      if (g_fixed_aspect_ratio) AspectMaxTrackSize(sw, sh, ncw, nch, &info->max_track_size);
      return 0;
    }
    case WM_DISPLAYCHANGE: g_services.ReleaseMedia(); return DefWindowProc(window, message, wparam, lparam);
    case WM_NCLBUTTONDBLCLK:
      // Swallowed, because the default handling of a double click on the caption would maximize
      // the window.
      if (wparam == HTCAPTION) return 0;
      return DefWindowProc(window, message, wparam, lparam);
    case WM_KEYDOWN:
      if (g_debug_hwnd && wparam == VK_F8) ToggleDebugDialog();
      return 1;
    case WM_CHAR: KeyRingPut(static_cast<uint8_t>(wparam & 0xFF)); return 0;
    case WM_SYSKEYUP:
      if (wparam == VK_RETURN) {
        // System key messages come with Alt held, so this is Alt+Enter, acting on the release so
        // that key repeat cannot toggle it again.
        SetFullScreen(g_full_screen_state == 0);
        return 0;
      }
      return DefWindowProc(window, message, wparam, lparam);
    case WM_SYSCOMMAND:
      // Maximizing means full screen here; a minimized window is restored first.
      if (wparam == SC_MAXIMIZE) {
        if (IsWindowMinimized(window)) SendMessage(window, WM_SYSCOMMAND, SC_RESTORE, 0);
        SetFullScreen(1);
        return 0;
      }
      if (wparam == SC_SCREENSAVE) return 0;
      return DefWindowProc(window, message, wparam, lparam);
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK: {
      // Down, up and double-click messages of one button are consecutive, so the same message of
      // the next button is 3 further on: left gives 0, right 1, middle 2.
      int button = (message - WM_LBUTTONDBLCLK) / 3;
      g_mouse_dblclk_count[button]++;
      // A double-click message replaces the second button-down, so it must count as a press too.
      ButtonDown(window, button);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: ButtonDown(window, (message - WM_LBUTTONDOWN) / 3); return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: ButtonUp((message - WM_LBUTTONUP) / 3); return 0;
    // The high word is signed: 0xFF88 is -120, one notch towards the user.
    case WM_MOUSEWHEEL: g_wheel_total += static_cast<int16_t>((wparam >> 16) & 0xFFFF); return 0;
    case WM_SIZING: {
      if (!g_fixed_aspect_ratio) return 1;
      auto* r = reinterpret_cast<PlatformRect*>(lparam);
      if (!r) return 1;
      int ncw, nch;
      NonClientSize(window, &ncw, &nch);
      ApplyAspectSizing(r, static_cast<uint32_t>(wparam), ncw, nch);
      return 1;
    }
    case UM_START_SCRIPT: OnStartScript(window, reinterpret_cast<const char*>(lparam)); return 0;
    case WM_TIMER:
      if (wparam == kHeadlessWatchTimer) WatchHeadlessRun(window);
      return 0;
    case UM_RAISE_FRAME:
      if (IsWindowMinimized(window)) RestoreWindow(window);
      RaiseWindow(window);
      return 0;
    case UM_MEDIA_NOTIFY: g_services.ProcessMediaEvents(window, message, wparam, lparam); return 0;
    default: return DefWindowProc(window, message, wparam, lparam);
  }
}

LResult ViewWindowProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case WM_PAINT: g_services.PaintPage(window); return 0;
    case WM_ERASEBKGND: return 0;
    case WM_DESTROY: PostQuitMessage(0); return DefWindowProc(window, message, wparam, lparam);
    default:
      // This range holds the down, up and double-click messages of all three buttons. They go to
      // the frame, which keeps the counts and the capture.
      if (message >= WM_LBUTTONDOWN && message <= WM_MBUTTONDBLCLK) {
        if (g_frame_hwnd) SendMessage(g_frame_hwnd, message, wparam, lparam);
        return 0;
      }
      return DefWindowProc(window, message, wparam, lparam);
  }
}

// Makes the child at the page's size, whatever the frame's size, and returns 1 or 0. On failure
// g_view_hwnd is null, which the frame's WM_PAINT checks.
int CreateViewWindow(WindowHandle parent, int show) {
  WindowCreateInfo info;
  info.class_name = kViewClassName;
  info.title = "";
  info.style = WINDOW_CHILD | (show ? 0u : static_cast<uint32_t>(WINDOW_HIDDEN));
  info.client_width = g_screen_width;
  info.client_height = g_screen_height;
  info.parent = parent;
  info.proc = ViewWindowProc;
  WindowHandle view = CreatePlatformWindow(info);
  g_view_hwnd = view;
  return view ? 1 : 0;
}

// Chooses the frame's size and position from the page, the screen and the saved bounds, then
// creates it hidden and shows it on request. Returns 0 when the window cannot be made.
int CreateFrameWindow(int show) {
  g_close_guard = 0;  // a new frame has no close in progress
  g_frame_style = WINDOW_MAXIMIZABLE | WINDOW_HIDDEN;
  if (g_direct3d && g_resize) g_frame_style |= WINDOW_RESIZABLE;
  int sw = 0, sh = 0;
  GetScreenSize(&sw, &sh);
  bool restore = g_window_width != 0 && g_window_height != 0 && g_restore_bounds;
  int cw, ch;
  // A saved size counts only for a resizable frame; a fixed one takes the page's size but may
  // still get its saved position back.
  if (restore && g_resize && g_direct3d) {
    cw = g_window_width;
    ch = g_window_height;
    if (cw < g_screen_width / 2) cw = g_screen_width / 2;
    if (ch < g_screen_height / 2) ch = g_screen_height / 2;
    // The screen limit comes after the half-page minimum and so wins: a 3000 wide page asks for at
    // least 1500, which a 1280 wide screen cuts to 1280. A screen size of 0 sets no limit.
    if (sw > 0 && cw > sw) cw = sw;
    if (sh > 0 && ch > sh) ch = sh;
  } else {
    cw = g_screen_width;
    ch = g_screen_height;
  }
  g_window_width = cw;
  g_window_height = ch;
  PlatformRect outer{0, 0, cw, ch};
  AdjustRectForStyle(&outer, g_frame_style);
  int ow = outer.right - outer.left, oh = outer.bottom - outer.top;
  int x = (sw - ow) / 2, y = (sh - oh) / 2;
  if (restore) {
    // Each axis keeps its saved position only if part of the window would be on the screen, else
    // it stays centred. With a screen 1920 wide and a frame of 656, left -600 is kept, while -700
    // ends at -44 and falls back to 632.
    if (!(g_window_left + ow <= 0 || g_window_left >= sw)) x = g_window_left;
    if (!(g_window_top + oh <= 0 || g_window_top >= sh)) y = g_window_top;
  }
  g_window_left = x;
  g_window_top = y;

  WindowCreateInfo info;
  info.class_name = kFrameClassName;
  info.title = g_title;
  info.style = g_frame_style;
  info.x = x;
  info.y = y;
  info.client_width = cw;
  info.client_height = ch;
  info.proc = FrameWindowProc;
  WindowHandle frame = CreatePlatformWindow(info);
  if (!frame) return 0;
  // Stored before the window is shown, so that messages caused by showing it find the handle set.
  g_frame_hwnd = frame;
  g_frame_style &= ~static_cast<uint32_t>(WINDOW_HIDDEN);
  if (show) {
    ShowPlatformWindow(frame, true);
    RaiseWindow(frame);
  }
  return 1;
}
