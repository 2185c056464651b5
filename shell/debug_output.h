// The Debug Output dialog: a second window listing the lines scripts send with log_out, with a
// scroll bar (also the wheel and the keys Up, Down, Page Up, Page Down, Home, End, Left, Right)
// and the buttons "クリア(&C)" and "閉じる(&X)" (also Alt+C / Alt+X). Lines logged from script
// threads are shown at once: the dialog is asked to repaint on the UI thread. Headless runs print
// each line on stdout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

extern WindowHandle g_debug_hwnd;  // null without [General] DebugMode

// Creates the (hidden) dialog owned by the frame. Returns 1/0.
int CreateDebugDialog(WindowHandle owner);
void ToggleDebugDialog();
void DestroyDebugDialog();
// Adds one line (Shift_JIS); the dialog's UM_LOG_LINE does the same.
void AddDebugLine(const char* text);
// Adds one line without echoing it on stdout: for notices already said on stderr.
void AddDebugNotice(const char* text);
void ClearDebugLines();
int GetDebugLineCount();
// The kept lines, oldest first (Shift_JIS).
std::vector<std::string> CopyDebugLines();

// What the dialog showed when it was last painted (tests): the first line shown, the sideways
// scroll in pixels, the number of rows the list has room for, the line count then, how many paints
// there were, and the picture.
struct DebugDialogView {
  int top = 0;
  int shift = 0;
  int rows = 0;
  int lines = 0;
  int paints = 0;
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};
DebugDialogView SnapshotDebugDialog();
// Where the list's rows, the scroll bar and the two buttons are (client coordinates).
struct DebugDialogLayout {
  PlatformRect list, scroll_bar, clear_button, close_button;
  int line_height;
};
DebugDialogLayout GetDebugDialogLayout();
