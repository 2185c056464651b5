// Builtin handlers of the input devices, the cursor, the counters, the clock and the frame rate.
// Each takes the host pointer of its first 32-bit argument word.
#pragma once

#include <cstdint>

#define DISPLAY_INPUT_BUILTINS(X)                                                                                  \
  X(getkey)                                                                                                        \
  X(getjoy) X(getmouse) X(getpoint) X(cur_set) X(cur_clip) X(cur_setpos) X(getcount) X(setcount) X(gettime) X(fps) \
      X(key_init) X(key_get)

#define INPUT_DECLARE_BUILTIN(name) int32_t bi_##name(int32_t* args);
DISPLAY_INPUT_BUILTINS(INPUT_DECLARE_BUILTIN)
#undef INPUT_DECLARE_BUILTIN

// The cursor kind of cur_set: 0 none, 1 the arrow.
extern int g_cursor;
// Bases of getcount/setcount.
extern uint32_t g_counters[256];
// Per script-thread slot: left, right, middle press counts, the three double-click counts, and the
// wheel total as getpoint last saw them.
extern int32_t g_point_snapshots[32][7];
