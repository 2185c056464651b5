// DIFF images: run-length difference pictures applied onto a plane of the same depth.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/core/gfx_types.h"
#include "platform/arena.h"

// dload: from a file (archives and packed files work). out may be null.
int LoadDiffImage(uint32_t slot, int x, int y, const char* path, RECT* out);
// dcopy: from an image in script memory; the stream is read only inside the script's block.
int CopyDiffImage(uint32_t slot, int x, int y, VmAddr image, VmAddr out_rect);
// The worker over bytes in host memory: never reads past size nor writes outside the plane; a
// stream that would stops with 0.
int ApplyDiffImage(uint32_t slot, int x, int y, const uint8_t* data, size_t size, RECT* out);
