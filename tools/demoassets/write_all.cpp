/*
 * Runs the demo's asset writers in turn on one folder, stopping at the first failure, and provides
 * the byte writer that the song and sound code share.
 */
#include <cstdio>

#include "tools/demoassets/assets.h"

namespace demo_assets {

bool WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *error = "cannot write " + path.string();
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing comes first so that the file is closed even after a short write.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) *error = "cannot write " + path.string();
  return ok;
}

bool WriteAll(const std::filesystem::path& dir, std::string* error) {
  return WritePictures(dir, error) && WriteModels(dir, error) && WriteSounds(dir, error) && WriteSong(dir, error) &&
         WriteMovie(dir, error);
}

}  // namespace demo_assets
