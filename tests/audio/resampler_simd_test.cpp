// The resampler's AVX2 routines give the samples of the portable ones, bit for bit, at every kind of
// step: up-sampling, down-sampling by whole frames (one set of weights for every output frame) and
// by any other step (weights per frame), for runs of any length, so the groups of four frames and
// the frames left over both agree. A NaN in the source shows that a frame outside a position's
// filter adds nothing there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "audio/resampler.h"
#include "platform/cpu.h"

namespace {

uint64_t Step(double source_hz, double out_hz) {
  return static_cast<uint64_t>(std::llround(source_hz / out_hz * 4294967296.0));
}

struct StepCase {
  const char* what;
  uint64_t step;
};

const StepCase kSteps[] = {
    {"44.1 kHz to 48 kHz", Step(44100, 48000)},      {"one frame, between frames", 1ull << 32},
    {"96 kHz to 48 kHz (whole frames)", 2ull << 32}, {"a step of three whole frames", 3ull << 32},
    {"88.2 kHz to 48 kHz", Step(88200, 48000)},      {"50 kHz to 48 kHz", Step(50000, 48000)},
    {"192 kHz to 22.05 kHz", Step(192000, 22050)},
};

class ResamplerSimd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2 here";
  }
  void TearDown() override { UseResampleAvx2(true); }

  std::vector<float> Run(bool avx2, uint64_t pos, uint64_t step, int frames) {
    EXPECT_EQ(UseResampleAvx2(avx2), avx2);
    std::vector<float> out(2 * static_cast<size_t>(frames));
    ResampleStereo(left_.data(), right_.data(), pos, step, out.data(), frames);
    return out;
  }

  std::vector<float> left_, right_;
};

TEST_F(ResamplerSimd, SameSamplesAsThePortableRoutines) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  const size_t length = 40000;
  left_.resize(length);
  right_.resize(length);
  for (size_t i = 0; i < length; ++i) {
    left_[i] = noise(rng);
    right_[i] = noise(rng);
  }
  // Full scale, silence and a NaN in the middle of the source.
  left_[length / 2] = NAN;
  right_[length / 2 + 3] = 1.0f;
  for (size_t i = length / 2 + 10; i < length / 2 + 40; ++i) left_[i] = right_[i] = 0.0f;

  for (const StepCase& c : kSteps) {
    SCOPED_TRACE(c.what);
    const int reach = ResampleReach(c.step);
    for (int frames : {1, 3, 4, 5, 7, 64, 333}) {
      for (uint32_t fraction : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x12345678u}) {
        // From the start of the source, and from where the NaN lies under the filter.
        for (int64_t frame : {static_cast<int64_t>(reach), static_cast<int64_t>(length / 2 - 4)}) {
          const uint64_t pos = (static_cast<uint64_t>(frame) << 32) | fraction;
          const uint64_t last = pos + static_cast<uint64_t>(frames - 1) * c.step;
          ASSERT_LT(static_cast<size_t>(last >> 32) + reach, length);
          const std::vector<float> simd = Run(true, pos, c.step, frames), plain = Run(false, pos, c.step, frames);
          ASSERT_EQ(std::memcmp(simd.data(), plain.data(), simd.size() * sizeof(float)), 0)
              << frames << " frames from " << frame << " + " << fraction << " / 2^32";
        }
      }
    }
  }
}

}  // namespace
