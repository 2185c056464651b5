// The vector row routines of the 32-bit stretch kernels (source-alpha over-composite and sampled
// copies) against the scalar reference: every pair of alphas, every row width around the vector
// widths, groups of untouched and fully opaque pixels, misaligned rows, scaled and mirrored rows,
// and the same bytes at every SIMD level.
#include "blit_test_support.h"
#include "graphics/blit/rows/blit_rows.h"
#include "platform/cpu.h"

namespace {

class RowSimdTest : public BlitTest {
 protected:
  void TearDown() override {
    SetBlitSimdLevel(BestBlitSimdLevel());
    BlitTest::TearDown();
  }
  // The SIMD levels this processor can run from SSE2 up (below it the portable rows are those the
  // reference is checked against); each test selects them with UseLevel.
  static std::vector<int> Levels() {
    std::vector<int> levels;
    for (int level = static_cast<int>(BlitSimdLevel::kSse2); level <= static_cast<int>(BestBlitSimdLevel()); ++level)
      levels.push_back(level);
    return levels;
  }
  static void UseLevel(int level) { SetBlitSimdLevel(static_cast<BlitSimdLevel>(level)); }
};

void SetPixel(Plane* p, int x, int y, int b, int g, int r, int a) {
  uint8_t* px = GetPixelAddress(p, x, y);
  px[0] = static_cast<uint8_t>(b);
  px[1] = static_cast<uint8_t>(g);
  px[2] = static_cast<uint8_t>(r);
  px[3] = static_cast<uint8_t>(a);
}

// Row 7 applied by the reference to the whole of dst (same-size, unmirrored).
void ReferenceSourceAlpha(const Plane* src, Plane* dst, int dx, uint8_t level) {
  ref::Call call{7, BlitParam{kBlitSourceAlpha, 0, level, 0, 0, 0}, nullptr, nullptr, nullptr, false};
  for (int y = 0; y < src->height; ++y)
    for (int x = 0; x < src->width; ++x)
      ref::Pixel(call, 4, dst->depth / 8, GetPixelAddress(src, x, y), GetPixelAddress(dst, x + dx, y), 0);
}

// Pictures of 256 x 256 pixels composited source-alpha onto a 32-bit page, each in several
// variants and at several levels, at every SIMD level, against the reference.
struct OverPicture {
  const char* name;
  int variants;
  std::vector<uint8_t> levels;
  // Source and page pixel (x, y) of a variant, as b, g, r, a.
  void (*fill)(int variant, int x, int y, int* src, int* dst);
};

// Alpha pairs from the ends and the middle of their range.
struct AlphaPair {
  int a, da;
};
constexpr AlphaPair kPairs[] = {{1, 0},     {1, 1},     {1, 254}, {254, 1}, {254, 254}, {128, 0},
                                {128, 128}, {127, 255}, {3, 200}, {200, 3}, {0, 77},    {255, 77}};
constexpr int kPairCount = sizeof(kPairs) / sizeof(kPairs[0]);

void Set4(int* px, int b, int g, int r, int a) {
  px[0] = b;
  px[1] = g;
  px[2] = r;
  px[3] = a;
}

const OverPicture kOverPictures[] = {
    // Every (source alpha, destination alpha) pair meets every column of a 256-wide row, with
    // colours that differ per channel, so every weight of the table is used with many channel
    // values; then the same over an opaque page (the shortcut for runs of opaque destination pixels).
    {"every alpha pair",
     512,
     {255},
     [](int v, int x, int y, int* src, int* dst) {
       const int a = v % 256, opaque = v / 256;
       Set4(src, x, 255 - x, (x * 37 + a) & 255, (a + x) & 255);
       Set4(dst, (y * 11 + x) & 255, x ^ y, 255 - y, opaque ? 255 : (y + 3 * x) & 255);
     }},
    // Every (source, destination) byte pair on every channel under weights from the ends and the
    // middle of their range: each row holds one destination byte, each column one source byte, and
    // the alpha pair changes every 16 columns, so each vector step mixes pairs (and one pair with an
    // opaque page takes the opaque shortcut whole).
    {"every byte pair",
     2 * kPairCount,
     {255},
     [](int v, int x, int y, int* src, int* dst) {
       const int shift = v / 2, opaque = v % 2;
       const AlphaPair& p = kPairs[(x / 16 + shift) % kPairCount];
       Set4(src, x, 255 - x, x ^ 0x5a, p.a);
       Set4(dst, y, y ^ 0xa5, 255 - y, opaque ? 255 : p.da);
     }},
    // Over an opaque page the vector rows blend each channel in 16-bit lanes and put the pixels with
    // a = 0 or a = 255 back whole afterwards; below the full level a is worked out from the alpha
    // first. Every (source, page) byte pair on every channel, at levels below 255, under alphas that
    // run through all 256 values along each row and down each column and change from pixel to
    // pixel, so that each vector step mixes untouched and blended pixels.
    {"every byte pair over an opaque page",
     4,
     {254, 128, 2},
     [](int shift, int x, int y, int* src, int* dst) {
       Set4(src, x, 255 - x, x ^ 0x5a, (x * 5 + y + 64 * shift) & 255);
       Set4(dst, y, y ^ 0xa5, 255 - y, 255);
     }},
};

TEST_F(RowSimdTest, OverCompositePicturesMatchTheReference) {
  Plane* src = NewPlane(256, 256, 32);
  Plane* page = NewPlane(256, 256, 32);
  Plane* dst = NewPlane(256, 256, 32);
  Plane* want = NewPlane(256, 256, 32);
  const size_t bytes = static_cast<size_t>(dst->pitch) * 256;
  // Each picture and its reference once; every SIMD level draws it.
  for (const OverPicture& pic : kOverPictures)
    for (uint8_t lv : pic.levels)
      for (int v = 0; v < pic.variants; ++v) {
        for (int y = 0; y < 256; ++y)
          for (int x = 0; x < 256; ++x) {
            int s4[4], d4[4];
            pic.fill(v, x, y, s4, d4);
            SetPixel(src, x, y, s4[0], s4[1], s4[2], s4[3]);
            SetPixel(page, x, y, d4[0], d4[1], d4[2], d4[3]);
          }
        std::memcpy(want->bits, page->bits, bytes);
        ReferenceSourceAlpha(src, want, 0, lv);
        const BlitParam p{kBlitSourceAlpha, 0, lv, 0, 0, 0};
        for (int level : Levels()) {
          UseLevel(level);
          std::memcpy(dst->bits, page->bits, bytes);
          ASSERT_EQ(StretchBlit(dst, nullptr, src, nullptr, nullptr, &p), 1);
          ASSERT_EQ(std::memcmp(dst->bits, want->bits, bytes), 0)
              << pic.name << " variant " << v << " level " << int{lv} << " simd " << level;
        }
      }
  for (Plane* pl : {src, page, dst, want}) DeletePlane(pl);
}

// The vector rows work each pixel's reciprocal out instead of reading it: at every SIMD level it must
// equal the exact quotient for every u from 255 to 255 * 255 (every u = (255 - dA) * a + 255 * dA
// with a from 1 to 254 lies there), so every weight, and with it every output byte, is the scalar
// rule's.
TEST_F(RowSimdTest, ComputedReciprocalIsExactForEveryDenominator) {
  struct Routine {
    const char* name;
    bool present;
    uint32_t width;
    void (*fn)(const uint32_t* u, uint32_t* q);
  };
  const Routine kRoutines[] = {
      {"AVX2", CpuHasAvx2(), 8, [](const uint32_t* u, uint32_t* q) { Avx2OverReciprocal(u, q); }},
      {"AVX-512", CpuHasAvx512Ifma(), 16, [](const uint32_t* u, uint32_t* q) { Avx512OverReciprocal(u, q); }},
  };
  for (const Routine& r : kRoutines) {
    if (!r.present) continue;
    for (uint32_t u0 = 255; u0 <= 255 * 255; u0 += r.width) {
      uint32_t u[16], q[16];
      for (uint32_t k = 0; k < r.width; ++k) u[k] = std::min<uint32_t>(u0 + k, 255 * 255);
      r.fn(u, q);
      for (uint32_t k = 0; k < r.width; ++k) ASSERT_EQ(q[k], 0xFFFFFFFFu / u[k]) << r.name << " u " << u[k];
    }
  }
}

// Widths around the vector widths (4, 8 and 16), rows that start off any alignment, and groups that
// take the shortcuts (all untouched, all whole copies) next to groups that blend.
TEST_F(RowSimdTest, RowWidthsAlignmentAndGroupShapesMatchTheReference) {
  struct Shape {
    const char* name;
    int (*alpha)(int x, uint32_t noise);
    int (*dst_alpha)(int x, uint32_t noise);
  };
  const Shape kShapes[] = {
      {"noise", [](int, uint32_t n) { return static_cast<int>(n & 255); },
       [](int, uint32_t n) { return static_cast<int>(n >> 8 & 255); }},
      {"clear runs", [](int x, uint32_t n) { return x / 8 % 2 ? static_cast<int>(n & 255) : 0; },
       [](int, uint32_t n) { return static_cast<int>(n >> 8 & 255); }},
      {"opaque runs", [](int x, uint32_t n) { return x / 4 % 2 ? 255 : static_cast<int>(n & 255); },
       [](int, uint32_t) { return 255; }},
      {"all extremes", [](int x, uint32_t) { return x / 4 % 3 == 0 ? 0 : 255; },
       [](int x, uint32_t) { return x % 5 * 60; }},
      {"transparent page", [](int, uint32_t n) { return static_cast<int>(n & 255); }, [](int, uint32_t) { return 0; }},
  };
  const uint8_t kLevels[] = {255, 128, 1};
  for (int level : Levels()) {
    UseLevel(level);
    for (int depth : {32, 24})
      for (const Shape& shape : kShapes)
        for (uint8_t lv : kLevels)
          for (int w = 1; w <= 35; ++w)
            for (int dx = 0; dx < 4; ++dx) {
              Plane* src = MakePlane(-1, w, 3, 32, static_cast<uint32_t>(w * 7 + dx));
              Plane* dst = MakePlane(-1, w + 4, 3, depth, static_cast<uint32_t>(w * 13 + dx));
              test_support::TestRandom rnd(static_cast<uint32_t>(w * 31 + dx));
              for (int y = 0; y < 3; ++y)
                for (int x = 0; x < w; ++x) {
                  const uint32_t n = rnd.Byte() | rnd.Byte() << 8;
                  GetPixelAddress(src, x, y)[3] = static_cast<uint8_t>(shape.alpha(x, n));
                  if (depth == 32) GetPixelAddress(dst, x + dx, y)[3] = static_cast<uint8_t>(shape.dst_alpha(x, n));
                }
              Plane* want = NewPlane(w + 4, 3, depth);
              std::memcpy(want->bits, dst->bits, static_cast<size_t>(dst->pitch) * 3);
              ReferenceSourceAlpha(src, want, dx, lv);
              const RECT dr{dx, 0, dx + w, 3};
              BlitParam p{kBlitSourceAlpha, 0, lv, 0, 0, 0};
              ASSERT_EQ(StretchBlit(dst, &dr, src, nullptr, nullptr, &p), 1);
              ASSERT_EQ(Bytes(dst), Bytes(want)) << depth << " bits, " << shape.name << " level " << int{lv}
                                                 << " width " << w << " at " << dx << " simd " << level;
              DeletePlane(src);
              DeletePlane(dst);
              DeletePlane(want);
            }
  }
}

// Alpha between equal depths runs as one byte loop over the row: every width around the vector
// widths must still give each pixel the per-channel mix (a 32-bit pixel's fourth byte included).
TEST_F(RowSimdTest, AlphaRowsMatchTheReferenceAtEveryWidth) {
  for (int depth : {24, 32})
    for (uint8_t lv : {uint8_t{1}, uint8_t{128}, uint8_t{254}})
      for (int w = 1; w <= 40; ++w) {
        Plane* src = MakePlane(-1, w, 2, depth, static_cast<uint32_t>(w + depth));
        Plane* dst = MakePlane(-1, w, 2, depth, static_cast<uint32_t>(w * 5 + lv));
        Plane* want = NewPlane(w, 2, depth);
        std::memcpy(want->bits, dst->bits, static_cast<size_t>(dst->pitch) * 2);
        ref::Call call{kBlitAlpha, BlitParam{kBlitAlpha, 0, lv, 0, 0, 0}, nullptr, nullptr, nullptr, false};
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < w; ++x)
            ref::Pixel(call, depth / 8, depth / 8, GetPixelAddress(src, x, y), GetPixelAddress(want, x, y), 0);
        BlitParam p{kBlitAlpha, 0, lv, 0, 0, 0};
        ASSERT_EQ(StretchBlit(dst, nullptr, src, nullptr, nullptr, &p), 1);
        ASSERT_EQ(Bytes(dst), Bytes(want)) << depth << " bits, level " << int{lv} << ", width " << w;
        DeletePlane(src);
        DeletePlane(dst);
        DeletePlane(want);
      }
}

// Add and Subtract at any level, And, Or and Xor at full level between 32-bit planes run as byte
// rows, sixteen bytes a step, and the soft rule four pixels a step: every width around the step,
// the tail included, must give each byte (alpha too) what the per-pixel reference gives, at every
// SIMD level and in plain C++.
TEST_F(RowSimdTest, ArithmeticAndSoftRuleRowsMatchTheReferenceAtEveryWidthAndLevel) {
  struct Op {
    uint8_t op;
    std::vector<std::pair<uint8_t, uint8_t>> levels;  // level, level2
  };
  const Op ops[] = {{kBlitAdd, {{1, 0}, {6, 0}, {127, 0}, {128, 0}, {200, 0}, {254, 0}, {255, 0}}},
                    {kBlitSubtract, {{1, 0}, {6, 0}, {127, 0}, {128, 0}, {200, 0}, {254, 0}, {255, 0}}},
                    {kBlitAnd, {{255, 0}}},
                    {kBlitOr, {{255, 0}}},
                    {kBlitXor, {{255, 0}}},
                    // Thresholds and soft edges: all weights between 0 and 256 are met over noise.
                    {kBlitRuleSoft, {{96, 64}, {1, 1}, {1, 255}, {128, 0}, {200, 40}, {255, 0}}}};
  std::vector<int> simd{static_cast<int>(BlitSimdLevel::kPortable)};
  for (int level : Levels()) simd.push_back(level);
  for (int level : simd) {
    UseLevel(level);
    for (const Op& o : ops)
      for (auto [lv, lv2] : o.levels)
        for (int w = 1; w <= 21; ++w) {
          Plane* src = MakePlane(-1, w, 2, 32, static_cast<uint32_t>(w * 3 + o.op));
          Plane* dst = MakePlane(-1, w, 2, 32, static_cast<uint32_t>(w * 7 + lv));
          Plane* want = NewPlane(w, 2, 32);
          std::memcpy(want->bits, dst->bits, static_cast<size_t>(dst->pitch) * 2);
          const BlitParam p{o.op, 0, lv, lv2, 0, 0};
          ref::Call call{o.op, p, nullptr, nullptr, nullptr, false};
          for (int y = 0; y < 2; ++y)
            for (int x = 0; x < w; ++x)
              ref::Pixel(call, 4, 4, GetPixelAddress(src, x, y), GetPixelAddress(want, x, y), 0);
          g_plane_table[1].plane = dst;
          g_plane_table[2].plane = src;
          ASSERT_EQ(CopyPlane(1, 0, 0, 2, nullptr, &p), 1);
          g_plane_table[1].plane = g_plane_table[2].plane = nullptr;
          ASSERT_EQ(Bytes(dst), Bytes(want)) << "SIMD level " << level << ", op " << int{o.op} << ", level "
                                             << int{lv} << "/" << int{lv2} << ", width " << w;
          DeletePlane(src);
          DeletePlane(dst);
          DeletePlane(want);
        }
  }
}

// The blend-table rows between 24 and 32-bit planes look a run of up to 64 pixels up, then mix it
// (overlay-alpha onto 24 bits in vector steps of 8 or 16 pixels first): widths on both sides of the
// run length and the steps must match the per-pixel reference at every SIMD level.
TEST_F(RowSimdTest, BlendTableRowsMatchTheReferenceAcrossRuns) {
  struct Mode {
    uint8_t op;
    int row;
    const uint8_t* table;
  };
  const ref::BlendTables& t = ref::Tables();
  const Mode kModes[] = {{kBlitOverlay, 27, t.overlay},
                         {kBlitOverlayAlpha, 28, t.overlay},
                         {kBlitHardLight, 27, t.hard_light},
                         {kBlitDodgeAlpha, 28, t.dodge}};
  for (int level : Levels()) {
    UseLevel(level);
    for (const Mode& m : kModes)
      for (int sd : {24, 32})
        for (int dd : {24, 32})
          for (int w : {1, 5, 9, 10, 15, 16, 17, 18, 26, 33, 34, 63, 64, 65, 131})
            for (uint8_t lv : {uint8_t{255}, uint8_t{77}}) {
              Plane* src = MakePlane(-1, w, 2, sd, static_cast<uint32_t>(w + sd + m.op));
              Plane* dst = MakePlane(-1, w, 2, dd, static_cast<uint32_t>(w * 3 + dd + lv));
              Plane* want = NewPlane(w, 2, dd);
              std::memcpy(want->bits, dst->bits, static_cast<size_t>(dst->pitch) * 2);
              const BlitParam p{m.op, 0, lv, 0, 0, 0};
              ref::Call call{m.row, p, m.table, nullptr, nullptr, false};
              for (int y = 0; y < 2; ++y)
                for (int x = 0; x < w; ++x)
                  ref::Pixel(call, sd / 8, dd / 8, GetPixelAddress(src, x, y), GetPixelAddress(want, x, y), 0);
              ASSERT_EQ(StretchBlit(dst, nullptr, src, nullptr, nullptr, &p), 1);
              ASSERT_EQ(Bytes(dst), Bytes(want)) << "op " << int{m.op} << " " << sd << ">" << dd << " width " << w
                                                 << " level " << int{lv} << " simd " << level;
              DeletePlane(src);
              DeletePlane(dst);
              DeletePlane(want);
            }
  }
}

// Overlay-alpha onto 24 bits works the table's values out on AVX2: every (source, page) byte pair
// meets on each channel (a 256 x 256 picture, the channels in different orders), under alphas that
// vary along the row and the levels that change the weights, at every SIMD level.
TEST_F(RowSimdTest, OverlayAlphaOnto24BitsMatchesTheTableForEveryBytePair) {
  Plane* src = NewPlane(256, 256, 32);
  Plane* dst = NewPlane(256, 256, 24);
  Plane* want = NewPlane(256, 256, 24);
  for (int level : Levels()) {
    UseLevel(level);
    for (uint8_t lv : {uint8_t{255}, uint8_t{200}, uint8_t{1}})
      for (int shift = 0; shift < 2; ++shift) {
        for (int y = 0; y < 256; ++y)
          for (int x = 0; x < 256; ++x) {
            SetPixel(src, x, y, x, 255 - x, x ^ y, (x * 7 + y * 3 + shift * 128) & 255);
            uint8_t* px = GetPixelAddress(dst, x, y);
            px[0] = static_cast<uint8_t>(y);
            px[1] = static_cast<uint8_t>(y ^ 0x5a);
            px[2] = static_cast<uint8_t>(255 - x);
          }
        std::memcpy(want->bits, dst->bits, static_cast<size_t>(dst->pitch) * 256);
        const BlitParam p{kBlitOverlayAlpha, 0, lv, 0, 0, 0};
        ref::Call call{28, p, ref::Tables().overlay, nullptr, nullptr, false};
        for (int y = 0; y < 256; ++y)
          for (int x = 0; x < 256; ++x)
            ref::Pixel(call, 4, 3, GetPixelAddress(src, x, y), GetPixelAddress(want, x, y), 0);
        ASSERT_EQ(StretchBlit(dst, nullptr, src, nullptr, nullptr, &p), 1);
        ASSERT_EQ(Bytes(dst), Bytes(want)) << "level " << int{lv} << " shift " << shift << " simd " << level;
      }
  }
  DeletePlane(src);
  DeletePlane(dst);
  DeletePlane(want);
}

// Same-size SourceAlpha from 32 onto 24 bits with [System] MMX on runs the blitter rule,
// k = alpha * (level + (level >> 7)) >> 8, on the calling thread: every width around the vector
// steps (4 and 8 pixels, which also need room for their 16-byte loads) at every SIMD level.
TEST_F(RowSimdTest, BlitterRuleSourceAlphaOnto24BitsMatchesAtEveryWidth) {
  for (int level : Levels()) {
    UseLevel(level);
    for (uint8_t lv : {uint8_t{255}, uint8_t{128}, uint8_t{3}})
      for (int w = 1; w <= 40; ++w) {
        BlitTest::SetUp();  // fresh planes; the saved SIMD levels stay as they were
        g_mmx = 1;
        Plane* src = MakePlane(2, w, 2, 32, static_cast<uint32_t>(w * 3 + lv));
        Plane* dst = MakePlane(1, w, 2, 24, static_cast<uint32_t>(w * 7 + lv));
        std::vector<uint8_t> want = Bytes(dst);
        const int lw = lv + (lv >> 7);
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < w; ++x) {
            const uint8_t* sp = GetPixelAddress(src, x, y);
            uint8_t* wp = want.data() + (GetPixelAddress(dst, x, y) - dst->bits);
            const int k = sp[3] * lw >> 8;
            for (int i = 0; i < 3; ++i) wp[i] = static_cast<uint8_t>(ref::Mix(wp[i], sp[i], k));
          }
        BlitParam p{kBlitSourceAlpha, 0, lv, 0, 0, 0};
        ASSERT_EQ(CopyPlane(1, 0, 0, 2, nullptr, &p), 1);
        ASSERT_EQ(Bytes(dst), want) << "level " << int{lv} << ", width " << w << ", simd " << level;
      }
  }
}

// Scaled rows sample first, then copy or composite: every destination pixel must be the reference
// applied to the source pixel its column samples, in both directions and at every SIMD level.
// Rows wider than the sampling run (512 pixels) or the tint run (256) cross their boundaries.
TEST_F(RowSimdTest, ScaledAndMirroredRowsMatchTheSampledReference) {
  struct Scale {
    int sw, dw;
  };
  const Scale kScales[] = {{5, 10}, {20, 10}, {9, 6}, {640, 1100}, {1100, 703}, {7, 3}, {300, 300}, {13, 13}};
  for (int level : Levels()) {
    UseLevel(level);
    for (const Scale& sc : kScales)
      for (uint8_t op : {kBlitCopy, kBlitAlpha, kBlitSourceAlpha, kBlitTintSourceAlpha})
        for (int depth : {32, 24})
          for (bool mirror : {false, true}) {
            Plane* src = MakePlane(-1, sc.sw, 2, 32, static_cast<uint32_t>(sc.sw + op));
            Plane* dst = MakePlane(-1, sc.dw, 2, depth, static_cast<uint32_t>(sc.dw * 3 + op));
            Plane* want = NewPlane(sc.dw, 2, depth);
            std::memcpy(want->bits, dst->bits, static_cast<size_t>(dst->pitch) * 2);
            const uint64_t step = (static_cast<uint64_t>(sc.sw) << 32) / static_cast<uint64_t>(sc.dw);
            const BlitParam p{op, 0, 200, 90, 0, 0x00306090};
            ref::Call call{op, p, nullptr, nullptr, nullptr, false};
            for (int y = 0; y < 2; ++y)
              for (int i = 0; i < sc.dw; ++i) {
                const int sx = static_cast<int>((static_cast<uint64_t>(i) * step) >> 32);
                const int x = mirror ? sc.dw - 1 - i : i;
                ref::Pixel(call, 4, depth / 8, GetPixelAddress(src, sx, y), GetPixelAddress(want, x, y), 0);
              }
            const RECT dr = mirror ? RECT{sc.dw, 0, 0, 2} : RECT{0, 0, sc.dw, 2};
            ASSERT_EQ(StretchBlit(dst, &dr, src, nullptr, nullptr, &p), 1);
            ASSERT_EQ(Bytes(dst), Bytes(want)) << "op " << int{op} << " onto " << depth << " bits, " << sc.sw << "->"
                                               << sc.dw << " mirror " << mirror << " simd " << level;
            DeletePlane(src);
            DeletePlane(dst);
            DeletePlane(want);
          }
  }
}

}  // namespace
