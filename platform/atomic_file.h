// Files that replace others whole (configuration, saves, packed files, images, archives): written to
// a temporary file in the same folder, flushed to disk and renamed over the old one, so a crash or a
// failed write never leaves a half-written file or destroys the previous one.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

struct AtomicFile {
  std::string path;       // the host file to replace
  std::string temp_path;  // where the new contents go until the commit
  std::FILE* f = nullptr;
};

// Creates the temporary file next to host_path and opens it for writing in f. False when the folder
// cannot take it.
bool OpenAtomicFile(AtomicFile* file, const std::string& host_path);
// Flushes, syncs and closes f, then renames the temporary file over the target, which keeps the
// permissions of the file it replaces. False, with the temporary removed and the old file as it
// was, when any step failed.
bool CommitAtomicFile(AtomicFile* file);
// Drops the temporary file; the target is untouched.
void AbortAtomicFile(AtomicFile* file);

// The whole job for contents already in memory. On failure errno says why.
bool WriteFileAtomically(const std::string& host_path, const void* data, size_t size);
