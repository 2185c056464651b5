// The LZW coder of packed files.
//
// Codes 0-255 are single bytes, 256 ends the data, 257 widens the code by one bit from the next
// code on, 258 empties the dictionary (the next code is a single byte again), 259 and up are
// dictionary strings in the order they were added. Codes start at 9 bits after every reset; the
// encoder widens when the next free code passes 511, 1023, ... and resets when it passes 32767, so
// codes are 9 to 15 bits wide. 257 and 258 are written at the width in force before they act.
//
// The coder's state (dictionary, next code, width, limit) is one global set: encodes and decodes
// are serialised by a lock of their own.
#pragma once

#include <cstdint>

#include "fs/bit_io.h"

inline constexpr int kLzwDictionarySize = 35023;  // a prime: the encoder's open-addressed table
inline constexpr uint32_t kLzwEnd = 256;
inline constexpr uint32_t kLzwWiden = 257;
inline constexpr uint32_t kLzwReset = 258;
inline constexpr uint32_t kLzwFirstCode = 259;
inline constexpr uint32_t kLzwMaxCode = 32767;
inline constexpr int kLzwMaxWidth = 15;

// A slot is in use only when it holds the dictionary's current generation: a reset starts a new
// generation instead of writing every slot, which for a small file cost more than the coding.
struct LzwEntry {
  int32_t code;
  int32_t prefix;
  uint8_t byte;
  uint16_t generation;  // 0 (a zeroed slot) is never current
};
static_assert(sizeof(LzwEntry) == 12);

// The encoder's dictionary block (zeroed); a level-2 message when it cannot be had.
int AllocLzwDictionary();
// Empties the dictionary (a new generation; every slot is written only when the generations wrap)
// and restarts the code state.
void ResetLzwDictionary();
void FreeLzwDictionary();
// The slot holding (prefix, byte), or the free slot where it belongs. Needs the dictionary.
int FindLzwEntry(int prefix, int byte);

// Decodes the code stream into out, never past capacity. 1 on success (a stream that ends early
// is a success: the rest of out is left as it was); 0 for a corrupt stream, one that would give
// more than capacity bytes, or no memory for the dictionary.
int LzwDecode(BitReader* reader, uint8_t* out, uint32_t capacity);
// The most bytes a code stream of stream_bytes bytes can decode to: every code is at least 9 bits,
// and the n-th code after a reset gives at most n bytes (each string is one longer than one
// before it), up to the dictionary's longest string. A stream that ends early still decodes (the
// rest reads as zeros), so claims up to kLzwAlwaysAllowedBytes are always allowed; a packed file
// claiming more than both is refused before anything of its size is allocated.
inline constexpr uint64_t kLzwAlwaysAllowedBytes = uint64_t{1} << 20;
uint64_t LzwMaxDecodedBytes(uint64_t stream_bytes);
// Encodes length bytes (length 0 gives 0). 0 when a write failed (the writer's sticky error) or
// the dictionary could not be had.
int LzwEncode(BitWriter* writer, const uint8_t* data, uint32_t length);
