// Same-size colour-key copies. The destination-key test runs the other way on 32>32 and 16>16.
#include "graphics/blit/blit.h"
#include "graphics/blit/same_size/same_size.h"

namespace {

// Pairs outside this list, such as 32 onto 16, compile to nothing, and KeyBlit still returns 1 for
// them.
template <int S, int D>
constexpr bool kKeyPairServed = (S == 4 && D == 4) || (S == 3 && D == 4) || ((S == 3 || S == 4) && D == 3) ||
                                (S == 2 && D == 2) || (S == 1 && (D == 1 || D == 3 || D == 4));

// Writes the source pixel as the same-size key kernels do.
template <int S, int D>
inline void WriteKeyed(const RGBQUAD* pal, const uint8_t* s, uint8_t* d) {
  if constexpr (S == 4 && D == 4) {
    Store32(d, Load32(s));
  } else if constexpr (S == 2 && D == 2) {
    Store16(d, Load16(s));
  } else if constexpr (S == 1 && D == 1) {
    d[0] = s[0];
  } else if constexpr (S == 1) {
    d[0] = pal[s[0]].rgbBlue;
    d[1] = pal[s[0]].rgbGreen;
    d[2] = pal[s[0]].rgbRed;
  } else {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    // 24-bit pixels become opaque on a 32-bit plane; palette pixels leave the fourth byte as it
    // was.
    if constexpr (S == 3 && D == 4) d[3] = 255;
  }
}

template <bool kDestKey>
int KeyBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, uint32_t key) {
  if (!dst || !src) return 0;
  SameSizeJob job;
  if (!ClipSameSize(dst, dx, dy, src, sx, sy, w, h, nullptr, &job)) return 0;
  const int sb = src->depth / 8, db = dst->depth / 8;
  RGBQUAD pal[256];
  // Filled only for 8-bit sources, as only WriteKeyed's palette branch reads it.
  if (sb == 1) std::memcpy(pal, BlitPalette(src), sizeof pal);
  DispatchDepths(sb, db, [&](auto sc, auto dc) {
    constexpr int S = decltype(sc)::value, D = decltype(dc)::value;
    if constexpr (kKeyPairServed<S, D>) {
      // The 16-bit key arrives as a colour and is packed here; 8-bit keys are indices.
      constexpr int K = kDestKey ? D : S;
      // The key takes the format of the plane being tested: the source for a source key, the
      // destination for a destination key.
      const uint32_t k = K == 2 ? Pack555(UnpackRgb(key)) : K == 1 ? (key & 0xff) : (key & 0xffffff);
      RunSameSize<S, D>(job, [&](const uint8_t* s, uint8_t* d, int) {
        bool write;
        if constexpr (!kDestKey) {
          // The mask drops the top byte, so a pixel 0x8000FF00 matches the key 0x00FF00 and is
          // skipped.
          if constexpr (S == 4) write = ((Load32(s) ^ k) & 0xffffff) != 0;
          else if constexpr (S == 3) write = !BgrEquals(s, k);
          else if constexpr (S == 2) write = ((Load16(s) ^ k) & 0x7fff) != 0;
          else write = s[0] != k;
        } else {
          // 32 onto 32 and 16 onto 16 write where the destination differs from the key; the
          // remaining pairs write where it equals the key. Making the branches alike would invert
          // one group's picture.
          if constexpr (S == 4 && D == 4) write = ((Load32(d) ^ k) & 0xffffff) != 0;
          else if constexpr (S == 2 && D == 2) write = ((Load16(d) ^ k) & 0x7fff) != 0;
          else if constexpr (D == 1) write = d[0] == k;
          else write = BgrEquals(d, k);
        }
        if (write) WriteKeyed<S, D>(pal, s, d);
      });
    }
  });
  return 1;
}

}  // namespace

int SourceKeyBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, uint32_t key) {
  return KeyBlit<false>(dst, dx, dy, src, sx, sy, w, h, key);
}
int DestKeyBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, uint32_t key) {
  return KeyBlit<true>(dst, dx, dy, src, sx, sy, w, h, key);
}
