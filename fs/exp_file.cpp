/*
 * Gives loaders one way to read, seek and size both packed and other files. OpenExpFile decides
 * once, by the first 32 bits: a packed file is decoded whole into a block the ExpFile owns, any
 * other stays open as a FastFile. in_memory records the choice, and the other functions branch on
 * it.
 */
#include "fs/exp_file.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "fs/bit_io.h"
#include "fs/file_error.h"
#include "fs/lzw.h"
#include "fs/pack_file.h"

ExpFile* OpenExpFile(const char* path) {
  ExpFile* file = static_cast<ExpFile*>(std::calloc(1, sizeof(ExpFile)));
  if (!file) {
    ReportFileError(kFsMsgExpFileNoMemory, path);
    return nullptr;
  }
  BitReader* reader = OpenBitReader(path);
  if (!reader) {
    std::free(file);
    return nullptr;
  }
  uint32_t magic = 0;
  // A file shorter than four bytes fails the read and is treated as not packed.
  if (!ReadBits(reader, &magic, 32) || magic != kPackMagic) {
    CloseBitReader(reader);
    // The bit reader has already consumed a block, so the file is opened anew to start at its
    // first byte.
    file->file = OpenFastFile(path);
    if (!file->file) {
      std::free(file);
      return nullptr;
    }
    return file;
  }
  uint32_t size = 0;
  if (!ReadBits(reader, &size, 32)) {
    CloseBitReader(reader);
    std::free(file);
    return nullptr;
  }
  // A size beyond an int cannot be held, and a size beyond what the code stream can decode to is
  // a corrupt (or hostile) header: refuse both rather than try a huge allocation.
  const int stream_size = reader->file ? GetFastFileSize(reader->file) : -1;
  // The short-stream test must come first: with -1 or less than a header, the unsigned subtraction
  // would wrap to a huge limit.
  if (stream_size < static_cast<int>(kPackHeaderSize) ||
      size > LzwMaxDecodedBytes(static_cast<uint64_t>(stream_size) - kPackHeaderSize)) {
    ReportFileError(kFsMsgExpFileNoMemory, path);
    CloseBitReader(reader);
    std::free(file);
    return nullptr;
  }
  // An empty file still gets one byte, so null always means failure. The int limit matches the
  // size and pos fields.
  uint8_t* data = size <= INT_MAX ? static_cast<uint8_t*>(std::calloc(size ? size : 1, 1)) : nullptr;
  if (!data) {
    ReportFileError(kFsMsgExpFileNoMemory, path);
    CloseBitReader(reader);
    std::free(file);
    return nullptr;
  }
  int ok = LzwDecode(reader, data, size);
  CloseBitReader(reader);
  if (!ok) {
    std::free(data);
    std::free(file);
    return nullptr;
  }
  file->in_memory = 1;
  file->data = data;
  file->size = static_cast<int>(size);
  return file;
}

int CloseExpFile(ExpFile* file) {
  if (!file) return 0;
  if (file->in_memory) {
    std::free(file->data);
  } else {
    CloseFastFile(file->file);
  }
  std::free(file);
  return 1;
}

int GetExpFileSize(ExpFile* file) {
  if (!file) return -1;
  if (file->in_memory) return file->size;
  return GetFastFileSize(file->file);
}

int SeekExpFile(ExpFile* file, int offset, int method) {
  if (!file) return -1;
  if (!file->in_memory) return SeekFastFile(file->file, offset, method);
  int64_t target;
  switch (method) {
    case kFileBegin: target = offset; break;
    // The sum is taken in 64 bits because pos and offset together can exceed an int.
    case kFileCurrent: target = static_cast<int64_t>(file->pos) + offset; break;
    case kFileEnd: target = static_cast<int64_t>(file->size) + offset; break;
    default: return file->pos;
  }
  // A target equal to size is allowed; reads there return nothing.
  if (target < 0 || target > file->size) return -1;
  file->pos = static_cast<int>(target);
  return file->pos;
}

int ReadExpFile(ExpFile* file, void* buffer, int length, uint32_t* read) {
  if (read) *read = 0;
  if (!file || !buffer) return 0;
  if (!file->in_memory) return ReadFastFile(file->file, buffer, length, read);
  if (length < 0) length = 0;
  // Seeking and reading keep pos within 0 to size, so n is never negative. With size 10, pos 8 and
  // length 5, 2 bytes are copied; the next call still returns 1 with *read at 0, which is how the
  // end shows.
  int n = file->size - file->pos;
  if (length < n) n = length;
  if (n > 0) std::memcpy(buffer, file->data + file->pos, static_cast<size_t>(n));
  file->pos += n;
  if (read) *read = static_cast<uint32_t>(n);
  return 1;
}
