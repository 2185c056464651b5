#include "script/compiler/source_encoding.h"

#include <cstdint>

namespace script_cc {

namespace {

// Length of the UTF-8 sequence starting at p (1 for ASCII), or 0 when it is not valid UTF-8
// (overlong forms, surrogates and code points above U+10FFFF included).
size_t Utf8SequenceLength(const uint8_t* p, size_t left) {
  uint8_t c = p[0];
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (size_t i = 1; i < n; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return n;
}

bool IsSjisLead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool IsSjisTrail(uint8_t c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

// Whether the bytes read cleanly as Shift_JIS text without half-width katakana.
bool PlausibleSjis(const uint8_t* p, size_t size) {
  for (size_t i = 0; i < size; i++) {
    uint8_t c = p[i];
    if (c < 0x80) continue;
    if (IsSjisLead(c)) {
      if (i + 1 >= size || !IsSjisTrail(p[i + 1])) return false;
      i++;
      continue;
    }
    return false;  // half-width katakana or a byte Shift_JIS never uses alone
  }
  return true;
}

}  // namespace

bool LooksLikeUtf8(const char* text, size_t size) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  bool multibyte = false, wide = false;
  for (size_t i = 0; i < size;) {
    size_t n = Utf8SequenceLength(p + i, size - i);
    if (n == 0) return false;
    if (n > 1) multibyte = true;
    if (n > 2) wide = true;
    i += n;
  }
  return multibyte && (wide || !PlausibleSjis(p, size));
}

}  // namespace script_cc
