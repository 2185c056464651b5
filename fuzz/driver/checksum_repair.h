// Recomputes the checksums that a byte mutation breaks, so a decoder sees the damaged contents
// instead of refusing the file at its first CRC: PNG chunk CRCs and Ogg page checksums. Files of
// neither kind are left as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz_repair {

inline uint32_t Crc32(const uint8_t* p, size_t n) {
  static uint32_t table[256];
  static const bool ready = [] {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return true;
  }();
  (void)ready;
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Ogg's checksum: polynomial 0x04C11DB7, not reflected, initial value 0, no final xor.
inline uint32_t OggCrc(const uint8_t* p, size_t n) {
  static uint32_t table[256];
  static const bool ready = [] {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; k++) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      table[i] = c;
    }
    return true;
  }();
  (void)ready;
  uint32_t c = 0;
  for (size_t i = 0; i < n; i++) c = (c << 8) ^ table[((c >> 24) ^ p[i]) & 0xFF];
  return c;
}

// Every complete chunk after the signature gets its CRC over type and data recomputed.
inline void RepairPng(uint8_t* data, size_t size) {
  size_t pos = 8;
  while (pos + 12 <= size) {
    const uint32_t len =
        uint32_t{data[pos]} << 24 | uint32_t{data[pos + 1]} << 16 | uint32_t{data[pos + 2]} << 8 | data[pos + 3];
    if (len > size - pos - 12) break;
    const uint32_t crc = Crc32(data + pos + 4, 4 + size_t{len});
    const size_t at = pos + 8 + len;
    data[at] = static_cast<uint8_t>(crc >> 24);
    data[at + 1] = static_cast<uint8_t>(crc >> 16);
    data[at + 2] = static_cast<uint8_t>(crc >> 8);
    data[at + 3] = static_cast<uint8_t>(crc);
    pos = at + 4;
  }
}

// Every complete page found (pages may be separated by garbage) gets its checksum recomputed.
inline void RepairOgg(uint8_t* data, size_t size) {
  size_t pos = 0;
  while (pos + 27 <= size) {
    if (std::memcmp(data + pos, "OggS", 4) != 0) {
      pos++;
      continue;
    }
    const size_t segments = data[pos + 26];
    if (pos + 27 + segments > size) break;
    size_t body = 0;
    for (size_t i = 0; i < segments; i++) body += data[pos + 27 + i];
    const size_t page = 27 + segments + body;
    if (page > size - pos) break;
    std::memset(data + pos + 22, 0, 4);
    const uint32_t crc = OggCrc(data + pos, page);
    for (int i = 0; i < 4; i++) data[pos + 22 + i] = static_cast<uint8_t>(crc >> (8 * i));
    pos += page;
  }
}

inline void RepairChecksums(uint8_t* data, size_t size) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= 8 && std::memcmp(data, kPng, 8) == 0) RepairPng(data, size);
  else if (size >= 4 && std::memcmp(data, "OggS", 4) == 0) RepairOgg(data, size);
}

}  // namespace fuzz_repair

// A target that includes this mutates through libFuzzer's (or the replay driver's) mutator and then
// repairs the checksums.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);
#define ENGINE_FUZZ_REPAIRING_MUTATOR                                                                         \
  extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) { \
    size = LLVMFuzzerMutate(data, size, max_size);                                                            \
    /* One mutation in four keeps its broken checksums, so the checks themselves stay covered. */             \
    if (seed % 4 != 0) fuzz_repair::RepairChecksums(data, size);                                              \
    return size;                                                                                              \
  }
