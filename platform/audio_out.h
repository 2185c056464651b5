// The sound output device: 16-bit signed interleaved frames pulled from a mixing function.
//
// OpenAudioOut runs on the UI thread (it opens the SDL device there). The mixing function is then
// called from the device's own thread: SDL's audio callback thread, or, for the null sink of
// headless runs (or when no device can be opened), a thread of ours that asks for as many frames as
// the monotonic clock says have been played, so play positions advance as they would with a sound
// card. Tests can take the clock in hand and pull frames themselves.
#pragma once

#include <cstdint>

using AudioMixFn = void (*)(int16_t* out, int frames, void* user);

struct AudioOutFormat {
  int rate = 22050;
  int channels = 2;  // 1 or 2
};

// 1 on success (the null sink always succeeds); the format actually used lands in *got.
int OpenAudioOut(const AudioOutFormat& want, AudioMixFn fn, void* user, AudioOutFormat* got);
void CloseAudioOut();
bool AudioOutIsOpen();
bool AudioOutIsNullSink();

// Null sink with a manual clock: the sink's thread stops pulling frames and only AdvanceAudioOut
// does, on the calling thread. Applies to the next OpenAudioOut and to an open null sink.
void SetAudioOutManualClock(bool manual);
// Pulls frames through the mixing function now (manual null sink only); returns frames pulled.
int AdvanceAudioOut(int frames);

// Backend of a real device (platform/sdl_audio_out.cpp). Returns false when none can be opened.
bool OpenSdlAudioOut(const AudioOutFormat& want, AudioMixFn fn, void* user, AudioOutFormat* got);
void CloseSdlAudioOut();
