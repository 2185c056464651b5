// The engine's random numbers: Mersenne Twister MT19937 with the 1998 seeding. One generator shared
// by all script threads (its users run under the builtin lock).
#pragma once

#include <cstdint>

struct MtState {
  uint32_t words[624];
  int index;  // 625: never seeded
};
extern MtState g_mt_state;

// Seed 0 takes the tick count.
void SeedRandom(uint32_t seed);
// The next tempered 32-bit output; an unseeded generator is seeded with 4357 first.
uint32_t NextRandom();
