// The demo's sound effects as 16-bit mono PCM WAVE files: a bell-like chime and a short pop.
#include <cmath>

#include "tools/demoassets/assets.h"

namespace demo_assets {

namespace {

constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979;

// WAVE numbers are little-endian, so the low byte goes first.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out->push_back((v >> (8 * k)) & 0xFF);
}
void Put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(v & 0xFF);
  out->push_back(v >> 8);
}

std::vector<uint8_t> Wave(const std::vector<double>& samples) {
  std::vector<uint8_t> out;
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8-byte preamble: 44 header bytes less 8 is 36, plus the
  // samples.
  Put32(&out, 36 + data);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(&out, 16);
  Put16(&out, 1);  // PCM
  Put16(&out, 1);  // mono
  Put32(&out, kRate);
  Put32(&out, kRate * 2);
  Put16(&out, 2);
  Put16(&out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  Put32(&out, data);
  for (double s : samples) {
    // Clamping first keeps a loud sample from wrapping round to the opposite sign in 16 bits.
    double v = std::fmax(-1.0, std::fmin(1.0, s));
    Put16(&out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767))));
  }
  return out;
}

std::vector<double> Chime() {
  std::vector<double> s(kRate * 8 / 10);
  for (size_t i = 0; i < s.size(); ++i) {
    double t = static_cast<double>(i) / kRate;
    // A decay multiplied by a ramp that reaches full level after 2.5 ms, so the sound does not
    // start abruptly.
    double env = std::exp(-t * 5) * std::fmin(1.0, t * 400);
    s[i] = env * (0.5 * std::sin(2 * kPi * 880 * t) + 0.25 * std::sin(2 * kPi * 1320 * t) +
                  0.15 * std::sin(2 * kPi * 2217 * t));
  }
  return s;
}

std::vector<double> Pop() {
  std::vector<double> s(kRate * 15 / 100);
  double phase = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    double t = static_cast<double>(i) / kRate;
    // The pitch falls from 600 Hz to about 240 Hz over the 0.15 seconds. Summing the phase sample
    // by sample keeps the wave continuous while the frequency changes.
    phase += 2 * kPi * (600 - 2400 * t) / kRate;
    s[i] = 0.7 * std::exp(-t * 25) * std::sin(phase);
  }
  return s;
}

}  // namespace

bool WriteSounds(const std::filesystem::path& dir, std::string* error) {
  return WriteFileBytes(dir / "chime.wav", Wave(Chime()), error) && WriteFileBytes(dir / "pop.wav", Wave(Pop()), error);
}

}  // namespace demo_assets
