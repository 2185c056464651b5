// Fonts and text: the 32-slot font table, glyph rendering and the text drawer.
//
// Glyphs come from a glyph provider: by default FreeType with fontconfig (Windows face names map to
// the IPA fonts), rendered monochrome. Anti-aliased text is rendered at eight times the size into a
// 1-bit work plane and reduced 8 x 8 by the engine itself, so every coverage value is exact
// whatever the font. Tests install a provider of their own through the same seam.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/core/gfx_types.h"
#include "graphics/core/plane.h"

// The font descriptor scripts set and get (48 bytes).
struct FontDesc {
  char face[32];       // Shift_JIS, NUL-terminated
  int32_t height;      // cell height in pixels
  int32_t escapement;  // tenths of a degree, counter-clockwise
  int32_t flags;       // 0x01 bold, 0x02 italic, 0x04 underline, 0x08 strike-out, 0x10 anti-aliased
  int32_t weight;      // 0 or less means 400
};
static_assert(sizeof(FontDesc) == 48);

constexpr int32_t kFontBold = 0x01;
constexpr int32_t kFontItalic = 0x02;
constexpr int32_t kFontUnderline = 0x04;
constexpr int32_t kFontStrikeOut = 0x08;
constexpr int32_t kFontAntialias = 0x10;

// One rendered glyph, 1 byte per pixel (0 or 1).
struct GlyphImage {
  int width = 0;
  int height = 0;
  int left = 0;     // bitmap's left edge relative to the pen
  int top = 0;      // bitmap's top edge relative to the baseline (y down, so usually negative)
  int advance = 0;  // pen advance in pixels
  std::vector<uint8_t> pixels;
};

// Fonts opened by a provider are opaque handles of that provider.
struct GlyphProvider {
  // face: Shift_JIS face name; height: cell height in pixels. Null when no font can be made.
  void* (*open)(const char* face, int height, int weight, bool italic, int escapement);
  void (*close)(void* font);
  int (*ascent)(void* font);  // baseline distance below the cell top
  bool (*render)(void* font, uint32_t code_point, GlyphImage* out);
};
// Null restores the FreeType provider. Fonts already made are dropped.
void SetGlyphProvider(const GlyphProvider* provider);
const GlyphProvider* GetFreeTypeGlyphProvider();
// Installed scalable fixed-pitch fonts covering Japanese: family names in Shift_JIS (the Japanese
// spelling where the font has one), each cut to max_name_bytes, once each, sorted; no vertical
// ('@') variants.
std::vector<std::string> ListFixedPitchJapaneseFaces(size_t max_name_bytes);

struct TextFont;  // a realised font: provider font plus glyph cache
struct FontEntry {
  TextFont* font;
  FontDesc desc;
  FontDesc realized;
};
constexpr int kFontSlots = 32;
extern FontEntry g_font_table[kFontSlots];

extern uint8_t g_coverage_bits[256];
extern uint8_t g_coverage_bits_last[256];
extern Plane* g_text_work_plane;
extern int g_text_work_width;
extern int g_text_work_height;

int SetFontDesc(uint32_t index, const FontDesc* desc);  // font_set
int GetFontDesc(uint32_t index, FontDesc* out);         // font_get
int RealizeFont(uint32_t index);
// The text's box relative to the drawing point, for the font of an entry.
int GetTextBounds(uint32_t index, const char* text, RECT* out);
// Text extent (cx, cy) with the entry's realised font.
int GetTextExtent(uint32_t index, const char* text, int* cx, int* cy);
// gtext / gtextf. color: bits 0-7 foreground and 8-15 background index into the screen palette,
// bit 30 opaque background, bit 31 coverage mode.
int DrawPlaneText(Plane* plane, int x, int y, const char* text, uint32_t index, uint32_t color);
int InitFonts();
int FreeFonts();
