/*
 * Parses a recorded float WAV into interleaved samples and measures level and spectrum. A capture
 * is read first, one channel is cut out of it, and the measuring functions work on that plain
 * vector. Both spectral measures share one window and a single-frequency DFT, so their results are
 * amplitudes on the same scale as the samples. Sine16 makes 16-bit input tones.
 */
#include "capture_support.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace audio_test {

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Blackman-Harris window and its coherent gain, evaluated into w.
double Window(size_t n, std::vector<double>* w) {
  w->resize(n);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
    (*w)[i] = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    sum += (*w)[i];
  }
  return sum;
}

double BinAmplitude(const std::vector<float>& x, const std::vector<double>& w, double gain, double hz, int rate) {
  // A phasor turned by one step per sample (exact enough over a few thousand samples).
  double re = 0, im = 0, c = 1, s = 0;
  const double step = 2 * M_PI * hz / rate, dc = std::cos(step), ds = std::sin(step);
  for (size_t i = 0; i < x.size(); ++i) {
    re += x[i] * w[i] * c;
    im -= x[i] * w[i] * s;
    // The next line still needs the old c, so the new cosine waits in nc.
    const double nc = c * dc - s * ds;
    s = s * dc + c * ds;
    c = nc;
  }
  // A real sine splits evenly between positive and negative frequency, so the sum reaches about
  // half of amplitude times gain; the 2 makes up for it.
  return 2 * std::sqrt(re * re + im * im) / gain;
}

}  // namespace

std::vector<float> Capture::Channel(int channel, size_t first, size_t count) const {
  std::vector<float> out;
  for (size_t f = first; f < frames() && out.size() < count; ++f) out.push_back(samples[f * channels + channel]);
  return out;
}

bool ReadCapture(const std::string& path, Capture* c) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return false;
  size_t at = 12;
  bool fmt = false;
  while (at + 8 <= b.size()) {
    const uint32_t len = Le32(b.data() + at + 4);
    const uint8_t* body = b.data() + at + 8;
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && len >= 16) {
      // Tag 3 is IEEE float. Other sample formats fail here rather than being read as floats.
      if (Le16(body) != 3 || Le16(body + 14) != 32) return false;
      c->channels = Le16(body + 2);
      c->rate = static_cast<int>(Le32(body + 4));
      fmt = true;
    } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
      // A data chunk that comes before fmt, or claims more bytes than the file holds, counts as
      // failure.
      if (!fmt || at + 8 + len > b.size()) return false;
      c->samples.resize(len / 4);
      std::memcpy(c->samples.data(), body, c->samples.size() * 4);
      return true;
    }
    // The chunk length leaves out the pad byte after an odd body: length 5 moves on by 8 + 5 + 1 =
    // 14.
    at += 8 + len + (len & 1);
  }
  return false;
}

double Rms(const std::vector<float>& x) {
  double s = 0;
  for (float v : x) s += static_cast<double>(v) * v;
  return x.empty() ? 0 : std::sqrt(s / static_cast<double>(x.size()));
}

// A ratio of 0.5 gives about -6 dB, and 0 gives negative infinity.
double Db(double ratio) { return 20 * std::log10(ratio); }

double ToneAmplitude(const std::vector<float>& x, double hz, int rate) {
  std::vector<double> w;
  const double gain = Window(x.size(), &w);
  return BinAmplitude(x, w, gain, hz, rate);
}

double PeakAmplitudeOutside(const std::vector<float>& x, int rate, const std::vector<double>& skip, double guard) {
  std::vector<double> w;
  const double gain = Window(x.size(), &w);
  // 4800 samples at 48000 Hz give 10 Hz bins, so the probes fall at 10, 30, 50 Hz and so on, below
  // half the rate.
  const double bin = static_cast<double>(rate) / static_cast<double>(x.size());
  double peak = 0;
  // Every other bin is enough: the window's main lobe spans eight.
  for (double hz = bin; hz < rate / 2.0; hz += 2 * bin) {
    bool near = false;
    for (double s : skip) near = near || std::fabs(hz - s) < guard;
    if (!near) peak = std::max(peak, BinAmplitude(x, w, gain, hz, rate));
  }
  return peak;
}

std::vector<int16_t> Sine16(int channels, int rate, double hz, double a, int frames) {
  std::vector<int16_t> s;
  for (int i = 0; i < frames; ++i) {
    const double v = a * std::sin(2 * M_PI * hz * i / rate);
    // Scaling by 32767 keeps a full-scale peak of 1.0 inside the 16-bit range.
    for (int c = 0; c < channels; ++c) s.push_back(static_cast<int16_t>(std::lround(v * 32767)));
  }
  return s;
}

}  // namespace audio_test
