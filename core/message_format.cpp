/*
 * Expands a format string in one left-to-right pass. FormatMessageV parses the flags, width,
 * precision and size letters of a conversion and fetches its argument; Digits makes the integer
 * digits and EmitField pads the field. Arguments are consumed in the order the conversions appear,
 * so their types must match the format.
 */
#include "core/message_format.h"

#include <cstdint>
#include <cstring>

#include "platform/encoding.h"

namespace {

void Pad(std::string* out, size_t count, char c) { out->append(count, c); }

// Zero padding goes between prefix and body: "%05d" with -42 has prefix "-" and body "42", so the
// two zeros give "-0042".
void EmitField(std::string* out, const std::string& body, const std::string& prefix, int width, bool left, bool zero) {
  size_t len = body.size() + prefix.size();
  size_t pad = (width > 0 && static_cast<size_t>(width) > len) ? width - len : 0;
  if (left) {
    *out += prefix;
    *out += body;
    Pad(out, pad, ' ');
  } else if (zero) {
    *out += prefix;
    Pad(out, pad, '0');
    *out += body;
  } else {
    Pad(out, pad, ' ');
    *out += prefix;
    *out += body;
  }
}

std::string Digits(uint32_t v, unsigned base, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char buf[16];
  int n = 0;
  // The body runs once even for zero, so 0 yields "0". Digits come out lowest first and are
  // reversed below.
  do {
    buf[n++] = set[v % base];
    v /= base;
  } while (v);
  std::string s;
  while (n) s += buf[--n];
  return s;
}

}  // namespace

std::string FormatMessageV(const char* format, va_list ap) {
  std::string out;
  if (!format) return out;
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const char* start = p++;
    bool left = false, zero = false, alt = false;
    for (;; p++) {
      if (*p == '-') left = true;
      else if (*p == '0') zero = true;
      else if (*p == '#') alt = true;
      else break;
    }
    // From 100000 up, further digits are consumed but not added, so the width tops out at 999999
    // and cannot overflow.
    int width = 0;
    while (*p >= '0' && *p <= '9') width = width < 100000 ? width * 10 + (*p++ - '0') : (p++, width);
    int precision = -1;
    if (*p == '.') {
      p++;
      precision = 0;
      while (*p >= '0' && *p <= '9') precision = precision < 100000 ? precision * 10 + (*p++ - '0') : (p++, precision);
    }
    while (*p == 'l' || *p == 'h' || *p == 'L') p++;
    char conv = *p;
    if (!conv) {
      // The string ended inside a conversion: the unfinished text is copied as written.
      out.append(start, p - start);
      break;
    }
    p++;
    if (left) zero = false;
    switch (conv) {
      case '%': out += '%'; break;
      case 'c': {
        char c = static_cast<char>(va_arg(ap, int));
        EmitField(&out, std::string(1, c), "", width, left, zero);
        break;
      }
      case 's': {
        const char* s = va_arg(ap, const char*);
        if (!s) s = "(null)";
        size_t n = std::strlen(s);
        if (precision >= 0 && static_cast<size_t>(precision) < n) n = precision;
        EmitField(&out, std::string(s, n), "", width, left, zero);
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        // The size letters were skipped, so "%ld" also reads a 32-bit argument.
        int32_t v = va_arg(ap, int32_t);
        std::string prefix;
        uint32_t magnitude = static_cast<uint32_t>(v);
        if ((conv == 'd' || conv == 'i') && v < 0) {
          prefix = "-";
          // Unsigned negation also handles INT32_MIN, whose magnitude 2147483648 does not fit in
          // int32_t.
          magnitude = 0u - magnitude;
        }
        unsigned base = (conv == 'x' || conv == 'X') ? 16 : 10;
        std::string body = Digits(magnitude, base, conv == 'X');
        if (precision >= 0) {
          if (precision == 0 && magnitude == 0) body.clear();
          if (body.size() < static_cast<size_t>(precision)) body.insert(0, precision - body.size(), '0');
          // A precision turns zero padding off: "%06.3d" with 5 gives three spaces and "005".
          zero = false;
        }
        if (alt && base == 16 && magnitude != 0) prefix = conv == 'X' ? "0X" : "0x";
        EmitField(&out, body, prefix, width, left, zero);
        break;
      }
      default:
        // Not a wsprintf conversion (floating point among them): the character stands for itself.
        out += conv;
        break;
    }
  }
  return out;
}
