/*
 * Turns single pixels of a plane into raw values or colours and back, branching on the depth for
 * each pixel. ReadPixelRgb takes its raw value from ReadRawPixel and looks it up in the colour
 * table or the RGB555 table; NearestTableIndex goes from a colour to an index that WriteRawPixel
 * can store. Coordinates are not checked here, so callers clip first.
 */
#include "graphics/core/pixel_access.h"

#include "graphics/core/math_tables.h"

uint32_t ReadRawPixel(const Plane* plane, int x, int y) {
  const uint8_t* p = GetPixelAddressUnchecked(plane, x, y);
  switch (plane->depth) {
    // The leftmost pixel is the top bit: x = 10 lies in the row's second byte and is shifted down
    // by 5.
    case 1: return (*p >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? (*p & 15) : (*p >> 4);
    case 8: return *p;
    case 16: return static_cast<uint32_t>(p[0] | p[1] << 8);
    case 24: return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
    default: return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
  }
}

// At depths 1 and 4 the byte also holds neighbouring pixels, so it is read, changed and stored
// back; two threads must not write pixels of the same byte at once.
void WriteRawPixel(Plane* plane, int x, int y, uint32_t v) {
  uint8_t* p = GetPixelAddressUnchecked(plane, x, y);
  switch (plane->depth) {
    case 1: {
      uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      *p = (v & 1) ? (*p | bit) : (*p & ~bit);
      break;
    }
    case 4:
      if (x & 1) *p = static_cast<uint8_t>((*p & 0xF0) | (v & 15));
      else *p = static_cast<uint8_t>((*p & 0x0F) | (v & 15) << 4);
      break;
    case 8: *p = static_cast<uint8_t>(v); break;
    case 16:
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      break;
    case 24:
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v >> 16);
      break;
    default:
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v >> 16);
      p[3] = static_cast<uint8_t>(v >> 24);
      break;
  }
}

uint32_t ReadPixelRgb(const Plane* plane, int x, int y) {
  uint32_t v = ReadRawPixel(plane, x, y);
  if (plane->depth <= 8) {
    if (static_cast<int>(v) >= plane->table_size) return 0;
    const RGBQUAD& q = GetPlaneColorTable(plane)[v];
    return static_cast<uint32_t>(q.rgbRed) << 16 | q.rgbGreen << 8 | q.rgbBlue;
  }
  // The mask drops the unused top bit, which keeps the index within 0 to 32767.
  if (plane->depth == 16) return g_rgb555_table[v & 0x7FFF];
  return v & 0x00FFFFFF;
}

int NearestTableIndex(const Plane* plane, uint32_t rgb) {
  int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  const RGBQUAD* table = GetPlaneColorTable(plane);
  int best = 0;
  int64_t best_d = INT64_MAX;
  for (int i = 0; i < plane->table_size; ++i) {
    int64_t dr = r - table[i].rgbRed, dg = g - table[i].rgbGreen, db = b - table[i].rgbBlue;
    // The weights add up to 100 and favour green: a difference of 10 costs 5900 in green but 1100
    // in blue. On a tie the lowest index stays, and an empty table gives 0.
    int64_t d = dr * dr * 30 + dg * dg * 59 + db * db * 11;
    if (d < best_d) {
      best_d = d;
      best = i;
      if (d == 0) break;
    }
  }
  return best;
}
