// Shared helpers of the graphics core tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/core/page.h"
#include "graphics/core/palette.h"
#include "graphics/core/pixel_access.h"
#include "graphics/core/plane.h"
#include "graphics/core/math_tables.h"
#include "core/config.h"
#include "fs/file_system_config.h"
#include "platform/arena.h"
#include "tests/support/test_random.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/graphics_state.h"

// Every test starts from an empty plane table, the 3-3-2 palettes and single-threaded loops.
class GfxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test_support::PrepareGraphics());
    ResetSystemPalettes();
    g_view_page = g_active_page = 0;
    test_support::EmptyPlaneTable();
    g_dirty_rect_count = 0;
    g_multithreading = 1;
    g_file_system = 3;  // loose files and archives
  }
  void TearDown() override { test_support::EmptyPlaneTable(); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  test_support::ScratchDir scratch_{"gfx_test"};
  std::filesystem::path dir_ = scratch_.path();
};

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Deterministic pixel noise so copies and blends see varied values.
inline void FillNoise(Plane* p, uint32_t seed) {
  test_support::TestRandom rnd(seed * 2654435761u + 1);
  for (int y = 0; y < p->height; ++y) {
    uint8_t* row = GetRowAddress(p, y);
    for (int i = 0; i < p->pitch; ++i) row[i] = rnd.Byte();
  }
}

inline std::vector<uint8_t> PlaneBytes(const Plane* p) {
  return std::vector<uint8_t>(p->bits, p->bits + static_cast<size_t>(p->pitch) * p->height);
}

inline void PushLe16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void PushLe32(std::vector<uint8_t>& v, uint32_t x) {
  PushLe16(v, x);
  PushLe16(v, x >> 16);
}

// The picture bytes of every row without the row padding.
inline std::vector<uint8_t> PictureBytes(const Plane* p) {
  std::vector<uint8_t> out;
  const size_t row = (static_cast<size_t>(p->width) * p->depth + 7) / 8;
  for (int y = 0; y < p->height; ++y) out.insert(out.end(), GetRowAddress(p, y), GetRowAddress(p, y) + row);
  return out;
}

// Releases everything the tests left in the address space, then the address space itself, so
// leak checking at exit sees nothing held by the arena's bookkeeping.
class ArenaReleaseEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    test_support::EmptyPlaneTable();
    ReleaseFontsForExit();
    ArenaTerm();
  }
  static void ReleaseFontsForExit();
};
