// The font table and the text drawer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "graphics/core/font.h"
#include "graphics/core/page.h"
#include "graphics/core/page_changes.h"
#include "graphics/core/palette.h"
#include "graphics/core/pixel_access.h"
#include "graphics/core/math_tables.h"
#include "platform/encoding.h"

// A glyph as the drawer keeps it: its metrics and its pixels packed 1 bit each, most significant
// first, so whole bytes of it land in the 1-bit work plane at once.
struct CachedGlyph {
  int width = 0;
  int height = 0;
  // left and top are added to the baseline pen position with y running down, so a bitmap that
  // rises above the baseline has a negative top.
  int left = 0;
  int top = 0;
  int advance = 0;
  int stride = 0;  // bytes per packed row
  std::vector<uint8_t> bits;
};

// An opened font. It owns the glyphs handle, which must go back to the same provider that opened
// it, so the provider is kept here. The flags and escapement are those the font was opened with,
// even if the slot's descriptor changes later.
struct TextFont {
  const GlyphProvider* provider;
  void* glyphs;
  int height;  // cell height of this font (8 times the descriptor's for anti-aliased text)
  int ascent;
  int flags;
  int escapement;
  std::unordered_map<uint32_t, CachedGlyph> cache;
};

FontEntry g_font_table[kFontSlots];
// Coverage that one byte of eight work pixels adds to a target pixel. InitFonts fills both tables;
// the second serves the eighth row of a block, so that a full block sums to 255.
uint8_t g_coverage_bits[256];
uint8_t g_coverage_bits_last[256];
// Scratch plane for anti-aliased text, shared by all fonts. It only grows between calls to
// FreeFonts, and the two sizes below must match it.
Plane* g_text_work_plane = nullptr;
int g_text_work_width = 0;
int g_text_work_height = 0;

namespace {

// "ＭＳ ゴシック"
const char kDefaultFace[] =
    "\x82l\x82r \x83S\x83V\x83"
    "b\x83N";
constexpr uint32_t kReplacementChar = 0xFFFD;
// Glyph caches stop growing here (a script cycling through every kanji keeps working).
constexpr size_t kGlyphCacheLimit = 8192;

const GlyphProvider* g_provider = nullptr;

// Without a provider set through SetGlyphProvider, the FreeType one is used.
const GlyphProvider* Provider() { return g_provider ? g_provider : GetFreeTypeGlyphProvider(); }

// Closes the glyphs before freeing the record that holds the handle. Null is accepted, so empty
// slots need no test.
void DestroyTextFont(TextFont* font) {
  if (!font) return;
  font->provider->close(font->glyphs);
  delete font;
}

// Next character of a Shift_JIS string as a code point; advances *i by 1 or 2 bytes. A lead byte
// without a valid trail byte, or an unassigned pair, gives the replacement character.
uint32_t NextChar(const uint8_t* s, size_t* i) {
  uint8_t c = s[*i];
  if (IsSjisLeadByte(c)) {
    uint8_t t = s[*i + 1];
    // The zero test keeps a lead byte at the very end from swallowing the terminator; the loops
    // over the string would otherwise run past it.
    if (t != 0 && IsSjisTrailByte(t)) {
      *i += 2;
      uint32_t cp = SjisCharToUnicode(static_cast<uint16_t>(c << 8 | t));
      return cp ? cp : kReplacementChar;
    }
    *i += 1;
    return kReplacementChar;
  }
  *i += 1;
  uint32_t cp = SjisCharToUnicode(c);
  return cp ? cp : kReplacementChar;
}

// Turns one value per pixel into packed rows. An image without pixels, such as a space, still
// keeps its offsets and advance.
CachedGlyph PackGlyph(const GlyphImage& image) {
  CachedGlyph g;
  g.left = image.left;
  g.top = image.top;
  g.advance = image.advance;
  if (image.width <= 0 || image.height <= 0) return g;
  g.width = image.width;
  g.height = image.height;
  // Rows are padded to whole bytes: a width of 10 takes 2 bytes, and the pixel at x = 9 becomes
  // bit 0x40 of the second.
  g.stride = (image.width + 7) / 8;
  g.bits.assign(static_cast<size_t>(g.stride) * static_cast<size_t>(g.height), 0);
  // A provider that gave fewer pixels than its size says leaves the rest blank.
  const size_t n = std::min(image.pixels.size(), static_cast<size_t>(g.width) * static_cast<size_t>(g.height));
  for (size_t i = 0; i < n; ++i)
    if (image.pixels[i]) {
      const size_t y = i / static_cast<size_t>(g.width), x = i % static_cast<size_t>(g.width);
      g.bits[y * static_cast<size_t>(g.stride) + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  return g;
}

// Gets a glyph from the font's cache, rendering it on first use. The pointer holds only until the
// next call, which may empty the cache, so callers finish with one glyph before asking for
// another.
const CachedGlyph* Glyph(TextFont* font, uint32_t cp) {
  auto it = font->cache.find(cp);
  if (it != font->cache.end()) return &it->second;
  GlyphImage image;
  // A character the font cannot render is shown as the replacement character, or as an empty image
  // if that fails too. The result is cached under the original code point, so the failure is not
  // repeated for each use.
  if (!font->provider->render(font->glyphs, cp, &image)) {
    image = GlyphImage{};
    if (cp != kReplacementChar && !font->provider->render(font->glyphs, kReplacementChar, &image)) image = GlyphImage{};
  }
  // The whole cache is dropped rather than single entries; this must come before the emplace, or
  // the new glyph would go with it.
  if (font->cache.size() >= kGlyphCacheLimit) font->cache.clear();
  return &font->cache.emplace(cp, PackGlyph(image)).first->second;
}

// Calls put(px, py) for every set pixel of a glyph whose bitmap's top-left is at (bx, by).
template <class Put>
void ForEachGlyphPixel(const CachedGlyph& g, int64_t bx, int64_t by, Put&& put) {
  for (int y = 0; y < g.height; ++y) {
    const uint8_t* row = g.bits.data() + static_cast<size_t>(y) * g.stride;
    for (int i = 0; i < g.stride; ++i) {
      // Skips eight blank pixels at once. Positions are passed on unclipped, so put has to do its
      // own bounds test.
      if (!row[i]) continue;
      for (int b = 0; b < 8; ++b)
        if (row[i] & (0x80 >> b)) put(bx + 8 * i + b, by + y);
    }
  }
}

// Sums the advances in 64 bits and caps the result at 0x3FFFFFFF, which leaves room for the italic
// allowance that Extent adds.
int TextWidth(TextFont* font, const char* text) {
  int64_t cx = 0;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  for (size_t i = 0; s[i];) cx += Glyph(font, NextChar(s, &i))->advance;
  return static_cast<int>(cx > 0x3FFFFFFF ? 0x3FFFFFFF : cx);
}

void Extent(TextFont* font, const char* text, int* cx, int* cy) {
  *cx = TextWidth(font, text);
  *cy = font->height;
  // Slanted glyphs lean past the last advance, so the width gets a quarter of the height and one
  // more: 5 extra for a height of 16.
  if (font->flags & kFontItalic) *cx += *cy / 4 + 1;
}

// The box around a cx by cy cell turned by e tenths of a degree counter-clockwise about its
// top-left corner, with y running down. For 100 by 16 at e = 900 it is {0, -100, 16, 0}: the line
// runs upwards from the origin. Each quadrant has its own formula because different corners become
// the extremes.
RECT BoundsFromExtent(int cx, int cy, int e) {
  if (e == 0) return RECT{0, 0, cx, cy};
  if (e == 2700) return RECT{-cy, 0, 0, cx};
  const double a = e * 3.1415926536 / 1800;
  const double s = std::sin(a), c = std::cos(a);
  auto I = [](double v) { return static_cast<int32_t>(v); };
  if (e >= 0 && e < 900) return RECT{0, I(-cx * s), I(cy * s + cx * c), I(cy * c)};
  if (e >= 900 && e < 1800) return RECT{I(cx * c), I(cy * c - cx * s), I(cy * s), 0};
  if (e >= 1800 && e < 2700) return RECT{I(cy * s + cx * c), I(cy * c), 0, I(-cx * s)};
  return RECT{I(cy * s), 0, I(cx * c), I(cy * c - cx * s)};
}

// Lays out the text with its cell's top-left at (ox, oy): glyph(g, bx, by) for every glyph with its
// bitmap's top-left at (bx, by), then bar(x0, x1, y) for the underline and strike-out rows.
template <class GlyphAt, class Bar>
void RasterizeText(TextFont* font, const char* text, int64_t ox, int64_t oy, GlyphAt&& glyph, Bar&& bar_row) {
  // The two unit vectors match the corners used in BoundsFromExtent; if one changes its sense of
  // rotation, the other must follow.
  const double a = font->escapement * 3.1415926536 / 1800;
  const double dx = std::cos(a), dy = -std::sin(a);         // along the line
  const double down_x = std::sin(a), down_y = std::cos(a);  // down the cell
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  int64_t pen = 0;
  for (size_t i = 0; s[i];) {
    const CachedGlyph* g = Glyph(font, NextChar(s, &i));
    int64_t bx, by;
    if (font->escapement == 0) {
      bx = ox + pen;
      by = oy + font->ascent;
    } else {
      // Each position is worked out from the unrotated pen total and rounded once, so rounding
      // errors do not add up along the line. Only the baseline point is turned here; the
      // escapement was already given to the provider when the font was opened.
      bx = ox + std::llround(pen * dx + font->ascent * down_x);
      by = oy + std::llround(pen * dy + font->ascent * down_y);
    }
    glyph(*g, bx + g->left, by + g->top);
    pen += g->advance;
  }
  // Underline and strike-out along an unrotated line.
  if ((font->flags & (kFontUnderline | kFontStrikeOut)) && font->escapement == 0) {
    // One row of thickness for every 20 of height, and at least one: a height of 40 gives 2 rows.
    const int thick = font->height >= 20 ? font->height / 20 : 1;
    auto bar = [&](int64_t row) {
      for (int t = 0; t < thick; ++t) bar_row(ox, ox + pen, row + t);
    };
    // The underline starts halfway between baseline and cell bottom, the strike-out a third of the
    // height above the baseline. With height 16 and ascent 14 these are rows 15 and 9 of the cell.
    if (font->flags & kFontUnderline) bar(oy + font->ascent + (font->height - font->ascent) / 2);
    if (font->flags & kFontStrikeOut) bar(oy + font->ascent - font->height / 3);
  }
}

// Gives 0x00RRGGBB; the mask wraps the index into the palette's 256 entries.
uint32_t PaletteRgb(int index) {
  const RGBQUAD& q = g_screen_palette[index & 0xFF];
  return static_cast<uint32_t>(q.rgbRed) << 16 | q.rgbGreen << 8 | q.rgbBlue;
}

// The raw pixel value of a solid colour given as a screen-palette index.
uint32_t SolidValue(const Plane* plane, int index) {
  const uint32_t rgb = PaletteRgb(index);
  // An 8-bit plane stores the index itself, while 1 and 4 bits need the nearest entry of the
  // plane's own table. At 16 bits each channel keeps its top five bits, so 0xFF8000 becomes
  // 0x7E00. The default case sets the top byte to 255.
  switch (plane->depth) {
    case 8: return static_cast<uint32_t>(index & 0xFF);
    case 1:
    case 4: return static_cast<uint32_t>(NearestTableIndex(plane, rgb));
    case 16: return ((rgb >> 19) & 31) << 10 | ((rgb >> 11) & 31) << 5 | ((rgb >> 3) & 31);
    case 24: return rgb;
    default: return 0xFF000000u | rgb;
  }
}

// Draws solid pixels straight into the plane, clipped to the plane's full size. The low byte of
// color is the text's palette index and the next byte the background's.
int DrawPlainText(Plane* plane, int x, int y, const char* text, TextFont* font, uint32_t color) {
  int cx, cy;
  Extent(font, text, &cx, &cy);
  const RECT box = BoundsFromExtent(cx, cy, font->escapement);
  const RECT bounds{0, 0, plane->width, plane->height};
  // Bit 30 asks for the background box to be filled first.
  if (color & 0x40000000u) {
    const uint32_t bg = SolidValue(plane, static_cast<int>((color >> 8) & 0xFF));
    RECT r = RectIntersect(RECT{x, y, static_cast<int32_t>(static_cast<int64_t>(x) + box.right - box.left),
                                static_cast<int32_t>(static_cast<int64_t>(y) + box.bottom - box.top)},
                           bounds);
    for (int py = r.top; py < r.bottom; ++py)
      for (int px = r.left; px < r.right; ++px) WriteRawPixel(plane, px, py, bg);
    NotePageChange(plane, r);
  }
  const uint32_t fg = SolidValue(plane, static_cast<int>(color & 0xFF));
  // The pixels' bounds, for the view page's change map.
  int64_t left = plane->width, top = plane->height, right = 0, bottom = 0;
  // Clips each pixel and widens the bounds to take it in; right and bottom are exclusive, hence
  // the + 1.
  auto put = [&](int64_t px, int64_t py) {
    if (px >= 0 && px < plane->width && py >= 0 && py < plane->height) {
      WriteRawPixel(plane, static_cast<int>(px), static_cast<int>(py), fg);
      left = std::min(left, px), top = std::min(top, py);
      right = std::max(right, px + 1), bottom = std::max(bottom, py + 1);
    }
  };
  // The box's top-left corner, not the text origin, is to land on (x, y). At escapement 900 with a
  // box top of -100, the origin is therefore moved 100 rows down.
  RasterizeText(
      font, text, static_cast<int64_t>(x) - box.left, static_cast<int64_t>(y) - box.top,
      [&](const CachedGlyph& g, int64_t bx, int64_t by) { ForEachGlyphPixel(g, bx, by, put); },
      [&](int64_t x0, int64_t x1, int64_t py) {
        if (py < 0 || py >= plane->height) return;
        // The limits are clamped before the loop so that a very long bar costs no more than the
        // plane's width.
        for (int64_t px = std::max<int64_t>(x0, 0); px < std::min<int64_t>(x1, plane->width); ++px) put(px, py);
      });
  // The bounds start inverted, so left < right holds only if at least one pixel was written.
  if (left < right) NotePageArea(plane, left, top, right, bottom);
  return 1;
}

// Draws the text eight times too large into the 1-bit work plane, then turns each 8 by 8 block
// into a coverage k from 0 to 255 for one target pixel. The font's height is already multiplied by
// 8, while x and y are in target pixels.
int DrawAntialiasedText(Plane* plane, int x, int y, const char* text, TextFont* font, uint32_t color) {
  int cx, cy;
  Extent(font, text, &cx, &cy);
  const RECT box = BoundsFromExtent(cx, cy, font->escapement);
  const int64_t bw = static_cast<int64_t>(box.right) - box.left, bh = static_cast<int64_t>(box.bottom) - box.top;
  // The width is rounded up to whole bytes, one byte per target pixel, and both sides get a margin
  // of 8. A box 100 wide gives W = 112, that is 14 bytes, of which 13 are used as target columns.
  const int64_t W = ((bw + 7) & ~int64_t{7}) + 8, H = bh + 8;
  if (W <= 0 || H <= 0 || W > 0x100000 || H > 0x100000) return 1;
  if (!g_text_work_plane || g_text_work_width < W || g_text_work_height < H) {
    int nw = static_cast<int>(W > g_text_work_width ? W : g_text_work_width);
    // Each side keeps the larger of old and new, so alternating wide and tall texts do not force a
    // new plane every time.
    int nh = static_cast<int>(H > g_text_work_height ? H : g_text_work_height);
    DeletePlane(g_text_work_plane);
    g_text_work_plane = NewPlane(nw, nh, 1);
    if (!g_text_work_plane) {
      // With the sizes at zero and the pointer null, the next call tries the allocation again.
      g_text_work_width = g_text_work_height = 0;
      return 1;
    }
    g_text_work_width = nw;
    g_text_work_height = nh;
  }
  Plane* work = g_text_work_plane;
  // The top H rows are one stretch of memory (rows are stored bottom-up).
  std::memset(GetRowAddress(work, static_cast<int>(H - 1)), 0,
              static_cast<size_t>(work->pitch) * static_cast<size_t>(H));
  auto set = [&](int64_t px, int64_t py) {
    if (px >= 0 && px < W && py >= 0 && py < H)
      *GetPixelAddressUnchecked(work, static_cast<int>(px), static_cast<int>(py)) |=
          static_cast<uint8_t>(0x80 >> (px & 7));
  };
  const int64_t pitch = work->pitch;
  RasterizeText(
      font, text, -static_cast<int64_t>(box.left), -static_cast<int64_t>(box.top),
      [&](const CachedGlyph& g, int64_t bx, int64_t by) {
        const int64_t first = bx >> 3;
        // The shifted copy below also writes the byte after the glyph's last one, at first +
        // stride, so that byte has to lie within the row as well.
        if (bx < 0 || first + g.stride >= pitch) {
          ForEachGlyphPixel(g, bx, by, set);  // reaches past the work plane's side: pixel by pixel
          return;
        }
        // Packed rows ORed in a byte at a time, shifted to the glyph's bit position. Bits past W
        // stay inside the row and are never read back.
        const int shift = static_cast<int>(bx & 7);
        for (int y = 0; y < g.height; ++y) {
          const int64_t py = by + y;
          if (py < 0 || py >= H) continue;
          const uint8_t* src = g.bits.data() + static_cast<size_t>(y) * g.stride;
          uint8_t* dst = GetRowAddress(work, static_cast<int>(py)) + first;
          if (shift == 0) {
            for (int i = 0; i < g.stride; ++i) dst[i] |= src[i];
          } else {
            // Each source byte straddles two destination bytes: with shift 3, 0xFF puts 0x1F in
            // the first and 0xE0 in the next. OR keeps what overlapping neighbours have already
            // drawn.
            for (int i = 0; i < g.stride; ++i) {
              dst[i] |= static_cast<uint8_t>(src[i] >> shift);
              dst[i + 1] |= static_cast<uint8_t>(src[i] << (8 - shift));
            }
          }
        }
      },
      [&](int64_t x0, int64_t x1, int64_t py) {
        if (py < 0 || py >= H) return;
        for (int64_t px = std::max<int64_t>(x0, 0); px < std::min<int64_t>(x1, W); ++px) set(px, py);
      });

  // Back in target pixels, without the margin, and limited to the plane's clip rectangle, which
  // the plain drawer does not consult.
  RECT target = RectIntersect(RECT{x, y, static_cast<int32_t>(std::min<int64_t>(INT32_MAX, x + W / 8 - 1)),
                                   static_cast<int32_t>(std::min<int64_t>(INT32_MAX, y + H / 8 - 1))},
                              plane->clip);
  if (RectIsEmpty(target)) return 0;
  const int fg_index = static_cast<int>(color & 0xFF), bg_index = static_cast<int>((color >> 8) & 0xFF);
  if (color & 0x40000000u) {
    // Deeper planes take the background's palette colour (the index itself is no colour there).
    uint32_t bg = plane->depth <= 8 ? static_cast<uint32_t>(bg_index) : SolidValue(plane, bg_index);
    if (plane->depth == 16) bg = PaletteRgb(bg_index);  // ClearPlaneRect packs 16-bit colours itself
    ClearPlaneRect(plane, target.left, target.top, target.right - target.left, target.bottom - target.top, bg);
  }
  const uint32_t f = PaletteRgb(fg_index);
  const uint8_t fb = static_cast<uint8_t>(f), fgr = static_cast<uint8_t>(f >> 8), fr = static_cast<uint8_t>(f >> 16);
  const uint16_t f555 = static_cast<uint16_t>((fr >> 3) << 10 | (fgr >> 3) << 5 | (fb >> 3));
  // Bit 31 asks for the text colour and its coverage to be stored side by side instead of blended:
  // k goes into the fourth byte at 32 bits, or into the third byte after a 5-5-5 colour at 24
  // bits.
  const bool coverage_mode = (color & 0x80000000u) != 0;
  const uint8_t* m = g_multiply_table;
  for (int py = target.top; py < target.bottom; ++py) {
    // The block of target pixel px is byte px - x of the eight work rows under this row.
    const int wy = 8 * (py - y);
    const uint8_t* rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = GetRowAddress(work, wy + r);
    for (int px = target.left; px < target.right; ++px) {
      // Likewise counted from x: with x = -3 and target.left = 0, the first column read is byte 3.
      const int b = px - x;
      uint32_t k = 0;
      // Seven rows give up to 32 each and the last up to 31, so a full block makes 255. Four full
      // upper rows alone make 128.
      for (int r = 0; r < 7; ++r) k += g_coverage_bits[rows[r][b]];
      k += g_coverage_bits_last[rows[7][b]];
      // An uncovered pixel is left untouched, so the filled background or the old picture shows
      // through.
      if (k == 0) continue;
      uint8_t* d = GetPixelAddressUnchecked(plane, px, py);
      // Row k of the table is looked up with the text colour and row 255 - k with the present
      // pixel; the two results are added. Full coverage bypasses the table and stores the exact
      // colour.
      const uint8_t* mk = m + k * 256;
      const uint8_t* mi = m + (255 - k) * 256;
      switch (plane->depth) {
        case 32:
        case 24:
          if (coverage_mode && plane->depth == 32) {
            d[0] = fb, d[1] = fgr, d[2] = fr, d[3] = static_cast<uint8_t>(k);
          } else if (coverage_mode) {
            d[0] = static_cast<uint8_t>(f555), d[1] = static_cast<uint8_t>(f555 >> 8), d[2] = static_cast<uint8_t>(k);
          } else if (k == 255) {
            d[0] = fb, d[1] = fgr, d[2] = fr;
          } else {
            d[0] = static_cast<uint8_t>(mi[d[0]] + mk[fb]);
            d[1] = static_cast<uint8_t>(mi[d[1]] + mk[fgr]);
            d[2] = static_cast<uint8_t>(mi[d[2]] + mk[fr]);
          }
          break;
        case 16: {
          uint32_t w;
          if (k == 255) {
            w = f555;
          } else {
            // The pixel is read low byte first and blended channel by channel on five-bit values,
            // then packed and stored in the same order.
            uint32_t t = d[0] | d[1] << 8;
            w = static_cast<uint32_t>(mi[(t >> 10) & 31] + mk[fr >> 3]) << 10 |
                static_cast<uint32_t>(mi[(t >> 5) & 31] + mk[fgr >> 3]) << 5 |
                static_cast<uint32_t>(mi[t & 31] + mk[fb >> 3]);
          }
          d[0] = static_cast<uint8_t>(w);
          d[1] = static_cast<uint8_t>(w >> 8);
          break;
        }
        // An 8-bit plane receives the coverage itself, not a palette index; the text colour plays
        // no part.
        case 8: *d = static_cast<uint8_t>(k); break;
        default: break;
      }
    }
  }
  NotePageChange(plane, target);
  return 1;
}

}  // namespace

void SetGlyphProvider(const GlyphProvider* provider) {
  // The open fonts are closed before the switch. The descriptors stay, so each slot is opened
  // again with the new provider when next used.
  for (FontEntry& e : g_font_table) {
    DestroyTextFont(e.font);
    e.font = nullptr;
  }
  g_provider = provider;
}

int SetFontDesc(uint32_t index, const FontDesc* desc) {
  if (index >= kFontSlots || !desc) return 0;
  // Only stores the request; RealizeFont notices the difference at the next use. memmove allows
  // desc to point into the table itself.
  std::memmove(&g_font_table[index].desc, desc, sizeof(FontDesc));
  return 1;
}

int GetFontDesc(uint32_t index, FontDesc* out) {
  if (index >= kFontSlots || !out) return 0;
  std::memmove(out, &g_font_table[index].desc, sizeof(FontDesc));
  return 1;
}

// Makes the slot's font match its descriptor, opening it only if there is none or the descriptor
// differs from the one last realized. Measuring and drawing go through here first, and may use the
// font only if it returns 1.
int RealizeFont(uint32_t index) {
  if (index >= kFontSlots) return 0;
  FontEntry& e = g_font_table[index];
  if (e.font && std::memcmp(&e.desc, &e.realized, sizeof(FontDesc)) == 0) return 1;
  // Capped before the bold step, so a weight near the top of the int range cannot overflow.
  int weight = e.desc.weight <= 0 ? 400 : std::min(e.desc.weight, 900);
  // Bold is added to the requested weight: the default 400 becomes 700, and 900 stays at 900
  // through the cap below.
  if (e.desc.flags & kFontBold) weight += 300;
  if (weight > 900) weight = 900;
  const bool aa = (e.desc.flags & kFontAntialias) != 0;
  // 0 asks for the default size and a negative height names the character size; both are taken
  // as a cell height here.
  int64_t cell = e.desc.height == 0 ? 16 : e.desc.height < 0 ? -static_cast<int64_t>(e.desc.height) : e.desc.height;
  // An anti-aliased cell of 16 is opened at 128. The limit of 4096 below applies to this enlarged
  // height, so such text can be at most 512 high.
  const int64_t height = aa ? cell * 8 : cell;
  // The old font goes before the checks, so a failure leaves the slot empty and the next call
  // tries again.
  DestroyTextFont(e.font);
  e.font = nullptr;
  char face[32];
  std::memcpy(face, e.desc.face, 31);
  // Ends the name even if the descriptor's first 31 bytes hold no terminator.
  face[31] = 0;
  if (height <= 0 || height > 4096) return 0;
  const GlyphProvider* provider = Provider();
  void* glyphs =
      provider->open(face, static_cast<int>(height), weight, (e.desc.flags & kFontItalic) != 0, e.desc.escapement);
  if (!glyphs) return 0;
  e.font = new TextFont{provider,          glyphs, static_cast<int>(height), provider->ascent(glyphs), e.desc.flags,
                        e.desc.escapement, {}};
  // Recorded only after success, since this copy is what the early return above compares with.
  e.realized = e.desc;
  return 1;
}

// Measures in the font's own units: for anti-aliased text both values are eight times the target
// pixels, so a 16-high font gives a cy of 128. On failure cx and cy are not written.
int GetTextExtent(uint32_t index, const char* text, int* cx, int* cy) {
  if (!text || !RealizeFont(index)) return 0;
  Extent(g_font_table[index].font, text, cx, cy);
  return 1;
}

// The box is relative to the text origin and in the same units as GetTextExtent, so rotated text
// can have negative edges.
int GetTextBounds(uint32_t index, const char* text, RECT* out) {
  int cx, cy;
  if (!out || !GetTextExtent(index, text, &cx, &cy)) return 0;
  *out = BoundsFromExtent(cx, cy, g_font_table[index].font->escapement);
  return 1;
}

int DrawPlaneText(Plane* plane, int x, int y, const char* text, uint32_t index, uint32_t color) {
  if (!plane || !text || index >= kFontSlots) return 0;
  if (!RealizeFont(index)) return 0;
  TextFont* font = g_font_table[index].font;
  // Chosen by the realized font's flag, because that flag also decided whether the font was opened
  // at eight times its size.
  if (font->flags & kFontAntialias) return DrawAntialiasedText(plane, x, y, text, font, color);
  return DrawPlainText(plane, x, y, text, font, color);
}

int InitFonts() {
  // Must come first: resetting the entries below overwrites their font pointers, and open fonts
  // would be lost.
  FreeFonts();
  g_text_work_width = g_text_work_height = 0;
  for (int b = 0; b < 256; ++b) {
    int bits = 0;
    for (int i = 0; i < 8; ++i) bits += (b >> i) & 1;
    // Four per set bit, so a full byte gives 32. Eight of those would make 256, one too many for a
    // coverage byte, which is why the last row's full byte is set to 31 below.
    g_coverage_bits[b] = static_cast<uint8_t>(4 * bits);
    g_coverage_bits_last[b] = static_cast<uint8_t>(4 * bits);
  }
  g_coverage_bits_last[255] = 31;
  for (FontEntry& e : g_font_table) {
    e = FontEntry{};
    std::memcpy(e.desc.face, kDefaultFace, sizeof kDefaultFace);
    e.desc.height = 16;
  }
  return 1;
}

// Releases the work plane and the open fonts but keeps the descriptors. The pointers are cleared,
// so it can be called repeatedly and later drawing reopens what it needs.
int FreeFonts() {
  DeletePlane(g_text_work_plane);
  g_text_work_plane = nullptr;
  g_text_work_width = g_text_work_height = 0;
  for (FontEntry& e : g_font_table) {
    DestroyTextFont(e.font);
    e.font = nullptr;
  }
  return 1;
}
