// CRC-16 (polynomial 0x1021, MSB first, start 0xFFFF, result NOT'ed with the upper half set) and
// CRC-32 (polynomial 0x04C11DB7, MSB first, start and final NOT, no reflection).
#include <array>

#include "script/builtins/builtins.h"
#include "script/builtins/builtins_args.h"

using namespace builtin_args;

namespace {

// Entry i is the remainder after shifting byte i through eight steps. Bits above 16 pile up in r
// and are dropped by the cast: for i = 1 the last step gives 0x11021, stored as 0x1021.
constexpr std::array<uint16_t, 256> kCrc16Table = [] {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 8;
    for (int b = 0; b < 8; ++b) r = (r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1;
    t[i] = static_cast<uint16_t>(r);
  }
  return t;
}();

constexpr std::array<uint32_t, 256> kCrc32Table = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    t[i] = r;
  }
  return t;
}();

}  // namespace

// A size of zero or less never looks at the address and returns 0xFFFF0000, the inverted start
// value under the fixed upper half.
int32_t bi_crc16(int32_t* args) {
  int32_t size = args[1];
  uint16_t r = 0xFFFF;
  if (size > 0) {
    const uint8_t* p = Mem(ArgA(args, 0), static_cast<uint32_t>(size));
    if (!p) return Fault();
    for (int32_t i = 0; i < size; ++i) r = static_cast<uint16_t>((r << 8) ^ kCrc16Table[(r >> 8) ^ p[i]]);
  }
  return static_cast<int32_t>(0xFFFF0000u | (r ^ 0xFFFFu));
}

// Works as bi_crc16 does, but the top byte of a 32-bit remainder picks the entry. An empty buffer
// gives 0.
int32_t bi_crc32(int32_t* args) {
  int32_t size = args[1];
  uint32_t r = 0xFFFFFFFFu;
  if (size > 0) {
    const uint8_t* p = Mem(ArgA(args, 0), static_cast<uint32_t>(size));
    if (!p) return Fault();
    for (int32_t i = 0; i < size; ++i) r = (r << 8) ^ kCrc32Table[(r >> 24) ^ p[i]];
  }
  return static_cast<int32_t>(~r);
}
