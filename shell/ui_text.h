// Text for the engine's own windows (message box, Debug Output): anti-aliased glyphs from the
// engine's fonts drawn into 32-bit pixel buffers (0x00RRGGBB words), independent of the X server's
// fonts and encodings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graphics/core/font.h"

// The face of the engine's windows (Shift_JIS, through the engine's alias table).
extern const char kUiFace[];

// Shift_JIS (the engine's strings) or UTF-8 to code points; unassigned pairs become U+30FB.
std::u32string SjisToCodePoints(std::string_view sjis);
std::u32string Utf8ToCodePoints(std::string_view utf8);

struct PixelBuffer {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  void Resize(int w, int h, uint32_t fill);
  void Fill(int x, int y, int w, int h, uint32_t rgb);
  void Frame(int x, int y, int w, int h, uint32_t rgb);  // a one-pixel outline
};

class UiFont {
 public:
  // face: Shift_JIS face name of the engine's alias table; height in pixels.
  UiFont(const char* face, int height);
  ~UiFont();
  UiFont(const UiFont&) = delete;
  UiFont& operator=(const UiFont&) = delete;

  bool ok() const { return font_ != nullptr; }
  int height() const { return height_; }
  int Measure(std::u32string_view text);
  // Draws text with its cell's top-left at (x, y), clipped to the buffer and to clip_right.
  void Draw(PixelBuffer* buf, int x, int y, std::u32string_view text, uint32_t rgb, int clip_right = 1 << 30);
  // Splits text into lines at '\n' and where a line would be wider than width.
  std::vector<std::u32string> Wrap(std::u32string_view text, int width);

 private:
  struct Glyph {
    int width = 0, height = 0, left = 0, top = 0, advance = 0;
    std::vector<uint8_t> coverage;  // 0..255
  };
  const Glyph& GlyphOf(char32_t c);

  const GlyphProvider* provider_ = nullptr;
  void* font_ = nullptr;  // opened at kScale times the height; glyphs are reduced by kScale
  int height_ = 0;
  int ascent_ = 0;
  std::unordered_map<char32_t, Glyph> cache_;
};
