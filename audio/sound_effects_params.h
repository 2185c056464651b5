// The parameter blocks scripts hand to snd_setchorus .. snd_setreverb (every field 32 bits wide,
// little-endian, in script memory), their documented ranges and their defaults.
#pragma once

#include <cstdint>

// Effect bits, in the order the effects are chained.
enum SoundEffectBit { kFxChorus, kFxCompressor, kFxDistortion, kFxEcho, kFxFlanger, kFxGargle, kFxParamEq, kFxReverb };
constexpr int kSoundEffectCount = 8;
constexpr int kSoundEffectMaxBytes = 28;

// Chorus and flanger share a layout. Waveform 0 triangle, 1 sine; phase 0..4 = -180, -90, 0, 90,
// 180 degrees between the left and right LFO.
struct ModDelayParams {
  float wet_dry_mix;  // 0..100 %
  float depth;        // 0..100 %
  float feedback;     // -99..99 %
  float frequency;    // 0..10 Hz
  int32_t waveform;   // 0, 1
  float delay;        // ms: chorus 0..20, flanger 0..4
  int32_t phase;      // 0..4
};
struct CompressorParams {
  float gain;       // -60..60 dB, after compression
  float attack;     // 0.01..500 ms
  float release;    // 50..3000 ms
  float threshold;  // -60..0 dB
  float ratio;      // 1..100
  float predelay;   // 0..4 ms
};
struct DistortionParams {
  float gain;                      // -60..0 dB
  float edge;                      // 0..100 %
  float post_eq_center_frequency;  // 100..8000 Hz
  float post_eq_bandwidth;         // 100..8000 Hz
  float pre_lowpass_cutoff;        // 100..8000 Hz
};
struct EchoParams {
  float wet_dry_mix;  // 0..100 %
  float feedback;     // 0..100 %
  float left_delay;   // 1..2000 ms
  float right_delay;  // 1..2000 ms
  int32_t pan_delay;  // 0, 1: the repeats change sides
};
struct GargleParams {
  uint32_t rate_hz;     // 1..1000
  uint32_t wave_shape;  // 0 triangle, 1 square
};
struct ParamEqParams {
  float center;     // 80..16000 Hz
  float bandwidth;  // 1..36 semitones
  float gain;       // -15..15 dB
};
struct ReverbParams {
  float in_gain;             // -96..0 dB
  float reverb_mix;          // -96..0 dB
  float reverb_time;         // 0.001..3000 ms
  float high_freq_rt_ratio;  // 0.001..0.999
};

static_assert(sizeof(ModDelayParams) == 28 && sizeof(CompressorParams) == 24 && sizeof(DistortionParams) == 20);
static_assert(sizeof(EchoParams) == 20 && sizeof(GargleParams) == 8 && sizeof(ParamEqParams) == 12);
static_assert(sizeof(ReverbParams) == 16);

// Bytes of each effect's block, by bit.
constexpr uint32_t kSoundEffectBytes[kSoundEffectCount] = {28, 24, 20, 20, 28, 8, 12, 16};

// True when every field of the block lies in its range (NaN never does). bit outside 0..7: false.
bool ValidSoundEffectParams(int bit, const void* block);
// The block an effect starts with until parameters are accepted for it.
const void* DefaultSoundEffectParams(int bit);
