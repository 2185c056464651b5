/*
 * Packs a buffer into a header plus LZW stream and unpacks it again. Saving packs everything in
 * memory first, then writes the result through an AtomicFile that is either committed or aborted.
 * Unpacking checks the header before it allocates, then lets LzwDecode fill the block.
 */
#include "fs/pack_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fs/bit_io.h"
#include "fs/file_error.h"
#include "fs/lzw.h"
#include "platform/atomic_file.h"
#include "platform/path.h"

namespace {

// Closes the writer on every path, also after a failed header or encode, so callers must not use
// it afterwards.
int WritePacked(BitWriter* writer, const void* data, uint32_t length) {
  int ok = WriteBits(writer, kPackMagic, 32) && WriteBits(writer, length, 32);
  if (ok) ok = LzwEncode(writer, static_cast<const uint8_t*>(data), length);
  // The close counts: a failed last block is a failed save.
  if (!CloseBitWriter(writer)) ok = 0;
  return ok;
}

int SaveThroughTemp(const std::string& host, const char* display_path, const void* data, int length) {
  if (!data || length <= 0) return 0;
  std::vector<uint8_t> packed;
  // Packing comes before the file is opened, so a failure here leaves nothing to abort.
  if (!PackToMemory(data, static_cast<uint32_t>(length), &packed)) return 0;
  AtomicFile file;
  if (!OpenAtomicFile(&file, host)) {
    ReportFileError(kFsMsgCreateFailed, display_path);
    return 0;
  }
  if (std::fwrite(packed.data(), 1, packed.size(), file.f) != packed.size()) {
    AbortAtomicFile(&file);
    ReportFileError(kFsMsgWriteFailed);
    return 0;
  }
  if (!CommitAtomicFile(&file)) {
    ReportFileError(kFsMsgWriteFailed);
    return 0;
  }
  return 1;
}

}  // namespace

int SavePackFile(const char* path, const void* data, int length) {
  if (!path || !data || length <= 0) return 0;
  return SaveThroughTemp(ResolvePath(path), path, data, length);
}

int SavePackFileHost(const char* host_path, const void* data, int length) {
  if (!host_path || !data || length <= 0) return 0;
  return SaveThroughTemp(host_path, host_path, data, length);
}

int PackToMemory(const void* data, uint32_t length, std::vector<uint8_t>* out) {
  if (!data || length == 0 || !out) return 0;
  BitWriter* writer = CreateBitWriterMemory(out);
  if (!writer) return 0;
  return WritePacked(writer, data, length);
}

int UnpackFromMemory(const uint8_t* src, size_t src_size, uint8_t** out, uint32_t* size, uint32_t max_size) {
  if (!src || !out || !size) return 0;
  *out = nullptr;
  *size = 0;
  BitReader* reader = OpenBitReaderMemory(src, src_size);
  if (!reader) return 0;
  uint32_t magic = 0;
  uint32_t length = 0;
  // The order matters: src_size - kPackHeaderSize cannot wrap, because by then both 32-bit reads
  // have succeeded and the source holds at least 8 bytes.
  if (!ReadBits(reader, &magic, 32) || magic != kPackMagic || !ReadBits(reader, &length, 32) || length > max_size ||
      length > 0x7FFFFFFFu || length > LzwMaxDecodedBytes(src_size - kPackHeaderSize)) {
    CloseBitReader(reader);
    return 0;
  }
  // Zeroed memory is needed because LzwDecode accepts a stream that ends early and leaves the
  // remaining bytes untouched.
  uint8_t* data = static_cast<uint8_t*>(std::calloc(length ? length : 1, 1));
  if (!data) {
    CloseBitReader(reader);
    return 0;
  }
  int ok = LzwDecode(reader, data, length);
  CloseBitReader(reader);
  if (!ok) {
    std::free(data);
    return 0;
  }
  *out = data;
  *size = length;
  return 1;
}
