#include "platform/display_loss.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/lazy_lib.h"

namespace {

using IOErrorHandler = int (*)(Display*);
using IOErrorExitHandler = void (*)(Display*, void*);

std::atomic<DisplayLostHook> g_hook{nullptr};
std::atomic<bool> g_ending{false};
thread_local bool t_ending = false;
char* (*g_display_string)(Display*) = nullptr;

// A write-back that has not ended by then never will: the process ends without it rather than
// hang with nobody to see it.
constexpr auto kWriteBackBound = std::chrono::seconds(20);

[[noreturn]] void EndAfterWriteBack(Display* display) {
  // The same thread again: the write-back itself reached the display. Nothing more can be done.
  if (t_ending) _exit(1);
  // Other threads that notice meanwhile wait here for the end the first one brings.
  if (g_ending.exchange(true)) {
    for (;;) pause();
  }
  t_ending = true;
  char name[128] = "";
  const char* s = display && g_display_string ? g_display_string(display) : nullptr;
  std::snprintf(name, sizeof name, "%s", s ? s : "");
  try {
    std::thread([] {
      std::this_thread::sleep_for(kWriteBackBound);
      // Not through stdio: what hangs may hold its lock.
      static const char kMessage[] = "The write-back after the display's loss did not end: the game ends without it.\n";
      (void)!write(2, kMessage, sizeof kMessage - 1);
      _exit(1);
    }).detach();
  } catch (...) {
    // Without the guard the write-back still runs.
  }
  int status = 1;
  if (DisplayLostHook hook = g_hook.load()) {
    status = hook(name);
  } else {
    std::fprintf(stderr, "The connection to the display %s broke: the game ends.\n", name);
  }
  // What exit() would flush (files a script left open); exit() itself would also run the static
  // destructors while other threads still run.
  std::fflush(nullptr);
  _exit(status);
}

int OnConnectionBroken(Display* display) { EndAfterWriteBack(display); }
void OnConnectionExit(Display* display, void*) { EndAfterWriteBack(display); }

}  // namespace

void SetDisplayLostHook(DisplayLostHook hook) { g_hook.store(hook); }

void WatchDisplayConnection(void* sdl_window) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || std::strcmp(driver, "x11") != 0) return;
  static const char* const kNames[] = {"libX11.so.6", nullptr};
  static void* const x11 = OpenLazyLibrary(kNames);
  auto set_handler = reinterpret_cast<IOErrorHandler (*)(IOErrorHandler)>(LazySymbol(x11, "XSetIOErrorHandler"));
  if (set_handler == nullptr) return;
  g_display_string = reinterpret_cast<char* (*)(Display*)>(LazySymbol(x11, "XDisplayString"));
  // Every connection of the process, SDL's own second one included: its break may be noticed on
  // any thread that wakes the UI thread. Set again with each window, in case a library replaced it.
  set_handler(OnConnectionBroken);
  if (sdl_window == nullptr) return;
  // Xlib 1.7 and later end the process through this one after the handler above; should the
  // handler have been replaced, the windows' connection still ends here.
  auto set_exit_handler =
      reinterpret_cast<void (*)(Display*, IOErrorExitHandler, void*)>(LazySymbol(x11, "XSetIOErrorExitHandler"));
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (set_exit_handler == nullptr || !SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdl_window), &info) ||
      info.subsystem != SDL_SYSWM_X11) {
    return;
  }
  set_exit_handler(info.info.x11.display, OnConnectionExit, nullptr);
}
