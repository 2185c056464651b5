// The mixer: voices (sound buffers and the sources of other subsystems) resampled to the output
// rate, run through their effect chains and summed in float. A plain function over voices, so it
// can be checked sample by sample.
#pragma once

#include <cstdint>

struct VoiceEffects;

struct MixVoice {
  const uint8_t* data = nullptr;  // PCM frames, little-endian
  uint32_t frames = 0;            // whole frames in data
  uint16_t channels = 1;          // 1 or 2
  uint16_t bits = 16;             // 8 (unsigned) or 16 (signed)
  uint64_t pos = 0;               // source frame << 32 | fraction
  uint64_t step = 1ull << 32;     // source frames per output frame, 32.32
  float gain_l = 1.0f;            // amplitudes asked for
  float gain_r = 1.0f;
  // Amplitudes reached: a change of gain is spread over one chunk so it makes no click. Negative
  // means "start at the gain asked for".
  float now_l = -1.0f;
  float now_r = -1.0f;
  VoiceEffects* fx = nullptr;  // the voice's effect chain, null for none
  bool loop = false;
  bool playing = false;
};

// Output frames mixed per step: gain changes are spread over one step and positions of looping
// voices are brought back inside after each.
constexpr int kMixChunk = 256;

// Adds `frames` interleaved stereo float frames of every playing voice to out (which the caller
// clears). Each voice is read as float (16-bit samples / 32768, 8-bit ones (b - 128) / 128, a mono
// source feeding both channels), resampled band-limited from its position by its step, given to
// its effect chain at `rate`, scaled by its channel amplitudes and summed. A looping voice wraps
// to frame 0; any other stops at its end: playing = false, pos = 0.
void MixVoices(MixVoice* voices, int count, float* out, int frames, int rate);

// The 32.32 step that plays a source of source_hz on an output of out_hz, rounded up so that a
// position never falls behind the time played.
uint64_t MixStep(uint32_t source_hz, uint32_t out_hz);
