// Shared body of the image reader fuzz targets: a reader must refuse or load, never crash, hang or
// allocate beyond a small picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "graphics/core/image_file.h"
#include "platform/arena.h"

inline int FuzzImageReader(Plane* (*read)(const uint8_t*, size_t), const uint8_t* data, size_t size) {
  // The address space is released at exit so leak checking sees no arena bookkeeping.
  static const bool ready = [] {
    bool ok = ArenaInit();
    std::atexit(ArenaTerm);
    return ok;
  }();
  if (!ready) return 0;
  g_image_max_pixels = 1 << 20;
  DeletePlane(read(data, size));
  return 0;
}
