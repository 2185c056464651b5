// The tests' one deterministic noise: the same seed gives the same values on every machine, so a
// failure found once can be run again.
#pragma once

#include <cstdint>

namespace test_support {

struct TestRandom {
  uint32_t state;
  explicit TestRandom(uint32_t seed) : state(seed) {}
  // The next 32 bits; the high ones are the most random.
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state;
  }
  // A byte of noise.
  uint8_t Byte() { return static_cast<uint8_t>(Next() >> 24); }
  // 0 .. n - 1.
  int Below(int n) { return static_cast<int>((Next() >> 8) % static_cast<uint32_t>(n)); }
};

}  // namespace test_support
