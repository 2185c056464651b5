// What the shell calls in the other subsystems (presenters, input, audio and media, network, the
// script runtime). Each service is listed once; the shell calls it through g_services, whose
// entries start out as the functions of these names, so tests can record or replace a service.
#pragma once

#include <cstdint>

#include "platform/window.h"

struct ScriptContext;

// SHELL_SERVICE(result type, name, parameter list, argument names, stand-in result)
#define SHELL_SERVICE_LIST(X, V)                                                            \
  X(int, InitNet, (int version), (version), 0)                                              \
  V(TermNet, (), ())                                                                        \
  X(int, InitDirect3D, (), (), 0)                                                           \
  X(int, TermDirect3D, (), (), 1)                                                           \
  X(int, InitDirectDraw, (), (), 0)                                                         \
  X(int, TermDirectDraw, (), (), 1)                                                         \
  X(int, InitDirectInput, (), (), 0)                                                        \
  X(int, TermDirectInput, (), (), 1)                                                        \
  X(int, InitJoysticks, (), (), 0)                                                          \
  X(int, AllocExternData, (int size), (size), 0)                                            \
  X(int, FreeExternData, (), (), 1)                                                         \
  X(int, ResetScriptThreads, (), (), 1)                                                     \
  X(int, StopAllScriptThreads, (), (), 1)                                                   \
  X(int, StartScriptThread, (ScriptContext * context, int slot), (context, slot), -1)       \
  X(int, SuspendScriptThread, (int slot), (slot), -1)                                       \
  X(int, ResumeScriptThread, (int slot), (slot), -1)                                        \
  X(int, SetD3DFullScreen, (int on), (on), 0)                                               \
  X(int, SetDirectDrawFullScreen, (int on), (on), 0)                                        \
  X(int, ResetD3DDevice, (), (), 0)                                                         \
  X(int, PresentPage, (), (), 0)                                                            \
  X(int, PaintPage, (WindowHandle view), (view), 0)                                         \
  X(int, AcquireInput, (int acquire), (acquire), 0)                                         \
  X(int, ReadKeyboard, (uint8_t * keys, int size), (keys, size), 0)                         \
  X(int, ReadKeyboardState, (uint8_t * keys), (keys), 0)                                    \
  X(int, ReadJoystick, (int index, int32_t* out), (index, out), 0)                          \
  X(int, ReadJoystickWinmm, (int index, int32_t* out), (index, out), 0)                     \
  X(int, ReadMouse, (int32_t * out), (out), 0)                                              \
  /* sound device and slots */                                                              \
  X(int, InitDirectSound, (), (), 0)                                                        \
  X(int, ShutdownDirectSound, (), (), 1)                                                    \
  X(int, LoadSoundSlot, (int slot, const char* name, int stream), (slot, name, stream), 0)  \
  X(int, FreeSoundSlot, (int slot), (slot), 0)                                              \
  X(int, PlaySoundSlot, (int slot, int loop), (slot, loop), 0)                              \
  X(int, StopSoundSlot, (int slot), (slot), 0)                                              \
  X(int, PauseSoundSlot, (int slot), (slot), 0)                                             \
  X(int, ResumeSoundSlot, (int slot), (slot), 0)                                            \
  X(int, SetMasterVolume, (int volume), (volume), -1)                                       \
  X(int, GetMasterVolume, (), (), 0)                                                        \
  X(int, SetMasterPan, (int pan), (pan), -1)                                                \
  X(int, GetMasterPan, (), (), 0)                                                           \
  X(int, SetSoundSlotVolume, (int slot, int volume), (slot, volume), -1)                    \
  X(int, GetSoundSlotVolume, (int slot), (slot), 0)                                         \
  X(int, SetSoundSlotPan, (int slot, int pan), (slot, pan), -1)                             \
  X(int, GetSoundSlotPan, (int slot), (slot), 0)                                            \
  X(int, SetSoundSlotFrequency, (int slot, int hz), (slot, hz), -1)                         \
  X(int, GetSoundSlotFrequency, (int slot), (slot), 0)                                      \
  X(int, IsSoundSlotPlaying, (int slot), (slot), 0)                                         \
  X(int, SetSoundSlotLoopStart, (int slot, int ms), (slot, ms), 0)                          \
  X(int, SetSoundSlotPosition, (int slot, int ms), (slot, ms), 0)                           \
  X(int, GetSoundSlotPosition, (int slot), (slot), 0)                                       \
  X(int, GetSoundSlotLength, (int slot), (slot), 0)                                         \
  X(int, GetSoundSlotComment, (int slot, char* text), (slot, text), 0)                      \
  X(int, SetSoundMargin, (int ms), (ms), 1)                                                 \
  X(int, SetSoundSlotChorus, (int slot, const void* params), (slot, params), 0)             \
  X(int, SetSoundSlotCompressor, (int slot, const void* params), (slot, params), 0)         \
  X(int, SetSoundSlotDistortion, (int slot, const void* params), (slot, params), 0)         \
  X(int, SetSoundSlotEcho, (int slot, const void* params), (slot, params), 0)               \
  X(int, SetSoundSlotFlanger, (int slot, const void* params), (slot, params), 0)            \
  X(int, SetSoundSlotGargle, (int slot, const void* params), (slot, params), 0)             \
  X(int, SetSoundSlotParamEq, (int slot, const void* params), (slot, params), 0)            \
  X(int, SetSoundSlotReverb, (int slot, const void* params), (slot, params), 0)             \
  /* CD audio */                                                                            \
  X(int, InitCdAudio, (), (), 1)                                                            \
  X(int, ShutdownCdAudio, (), (), 1)                                                        \
  X(int, PlayCdAudio, (int track, int start, int fade_ms), (track, start, fade_ms), 0)      \
  X(int, StopCdAudio, (int fade_ms), (fade_ms), 0)                                          \
  X(int, PauseCdAudio, (int pause), (pause), 0)                                             \
  X(int, SetCdVolume, (int volume), (volume), 1)                                            \
  X(int, GetCdVolume, (), (), 0)                                                            \
  X(int, IsCdPlaying, (), (), 0)                                                            \
  X(int, GetCdPosition, (int mode), (mode), 0)                                              \
  X(int, GetCdLength, (int track), (track), 0)                                              \
  X(int, SetCdRepeat, (int mode), (mode), 0)                                                \
  X(int, EjectCd, (), (), 0)                                                                \
  /* MIDI */                                                                                \
  X(int, InitDirectMusic, (), (), 0)                                                        \
  X(int, ShutdownDirectMusic, (), (), 1)                                                    \
  X(int, LoadMidi, (const char* name), (name), 0)                                           \
  X(int, FreeMidi, (), (), 0)                                                               \
  X(int, PlayMidi, (int ignored), (ignored), 0)                                             \
  X(int, StopMidi, (int ignored), (ignored), 0)                                             \
  X(int, PauseMidi, (), (), 1)                                                              \
  X(int, ResumeMidi, (), (), 0)                                                             \
  X(int, SetMidiVolume, (int volume), (volume), 1)                                          \
  X(int, GetMidiVolume, (), (), 0)                                                          \
  X(int, IsMidiPlaying, (), (), 0)                                                          \
  X(int, GetMidiPosition, (), (), 0)                                                        \
  X(int, SetMidiRepeat, (int flag), (flag), 1)                                              \
  /* movies, with their focus pauses, placement and notices */                              \
  X(int, OpenMedia, (const char* name), (name), 0)                                          \
  X(int, CloseMedia, (), (), 1)                                                             \
  X(int, PlayMedia, (), (), 0)                                                              \
  X(int, StopMedia, (), (), 0)                                                              \
  X(int, PauseMedia, (int pause), (pause), 0)                                               \
  X(int, IsMediaPlaying, (), (), 0)                                                         \
  X(int, SetMediaRepeat, (int flag), (flag), 1)                                             \
  X(int, SetMediaRect, (const int32_t* rect), (rect), 1)                                    \
  X(int, SetMediaVolume, (int volume), (volume), 1)                                         \
  X(int, SuspendMedia, (int restore), (restore), 0)                                         \
  X(int, PlaceMediaWindow, (), (), 0)                                                       \
  V(ProcessMediaEvents, (WindowHandle w, uint32_t m, WParam wp, LParam lp), (w, m, wp, lp)) \
  V(ReleaseMedia, (), ())

// The script runtime's start and end (shell/runtime.cpp); they also put the request server over
// the frame window and take it off again.
#define SHELL_SERVICE_LIST_ALL(X, V)   \
  X(int, InitScriptRuntime, (), (), 1) \
  X(int, TermScriptRuntime, (), (), 1) \
  SHELL_SERVICE_LIST(X, V)

#define SHELL_SERVICE_DECLARE(type, name, params, args, stub) type name params;
#define SHELL_SERVICE_DECLARE_VOID(name, params, args) void name params;
SHELL_SERVICE_LIST_ALL(SHELL_SERVICE_DECLARE, SHELL_SERVICE_DECLARE_VOID)

#define SHELL_SERVICE_FIELD(type, name, params, args, stub) type(*name) params;
#define SHELL_SERVICE_FIELD_VOID(name, params, args) void(*name) params;
struct ShellServices {
  SHELL_SERVICE_LIST_ALL(SHELL_SERVICE_FIELD, SHELL_SERVICE_FIELD_VOID)
};
#undef SHELL_SERVICE_FIELD
#undef SHELL_SERVICE_FIELD_VOID

// The services the shell calls. Starts as the functions above; ResetShellServices restores that.
extern ShellServices g_services;
void ResetShellServices();
