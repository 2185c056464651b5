/*
 * Forwards the image code's file calls to the file layer by casting GfxFile pointers to ExpFile,
 * so a handle must come from GfxOpenFile.
 */
#include "graphics/core/file_adapter.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "fs/exp_file.h"
#include "platform/path.h"

// Thin adapter over the file layer's ExpFile (loose files, archive members, packed files).
GfxFile* GfxOpenFile(const char* path) {
  if (!path) return nullptr;
  return reinterpret_cast<GfxFile*>(OpenExpFile(path));
}
bool GfxReadFile(GfxFile* file, void* buffer, uint32_t length, uint32_t* read) {
  if (!file || !buffer) return false;
  // The file layer takes an int length, so a larger request is cut and ends as a short read.
  if (length > 0x7FFFFFFF) length = 0x7FFFFFFF;
  return ReadExpFile(reinterpret_cast<ExpFile*>(file), buffer, static_cast<int>(length), read) != 0;
}
int64_t GfxSeekFile(GfxFile* file, int64_t offset, int method) {
  // An offset beyond 32 bits would change value in the cast to int, so it fails here.
  if (!file || offset < INT32_MIN || offset > INT32_MAX) return -1;
  return SeekExpFile(reinterpret_cast<ExpFile*>(file), static_cast<int>(offset), method);
}
int64_t GfxFileSize(GfxFile* file) { return file ? GetExpFileSize(reinterpret_cast<ExpFile*>(file)) : -1; }
void GfxCloseFile(GfxFile* file) { CloseExpFile(reinterpret_cast<ExpFile*>(file)); }

std::string GfxHostPath(const char* path) { return path ? ResolvePath(path) : std::string(); }
