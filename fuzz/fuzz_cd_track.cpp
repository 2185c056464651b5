// Feeds arbitrary bytes as a CD track file (any format FFmpeg reads): opening refuses it or reads
// from anywhere in it give samples or a false result, never a crash.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/driver/scratch_folder.h"
#include "platform/cd_track_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = MakeScratchFolder("fuzz_cd_track");
  if (folder.empty()) return 0;
  const std::string path = folder + "/track02.wav";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);  // an empty input may come as a null pointer
  std::fclose(f);
  auto track = OpenCdTrackFile(path);
  if (track) {
    std::vector<int16_t> out(2 * 4096);
    const int64_t n = track->samples();
    const int64_t at[] = {0, 1000, n / 2, n - 100, n + 5000, 17};
    for (int64_t a : at) {
      if (a >= 0) track->Read(a, 4096, out.data());
    }
  }
  std::remove(path.c_str());
  return 0;
}
