/*
 * Buffer ownership and wrap-around copying for the ring: a copy is clamped to what fits, and the
 * index moves only after the bytes.
 */
#include "net/net_ring.h"

#include <algorithm>
#include <cstring>

void NetRing::Allocate() {
  // Opening a ring again neither leaks the old buffer nor keeps its indexes.
  Free();
  data = new uint8_t[kNetRingSize];
}

void NetRing::Free() {
  delete[] data;
  data = nullptr;
  read = write = 0;
}

int NetRing::Put(const uint8_t* src, int n) {
  if (!data || n <= 0) return 0;
  int k = std::min(n, Space());
  int first = std::min(k, kNetRingSize - write);
  std::memcpy(data + write, src, first);
  std::memcpy(data, src + first, k - first);
  AdvanceWrite(k);
  return k;
}

int NetRing::Take(uint8_t* dst, int n) {
  if (!data || n <= 0) return 0;
  int k = std::min(n, Waiting());
  int first = std::min(k, kNetRingSize - read);
  std::memcpy(dst, data + read, first);
  std::memcpy(dst + first, data, k - first);
  AdvanceRead(k);
  return k;
}

int NetRing::ReadSpan() const { return std::min(Waiting(), kNetRingSize - read); }

// With read 100 and write 8000, 291 bytes are free but only 192 before the end.
int NetRing::WriteSpan() const { return std::min(Space(), kNetRingSize - write); }
