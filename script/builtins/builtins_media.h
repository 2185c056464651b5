// Builtin handlers of the media requests: sound, MIDI, CD audio and movies. Each takes the host
// pointer of its first 32-bit argument word.
#pragma once

#include <cstdint>

// The list of names, kept apart from what is made of them: a user passes a macro as X and gets one
// expansion per name. A name added here also needs a definition in builtins_media.cpp. Most are
// rows of REQUEST_BUILTIN there, but snd_setvol, snd_getvol, snd_setpan and snd_getpan are written
// out because they choose between two messages.
#define DISPLAY_REQUEST_BUILTINS(X)                                                                                  \
  X(midi_load)                                                                                                       \
  X(midi_free) X(midi_play) X(midi_stop) X(midi_pause) X(midi_replay) X(midi_setvol) X(midi_getvol) X(midi_isplay)   \
      X(midi_getpos) X(midi_repeat) X(snd_load) X(snd_loads) X(snd_free) X(snd_play) X(snd_stop) X(snd_pause)        \
          X(snd_replay) X(snd_setvol) X(snd_getvol) X(snd_setpan) X(snd_getpan) X(snd_setfreq) X(snd_getfreq)        \
              X(snd_isplay) X(snd_setloop) X(snd_setpos) X(snd_getpos) X(snd_getlen) X(snd_gettext) X(snd_setmargin) \
                  X(snd_setchorus) X(snd_setcompressor) X(snd_setdistortion) X(snd_setecho) X(snd_setflanger)        \
                      X(snd_setgargle) X(snd_setparameq) X(snd_setreverb) X(cd_play) X(cd_stop) X(cd_pause)          \
                          X(cd_replay) X(cd_setvol) X(cd_getvol) X(cd_isplay) X(cd_getpos) X(cd_getlen) X(cd_repeat) \
                              X(cd_eject) X(media_open) X(media_close) X(media_play) X(media_stop) X(media_pause)    \
                                  X(media_replay) X(media_isplay) X(media_repeat) X(media_size) X(media_setvol)

// Pastes the name behind the bi_ prefix, so X(cd_play) declares int32_t bi_cd_play(int32_t* args).
#define DISPLAY_DECLARE_BUILTIN(name) int32_t bi_##name(int32_t* args);
// The macro is needed for this one expansion only and is undefined right after it.
DISPLAY_REQUEST_BUILTINS(DISPLAY_DECLARE_BUILTIN)
#undef DISPLAY_DECLARE_BUILTIN
