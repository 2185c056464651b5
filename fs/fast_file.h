// Fast files: loose files or members of archives, opened as [General] FileSystem allows, and read
// as if each member were a file of its own. Every loader reads through here (directly, or through
// the exp-file layer). Writers never do: files are always written as plain files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Seek methods (the values scripts pass as origins).
enum FileSeekMethod { kFileBegin = 0, kFileCurrent = 1, kFileEnd = 2 };

struct FastFile {
  int in_archive;     // 1 = member of an archive
  std::FILE* handle;  // the plain file, or the archive positioned inside the member
  int64_t base;       // the member's first byte in the archive (0 for a plain file)
  int64_t size;       // member size (0 for a plain file, whose size comes from the file)
  int64_t pos;        // absolute position of handle
};

// path: Shift_JIS engine path. Null on failure, after a level-2 message.
FastFile* OpenFastFile(const char* path);
// Why path does not open, in one Shift_JIS phrase for an author (a damaged archive, an archive
// without the member, a loose file that [General] FileSystem does not read); empty when nothing
// explains it. Reports nothing itself.
std::string ExplainFastFileMiss(const char* path);
int CloseFastFile(FastFile* file);  // 1, or 0 for null
// New position (relative to the member's start) or -1; a refused seek does not move.
int SeekFastFile(FastFile* file, int offset, int method);
// Reads up to length bytes (a member ends where its size says). 1 when the read worked, also when
// fewer bytes or none were left; 0 when it failed or file is null. A negative length reads nothing.
int ReadFastFile(FastFile* file, void* buffer, int length, uint32_t* read);
// One value each; past the end the missing bytes read as 0.
uint8_t ReadFastFileByte(FastFile* file);
uint16_t ReadFastFileWord(FastFile* file);
float ReadFastFileFloat(FastFile* file);
// Member size, or the plain file's size; -1 for null or a size beyond an int.
int GetFastFileSize(FastFile* file);
