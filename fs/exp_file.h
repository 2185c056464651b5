// Exp files: what loaders open. Any file OpenFastFile can open; a packed ("acp") file is
// decompressed whole into memory on open, so loaders read plain files, archive members and packed
// files alike.
#pragma once

#include <cstdint>

#include "fs/fast_file.h"

struct ExpFile {
  int in_memory;   // 1 = a packed file decompressed into data
  uint8_t* data;   // the decompressed bytes (size of them)
  int pos;         // read position in data
  int size;        // uncompressed size from the header
  FastFile* file;  // the open file when not in memory
};

// path: Shift_JIS engine path. Null on failure (the layer below reports its own messages).
ExpFile* OpenExpFile(const char* path);
int CloseExpFile(ExpFile* file);  // 1, or 0 for null
// Size of the (uncompressed) contents; -1 for null.
int GetExpFileSize(ExpFile* file);
// New position or -1 (nothing moves); in memory a method other than 0, 1, 2 gives the position.
int SeekExpFile(ExpFile* file, int offset, int method);
// Up to length bytes at the position; 1/0 (0 for a null file or buffer). A negative length reads
// nothing.
int ReadExpFile(ExpFile* file, void* buffer, int length, uint32_t* read);
