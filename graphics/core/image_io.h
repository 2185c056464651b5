// Byte sources and sinks shared by the image readers and writers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "graphics/core/file_adapter.h"
#include "platform/atomic_file.h"

// A reader's view of its input: a file of the file layer, or bytes in memory.
struct ImageSource {
  GfxFile* file = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;

  // Reads up to n bytes; returns the count read.
  size_t Read(void* out, size_t n);
  bool ReadExact(void* out, size_t n) { return Read(out, n) == n; }
  int64_t Tell();
  bool Seek(int64_t offset);
  int64_t Size();
};

// A writer's output: a temporary file beside the target, renamed over it on success and removed
// on failure, so a failed save never leaves a partial file.
struct ImageSink {
  AtomicFile file;
  FILE* f = nullptr;  // file.f while open

  bool Open(const char* script_path);
  // Closes and renames; false (and the temporary removed) when anything failed.
  bool Commit();
  void Abort();
};
