// Makes the demo game's data from nothing: pictures, a 3D model, sound effects, a MIDI song and
// a short movie, all computed here, so the demo ships no media made elsewhere.
// Usage: demoassets FOLDER   (the folder is created; existing files are replaced)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/demoassets/assets.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: demoassets FOLDER\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "demoassets: cannot create %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  std::string error;
  if (!demo_assets::WriteAll(dir, &error)) {
    std::fprintf(stderr, "demoassets: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
