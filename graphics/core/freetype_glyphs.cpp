// The FreeType glyph provider: fontconfig finds the font file for a face name (Windows face names
// through our alias table to the IPA fonts), glyphs are rendered monochrome.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "graphics/core/font.h"
#include "platform/encoding.h"

namespace {

// What the provider's opaque handle points to. It owns the face; height and ascent are in pixels,
// and bold tells RenderFreeType to thicken outlines itself.
struct FreeTypeFont {
  FT_Face face;
  int height;
  int ascent;
  bool bold;
};

// Guards the lazy creation of g_ft_library and the opening and closing of faces, which alter that
// shared library object. Rendering takes no lock, so one font must not be rendered from two
// threads at once.
std::mutex g_ft_mutex;
FT_Library g_ft_library = nullptr;

struct FaceAlias {
  const char* name;    // UTF-8, compared exactly (ASCII case-insensitively)
  const char* family;  // fontconfig family
};
const FaceAlias kFaceAliases[] = {
    {"ＭＳ ゴシック", "IPAGothic"}, {"MS Gothic", "IPAGothic"},     {"ＭＳ Ｐゴシック", "IPAPGothic"},
    {"MS PGothic", "IPAPGothic"},   {"MS UI Gothic", "IPAPGothic"}, {"ＭＳ 明朝", "IPAMincho"},
    {"MS Mincho", "IPAMincho"},     {"ＭＳ Ｐ明朝", "IPAPMincho"},  {"MS PMincho", "IPAPMincho"},
    {"ゴシック", "IPAGothic"},      {"明朝", "IPAMincho"},
};
constexpr const char* kFallbackFamily = "IPAGothic";

bool SameName(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Case is folded only when both bytes are ASCII; bytes of multi-byte UTF-8 characters must
    // match exactly, so full-width letters stay case-sensitive.
    if (x < 0x80 && y < 0x80) {
      if (std::tolower(x) != std::tolower(y)) return false;
    } else if (x != y) {
      return false;
    }
  }
  return true;
}

// The font file (and face index) for a family, or false when fontconfig has no such family.
bool FindFontFile(const std::string& family, bool exact, std::string* file, int* index) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // FcFontMatch expects both substitutions to have been applied to the pattern first.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  bool ok = false;
  FcChar8* path = nullptr;
  FcChar8* matched_family = nullptr;
  if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
    ok = true;
    // FcFontMatch returns the nearest font even when the family is not installed, so an exact
    // request must find its name among the match's families. A font can carry several, such as a
    // Japanese and an English one.
    if (exact) {
      ok = false;
      for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &matched_family) == FcResultMatch; ++i)
        if (SameName(family, reinterpret_cast<const char*>(matched_family))) ok = true;
    }
    if (ok) {
      *file = reinterpret_cast<const char*>(path);
      // Stays 0 when the pattern has no index; in a font collection it selects the face within the
      // file.
      int idx = 0;
      FcPatternGetInteger(match, FC_INDEX, 0, &idx);
      *index = idx;
    }
  }
  FcPatternDestroy(match);
  return ok;
}

void* OpenFreeType(const char* face_sjis, int height, int weight, bool italic, int escapement) {
  if (height <= 0 || height > 4096) return nullptr;
  std::lock_guard<std::mutex> lock(g_ft_mutex);
  if (!g_ft_library && FT_Init_FreeType(&g_ft_library) != 0) return nullptr;
  std::string name = SjisToUtf8(face_sjis ? face_sjis : "");
  std::string family;
  for (const FaceAlias& alias : kFaceAliases)
    if (SameName(name, alias.name)) family = alias.family;
  std::string file;
  int index = 0;
  // A name outside the alias table is tried as an installed family. If that fails, file is still
  // empty and the next line settles for the nearest match to kFallbackFamily; an aliased name goes
  // straight there with its own family.
  if (family.empty() && !name.empty() && FindFontFile(name, true, &file, &index)) family = name;
  if (file.empty() && !FindFontFile(family.empty() ? kFallbackFamily : family, false, &file, &index)) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(g_ft_library, file.c_str(), index, &face) != 0) return nullptr;
  // Height is the cell height: scale the em so that ascender + descender fill it.
  double cell_units = static_cast<double>(face->ascender) - face->descender;
  if (cell_units <= 0) cell_units = face->units_per_EM;
  // With ascender 1800, descender -448 and 2048 units per em, the cell is 2248 units, so height 24
  // gives an em of 21.87, rounded to 22 pixels, and an ascent of 19.
  double em = height * face->units_per_EM / cell_units;
  FT_UInt em_pixels = static_cast<FT_UInt>(std::lround(em));
  if (em_pixels == 0) em_pixels = 1;
  if (FT_Set_Pixel_Sizes(face, 0, em_pixels) != 0) {
    FT_Done_Face(face);
    return nullptr;
  }
  // Tenths of a degree to radians: 900 becomes a quarter turn.
  double angle = escapement * 3.1415926536 / 1800.0;
  double c = std::cos(angle), s = std::sin(angle), shear = italic ? 0.25 : 0.0;
  // Rotation (counter-clockwise on screen) after the italic shear, in FreeType's y-up space.
  FT_Matrix m;
  // The matrix is in 16.16 fixed point. Unrotated italic gives xx = yy = 65536, xy = 16384 and yx
  // = 0, which moves a point 4 units above the baseline 1 unit to the right.
  m.xx = static_cast<FT_Fixed>(std::lround(c * 65536));
  m.xy = static_cast<FT_Fixed>(std::lround((c * shear - s) * 65536));
  m.yx = static_cast<FT_Fixed>(std::lround(s * 65536));
  m.yy = static_cast<FT_Fixed>(std::lround((s * shear + c) * 65536));
  // The transform stays with the face and applies to each glyph loaded later, so RenderFreeType
  // needs no angle or slant.
  FT_Set_Transform(face, &m, nullptr);
  FreeTypeFont* font = new FreeTypeFont{
      face, height, static_cast<int>(std::lround(height * face->ascender / cell_units)), weight >= 600};
  return font;
}

void CloseFreeType(void* handle) {
  FreeTypeFont* font = static_cast<FreeTypeFont*>(handle);
  if (!font) return;
  std::lock_guard<std::mutex> lock(g_ft_mutex);
  FT_Done_Face(font->face);
  delete font;
}

int AscentFreeType(void* font) { return font ? static_cast<FreeTypeFont*>(font)->ascent : 0; }

bool RenderFreeType(void* handle, uint32_t cp, GlyphImage* out) {
  FreeTypeFont* font = static_cast<FreeTypeFont*>(handle);
  if (!font) return false;
  FT_Face face = font->face;
  // Embedded bitmaps are refused because the transform and the emboldening work on outlines. A
  // code point the font lacks loads its missing-glyph shape rather than failing.
  if (FT_Load_Char(face, cp, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO) != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  // Metrics are 26.6 fixed point and unaffected by the transform, so this is the advance along the
  // unrotated baseline. Adding 32 rounds to nearest: 672 (10.5 pixels) gives 11.
  out->advance = static_cast<int>((slot->metrics.horiAdvance + 32) >> 6);
  if (font->bold && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    // One thirty-second of the em in 26.6 units: a 32-pixel em gives 64, one pixel of extra weight
    // and advance. At 15 pixels it is 30, which still thickens the outline but rounds to no extra
    // advance.
    FT_Pos strength = FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 32;
    FT_Outline_Embolden(&slot->outline, strength);
    out->advance += static_cast<int>((strength + 32) >> 6);
  }
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return false;
  const FT_Bitmap& bm = slot->bitmap;
  out->width = static_cast<int>(bm.width);
  out->height = static_cast<int>(bm.rows);
  out->left = slot->bitmap_left;
  // FreeType measures the top upwards from the baseline while GlyphImage counts down, so 12
  // becomes -12.
  out->top = -slot->bitmap_top;
  out->pixels.assign(static_cast<size_t>(out->width) * static_cast<size_t>(out->height), 0);
  for (int y = 0; y < out->height; ++y) {
    // Rows are stepped by pitch because they may be padded beyond the glyph's width.
    const uint8_t* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
    // Pixels are packed with the leftmost in the high bit: x = 10 reads byte 1, shifted right by
    // 5.
    for (int x = 0; x < out->width; ++x)
      out->pixels[static_cast<size_t>(y) * out->width + x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
  return true;
}

// The order must follow GlyphProvider's members: open, close, ascent, render.
const GlyphProvider kFreeTypeProvider = {OpenFreeType, CloseFreeType, AscentFreeType, RenderFreeType};

}  // namespace

const GlyphProvider* GetFreeTypeGlyphProvider() { return &kFreeTypeProvider; }

std::vector<std::string> ListFixedPitchJapaneseFaces(size_t max_name_bytes) {
  std::vector<std::string> names;
  if (!FcInit()) return names;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(":lang=ja:outline=true"));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_SPACING, nullptr);
  FcFontSet* fonts = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
  for (int i = 0; fonts && i < fonts->nfont; ++i) {
    FcPattern* font = fonts->fonts[i];
    // Preset so that a font that states no spacing counts as proportional and is skipped.
    int spacing = FC_PROPORTIONAL;
    FcPatternGetInteger(font, FC_SPACING, 0, &spacing);
    if (spacing != FC_MONO && spacing != FC_DUAL && spacing != FC_CHARCELL) continue;
    FcChar8* family = nullptr;
    FcChar8* chosen = nullptr;
    // The first family name is kept as a fallback; one whose language entry at the same index is
    // "ja" replaces it and ends the search.
    for (int k = 0; FcPatternGetString(font, FC_FAMILY, k, &family) == FcResultMatch; ++k) {
      FcChar8* lang = nullptr;
      if (!chosen) chosen = family;
      if (FcPatternGetString(font, FC_FAMILYLANG, k, &lang) == FcResultMatch &&
          std::strcmp(reinterpret_cast<const char*>(lang), "ja") == 0) {
        chosen = family;
        break;
      }
    }
    if (!chosen) continue;
    std::string name = Utf8ToSjis(reinterpret_cast<const char*>(chosen));
    if (name.empty() || name[0] == '@') continue;  // vertical-writing variants
    // Cutting comes before the duplicate check, so names that differ only past the limit are
    // listed once.
    CutSjisText(&name, max_name_bytes);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  // The family strings belong to the font set, so it is freed only after the names have been
  // copied.
  if (fonts) FcFontSetDestroy(fonts);
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  std::sort(names.begin(), names.end());
  return names;
}
