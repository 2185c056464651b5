/*
 * Reads and writes codes of 1 to 32 bits over files or memory. ReadBits collects bytes in a 64-bit
 * accumulator and calls Refill when the current block is used up. WriteBits ORs codes into a
 * zeroed buffer, and WriteBlock passes it on when it is full. The last, partly filled block goes
 * out only in CloseBitWriter, so a writer that is not closed loses its tail.
 */
#include "fs/bit_io.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "fs/file_error.h"
#include "platform/path.h"

namespace {

// Makes the next block current; false at the end of the input or on a failed read.
bool Refill(BitReader* reader) {
  if (!reader->file) {
    // Memory is handed out as one single block, so the second call is the end of the input.
    if (reader->memory_done || reader->memory_size == 0) return false;
    reader->memory_done = 1;
    reader->data = reader->memory;
    reader->count = reader->memory_size;
    reader->index = 0;
    return true;
  }
  uint32_t got = 0;
  // ReadFastFile also returns 1 at the end of a file, with got at 0, so both have to be tested.
  if (!ReadFastFile(reader->file, reader->buffer, static_cast<int>(kBitBlockSize), &got) || got == 0) {
    return false;
  }
  reader->data = reader->buffer;
  reader->count = got;
  reader->index = 0;
  return true;
}

BitReader* NewBitReader() {
  // Zeroed memory leaves index equal to count, which makes the first ReadBits fetch a block.
  BitReader* reader = static_cast<BitReader*>(std::calloc(1, sizeof(BitReader)));
  if (!reader) ReportFileError(kFsMsgInputBufferNoMemory);
  return reader;
}

BitWriter* NewBitWriter() {
  BitWriter* writer = static_cast<BitWriter*>(std::calloc(1, sizeof(BitWriter)));
  if (!writer) {
    ReportFileError(kFsMsgOutputBufferNoMemory);
    return nullptr;
  }
  writer->capacity = kBitBlockSize;
  writer->free_bits = 8;
  return writer;
}

bool WriteBlock(BitWriter* writer, uint32_t bytes) {
  if (bytes == 0) return true;
  if (writer->memory) {
    // A vector that cannot grow gives the same false as a short fwrite, so callers handle one kind
    // of failure.
    try {
      writer->memory->insert(writer->memory->end(), writer->buffer, writer->buffer + bytes);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  return std::fwrite(writer->buffer, 1, bytes, writer->handle) == bytes;
}

}  // namespace

BitReader* OpenBitReader(const char* path) {
  BitReader* reader = NewBitReader();
  if (!reader) return nullptr;
  reader->file = OpenFastFile(path);
  if (!reader->file) {
    std::free(reader);
    return nullptr;
  }
  return reader;
}

BitReader* OpenBitReaderMemory(const uint8_t* data, size_t size) {
  BitReader* reader = NewBitReader();
  if (!reader) return nullptr;
  reader->memory = data;
  // Null data counts as empty, and the first read then reports the end.
  reader->memory_size = data ? size : 0;
  return reader;
}

int CloseBitReader(BitReader* reader) {
  if (!reader) return 0;
  if (reader->file) CloseFastFile(reader->file);
  std::free(reader);
  return 1;
}

int ReadBits(BitReader* reader, uint32_t* out, int n) {
  if (!reader || !out || n < 1 || n > 32) return 0;
  while (reader->bit_count < n) {
    // When the input ends in mid-code, the bits collected so far stay, and a shorter read can
    // still take them.
    if (reader->index >= reader->count && !Refill(reader)) return 0;
    reader->bits = (reader->bits << 8) | reader->data[reader->index++];
    reader->bit_count += 8;
  }
  // Reading 12 bits from the bytes AB CD leaves bit_count at 4 and gives 0xABCD >> 4 = 0xABC. Bits
  // already used stay above bit_count, and the mask removes them.
  reader->bit_count -= n;
  *out = static_cast<uint32_t>((reader->bits >> reader->bit_count) & ((uint64_t{1} << n) - 1));
  return 1;
}

BitWriter* CreateBitWriter(const char* path) {
  std::string host = ResolvePath(path ? path : "");
  return CreateBitWriterHost(host.c_str(), path ? path : "");
}

BitWriter* CreateBitWriterHost(const char* host_path, const char* display_path) {
  BitWriter* writer = NewBitWriter();
  if (!writer) return nullptr;
  writer->handle = std::fopen(host_path, "wb");
  if (!writer->handle) {
    ReportFileError(kFsMsgCreateFailed, display_path);
    std::free(writer);
    return nullptr;
  }
  InvalidatePathCache();
  return writer;
}

BitWriter* CreateBitWriterMemory(std::vector<uint8_t>* out) {
  if (!out) return nullptr;
  BitWriter* writer = NewBitWriter();
  if (writer) writer->memory = out;
  return writer;
}

int WriteBits(BitWriter* writer, uint32_t value, int n) {
  if (!writer || n < 1 || n > 32 || writer->failed) return 0;
  // Stray high bits would be ORed into the codes before this one. The 64-bit shift keeps n = 32
  // defined.
  uint64_t v = value & ((uint64_t{1} << n) - 1);
  while (n > 0) {
    // Writing 0xABC in 12 bits to an empty byte: n becomes 4 and 0xAB fills the byte, then n
    // becomes -4 and 0xC0 goes into the next, leaving 4 bits free.
    n -= writer->free_bits;
    if (n < 0) {
      writer->buffer[writer->index] |= static_cast<uint8_t>(v << -n);
      writer->free_bits = -n;
      return 1;
    }
    writer->buffer[writer->index] |= static_cast<uint8_t>(v >> n);
    writer->index++;
    writer->free_bits = 8;
    if (writer->index == writer->capacity) {
      if (!WriteBlock(writer, writer->capacity)) {
        // index still equals capacity here, so a further write would run past the buffer; the
        // failed test on entry prevents that.
        writer->failed = 1;
        ReportFileError(kFsMsgBitWriteFailed);
        return 0;
      }
      // Codes are ORed in, so bits left from the old block would corrupt the new one.
      std::memset(writer->buffer, 0, writer->capacity);
      writer->index = 0;
    }
  }
  return 1;
}

int CloseBitWriter(BitWriter* writer) {
  if (!writer) return 0;
  int ok = !writer->failed;
  if (ok) {
    uint32_t bytes = writer->index + (writer->free_bits < 8 ? 1 : 0);
    if (!WriteBlock(writer, bytes)) {
      ok = 0;
      ReportFileError(kFsMsgWriteFailed);
    }
  }
  // Closing flushes stdio's own buffer and can be the first step to fail. It runs after an earlier
  // failure too, but then adds no second message.
  if (writer->handle && std::fclose(writer->handle) != 0 && ok) {
    ok = 0;
    ReportFileError(kFsMsgWriteFailed);
  }
  std::free(writer);
  return ok;
}
