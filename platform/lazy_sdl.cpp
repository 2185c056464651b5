// The SDL functions the platform layer calls, opened on first use (see lazy_lib.h). SDL brings in
// the X11, Wayland, ALSA and PulseAudio client libraries and their own dependencies; a headless run
// never needs any of them, and loading them cost more than the rest of its start-up. A library that
// cannot be opened makes every call fail the way SDL reports failures, so a window or an audio
// device is refused instead of the engine failing to start.
#include <SDL.h>
#include <SDL_syswm.h>

#include <cstring>

#include "platform/lazy_lib.h"

namespace {

// The one place where the forwarders of this file get their library. For example, the first
// SDL_InitSubSystem call starts resolving its static pointer, which calls this function, which
// opens SDL; LazySymbol then looks up "SDL_InitSubSystem" in the handle and the call goes through.
// The next SDL_InitSubSystem call uses the stored pointer and does not come here, while the first
// call of another SDL function comes here once and finds the handle ready.
void *Sdl() {
  // The versioned runtime name is tried first and the unversioned one only if that does not open.
  // Both names belong to SDL 2, whose structures and constants the headers included above
  // describe, so a name from another major version must not be added. The preferred name should
  // stay first also because OpenLazyLibrary prints the first entry when none opens. The closing
  // nullptr is needed: the search loop has no other end.
  static const char *const kNames[] = {"libSDL2-2.0.so.0", "libSDL2-2.0.so", nullptr};
  // The initialiser runs once, and threads that arrive during it wait until it has finished, so
  // SDL is not opened twice. A null handle is kept too: after a failed open every later call fails
  // quickly instead of searching the disk again. The handle is never closed, and this matters
  // because each forwarder keeps the address it found for the rest of the run; unloading the
  // library would leave those addresses dangling.
  static void *const handle = OpenLazyLibrary(kNames);
  // Null needs no check here. LazySymbol answers null for it without a lookup or a message, so a
  // missing SDL gives one line on stderr, not one for each function called.
  return handle;
}

}  // namespace

extern "C" {

// The third argument is what a caller sees without SDL, and it has to be the value SDL itself uses
// for failure or for nothing there. Status calls give -1, but SDL_OpenAudioDevice gives 0, since 0
// is no valid device, and SDL_RegisterEvents gives 0xFFFFFFFF. SDL_PollEvent gives 0, no event, so
// a loop that drains the queue ends. SDL_GetError returns a text instead of null, so it can be
// printed directly. Output parameters are not written on failure: after SDL_GetWindowPosition, x
// and y hold what the caller put there.
LAZY_FORWARD(Sdl, int, -1, SDL_CaptureMouse, (SDL_bool enabled), (enabled))
LAZY_FORWARD_VOID(Sdl, SDL_CloseAudioDevice, (SDL_AudioDeviceID dev), (dev))
LAZY_FORWARD(Sdl, SDL_Renderer *, nullptr, SDL_CreateRenderer, (SDL_Window * window, int index, Uint32 flags),
             (window, index, flags))
LAZY_FORWARD(Sdl, SDL_Texture *, nullptr, SDL_CreateTexture,
             (SDL_Renderer * renderer, Uint32 format, int access, int w, int h), (renderer, format, access, w, h))
LAZY_FORWARD(Sdl, SDL_Window *, nullptr, SDL_CreateWindow,
             (const char *title, int x, int y, int w, int h, Uint32 flags), (title, x, y, w, h, flags))
LAZY_FORWARD_VOID(Sdl, SDL_DestroyRenderer, (SDL_Renderer * renderer), (renderer))
LAZY_FORWARD_VOID(Sdl, SDL_DestroyTexture, (SDL_Texture * texture), (texture))
LAZY_FORWARD_VOID(Sdl, SDL_DestroyWindow, (SDL_Window * window), (window))
LAZY_FORWARD(Sdl, const char *, nullptr, SDL_GetCurrentVideoDriver, (void), ())
LAZY_FORWARD(Sdl, const char *, "the SDL library could not be loaded", SDL_GetError, (void), ())
LAZY_FORWARD(Sdl, const char *, nullptr, SDL_GetHint, (const char *name), (name))
LAZY_FORWARD(Sdl, int, 0, SDL_GetNumRenderDrivers, (void), ())
LAZY_FORWARD(Sdl, int, -1, SDL_GetRenderDriverInfo, (int index, SDL_RendererInfo *info), (index, info))
LAZY_FORWARD(Sdl, int, -1, SDL_GetDesktopDisplayMode, (int displayIndex, SDL_DisplayMode *mode), (displayIndex, mode))
LAZY_FORWARD(Sdl, int, -1, SDL_GetDisplayMode, (int displayIndex, int modeIndex, SDL_DisplayMode *mode),
             (displayIndex, modeIndex, mode))
LAZY_FORWARD(Sdl, Uint32, 0, SDL_GetGlobalMouseState, (int *x, int *y), (x, y))
LAZY_FORWARD(Sdl, const Uint8 *, nullptr, SDL_GetKeyboardState, (int *numkeys), (numkeys))
LAZY_FORWARD(Sdl, int, -1, SDL_GetNumDisplayModes, (int displayIndex), (displayIndex))
LAZY_FORWARD(Sdl, int, -1, SDL_GetWindowBordersSize,
             (SDL_Window * window, int *top, int *left, int *bottom, int *right), (window, top, left, bottom, right))
LAZY_FORWARD(Sdl, SDL_Window *, nullptr, SDL_GetWindowFromID, (Uint32 id), (id))
LAZY_FORWARD(Sdl, Uint32, 0, SDL_GetWindowID, (SDL_Window * window), (window))
LAZY_FORWARD_VOID(Sdl, SDL_GetWindowPosition, (SDL_Window * window, int *x, int *y), (window, x, y))
LAZY_FORWARD(Sdl, SDL_bool, SDL_FALSE, SDL_GetWindowWMInfo, (SDL_Window * window, SDL_SysWMinfo *info), (window, info))
LAZY_FORWARD_VOID(Sdl, SDL_HideWindow, (SDL_Window * window), (window))
LAZY_FORWARD(Sdl, int, -1, SDL_InitSubSystem, (Uint32 flags), (flags))
LAZY_FORWARD_VOID(Sdl, SDL_JoystickClose, (SDL_Joystick * joystick), (joystick))
LAZY_FORWARD(Sdl, SDL_bool, SDL_FALSE, SDL_JoystickGetAttached, (SDL_Joystick * joystick), (joystick))
LAZY_FORWARD(Sdl, Sint16, 0, SDL_JoystickGetAxis, (SDL_Joystick * joystick, int axis), (joystick, axis))
LAZY_FORWARD(Sdl, Uint8, 0, SDL_JoystickGetButton, (SDL_Joystick * joystick, int button), (joystick, button))
LAZY_FORWARD(Sdl, Uint8, 0, SDL_JoystickGetHat, (SDL_Joystick * joystick, int hat), (joystick, hat))
LAZY_FORWARD(Sdl, int, 0, SDL_JoystickNumAxes, (SDL_Joystick * joystick), (joystick))
LAZY_FORWARD(Sdl, int, 0, SDL_JoystickNumButtons, (SDL_Joystick * joystick), (joystick))
LAZY_FORWARD(Sdl, int, 0, SDL_JoystickNumHats, (SDL_Joystick * joystick), (joystick))
LAZY_FORWARD(Sdl, SDL_Joystick *, nullptr, SDL_JoystickOpen, (int device_index), (device_index))
LAZY_FORWARD_VOID(Sdl, SDL_JoystickUpdate, (void), ())
LAZY_FORWARD_VOID(Sdl, SDL_MaximizeWindow, (SDL_Window * window), (window))
LAZY_FORWARD_VOID(Sdl, SDL_MinimizeWindow, (SDL_Window * window), (window))
LAZY_FORWARD(Sdl, int, 0, SDL_NumJoysticks, (void), ())
LAZY_FORWARD(Sdl, SDL_AudioDeviceID, 0, SDL_OpenAudioDevice,
             (const char *device, int iscapture, const SDL_AudioSpec *desired, SDL_AudioSpec *obtained,
              int allowed_changes),
             (device, iscapture, desired, obtained, allowed_changes))
LAZY_FORWARD_VOID(Sdl, SDL_PauseAudioDevice, (SDL_AudioDeviceID dev, int pause_on), (dev, pause_on))
LAZY_FORWARD(Sdl, int, 0, SDL_PollEvent, (SDL_Event * event), (event))
LAZY_FORWARD(Sdl, int, -1, SDL_PushEvent, (SDL_Event * event), (event))
LAZY_FORWARD_VOID(Sdl, SDL_QuitSubSystem, (Uint32 flags), (flags))
LAZY_FORWARD_VOID(Sdl, SDL_RaiseWindow, (SDL_Window * window), (window))
LAZY_FORWARD(Sdl, Uint32, static_cast<Uint32>(-1), SDL_RegisterEvents, (int numevents), (numevents))
LAZY_FORWARD(Sdl, int, -1, SDL_RenderClear, (SDL_Renderer * renderer), (renderer))
LAZY_FORWARD(Sdl, int, -1, SDL_RenderCopy,
             (SDL_Renderer * renderer, SDL_Texture *texture, const SDL_Rect *srcrect, const SDL_Rect *dstrect),
             (renderer, texture, srcrect, dstrect))
LAZY_FORWARD_VOID(Sdl, SDL_RenderPresent, (SDL_Renderer * renderer), (renderer))
LAZY_FORWARD_VOID(Sdl, SDL_RestoreWindow, (SDL_Window * window), (window))
LAZY_FORWARD(Sdl, SDL_bool, SDL_FALSE, SDL_SetHint, (const char *name, const char *value), (name, value))
LAZY_FORWARD(Sdl, int, -1, SDL_SetRenderDrawColor, (SDL_Renderer * renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a),
             (renderer, r, g, b, a))
LAZY_FORWARD(Sdl, int, -1, SDL_SetTextureBlendMode, (SDL_Texture * texture, SDL_BlendMode blendMode),
             (texture, blendMode))
LAZY_FORWARD(Sdl, int, -1, SDL_SetTextureScaleMode, (SDL_Texture * texture, SDL_ScaleMode scaleMode),
             (texture, scaleMode))
LAZY_FORWARD(Sdl, int, -1, SDL_SetWindowFullscreen, (SDL_Window * window, Uint32 flags), (window, flags))
LAZY_FORWARD(Sdl, int, -1, SDL_SetWindowInputFocus, (SDL_Window * window), (window))
LAZY_FORWARD_VOID(Sdl, SDL_SetWindowMaximumSize, (SDL_Window * window, int max_w, int max_h), (window, max_w, max_h))
LAZY_FORWARD_VOID(Sdl, SDL_SetWindowMinimumSize, (SDL_Window * window, int min_w, int min_h), (window, min_w, min_h))
LAZY_FORWARD(Sdl, int, -1, SDL_SetWindowMouseRect, (SDL_Window * window, const SDL_Rect *rect), (window, rect))
LAZY_FORWARD_VOID(Sdl, SDL_SetWindowPosition, (SDL_Window * window, int x, int y), (window, x, y))
LAZY_FORWARD_VOID(Sdl, SDL_SetWindowSize, (SDL_Window * window, int w, int h), (window, w, h))
LAZY_FORWARD_VOID(Sdl, SDL_SetWindowTitle, (SDL_Window * window, const char *title), (window, title))
LAZY_FORWARD(Sdl, int, -1, SDL_ShowCursor, (int toggle), (toggle))
LAZY_FORWARD(Sdl, int, -1, SDL_ShowMessageBox, (const SDL_MessageBoxData *messageboxdata, int *buttonid),
             (messageboxdata, buttonid))
LAZY_FORWARD_VOID(Sdl, SDL_ShowWindow, (SDL_Window * window), (window))
LAZY_FORWARD_VOID(Sdl, SDL_StartTextInput, (void), ())
LAZY_FORWARD_VOID(Sdl, SDL_StopTextInput, (void), ())
LAZY_FORWARD(Sdl, int, -1, SDL_UpdateTexture,
             (SDL_Texture * texture, const SDL_Rect *rect, const void *pixels, int pitch),
             (texture, rect, pixels, pitch))
LAZY_FORWARD(Sdl, int, 0, SDL_WaitEvent, (SDL_Event * event), (event))
LAZY_FORWARD(Sdl, int, 0, SDL_WaitEventTimeout, (SDL_Event * event, int timeout), (event, timeout))
LAZY_FORWARD(Sdl, int, -1, SDL_WarpMouseGlobal, (int x, int y), (x, y))
LAZY_FORWARD(Sdl, Uint32, 0, SDL_WasInit, (Uint32 flags), (flags))

// SDL_zero expands to this; it needs no library.
void *SDL_memset(void *dst, int c, size_t len) { return std::memset(dst, c, len); }

}  // extern "C"
