// The per-pixel operations of the kernel tables. Each operation is a struct with
//   template <int S, int D> static void Pixel(const BlitCtx&, const uint8_t* s, uint8_t* d, int m)
// where S and D are the source and destination bytes per pixel, s the sampled source pixel, d the
// destination pixel and m the mask byte (masked rows only). The walkers (stretch offsets, and the
// rotating walkers) only decide which s and d; the operations never know how they were found.
// Cell quirks that belong to one depth pair are named `if constexpr` branches.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "graphics/blit/blit_ctx.h"
#include "graphics/blit/blit_request.h"
#include "graphics/blit/pixel_formats.h"
#include "graphics/blit/rows/blit_rows.h"

namespace blitops {

template <int S, int D>
constexpr bool kRawPair = S == 1 && D == 1;

// Source key test by source depth.
template <int S>
inline bool SourceMatchesKey(const BlitCtx& c, const uint8_t* s) {
  if constexpr (S == 1) return s[0] == c.src_key;
  else if constexpr (S == 2) return (Load16(s) & 0x7fff) == c.src_key;
  else if constexpr (S == 3) return (static_cast<uint32_t>(s[0]) | s[1] << 8 | s[2] << 16) == c.src_key;
  else return (Load32(s) & 0xffffff) == c.src_key;
}

// The scaled and rotating rows 4 and 6 compare a 16-bit source's whole word, bit 15 included, so a
// word with that bit set is never keyed out; every other key test ignores the bit.
template <int S, bool kWholeWord>
inline bool SourceMatchesKeyAs(const BlitCtx& c, const uint8_t* s) {
  if constexpr (S == 2 && kWholeWord) return Load16(s) == c.src_key;
  else return SourceMatchesKey<S>(c, s);
}

// Colour sc laid onto the pixel d with weight a (1..254): a 32-bit destination in the alpha layout
// takes it through the over-composite, every other destination mixes its colour.
template <int D, bool kComposite>
inline void BlendOnto(const BlitCtx& c, Rgb sc, int a, uint8_t* d) {
  if constexpr (kComposite) {
    const int sv[3] = {sc.b, sc.g, sc.r};
    CompositeOver32(sv, a, d);
  } else {
    WriteColor<D>(d, MixRgb(ReadColor<D>(d, c.dst_palette), sc, a + 1));
  }
}

// Row 0 and the common write of rows 1 and 2.
template <int S, int D>
inline void CopyPixel(const BlitCtx& c, const uint8_t* s, uint8_t* d) {
  if constexpr (S == 1 && D == 1) {
    d[0] = c.color_mapping ? g_color_map[Pack555(ReadColor<1>(s, c.src_palette))] : s[0];
  } else if constexpr (S == 2 && D == 2) {
    Store16(d, Load16(s));
  } else if constexpr (S == 4 && D == 4) {
    Store32(d, Load32(s));
  } else if constexpr (S == 2 && D == 1) {
    d[0] = g_color_map[Load16(s) & 0x7fff];
  } else {
    WriteColor<D>(d, ReadColor<S>(s, c.src_palette));
  }
}

struct Copy {
  template <int S, int D>
  static void Pixel(const BlitCtx& c, const uint8_t* s, uint8_t* d, int) {
    CopyPixel<S, D>(c, s, d);
  }
};

struct SourceKey {
  template <int S, int D>
  static void Pixel(const BlitCtx& c, const uint8_t* s, uint8_t* d, int) {
    if (SourceMatchesKey<S>(c, s)) return;
    if constexpr (S == 2 && D == 2) Store16(d, Load16(s) & 0x7fff);                   // bit 15 cleared on this path
    else if constexpr (S == 4 && D == 4) WriteColor<4>(d, ReadColor<4>(s, nullptr));  // alpha kept
    else CopyPixel<S, D>(c, s, d);
  }
};

// The test direction differs by destination depth: 32-bit destinations are written where they do
// NOT match the key.
struct DestKey {
  template <int S, int D>
  static void Pixel(const BlitCtx& c, const uint8_t* s, uint8_t* d, int) {
    bool write;
    if constexpr (D == 1) write = d[0] == c.dst_key;
    else if constexpr (D == 2) write = Load16(d) == c.dst_key;
    else if constexpr (D == 3) write = (static_cast<uint32_t>(d[0]) | d[1] << 8 | d[2] << 16) == c.dst_key;
    else write = (Load32(d) & 0xffffff) != c.dst_key;
    if (!write) return;
    if constexpr (S == 4 && D == 4) WriteColor<4>(d, ReadColor<4>(s, nullptr));
    else CopyPixel<S, D>(c, s, d);
  }
};

template <bool kKey, bool kWholeWordKey = false>
struct Alpha {
  // Equal depths of 24 or 32 bits: every byte of the run moves toward the source by the same
  // weight (a 32-bit pixel's fourth byte too), a loop the compiler vectorises.
  template <int S, int D>
  requires(!kKey && S == D && S >= 3) static void Row(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w) {
    const int k = c.w1;
#pragma omp simd
    for (int i = 0; i < S * w; ++i) d[i] = static_cast<uint8_t>(d[i] + (((s[i] - d[i]) * k) >> 8));
  }

  template <int S, int D>
  static void Pixel(const BlitCtx& c, const uint8_t* s, uint8_t* d, int) {
    if constexpr (kKey) {
      if (SourceMatchesKeyAs<S, kWholeWordKey>(c, s)) return;
    }
    if constexpr (kRawPair<S, D>) {
      if (!c.color_mapping) {
        d[0] = static_cast<uint8_t>(MixChannel(d[0], s[0], c.w1));
        return;
      }
    }
    WriteColor<D>(d, MixRgb(ReadColor<D>(d, c.dst_palette), ReadColor<S>(s, c.src_palette), c.w1));
    if constexpr (S == 4 && D == 4) d[3] = static_cast<uint8_t>(MixChannel(d[3], s[3], c.w1));
  }
};

template <bool kKey, bool kWholeWordKey = false>
struct Tint {
  template <int S, int D>
  static void Pixel(const BlitCtx& c, const uint8_t* s, uint8_t* d, int) {
    if constexpr (kKey) {
      if (SourceMatchesKeyAs<S, kWholeWordKey>(c, s)) return;
    }
    if constexpr (kRawPair<S, D>) {
      if (!c.color_mapping) {
        d[0] = static_cast<uint8_t>(MixChannel(s[0], c.color_index, c.w2));
        return;
      }
    }
    WriteColor<D>(d, MixRgb(ReadColor<S>(s, c.src_palette), c.color, c.w2));
  }
};

// d[j] = MixChannel(d[j], t[j], k) over a run of bytes, as (d * (256 - k) + t * k) >> 8: the sum
// never exceeds 255 * 256, so 16-bit lanes hold it and the loops vectorise (`omp simd` asks for
// that at -O2 too, whose cost model leaves loops of unknown length scalar).
inline uint8_t MixByte(uint8_t d, uint8_t t, uint16_t k) {
  return static_cast<uint8_t>(
      static_cast<uint16_t>(static_cast<uint16_t>(d * (256 - k)) + static_cast<uint16_t>(t * k)) >> 8);
}

// Rows 7 and 10 (unmasked): the source in the alpha layout, weight alpha x level.
template <bool kTint>
struct SourceAlpha {
  template <int S, int D>
  requires(S == 4 && (D == 4 || D == 3)) static void Row(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w) {
    if constexpr (kTint) {
      // Tint a run of the source (its alpha kept), then lay it over like an untinted one: a whole
      // copy then writes the tinted colour with alpha 255, as the pixel rule does.
      constexpr int kRun = 256;
      alignas(32) uint8_t run[kRun * 4];
      const uint16_t k = static_cast<uint16_t>(c.w2);
      const uint8_t colour[4] = {static_cast<uint8_t>(c.color.b), static_cast<uint8_t>(c.color.g),
                                 static_cast<uint8_t>(c.color.r), 0};
      for (int i0 = 0; i0 < w; i0 += kRun) {
        const int n = std::min(kRun, w - i0);
        const uint8_t* sp = s + 4 * i0;
#pragma omp simd
        for (int j = 0; j < 4 * n; ++j) run[j] = (j & 3) == 3 ? sp[j] : MixByte(sp[j], colour[j & 3], k);
        SourceAlpha<false>::Row<S, D>(c, run, d + D * i0, n);
      }
    } else if constexpr (D == 4) {
      g_blit_rows.source_alpha_32_to_32(c, s, 0, d, 0, w, 1);
    } else {
      g_blit_rows.source_alpha_32_to_24(c, s, d, w);
    }
  }

  // Whole rows of a one-to-one blit at once, where a routine takes several.
  template <int S, int D>
  requires(!kTint && S == 4 && D == 4) static void Rows(const BlitCtx& c, const uint8_t* s, int64_t s_step, uint8_t* d,
                                                        int64_t d_step, int w, int h) {
    g_blit_rows.source_alpha_32_to_32(c, s, s_step, d, d_step, w, h);
  }

  template <int S, int D>
  static void Pixel(const BlitCtx& c, const uint8_t* s, uint8_t* d, int) {
    if constexpr (kTint && S == 2 && D == 1) {
      if (!c.color_mapping) {  // raw palette indices
        const int a = s[1] * c.w1 >> 8;
        if (a == 0) return;
        const int i = MixChannel(s[0], c.color_index, c.w2);
        d[0] = static_cast<uint8_t>(a == 255 ? i : MixChannel(d[0], i, a + 1));
        return;
      }
    }
    int alpha;
    Rgb sc = ReadAlphaColor<S>(s, c.src_palette, &alpha);
    if constexpr (kTint) sc = MixRgb(sc, c.color, c.w2);
    const int a = alpha * c.w1 >> 8;
    if (a == 0) return;
    if (a == 255) {
      if constexpr (S == 4 && D == 4) {
        if constexpr (kTint) {
          WriteColor<4>(d, sc);
          d[3] = 255;
        } else {
          Store32(d, Load32(s));
        }
      } else if constexpr (!kTint && S == 3 && D == 2) {
        Store16(d, Load16(s));  // raw X1R5G5B5 word, bit 15 included
      } else {
        WriteColor<D>(d, sc);
      }
      return;
    }
    BlendOnto<D, S == 4 && D == 4>(c, sc, a, d);
  }
};

// The end of the blends behind the destination, once t < 255: t = 0 takes the source's colour (a
// 16-bit colour as its raw word where kRawWord), any other t mixes it with the destination's.
template <int D, bool kRawWord>
inline void WriteBehind(const uint8_t* s, uint8_t* d, const Rgb& sc, const Rgb& dc, int t) {
  if (t == 0) {
    if constexpr (kRawWord) Store16(d, Load16(s));
    else WriteAlphaColor<D>(d, sc);
    return;
  }
  WriteAlphaColor<D>(d, MixRgb(sc, dc, t + 1));
}

// Row 8: the destination in the alpha layout; only its colour part is written.
struct DestAlpha {
  template <int S, int D>
  static void Pixel(const BlitCtx& c, const uint8_t* s, uint8_t* d, int) {
    int da;
    const Rgb dc = ReadAlphaColor<D>(d, c.dst_palette, &da);
    const int t = da * c.w1 >> 8;
    if (t == 255) return;
    WriteBehind<D, S == 2 && D == 3>(s, d, ReadColor<S>(s, c.src_palette), dc, t);
  }
};

// Row 9: both planes in the alpha layout; level plays no part.
struct BothAlpha {
  template <int S, int D>
  static void Pixel(const BlitCtx& c, const uint8_t* s, uint8_t* d, int) {
    int sa, da;
    const Rgb sc = ReadAlphaColor<S>(s, c.src_palette, &sa);
    const Rgb dc = ReadAlphaColor<D>(d, c.dst_palette, &da);
    const int t = g_both_alpha_table[da * 256 + 255 - sa];
    if (t == 255) return;
    WriteBehind<D, S == 3 && D == 3>(s, d, sc, dc, t);
  }
};

struct Rule {
  template <int S, int D>
  static void Pixel(const BlitCtx& c, const uint8_t* s, uint8_t* d, int) {
    int v;
    const Rgb sc = ReadAlphaColor<S>(s, c.src_palette, &v);
    if (static_cast<uint32_t>(v - c.level) > static_cast<uint32_t>(c.level2)) return;
    if constexpr (S == 3 && D == 2) Store16(d, Load16(s));
    else WriteColor<D>(d, sc);
  }
};

struct RuleSoft {
  template <int S, int D>
  static void Pixel(const BlitCtx& c, const uint8_t* s, uint8_t* d, int) {
    int v;
    const Rgb sc = ReadAlphaColor<S>(s, c.src_palette, &v);
    const int r = c.ramp[v];
    if (r == 0) return;
    if (r == 255) {
      if constexpr (S == 3 && D == 2) Store16(d, Load16(s));
      else WriteColor<D>(d, sc);
      return;
    }
    WriteColor<D>(d, MixRgb(ReadColor<D>(d, c.dst_palette), sc, r + 1));
  }
};

enum ArithMode {
  kArithAdd,
  kArithSubtract,
  kArithMultiply,
  kArithAnd,
  kArithOr,
  kArithXor,
  kArithScreen,
  kArithLighten,
  kArithDarken
};

template <int M>
inline int ArithChannel(int d, int s, int k) {
  if constexpr (M == kArithAdd) return std::min(255, d + (s * k >> 8));
  else if constexpr (M == kArithSubtract) return std::max(0, d - (s * k >> 8));
  else if constexpr (M == kArithMultiply) return MixChannel(d, g_multiply_table[s * 256 + d], k);
  else if constexpr (M == kArithAnd) return MixChannel(d, d & s, k);
  else if constexpr (M == kArithOr) return MixChannel(d, d | s, k);
  else if constexpr (M == kArithXor) return MixChannel(d, d ^ s, k);
  else if constexpr (M == kArithScreen) return MixChannel(d, 255 - g_multiply_table[(255 - d) * 256 + 255 - s], k);
  else if constexpr (M == kArithLighten) return MixChannel(d, std::max(d, s), k);
  else return MixChannel(d, std::min(d, s), k);
}

// Rows 13 to 21.
template <int M>
struct Arithmetic {
  template <int S, int D>
  static void Pixel(const BlitCtx& c, const uint8_t* s, uint8_t* d, int) {
    if constexpr (kRawPair<S, D>) {
      if (!c.color_mapping) {
        d[0] = static_cast<uint8_t>(ArithChannel<M>(d[0], s[0], c.w1));
        return;
      }
    }
    const Rgb sc = ReadColor<S>(s, c.src_palette);
    const Rgb dc = ReadColor<D>(d, c.dst_palette);
    WriteColor<D>(d, Rgb{ArithChannel<M>(dc.b, sc.b, c.w1), ArithChannel<M>(dc.g, sc.g, c.w1),
                         ArithChannel<M>(dc.r, sc.r, c.w1)});
    if constexpr (S == 4 && D == 4) d[3] = static_cast<uint8_t>(ArithChannel<M>(d[3], s[3], c.w1));
  }
};

// Row 22.
struct ChannelCopy {
  template <int S, int D>
  static void Pixel(const BlitCtx& c, const uint8_t* s, uint8_t* d, int) {
    const uint32_t m = c.channel_mask;
    if constexpr (S == 4 && D == 4) {
      Store32(d, (Load32(s) & m) | (Load32(d) & ~m));
    } else if constexpr (D == 2) {
      const uint32_t sp = S == 2 ? Load16(s) : Pack555(ReadColor<S>(s, c.src_palette));
      Store16(d, (sp & m) | (Load16(d) & ~m));
    } else {
      const Rgb sc = ReadColor<S>(s, c.src_palette);
      const Rgb dc = ReadColor<D>(d, c.dst_palette);
      const int mb = m & 0xff, mg = m >> 8 & 0xff, mr = m >> 16 & 0xff;
      WriteColor<D>(d, Rgb{(sc.b & mb) | (dc.b & ~mb & 0xff), (sc.g & mg) | (dc.g & ~mg & 0xff),
                           (sc.r & mr) | (dc.r & ~mr & 0xff)});
    }
  }
};

// Row 23: the last byte moves, nothing is converted.
struct AlphaCopy {
  template <int S, int D>
  static void Pixel(const BlitCtx&, const uint8_t* s, uint8_t* d, int) {
    d[D - 1] = s[S - 1];
  }
};

// Row 24: an 8-bit source is the coverage with which `color` is laid over d.
struct Coverage {
  template <int S, int D>
  static void Pixel(const BlitCtx& c, const uint8_t* s, uint8_t* d, int) {
    static_assert(S == 1);
    const int cv = s[0] * c.w1 >> 8;
    if (cv == 0) return;
    if (cv == 255) {
      if constexpr (D == 1) d[0] = static_cast<uint8_t>(c.color_map_index);
      else if constexpr (D == 2) Store16(d, c.color555);
      else WriteColor<D>(d, c.color);
      if constexpr (D == 4) d[3] = 255;
      return;
    }
    WriteColor<D>(d, MixRgb(ReadColor<D>(d, c.dst_palette), c.color, cv + 1));
    if constexpr (D == 4) d[3] = static_cast<uint8_t>(MixChannel(d[3], 255, cv + 1));
  }
};

// Rows 25 (Mono) and 26 (Colorize): a target colour from the source, laid over by alpha x level.
template <bool kColorize>
struct Tone {
  template <int S, int D>
  static void Pixel(const BlitCtx& c, const uint8_t* s, uint8_t* d, int) {
    if constexpr (S == 2 && D == 1) {
      if (!c.color_mapping) {  // raw palette indices
        const int a = s[1] * c.w1 >> 8;
        if (a == 0) return;
        const int i = s[0];
        const int t =
            kColorize ? MixChannel(i, c.table[i * 256 + c.color_index], c.w2) : MixChannel(i, c.color_index, c.w2);
        d[0] = static_cast<uint8_t>(a == 255 ? t : MixChannel(d[0], t, a + 1));
        return;
      }
    }
    int alpha;
    const Rgb sc = ReadAlphaColor<S>(s, c.src_palette, &alpha);
    const int a = alpha * c.w1 >> 8;
    if (a == 0) return;
    Rgb t;
    if constexpr (kColorize) {
      t = Rgb{MixChannel(sc.b, c.table[sc.b * 256 + c.color.b], c.w2),
              MixChannel(sc.g, c.table[sc.g * 256 + c.color.g], c.w2),
              MixChannel(sc.r, c.table[sc.r * 256 + c.color.r], c.w2)};
      if constexpr (S == 4 && D == 4) {
        if (a == 255) {
          WriteColor<4>(d, t);
          d[3] = 255;
        } else {
          BlendOnto<4, true>(c, t, a, d);
        }
        return;
      }
    } else {
      const int g = (19595 * sc.r + 38470 * sc.g + 7471 * sc.b) >> 16;
      t = Rgb{MixChannel(g, c.color.b, c.w2), MixChannel(g, c.color.g, c.w2), MixChannel(g, c.color.r, c.w2)};
    }
    BlendOnto<D, false>(c, t, a, d);
    if constexpr (S == 4 && D == 4) d[3] = static_cast<uint8_t>(MixChannel(d[3], 255, a + 1));
  }
};

inline Rgb TableRgb(const uint8_t* t, Rgb s, Rgb d, int w) {
  return Rgb{MixChannel(d.b, t[s.b * 256 + d.b], w), MixChannel(d.g, t[s.g * 256 + d.g], w),
             MixChannel(d.r, t[s.r * 256 + d.r], w)};
}

// Rows 27 and 28 between 24 and 32-bit planes: the table lookups of a run go to a buffer, then the
// run is mixed as bytes (a 32-bit destination's fourth byte takes its own value as target where it
// must stay, 255 where row 28 raises it).
constexpr int kTableRun = 64;

// Row 27: constant level.
struct BlendTable {
  template <int S, int D>
  requires(S >= 3 && D >= 3) static void Row(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w) {
    alignas(16) uint8_t t[kTableRun * D];
    const uint16_t k = static_cast<uint16_t>(c.w1);
    for (int i0 = 0; i0 < w; i0 += kTableRun) {
      const int n = std::min(kTableRun, w - i0);
      const uint8_t* sp = s + S * i0;
      uint8_t* dp = d + D * i0;
      for (int i = 0; i < n; ++i) {
        for (int ch = 0; ch < 3; ++ch) t[D * i + ch] = c.table[sp[S * i + ch] * 256 + dp[D * i + ch]];
        if constexpr (D == 4) t[4 * i + 3] = dp[4 * i + 3];
      }
#pragma omp simd
      for (int j = 0; j < n * D; ++j) dp[j] = MixByte(dp[j], t[j], k);
    }
  }

  template <int S, int D>
  static void Pixel(const BlitCtx& c, const uint8_t* s, uint8_t* d, int) {
    WriteColor<D>(d, TableRgb(c.table, ReadColor<S>(s, c.src_palette), ReadColor<D>(d, c.dst_palette), c.w1));
  }
};

// Row 28: weighted by source alpha.
struct BlendTableAlpha {
  template <int S, int D>
  requires(S == 4 && D >= 3) static void Row(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w) {
    if constexpr (D == 3) {
      if (c.table == g_overlay_table) {
        g_blit_rows.overlay_alpha_32_to_24(c, s, d, w);
        return;
      }
    }
    TableRow<S, D>(c, s, d, w);
  }

  // The row through the table, a run at a time.
  template <int S, int D>
  requires(S == 4 && D >= 3) static void TableRow(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w) {
    alignas(16) uint8_t t[kTableRun * D];
    alignas(16) uint16_t k[kTableRun * D];
    for (int i0 = 0; i0 < w; i0 += kTableRun) {
      const int n = std::min(kTableRun, w - i0);
      const uint8_t* sp = s + 4 * i0;
      uint8_t* dp = d + D * i0;
      for (int i = 0; i < n; ++i) {
        const int a = sp[4 * i + 3] * c.w1 >> 8;
        const uint16_t ki = static_cast<uint16_t>(a + (a != 0));  // a = 0 leaves the pixel as it is
        for (int ch = 0; ch < 3; ++ch) {
          t[D * i + ch] = c.table[sp[4 * i + ch] * 256 + dp[D * i + ch]];
          k[D * i + ch] = ki;
        }
        if constexpr (D == 4) {
          t[4 * i + 3] = 255;
          k[4 * i + 3] = ki;
        }
      }
#pragma omp simd
      for (int j = 0; j < n * D; ++j) dp[j] = MixByte(dp[j], t[j], k[j]);
    }
  }

  template <int S, int D>
  static void Pixel(const BlitCtx& c, const uint8_t* s, uint8_t* d, int) {
    int alpha;
    const Rgb sc = ReadAlphaColor<S>(s, c.src_palette, &alpha);
    const int a = alpha * c.w1 >> 8;
    if (a == 0) return;
    WriteColor<D>(d, TableRgb(c.table, sc, ReadColor<D>(d, c.dst_palette), a + 1));
    if constexpr (S == 4 && D == 4) d[3] = static_cast<uint8_t>(MixChannel(d[3], 255, a + 1));
  }
};

// Rows 29 and 32: the mask byte is the alpha; the source is read for its colour only.
template <bool kTint>
struct SourceAlphaMasked {
  template <int S, int D>
  static void Pixel(const BlitCtx& c, const uint8_t* s, uint8_t* d, int m) {
    const int a = m * c.w1 >> 8;
    if (a == 0) return;
    if constexpr (kTint && S == 1 && D == 1) {
      if (!c.color_mapping) {  // raw palette indices
        const int i = MixChannel(s[0], c.color_index, c.w2);
        d[0] = static_cast<uint8_t>(a == 255 ? i : MixChannel(d[0], i, a + 1));
        return;
      }
    }
    Rgb sc = ReadColor<S>(s, c.src_palette);
    if constexpr (kTint) sc = MixRgb(sc, c.color, c.w2);
    constexpr bool kCompositeCell = D == 4 && S >= 3;
    if (a == 255) {
      if constexpr (!kTint && S == 2 && D == 2) {
        Store16(d, Load16(s));
      } else {
        WriteColor<D>(d, sc);
        if constexpr (kCompositeCell) d[3] = 255;
      }
      return;
    }
    BlendOnto<D, kCompositeCell>(c, sc, a, d);
  }
};

struct RuleMasked {
  template <int S, int D>
  static void Pixel(const BlitCtx& c, const uint8_t* s, uint8_t* d, int m) {
    if (static_cast<uint32_t>(m - c.level) > static_cast<uint32_t>(c.level2)) return;
    if constexpr (S == 2 && D == 2) Store16(d, Load16(s));
    else WriteColor<D>(d, ReadColor<S>(s, c.src_palette));
  }
};

struct RuleSoftMasked {
  template <int S, int D>
  static void Pixel(const BlitCtx& c, const uint8_t* s, uint8_t* d, int m) {
    const int r = c.ramp[m];
    if (r == 0) return;
    if (r == 255) {
      if constexpr (S == 2 && D == 2) Store16(d, Load16(s));
      else WriteColor<D>(d, ReadColor<S>(s, c.src_palette));
      return;
    }
    WriteColor<D>(d, MixRgb(ReadColor<D>(d, c.dst_palette), ReadColor<S>(s, c.src_palette), r + 1));
  }
};

}  // namespace blitops

// The operation each row of the kernel tables applies (void for the never-chosen rows 30 and 31);
// the tables differ only in how they find the pixels. Rows 29 and up read the mask byte. The
// stretch and rotating tables compare a 16-bit source's whole word in rows 4 and 6.
namespace blitops {

template <int Row, bool kWholeWordKey>
constexpr auto RowOperationTag() {
  if constexpr (Row == 0) return std::type_identity<Copy>{};
  else if constexpr (Row == 1) return std::type_identity<SourceKey>{};
  else if constexpr (Row == 2) return std::type_identity<DestKey>{};
  else if constexpr (Row == 3) return std::type_identity<Alpha<false>>{};
  else if constexpr (Row == 4) return std::type_identity<Alpha<true, kWholeWordKey>>{};
  else if constexpr (Row == 5) return std::type_identity<Tint<false>>{};
  else if constexpr (Row == 6) return std::type_identity<Tint<true, kWholeWordKey>>{};
  else if constexpr (Row == 7) return std::type_identity<SourceAlpha<false>>{};
  else if constexpr (Row == 8) return std::type_identity<DestAlpha>{};
  else if constexpr (Row == 9) return std::type_identity<BothAlpha>{};
  else if constexpr (Row == 10) return std::type_identity<SourceAlpha<true>>{};
  else if constexpr (Row == 11) return std::type_identity<Rule>{};
  else if constexpr (Row == 12) return std::type_identity<RuleSoft>{};
  else if constexpr (Row >= 13 && Row <= 21) return std::type_identity<Arithmetic<Row - 13>>{};
  else if constexpr (Row == 22) return std::type_identity<ChannelCopy>{};
  else if constexpr (Row == 23) return std::type_identity<AlphaCopy>{};
  else if constexpr (Row == 24) return std::type_identity<Coverage>{};
  else if constexpr (Row == 25) return std::type_identity<Tone<false>>{};
  else if constexpr (Row == 26) return std::type_identity<Tone<true>>{};
  else if constexpr (Row == 27) return std::type_identity<BlendTable>{};
  else if constexpr (Row == 28) return std::type_identity<BlendTableAlpha>{};
  else if constexpr (Row == 29) return std::type_identity<SourceAlphaMasked<false>>{};
  else if constexpr (Row == 32) return std::type_identity<SourceAlphaMasked<true>>{};
  else if constexpr (Row == 33) return std::type_identity<RuleMasked>{};
  else if constexpr (Row == 34) return std::type_identity<RuleSoftMasked>{};
  else return std::type_identity<void>{};
}

template <int Row, bool kWholeWordKey = false>
using RowOperation = typename decltype(RowOperationTag<Row, kWholeWordKey>())::type;

constexpr bool IsMaskedRow(int row) { return row >= 29; }

// A 35 x 16 kernel table from Cell<row, source bytes, destination bytes>::kFn.
template <class Fn, template <int, int, int> class Cell, size_t... I>
constexpr std::array<Fn, sizeof...(I)> BuildKernelTable(std::index_sequence<I...>) {
  return {Cell<static_cast<int>(I / 16), static_cast<int>(I % 16 / 4 + 1), static_cast<int>(I % 4 + 1)>::kFn...};
}
template <class Fn, template <int, int, int> class Cell>
constexpr std::array<Fn, kKernelRows * kKernelColumns> BuildKernelTable() {
  return BuildKernelTable<Fn, Cell>(std::make_index_sequence<kKernelRows * kKernelColumns>());
}

}  // namespace blitops
