// A synthetic glyph provider for text tests: every glyph fills its whole cell (half width for
// single-byte characters, nothing for a space), so text pixels are exact.
#pragma once

#include <cstdint>

#include "graphics/core/font.h"

namespace box_font {

inline void* Open(const char*, int height, int, bool, int) { return new int(height); }
inline void Close(void* f) { delete static_cast<int*>(f); }
inline int Ascent(void* f) { return *static_cast<int*>(f); }
inline bool Render(void* f, uint32_t cp, GlyphImage* out) {
  const int h = *static_cast<int*>(f);
  out->advance = out->width = cp < 0x100 ? h / 2 : h;
  out->height = h;
  out->left = 0;
  out->top = -h;
  out->pixels.assign(static_cast<size_t>(out->width * out->height), cp == ' ' ? 0 : 1);
  return true;
}
inline const GlyphProvider kProvider = {Open, Close, Ascent, Render};

}  // namespace box_font
