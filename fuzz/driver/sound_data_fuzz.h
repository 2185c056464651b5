// Shared body of the sound data fuzz targets: a file must open or be refused, and an open file must
// deliver PCM (real data, then silence) across seeks and loop jumps without crashing or hanging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/sound_decode.h"

inline int FuzzSoundData(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static SoundSlot slot;
  ClearSoundSlotRecord(&slot);
  uint8_t* image = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (!image) return 0;
  if (size) std::memcpy(image, data, size);
  if (!OpenSoundImage(image, static_cast<uint32_t>(size), &slot)) return 0;
  (void)PlaybackFormat(&slot);
  const uint64_t length = DecodedSoundBytes(&slot);
  std::vector<uint8_t> out(4096);
  // A bounded amount of decoding: a header may claim far more data than it holds.
  for (int i = 0; i < 64; ++i) {
    uint32_t got = 0;
    ReadSoundPcm(&slot, out.data(), static_cast<uint32_t>(out.size()) - (i & 7), &got);
    if (got == 0) break;
  }
  SeekSoundData(&slot, static_cast<uint32_t>(length / 2));
  ReadSoundPcm(&slot, out.data(), 1000, nullptr);
  SeekSoundData(&slot, 0xFFFFFFF0u);
  ReadSoundPcm(&slot, out.data(), 1000, nullptr);
  CloseSoundData(&slot);
  return 0;
}
