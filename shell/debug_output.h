// The Debug Output dialog: a second window listing the lines scripts send with log_out. Headless
// runs print each line on stdout.
#pragma once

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
void ClearDebugLines();
int GetDebugLineCount();
// The kept lines, oldest first (Shift_JIS).
std::vector<std::string> CopyDebugLines();
