/*
 * Gives image readers one byte stream over an open file or a memory block, chosen by whether file
 * is set, and gives writers a sink whose successful Open must be followed by Commit or Abort.
 */
#include "graphics/core/image_io.h"

#include <cstring>

size_t ImageSource::Read(void* out, size_t n) {
  if (file) {
    uint32_t got = 0;
    size_t total = 0;
    while (total < n) {
      uint32_t chunk = static_cast<uint32_t>(n - total > 0x40000000 ? 0x40000000 : n - total);
      // An error and the end of the file both just stop the loop, so callers see only a short
      // count.
      if (!GfxReadFile(file, static_cast<uint8_t*>(out) + total, chunk, &got) || got == 0) break;
      total += got;
    }
    return total;
  }
  size_t left = pos < size ? size - pos : 0;
  if (n > left) n = left;
  if (n) std::memcpy(out, data + pos, n);
  pos += n;
  return n;
}

int64_t ImageSource::Tell() { return file ? GfxSeekFile(file, 0, 1) : static_cast<int64_t>(pos); }

bool ImageSource::Seek(int64_t offset) {
  if (offset < 0) return false;
  if (file) return GfxSeekFile(file, offset, 0) == offset;
  // An offset equal to size is accepted; the next Read then returns 0.
  if (static_cast<uint64_t>(offset) > size) return false;
  pos = static_cast<size_t>(offset);
  return true;
}

int64_t ImageSource::Size() { return file ? GfxFileSize(file) : static_cast<int64_t>(size); }

bool ImageSink::Open(const char* script_path) {
  std::string path = GfxHostPath(script_path);
  if (path.empty() || !OpenAtomicFile(&file, path)) return false;
  f = file.f;
  return true;
}

bool ImageSink::Commit() {
  f = nullptr;
  return CommitAtomicFile(&file);
}

void ImageSink::Abort() {
  f = nullptr;
  AbortAtomicFile(&file);
}
