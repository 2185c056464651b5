/*
 * Turns hundredths of a decibel into linear amplitudes from 0 to 1; a pan attenuates one channel,
 * leaving the other full.
 */
#include "audio/sound_gain.h"

#include <cmath>

float MillibelToAmplitude(int32_t mb) {
  if (mb <= -10000) return 0.0f;
  if (mb >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, static_cast<double>(mb) / 2000.0));
}

void PanToAmplitudes(int32_t pan_mb, float* left, float* right) {
  *left = pan_mb > 0 ? MillibelToAmplitude(-pan_mb) : 1.0f;
  *right = pan_mb < 0 ? MillibelToAmplitude(pan_mb) : 1.0f;
}
