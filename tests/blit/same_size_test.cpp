// gcopy's same-size drivers against a scalar reference written from each operation's rules (which
// differ from the stretch kernels'), worked examples of the alpha copies, the routing table, and
// the blitter-class paths under [System] MMX.
#include <algorithm>

#include "blit_test_support.h"

extern const int32_t g_same_size_op_class[37];
extern const uint8_t g_same_size_support[11][16];

namespace {

using SameSizeTest = BlitTest;
using ref::FloorDiv;
using ref::SetWord;
using ref::Word;

struct F5 {
  int v[3];
};
F5 Split(int w) { return F5{{w & 31, w >> 5 & 31, w >> 10 & 31}}; }
int Join(const F5& f) { return f.v[2] << 10 | f.v[1] << 5 | f.v[0]; }
int Mix(int x, int y, int k) { return x + FloorDiv((y - x) * k, 256); }
int Widen(int v) { return v << 3 | v >> 2; }
uint32_t Rgb(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16; }

struct Ctx {
  BlitParam p;
  bool mmx;
  const RGBQUAD* spal;
};

// ---- The alpha copies (operations 7 to 9), as their definitions state them ----

// What a weight rule does with a pixel: leaves it, takes the other colour whole, or mixes by k.
struct Weight {
  enum Kind { kLeave, kWhole, kMix } kind;
  int k;
};
constexpr Weight kLeave{Weight::kLeave, 0}, kWhole{Weight::kWhole, 0};
Weight MixBy(int k) { return Weight{Weight::kMix, k}; }

// SourceAlpha, a the source's alpha (or the mask byte): alpha 0 never draws; level 255 copies an
// opaque pixel and mixes the others by a + 1; lower levels mix by (a + 1) x (level + 1) / 256.
Weight SourceAlphaRule(int a, int level) {
  if (a == 0) return kLeave;
  if (level == 255) return a == 255 ? kWhole : MixBy(a + 1);
  return MixBy((a + 1) * (level + 1) / 256);
}

// DestAlpha, t the destination's alpha: a transparent pixel takes the source whole; level 255
// keeps an opaque one and mixes the others by t + 1; lower levels mix by (t + 1) x l / 256, where
// l is level + 1 (level itself from 16 onto 24 bits).
Weight DestAlphaRule(int t, int level, int l) {
  if (t == 0) return kWhole;
  if (level == 255) return t == 255 ? kLeave : MixBy(t + 1);
  return MixBy((t + 1) * l / 256);
}

// BothAlpha: the both-alpha entry of the destination's alpha and the source's transparency;
// 0 takes the source whole, 255 keeps the pixel, others mix by the entry + 1.
Weight BothAlphaRule(int source_alpha, int dest_alpha) {
  const int t = ref::BothAlpha(dest_alpha, 255 - source_alpha);
  if (t == 0) return kWhole;
  if (t == 255) return kLeave;
  return MixBy(t + 1);
}

// A colour in the precision these copies mix it: the three 5-bit fields of an X1R5G5B5 word where
// both colours are words (a 16-bit pixel, or the colour part of a 24-bit pixel that carries alpha),
// bytes B, G, R otherwise.
F5 Channels(const uint8_t* p, bool words) { return words ? Split(Word(p)) : F5{{p[0], p[1], p[2]}}; }
void Store(uint8_t* p, const F5& c, bool words) {
  if (words) {
    SetWord(p, Join(c));  // bit 15 written as 0
    return;
  }
  for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(c.v[i]);
}

// Applies a weight to destination pixel d: a whole colour is the source's (a word copied as
// stored); a mix moves `from` toward `to` by k / 256 channel by channel.
void Apply(const Weight& w, bool words, const uint8_t* s, const uint8_t* from, const uint8_t* to, uint8_t* d) {
  if (w.kind == Weight::kLeave) return;
  if (w.kind == Weight::kWhole) {
    std::memcpy(d, s, words ? 2 : 3);
    return;
  }
  F5 x = Channels(from, words);
  const F5 y = Channels(to, words);
  for (int i = 0; i < 3; ++i) x.v[i] = Mix(x.v[i], y.v[i], w.k);
  Store(d, x, words);
}

// One pixel of an alpha copy from S to D bytes a pixel; m is the mask byte or -1.
void AlphaPixel(const Ctx& c, int S, int D, const uint8_t* s, uint8_t* d, int m) {
  const int op = c.p.op, level = c.p.level;
  const bool masked = m >= 0;
  // Which planes carry alpha (their last byte): the source of SourceAlpha without a mask, the
  // destination of DestAlpha, both for BothAlpha.
  const bool source_alpha = (op == 7 && !masked) || op == 9, dest_alpha = op == 8 || op == 9;
  const bool words = S == 2 || (S == 3 && source_alpha);
  if (words != (D == 2 || (D == 3 && dest_alpha))) ADD_FAILURE() << "a pair of a word and bytes";
  if (op == 7 && c.mmx && masked && level == 255 && S == D) {
    // The row blitter's masked blend: weight m + (m >> 7); 5-bit fields are widened to 8 bits by
    // replication, mixed, and narrowed again.
    const int w = m + (m >> 7);
    F5 x = Channels(d, words);
    const F5 y = Channels(s, words);
    for (int i = 0; i < 3; ++i) x.v[i] = words ? Mix(Widen(x.v[i]), Widen(y.v[i]), w) >> 3 : Mix(x.v[i], y.v[i], w);
    Store(d, x, words);
    return;
  }
  if (op == 7 && c.mmx && !masked && S == 4 && D == 3) {
    // The MMX routine: weight a x (level + (level >> 7)) / 256, every pixel mixed.
    Apply(MixBy(s[3] * (level + (level >> 7)) / 256), false, s, d, s, d);
    return;
  }
  switch (op) {
    case 7: Apply(SourceAlphaRule(masked ? m : s[S - 1], level), words, s, d, s, d); return;
    case 8: Apply(DestAlphaRule(d[D - 1], level, S == 2 && D == 3 ? level : level + 1), words, s, s, d, d); return;
    default: Apply(BothAlphaRule(s[S - 1], d[D - 1]), words, s, s, d, d); return;
  }
}

void Pixel(const Ctx& c, int S, int D, const uint8_t* s, uint8_t* d, int m) {
  const BlitParam& p = c.p;
  const int op = p.op, L = p.level;
  const uint32_t key_rgb = ColorToRgb(p.key_color) & 0xffffff;
  const int key555 = static_cast<int>((key_rgb >> 19 & 31) << 10 | (key_rgb >> 11 & 31) << 5 | (key_rgb >> 3 & 31));
  const uint32_t key_index = ColorToIndex(p.key_color) & 0xff;
  auto src_key_hit = [&] {
    if (S == 1) return s[0] == key_index;
    if (S == 2) return c.mmx && (op == 4) && S == D ? Word(s) == key555 : (Word(s) & 0x7fff) == key555;
    return Rgb(s) == key_rgb;
  };
  auto src_bgr = [&](int i) { return S == 1 ? (&c.spal[s[0]].rgbBlue)[i] : s[i]; };
  switch (op) {
    case 1:
    case 2: {
      bool write;
      if (op == 1) write = !src_key_hit();
      else if (S == 4 && D == 4) write = (Rgb(d) != key_rgb);
      else if (S == 2 && D == 2) write = (Word(d) & 0x7fff) != key555;
      else if (D == 1) write = d[0] == key_index;
      else write = Rgb(d) == key_rgb;
      if (!write) return;
      if (S == D && S != 3) std::memcpy(d, s, S);
      else {
        for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>(src_bgr(i));
        if (S == 3 && D == 4) d[3] = 255;
      }
      return;
    }
    case 3:
    case 4: {
      if (op == 4 && src_key_hit()) return;
      if (c.mmx && S == D) {
        const int W = L + (L >> 7);
        if (S == 2) {
          F5 a = Split(Word(d)), b = Split(Word(s));
          for (int i = 0; i < 3; ++i) a.v[i] = Mix(Widen(a.v[i]), Widen(b.v[i]), W) >> 3;
          SetWord(d, Join(a));
        } else {
          for (int i = 0; i < S; ++i) d[i] = static_cast<uint8_t>(Mix(d[i], s[i], W));
        }
        return;
      }
      const int w = L + 1;
      if (S == 4 && D == 4) {
        for (int i = 0; i < 4; ++i) d[i] = static_cast<uint8_t>(d[i] * (256 - w) / 256 + s[i] * w / 256);
      } else if (S == 2) {
        const int w5 = w >> 3;
        F5 a = Split(Word(d)), b = Split(Word(s));
        for (int i = 0; i < 3; ++i) a.v[i] = a.v[i] * (32 - w5) / 32 + b.v[i] * w5 / 32;
        SetWord(d, Join(a));
      } else {
        for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>((d[i] * (256 - w) + src_bgr(i) * w) >> 8);
      }
      return;
    }
    case 5:
    case 6: {
      if (op == 6 && src_key_hit()) return;
      const uint32_t col = ColorToRgb(p.color);
      const int cc[4] = {int(col & 255), int(col >> 8 & 255), int(col >> 16 & 255), int(col >> 24)};
      const int L2 = p.level2;
      if (c.mmx && op == 5 && S == D) {
        const int W = L2 + (L2 >> 7);
        if (S == 2) {
          F5 a = Split(Word(s));
          for (int i = 0; i < 3; ++i) a.v[i] = ((Widen(a.v[i]) * (256 - W) + cc[i] * W) >> 8) >> 3;
          SetWord(d, Join(a));
        } else {
          for (int i = 0; i < S; ++i) d[i] = static_cast<uint8_t>((s[i] * (256 - W) + cc[i] * W) >> 8);
        }
        return;
      }
      const int w = L2 + 1;
      if (S == 4 && D == 4) {
        for (int i = 0; i < 4; ++i) d[i] = static_cast<uint8_t>((s[i] * (256 - w) + cc[i] * w) >> 8);
      } else if (S == 2) {
        const int w5 = w >> 3;
        F5 a = Split(Word(s));
        for (int i = 0; i < 3; ++i) a.v[i] = (a.v[i] * (32 - w5) + (cc[i] >> 3) * w5) >> 5;
        SetWord(d, Join(a));
      } else {
        for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>((src_bgr(i) * (256 - w) + cc[i] * w) >> 8);
      }
      return;
    }
    case 7:
    case 8:
    case 9: AlphaPixel(c, S, D, s, d, m); return;
    case 11:
    case 12: {
      const bool masked = m >= 0;
      const int v = masked ? m : s[S - 1];
      int r;
      if (op == 11) r = (v >= L && v <= L + p.level2) ? 255 : 0;
      else if (v < L) r = 255;
      else if (v >= L + p.level2) r = 0;
      else r = 255 - FloorDiv(255 * (v - L), p.level2);
      if (r == 0) return;
      if (op == 11 && masked) {
        std::memcpy(d, s, S);
        return;
      }
      if (D == 2) {
        if (r == 255) SetWord(d, Word(s));
        else {
          F5 x = Split(Word(d)), y = Split(Word(s));
          for (int i = 0; i < 3; ++i) x.v[i] = Mix(x.v[i], y.v[i], r + 1);
          SetWord(d, Join(x));
        }
      } else {
        for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>(r == 255 ? s[i] : Mix(d[i], s[i], r + 1));
      }
      return;
    }
    default: {  // 13..18
      const int mode = op - 13;
      const uint8_t* mul = ref::Tables().multiply;
      const bool exact = L == 255;
      const int k = L + 1;
      auto bit = [&](int a, int b) { return mode == 3 ? (a & b) : mode == 4 ? (a | b) : (a ^ b); };
      if (S == 2) {
        const int k5 = (L + 1) >> 3;
        const int dw = Word(d), sw = Word(s);
        F5 x = Split(dw), y = Split(sw), o;
        int top = 0;
        for (int i = 0; i < 3; ++i) {
          const int a = x.v[i], b = y.v[i];
          switch (mode) {
            case 0: o.v[i] = std::min(31, a + (exact ? b : b * k5 / 32)); break;
            case 1: o.v[i] = std::max(0, a - b * (exact ? 32 : k5) / 32); break;
            case 2: {
              const int pr = a * b / 31;
              o.v[i] = exact ? pr : a * (32 - k5) / 32 + pr * k5 / 32;
              break;
            }
            default: o.v[i] = a * (32 - k5) / 32 + bit(a, b) * k5 / 32;
          }
        }
        if (mode == 0) top = exact ? ((dw ^ sw) & 0x8000) : (dw & 0x8000);
        if (mode == 1) top = dw & 0x8000;
        if (mode >= 3 && exact) {
          SetWord(d, bit(dw, sw) & 0xffff);
          return;
        }
        SetWord(d, Join(o) | top);
        return;
      }
      const int n = S == 4 && D == 4 ? 4 : 3;
      for (int i = 0; i < n; ++i) {
        const int a = d[i], b = src_bgr(i);
        int r;
        if (mode == 0 || mode == 1) {
          const int b2 = exact ? b : (n == 4 ? b * k / 256 : mul[L * 256 + b]);
          r = mode == 0 ? std::min(255, a + b2) : std::max(0, a - b2);
        } else if (mode == 2) {
          const int x = mul[b * 256 + a];
          r = exact ? x : mul[L * 256 + x] + mul[(255 - L) * 256 + a];
        } else {
          const int x = bit(a, b);
          if (exact) r = x;
          else if (n == 4) r = a * (256 - k) / 256 + x * k / 256;
          else if (S == 1) r = mul[L * 256 + x] + mul[(255 - L) * 256 + a];
          else r = Mix(a, x, k);
        }
        d[i] = static_cast<uint8_t>(r);
      }
      return;
    }
  }
}

int ClassOf(int op, bool mask) {
  if (mask && (op == 7 || op == 12)) return 9;
  if (mask && op == 11) return 10;
  return g_same_size_op_class[op];
}

TEST_F(SameSizeTest, RoutingTables) {
  const int classes[37] = {0, 1, 1, 2, 2, 2, 2, 3, 4, 5, 8, 6, 6, 7, 7, 7, 7, 7, 7,
                           8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
  for (int op = 0; op < 37; ++op) EXPECT_EQ(g_same_size_op_class[op], classes[op]) << op;
  // Served pairs per class, as "S>D" lists.
  const std::vector<std::vector<int>> served = {{11, 22, 33, 34, 43, 44},
                                                {11, 13, 14, 22, 33, 34, 43, 44},
                                                {13, 14, 22, 33, 34, 43, 44},
                                                {32, 43},
                                                {23, 34, 44},
                                                {33, 44},
                                                {32, 43, 44},
                                                {13, 14, 22, 33, 34, 43, 44},
                                                {},
                                                {22, 33, 43},
                                                {11, 22, 33, 44}};
  for (int cls = 0; cls < 11; ++cls)
    for (int s = 1; s <= 4; ++s)
      for (int d = 1; d <= 4; ++d) {
        const bool want = std::count(served[cls].begin(), served[cls].end(), s * 10 + d) > 0;
        EXPECT_EQ(g_same_size_support[cls][KernelColumn(s, d)] != 0, want) << cls << " " << s << ">" << d;
      }
}

// Every served (class, pair) through CopyPlane against the reference, with and without MMX,
// under clipping on the destination's left and top and the source's right and bottom.
TEST_F(SameSizeTest, DriversMatchTheReference) {
  struct Req {
    uint8_t op, level, level2;
    bool mask;
  };
  const Req reqs[] = {{1, 0, 0, false},    {2, 0, 0, false},    {3, 255, 0, false},   {3, 200, 0, false},
                      {4, 100, 0, false},  {5, 0, 0, false},    {5, 0, 77, false},    {6, 0, 130, false},
                      {7, 255, 0, false},  {7, 90, 0, false},   {8, 255, 0, false},   {8, 127, 0, false},
                      {9, 1, 0, false},    {11, 60, 80, false}, {12, 100, 50, false}, {12, 7, 0, false},
                      {7, 255, 0, true},   {7, 140, 0, true},   {11, 1, 0, true},     {11, 90, 120, true},
                      {12, 30, 90, true},  {13, 255, 0, false}, {13, 128, 0, false},  {14, 255, 0, false},
                      {14, 6, 0, false},   {15, 255, 0, false}, {15, 99, 0, false},   {16, 255, 0, false},
                      {16, 128, 0, false}, {17, 3, 0, false},   {18, 250, 0, false}};
  for (const Req& r : reqs)
    for (int mmx = 0; mmx < 2; ++mmx)
      for (int s = 1; s <= 4; ++s)
        for (int d = 1; d <= 4; ++d) {
          int op = r.op;
          if (op == 3 && r.level == 255) continue;  // becomes Copy
          if (!g_same_size_support[ClassOf(op, r.mask)][KernelColumn(s, d)]) continue;
          SetUp();
          g_mmx = mmx;
          Plane* src = MakePlane(2, 13, 9, s * 8, 40 + op + s);
          Plane* dst = MakePlane(1, 15, 11, d * 8, 80 + op + d);
          Plane* mask = nullptr;
          if (r.mask) {
            mask = MakePlane(3, 13, 9, 8, 7);
            AttachPlane(2, 3);
          }
          Plane* expect = NewPlane(15, 11, d * 8);
          std::memcpy(expect->bits, dst->bits, static_cast<size_t>(dst->pitch) * 11);
          BlitParam p{static_cast<uint8_t>(op), 0, r.level, r.level2, 0, 0x00A0B0C0};
          p.key_color = (op == 2 ? [&] {
            const uint8_t* px = GetPixelAddress(dst, 4, 4);
            return d == 1 ? 0x01000000u | px[0] : d == 2 ? g_rgb555_table[Word(px) & 0x7fff] : Rgb(px);
          }()
                                 : [&] {
                                     const uint8_t* px = GetPixelAddress(src, 3, 3);
                                     return s == 1 ? 0x01000000u | px[0]
                                                   : s == 2 ? g_rgb555_table[Word(px) & 0x7fff] : Rgb(px);
                                   }());
          const RECT sr{2, 1, 13, 9};  // source rectangle 11 x 8
          // Destination at (-2, 5): two columns cut on the left, two rows beyond the bottom.
          const Ctx c{p, mmx != 0, BlitPalette(src)};
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 11; ++x) {
              const int tx = -2 + x, ty = 5 + y;
              if (tx < 0 || ty >= 11) continue;
              Pixel(c, s, d, GetPixelAddress(src, 2 + x, 1 + y), GetPixelAddress(expect, tx, ty),
                    mask ? *GetPixelAddress(mask, 2 + x, 1 + y) : -1);
            }
          EXPECT_EQ(CopyPlane(1, -2, 5, 2, &sr, &p), 1);
          ASSERT_EQ(Bytes(dst), Bytes(expect)) << "op " << op << " level " << int(r.level) << " mask " << r.mask << " "
                                               << s * 8 << ">" << d * 8 << " mmx " << mmx;
          DeletePlane(expect);
        }
}

TEST_F(SameSizeTest, RefusalsAndFallbacks) {
  MakePlane(1, 8, 8, 32, 1);
  MakePlane(2, 8, 8, 32, 2);
  Plane* four = NewPlane(8, 8, 4);
  g_plane_table[5].plane = four;
  BlitParam alpha0{3, 0, 0, 0, 0, 0}, op37{37, 0, 0, 0, 0, 0}, ch16{22, 16, 0, 0, 0, 0};
  EXPECT_EQ(CopyPlane(1, 0, 0, 2, nullptr, &op37), 0);
  EXPECT_EQ(CopyPlane(1, 0, 0, 9, nullptr, nullptr), 0);     // empty slot
  EXPECT_EQ(CopyPlane(1, 0, 0, 5000, nullptr, nullptr), 0);  // slot out of range
  EXPECT_EQ(CopyPlane(5, 0, 0, 2, nullptr, nullptr), 0);     // 4-bit destination
  EXPECT_EQ(CopyPlane(1, 0, 0, 2, nullptr, &alpha0), 0);
  EXPECT_EQ(CopyPlane(1, 0, 0, 2, nullptr, &ch16), 0);  // refused by the stretch path
  const RECT reversed{6, 0, 2, 4};
  EXPECT_EQ(CopyPlane(1, 0, 0, 2, &reversed, nullptr), 0);  // same-size driver: empty
  const RECT wide{INT32_MIN, 0, INT32_MAX, 4};
  EXPECT_EQ(CopyPlane(1, 0, 0, 2, &wide, nullptr), 0);  // width beyond int
  // A far edge beyond int on the stretch path is cut, not wrapped into a mirrored rectangle.
  BlitParam scr{19, 0, 255, 0, 0, 0};
  const RECT far{0, 0, 8, 8};
  EXPECT_EQ(CopyPlane(1, INT32_MAX - 3, 0, 2, &far, &scr), 0);
  const RECT tall{0, 0, 8, INT32_MAX};
  const std::vector<uint8_t> before = Bytes(GetPlane(1));
  EXPECT_EQ(CopyPlane(1, 0, -5, 2, &tall, &scr), 1);
  Plane* expect = NewPlane(8, 8, 32);
  std::memcpy(expect->bits, before.data(), before.size());
  const RECT d{0, 0, 8, 3}, s{0, 5, 8, 8};
  StretchBlit(expect, &d, GetPlane(2), &s, nullptr, &scr);
  EXPECT_EQ(Bytes(GetPlane(1)), Bytes(expect));
  DeletePlane(expect);
  // A non-8-bit mask on a masked same-size driver is refused.
  MakePlane(3, 8, 8, 32, 3);
  AttachPlane(2, 3);
  BlitParam sa{7, 0, 255, 0, 0, 0};
  Plane* d24 = MakePlane(4, 8, 8, 24, 4);
  (void)d24;
  EXPECT_EQ(CopyPlane(4, 0, 0, 2, nullptr, &sa), 0);
}

// The alpha copies on one pixel, worked by hand from their definitions: MixChannel(x, y, k) =
// x + floor((y - x) x k / 256); 16-bit pixels and the colour part of 24-bit alpha pixels are
// X1R5G5B5 words, stored little-endian.
TEST_F(SameSizeTest, AlphaCopiesGiveTheWorkedExamples) {
  struct Case {
    uint8_t op, level;
    bool mmx;
    int src_bits, dst_bits;
    std::vector<uint8_t> src, dst;
    int mask;  // the mask byte, -1 for none
    std::vector<uint8_t> want;
    const char* what;
  };
  const Case cases[] = {
      // SourceAlpha 32>24 at level 255, alpha 128: k = 129, 255 x 129 / 256 = 128.5; under MMX
      // k = 128 x 256 / 256 = 128, 255 x 128 / 256 = 127.5.
      {7, 255, false, 32, 24, {255, 0, 0, 128}, {0, 0, 0}, -1, {128, 0, 0}, "source alpha 128"},
      {7, 255, true, 32, 24, {255, 0, 0, 128}, {0, 0, 0}, -1, {127, 0, 0}, "source alpha 128, MMX"},
      // Alpha 255 at level 255 copies the colour; under MMX it mixes by 255: 255 x 255 / 256 =
      // 254.004, 255 - 255 x 255 / 256 = 0.996.
      {7, 255, false, 32, 24, {10, 20, 30, 255}, {200, 200, 200}, -1, {10, 20, 30}, "opaque source"},
      {7, 255, true, 32, 24, {255, 0, 0, 255}, {0, 255, 0}, -1, {254, 0, 0}, "opaque source, MMX"},
      {7, 255, true, 32, 24, {255, 255, 255, 0}, {1, 2, 3}, -1, {1, 2, 3}, "transparent source, MMX"},
      // Level 100, alpha 200: k = 201 x 101 / 256 = 79, 10 + 240 x 79 / 256 = 84.06; alpha 1: k = 0.
      {7, 100, false, 32, 24, {250, 250, 250, 200}, {10, 10, 10}, -1, {84, 84, 84}, "level 100, alpha 200"},
      {7, 100, false, 32, 24, {250, 250, 250, 1}, {10, 10, 10}, -1, {10, 10, 10}, "level 100, alpha 1"},
      // 24>16: an opaque source's word as stored (bit 15 too); alpha 127 mixes the 5-bit fields by
      // 128 (blue 31 x 128 / 256 = 15.5) and writes bit 15 as 0.
      {7, 255, false, 24, 16, {0x1f, 0x80, 255}, {0x34, 0x12}, -1, {0x1f, 0x80}, "24>16 opaque"},
      {7, 255, false, 24, 16, {0x1f, 0x80, 127}, {0, 0}, -1, {0x0f, 0}, "24>16 alpha 127"},
      // DestAlpha at level 127 under an opaque pixel: k = 256 x 128 / 256 = 128, half of 200.
      {8, 127, false, 32, 32, {200, 200, 200, 7}, {0, 0, 0, 255}, -1, {100, 100, 100, 255}, "under opaque"},
      {8, 1, false, 32, 32, {10, 20, 30, 99}, {200, 200, 200, 0}, -1, {10, 20, 30, 0}, "onto transparent"},
      {8, 255, false, 32, 32, {10, 20, 30, 99}, {1, 2, 3, 255}, -1, {1, 2, 3, 255}, "under opaque, level 255"},
      // Level 127, destination alpha 1: k = 2 x 128 / 256 = 1 (255 - 255 / 256 = 254.004), but from
      // 16 onto 24 bits the level itself weighs: k = 2 x 127 / 256 = 0, the source whole.
      {8, 127, false, 32, 32, {255, 255, 255, 0}, {0, 0, 0, 1}, -1, {254, 254, 254, 1}, "alpha 1"},
      {8, 127, false, 16, 24, {0xff, 0x7f}, {0, 0, 1}, -1, {0xff, 0x7f, 1}, "16>24 alpha 1"},
      {8, 9, false, 16, 24, {0x01, 0x80}, {0, 0, 0}, -1, {0x01, 0x80, 0}, "16>24 onto transparent"},
      // BothAlpha: row 0 of the table keeps every pixel; under an opaque pixel the entry is 255 - 64
      // = 191, 200 - 200 x 192 / 256 = 50, at any level; both alphas 128: 255 x 255 x 127 /
      // (255 x 128 - 127 x 128 + 255 x 127) = 169.3, 200 - 200 x 170 / 256 = 67.2.
      {9, 200, false, 32, 32, {255, 255, 255, 255}, {1, 2, 3, 0}, -1, {1, 2, 3, 0}, "onto transparent"},
      {9, 200, false, 32, 32, {200, 200, 200, 64}, {0, 0, 0, 255}, -1, {50, 50, 50, 255}, "under opaque"},
      {9, 1, false, 32, 32, {200, 200, 200, 64}, {0, 0, 0, 255}, -1, {50, 50, 50, 255}, "under opaque, level 1"},
      {9, 255, false, 32, 32, {200, 200, 200, 128}, {0, 0, 0, 128}, -1, {67, 67, 67, 128}, "both alphas 128"},
      {9, 255, false, 24, 24, {0x23, 0x81, 255}, {0, 0, 10}, -1, {0x23, 0x81, 10}, "24>24 opaque source"},
      // Masked: white over black at 128, widened to 255 and 0, (255 x 129) >> 8 = 128, narrowed to
      // 16 per field; without MMX the 5-bit fields mix by 129: 31 x 129 / 256 = 15.6.
      {7, 255, true, 16, 16, {0xff, 0x7f}, {0, 0}, 128, {0x10, 0x42}, "masked 16>16, MMX"},
      {7, 255, false, 16, 16, {0xff, 0x7f}, {0, 0}, 128, {0xef, 0x3d}, "masked 16>16"},
      // The row blitter weighs mask 100 as 100 (255 x 100 / 256 = 99.6); 32>24 has none and takes
      // 101 (100.6).
      {7, 255, true, 24, 24, {255, 255, 255}, {0, 0, 0}, 100, {99, 99, 99}, "masked 24>24, MMX"},
      {7, 255, true, 32, 24, {255, 255, 255, 0}, {0, 0, 0}, 100, {100, 100, 100}, "masked 32>24, MMX"},
  };
  for (const Case& c : cases) {
    SetUp();
    g_mmx = c.mmx;
    Plane* src = MakePlane(2, 1, 1, c.src_bits, 1);
    Plane* dst = MakePlane(1, 1, 1, c.dst_bits, 2);
    std::memcpy(GetPixelAddress(src, 0, 0), c.src.data(), c.src.size());
    std::memcpy(GetPixelAddress(dst, 0, 0), c.dst.data(), c.dst.size());
    if (c.mask >= 0) {
      *GetPixelAddress(MakePlane(3, 1, 1, 8, 3), 0, 0) = static_cast<uint8_t>(c.mask);
      AttachPlane(2, 3);
    }
    const BlitParam p{c.op, 0, c.level, 0, 0, 0};
    EXPECT_EQ(CopyPlane(1, 0, 0, 2, nullptr, &p), 1) << c.what;
    const uint8_t* got = GetPixelAddress(dst, 0, 0);
    EXPECT_EQ(std::vector<uint8_t>(got, got + c.want.size()), c.want) << "op " << int(c.op) << ": " << c.what;
  }
}

TEST_F(SameSizeTest, AlphaAtLevel254UsesLerpPixel) {
  // Alpha 32>32 at level 254 on 0 and 255 gives 254 (LerpPixel, w = 255).
  SetUp();
  Plane* src = MakePlane(2, 2, 1, 32, 1);
  Plane* dst = MakePlane(1, 2, 1, 32, 2);
  std::memset(GetPixelAddress(src, 0, 0), 255, 8);
  std::memset(GetPixelAddress(dst, 0, 0), 0, 8);
  BlitParam a254{3, 0, 254, 0, 0, 0};
  EXPECT_EQ(CopyPlane(1, 0, 0, 2, nullptr, &a254), 1);
  EXPECT_EQ(GetPixelAddress(dst, 0, 0)[0], 254);
  EXPECT_EQ(GetPixelAddress(dst, 1, 0)[3], 254);
}

}  // namespace
