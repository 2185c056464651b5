// Feeds arbitrary parameter blocks and sound to the effects: a block is either refused by the
// range check or, once accepted, never turns finite sound into NaN or infinity.
// Input: effect bit, rate choice, the effect's block, then 16-bit stereo samples.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/sound_effects_params.h"
#include "audio/voice_effects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int bit = data[0] % kSoundEffectCount;
  static const int kRates[] = {11025, 22050, 44100, 48000};
  const int rate = kRates[data[1] % 4];
  data += 2;
  size -= 2;
  if (size < kSoundEffectBytes[bit]) return 0;
  uint8_t block[kSoundEffectMaxBytes] = {};
  std::memcpy(block, data, kSoundEffectBytes[bit]);
  data += kSoundEffectBytes[bit];
  size -= kSoundEffectBytes[bit];
  if (!ValidSoundEffectParams(bit, block)) return 0;
  const void* blocks[8] = {};
  blocks[bit] = block;
  VoiceEffects* fx = CreateVoiceEffects(1u << bit, blocks, rate);
  const int frames = static_cast<int>(size / 4);
  std::vector<float> stereo(2 * static_cast<size_t>(frames) + 2 * 4096);
  for (int i = 0; i < 2 * frames; ++i) {
    int16_t s;
    std::memcpy(&s, data + 2 * i, 2);
    stereo[i] = s / 32768.0f;
  }
  // The sound, then a tail of silence for what rings on.
  ApplyVoiceEffects(fx, stereo.data(), frames + 4096, rate);
  for (float x : stereo) {
    if (!std::isfinite(x)) std::abort();
  }
  FreeVoiceEffects(fx);
  return 0;
}
