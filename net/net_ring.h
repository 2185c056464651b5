// A byte ring of 8192 bytes between the script side and the network thread: one side writes, the
// other reads, both under the network lock. It holds at most 8191 bytes (read == write is empty).
#pragma once

#include <cstdint>

constexpr int kNetRingSize = 8192;

struct NetRing {
  uint8_t* data = nullptr;
  int read = 0;
  int write = 0;

  bool allocated() const { return data != nullptr; }
  void Allocate();
  // Frees the buffer and zeroes both indexes.
  void Free();

  int Waiting() const { return (write - read) & (kNetRingSize - 1); }
  int Space() const { return (read - write - 1) & (kNetRingSize - 1); }

  // Copies min(n, Space()) bytes in, in at most two pieces split at the ring's end; returns the
  // count (0 for n <= 0 or a ring without buffer).
  int Put(const uint8_t* src, int n);
  // Copies min(n, Waiting()) bytes out the same way; returns the count.
  int Take(uint8_t* dst, int n);

  // The waiting bytes that lie in one piece from the read index, and the free bytes that lie in
  // one piece from the write index: what one socket call can send or fill.
  int ReadSpan() const;
  int WriteSpan() const;
  void AdvanceRead(int n) { read = (read + n) & (kNetRingSize - 1); }
  void AdvanceWrite(int n) { write = (write + n) & (kNetRingSize - 1); }
};
