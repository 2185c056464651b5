// Bilinear sampling of the smooth blit: weights and taps at the edges of the source rectangle, the
// forms the taps are read in, and where the smooth picture must equal the nearest one.
#include "rotate_support.h"

namespace {

using SmoothSamplingTest = BlitTest;

void Put32(Plane* p, int x, int y, uint32_t v) { Store32(GetPixelAddress(p, x, y), v); }
uint32_t Get32(const Plane* p, int x, int y) { return Load32(GetPixelAddress(p, x, y)); }

// Hand-built kernel arguments so a test can pick the 16.16 position itself.
RotateKernelArgs ArgsAt(Plane* dst, const Plane* src, const RECT* r, const BlitParam* p, int64_t u, int64_t v) {
  RotateKernelArgs a{};
  a.dst = GetPixelAddress(dst, 0, 0);
  a.dst_bytes = dst->depth / 8;
  a.dst_row_step = -dst->pitch;
  a.src = src;
  a.w = 1;
  a.h = 1;
  a.src_rect = r;
  a.u0 = u;
  a.v0 = v;
  a.du_dx = 65536;
  a.dv_dy = 65536;
  a.param = p;
  a.dst_palette = BlitPalette(dst);
  a.src_palette = BlitPalette(src);
  return a;
}

TEST_F(SmoothSamplingTest, WeightsAndEdgeTaps) {
  Plane* src = NewPlane(4, 4, 32);
  const RECT r{0, 0, 2, 2};
  struct Case {
    const char* what;
    uint32_t p00, p10, p01, p11;
    int64_t u, v;
    uint32_t want;
  };
  const Case cases[] = {
      {"far tap never reached fully", 0, 0, 0, 0x000000FF, 0xFF00, 0xFF00, 0x000000FD},
      {"fractions below 1/256 are dropped", 0x10, 0xF0, 0x10, 0xF0, 0x00FF, 0, 0x10},
      {"halfway between two taps", 0x00, 0xFF, 0x00, 0xFF, 0x8000, 0, 0x7F},
      {"last column interpolates vertically only", 0x00, 0x40, 0x00, 0xC0, (1 << 16) | 0x8000, 0x8000, 0x80},
      {"last row interpolates horizontally only", 0x00, 0x00, 0x40, 0xC0, 0x8000, (1 << 16) | 0x8000, 0x80},
      {"corner pixel does not interpolate", 0x00, 0x00, 0x00, 0x55, (1 << 16) | 0xC000, (1 << 16) | 0xC000, 0x55},
  };
  const BlitParam copy = Req(0);
  for (const Case& c : cases) {
    Put32(src, 0, 0, c.p00), Put32(src, 1, 0, c.p10), Put32(src, 0, 1, c.p01), Put32(src, 1, 1, c.p11);
    // Pixels outside the rectangle must never be read: fill them with a loud value.
    for (int i = 0; i < 4; ++i) Put32(src, 2, i, 0xFF), Put32(src, i, 2, 0xFF);
    Plane* dst = NewPlane(1, 1, 32);
    g_rotate_smooth_kernels[KernelColumn(4, 4)](ArgsAt(dst, src, &r, &copy, c.u, c.v));
    EXPECT_EQ(Get32(dst, 0, 0), c.want) << c.what;
    DeletePlane(dst);
  }
  DeletePlane(src);
}

TEST_F(SmoothSamplingTest, OddWidthsAverageNeighboursAndEvenSizesMatchNearest) {
  Plane* src = MakePlane(-1, 7, 4, 24, 3);
  Plane* dst = NewPlane(7, 4, 24);
  ASSERT_EQ(RotateBlitSmooth(dst, nullptr, src, nullptr, nullptr, nullptr, 0), 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 7; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        const int l = GetPixelAddress(src, x, y)[ch], r = GetPixelAddress(src, std::min(x + 1, 6), y)[ch];
        EXPECT_EQ(GetPixelAddress(dst, x, y)[ch], (l + r) / 2) << x << "," << y;
      }
  DeletePlane(src);
  DeletePlane(dst);
  // Even sizes: the same picture as the nearest blit under every bilinear row, except that a 16-bit
  // copy writes bit 15 as 0.
  for (int op : {0, 3, 5, 7, 9, 12, 13, 19, 25, 28}) {
    Plane* s = MakePlane(-1, 8, 6, 32, 4);
    Plane* a = MakePlane(-1, 8, 6, 32, 5);
    Plane* b = MakePlane(-1, 8, 6, 32, 5);
    const BlitParam p = Req(op, 1, 170, 60, 0, 0x00336699);
    ASSERT_EQ(RotateBlit(a, nullptr, s, nullptr, nullptr, &p, 0), 1);
    ASSERT_EQ(RotateBlitSmooth(b, nullptr, s, nullptr, nullptr, &p, 0), 1);
    EXPECT_EQ(Bytes(a), Bytes(b)) << op;
    for (Plane* q : {s, a, b}) DeletePlane(q);
  }
  Plane* s16 = NewPlane(2, 2, 16);
  for (int i = 0; i < 4; ++i) Store16(s16->bits + (i / 2) * s16->pitch + (i % 2) * 2, 0x801F);
  Plane* d16 = NewPlane(2, 2, 16);
  ASSERT_EQ(RotateBlitSmooth(d16, nullptr, s16, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(Load16(GetPixelAddress(d16, 1, 1)), 0x001Fu);
  ASSERT_EQ(RotateBlit(d16, nullptr, s16, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(Load16(GetPixelAddress(d16, 1, 1)), 0x801Fu);
  DeletePlane(s16);
  DeletePlane(d16);
}

// Keyed, channel and masked operations sample by nearest in the smooth blit too.
TEST_F(SmoothSamplingTest, NearestRowsDrawTheNearestPicture) {
  struct Case {
    BlitParam p;
    bool mask;
  };
  const Case cases[] = {{Req(1, 0, 0, 0, 0x00102030), false},
                        {Req(2, 0, 0, 0, 0x00102030), false},
                        {Req(22, 5), false},
                        {Req(23), false},
                        {Req(7, 0, 200), true},
                        {Req(11, 0, 90, 80), true}};
  for (const Case& c : cases) {
    Plane* s = MakePlane(-1, 9, 7, 32, 4);
    Plane* m = MakePlane(-1, 9, 7, 8, 6);
    Plane* a = MakePlane(-1, 12, 12, 32, 5);
    Plane* b = MakePlane(-1, 12, 12, 32, 5);
    const RECT dr{0, 1, 12, 11};
    ASSERT_EQ(RotateBlit(a, &dr, s, nullptr, c.mask ? m : nullptr, &c.p, 150), 1);
    ASSERT_EQ(RotateBlitSmooth(b, &dr, s, nullptr, c.mask ? m : nullptr, &c.p, 150), 1);
    EXPECT_EQ(Bytes(a), Bytes(b)) << int(c.p.op);
    for (Plane* q : {s, m, a, b}) DeletePlane(q);
  }
}

// Operations that lend a 32-bit source's alpha to a 32-bit destination leave the alpha alone from
// 16- and 24-bit sources; an 8-bit copy with color_mapping 0 never blends indices.
TEST_F(SmoothSamplingTest, AlphaOnlyFromThirtyTwoBitSourcesAndIndicesNeverBlend) {
  for (int op : {7, 10, 25, 26, 28})
    for (int sbits : {16, 24}) {
      Plane* s = MakePlane(-1, 7, 5, sbits, 8);
      Plane* d = MakePlane(-1, 9, 9, 32, 9);
      std::vector<uint8_t> alpha_before;
      for (int i = 3; i < d->pitch * d->height; i += 4) alpha_before.push_back(d->bits[i]);
      const BlitParam p = Req(op, 2, 255, 100, 0, 0x00445566);
      ASSERT_EQ(RotateBlitSmooth(d, nullptr, s, nullptr, nullptr, &p, 100), 1);
      std::vector<uint8_t> alpha_after;
      for (int i = 3; i < d->pitch * d->height; i += 4) alpha_after.push_back(d->bits[i]);
      EXPECT_EQ(alpha_before, alpha_after) << op << " from " << sbits;
      DeletePlane(s);
      DeletePlane(d);
    }
  Plane* s = MakePlane(-1, 7, 5, 8, 8);
  Plane* a = MakePlane(-1, 9, 9, 8, 9);
  Plane* b = MakePlane(-1, 9, 9, 8, 9);
  ASSERT_EQ(RotateBlit(a, nullptr, s, nullptr, nullptr, nullptr, 99), 1);
  ASSERT_EQ(RotateBlitSmooth(b, nullptr, s, nullptr, nullptr, nullptr, 99), 1);
  EXPECT_EQ(Bytes(a), Bytes(b));
  for (Plane* q : {s, a, b}) DeletePlane(q);
}

// Mono from 16 bits onto 8 with color_mapping 0: two neighbouring indices 10 and 20 halfway give
// index 15 to tint; with color_mapping set, their palette colours are blended instead.
TEST_F(SmoothSamplingTest, MonoSixteenToEightBlendsIndicesAsNumbersWithoutMapping) {
  Plane* src = NewPlane(2, 1, 16);
  Store16(GetPixelAddress(src, 0, 0), 0xFF00 | 10);
  Store16(GetPixelAddress(src, 1, 0), 0xFF00 | 20);
  const RECT r{0, 0, 2, 1};
  const BlitParam p = Req(25, 0, 255, 0);  // level2 0: pure grey, no tint
  Plane* dst = NewPlane(1, 1, 8);
  g_rotate_smooth_kernels[25 * 16 + KernelColumn(2, 1)](ArgsAt(dst, src, &r, &p, 0x8000, 0));
  EXPECT_EQ(*GetPixelAddress(dst, 0, 0), 15);
  g_blit_color_mapping = 1;
  const RGBQUAD* pal = BlitPalette(src);
  ref::C c0 = ref::Pal(pal, 10), c1 = ref::Pal(pal, 20), mid;
  for (int i = 0; i < 3; ++i) mid.v[i] = (c0.v[i] + c1.v[i]) / 2;
  const int grey = (19595 * mid.v[2] + 38470 * mid.v[1] + 7471 * mid.v[0]) >> 16;
  g_rotate_smooth_kernels[25 * 16 + KernelColumn(2, 1)](ArgsAt(dst, src, &r, &p, 0x8000, 0));
  EXPECT_EQ(*GetPixelAddress(dst, 0, 0), g_color_map[ref::Pack(ref::C{{grey, grey, grey}})]);
  DeletePlane(src);
  DeletePlane(dst);
}

}  // namespace
