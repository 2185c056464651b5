// The scalar reference, one case per kernel row, from the per-pixel rules.
#include <algorithm>
#include <cmath>

#include "blit_test_support.h"

namespace ref {

namespace {

// S and D are the bytes per source and destination pixel. Equal sizes copy the stored value
// without a trip through the colour channels, except for mapped 8-bit pixels and keyed 32-bit
// ones; unequal sizes convert through Read and Write.
void CopyLike(const Call& c, int S, int D, const uint8_t* s, uint8_t* d, bool key_variant) {
  if (S == 1 && D == 1) {
    d[0] = c.mapping ? g_color_map[Pack(Pal(c.spal, s[0]))] : s[0];
  } else if (S == 2 && D == 2) {
    SetWord(d, key_variant == 1 && c.row == 1 ? (Word(s) & 0x7fff) : Word(s));
  } else if (S == 4 && D == 4) {
    if (key_variant) Write(4, d, Read(4, s, nullptr));
    else std::memcpy(d, s, 4);
  } else {
    Write(D, d, Read(S, s, c.spal));
  }
}

// Tells whether row 2 may write over d. Pixels of one to three bytes are written where they equal
// the key; four-byte pixels are written where their colour differs from it, and their fourth byte
// is not compared.
bool DestKeyWrite(int D, const uint8_t* d, uint32_t key_color) {
  const uint32_t rgb = ColorToRgb(key_color) & 0xffffff;
  const C k{{static_cast<int>(rgb & 255), static_cast<int>(rgb >> 8 & 255), static_cast<int>(rgb >> 16)}};
  switch (D) {
    case 1: return d[0] == (ColorToIndex(key_color) & 0xff);
    case 2: return Word(d) == Pack(k);
    case 3: return d[0] == k.v[0] && d[1] == k.v[1] && d[2] == k.v[2];
    default: return !(d[0] == k.v[0] && d[1] == k.v[1] && d[2] == k.v[2]);
  }
}

// Combines one channel, or one raw 8-bit index, of destination d and source s at weight k out of
// 256. Rows 13 and 14 scale s and then clamp: in row 13, d = 200 and s = 100 give 250 at k = 128,
// and 300, clamped to 255, at k = 256. The others mix d towards a full-strength result.
int Arith(int row, int d, int s, int k) {
  const uint8_t* mul = Tables().multiply;
  switch (row) {
    case 13: return std::clamp(d + FloorDiv(s * k, 256), 0, 255);
    case 14: return std::clamp(d - FloorDiv(s * k, 256), 0, 255);
    case 15: return Mix(d, mul[s * 256 + d], k);
    case 16: return Mix(d, d & s, k);
    case 17: return Mix(d, d | s, k);
    case 18: return Mix(d, d ^ s, k);
    // Multiply on inverted values: d = s = 128 at k = 256 looks up 127 * 127, which the table
    // holds as 63, and gives 192.
    case 19: return Mix(d, 255 - mul[(255 - d) * 256 + (255 - s)], k);
    case 20: return Mix(d, std::max(d, s), k);
    default: return Mix(d, std::min(d, s), k);
  }
}

}  // namespace

// Applies kernel row c.row to one pixel, changing d in place. The row is the one left after
// normalisation and may differ from c.p.op; the mask value m counts only in rows 29 and 32 to 34.
// A row skips a pixel by returning before it writes.
void Pixel(const Call& c, int S, int D, const uint8_t* s, uint8_t* d, int m) {
  const BlitParam& p = c.p;
  const int w1 = Weight(p.level), w2 = Weight(p.level2);
  const uint32_t rgb = ColorToRgb(p.color) & 0xffffff;
  const C col{{static_cast<int>(rgb & 255), static_cast<int>(rgb >> 8 & 255), static_cast<int>(rgb >> 16)}};
  const int col_index = ColorToIndex(p.color) & 0xff;
  // The rows that test this blend the 8-bit values as plain index numbers, without looking them up
  // in a palette.
  const bool raw88 = S == 1 && D == 1 && !c.mapping;
  switch (c.row) {
    case 0: CopyLike(c, S, D, s, d, false); return;
    case 1:
      if (SourceKeyHit(S, s, p.key_color)) return;
      CopyLike(c, S, D, s, d, true);
      return;
    case 2:
      if (!DestKeyWrite(D, d, p.key_color)) return;
      if (S == 4 && D == 4) Write(4, d, Read(4, s, nullptr));
      else CopyLike(c, S, D, s, d, false);
      return;
    case 3:
    case 4:
      if (c.row == 4 && SourceKeyHit(S, s, p.key_color, c.whole_word_key)) return;
      if (raw88) {
        d[0] = static_cast<uint8_t>(Mix(d[0], s[0], w1));
        return;
      }
      {
        const uint8_t a4 = d[3];
        Write(D, d, MixC(Read(D, d, c.dpal), Read(S, s, c.spal), w1));
        if (S == 4 && D == 4) d[3] = static_cast<uint8_t>(Mix(a4, s[3], w1));
      }
      return;
    case 5:
    case 6:
      if (c.row == 6 && SourceKeyHit(S, s, p.key_color, c.whole_word_key)) return;
      if (raw88) d[0] = static_cast<uint8_t>(Mix(s[0], col_index, w2));
      else Write(D, d, MixC(Read(S, s, c.spal), col, w2));
      return;
    case 7:
    case 10: {
      int alpha;
      // Here a 16-bit source pixel is an index byte followed by an alpha byte, and the mix is done
      // on indices: alpha 128 at w1 = 256 gives a = 128, so d = 10 and i = 20 give 10 + floor(10 *
      // 129 / 256) = 15.
      if (c.row == 10 && S == 2 && D == 1 && !c.mapping) {
        const int a = FloorDiv(s[1] * w1, 256);
        const int i = s[0] + FloorDiv((col_index - s[0]) * w2, 256);
        if (a == 255) d[0] = static_cast<uint8_t>(i);
        else if (a > 0) d[0] = static_cast<uint8_t>(d[0] + FloorDiv((i - d[0]) * (a + 1), 256));
        return;
      }
      C sc = ReadA(S, s, c.spal, &alpha);
      if (c.row == 10) sc = MixC(sc, col, w2);
      // The scaled alpha settles the two ends first: 0 leaves d alone and 255 replaces it. Between
      // them a + 1 serves as a weight out of 256, so it runs from 2 to 255.
      const int a = FloorDiv(alpha * w1, 256);
      if (a == 0) return;
      if (a == 255) {
        if (S == 4 && D == 4) {
          if (c.row == 7) std::memcpy(d, s, 4);
          else {
            Write(4, d, sc);
            d[3] = 255;
          }
        } else if (c.row == 7 && S == 3 && D == 2) {
          SetWord(d, Word(s));
        } else {
          Write(D, d, sc);
        }
        return;
      }
      if (S == 4 && D == 4) Over32(sc, a, d);
      else Write(D, d, MixC(Read(D, d, c.dpal), sc, a + 1));
      return;
    }
    // The destination's alpha decides here. MixC moves from source to destination as t grows, so
    // 255 keeps the destination and 0 takes the source.
    case 8: {
      int da;
      const C dc = ReadA(D, d, c.dpal, &da);
      const int t = FloorDiv(da * w1, 256);
      if (t == 255) return;
      if (t == 0) {
        if (S == 2 && D == 3) SetWord(d, Word(s));
        else WriteA(D, d, Read(S, s, c.spal));
        return;
      }
      WriteA(D, d, MixC(Read(S, s, c.spal), dc, t + 1));
      return;
    }
    case 9: {
      int sa, da;
      const C sc = ReadA(S, s, c.spal, &sa);
      const C dc = ReadA(D, d, c.dpal, &da);
      const int t = BothAlpha(da, 255 - sa);
      if (t == 255) return;
      if (t == 0) {
        if (S == 3 && D == 3) SetWord(d, Word(s));
        else WriteA(D, d, sc);
        return;
      }
      WriteA(D, d, MixC(sc, dc, t + 1));
      return;
    }
    case 11:
    case 12: {
      int v;
      const C sc = ReadA(S, s, c.spal, &v);
      int r;
      if (c.row == 11) {
        r = (v >= p.level && v <= p.level + p.level2) ? 255 : 0;
      } else {
        // Full below level, then falling to 0 over level2 steps: with level 100 and level2 50, v =
        // 101 gives 255 - 5 = 250 and v = 149 gives 6. When level2 is 0 one of the first two tests
        // always matches, so the division is not reached.
        if (v < p.level) r = 255;
        else if (v >= p.level + p.level2) r = 0;
        else r = 255 - FloorDiv(255 * (v - p.level), p.level2);
      }
      if (r == 0) return;
      if (r == 255) {
        if (S == 3 && D == 2) SetWord(d, Word(s));
        else Write(D, d, sc);
        return;
      }
      Write(D, d, MixC(Read(D, d, c.dpal), sc, r + 1));
      return;
    }
    case 22: {
      const int sub = p.sub;
      if (D == 2) {
        static const int masks[8] = {0, 0x1f, 0x3e0, 0x3ff, 0x7c00, 0x7c1f, 0x7fe0, 0x7fff};
        const int mm = masks[sub & 7];
        const int sw = S == 2 ? Word(s) : Pack(Read(S, s, c.spal));
        // No mask has bit 15, so the destination's top bit survives whichever channels are chosen;
        // sub 5 takes blue and red through 0x7c1f.
        SetWord(d, (sw & mm) | (Word(d) & ~mm & 0xffff));
        return;
      }
      const C sc = Read(S, s, c.spal), dc = Read(D, d, c.dpal);
      C out;
      for (int i = 0; i < 3; ++i) out.v[i] = (sub >> i & 1) ? sc.v[i] : dc.v[i];
      Write(D, d, out);
      if (S == 4 && D == 4 && (sub & 8)) d[3] = s[3];
      return;
    }
    case 23: d[D - 1] = s[S - 1]; return;
    case 24: {
      const int cv = FloorDiv(s[0] * w1, 256);
      if (cv == 0) return;
      if (cv == 255) {
        if (D == 1) d[0] = g_color_map[Pack(col)];
        else Write(D, d, col);
        if (D == 4) d[3] = 255;
        return;
      }
      // Fetched before Write so that the alpha mix below starts from the old value, and only where
      // a fourth byte exists.
      const uint8_t a4 = D == 4 ? d[3] : 0;
      Write(D, d, MixC(Read(D, d, c.dpal), col, cv + 1));
      if (D == 4) d[3] = static_cast<uint8_t>(Mix(a4, 255, cv + 1));
      return;
    }
    case 25:
    case 26: {
      const uint8_t* T = c.table;
      if (S == 2 && D == 1 && !c.mapping) {
        const int a = FloorDiv(s[1] * w1, 256);
        const int i = s[0];
        const int t = c.row == 25 ? Mix(i, col_index, w2) : Mix(i, T[i * 256 + col_index], w2);
        if (a == 255) d[0] = static_cast<uint8_t>(t);
        else if (a > 0) d[0] = static_cast<uint8_t>(Mix(d[0], t, a + 1));
        return;
      }
      int alpha;
      const C sc = ReadA(S, s, c.spal, &alpha);
      const int a = FloorDiv(alpha * w1, 256);
      if (a == 0) return;
      C t;
      if (c.row == 25) {
        // Channels are held as blue, green, red. The weights add up to 65536, so a grey keeps its
        // value, and pure red 255 gives 76.
        const int g = (19595 * sc.v[2] + 38470 * sc.v[1] + 7471 * sc.v[0]) >> 16;
        for (int i = 0; i < 3; ++i) t.v[i] = Mix(g, col.v[i], w2);
      } else {
        for (int i = 0; i < 3; ++i) t.v[i] = Mix(sc.v[i], T[sc.v[i] * 256 + col.v[i]], w2);
        if (S == 4 && D == 4) {
          if (a == 255) {
            Write(4, d, t);
            d[3] = 255;
          } else {
            Over32(t, a, d);
          }
          return;
        }
      }
      const uint8_t a4 = D == 4 ? d[3] : 0;
      Write(D, d, MixC(Read(D, d, c.dpal), t, a + 1));
      if (S == 4 && D == 4) d[3] = static_cast<uint8_t>(Mix(a4, 255, a + 1));
      return;
    }
    case 27:
    case 28: {
      const uint8_t* T = c.table;
      int alpha = 255;
      const C sc = c.row == 27 ? Read(S, s, c.spal) : ReadA(S, s, c.spal, &alpha);
      int w = w1;
      if (c.row == 28) {
        const int a = FloorDiv(alpha * w1, 256);
        if (a == 0) return;
        // Reaches 256 at a = 255, which gives the table value in full without a case of its own.
        w = a + 1;
      }
      const C dc = Read(D, d, c.dpal);
      C out;
      for (int i = 0; i < 3; ++i) out.v[i] = Mix(dc.v[i], T[sc.v[i] * 256 + dc.v[i]], w);
      const uint8_t a4 = D == 4 ? d[3] : 0;
      Write(D, d, out);
      if (c.row == 28 && S == 4 && D == 4) d[3] = static_cast<uint8_t>(Mix(a4, 255, w));
      return;
    }
    case 29:
    case 32: {
      const int a = FloorDiv(m * w1, 256);
      if (a == 0) return;
      if (c.row == 32 && S == 1 && D == 1 && !c.mapping) {
        const int i = s[0] + FloorDiv((col_index - s[0]) * w2, 256);
        d[0] = static_cast<uint8_t>(a == 255 ? i : d[0] + FloorDiv((i - d[0]) * (a + 1), 256));
        return;
      }
      C sc = Read(S, s, c.spal);
      if (c.row == 32) sc = MixC(sc, col, w2);
      const bool over = D == 4 && S >= 3;
      if (a == 255) {
        if (c.row == 29 && S == 2 && D == 2) SetWord(d, Word(s));
        else {
          Write(D, d, sc);
          if (over) d[3] = 255;
        }
        return;
      }
      if (over) Over32(sc, a, d);
      else Write(D, d, MixC(Read(D, d, c.dpal), sc, a + 1));
      return;
    }
    // The same window and ramp as rows 11 and 12, driven by the mask value instead of the source
    // alpha.
    case 33:
    case 34: {
      int r;
      if (c.row == 33) {
        r = (m >= p.level && m <= p.level + p.level2) ? 255 : 0;
      } else {
        if (m < p.level) r = 255;
        else if (m >= p.level + p.level2) r = 0;
        else r = 255 - FloorDiv(255 * (m - p.level), p.level2);
      }
      if (r == 0) return;
      if (r == 255) {
        if (S == 2 && D == 2) SetWord(d, Word(s));
        else Write(D, d, Read(S, s, c.spal));
        return;
      }
      Write(D, d, MixC(Read(D, d, c.dpal), Read(S, s, c.spal), r + 1));
      return;
    }
    default:
      if (c.row >= 13 && c.row <= 21) {
        if (raw88) {
          d[0] = static_cast<uint8_t>(Arith(c.row, d[0], s[0], w1));
          return;
        }
        const C sc = Read(S, s, c.spal), dc = Read(D, d, c.dpal);
        C out;
        for (int i = 0; i < 3; ++i) out.v[i] = Arith(c.row, dc.v[i], sc.v[i], w1);
        const uint8_t a4 = D == 4 ? d[3] : 0;
        Write(D, d, out);
        if (S == 4 && D == 4) d[3] = static_cast<uint8_t>(Arith(c.row, a4, s[3], w1));
      }
      return;
  }
}

// Builds the tables on first use and hands out the same object afterwards. It is never deleted, so
// references to it hold until the process ends. Entries are indexed by source * 256 + destination.
const BlendTables& Tables() {
  static const BlendTables* tables = [] {
    auto* t = new BlendTables;
    for (int s = 0; s < 256; ++s)
      for (int d = 0; d < 256; ++d) {
        const int i = s * 256 + d;
        t->multiply[i] = static_cast<uint8_t>((s * d + 128) / 255);
        // Overlay branches on the destination and hard light on the source, so each is the other
        // with s and d exchanged.
        t->overlay[i] = static_cast<uint8_t>(d < 128 ? 2 * s * d / 255 : 255 - 2 * (255 - s) * (255 - d) / 255);
        t->hard_light[i] = static_cast<uint8_t>(s < 128 ? 2 * s * d / 255 : 255 - 2 * (255 - s) * (255 - d) / 255);
        const double S = s / 255.0, D = d / 255.0;
        double r;
        if (S < 0.5) r = D + (2 * S - 1) * (D - D * D);
        else if (D <= 32 / 255.0) r = D + (2 * S - 1) * (D - D * D) * (3 - 8 * D);
        else r = D + (2 * S - 1) * (std::sqrt(D) - D);
        t->soft_light[i] = static_cast<uint8_t>(static_cast<int>(r * 255));
        // The order of the tests guards the divisions: s = 255 ends in one of the first two
        // results here, and burn catches s = 0 before dividing by s. For example, dodge with s =
        // 128 and d = 64 gives 16320 / 127 = 128.
        t->dodge[i] = static_cast<uint8_t>(s + d >= 256 ? 255 : d == 0 ? 0 : 255 * d / (255 - s));
        t->burn[i] = static_cast<uint8_t>(s + d <= 254 ? 0 : s == 0 ? 255 : 255 - 255 * (255 - d) / s);
      }
    return t;
  }();
  return *tables;
}

}  // namespace ref
