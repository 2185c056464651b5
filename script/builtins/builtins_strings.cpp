// String builtins. Strings are Shift_JIS: a lead byte followed by a non-NUL byte forms one
// character that is never split, and its trail byte never matches on its own.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/encoding.h"
#include "script/builtins/builtins.h"
#include "script/builtins/builtins_args.h"
#include "script/vm/code_cache.h"
#include "script/builtins/printf_engine.h"
#include "script/vm/call_builtin.h"
#include "script/vm/script_heap.h"

using namespace builtin_args;

namespace {

using u8 = uint8_t;

// Step of the character walks below. A lead byte right before the NUL counts as one byte, so a
// walk cannot step over the terminator: 0x82 0xA0 gives 2, 0x82 0x00 gives 1.
inline int CharLen(const u8* p) { return IsSjisLeadByte(p[0]) && p[1] ? 2 : 1; }
// Puts the lead byte in the high half, so 0x82 0xA0 becomes 0x82A0 and cannot be confused with a
// single byte. Only the terminator has code 0.
inline uint32_t CharCode(const u8* p, int len) { return len == 2 ? (p[0] << 8 | p[1]) : p[0]; }

// Case mapping of the Japanese code page: ASCII letters, full-width Latin, Greek and Cyrillic.
uint32_t ToLowerChar(uint32_t c) {
  // Each range maps to codes of the same byte length, which MapCase needs because it rewrites the
  // string in place.
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0x8260 && c <= 0x8279) return c + 0x21;
  if (c >= 0x839F && c <= 0x83B6) return c + 0x20;
  if (c >= 0x8440 && c <= 0x8460) {
    uint32_t k = c - 0x8440;
    // The lower-case row has a gap at its 16th place, so later letters move up by one: 0x844E (k =
    // 14) gives 0x847E, but 0x844F (k = 15) gives 0x8480.
    return 0x8470 + k + (k >= 15 ? 1 : 0);  // 0x847F is not a letter
  }
  return c;
}

uint32_t ToUpperChar(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0x8281 && c <= 0x829A) return c - 0x21;
  if (c >= 0x83BF && c <= 0x83D6) return c - 0x20;
  // Inverse of the Cyrillic step in ToLowerChar. The gap 0x847F is excluded and letters after it
  // move back by one: 0x8480 has k = 16 and gives 0x844F.
  if (c >= 0x8470 && c <= 0x8491 && c != 0x847F) {
    uint32_t k = c - 0x8470;
    return 0x8440 + (k > 15 ? k - 1 : k);
  }
  return c;
}

// Orders by character code, not byte by byte: the single byte 0xB1 sorts before 0x82A0 although
// 0xB1 is greater than the lead byte 0x82. A string that ends first meets code 0 and sorts lower.
int Compare(const u8* a, const u8* b, bool fold) {
  for (;;) {
    int la = CharLen(a), lb = CharLen(b);
    uint32_t ca = CharCode(a, la), cb = CharCode(b, lb);
    if (fold) {
      ca = ToLowerChar(ca);
      cb = ToLowerChar(cb);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
    a += la;
    b += lb;
  }
}

// Compares whole characters, so 0x95 0x5C in the set does not make a lone backslash (0x5C) a
// member. Code 0 is never found, as the loop stops at the set's NUL.
bool InSet(uint32_t c, const u8* set) {
  for (const u8* p = set; *p;) {
    int l = CharLen(p);
    if (CharCode(p, l) == c) return true;
    p += l;
  }
  return false;
}

void MapCase(u8* s, uint32_t (*map)(uint32_t)) {
  while (*s) {
    int l = CharLen(s);
    uint32_t c = map(CharCode(s, l));
    if (l == 2) {
      s[0] = static_cast<u8>(c >> 8);
      s[1] = static_cast<u8>(c);
    } else {
      s[0] = static_cast<u8>(c);
    }
    s += l;
  }
}

const u8* U(const char* s) { return reinterpret_cast<const u8*>(s); }

// Script address of a host pointer inside a string that came from script memory.
int32_t Addr(const void* p) { return static_cast<int32_t>(VmAddrOf(p)); }

// Length of the leading part of s whose characters are (want_in = true) or are not in set.
int32_t SpanLength(const u8* s, const u8* set, bool want_in) {
  const u8* p = s;
  while (*p) {
    int l = CharLen(p);
    // One test serves both directions. For "abc1" and the set "123", want_in = false stops at the
    // '1' and gives 3; want_in = true stops at once and gives 0.
    if (InSet(CharCode(p, l), set) != want_in) break;
    p += l;
  }
  return static_cast<int32_t>(p - s);
}

// Where the next bi_strtok call with a null string goes on; 0 means nothing is left. It is kept as
// a script address so that each call checks it again before use.
thread_local VmAddr t_strtok_next = 0;  // per script thread, like the runtime's own

// The size + 1 carries the terminator along. The written range is passed to NoteCodeWritten only
// after the write succeeded.
bool WriteString(VmAddr dst, const std::string& s) {
  if (!VmWrite(dst, s.c_str(), static_cast<uint32_t>(s.size() + 1))) return false;
  NoteCodeWritten(dst, static_cast<uint32_t>(s.size() + 1));
  return true;
}

}  // namespace

int32_t bi_strlen(int32_t* args) {
  uint32_t n;
  if (!Str(ArgA(args, 0), &n)) return Fault();
  return static_cast<int32_t>(n);
}

// Counts characters where bi_strlen counts bytes: 0x82 0xA0 'a' gives 2 here and 3 there.
int32_t bi_strclen(int32_t* args) {
  const char* s = Str(ArgA(args, 0));
  if (!s) return Fault();
  int32_t count = 0;
  for (const u8* p = U(s); *p; p += CharLen(p)) ++count;
  return count;
}

int32_t bi_strcpy(int32_t* args) {
  uint32_t n;
  const char* src = Str(ArgA(args, 1), &n);
  if (!src) return Fault();
  // The whole range, terminator included, is checked before the first byte is written. memmove
  // then allows source and destination to overlap.
  uint8_t* dst = Mem(ArgA(args, 0), n + 1);
  if (!dst) return Fault();
  std::memmove(dst, src, n + 1);
  NoteCodeWritten(ArgA(args, 0), n + 1);
  return args[0];
}

int32_t bi_strncpy(int32_t* args) {
  const char* src = Str(ArgA(args, 1));
  int32_t n = args[2];
  if (!src) return Fault();
  // A zero or negative count returns before the destination is looked at, so only the source
  // address can fault here.
  if (n <= 0) return args[0];
  u8* dst = Mem(ArgA(args, 0), n);
  if (!dst) return Fault();
  std::string copy(src);  // the areas may overlap
  const u8* s = U(copy.c_str());
  int32_t i = 0;
  // With n = 4 and a source of 'a' and two double-byte characters, i goes 1, 3; the last one would
  // need 5 bytes, so dst[3] becomes 0. A source that fills n exactly leaves no terminator.
  while (i < n && s[i]) {
    int l = CharLen(s + i);
    if (i + l > n) {
      dst[i++] = 0;  // a character cut by the limit is left out
      break;
    }
    std::memcpy(dst + i, s + i, l);
    i += l;
  }
  if (i < n) std::memset(dst + i, 0, n - i);
  NoteCodeWritten(ArgA(args, 0), static_cast<uint32_t>(n));
  return args[0];
}

int32_t bi_strcat(int32_t* args) {
  uint32_t dn, sn;
  const char* dst = Str(ArgA(args, 0), &dn);
  const char* src = Str(ArgA(args, 1), &sn);
  if (!dst || !src) return Fault();
  // Writing starts on the old terminator. Because memmove handles overlap, appending a string to
  // itself works: "ab" becomes "abab".
  u8* end = Mem(ArgA(args, 0) + dn, sn + 1);
  if (!end) return Fault();
  std::memmove(end, src, sn + 1);
  NoteCodeWritten(ArgA(args, 0) + dn, sn + 1);
  return args[0];
}

int32_t bi_strcmp(int32_t* args) {
  const char *a = Str(ArgA(args, 0)), *b = Str(ArgA(args, 1));
  if (!a || !b) return Fault();
  return Compare(U(a), U(b), false);
}

int32_t bi_strcmpi(int32_t* args) {
  const char *a = Str(ArgA(args, 0)), *b = Str(ArgA(args, 1));
  if (!a || !b) return Fault();
  return Compare(U(a), U(b), true);
}

int32_t bi_strlwr(int32_t* args) {
  if (!args[0]) return 0;
  char* s = StrMut(ArgA(args, 0));
  if (!s) return Fault();
  MapCase(reinterpret_cast<u8*>(s), ToLowerChar);
  NoteCodeWritten(ArgA(args, 0), static_cast<uint32_t>(std::strlen(s)));
  return args[0];
}

int32_t bi_strupr(int32_t* args) {
  if (!args[0]) return 0;
  char* s = StrMut(ArgA(args, 0));
  if (!s) return Fault();
  MapCase(reinterpret_cast<u8*>(s), ToUpperChar);
  NoteCodeWritten(ArgA(args, 0), static_cast<uint32_t>(std::strlen(s)));
  return args[0];
}

int32_t bi_strchr(int32_t* args) {
  const char* s = Str(ArgA(args, 0));
  if (!s) return Fault();
  // The wanted character is a code as CharCode builds it: one byte, or lead byte in bits 8 to 15
  // and trail byte below.
  uint32_t c = static_cast<uint32_t>(args[1]) & 0xFFFF;
  const u8* p = U(s);
  for (;;) {
    if (IsSjisLeadByte(p[0]) && !p[1]) return 0;  // a lead byte before the NUL ends the search
    int l = CharLen(p);
    // Tested before the end check, so a search for code 0 returns the address of the terminator.
    if (CharCode(p, l) == c) return Addr(p);
    if (!*p) return 0;
    p += l;
  }
}

int32_t bi_strtok(int32_t* args) {
  const char* delims = Str(ArgA(args, 1));
  if (!delims) return Fault();
  // A non-null string starts a new scan; null continues after the last token of this thread.
  VmAddr start = args[0] ? ArgA(args, 0) : t_strtok_next;
  if (!start) return 0;
  char* s = StrMut(start);
  if (!s) {
    t_strtok_next = 0;
    // Only an address passed in this call faults. A remembered one that has gone bad just ends the
    // scan.
    return args[0] ? Fault() : 0;
  }
  u8* p = reinterpret_cast<u8*>(s);
  // Skips leading delimiters, so empty tokens are never returned: ",,a" with "," gives "a" first.
  while (*p) {
    int l = CharLen(p);
    if (!InSet(CharCode(p, l), U(delims))) break;
    p += l;
  }
  if (!*p) {
    t_strtok_next = 0;
    return 0;
  }
  u8* token = p;
  while (*p) {
    int l = CharLen(p);
    if (InSet(CharCode(p, l), U(delims))) {
      // Clears both bytes of a double-byte delimiter, so no stray trail byte remains, and the next
      // call starts right behind it.
      std::memset(p, 0, l);
      t_strtok_next = VmAddrOf(p + l);
      return Addr(token);
    }
    p += l;
  }
  t_strtok_next = 0;
  return Addr(token);
}

int32_t bi_strcspn(int32_t* args) {
  const char *s = Str(ArgA(args, 0)), *set = Str(ArgA(args, 1));
  if (!s || !set) return Fault();
  return SpanLength(U(s), U(set), false);
}

int32_t bi_strspn(int32_t* args) {
  const char *s = Str(ArgA(args, 0)), *set = Str(ArgA(args, 1));
  if (!s || !set) return Fault();
  return SpanLength(U(s), U(set), true);
}

int32_t bi_strstr(int32_t* args) {
  uint32_t sn, subn;
  const char *s = Str(ArgA(args, 0), &sn), *sub = Str(ArgA(args, 1), &subn);
  if (!s || !sub) return Fault();
  const u8* p = U(s);
  const u8* end = p + sn;
  for (;;) {
    // Keeps memcmp inside the string. Since p moves by characters, a match cannot begin on a trail
    // byte: "A" (0x41) is not found in 0x83 0x41. An empty sub matches at the start.
    if (static_cast<uint32_t>(end - p) < subn) return 0;
    if (std::memcmp(p, sub, subn) == 0) return Addr(p);
    if (!*p) return 0;
    p += CharLen(p);
  }
}

int32_t bi_strpbrk(int32_t* args) {
  const char *s = Str(ArgA(args, 0)), *set = Str(ArgA(args, 1));
  if (!s || !set) return Fault();
  const u8* p = U(s) + SpanLength(U(s), U(set), false);
  return *p ? Addr(p) : 0;
}

int32_t bi_strdup(int32_t* args) {
  uint32_t n;
  const char* s = Str(ArgA(args, 0), &n);
  if (!s) return Fault();
  VmAddr block = ScriptHeapAlloc(n + 1, false);
  // A failed allocation gives the script 0, while a bad source address faults.
  if (!block) return 0;
  std::memcpy(VmHost(block), VmHost(ArgA(args, 0)), n + 1);
  return static_cast<int32_t>(block);
}

int32_t bi_strndup(int32_t* args) {
  uint32_t n;
  const char* s = Str(ArgA(args, 0), &n);
  if (!s) return Fault();
  // The count is taken as unsigned, so -1 becomes 0xFFFFFFFF and the whole string is copied.
  n = std::min(n, static_cast<uint32_t>(args[1]));
  VmAddr block = ScriptHeapAlloc(n + 1, false);
  if (!block) return 0;
  uint8_t* host = VmHost(block);
  std::memcpy(host, VmHost(ArgA(args, 0)), n);
  host[n] = 0;
  return static_cast<int32_t>(block);
}

namespace {

inline bool IsSpace(u8 c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline int DigitValue(u8 c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Above the highest base of 36, so any non-digit, the NUL included, ends the digit loop.
  return 99;
}

// The classic conversion with 32-bit longs: whitespace, sign, 0x for base 16 or 0, digits.
// Returns the magnitude (saturated), with the sign, overflow and end.
struct Parsed {
  uint64_t magnitude = 0;
  bool negative = false, overflow = false, any = false;
  const u8* end;
};

Parsed ParseInteger(const u8* s, int base) {
  Parsed r;
  r.end = s;
  // An unusable base reads as no number: value 0 and end at the start of the string.
  if (base < 0 || base == 1 || base > 36) return r;
  const u8* p = s;
  while (IsSpace(*p)) ++p;
  if (*p == '+' || *p == '-') r.negative = *p++ == '-';
  // The prefix counts only if a hex digit follows. For "0xg" the '0' alone is the number and end
  // points to the 'x'.
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == '0' ? 8 : 10;
  }
  for (; DigitValue(*p) < base; ++p) {
    r.any = true;
    r.magnitude = r.magnitude * base + DigitValue(*p);
    if (r.magnitude > 0xFFFFFFFFull) {
      r.overflow = true;
      // Holds the value just above 32 bits, so the next multiplication cannot overflow 64 bits.
      // The loop still consumes the remaining digits, so end lies behind the whole number.
      r.magnitude = 0x100000000ull;
    }
  }
  // Without digits end stays at the start, even if spaces or a sign were passed.
  if (r.any) r.end = p;
  return r;
}

bool StoreEnd(VmAddr end_ptr, const u8* end) { return !end_ptr || VmStore32(end_ptr, VmAddrOf(end)); }

}  // namespace

int32_t bi_strtol(int32_t* args) {
  const char* s = Str(ArgA(args, 0));
  if (!s) return Fault();
  Parsed r = ParseInteger(U(s), args[2]);
  if (!StoreEnd(ArgA(args, 1), r.end)) return Fault();
  // The saturated magnitude is beyond both limits, so overflow needs no test of its own.
  // 0x80000000 is caught before the cast because its negation does not fit the positive range.
  if (r.negative) return r.magnitude >= 0x80000000ull ? INT32_MIN : -static_cast<int32_t>(r.magnitude);
  return r.magnitude > 0x7FFFFFFFull ? INT32_MAX : static_cast<int32_t>(r.magnitude);
}

int32_t bi_strtoul(int32_t* args) {
  const char* s = Str(ArgA(args, 0));
  if (!s) return Fault();
  Parsed r = ParseInteger(U(s), args[2]);
  if (!StoreEnd(ArgA(args, 1), r.end)) return Fault();
  // Overflow gives 0xFFFFFFFF whatever the sign; otherwise a minus wraps around, so "-2" gives
  // 0xFFFFFFFE.
  if (r.overflow) return -1;
  uint32_t v = static_cast<uint32_t>(r.magnitude);
  return static_cast<int32_t>(r.negative ? 0u - v : v);
}

int32_t bi_strtof(int32_t* args) {
  const char* s = Str(ArgA(args, 0));
  if (!s) return Fault();
  // Decimal syntax only, as the classic runtime reads it (no hex floats, no inf or nan words).
  const u8* p = U(s);
  while (IsSpace(*p)) ++p;
  const u8* num = p;
  if (*p == '+' || *p == '-') ++p;
  bool digits = false;
  while (*p >= '0' && *p <= '9') ++p, digits = true;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p, digits = true;
  }
  double value = 0.0;
  const u8* end = U(s);
  if (digits) {
    // The exponent belongs to the number only if it has a digit: "1e+" is read as 1 and end points
    // to the 'e'.
    if (*p == 'e' || *p == 'E') {
      const u8* q = p + 1;
      if (*q == '+' || *q == '-') ++q;
      if (*q >= '0' && *q <= '9') {
        while (*q >= '0' && *q <= '9') ++q;
        p = q;
      }
    }
    // strtod sees only the characters accepted above, so it cannot take in other syntax.
    std::string text(reinterpret_cast<const char*>(num), p - num);
    value = std::strtod(text.c_str(), nullptr);
    end = p;
  }
  if (!StoreEnd(ArgA(args, 1), end)) return Fault();
  static float result;
  result = static_cast<float>(value);
  return RetF(result);
}

int32_t bi_sprintf(int32_t* args) {
  const char* format = Str(ArgA(args, 1));
  if (!format || !args[0]) return Fault();
  ScriptArgs words{BuiltinArgAddress(args, 2)};
  std::string text;
  constexpr uint32_t kLimit = 1u << 24;
  uint32_t total = FormatScriptText(&text, kLimit, format, &words);
  // The text is complete in host memory before anything is written, so a bad argument or too long
  // a result leaves the destination untouched.
  if (words.bad_address || total >= kLimit || !WriteString(ArgA(args, 0), text)) return Fault();
  return static_cast<int32_t>(total);
}

int32_t bi_ftoa(int32_t* args) {
  std::string text = FormatDouble(static_cast<double>(ArgF(args, 1)), 'f', 6, false);
  if (!args[0] || !WriteString(ArgA(args, 0), text)) return Fault();
  return 1;
}

int32_t bi_hash32(int32_t* args) {
  if (!args[0]) return 0;
  uint32_t n;
  const char* s = Str(ArgA(args, 0), &n);
  if (!s) return Fault();
  // The two sums of Adler-32, but a starts at 0 instead of 1, so results differ from the standard
  // checksum and an empty string gives 0. For "ab", a is 97 then 195 and b is 97 then 292:
  // 0x012400C3.
  uint32_t a = 0, b = 0;
  const u8* p = U(s);
  while (n > 0) {
    // 5552 is the most bytes that can be summed before b could overflow 32 bits, so the modulo is
    // needed only once per chunk.
    uint32_t chunk = std::min<uint32_t>(n, 5552);
    n -= chunk;
    while (chunk--) {
      a += *p++;
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return static_cast<int32_t>(b << 16 | a);
}

namespace {

// Bytes of a path part written to an output of splitpath, bounded to the classic part sizes.
bool WritePart(VmAddr out, const u8* p, size_t n, size_t capacity) {
  if (!out) return true;
  // The capacity includes the terminator: 3 leaves room for "C:", 256 for 255 bytes.
  n = std::min(n, capacity - 1);
  // Do not leave half a double-byte character at the cut.
  size_t i = 0;
  while (i < n) {
    int l = CharLen(p + i);
    if (i + l > n) break;
    i += l;
  }
  std::string part(reinterpret_cast<const char*>(p), i);
  return WriteString(out, part);
}

}  // namespace

int32_t bi_splitpath(int32_t* args) {
  uint32_t n;
  const char* path = Str(ArgA(args, 0), &n);
  if (!path) return Fault();
  const u8* p = U(path);
  const u8* end = p + n;
  const u8* drive_end = p;
  if (n >= 2 && p[1] == ':' && !IsSjisLeadByte(p[0])) drive_end = p + 2;
  const u8* last_sep = nullptr;
  const u8* last_dot = nullptr;
  // Walking by characters keeps the trail byte of 0x95 0x5C from being taken for a backslash.
  for (const u8* q = drive_end; q < end; q += CharLen(q)) {
    if (*q == '\\' || *q == '/') last_sep = q;
    else if (*q == '.') last_dot = q;
  }
  const u8* name = last_sep ? last_sep + 1 : drive_end;
  // A dot before the last separator belongs to a folder: "C:\a.b\c" has the name "c" and no
  // extension.
  if (last_dot && last_dot < name) last_dot = nullptr;
  const u8* ext = last_dot ? last_dot : end;
  // The parts adjoin and keep their punctuation: "C:\dir\a.txt" gives "C:", "\dir\", "a" and
  // ".txt". A failed write stops the chain, but parts already written stay.
  bool ok = WritePart(ArgA(args, 1), p, drive_end - p, 3) &&
            WritePart(ArgA(args, 2), drive_end, name - drive_end, 256) &&
            WritePart(ArgA(args, 3), name, ext - name, 256) && WritePart(ArgA(args, 4), ext, end - ext, 256);
  return ok ? 1 : Fault();
}

int32_t bi_makepath(int32_t* args) {
  const char* parts[4];
  for (int i = 0; i < 4; ++i) {
    // A null part counts as empty and is left out; a bad address faults.
    parts[i] = args[i + 1] ? Str(ArgA(args, i + 1)) : "";
    if (!parts[i]) return Fault();
  }
  std::string out;
  if (*parts[0]) {
    // Only the first byte of the drive is used, so "C" and "C:" give the same result.
    out += parts[0][0];
    out += ':';
  }
  if (*parts[1]) {
    out += parts[1];
    const u8* last = nullptr;
    // Finds the start of the last character, so a folder ending in 0x95 0x5C still gets its
    // separator.
    for (const u8* q = U(parts[1]); *q; q += CharLen(q)) last = q;
    if (!(last && CharLen(last) == 1 && (*last == '\\' || *last == '/'))) out += '\\';
  }
  out += parts[2];
  if (*parts[3]) {
    if (parts[3][0] != '.') out += '.';
    out += parts[3];
  }
  // All parts were copied into out first, so the destination may be one of the inputs.
  if (!args[0] || !WriteString(ArgA(args, 0), out)) return Fault();
  return 1;
}
