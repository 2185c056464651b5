#include "shell/system.h"

#include "graphics/core/math_tables.h"
#include "graphics/core/palette.h"
#include "graphics/core/random.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "core/config.h"
#include "shell/frame_window.h"
#include "core/services.h"
#include "core/subsystem_services.h"

namespace {
constexpr int kScriptThreadSlots = 32;

bool ShowsThePicture(uint32_t message) { return message == WM_MOVE || message == WM_SIZE || message == WM_PAINT; }

// The waits around the GDI switch pause the program, not the window: the window system's answer
// to the switch (the frame's new place and size) and its paints are served meanwhile, so the paused
// picture is shown where it now belongs rather than a black or misplaced frame. Input, closes and
// the scripts' requests wait for the switch to end.
void WaitShowingThePicture(int ms) { WaitDispatchingOnly(ms, ShowsThePicture); }
}  // namespace

int InitSystem() {
  ShellServices& s = g_services;
  BuildMathTables();
  if (g_net) s.InitNet(0x0101);
  if (g_direct3d) s.InitDirect3D();
  else s.InitDirectDraw();
  if (g_direct_sound) s.InitDirectSound();
  if (g_direct_music) s.InitDirectMusic();
  if (g_direct_input) s.InitDirectInput();
  else s.InitJoysticks();
  if (g_cd) s.InitCdAudio();
  s.AllocExternData(g_heap_size);
  s.InitScriptRuntime();
  s.ResetScriptThreads();
  InitColorMatch();
  SeedRandom(GetTickCount32());
  return 1;
}

int TermSystem() {
  ShellServices& s = g_services;
  s.StopMedia();
  s.StopAllScriptThreads();
  s.TermScriptRuntime();
  s.FreeExternData();
  if (g_cd) s.ShutdownCdAudio();
  if (g_direct_input) s.TermDirectInput();
  if (g_direct_music) s.ShutdownDirectMusic();
  if (g_direct_sound) s.ShutdownDirectSound();
  if (g_direct3d) s.TermDirect3D();
  else s.TermDirectDraw();
  if (g_net) s.TermNet();
  FreeMathTables();
  return 1;
}

void SetSystemActive(int active) {
  ShellServices& s = g_services;
  if (!active) {
    if (!g_global_sound) s.PauseSoundSlot(-1);
    s.PauseMidi();
    s.PauseMedia(1);
    s.PauseCdAudio(1);
    PauseCount(1);
    for (int slot = 0; slot < kScriptThreadSlots; slot++) s.SuspendScriptThread(slot);
  } else {
    for (int slot = 0; slot < kScriptThreadSlots; slot++) s.ResumeScriptThread(slot);
    PauseCount(0);
    s.PauseCdAudio(0);
    s.PauseMedia(0);
    s.ResumeMidi();
    if (!g_global_sound) s.ResumeSoundSlot(-1);
  }
}

int SetFullScreen(int on) {
  ShellServices& s = g_services;
  if (g_direct3d) return s.SetD3DFullScreen(on);
  // A display-mode change loses the movie's graph: keep its state across the switch.
  SetSystemActive(0);
  s.SuspendMedia(0);
  WaitShowingThePicture(500);
  int result = s.SetDirectDrawFullScreen(on);
  WaitShowingThePicture(500);
  s.SuspendMedia(1);
  SetSystemActive(1);
  return result;
}
