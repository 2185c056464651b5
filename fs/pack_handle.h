// The 16 pack handles behind pack_open, pack_read, pack_seek, pack_size and pack_close. Scripts see
// a handle as slot + 1 (1..16); 0 is a failed open. Used only under the builtin lock.
#pragma once

#include "fs/exp_file.h"

inline constexpr int kPackHandleCount = 16;
extern ExpFile* g_pack_handles[kPackHandleCount];

// The first free slot (0..15) holding OpenExpFile(path), or -1.
int OpenPackHandle(const char* path);
// 1, or 0 for a slot outside 0..15; a free slot also gives 1.
int ClosePackHandle(int slot);
// Bytes read into buffer (host memory of at least length bytes), or -1 for a bad or free slot or
// a failed read.
int ReadPackHandle(int slot, void* buffer, int length);
int SeekPackHandle(int slot, int offset, int origin);  // position or -1
int GetPackHandleSize(int slot);                       // size or -1
int CloseAllPackHandles();                             // 1
int ResetPackHandles();                                // 1 (at every runtime start)
