// Hooks for tests and tools that drive the shell in-process: they replace the close question's box
// and observe the start-up sequence. Not used by the engine itself.
#pragma once

#include <cstdint>
#include <string>

// Replaces the boxes the shell shows itself (the close question and ReportError's box); null
// restores the platform box. The hook gets the Shift_JIS text, caption and box flags.
using ShellBoxHook = int (*)(const char* text, const char* caption, uint32_t flags);
void SetShellBoxHook(ShellBoxHook hook);
int ShowShellBox(const char* text, const char* caption, uint32_t flags);
// True when a shell box would only print its text on stderr (no display, no hook): callers that
// already wrote the whole text there skip the box so it is not printed twice.
bool ShellBoxOnlyEchoes();

// Called on the UI thread once the frame window exists and the start script has been posted, with
// the frame window; lets a test post WM_CLOSE or drive input. Null: none.
using ShellStartedHook = void (*)(void* arg);
void SetShellStartedHook(ShellStartedHook hook, void* arg);
void RunShellStartedHook();

// The executable path start-up takes its folder and name from (host form); empty: the running
// binary's own.
void SetShellExecutablePath(const char* host_path);
std::string ShellExecutablePath();
