// Bit-level input and output of packed files: codes packed most significant bit first, read and
// written in 16384-byte blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fs/fast_file.h"

inline constexpr uint32_t kBitBlockSize = 16384;

struct BitReader {
  FastFile* file;       // null when reading memory
  const uint8_t* data;  // current block: buffer, or the memory being read
  size_t count;         // bytes in the current block
  size_t index;         // next unread byte of the block
  uint64_t bits;        // unread bits, right-aligned
  int bit_count;
  int memory_done;  // the memory source was handed out already
  const uint8_t* memory;
  size_t memory_size;
  uint8_t buffer[kBitBlockSize];
};

struct BitWriter {
  std::FILE* handle;  // null when writing memory
  std::vector<uint8_t>* memory;
  int failed;  // sticky: after a failed write nothing more is written
  uint32_t capacity;
  uint32_t index;  // current byte
  int free_bits;   // free bits of the current byte (8 = empty)
  uint8_t buffer[kBitBlockSize];
};

// path: Shift_JIS engine path, opened with OpenFastFile (so archive members are readable).
BitReader* OpenBitReader(const char* path);
// Reads the bytes [data, data + size) (not copied: they must outlive the reader).
BitReader* OpenBitReaderMemory(const uint8_t* data, size_t size);
int CloseBitReader(BitReader* reader);
// n from 1 to 32 bits into *out; 0 at the end of the input (or on a read failure).
int ReadBits(BitReader* reader, uint32_t* out, int n);

// Creates (or truncates) a plain file. path: Shift_JIS engine path.
BitWriter* CreateBitWriter(const char* path);
// The same on a host path; display_path names the file in messages.
BitWriter* CreateBitWriterHost(const char* host_path, const char* display_path);
// Appends to *out instead of a file.
BitWriter* CreateBitWriterMemory(std::vector<uint8_t>* out);
// Writes what is buffered (a partial last byte counts, zero-padded), closes and frees. 0 when any
// write of the writer failed or the close did.
int CloseBitWriter(BitWriter* writer);
// The low n bits of value (n from 1 to 32), most significant first. 0 once a write has failed.
int WriteBits(BitWriter* writer, uint32_t value, int n);
