/*
 * Turns a format string and a run of untyped 32-bit words into text in the manner of the classic
 * Windows printf. FormatScriptText and FormatWords differ only in where the words come from: each
 * sets up a WordSource and a Sink and hands both to Format, which walks the format once. For each
 * conversion it parses flags, width, precision and size, builds a prefix and a body, then pads and
 * writes them. Words carry no type, so a conversion that took the wrong number of them would shift
 * every later argument.
 */
#include "script/builtins/printf_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Wide enough for any real format; keeps %999999999d from asking for a gigabyte.
constexpr int kMaxWidth = 65536;

// Reads from script memory when script is set, otherwise from the host array. Past the end of the
// array it yields 0.
struct WordSource {
  ScriptArgs* script = nullptr;
  const uint32_t* words = nullptr;
  uint32_t count = 0, pos = 0;
  bool bad = false;
  uint32_t Word() {
    if (script) return script->Word();
    if (pos < count) return words[pos++];
    ++pos;
    return 0;
  }
  uint64_t Word64() {
    // The low word comes first. Two statements fix the order of the reads, which a single
    // expression would leave open.
    uint64_t lo = Word();
    uint64_t hi = Word();
    return lo | hi << 32;
  }
};

struct Sink {
  std::string* out;
  uint32_t max_len;
  uint32_t total = 0;
  void Put(const char* s, size_t n) {
    total += static_cast<uint32_t>(n);
    // max_len bounds the whole string, including what out held before the call. With max_len 4 and
    // "abc" in out, putting "xyz" appends only "x" while total grows by 3. The size test also
    // keeps the unsigned subtraction from wrapping.
    if (out->size() < max_len) out->append(s, std::min<size_t>(n, max_len - out->size()));
  }
  void Fill(char c, int n) {
    for (; n > 0; --n) Put(&c, 1);
  }
};

// The classic runtime spells special values as a digit string "1#INF" etc. and rounds that string
// like digits, which gives texts such as "1.#J" for %.2f of infinity.
std::string SpecialText(double value, char conv, int precision) {
  // A NaN's sign and its quiet bit (bit 51) cannot be found by comparing values, so they are read
  // from the raw bits.
  uint64_t bits = std::bit_cast<uint64_t>(value);
  bool negative = bits >> 63;
  const char* word;
  if (std::isinf(value)) {
    word = "#INF";
  } else if ((bits & 0x000FFFFFFFFFFFFFull) == 0x0008000000000000ull && negative) {
    word = "#IND";
  } else if (bits & 0x0008000000000000ull) {
    word = "#QNAN";
  } else {
    word = "#SNAN";
  }
  std::string frac = word;
  bool is_g = conv == 'g' || conv == 'G';
  if (is_g) {
    // %g keeps precision significant digits, the leading 1 among them, without trailing zeros.
    precision = std::max(precision, 1) - 1;
  }
  std::string result = negative ? "-1" : "1";
  if (static_cast<int>(frac.size()) > precision) {
    // The first dropped character decides the rounding, as a digit would. For infinity at
    // precision 2, 'N' is dropped and is above '5', so "#I" becomes "#J". At precision 0 the
    // dropped '#' is below '5' and only "1" remains.
    bool up = static_cast<unsigned char>(frac[precision]) >= '5';
    frac.resize(precision);
    if (up && precision > 0) frac[precision - 1] = static_cast<char>(frac[precision - 1] + 1);
  } else if (!is_g) {
    frac.append(precision - frac.size(), '0');
  }
  if (!frac.empty()) result += "." + frac;
  if (conv == 'e' || conv == 'E') result += conv == 'e' ? "e+000" : "E+000";
  return result;
}

// Exponents with at least three digits: e+20 -> e+020.
void WidenExponent(std::string* s) {
  size_t e = s->find_first_of("eE");
  if (e == std::string::npos || e + 1 >= s->size()) return;
  // Skips the letter and the sign, which printf always writes in an exponent.
  size_t digits = e + 2;
  size_t n = s->size() - digits;
  if (n < 3) s->insert(digits, 3 - n, '0');
}

}  // namespace

// A negative precision means none was given and becomes 6; large ones are cut to 512. Infinities
// and NaNs never reach the host printf, whose spelling of them differs.
std::string FormatDouble(double value, char conv, int precision, bool alt) {
  if (precision < 0) precision = 6;
  precision = std::min(precision, 512);
  if (!std::isfinite(value)) return SpecialText(value, conv, precision);
  char host_format[16];
  std::snprintf(host_format, sizeof host_format, "%%%s.*%c", alt ? "#" : "", conv);
  // The first call only measures: %f of 1e308 has 309 digits before the point, so no small fixed
  // buffer would do. The string gets one extra byte for the NUL, dropped again by the resize.
  int n = std::snprintf(nullptr, 0, host_format, precision, value);
  std::string s(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(s.data(), s.size(), host_format, precision, value);
  s.resize(n);
  WidenExponent(&s);
  return s;
}

uint32_t ScriptArgs::Word() {
  uint32_t w = 0;
  if (!VmLoad32(next, &w)) bad_address = true;
  // Advances even after a failed read, so the words that follow stay in step with their
  // conversions.
  next += 4;
  return w;
}

namespace {

uint32_t Format(Sink& sink, const char* f, WordSource& src) {
  while (*f) {
    if (*f != '%') {
      const char* start = f;
      while (*f && *f != '%') ++f;
      sink.Put(start, f - start);
      continue;
    }
    ++f;
    bool left = false, plus = false, space = false, alt = false, zero = false;
    for (;; ++f) {
      if (*f == '-') left = true;
      else if (*f == '+') plus = true;
      else if (*f == ' ') space = true;
      else if (*f == '#') alt = true;
      else if (*f == '0') zero = true;
      else break;
    }
    int width = 0;
    if (*f == '*') {
      width = static_cast<int32_t>(src.Word());
      if (width < 0) {
        left = true;
        // INT32_MIN has no positive counterpart in an int, so it takes the limit instead of being
        // negated. A width of -8 becomes 8 with left alignment.
        width = width == INT32_MIN ? kMaxWidth : -width;
      }
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') width = std::min(width * 10 + (*f++ - '0'), kMaxWidth);
    }
    width = std::min(width, kMaxWidth);
    // -1 stands for "no precision", which differs from the 0 that a bare "." gives.
    int precision = -1;
    if (*f == '.') {
      ++f;
      precision = 0;
      if (*f == '*') {
        precision = static_cast<int32_t>(src.Word());
        if (precision < 0) precision = -1;
        ++f;
      } else {
        while (*f >= '0' && *f <= '9') precision = std::min(precision * 10 + (*f++ - '0'), kMaxWidth);
      }
      precision = std::min(precision, kMaxWidth);
    }
    // Only I64 and ll change how much is read. The other size letters are skipped, so %hd still
    // prints the whole 32-bit word.
    bool wide64 = false;
    if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
      wide64 = true;
      f += 3;
    } else if (f[0] == 'I' && f[1] == '3' && f[2] == '2') {
      f += 3;
    } else if (f[0] == 'l' && f[1] == 'l') {
      wide64 = true;
      f += 2;
    } else {
      while (*f == 'h' || *f == 'l' || *f == 'L' || *f == 'w' || *f == 'I') ++f;
    }
    char conv = *f;
    // A format that ends inside a conversion prints nothing for it.
    if (!conv) break;
    ++f;
    std::string body;    // digits or text, without sign
    std::string prefix;  // sign and 0x
    bool numeric = false;
    switch (conv) {
      case 'd':
      case 'i': {
        int64_t v = wide64 ? static_cast<int64_t>(src.Word64()) : static_cast<int32_t>(src.Word());
        // Negating in unsigned arithmetic keeps the most negative 64-bit value from overflowing.
        uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        body = std::to_string(mag);
        prefix = v < 0 ? "-" : plus ? "+" : space ? " " : "";
        numeric = true;
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        // A 32-bit word is widened without its sign, so -1 prints as 4294967295 under %u.
        uint64_t v = wide64 ? src.Word64() : src.Word();
        char tmp[32];
        const char* fmt = conv == 'u' ? "%llu" : conv == 'o' ? "%llo" : conv == 'x' ? "%llx" : "%llX";
        std::snprintf(tmp, sizeof tmp, fmt, static_cast<unsigned long long>(v));
        body = tmp;
        if (alt && v != 0 && conv == 'x') prefix = "0x";
        if (alt && v != 0 && conv == 'X') prefix = "0X";
        if (alt && conv == 'o' && body[0] != '0') body.insert(0, "0");
        numeric = true;
        break;
      }
      case 'p': {
        char tmp[16];
        std::snprintf(tmp, sizeof tmp, "%08X", src.Word());
        body = tmp;
        precision = -1;
        break;
      }
      case 'c':
      case 'C': {
        char c = static_cast<char>(src.Word());
        body.assign(1, c);
        precision = -1;
        break;
      }
      case 's':
      case 'S': {
        VmAddr a = src.Word();
        // With a precision only that many bytes need to exist, as with a plain C buffer.
        int64_t len = !a ? -1 : precision >= 0 ? VmStrLen(a, static_cast<uint32_t>(precision)) : VmStrLen(a);
        // Only a nonzero address without a readable string is marked bad. A null pointer prints
        // "(null)" without complaint, and the precision does not shorten that text.
        if (a && len < 0) {
          if (src.script) src.script->bad_address = true;
          src.bad = true;
        }
        if (len < 0) {
          body = "(null)";
        } else {
          size_t n = static_cast<size_t>(len);
          if (precision >= 0) n = std::min<size_t>(n, precision);
          body.assign(reinterpret_cast<const char*>(VmHost(a)), n);
        }
        precision = -1;
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G': {
        double v = std::bit_cast<double>(src.Word64());
        std::string s = FormatDouble(v, conv, precision, alt);
        // The minus moves to the prefix so that zero padding falls between sign and digits: %08.2f
        // of -1.5 gives "-0001.50".
        if (!s.empty() && s[0] == '-') {
          prefix = "-";
          s.erase(0, 1);
        } else {
          prefix = plus ? "+" : space ? " " : "";
        }
        body = s;
        numeric = std::isfinite(v);
        // FormatDouble has already applied the precision; left set, it would be taken below as a
        // minimum digit count.
        precision = -1;
        break;
      }
      case 'n':
        src.Word();  // the pointer is consumed but nothing is stored
        continue;
      default:
        // An unknown conversion prints itself ("%%" among them).
        sink.Put(&conv, 1);
        continue;
    }
    // For integers the precision is a minimum number of digits and cancels the 0 flag: %08.3d of 5
    // gives five spaces and "005". Precision 0 prints the value 0 as no digits at all.
    if (numeric && precision >= 0) {
      if (precision == 0 && body == "0") body.clear();
      if (static_cast<int>(body.size()) < precision) body.insert(0, precision - body.size(), '0');
      zero = false;
    }
    // The sizes are cast to int so that text longer than the width gives a negative pad, not a
    // huge one.
    int pad = width - static_cast<int>(prefix.size() + body.size());
    if (pad > 0 && !left && !zero) sink.Fill(' ', pad);
    // Spaces go before the prefix and zeros after it: %#08x of 255 gives "0x0000ff".
    sink.Put(prefix.data(), prefix.size());
    // The classic runtime pads every conversion with zeros under the 0 flag, strings included.
    if (pad > 0 && !left && zero) sink.Fill('0', pad);
    sink.Put(body.data(), body.size());
    if (pad > 0 && left) sink.Fill(' ', pad);
  }
  return sink.total;
}

}  // namespace

uint32_t FormatScriptText(std::string* out, uint32_t max_len, const char* format, ScriptArgs* args) {
  Sink sink{out, max_len};
  WordSource src;
  src.script = args;
  if (!format) return 0;
  return Format(sink, format, src);
}

// Only the words are the host's: a %s among them is still looked up as a script address.
uint32_t FormatWords(std::string* out, uint32_t max_len, const char* format, const uint32_t* words,
                     uint32_t word_count) {
  Sink sink{out, max_len};
  WordSource src;
  src.words = words;
  src.count = word_count;
  if (!format) return 0;
  return Format(sink, format, src);
}
