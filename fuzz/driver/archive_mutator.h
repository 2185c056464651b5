// Mutates archives with their header and entry table unscrambled, then scrambles them again, so a
// mutation changes a count, an offset or a size the reader then sees, instead of turning the
// whole table into noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fs/archive_format.h"

namespace fuzz_archive {

inline uint32_t Word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void PutWord(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// XORs the header's two words and the entry table with the key stream of the seed in word 2.
// The number of entry words follows the plain count, cut to what the bytes hold.
inline void Scramble(uint8_t* data, size_t size, bool plain_count_in_file) {
  if (size < kArchiveHeaderSize || std::memcmp(data, kArchiveMagic, 8) != 0) return;
  ArchiveKeyStream ks;
  StartArchiveKeyStream(&ks, Word(data + 16));
  const uint32_t k1 = NextArchiveKey(&ks), k2 = NextArchiveKey(&ks);
  const uint32_t stored = Word(data + 8);
  const uint32_t count = plain_count_in_file ? stored : stored ^ k1;
  PutWord(data + 8, stored ^ k1);
  PutWord(data + 12, Word(data + 12) ^ k2);
  const size_t fit = (size - kArchiveHeaderSize) / kArchiveEntrySize;
  const size_t words = 3 * (count < fit ? count : fit);
  for (size_t j = 0; j < words; ++j) {
    uint8_t* p = data + kArchiveHeaderSize + 4 * j;
    PutWord(p, Word(p) ^ NextArchiveKey(&ks));
  }
}

}  // namespace fuzz_archive

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);
#define ENGINE_FUZZ_ARCHIVE_MUTATOR                                                                           \
  extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) { \
    /* One mutation in four works on the scrambled bytes, so the descrambling stays covered. */               \
    const bool plain = seed % 4 != 0;                                                                         \
    if (plain) fuzz_archive::Scramble(data, size, false);                                                     \
    size = LLVMFuzzerMutate(data, size, max_size);                                                            \
    if (plain) fuzz_archive::Scramble(data, size, true);                                                      \
    return size;                                                                                              \
  }
