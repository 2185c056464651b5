// The numbered requests script threads send to the frame window (served on the UI thread by
// shell/request_server.cpp), and the record a plug-in library gets for UM_GET_ENGINE_INFO.
#pragma once

#include <cstdint>

#include "platform/window.h"

enum : uint32_t {
  UM_CD_PLAY = WM_USER + 100,
  UM_CD_STOP,
  UM_CD_PAUSE,
  UM_CD_REPLAY,
  UM_CD_SETVOL,
  UM_CD_GETVOL,
  UM_CD_ISPLAY,
  UM_CD_GETPOS,
  UM_CD_GETLEN,
  UM_CD_REPEAT,
  UM_CD_EJECT,  // WM_USER+110
  UM_MIDI_LOAD = WM_USER + 120,
  UM_MIDI_FREE,
  UM_MIDI_PLAY,
  UM_MIDI_STOP,
  UM_MIDI_PAUSE,
  UM_MIDI_REPLAY,
  UM_MIDI_SETVOL,
  UM_MIDI_GETVOL,
  UM_MIDI_ISPLAY,
  UM_MIDI_GETPOS,
  UM_MIDI_REPEAT,  // WM_USER+130
  UM_SND_LOAD = WM_USER + 140,
  UM_SND_LOADS,
  UM_SND_FREE,
  UM_SND_PLAY,
  UM_SND_STOP,
  UM_SND_PAUSE,
  UM_SND_REPLAY,
  UM_SND_SETMASTERVOL,
  UM_SND_GETMASTERVOL,
  UM_SND_SETMASTERPAN,
  UM_SND_GETMASTERPAN,  // WM_USER+150
  UM_SND_SETVOL,
  UM_SND_GETVOL,
  UM_SND_SETPAN,
  UM_SND_GETPAN,
  UM_SND_SETFREQ,
  UM_SND_GETFREQ,
  UM_SND_ISPLAY,
  UM_SND_SETLOOP,
  UM_SND_SETPOS,
  UM_SND_GETPOS,  // WM_USER+160
  UM_SND_GETLEN,
  UM_SND_GETTEXT,
  UM_SND_SETMARGIN,
  UM_SND_SETCHORUS,
  UM_SND_SETCOMPRESSOR,
  UM_SND_SETDISTORTION,
  UM_SND_SETECHO,
  UM_SND_SETFLANGER,
  UM_SND_SETGARGLE,
  UM_SND_SETPARAMEQ,  // WM_USER+170
  UM_SND_SETREVERB,
  UM_MEDIA_OPEN = WM_USER + 180,
  UM_MEDIA_CLOSE,
  UM_MEDIA_PLAY,
  UM_MEDIA_STOP,
  UM_MEDIA_PAUSE,
  UM_MEDIA_REPLAY,
  UM_MEDIA_ISPLAY,
  UM_MEDIA_REPEAT,
  UM_MEDIA_SIZE,
  UM_MEDIA_SETVOL,  // WM_USER+189
  UM_GETKEY = WM_USER + 190,
  UM_GETJOY,
  UM_GETMOUSE,
  UM_SETSYSTEM_FULLSCREEN = WM_USER + 200,
  UM_GET_ENGINE_INFO = WM_USER + 210,
};
static_assert(UM_CD_EJECT == WM_USER + 110 && UM_MIDI_REPEAT == WM_USER + 130 && UM_SND_SETREVERB == WM_USER + 171 &&
              UM_MEDIA_SETVOL == WM_USER + 189 && UM_GETMOUSE == WM_USER + 192);

// What a plug-in library gets for UM_GET_ENGINE_INFO (wParam: the record to fill). The two flag
// fields are script addresses of words that mirror the stop flag and the active flag; instance and
// frame are 1 while the program and its frame window exist.
struct EngineInfo {
  uint32_t stop_flag;
  uint32_t active_flag;
  uint32_t instance;
  uint32_t frame;
  int32_t width;
  int32_t height;
  int32_t depth;
};
static_assert(sizeof(EngineInfo) == 28);
