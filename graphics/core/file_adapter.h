// Thin adapters over the file layer for the image readers and writers: GfxFile is an ExpFile
// (loose files, archive members and packed files), GfxHostPath the resolver's host path.
#pragma once

#include <cstdint>
#include <string>

// Read-only file: an adapter over the file layer's ExpFile (OpenExpFile and friends).
struct GfxFile;
GfxFile* GfxOpenFile(const char* path);
// Reads up to length bytes; *read receives the count. False on an I/O error.
bool GfxReadFile(GfxFile* file, void* buffer, uint32_t length, uint32_t* read);
// method 0 start, 1 current, 2 end; the new position or -1.
int64_t GfxSeekFile(GfxFile* file, int64_t offset, int method);
int64_t GfxFileSize(GfxFile* file);
void GfxCloseFile(GfxFile* file);

// Host path of a script path, for writing plain files.
std::string GfxHostPath(const char* path);
