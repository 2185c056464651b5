// Builtin handlers of the media requests, the input devices, the cursor, the counters, the clock
// and the frame rate. Each takes the host pointer of its first 32-bit argument word.
#pragma once

#include <cstdint>

#define DISPLAY_REQUEST_BUILTINS(X)                                                                 \
  X(midi_load) X(midi_free) X(midi_play) X(midi_stop) X(midi_pause) X(midi_replay) X(midi_setvol)   \
  X(midi_getvol) X(midi_isplay) X(midi_getpos) X(midi_repeat) X(snd_load) X(snd_loads) X(snd_free)  \
  X(snd_play) X(snd_stop) X(snd_pause) X(snd_replay) X(snd_setvol) X(snd_getvol) X(snd_setpan)      \
  X(snd_getpan) X(snd_setfreq) X(snd_getfreq) X(snd_isplay) X(snd_setloop) X(snd_setpos)            \
  X(snd_getpos) X(snd_getlen) X(snd_gettext) X(snd_setmargin) X(snd_setchorus)                      \
  X(snd_setcompressor) X(snd_setdistortion) X(snd_setecho) X(snd_setflanger) X(snd_setgargle)       \
  X(snd_setparameq) X(snd_setreverb) X(cd_play) X(cd_stop) X(cd_pause) X(cd_replay) X(cd_setvol)    \
  X(cd_getvol) X(cd_isplay) X(cd_getpos) X(cd_getlen) X(cd_repeat) X(cd_eject) X(media_open)        \
  X(media_close) X(media_play) X(media_stop) X(media_pause) X(media_replay) X(media_isplay)          \
  X(media_repeat) X(media_size) X(media_setvol)

#define DISPLAY_INPUT_BUILTINS(X)                                                                 \
  X(getkey) X(getjoy) X(getmouse) X(getpoint) X(cur_set) X(cur_clip) X(cur_setpos) X(getcount)    \
  X(setcount) X(gettime) X(fps) X(key_init) X(key_get)

#define DISPLAY_DECLARE_BUILTIN(name) int32_t bi_##name(int32_t* args);
DISPLAY_REQUEST_BUILTINS(DISPLAY_DECLARE_BUILTIN)
DISPLAY_INPUT_BUILTINS(DISPLAY_DECLARE_BUILTIN)
#undef DISPLAY_DECLARE_BUILTIN

// The cursor kind of cur_set: 0 none, 1 the arrow.
extern int g_cursor;
// Bases of getcount/setcount.
extern uint32_t g_counters[256];
// Per script-thread slot: left, right, middle press counts, the three double-click counts, and the
// wheel total as getpoint last saw them.
extern int32_t g_point_snapshots[32][7];
