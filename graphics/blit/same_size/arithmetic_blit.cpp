// Same-size Add, Subtract, Multiply, And, Or and Xor: an exact body at level 255 and a scaled body
// below, per format case (32-bit, true colour, 16-bit fields, palette source).
#include <algorithm>

#include "graphics/blit/blit.h"
#include "graphics/blit/rows/blit_rows.h"
#include "graphics/blit/same_size/same_size.h"

namespace {

// The values are the mode argument of ArithmeticBlit and the index into its row table, and the
// range tests mode >= kAnd and mode <= kSub depend on this order.
enum Mode { kAdd, kSub, kMul, kAnd, kOr, kXor };

inline int Bit(int mode, int d, int s) { return mode == kAnd ? (d & s) : mode == kOr ? (d | s) : (d ^ s); }

struct ArithCtx {
  // k runs from 2 to 256 in 256ths and k5 from 0 to 32 in 32nds: level 127 gives 128 and 16.
  // Levels 1 to 6 give k5 = 0, so the partial 16-bit rules then take nothing from the source.
  int mode, level, k, k5;
  const uint8_t* mul_l;    // mul[L]
  const uint8_t* mul_inv;  // mul[255 - L]
  const uint8_t* mul;
  uint8_t prod[32 * 32];
};

// One 8-bit channel of the true-colour and palette cases.
inline int TrueColorChannel(const ArithCtx& c, int d, int s, bool palette) {
  const bool exact = c.level == 255;
  switch (c.mode) {
    // The clamps matter because callers cut the result to a byte: 200 + 100 must stop at 255, not
    // wrap to 44.
    case kAdd: return std::min(255, d + (exact ? s : c.mul_l[s]));
    case kSub: return std::max(0, d - (exact ? s : c.mul_l[s]));
    case kMul: {
      const int x = c.mul[s * 256 + d];
      return exact ? x : c.mul_l[x] + c.mul_inv[d];
    }
    default: {
      const int x = Bit(c.mode, d, s);
      if (exact) return x;
      // The palette case blends through two table rows, true colour through MixChannel, so the two
      // may round differently.
      return palette ? c.mul_l[x] + c.mul_inv[d] : MixChannel(d, x, c.k);
    }
  }
}

// Multiply, and the bit operations below full level (the others run as byte rows).
inline uint32_t Pixel32(const ArithCtx& c, uint32_t dv, uint32_t sv) {
  const bool exact = c.level == 255;
  if (c.mode >= kAnd) {
    const uint32_t x = c.mode == kAnd ? (dv & sv) : c.mode == kOr ? (dv | sv) : (dv ^ sv);
    return exact ? x : LerpPixel(dv, x, static_cast<uint32_t>(c.k));
  }
  uint32_t out = 0;
  // All four bytes are multiplied, the top one included, while the cases with a 24-bit side stop
  // after three.
  for (int i = 0; i < 32; i += 8) {
    const int d = dv >> i & 0xff, s = sv >> i & 0xff;
    const int x = c.mul[s * 256 + d];
    out |= static_cast<uint32_t>(exact ? x : c.mul_l[x] + c.mul_inv[d]) << i;
  }
  return out;
}

// Bit 15 is handled per mode: full Add takes the XOR of both words, scaled Add and both forms of
// Subtract keep the destination's, and the full-level bit operations work on the whole word.
inline uint32_t Pixel16(const ArithCtx& c, uint32_t dv, uint32_t sv) {
  const bool exact = c.level == 255;
  const Fields d = Split555(dv), s = Split555(sv);
  const int k5 = c.k5;
  // Each term is cut to an integer before the sum: 31 and 31 at k5 = 16 give 15 + 15 = 30, where a
  // single division would give 31.
  auto scale = [&](int dd, int x) { return dd * (32 - k5) / 32 + x * k5 / 32; };
  switch (c.mode) {
    case kAdd:
      if (exact)
        return Join555(Fields{std::min(31, d.b + s.b), std::min(31, d.g + s.g), std::min(31, d.r + s.r)}) |
               ((dv ^ sv) & 0x8000);
      return Join555(Fields{std::min(31, d.b + s.b * k5 / 32), std::min(31, d.g + s.g * k5 / 32),
                            std::min(31, d.r + s.r * k5 / 32)}) |
             (dv & 0x8000);
    case kSub: {
      // A weight of 32 makes s * w / 32 equal s, so one expression serves both the exact and the
      // scaled form.
      const int w = exact ? 32 : k5;
      return Join555(Fields{std::max(0, d.b - s.b * w / 32), std::max(0, d.g - s.g * w / 32),
                            std::max(0, d.r - s.r * w / 32)}) |
             (dv & 0x8000);
    }
    case kMul: {
      const Fields x{c.prod[d.b * 32 + s.b], c.prod[d.g * 32 + s.g], c.prod[d.r * 32 + s.r]};
      if (exact) return Join555(x);
      return Join555(Fields{scale(d.b, x.b), scale(d.g, x.g), scale(d.r, x.r)});
    }
    default: {
      if (exact) return static_cast<uint32_t>(Bit(c.mode, static_cast<int>(dv), static_cast<int>(sv))) & 0xffff;
      const Fields x{Bit(c.mode, d.b, s.b), Bit(c.mode, d.g, s.g), Bit(c.mode, d.r, s.r)};
      return Join555(Fields{scale(d.b, x.b), scale(d.g, x.g), scale(d.r, x.r)});
    }
  }
}

}  // namespace

int ArithmeticBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, int mode, int level) {
  if (!dst || !src) return 0;
  SameSizeJob job;
  if (!ClipSameSize(dst, dx, dy, src, sx, sy, w, h, nullptr, &job)) return 0;
  // Must precede the table offsets below, which need a row from 0 to 255.
  level = level > 255 ? 255 : level < 0 ? 0 : level;
  // Level 0 and unknown modes leave the picture alone and report success; the mode test also keeps
  // the index into kRowOf in range.
  if (mode < 0 || mode > 5 || level == 0) return 1;
  const int sb = src->depth / 8, db = dst->depth / 8;
  ArithCtx c;
  c.mode = mode;
  c.level = level;
  c.k = level + 1;
  c.k5 = (level + 1) >> 3;
  c.mul = g_multiply_table;
  c.mul_l = g_multiply_table + level * 256;
  c.mul_inv = g_multiply_table + (255 - level) * 256;
  if (mode == kMul)
    for (int a = 0; a < 32; ++a)
      for (int b = 0; b < 32; ++b) c.prod[a * 32 + b] = static_cast<uint8_t>(a * b / 31);
  // Add and Subtract run as byte rows at full and partial levels, the bit operations only at full
  // level, since below it their result must still be mixed with the old pixel.
  if (sb == 4 && db == 4 && mode != kMul && (mode <= kSub || level == 255)) {
    // Every byte on its own: whole rows at a time through the vector rows.
    // Indexed by mode; Multiply's place is never read.
    static constexpr ArithmeticRow kRowOf[] = {ArithmeticRow::kAdd, ArithmeticRow::kSubtract, ArithmeticRow::kAdd,
                                               ArithmeticRow::kAnd, ArithmeticRow::kOr, ArithmeticRow::kXor};
    const ArithmeticRow op = kRowOf[mode];
    ParallelRows(job.h, int64_t{job.w} * 4 * 2, [&](int y) {
      g_blit_rows.arithmetic_32_to_32(op, c.k, job.src + y * job.src_step, job.dst + y * job.dst_step, job.w);
    });
  } else if (sb == 4 && db == 4) {
    RunSameSize<4, 4>(job, [&](const uint8_t* s, uint8_t* d, int) { Store32(d, Pixel32(c, Load32(d), Load32(s))); });
  } else if (sb >= 3 && db >= 3) {
    DispatchDepths(sb, db, [&](auto sc, auto dc) {
      constexpr int S = decltype(sc)::value, D = decltype(dc)::value;
      if constexpr (S >= 3 && D >= 3) {
        RunSameSize<S, D>(job, [&](const uint8_t* s, uint8_t* d, int) {
          for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>(TrueColorChannel(c, d[i], s[i], false));
        });
      }
    });
  } else if (sb == 2 && db == 2) {
    RunSameSize<2, 2>(job, [&](const uint8_t* s, uint8_t* d, int) { Store16(d, Pixel16(c, Load16(d), Load16(s))); });
  } else if (sb == 1 && db >= 3) {
    uint32_t pal[256] = {};
    const RGBQUAD* table = BlitPalette(src);
    // RGBQUAD holds blue first, so on the little-endian target the shift by 8 * i below picks
    // blue, green, then red.
    for (int i = 0; i < 256; ++i) std::memcpy(&pal[i], &table[i], 4);
    DispatchDepths(1, db, [&](auto, auto dc) {
      constexpr int D = decltype(dc)::value;
      if constexpr (D >= 3) {
        RunSameSize<1, D>(job, [&](const uint8_t* s, uint8_t* d, int) {
          const uint32_t p = pal[s[0]];
          for (int i = 0; i < 3; ++i)
            d[i] = static_cast<uint8_t>(TrueColorChannel(c, d[i], static_cast<int>(p >> (8 * i) & 0xff), true));
        });
      }
    });
  }
  return 1;
}
