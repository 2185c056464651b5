// "acp" packed files: the magic 0x61637000 ("acp" and a zero byte) and the uncompressed size,
// both 32-bit most significant byte first, then the LZW code stream, zero-padded to a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint32_t kPackMagic = 0x61637000u;
inline constexpr uint32_t kPackHeaderSize = 8;

// Writes data as a packed file (path: Shift_JIS engine path). 1 only when every write and the
// close succeeded. The file is written under a temporary name in the same folder and renamed over
// the target at the end, so a failed save leaves an existing file as it was. A null buffer or a
// length of 0 or less touches no file and gives 0.
int SavePackFile(const char* path, const void* data, int length);
// The same on a host path.
int SavePackFileHost(const char* host_path, const void* data, int length);

// Packs into memory (header included). 1/0.
int PackToMemory(const void* data, uint32_t length, std::vector<uint8_t>* out);
// Unpacks a whole packed file held in memory. On success *out is a malloc'd block of *size bytes
// (at least one byte is allocated) owned by the caller. 0 when it is not a packed file, its
// stream is corrupt, or its size is too large (max_size bounds the allocation).
int UnpackFromMemory(const uint8_t* src, size_t src_size, uint8_t** out, uint32_t* size,
                     uint32_t max_size = 0x7FFFFFFF);
