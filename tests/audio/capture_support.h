// Reading back the mix the engine recorded ($ENGINE_AUDIO_CAPTURE) and measuring it: levels,
// tones and what else the spectrum holds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace audio_test {

struct Capture {
  int rate = 0;
  int channels = 0;
  std::vector<float> samples;  // interleaved
  size_t frames() const { return channels ? samples.size() / channels : 0; }
  // One channel from frame first on, count frames (fewer at the end).
  std::vector<float> Channel(int channel, size_t first, size_t count) const;
};

// False unless path holds a 32-bit float WAV file as the engine writes it.
bool ReadCapture(const std::string& path, Capture* c);

double Rms(const std::vector<float>& x);
double Db(double ratio);
// Amplitude of a sine at hz in x (Blackman-Harris window, so neighbours 4 bins off do not leak in).
double ToneAmplitude(const std::vector<float>& x, double hz, int rate);
// The largest amplitude anywhere in the spectrum of x, outside `guard` Hz around each frequency of
// `skip`.
double PeakAmplitudeOutside(const std::vector<float>& x, int rate, const std::vector<double>& skip, double guard);

// Interleaved sine samples of amplitude a (full scale 1.0) as 16-bit values.
std::vector<int16_t> Sine16(int channels, int rate, double hz, double a, int frames);

}  // namespace audio_test
