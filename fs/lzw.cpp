/*
 * Turns bytes into variable-width LZW codes and back. LzwEncode and LzwDecode take the lock and
 * hand over to EncodeLocked and DecodeLocked; the dictionary helpers do not lock, so their caller
 * must hold it. The encoder looks up (prefix, byte) pairs in a hash table that lives for one call,
 * while the decoder records spans of its own output. Both sides stay in step because width changes
 * and resets travel in the stream as codes.
 */
#include "fs/lzw.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "fs/file_error.h"

namespace {

std::mutex g_lzw_lock;
LzwEntry* g_lzw_dictionary = nullptr;
uint16_t g_lzw_generation = 1;
uint32_t g_lzw_next_code = kLzwFirstCode;
int g_lzw_width = 9;
uint32_t g_lzw_limit = 511;

// The decoder keeps, for every code, where its string first appeared in the output: a new
// string is always the previous string plus the next byte, which the output already holds right
// there. Decoding a code is then one copy, and no chain of prefixes is walked.
struct LzwSpan {
  uint32_t start;
  uint32_t length;
};

void ResetCodeState() {
  g_lzw_next_code = kLzwFirstCode;
  g_lzw_width = 9;
  g_lzw_limit = 511;
}

int DecodeLocked(BitReader* reader, uint8_t* out, uint32_t capacity, LzwSpan* spans) {
  uint32_t pos = 0;
  for (;;) {
    // A fresh dictionary: the first code is a single byte.
    ResetCodeState();
    uint32_t code;
    if (!ReadBits(reader, &code, g_lzw_width) || code == kLzwEnd) return 1;
    if (code > 255 || pos >= capacity) return 0;
    uint32_t prev_start = pos;
    uint32_t prev_length = 1;
    out[pos++] = static_cast<uint8_t>(code);
    for (;;) {
      if (!ReadBits(reader, &code, g_lzw_width) || code == kLzwEnd) return 1;
      if (code == kLzwWiden) {
        // The decoder widens only when the stream says so; g_lzw_limit plays no part here.
        if (++g_lzw_width > kLzwMaxWidth) return 0;
        continue;
      }
      if (code == kLzwReset) break;
      uint32_t start;
      uint32_t length;
      if (code < 256) {
        start = UINT32_MAX;
        length = 1;
      } else if (code < g_lzw_next_code) {
        start = spans[code].start;
        length = spans[code].length;
      } else if (code == g_lzw_next_code) {
        // Not yet defined: the previous string plus its own first byte.
        start = prev_start;
        length = prev_length + 1;
      } else {
        return 0;
      }
      // pos never exceeds capacity, so this subtraction cannot wrap, while pos + length could.
      if (length > capacity - pos) return 0;
      // Keeps the writes below inside spans, which has kLzwMaxCode + 1 elements.
      if (g_lzw_next_code > kLzwMaxCode) return 0;
      if (start == UINT32_MAX) {
        out[pos] = static_cast<uint8_t>(code);
      } else if (start + length <= pos) {
        std::memcpy(out + pos, out + start, length);
      } else {
        // Source and target overlap, so the copy must run forward byte by byte. After "a", code
        // 259 has start 0 and length 2 at pos 1: out[2] is read from out[1], written one step
        // earlier, which gives "aaa".
        for (uint32_t i = 0; i < length; i++) out[pos + i] = out[start + i];
      }
      // The previous string ends at pos, so one byte more takes in the first byte of the string
      // just written. This must happen before prev_start and prev_length move on.
      spans[g_lzw_next_code].start = prev_start;
      spans[g_lzw_next_code].length = prev_length + 1;
      g_lzw_next_code++;
      prev_start = pos;
      prev_length = length;
      pos += length;
    }
  }
}

int EncodeLocked(BitWriter* writer, const uint8_t* data, uint32_t length) {
  ResetLzwDictionary();
  int32_t current = data[0];
  for (uint32_t i = 1; i < length; i++) {
    const uint8_t b = data[i];
    const int slot = FindLzwEntry(current, b);
    LzwEntry& e = g_lzw_dictionary[slot];
    if (e.generation == g_lzw_generation) {
      current = e.code;
      continue;
    }
    e.code = static_cast<int32_t>(g_lzw_next_code++);
    e.prefix = current;
    e.byte = b;
    e.generation = g_lzw_generation;
    WriteBits(writer, static_cast<uint32_t>(current), g_lzw_width);
    current = b;
    if (g_lzw_next_code > kLzwMaxCode) {
      WriteBits(writer, kLzwReset, g_lzw_width);
      ResetLzwDictionary();
    } else if (g_lzw_next_code > g_lzw_limit) {
      // Assigning code 511 makes the next code 512, so 257 goes out in 9 bits and later codes take
      // 10, with limit 1023. At 15 bits the limit equals kLzwMaxCode, so the reset branch above
      // comes first and the width never reaches 16.
      WriteBits(writer, kLzwWiden, g_lzw_width);
      g_lzw_width++;
      g_lzw_limit = g_lzw_limit * 2 + 1;
    }
    // Nothing more reaches the file after a failed block write.
    if (writer->failed) return 0;
  }
  WriteBits(writer, static_cast<uint32_t>(current), g_lzw_width);
  WriteBits(writer, kLzwEnd, g_lzw_width);
  return writer->failed ? 0 : 1;
}

}  // namespace

int AllocLzwDictionary() {
  if (g_lzw_dictionary) return 1;
  g_lzw_dictionary = static_cast<LzwEntry*>(std::calloc(kLzwDictionarySize, sizeof(LzwEntry)));
  if (!g_lzw_dictionary) {
    ReportFileError(kFsMsgDictionaryFailed);
    return 0;
  }
  g_lzw_generation = 1;
  return 1;
}

void ResetLzwDictionary() {
  // Once the generations wrap, a slot of an old one could look current: empty every slot.
  if (g_lzw_dictionary && ++g_lzw_generation == 0) {
    for (int i = 0; i < kLzwDictionarySize; i++) g_lzw_dictionary[i].generation = 0;
    g_lzw_generation = 1;
  }
  ResetCodeState();
}

void FreeLzwDictionary() {
  std::free(g_lzw_dictionary);
  g_lzw_dictionary = nullptr;
}

int FindLzwEntry(int prefix, int byte) {
  // Bytes reach 255 << 7 = 32640 and prefixes stay below 32768, so h is below 32768 and fits the
  // table without a modulo. The prime table size lets any step visit every slot, and at most 32509
  // strings per generation leave a free one to end the search.
  int h = (byte << 7) ^ prefix;
  const int step = h == 0 ? 1 : kLzwDictionarySize - h;
  for (;;) {
    const LzwEntry& e = g_lzw_dictionary[h];
    if (e.generation != g_lzw_generation || (e.prefix == prefix && e.byte == byte)) return h;
    h -= step;
    if (h < 0) h += kLzwDictionarySize;
  }
}

uint64_t LzwMaxDecodedBytes(uint64_t stream_bytes) {
  const uint64_t codes = stream_bytes * 8 / 9;
  constexpr uint64_t kLongest = kLzwMaxCode + 1;
  const uint64_t most =
      codes <= kLongest ? codes * (codes + 1) / 2 : kLongest * (kLongest + 1) / 2 + (codes - kLongest) * kLongest;
  return most > kLzwAlwaysAllowedBytes ? most : kLzwAlwaysAllowedBytes;
}

int LzwDecode(BitReader* reader, uint8_t* out, uint32_t capacity) {
  if (!reader || !out || capacity == 0) return 0;
  std::lock_guard<std::mutex> lock(g_lzw_lock);
  // The block may stay uninitialised: DecodeLocked reads only spans below g_lzw_next_code, which
  // it has filled since the last reset.
  LzwSpan* spans = static_cast<LzwSpan*>(std::malloc((kLzwMaxCode + 1) * sizeof(LzwSpan)));
  if (!spans) {
    ReportFileError(kFsMsgDictionaryFailed);
    return 0;
  }
  int ok = DecodeLocked(reader, out, capacity, spans);
  std::free(spans);
  ResetCodeState();
  return ok;
}

int LzwEncode(BitWriter* writer, const uint8_t* data, uint32_t length) {
  if (!writer || !data || length == 0) return 0;
  std::lock_guard<std::mutex> lock(g_lzw_lock);
  if (!AllocLzwDictionary()) return 0;
  int ok = EncodeLocked(writer, data, length);
  FreeLzwDictionary();
  return ok;
}
