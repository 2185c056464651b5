// The sound output device: float stereo frames pulled from a mixing function at the device's own
// rate (a real device's, or 48,000 Hz for the null sink).
//
// OpenAudioOut runs on the UI thread (it opens the SDL device there). The mixing function is then
// called from the device's own thread: SDL's audio callback thread, or, for the null sink of
// headless runs (or when no device can be opened), a thread of ours that asks for as many frames as
// the monotonic clock says have been played, so play positions advance as they would with a sound
// card. Tests can take the clock in hand and pull frames themselves.
#pragma once

#include <cstdint>
#include <string>

// Writes `frames` interleaved left/right float frames (full scale +-1.0) into out. Returns false
// when they were silence and every later call would give silence too until WakeAudioOut is called
// (nothing plays): the null sink then sleeps instead of mixing silence at the clock's pace.
using AudioMixFn = bool (*)(float* out, int frames, void* user);

// The null sink's rate, and the rate asked of a real device (which may choose its own).
constexpr int kAudioOutDefaultRate = 48000;

struct AudioOutFormat {
  int rate = kAudioOutDefaultRate;
  int channels = 2;  // always 2: the mix is stereo
};

// 1 on success (the null sink always succeeds); the format actually used lands in *got. What the
// device is given is limited to +-1.0 (NaN as silence) and, when $ENGINE_AUDIO_CAPTURE names a
// file, recorded there as a WAV file until CloseAudioOut.
int OpenAudioOut(const AudioOutFormat& want, AudioMixFn fn, void* user, AudioOutFormat* got);
void CloseAudioOut();
// The process is ending without a close (the display went away) while the device may still run:
// mixing stops for good (the device gets silence; a call under way is waited for, a few seconds at
// most) and the recording is finished as a close finishes it, every mixed frame in the file and its
// header saying so. The device itself is left to the process's end. Any thread.
void FinishAudioOutAtExit();
bool AudioOutIsOpen();
bool AudioOutIsNullSink();
// True when a real device was wanted (not a headless run) but none could be opened, so the null
// sink stands in.
bool AudioOutIsFallback();
// Why the device could not be opened (the sound system's own words, UTF-8); empty otherwise.
const char* AudioOutFallbackReason();
// Tests: from the next OpenAudioOut on, behave as if no sound card could be opened.
void SimulateNoAudioDevice(bool on);

// Something may sound again (a sound starts, a source joins the mix): a null sink asleep after a
// silent mix mixes on from now. Any thread; never call it under a lock the mixing function takes.
void WakeAudioOut();

// Null sink with a manual clock: the sink's thread stops pulling frames and only AdvanceAudioOut
// does, on the calling thread. Applies to the next OpenAudioOut and to an open null sink.
void SetAudioOutManualClock(bool manual);
// Pulls frames through the mixing function now (manual null sink only); returns frames pulled.
int AdvanceAudioOut(int frames);

// Backend of a real device (platform/sdl_audio_out.cpp): float stereo at the device's rate, fn
// called with the format chosen. Returns false when none can be opened, with the reason in *why.
bool OpenSdlAudioOut(const AudioOutFormat& want, AudioMixFn fn, void* user, AudioOutFormat* got, std::string* why);
void CloseSdlAudioOut();
