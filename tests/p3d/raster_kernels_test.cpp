// The rasteriser's small kernels (vector instructions where the machine has them) against their
// plain definitions: truncations, byte-wise saturating subtraction, the 8.8 channel bytes, the
// shade conversion and the reciprocal table. The pixel tests cover them only at the values their
// triangles happen to reach.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "graphics/p3d/raster_frame.h"

namespace {

using namespace raster_detail;

int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

float FloatOfBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Floats at and around every boundary of the two conversions, and a spread of random bit patterns
// (NaNs, infinities and denormals among them).
std::vector<float> EdgeFloats() {
  std::vector<float> out = {0.0f,
                            -0.0f,
                            0.5f,
                            -0.5f,
                            1.0f,
                            -1.0f,
                            65535.9f,
                            65536.0f,
                            -65536.5f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::lowest()};
  for (float edge : {2147483648.0f, 9223372036854775808.0f}) {
    for (float v : {edge, -edge}) {
      float below = v, above = v;
      for (int k = 0; k < 4; ++k) {
        out.push_back(below);
        out.push_back(above);
        below = std::nextafter(below, 0.0f);
        above = std::nextafter(
            above, v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
      }
    }
  }
  std::mt19937 rng(3);
  for (int n = 0; n < 200000; ++n) out.push_back(FloatOfBits(static_cast<uint32_t>(rng())));
  return out;
}

TEST(P3dRasterKernels, TruncationsMatchTheDoubleRangeChecks) {
  for (float v : EdgeFloats()) {
    ASSERT_EQ(TruncF32ToI32(v), TruncI32(static_cast<double>(v))) << v;
    ASSERT_EQ(TruncF32ToI64(v), TruncI64(static_cast<double>(v))) << v;
  }
}

TEST(P3dRasterKernels, SubtractBytesFloorsEveryByteAtZero) {
  // Every pair of byte values, each in every byte position at once.
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t b = 0; b < 256; ++b) {
      const uint32_t wa = a | (255 - a) << 8 | b << 16 | (a ^ 0x5A) << 24;
      const uint32_t wb = b | (255 - b) << 8 | a << 16 | (b ^ 0xA5) << 24;
      uint32_t expected = 0;
      for (int k = 0; k < 32; k += 8)
        expected |= static_cast<uint32_t>(Clamp(static_cast<int>(wa >> k & 0xFF) - static_cast<int>(wb >> k & 0xFF)))
                    << k;
      ASSERT_EQ(SubtractBytes(wa, wb), expected) << a << " " << b;
    }
}

TEST(P3dRasterKernels, ShadeIdentitiesOfTheSetUps) {
  // The set-ups take light + colour - 255 (untextured) and 255 - light - colour (textured), each
  // floored at 0, as one byte-wise subtraction with 255 - colour.
  for (uint32_t light = 0; light < 256; ++light)
    for (uint32_t colour = 0; colour < 256; ++colour) {
      ASSERT_EQ(SubtractBytes(light, ~colour & 0xFF), static_cast<uint32_t>(Clamp(light + colour - 255)));
      ASSERT_EQ(SubtractBytes(~colour & 0xFF, light), static_cast<uint32_t>(Clamp(255 - light - colour)));
    }
}

TEST(P3dRasterKernels, HighBytesTakeBitsEightToFifteen) {
  std::mt19937 rng(11);
  const int32_t fixed[] = {0, 255, 256, 0xFFFF, 0x10000, -1, -256, INT32_MIN, INT32_MAX, 2048, 63248};
  for (int n = 0; n < 100000; ++n) {
    int32_t v[4];
    for (int k = 0; k < 4; ++k) v[k] = n < 11 ? fixed[(n + k) % 11] : static_cast<int32_t>(rng());
    uint32_t expected = 0;
    for (int k = 0; k < 4; ++k) expected |= (static_cast<uint32_t>(v[k]) >> 8 & 0xFF) << (8 * k);
    ASSERT_EQ(HighBytes(v), expected) << n;
  }
}

#if defined(__SSE2__)
TEST(P3dRasterKernels, ShadeLanesAreTheScalarShades) {
  for (uint32_t b = 0; b < 256; ++b) {
    const uint32_t word = b | (255 - b) << 8 | (b ^ 0x33) << 16 | (b * 7 & 0xFF) << 24;
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, ShadeLanes(word));
    for (int k = 0; k < 4; ++k) {
      const float expected = static_cast<float>(word >> (8 * k) & 0xFF) * 240.0f + 2048.0f;
      ASSERT_EQ(std::memcmp(&lanes[k], &expected, 4), 0) << b << " lane " << k;
    }
  }
}
#endif

TEST(P3dRasterKernels, ReciprocalTableIsTheQuotient) {
  std::vector<int32_t> counts;
  for (int32_t n = -5; n < ReciprocalTable::kSize + 5; ++n) counts.push_back(n);
  for (int32_t n : {INT32_MIN, INT32_MIN + 1, -70000, 70000, INT32_MAX}) counts.push_back(n);
  for (int32_t n : counts) {
    const float expected = 1.0f / static_cast<float>(n);
    const float got = g_reciprocal(n);
    ASSERT_EQ(std::memcmp(&got, &expected, 4), 0) << n;
  }
}

}  // namespace
