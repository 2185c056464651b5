// Scratch folders of the fuzz targets. They go in memory where the machine has a memory file
// system: each input writes its files (a configuration write syncs them to the disk), and a path
// that does not exist makes the resolver list every folder above it, which in a shared /tmp may
// hold thousands of names. Both cost more than the target's own work.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// A new folder named after the target, removed with what it holds when the process exits; empty
// when none could be made.
inline std::string MakeScratchFolder(const char* target) {
  // Never freed: the exit handler reads it after the static objects are gone.
  static std::vector<std::string>* const made = new std::vector<std::string>;
  for (const char* base : {"/dev/shm", "/tmp"}) {
    std::string pattern = std::string(base) + "/" + target + "_XXXXXX";
    if (!mkdtemp(pattern.data())) continue;
    if (made->empty())
      std::atexit([] {
        std::error_code ec;
        for (const std::string& path : *made) std::filesystem::remove_all(path, ec);
      });
    made->push_back(pattern);
    return pattern;
  }
  return std::string();
}
