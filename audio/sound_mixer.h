// The mixer: secondary sound buffers summed into 16-bit output frames. A plain function over
// buffers, so it can be checked sample by sample.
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
  int32_t gain_l = 0x10000;       // 0..0x10000 (1.0)
  int32_t gain_r = 0x10000;
  bool loop = false;
  bool playing = false;
  VoiceEffects* fx = nullptr;  // effects run on this voice alone, before its gain; null: none
  int fx_rate = 0;             // the output rate the effects run at
};

// Writes `frames` output frames of out_channels (1 or 2) into out: the sum of every playing voice,
// saturated to 16 bits (silence when none plays). Each source frame is widened to 16 bits (8-bit
// samples as (b - 128) << 8), resampled linearly between neighbouring frames with a 15-bit weight w, the
// fraction's top 15 bits (s0 + ((s1 - s0) * w >> 15)), and scaled by its channel's gain (s * gain >> 16).
// A mono source feeds both channels; mono output is (left + right) >> 1 of the stereo sums.
// Looping voices wrap to frame 0 (the frame after the last is frame 0; after each chunk of 512
// output frames a position past the end is brought back inside); others hold their last frame as
// the neighbour and stop after it: playing = false, pos = 0.
// A voice with effects is rendered at full gain on its own, run through its effects as float
// (samples / 32768), then scaled by its gains and added.
void MixVoices(MixVoice* voices, int count, int16_t* out, int frames, int out_channels);

// The 32.32 step that plays a source of source_hz on an output of out_hz, rounded up so that a
// position never falls behind the time played.
uint64_t MixStep(uint32_t source_hz, uint32_t out_hz);
