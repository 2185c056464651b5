// Shared fixture of the blit tests: planes with noisy pixels (alpha bytes pushed to 0 and 255 often),
// the lookup tables, a scrambled colour map, and an independent scalar reference written from the
// per-pixel formulas (runtime switches, floor by floating point) for the stretch table's cells.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/blit/blit.h"
#include "graphics/blit/blitter.h"
#include "graphics/blit/stretch/stretch_kernels.h"
#include "graphics/core/math_tables.h"
#include "graphics/core/palette.h"
#include "graphics/core/pixel_access.h"
#include "graphics/core/plane.h"
#include "platform/arena.h"
#include "core/config.h"
#include "tests/support/test_random.h"
#include "tests/support/graphics_state.h"

class BlitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test_support::PrepareGraphics());
    ResetSystemPalettes();
    // A colour map that is not the identity of any palette, so index conversions show.
    for (int i = 0; i < 32768; ++i) g_color_map[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    test_support::EmptyPlaneTable();
    g_multithreading = 0;
    g_mmx = 0;
    g_blit_color_mapping = 0;
  }
  void TearDown() override {
    test_support::EmptyPlaneTable();
    g_multithreading = 1;
    g_mmx = 1;
    g_blit_color_mapping = 0;
  }
};

// Noise in every byte; the last byte of a pixel is often 0 or 255 so the alpha edges show up.
inline void FillPlaneNoise(Plane* p, uint32_t seed) {
  test_support::TestRandom rnd(seed * 2654435761u + 7);
  const int bpp = p->depth / 8;
  for (int y = 0; y < p->height; ++y) {
    uint8_t* row = GetRowAddress(p, y);
    for (int i = 0; i < p->pitch; ++i) row[i] = static_cast<uint8_t>(rnd.Byte());
    for (int x = 0; x < p->width && bpp > 0; ++x) {
      const uint32_t r = rnd.Byte() & 7;
      if (r == 0) row[x * bpp + bpp - 1] = 0;
      if (r == 1) row[x * bpp + bpp - 1] = 255;
    }
  }
  if (p->depth == 8) {
    RGBQUAD* t = GetPlaneColorTable(p);
    for (int i = 0; i < 256; ++i)
      t[i] = RGBQUAD{static_cast<uint8_t>(rnd.Byte()), static_cast<uint8_t>(rnd.Byte()),
                     static_cast<uint8_t>(rnd.Byte()), 0};
  }
}

inline Plane* MakePlane(int slot, int w, int h, int depth, uint32_t seed) {
  Plane* p = NewPlane(w, h, depth);
  FillPlaneNoise(p, seed);
  if (slot >= 0) g_plane_table[slot].plane = p;
  return p;
}

inline std::vector<uint8_t> Bytes(const Plane* p) {
  return std::vector<uint8_t>(p->bits, p->bits + static_cast<size_t>(p->pitch) * p->height);
}

// The colour value that names the colour of pixel (x, y) of a plane as a key.
inline uint32_t KeyOfPixel(const Plane* p, int x, int y) {
  const uint8_t* px = GetPixelAddress(p, x, y);
  switch (p->depth) {
    case 8: return 0x01000000u | px[0];
    case 16: return g_rgb555_table[(px[0] | px[1] << 8) & 0x7fff];
    default: return static_cast<uint32_t>(px[2]) << 16 | px[1] << 8 | px[0];
  }
}

// A plane with the same pixels and colour table, to draw the expected picture into.
inline Plane* ClonePlane(const Plane* p) {
  Plane* c = NewPlane(p->width, p->height, p->depth);
  std::memcpy(c->bits, p->bits, static_cast<size_t>(p->pitch) * p->height);
  if (p->depth == 8) std::memcpy(GetPlaneColorTable(c), GetPlaneColorTable(p), 1024);
  return c;
}

// The empty cells of the kernel tables' rows, as the list of kernels names them (source bits >
// destination bits, "all" for a row never selected); every other cell holds a kernel.
struct EmptyCells {
  int row;
  const char* cells;
};
inline constexpr EmptyCells kEmptyCells[] = {
    {7, "8>8 8>16 8>24 8>32"},
    {8, "8>8 16>8 24>8 32>8"},
    {9, "8>8 8>16 8>24 8>32 16>8 24>8 32>8"},
    {10, "8>8 8>16 8>24 8>32"},
    {11, "8>8 8>16 8>24 8>32"},
    {12, "8>8 8>16 8>24 8>32"},
    {24, "16>8 16>16 16>24 16>32 24>8 24>16 24>24 24>32 32>8 32>16 32>24 32>32"},
    {25, "8>8 8>16 8>24 8>32"},
    {26, "8>8 8>16 8>24 8>32"},
    {27, "8>8 8>16 8>24 8>32"},
    {28, "8>8 8>16 8>24 8>32"},
    {30, "all"},
    {31, "all"},
};

// Whether the kernel tables hold a kernel for row `row` from s to d bytes a pixel.
inline bool ExpectedCellFilled(int row, int s, int d) {
  const std::string cell = " " + std::to_string(s * 8) + ">" + std::to_string(d * 8) + " ";
  for (const EmptyCells& e : kEmptyCells)
    if (e.row == row)
      return std::string(e.cells) != "all" && (" " + std::string(e.cells) + " ").find(cell) == std::string::npos;
  return true;
}

// Every filled cell of the kernel tables in four variants, with and without colour mapping, drawn
// by run_cell(row, s, d, variant, mapping, &got, &want, &result) beside the reference; stops at the
// first cell whose bytes differ.
template <class RunCell>
void ExpectFilledCellsMatchReference(RunCell run_cell) {
  for (int row = 0; row < kKernelRows; ++row)
    for (int s = 1; s <= 4; ++s)
      for (int d = 1; d <= 4; ++d) {
        if (!ExpectedCellFilled(row, s, d)) continue;
        for (int variant = 0; variant < 4; ++variant)
          for (int mapping = 0; mapping < 2; ++mapping) {
            std::vector<uint8_t> got, want;
            int result = 0;
            run_cell(row, s, d, variant, mapping != 0, &got, &want, &result);
            EXPECT_EQ(result, 1);
            ASSERT_EQ(got, want) << "row " << row << " " << s * 8 << ">" << d * 8 << " variant " << variant
                                 << " mapping " << mapping;
          }
      }
}

// The request a cell test sends to reach table row `row`: rows 27 and 28 cycle through the blend
// modes by variant, masked rows name their operation, operation 26 takes a blend table by variant.
inline BlitParam CellRequest(int row, int variant, uint8_t level, uint8_t level2, uint8_t sub, uint32_t color,
                             uint32_t key) {
  BlitParam p{};
  if (row >= 29) p.op = static_cast<uint8_t>(row - 22);
  else if (row == 27 || row == 28) p.op = static_cast<uint8_t>(row + 2 * (variant % 5));
  else p.op = static_cast<uint8_t>(row);
  p.level = level;
  p.level2 = level2;
  p.sub = row == 26 ? static_cast<uint8_t>(1 + variant % 6) : sub;
  p.color = color;
  p.key_color = key;
  return p;
}
// The reference row that draws a request of row `row`: Alpha and AlphaKey at full level run as
// Copy and SourceKey.
inline int ReferenceRow(int row, const BlitParam& p) {
  return p.level == 255 && (row == 3 || row == 4) ? row - 3 : row;
}

// ---- The reference ----

namespace ref {

struct C {
  int v[3];  // B, G, R
};

inline int FloorDiv(int64_t a, int64_t b) {
  return static_cast<int>(std::floor(static_cast<double>(a) / static_cast<double>(b)));
}
inline int Mix(int x, int y, int w) { return (x + FloorDiv(static_cast<int64_t>(y - x) * w, 256)) & 0xff; }
inline int Weight(int v) { return v == 0 ? 0 : v + 1; }
inline int Word(const uint8_t* p) { return p[0] | p[1] << 8; }
inline void SetWord(uint8_t* p, int w) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
}
inline C Expand(int w) {
  const uint32_t rgb = g_rgb555_table[w & 0x7fff];
  return C{{static_cast<int>(rgb & 255), static_cast<int>(rgb >> 8 & 255), static_cast<int>(rgb >> 16 & 255)}};
}
inline int Pack(const C& c) { return (c.v[2] / 8) * 1024 + (c.v[1] / 8) * 32 + c.v[0] / 8; }
inline C Pal(const RGBQUAD* pal, int i) { return C{{pal[i].rgbBlue, pal[i].rgbGreen, pal[i].rgbRed}}; }

// Colour-only read and write.
inline C Read(int n, const uint8_t* p, const RGBQUAD* pal) {
  switch (n) {
    case 1: return Pal(pal, p[0]);
    case 2: return Expand(Word(p));
    default: return C{{p[0], p[1], p[2]}};
  }
}
inline void Write(int n, uint8_t* p, const C& c) {
  switch (n) {
    case 1: p[0] = g_color_map[Pack(c)]; break;
    case 2: SetWord(p, Pack(c)); break;
    default:
      for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(c.v[i]);
  }
}
// Alpha layout: the last byte is alpha.
inline C ReadA(int n, const uint8_t* p, const RGBQUAD* pal, int* a) {
  *a = p[n - 1];
  if (n == 2) return Pal(pal, p[0]);
  if (n == 3) return Expand(Word(p));
  return C{{p[0], p[1], p[2]}};
}
inline void WriteA(int n, uint8_t* p, const C& c) {
  if (n == 2) p[0] = g_color_map[Pack(c)];
  else if (n == 3) SetWord(p, Pack(c));
  else Write(n, p, c);
}
inline C MixC(const C& x, const C& y, int w) {
  return C{{Mix(x.v[0], y.v[0], w), Mix(x.v[1], y.v[1], w), Mix(x.v[2], y.v[2], w)}};
}

inline void Over32(const C& s, int a, uint8_t* d) {
  const uint64_t da = d[3];
  const uint64_t u = (255 - da) * a + 255 * da;
  const uint64_t q = 0xFFFFFFFFull / u;
  for (int i = 0; i < 3; ++i) {
    const uint64_t n = static_cast<uint64_t>(s.v[i]) * a * 255 + d[i] * da * (255 - a);
    d[i] = static_cast<uint8_t>(((q * n + 0x10000) >> 32) & 0xff);
  }
  d[3] = static_cast<uint8_t>((u * 32897) >> 23);
}

struct Call {
  int row;               // normalised kernel row
  BlitParam p;           // normalised request
  const uint8_t* table;  // blend table for rows 26-28
  const RGBQUAD* spal;
  const RGBQUAD* dpal;
  bool mapping;
  bool whole_word_key = false;  // rows 4 and 6 compare a 16-bit source word whole (stretch and rotating tables)
};

inline bool SourceKeyHit(int n, const uint8_t* s, uint32_t key_color, bool whole_word = false) {
  const uint32_t rgb = ColorToRgb(key_color) & 0xffffff;
  switch (n) {
    case 1: return s[0] == (ColorToIndex(key_color) & 0xff);
    case 2:
      return (Word(s) & (whole_word ? 0xffff : 0x7fff)) ==
             Pack(C{{static_cast<int>(rgb & 255), static_cast<int>(rgb >> 8 & 255), static_cast<int>(rgb >> 16)}});
    default: return (static_cast<uint32_t>(s[0]) | s[1] << 8 | s[2] << 16) == rgb;
  }
}

// Entry [b][j] of the both-alpha table: 255 in row 0, else min(255, 255 (j / b) / (1 - j / 255 + j / b))
// truncated. Multiplied through by 255 b the quotient is 255 x 255 x j / (255 b - j b + 255 j),
// taken here in integers: its exact value, where floating point falls one short on the cells whose
// value is a whole number (j = 255 among them, which gives 255).
inline int BothAlpha(int b, int j) {
  if (b == 0) return 255;
  return std::min(255, 255 * 255 * j / (255 * b - j * b + 255 * j));
}

// Applies one stretch-table cell to one pixel.
void Pixel(const Call& c, int S, int D, const uint8_t* s, uint8_t* d, int m);

// The 256 x 256 blend tables worked out from their definitions here, not read from the engine,
// indexed [s * 256 + d].
struct BlendTables {
  uint8_t multiply[65536], overlay[65536], soft_light[65536], hard_light[65536], dodge[65536], burn[65536];
};
const BlendTables& Tables();

}  // namespace ref

// The blend table a request's kernel reads (rows 26 to 28), from the reference's own tables, or null.
inline const uint8_t* ReferenceTableForOp(const BlitParam& p) {
  const ref::BlendTables& t = ref::Tables();
  if (p.op == 26) {
    const uint8_t* const by_sub[6] = {t.multiply, t.overlay, t.soft_light, t.hard_light, t.dodge, t.burn};
    return by_sub[p.sub - 1];
  }
  if (p.op >= 27) {
    const uint8_t* const by_op[5] = {t.overlay, t.soft_light, t.hard_light, t.dodge, t.burn};
    return by_op[(p.op - 27) / 2];
  }
  return nullptr;
}
