// The connection to the display breaking under a running program (the X server stopped, the
// player's session ended, a remote display dropped). Xlib cannot be gone on with from inside the
// call that noticed, and by default it ends the process there with exit(), other threads still
// running. Instead the program's own hook writes back what a close would, and the process ends
// with the status the hook gives, never returning into the window system.
#pragma once

// Runs once, on whichever thread noticed the break, while the other threads go on or stay blocked
// where they are (some wait for the thread that noticed). It may touch no window and no display
// and may wait for no other thread without a bound. Returns the process's exit status.
using DisplayLostHook = int (*)(const char* display_name);
void SetDisplayLostHook(DisplayLostHook hook);

// SDL backend: takes over the breaks of every X connection of the process (once SDL's video is
// up) and, where Xlib has it, the exit of the windows' own connection (`sdl_window` is an
// SDL_Window*). Does nothing on other video drivers.
void WatchDisplayConnection(void* sdl_window);
