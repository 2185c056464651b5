// What the shell calls in the other subsystems (presenters, input, audio and media, network, the
// script runtime). Each service is listed once; the shell calls it through g_services, whose
// entries start out as the functions of these names, so tests can record or replace a service.
#pragma once

#include <cstdint>

#include "platform/window.h"

// StartScriptThread takes the context by pointer, so a forward declaration is enough, and a caller
// that merely passes the pointer along does not need the full definition. Code that reads the
// context's fields does. The list's row writes the type without the struct keyword, so the name
// has to be known already when the rows are expanded; a macro body is not looked up where it is
// defined, which means this line must stay above the first expansion, not just above the list.
struct ScriptContext;

// X(result type, name, parameter list, argument names) for a service with a result, V(name,
// parameter list, argument names) for one without.
#define SHELL_SERVICE_LIST(X, V)                                                            \
  X(int, InitNet, (int version), (version))                                                 \
  V(TermNet, (), ())                                                                        \
  X(int, InitDirect3D, (), ())                                                              \
  X(int, TermDirect3D, (), ())                                                              \
  X(int, InitDirectDraw, (), ())                                                            \
  X(int, TermDirectDraw, (), ())                                                            \
  X(int, InitDirectInput, (), ())                                                           \
  X(int, TermDirectInput, (), ())                                                           \
  X(int, InitJoysticks, (), ())                                                             \
  X(int, AllocExternData, (int size), (size))                                               \
  X(int, FreeExternData, (), ())                                                            \
  X(int, ResetScriptThreads, (), ())                                                        \
  X(int, StopAllScriptThreads, (), ())                                                      \
  X(int, StartScriptThread, (ScriptContext * context, int slot), (context, slot))           \
  X(int, SuspendScriptThread, (int slot), (slot))                                           \
  X(int, ResumeScriptThread, (int slot), (slot))                                            \
  X(int, SetD3DFullScreen, (int on), (on))                                                  \
  X(int, SetDirectDrawFullScreen, (int on), (on))                                           \
  X(int, PlaceGdiView, (), ())                                                              \
  X(int, ResetD3DDevice, (), ())                                                            \
  X(int, PresentPage, (), ())                                                               \
  X(int, PaintPage, (WindowHandle view), (view))                                            \
  X(int, AcquireInput, (int acquire), (acquire))                                            \
  X(int, ReadKeyboard, (uint8_t * keys, int size), (keys, size))                            \
  X(int, ReadKeyboardState, (uint8_t * keys), (keys))                                       \
  X(int, ReadJoystick, (int index, int32_t* out), (index, out))                             \
  X(int, ReadJoystickWinmm, (int index, int32_t* out), (index, out))                        \
  X(int, ReadMouse, (int32_t * out), (out))                                                 \
  /* sound device and slots */                                                              \
  X(int, InitDirectSound, (), ())                                                           \
  X(int, ShutdownDirectSound, (), ())                                                       \
  X(int, LoadSoundSlot, (int slot, const char* name, int stream), (slot, name, stream))     \
  X(int, FreeSoundSlot, (int slot), (slot))                                                 \
  X(int, PlaySoundSlot, (int slot, int loop), (slot, loop))                                 \
  X(int, StopSoundSlot, (int slot), (slot))                                                 \
  X(int, PauseSoundSlot, (int slot), (slot))                                                \
  X(int, ResumeSoundSlot, (int slot), (slot))                                               \
  X(int, SetMasterVolume, (int volume), (volume))                                           \
  X(int, GetMasterVolume, (), ())                                                           \
  X(int, SetMasterPan, (int pan), (pan))                                                    \
  X(int, GetMasterPan, (), ())                                                              \
  X(int, SetSoundSlotVolume, (int slot, int volume), (slot, volume))                        \
  X(int, GetSoundSlotVolume, (int slot), (slot))                                            \
  X(int, SetSoundSlotPan, (int slot, int pan), (slot, pan))                                 \
  X(int, GetSoundSlotPan, (int slot), (slot))                                               \
  X(int, SetSoundSlotFrequency, (int slot, int hz), (slot, hz))                             \
  X(int, GetSoundSlotFrequency, (int slot), (slot))                                         \
  X(int, IsSoundSlotPlaying, (int slot), (slot))                                            \
  X(int, SetSoundSlotLoopStart, (int slot, int ms), (slot, ms))                             \
  X(int, SetSoundSlotPosition, (int slot, int ms), (slot, ms))                              \
  X(int, GetSoundSlotPosition, (int slot), (slot))                                          \
  X(int, GetSoundSlotLength, (int slot), (slot))                                            \
  X(int, GetSoundSlotComment, (int slot, char* text), (slot, text))                         \
  X(int, SetSoundMargin, (int ms), (ms))                                                    \
  X(int, SetSoundSlotChorus, (int slot, const void* params), (slot, params))                \
  X(int, SetSoundSlotCompressor, (int slot, const void* params), (slot, params))            \
  X(int, SetSoundSlotDistortion, (int slot, const void* params), (slot, params))            \
  X(int, SetSoundSlotEcho, (int slot, const void* params), (slot, params))                  \
  X(int, SetSoundSlotFlanger, (int slot, const void* params), (slot, params))               \
  X(int, SetSoundSlotGargle, (int slot, const void* params), (slot, params))                \
  X(int, SetSoundSlotParamEq, (int slot, const void* params), (slot, params))               \
  X(int, SetSoundSlotReverb, (int slot, const void* params), (slot, params))                \
  /* CD audio */                                                                            \
  X(int, InitCdAudio, (), ())                                                               \
  X(int, ShutdownCdAudio, (), ())                                                           \
  X(int, PlayCdAudio, (int track, int start, int fade_ms), (track, start, fade_ms))         \
  X(int, StopCdAudio, (int fade_ms), (fade_ms))                                             \
  X(int, PauseCdAudio, (int pause), (pause))                                                \
  X(int, SetCdVolume, (int volume), (volume))                                               \
  X(int, GetCdVolume, (), ())                                                               \
  X(int, IsCdPlaying, (), ())                                                               \
  X(int, GetCdPosition, (int mode), (mode))                                                 \
  X(int, GetCdLength, (int track), (track))                                                 \
  X(int, SetCdRepeat, (int mode), (mode))                                                   \
  X(int, EjectCd, (), ())                                                                   \
  /* MIDI */                                                                                \
  X(int, InitDirectMusic, (), ())                                                           \
  X(int, ShutdownDirectMusic, (), ())                                                       \
  X(int, LoadMidi, (const char* name), (name))                                              \
  X(int, FreeMidi, (), ())                                                                  \
  X(int, PlayMidi, (int ignored), (ignored))                                                \
  X(int, StopMidi, (int ignored), (ignored))                                                \
  X(int, PauseMidi, (), ())                                                                 \
  X(int, ResumeMidi, (), ())                                                                \
  X(int, SetMidiVolume, (int volume), (volume))                                             \
  X(int, GetMidiVolume, (), ())                                                             \
  X(int, IsMidiPlaying, (), ())                                                             \
  X(int, GetMidiPosition, (), ())                                                           \
  X(int, SetMidiRepeat, (int flag), (flag))                                                 \
  /* movies, with their focus pauses, placement and notices */                              \
  X(int, OpenMedia, (const char* name), (name))                                             \
  X(int, CloseMedia, (), ())                                                                \
  X(int, PlayMedia, (), ())                                                                 \
  X(int, StopMedia, (), ())                                                                 \
  X(int, PauseMedia, (int pause), (pause))                                                  \
  X(int, IsMediaPlaying, (), ())                                                            \
  X(int, SetMediaRepeat, (int flag), (flag))                                                \
  X(int, SetMediaRect, (const int32_t* rect), (rect))                                       \
  X(int, SetMediaVolume, (int volume), (volume))                                            \
  X(int, SuspendMedia, (int restore), (restore))                                            \
  X(int, PlaceMediaWindow, (), ())                                                          \
  V(ProcessMediaEvents, (WindowHandle w, uint32_t m, WParam wp, LParam lp), (w, m, wp, lp)) \
  V(ReleaseMedia, (), ())

// The script runtime's start and end (shell/runtime.cpp); they also put the request server over
// the frame window and take it off again.
#define SHELL_SERVICE_LIST_ALL(X, V) \
  X(int, InitScriptRuntime, (), ())  \
  X(int, TermScriptRuntime, (), ())  \
  SHELL_SERVICE_LIST(X, V)

// Turns one X row into a prototype: X(int, InitNet, (int version), (version)) becomes int InitNet
// (int version);. The parameter list carries its own parentheses, so the comma in (int slot, int
// loop) does not split the macro's arguments, and the list drops in right after the name. The args
// column is not used here but must be accepted, because a row passes four values. It holds the
// bare names, the form a forwarding call needs: name args gives InitNet (version).
#define SHELL_SERVICE_DECLARE(type, name, params, args) type name params;
// V rows carry no result type, so their macro takes three parameters, and a row filed under the
// wrong letter fails to compile for its argument count. V(TermNet, (), ()) becomes void TermNet
// ();, which in C++ means no arguments. Keeping the two kinds apart matters to an expansion that
// has a body: a wrapper can store an X service's result in a variable before returning it, which
// is impossible with void. The semicolon belongs to the macro because the rows follow one another
// without separators.
#define SHELL_SERVICE_DECLARE_VOID(name, params, args) void name params;
// Declares the runtime's two services and then the rest at global scope. A new row in the list
// gets both its prototype here and its pointer in ShellServices. The function's definition must
// repeat the row's parameter types: with different ones it is a separate overload, and using the
// declared function then fails at link time. Group headings inside the list have to be block
// comments, since the backslashes join the lines before comments are removed and a // comment
// would swallow the rows after it.
SHELL_SERVICE_LIST_ALL(SHELL_SERVICE_DECLARE, SHELL_SERVICE_DECLARE_VOID)

#define SHELL_SERVICE_FIELD(type, name, params, args) type(*name) params;
#define SHELL_SERVICE_FIELD_VOID(name, params, args) void(*name) params;
struct ShellServices {
  // A row becomes a function pointer named after its service, so a call reads
  // g_services.PlaySoundSlot(slot, 1). The members live in the struct's scope and do not clash
  // with the global functions of the same names. A replacement must have exactly the row's
  // signature; a lambda without captures converts to it. Member order follows row order, so an
  // initializer that fills the struct by position has to come from the same list. The members have
  // no default values: a local ShellServices holds indeterminate pointers until it is filled or
  // copied.
  SHELL_SERVICE_LIST_ALL(SHELL_SERVICE_FIELD, SHELL_SERVICE_FIELD_VOID)
};
#undef SHELL_SERVICE_FIELD
#undef SHELL_SERVICE_FIELD_VOID

// The services the shell calls. Starts as the functions above; ResetShellServices restores that.
extern ShellServices g_services;
// g_services is one global object, so a replaced entry stays in force for whatever runs next until
// it is put back. To undo a single replacement, assign the function itself, as in
// g_services.PresentPage = &PresentPage; to return to an earlier mix, copy the whole struct
// beforehand and assign it back. Replacement affects calls made through g_services, while a direct
// call to PresentPage() still reaches the real function. The entries are plain pointers, not
// atomics, so change them only while no other thread is calling through them.
void ResetShellServices();
