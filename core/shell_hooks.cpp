/*
 * Keeps the replaceable hooks and the executable path override behind plain functions.
 * ShowShellBox prefers the installed hook and otherwise opens the platform box with the frame
 * window's handle.
 */
#include "core/shell_hooks.h"

#include <atomic>

#include "platform/msgbox.h"
#include "platform/window.h"
#include "core/config.h"

namespace {
std::atomic<ShellBoxHook> g_box_hook{nullptr};
ShellStartedHook g_started_hook = nullptr;
void* g_started_arg = nullptr;
std::string g_exe_path_override;
}  // namespace

void SetShellBoxHook(ShellBoxHook hook) { g_box_hook.store(hook); }

int ShowShellBox(const char* text, const char* caption, uint32_t flags) {
  // Loaded once into a local, so clearing the hook on another thread cannot null the pointer
  // between test and call.
  if (ShellBoxHook hook = g_box_hook.load()) return hook(text, caption, flags);
  return ShowMessageBox(g_frame_hwnd, text, caption, flags);
}

bool ShellBoxOnlyEchoes() { return g_box_hook.load() == nullptr && PlatformIsHeadless(); }

void SetShellStartedHook(ShellStartedHook hook, void* arg) {
  g_started_hook = hook;
  g_started_arg = arg;
}

void RunShellStartedHook() {
  if (g_started_hook) g_started_hook(g_started_arg);
}

void SetShellExecutablePath(const char* host_path) { g_exe_path_override = host_path ? host_path : ""; }

std::string ShellExecutablePath() { return g_exe_path_override; }
