#include "shell/debug_output.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "platform/keys.h"
#include "shell/config.h"
#include "shell/frame_window.h"

WindowHandle g_debug_hwnd = nullptr;

namespace {

std::mutex g_debug_lock;
std::vector<std::string> g_debug_lines;  // no line limit, as the list box had none

LResult DebugDialogProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case WM_CLOSE:
      ShowPlatformWindow(window, false);
      return 1;
    case WM_DESTROY:
      if (window == g_debug_hwnd) g_debug_hwnd = nullptr;
      return 0;
    case UM_LOG_LINE:
      AddDebugLine(reinterpret_cast<const char*>(lparam));
      return 1;
    case WM_KEYDOWN:
      // F8 toggles the dialog also while it has the focus.
      if (wparam == VK_F8 && g_frame_hwnd) SendMessage(g_frame_hwnd, WM_KEYDOWN, wparam, lparam);
      return 0;
    default:
      return DefWindowProc(window, message, wparam, lparam);
  }
}

}  // namespace

int CreateDebugDialog(WindowHandle owner) {
  (void)owner;  // a top-level window of its own, so it can be moved beside the game
  WindowCreateInfo info;
  info.class_name = "KORVAN_GAMES_DEBUG";
  info.title = "Debug Output";
  info.style = WINDOW_HIDDEN | WINDOW_RESIZABLE;
  info.x = 0;
  info.y = 0;
  info.client_width = 396;
  info.client_height = 260;
  info.proc = DebugDialogProc;
  g_debug_hwnd = CreatePlatformWindow(info);
  return g_debug_hwnd ? 1 : 0;
}

void ToggleDebugDialog() {
  if (!g_debug_hwnd) return;
  ShowPlatformWindow(g_debug_hwnd, !IsWindowVisible(g_debug_hwnd));
}

void AddDebugLine(const char* text) {
  if (!text) text = "";
  {
    std::lock_guard<std::mutex> lock(g_debug_lock);
    g_debug_lines.emplace_back(text);
  }
  // Lines also go to stdout, so headless runs and terminals see them.
  std::string utf8 = SjisToUtf8(text);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void ClearDebugLines() {
  std::lock_guard<std::mutex> lock(g_debug_lock);
  g_debug_lines.clear();
}

int GetDebugLineCount() {
  std::lock_guard<std::mutex> lock(g_debug_lock);
  return static_cast<int>(g_debug_lines.size());
}
