// What the sound service does with hundredths of a decibel: the amplitude a volume gives and the
// attenuation a pan puts on one channel. Scripts' own 0..100 conversions stand beside the device.
#pragma once

#include <cstdint>

// 10^(mb / 2000): -1000 (-10 dB) is 0.316 of full amplitude; -10000 and below is silence.
float MillibelToAmplitude(int32_t mb);

// Channel amplitudes of a pan in hundredths of a decibel: a positive pan attenuates the left
// channel by pan hundredths of a decibel, a negative one the right channel by -pan.
void PanToAmplitudes(int32_t pan_mb, float* left, float* right);
