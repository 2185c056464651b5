/*
 * Fills 624 state words from a seed, hands them out one per call and renews the whole block once
 * index reaches 624.
 */
#include "graphics/core/random.h"

#include "platform/clock.h"

MtState g_mt_state = {{}, 625};

void SeedRandom(uint32_t seed) {
  if (seed == 0) seed = GetTickCount32();
  for (int i = 0; i < 624; ++i) {
    uint32_t word = seed & 0xFFFF0000u;
    seed = 69069u * seed + 1u;
    word |= seed >> 16;
    seed = 69069u * seed + 1u;
    g_mt_state.words[i] = word;
  }
  g_mt_state.index = 624;
}

uint32_t NextRandom() {
  uint32_t* mt = g_mt_state.words;
  if (g_mt_state.index >= 624) {
    if (g_mt_state.index == 625) SeedRandom(4357);
    // Renewed in place and in order: from k = 227 on, (k + 397) % 624 wraps round to words already
    // renewed in this pass.
    for (int k = 0; k < 624; ++k) {
      uint32_t y = (mt[k] & 0x80000000u) | (mt[(k + 1) % 624] & 0x7FFFFFFFu);
      mt[k] = mt[(k + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
    }
    g_mt_state.index = 0;
  }
  uint32_t y = mt[g_mt_state.index++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}
