// Planes in slots, deterministic contents and pixel access for the filter tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "graphics/core/math_tables.h"
#include "graphics/core/parallel.h"
#include "graphics/core/palette.h"
#include "graphics/core/plane.h"
#include "platform/arena.h"
#include "core/config.h"
#include "tests/support/graphics_state.h"

namespace filter_test {

using test_support::EmptyPlaneTable;

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test_support::PrepareGraphics());
    EmptyPlaneTable();
    saved_threads_ = g_multithreading;
    g_multithreading = 0;
  }
  void TearDown() override {
    EmptyPlaneTable();
    g_multithreading = saved_threads_;
  }
  int saved_threads_ = 1;
};

// A plane held by a slot (so the effects see it as live), its pixels from a seed (0: all zero).
inline Plane* MakePlane(int slot, int w, int h, int depth, uint32_t seed = 0) {
  Plane* p = NewPlane(w, h, depth);
  if (!p) return nullptr;
  if (seed) {
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = GetRowAddress(p, y);
      for (int i = 0; i < w * depth / 8; ++i) row[i] = static_cast<uint8_t>(rng());
    }
  }
  DeletePlane(g_plane_table[slot].plane);
  g_plane_table[slot].plane = p;
  return p;
}

inline uint8_t* Px(const Plane* p, int x, int y) { return GetPixelAddressUnchecked(p, x, y); }
inline int Bytes(const Plane* p) { return p->depth / 8; }

// The value of a pixel, its bytes little-endian.
inline uint32_t Get(const Plane* p, int x, int y) {
  uint32_t v = 0;
  std::memcpy(&v, Px(p, x, y), Bytes(p));
  return v;
}
inline void Set(Plane* p, int x, int y, uint32_t v) { std::memcpy(Px(p, x, y), &v, Bytes(p)); }

// A plane's whole pixels, row by row (padding left out).
inline std::vector<uint8_t> Pixels(const Plane* p) {
  std::vector<uint8_t> out;
  for (int y = 0; y < p->height; ++y) {
    const uint8_t* row = GetRowAddress(p, y);
    out.insert(out.end(), row, row + p->width * p->depth / 8);
  }
  return out;
}

// A deep copy in a new (slotless) plane.
inline Plane* Clone(const Plane* p) {
  Plane* c = NewPlane(p->width, p->height, p->depth);
  for (int y = 0; y < p->height; ++y) std::memcpy(GetRowAddress(c, y), GetRowAddress(p, y), p->pitch);
  c->clip = p->clip;
  return c;
}

// Turns on [System] MultiThreading and makes the next parallel loop fork: the loops keep to the
// cheaper way by measurement, and a fork not yet measured is always tried.
inline void ThreadsOnAndFork() {
  g_multithreading = 1;
  parallel_detail::g_cost[1].store(0);
}

// The filters' generator, written from its formula, starting where every thread starts.
struct Lcg {
  uint32_t state = 1;
  int Next() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFF);
  }
};

// Runs f on a fresh thread, whose filter generator starts at state 1.
template <class F>
auto OnFreshThread(F f) {
  decltype(f()) result{};
  std::thread t([&] { result = f(); });
  t.join();
  return result;
}

}  // namespace filter_test
