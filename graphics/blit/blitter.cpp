// Row routines of the blitter classes, written once as templates over the pixel format and the
// class's weighting, and bound to the virtual slots by the slot list.
#include "graphics/blit/blitter.h"

#include <emmintrin.h>

#include <cstring>

#include "platform/cpu.h"

namespace {

// Each virtual slot of the two blitter classes is a one-line body that picks a template instance
// by class weighting and pixel format, and the template then visits a rectangle pixel by pixel
// through Walk. Per-pixel helpers load channels into a Ch, mix them in integer arithmetic, and
// store them back in the destination format. The 32 and 24-bit AlphaBlend instead hands whole rows
// to MixByteRun. Sources and destination share one format everywhere but in Convert. The row code
// keeps no state; the only shared data is the cached processor test and g_blitter, whose
// constructor chooses the class that later calls go through.
enum Impl { kMmx, kAsm };
// The number is the pixel depth or field layout. k565 and k555 are both two-byte words that differ
// in the width of green and the position of red, so code must branch on the format and not on the
// byte size.
enum Fmt { k32, k24, k565, k555 };

// This is both the distance between neighbouring pixels in a row and the number of bytes CopyPixel
// moves, so k24 means packed three-byte pixels with no padding byte.
constexpr int Bytes(Fmt f) { return f == k32 ? 4 : f == k24 ? 3 : 2; }

// The word goes through memcpy because a uint8_t row pointer need not be aligned for a 16-bit load
// and must not be read through a cast pointer.
inline uint32_t Ld16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
// Only the low 16 bits are stored, so a caller has to keep every field inside its width before
// joining them.
inline void St16(uint8_t* p, uint32_t v) {
  const uint16_t x = static_cast<uint16_t>(v);
  std::memcpy(p, &x, 2);
}

// Channels of a pixel: B, G, R (and A for 32) in 8 bits, or the raw 16-bit fields.
struct Ch {
  // Signed ints let a difference such as y - x go negative while mixing, which uint8_t channels
  // could not hold without wrapping.
  int c[4];
};

// Splits a word into unscaled fields, so green runs to 63 in 565 but to 31 in 555. Bit 15 of a 555
// word is not returned, which is why it disappears from any pixel rebuilt from its fields.
template <Fmt F>
inline Ch Fields16(uint32_t w) {
  // For example 0x8410 read as 565 gives blue 16, green 32 and red 16.
  if constexpr (F == k565)
    return Ch{{static_cast<int>(w & 31), static_cast<int>(w >> 5 & 63), static_cast<int>(w >> 11 & 31), 0}};
  else return Ch{{static_cast<int>(w & 31), static_cast<int>(w >> 5 & 31), static_cast<int>(w >> 10 & 31), 0}};
}
// The inverse of Fields16. It does not mask, so a field above its maximum would spill into the
// neighbouring one.
template <Fmt F>
inline uint32_t Join16(const Ch& f) {
  if constexpr (F == k565) return static_cast<uint32_t>(f.c[2] << 11 | f.c[1] << 5 | f.c[0]);
  else return static_cast<uint32_t>(f.c[2] << 10 | f.c[1] << 5 | f.c[0]);
}
// Copying the top bits into the empty low bits maps both ends exactly: 0 stays 0, 31 becomes 248 +
// 7 = 255, and 16 becomes 128 + 4 = 132.
inline int Widen5(int v) { return v << 3 | v >> 2; }
// The same for six bits: 63 becomes 252 + 3 = 255 and 32 becomes 128 + 2 = 130.
inline int Widen6(int v) { return v << 2 | v >> 4; }

// 8-bit channels of any format (16-bit fields widened by bit replication).
template <Fmt F>
inline Ch Read8(const uint8_t* p) {
  // Only the 32-bit format has a real fourth channel; the others report 0 there, so Convert has to
  // fill it in before writing 32-bit pixels.
  if constexpr (F == k32) return Ch{{p[0], p[1], p[2], p[3]}};
  else if constexpr (F == k24) return Ch{{p[0], p[1], p[2], 0}};
  else {
    // The 565 word 0x8410 has fields 16, 32, 16 and comes out as 132, 130, 132.
    const Ch f = Fields16<F>(Ld16(p));
    return Ch{{Widen5(f.c[0]), F == k565 ? Widen6(f.c[1]) : Widen5(f.c[1]), Widen5(f.c[2]), 0}};
  }
}
// Writes 8-bit channels, narrowing 16-bit fields by dropping low bits (bit 15 of 555 is 0).
template <Fmt F>
inline void Write8(uint8_t* p, const Ch& v) {
  // The fourth channel is written as well, so a caller that wants to keep alpha must carry it
  // along in v.
  if constexpr (F == k32) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v.c[i]);
  } else if constexpr (F == k24) {
    for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(v.c[i]);
  } else {
    // Dropping the low bits exactly undoes Widen5 and Widen6 (132 >> 3 is 16, 130 >> 2 is 32), so
    // an unmodified 16-bit pixel survives Read8 and Write8 with its fields intact. Channels must
    // already lie in 0 to 255, since nothing is clamped here.
    St16(p, Join16<F>(Ch{{v.c[0] >> 3, F == k565 ? v.c[1] >> 2 : v.c[1] >> 3, v.c[2] >> 3, 0}}));
  }
}

// Blends loop over this count, so a 32-bit pixel has its alpha byte mixed by the same weight as
// its colours.
constexpr int kChannels(Fmt f) { return f == k32 ? 4 : 3; }

// With w from 0 to 256 the result stays between x and y, and 256 gives exactly y. The shift floors
// negative products, so a small weight still moves downward: x = 200, y = 100, w = 1 gives 200 - 1
// = 199, while the reverse, x = 100 and y = 200, stays at 100.
inline int Mix(int x, int y, int w) { return x + (((y - x) * w) >> 8); }

// Key equality as each class compares it.
template <Impl I, Fmt F>
inline bool IsKey(const uint8_t* p, uint32_t key) {
  // The key is compared in the pixel's own format, never widened. For 32-bit pixels the alpha byte
  // takes no part, so a key matches whatever the alpha is.
  if constexpr (F == k32 || F == k24) return (static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16) == (key & 0xffffff);
  else if constexpr (F == k565) return Ld16(p) == (key & 0xffff);
  else if constexpr (I == kMmx) return Ld16(p) == (key & 0x7fff);
  else return (Ld16(p) & 0x7fff) == (key & 0x7fff);
}

template <Fmt F>
inline void CopyPixel(uint8_t* d, const uint8_t* s) {
  std::memcpy(d, s, Bytes(F));
}

// Selects how a 0 to 255 amount becomes a 5-bit weight in the kAsm 16-bit paths; the other paths
// ignore it. kFamAlpha serves the constant-alpha routines, kFamKeyMask the keyed and masked ones.
enum Family { kFamAlpha, kFamKeyMask };

// d = s1 moved toward s2 by amount a (0..255).
template <Impl I, Fmt F, Family Fam>
inline void BlendPixel(uint8_t* d, const uint8_t* s1, const uint8_t* s2, int a) {
  if constexpr (I == kAsm && (F == k565 || F == k555)) {
    // kFamAlpha gives 1 to 32 and kFamKeyMask 0 to 32, so only the latter leaves s1 unchanged at
    // amount 0. With a = 8 and fields 10 and 30, the weights are 2 and 1: the first yields 10 +
    // (40 >> 5) = 11, the second 10 + (20 >> 5) = 10.
    const int w5 = Fam == kFamAlpha ? (a >> 3) + 1 : (a + 1) >> 3;
    const Ch x = Fields16<F>(Ld16(s1)), y = Fields16<F>(Ld16(s2));
    Ch r{};
    for (int i = 0; i < 3; ++i) r.c[i] = x.c[i] + (((y.c[i] - x.c[i]) * w5) >> 5);
    St16(d, Join16<F>(r));
  } else {
    // Both forms reach 256 at 255, giving s2 exactly. At 0 the kMmx weight is 0 and keeps s1,
    // while the kAsm weight is 1 and can lower a channel by one. At 64 they are 64 and 65; from
    // 128 up they agree.
    const int w = I == kMmx ? a + (a >> 7) : a + 1;
    const Ch x = Read8<F>(s1), y = Read8<F>(s2);
    Ch r{};
    for (int i = 0; i < kChannels(F); ++i) r.c[i] = Mix(x.c[i], y.c[i], w);
    Write8<F>(d, r);
  }
}

// d = s moved toward the colour by amount a.
template <Impl I, Fmt F, Family Fam>
inline void ColorPixel(uint8_t* d, const uint8_t* s, uint32_t colour, int a) {
  const Ch c{{static_cast<int>(colour & 0xff), static_cast<int>(colour >> 8 & 0xff),
              static_cast<int>(colour >> 16 & 0xff), static_cast<int>(colour >> 24)}};
  if constexpr (I == kAsm && (F == k565 || F == k555)) {
    const Ch x = Fields16<F>(Ld16(s));
    // The colour is cut down to the pixel's field widths first, so both operands of the mix are on
    // the same scale.
    const Ch c5{{c.c[0] >> 3, F == k565 ? c.c[1] >> 2 : c.c[1] >> 3, c.c[2] >> 3, 0}};
    Ch r{};
    if constexpr (Fam == kFamAlpha) {
      const int w5 = (a >> 3) + 1;
      for (int i = 0; i < 3; ++i) r.c[i] = (x.c[i] * (32 - (a >> 3)) + c5.c[i] * w5) >> 5;
    } else {
      const int w5 = (a + 1) >> 3;
      for (int i = 0; i < 3; ++i) r.c[i] = x.c[i] + (((c5.c[i] - x.c[i]) * w5) >> 5);
    }
    St16(d, Join16<F>(r));
  } else {
    const int w = I == kMmx ? a + (a >> 7) : a + 1;
    const Ch x = Read8<F>(s);
    Ch r{};
    // Equal to Mix for the same weight, since 256 * x divides out of the shift exactly; here the
    // sum is never negative.
    for (int i = 0; i < kChannels(F); ++i) r.c[i] = (x.c[i] * (256 - w) + c.c[i] * w) >> 8;
    Write8<F>(d, r);
  }
}

// Walks h rows of w pixels; f(x, y) gets the byte offsets of pixel x in each row.
template <class F>
inline void Walk(int w, int h, F&& f) {
  // x and y are the pixel column and row, so each callback scales x by its own pixel size.
  // Returning from the callback skips just that pixel, and a zero or negative width or height
  // visits nothing.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f(x, y);
}

// The row number is widened to 64 bits before the multiply, so a large surface cannot overflow int
// and a negative pitch steps backward correctly for bottom-up images.
#define ROW(p, pitch, y) ((p) + static_cast<int64_t>(y) * (pitch))

// Draws src2 over src1 with src2's key colour transparent: a keyed pixel shows src1 alone, any
// other is blended by alpha. The key is tested on src2 only.
template <Impl I, Fmt F>
void KeyBlend(DXBLT_KEYBLEND_ARGS) {
  constexpr int B = Bytes(F);
  Walk(w, h, [&](int x, int y) {
    uint8_t* d = ROW(dst, dst_pitch, y) + x * B;
    const uint8_t* a = ROW(src1, src1_pitch, y) + x * B;
    const uint8_t* b = ROW(src2, src2_pitch, y) + x * B;
    if (IsKey<I, F>(b, key)) {
      // When dst and src1 are the same surface the background is already in place, so the copy
      // onto itself is left out.
      if (d != a) CopyPixel<F>(d, a);
    } else {
      // Only the low byte of alpha counts, so 256 acts as 0 and -1 as 255.
      BlendPixel<I, F, kFamKeyMask>(d, a, b, alpha & 0xff);
    }
  });
}
// (x * (256 - W) + y * W) >> 8 on every byte of a run: the 32 and 24-bit blends treat all their
// bytes alike, so a row is one byte stream. Eight bytes per 16-bit lane group, SSE2.
void MixByteRun(uint8_t* d, const uint8_t* x, const uint8_t* y, int n, int W) {
  int i = 0;
  // W must lie in 0 to 256. The two products then add up to at most 255 * 256 = 65280, which fits
  // an unsigned 16-bit lane, so the low half of each multiply is the whole value.
  const __m128i wy = _mm_set1_epi16(static_cast<short>(W)), wx = _mm_set1_epi16(static_cast<short>(256 - W));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
    // The shift has to be the logical one, because sums above 32767 have the lane's top bit set
    // and an arithmetic shift would treat them as negative.
    const __m128i lo = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), wx), _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wy)),
        8);
    const __m128i hi = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), wx), _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wy)),
        8);
    // After the shift each lane is at most 255, so the saturating pack changes nothing. Both
    // sources were loaded before this store, so d may equal x or y.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(lo, hi));
  }
  // Finishes the last 0 to 15 bytes with the same formula, so a pixel's result does not depend on
  // where it falls in the row.
  for (; i < n; ++i) d[i] = static_cast<uint8_t>((x[i] * (256 - W) + y[i] * W) >> 8);
}

// Mixes src1 toward src2 by one constant amount for the whole rectangle, with no key or mask.
template <Impl I, Fmt F>
void AlphaBlend(DXBLT_ALPHABLEND_ARGS) {
  constexpr int B = Bytes(F);
  if constexpr (F == k32 || F == k24) {
    const int a = alpha & 0xff;
    // The same weights as in BlendPixel; the two places must change together, or AlphaBlend and
    // MaskBlend would give different results for equal amounts in these formats.
    const int W = I == kMmx ? a + (a >> 7) : a + 1;
    for (int y = 0; y < h; ++y)
      MixByteRun(dst + static_cast<int64_t>(y) * dst_pitch, src1 + static_cast<int64_t>(y) * src1_pitch,
                 src2 + static_cast<int64_t>(y) * src2_pitch, w * B, W);
    return;
  }
  // Only 16-bit formats get here, because their fields do not line up with bytes and cannot be
  // mixed as a byte stream.
  Walk(w, h, [&](int x, int y) {
    BlendPixel<I, F, kFamAlpha>(ROW(dst, dst_pitch, y) + x * B, ROW(src1, src1_pitch, y) + x * B,
                                ROW(src2, src2_pitch, y) + x * B, alpha & 0xff);
  });
}
// The mask holds one byte per pixel whatever the pixel format, so it is indexed by x alone. Its
// value is the share of src2: 255 gives src2 and low values stay near src1.
template <Impl I, Fmt F>
void MaskBlend(DXBLT_MASKBLEND_ARGS) {
  constexpr int B = Bytes(F);
  Walk(w, h, [&](int x, int y) {
    BlendPixel<I, F, kFamKeyMask>(ROW(dst, dst_pitch, y) + x * B, ROW(src1, src1_pitch, y) + x * B,
                                  ROW(src2, src2_pitch, y) + x * B, ROW(mask, mask_pitch, y)[x]);
  });
}
// Paints a flat colour through an 8-bit mask onto src, the usual way to draw shapes or glyphs
// whose coverage is stored separately.
template <Impl I, Fmt F>
void MaskColorBlend(DXBLT_MASKCOLORBLEND_ARGS) {
  constexpr int B = Bytes(F);
  Walk(w, h, [&](int x, int y) {
    ColorPixel<I, F, kFamKeyMask>(ROW(dst, dst_pitch, y) + x * B, ROW(src, src_pitch, y) + x * B, colour,
                                  ROW(mask, mask_pitch, y)[x]);
  });
}
// Fades the whole rectangle toward one colour by a constant amount. In 16-bit kAsm code it takes
// the kFamAlpha branch of ColorPixel, so its rounding differs from that of MaskColorBlend.
template <Impl I, Fmt F>
void AlphaColorBlend(DXBLT_ALPHACOLORBLEND_ARGS) {
  constexpr int B = Bytes(F);
  Walk(w, h, [&](int x, int y) {
    ColorPixel<I, F, kFamAlpha>(ROW(dst, dst_pitch, y) + x * B, ROW(src, src_pitch, y) + x * B, colour, alpha & 0xff);
  });
}
// Copies the pixels that differ from the key and leaves the destination untouched under the
// others.
template <Impl I, Fmt F>
void KeyCopy(DXBLT_KEYCOPY_ARGS) {
  constexpr int B = Bytes(F);
  Walk(w, h, [&](int x, int y) {
    const uint8_t* s = ROW(src, src_pitch, y) + x * B;
    if (IsKey<I, F>(s, key)) return;
    uint8_t* d = ROW(dst, dst_pitch, y) + x * B;
    // The key test above sees the source word as it is; bit 15 is cleared only in what is stored.
    if constexpr (F == k555) St16(d, Ld16(s) & 0x7fff);
    else CopyPixel<F>(d, s);
  });
}
// Equal formats are copied byte for byte, which keeps 32-bit alpha and bit 15 of 555. The two
// 16-bit formats convert field by field, and the remaining pairs go through 8-bit channels.
template <Impl I, Fmt S, Fmt D>
void Convert(DXBLT_CONVERT_ARGS) {
  Walk(w, h, [&](int x, int y) {
    const uint8_t* s = ROW(src, src_pitch, y) + x * Bytes(S);
    uint8_t* d = ROW(dst, dst_pitch, y) + x * Bytes(D);
    if constexpr (S == D) {
      CopyPixel<S>(d, s);
    } else if constexpr (S == k555 && D == k565) {
      Ch f = Fields16<k555>(Ld16(s));
      // Green grows from five to six bits. kMmx fills the new low bit from the top bit, kAsm from
      // the lowest: 16 becomes 33 or 32, and 1 becomes 2 or 3. Both send 31 to 63.
      f.c[1] = I == kMmx ? (f.c[1] << 1 | f.c[1] >> 4) : (f.c[1] << 1 | (f.c[1] & 1));
      St16(d, Join16<k565>(f));
    } else if constexpr (S == k565 && D == k555) {
      Ch f = Fields16<k565>(Ld16(s));
      // Green loses its lowest bit to fit five bits; blue and red have the same width in both
      // formats and only red changes position.
      f.c[1] >>= 1;
      St16(d, Join16<k555>(f));
    } else {
      Ch v = Read8<S>(s);
      // Makes pixels converted to 32 bits opaque; the other destinations discard the value.
      v.c[3] = 255;
      Write8<D>(d, v);
    }
  });
}

// The weights 38, 77 and 13 sum to 128, so the result is the luma times 128, at most 32640.
// Callers keep that scale and divide once at the end to avoid rounding twice.
inline int Luma128(const Ch& v) { return 38 * v.c[2] + 77 * v.c[1] + 13 * v.c[0]; }

// Moves each colour channel toward the pixel's luma by amount and leaves alpha alone. With kKey
// set, pixels equal to the key are not written, so the destination keeps its old content there.
template <Impl I, Fmt F, bool kKey>
void DesaturateRows(int amount, int w, int h, uint8_t* dst, int dst_pitch, const uint8_t* src, int src_pitch,
                    uint32_t key) {
  constexpr int B = Bytes(F);
  const int k = (amount & 0xff) + 1;
  Walk(w, h, [&](int x, int y) {
    const uint8_t* s = ROW(src, src_pitch, y) + x * B;
    if (kKey && IsKey<I, F>(s, key)) return;
    Ch v = Read8<F>(s);
    // Taken before the loop, because the loop overwrites the channels it is computed from.
    const int y128 = Luma128(v);
    // The shift of 15 removes the luma scale of 128 and the weight scale of 256 together. For pure
    // red at amount 255, y128 is 38 * 255 = 9690 and k is 256, so red becomes 255 - 180 = 75 and
    // blue and green rise to 75 as well: a full grey.
    for (int i = 0; i < 3; ++i) v.c[i] += ((y128 - 128 * v.c[i]) * k) >> 15;
    Write8<F>(ROW(dst, dst_pitch, y) + x * B, v);
  });
}
// Replaces each pixel by the tint colour scaled by the pixel's luma. Alpha is carried over from
// the source, the top byte of colour is unused, and keyed pixels are skipped as in DesaturateRows.
template <Impl I, Fmt F, bool kKey>
void LumaTintRows(uint32_t colour, int w, int h, uint8_t* dst, int dst_pitch, const uint8_t* src, int src_pitch,
                  uint32_t key) {
  constexpr int B = Bytes(F);
  const int cc[3] = {static_cast<int>(colour & 0xff), static_cast<int>(colour >> 8 & 0xff),
                     static_cast<int>(colour >> 16 & 0xff)};
  Walk(w, h, [&](int x, int y) {
    const uint8_t* s = ROW(src, src_pitch, y) + x * B;
    if (kKey && IsKey<I, F>(s, key)) return;
    Ch v = Read8<F>(s);
    const int y128 = Luma128(v);
    // Adding 1 to the tint channel makes white reproduce the tint exactly: for 128, 32640 * 129 >>
    // 15 is 128. Black gives 0.
    for (int i = 0; i < 3; ++i) v.c[i] = (y128 * (cc[i] + 1)) >> 15;
    Write8<F>(ROW(dst, dst_pitch, y) + x * B, v);
  });
}

#undef ROW

}  // namespace

// Slot bodies: one line per slot, each a template instance.
#define DXBLT_DEFINE_ALL(Class, I)                                                                            \
  void Class::KeyBlend32(DXBLT_KEYBLEND_ARGS) {                                                               \
    KeyBlend<I, k32>(alpha, w, h, dst, dst_pitch, src1, src1_pitch, src2, src2_pitch, key);                   \
  }                                                                                                           \
  void Class::KeyBlend24(DXBLT_KEYBLEND_ARGS) {                                                               \
    KeyBlend<I, k24>(alpha, w, h, dst, dst_pitch, src1, src1_pitch, src2, src2_pitch, key);                   \
  }                                                                                                           \
  void Class::KeyBlend565(DXBLT_KEYBLEND_ARGS) {                                                              \
    KeyBlend<I, k565>(alpha, w, h, dst, dst_pitch, src1, src1_pitch, src2, src2_pitch, key);                  \
  }                                                                                                           \
  void Class::KeyBlend555(DXBLT_KEYBLEND_ARGS) {                                                              \
    KeyBlend<I, k555>(alpha, w, h, dst, dst_pitch, src1, src1_pitch, src2, src2_pitch, key);                  \
  }                                                                                                           \
  void Class::MaskBlend32(DXBLT_MASKBLEND_ARGS) {                                                             \
    MaskBlend<I, k32>(mask, mask_pitch, w, h, dst, dst_pitch, src1, src1_pitch, src2, src2_pitch);            \
  }                                                                                                           \
  void Class::MaskBlend24(DXBLT_MASKBLEND_ARGS) {                                                             \
    MaskBlend<I, k24>(mask, mask_pitch, w, h, dst, dst_pitch, src1, src1_pitch, src2, src2_pitch);            \
  }                                                                                                           \
  void Class::MaskBlend565(DXBLT_MASKBLEND_ARGS) {                                                            \
    MaskBlend<I, k565>(mask, mask_pitch, w, h, dst, dst_pitch, src1, src1_pitch, src2, src2_pitch);           \
  }                                                                                                           \
  void Class::MaskBlend555(DXBLT_MASKBLEND_ARGS) {                                                            \
    MaskBlend<I, k555>(mask, mask_pitch, w, h, dst, dst_pitch, src1, src1_pitch, src2, src2_pitch);           \
  }                                                                                                           \
  void Class::MaskColorBlend32(DXBLT_MASKCOLORBLEND_ARGS) {                                                   \
    MaskColorBlend<I, k32>(mask, mask_pitch, w, h, dst, dst_pitch, src, src_pitch, colour);                   \
  }                                                                                                           \
  void Class::MaskColorBlend24(DXBLT_MASKCOLORBLEND_ARGS) {                                                   \
    MaskColorBlend<I, k24>(mask, mask_pitch, w, h, dst, dst_pitch, src, src_pitch, colour);                   \
  }                                                                                                           \
  void Class::MaskColorBlend565(DXBLT_MASKCOLORBLEND_ARGS) {                                                  \
    MaskColorBlend<I, k565>(mask, mask_pitch, w, h, dst, dst_pitch, src, src_pitch, colour);                  \
  }                                                                                                           \
  void Class::MaskColorBlend555(DXBLT_MASKCOLORBLEND_ARGS) {                                                  \
    MaskColorBlend<I, k555>(mask, mask_pitch, w, h, dst, dst_pitch, src, src_pitch, colour);                  \
  }                                                                                                           \
  void Class::AlphaBlend32(DXBLT_ALPHABLEND_ARGS) {                                                           \
    AlphaBlend<I, k32>(alpha, w, h, dst, dst_pitch, src1, src1_pitch, src2, src2_pitch);                      \
  }                                                                                                           \
  void Class::AlphaBlend24(DXBLT_ALPHABLEND_ARGS) {                                                           \
    AlphaBlend<I, k24>(alpha, w, h, dst, dst_pitch, src1, src1_pitch, src2, src2_pitch);                      \
  }                                                                                                           \
  void Class::AlphaBlend565(DXBLT_ALPHABLEND_ARGS) {                                                          \
    AlphaBlend<I, k565>(alpha, w, h, dst, dst_pitch, src1, src1_pitch, src2, src2_pitch);                     \
  }                                                                                                           \
  void Class::AlphaBlend555(DXBLT_ALPHABLEND_ARGS) {                                                          \
    AlphaBlend<I, k555>(alpha, w, h, dst, dst_pitch, src1, src1_pitch, src2, src2_pitch);                     \
  }                                                                                                           \
  void Class::AlphaColorBlend32(DXBLT_ALPHACOLORBLEND_ARGS) {                                                 \
    AlphaColorBlend<I, k32>(alpha, w, h, dst, dst_pitch, src, src_pitch, colour);                             \
  }                                                                                                           \
  void Class::AlphaColorBlend24(DXBLT_ALPHACOLORBLEND_ARGS) {                                                 \
    AlphaColorBlend<I, k24>(alpha, w, h, dst, dst_pitch, src, src_pitch, colour);                             \
  }                                                                                                           \
  void Class::AlphaColorBlend565(DXBLT_ALPHACOLORBLEND_ARGS) {                                                \
    AlphaColorBlend<I, k565>(alpha, w, h, dst, dst_pitch, src, src_pitch, colour);                            \
  }                                                                                                           \
  void Class::AlphaColorBlend555(DXBLT_ALPHACOLORBLEND_ARGS) {                                                \
    AlphaColorBlend<I, k555>(alpha, w, h, dst, dst_pitch, src, src_pitch, colour);                            \
  }                                                                                                           \
  void Class::KeyCopy32(DXBLT_KEYCOPY_ARGS) { KeyCopy<I, k32>(key, w, h, dst, dst_pitch, src, src_pitch); }   \
  void Class::KeyCopy24(DXBLT_KEYCOPY_ARGS) { KeyCopy<I, k24>(key, w, h, dst, dst_pitch, src, src_pitch); }   \
  void Class::KeyCopy565(DXBLT_KEYCOPY_ARGS) { KeyCopy<I, k565>(key, w, h, dst, dst_pitch, src, src_pitch); } \
  void Class::KeyCopy555(DXBLT_KEYCOPY_ARGS) { KeyCopy<I, k555>(key, w, h, dst, dst_pitch, src, src_pitch); } \
  DXBLT_DEFINE_CONVERT(Class, I, 555, k555)                                                                   \
  DXBLT_DEFINE_CONVERT(Class, I, 565, k565) DXBLT_DEFINE_CONVERT(Class, I, 24, k24)                           \
      DXBLT_DEFINE_CONVERT(Class, I, 32, k32) DXBLT_DEFINE_TONE(Class, I, 32, k32)                            \
          DXBLT_DEFINE_TONE(Class, I, 24, k24) DXBLT_DEFINE_TONE(Class, I, 565, k565)                         \
              DXBLT_DEFINE_TONE(Class, I, 555, k555)

// DXBLT_DEFINE_ALL names this macro and the next one before they are defined, which works because
// they are expanded only where DXBLT_DEFINE_ALL is used below. S is the source format as spelled
// in the slot name, SF the matching Fmt value.
#define DXBLT_DEFINE_CONVERT(Class, I, S, SF)                                                                       \
  void Class::Convert##S##To555(DXBLT_CONVERT_ARGS) { Convert<I, SF, k555>(w, h, dst, dst_pitch, src, src_pitch); } \
  void Class::Convert##S##To565(DXBLT_CONVERT_ARGS) { Convert<I, SF, k565>(w, h, dst, dst_pitch, src, src_pitch); } \
  void Class::Convert##S##To24(DXBLT_CONVERT_ARGS) { Convert<I, SF, k24>(w, h, dst, dst_pitch, src, src_pitch); }   \
  void Class::Convert##S##To32(DXBLT_CONVERT_ARGS) { Convert<I, SF, k32>(w, h, dst, dst_pitch, src, src_pitch); }

// Emits the keyed and unkeyed forms of both tone routines for one format. The unkeyed forms pass 0
// for the key, which is never looked at when kKey is false.
#define DXBLT_DEFINE_TONE(Class, I, N, F)                                          \
  void Class::DesaturateKey##N(DXBLT_DESATKEY_ARGS) {                              \
    DesaturateRows<I, F, true>(amount, w, h, dst, dst_pitch, src, src_pitch, key); \
  }                                                                                \
  void Class::Desaturate##N(DXBLT_DESAT_ARGS) {                                    \
    DesaturateRows<I, F, false>(amount, w, h, dst, dst_pitch, src, src_pitch, 0);  \
  }                                                                                \
  void Class::LumaTintKey##N(DXBLT_LUMAKEY_ARGS) {                                 \
    LumaTintRows<I, F, true>(colour, w, h, dst, dst_pitch, src, src_pitch, key);   \
  }                                                                                \
  void Class::LumaTint##N(DXBLT_LUMA_ARGS) {                                       \
    LumaTintRows<I, F, false>(colour, w, h, dst, dst_pitch, src, src_pitch, 0);    \
  }

// Each use defines every slot of one class, so a slot added to DXBLT_SLOTS also needs a body in
// these macros, or the build fails at link time.
DXBLT_DEFINE_ALL(CDxBltMMX, kMmx)
DXBLT_DEFINE_ALL(CDxBltASM, kAsm)

namespace {
// Both flags have constant initial values, so they are ready before any constructor runs,
// including that of g_blitter, which calls HasMMX during start-up.
int g_has_mmx_done = 0;
int g_has_mmx = 0;
}  // namespace

// Asks the processor once and answers from the cached value afterwards.
int CDxBlt0::HasMMX() {
  if (!g_has_mmx_done) {
    g_has_mmx_done = 1;
    uint32_t regs[4] = {0, 0, 0, 0};
    CpuId(1, regs);
    // In CPUID leaf 1, bit 23 of EDX reports MMX. The array starts as zeros, so registers left
    // unfilled would count as no MMX.
    g_has_mmx = (regs[3] >> 23) & 1;
  }
  return g_has_mmx;
}

// The choice is made once per object and not revisited; callers see only the base class pointer.
CDxBlt0::CDxBlt0() : impl(nullptr) {
  if (HasMMX()) impl = new CDxBltMMX();
  else impl = new CDxBltASM();
}

CDxBlt0::~CDxBlt0() {
  // Goes through the virtual destructor of CDxBltMMX, so either class is destroyed correctly.
  delete impl;
  impl = nullptr;
}

// Built during static initialisation, so initialisers in other source files must not rely on impl
// being set yet.
CDxBlt0 g_blitter;
