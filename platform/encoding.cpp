#include "platform/encoding.h"

#include <iconv.h>

#include <mutex>
#include <unordered_map>

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Both directions are looked up in tables built once from iconv's CP932, one character per
// call so that an unassigned character never spoils its neighbours. Index of the forward table
// is the Shift_JIS code (0x00XX for single bytes, 0xLLTT for pairs); 0 there means unassigned
// (except code 0 itself). CP932 lives entirely in the BMP, so 16 bits are enough either way.
uint16_t g_sjis_to_ucs[65536];
uint16_t g_ucs_to_sjis[65536];
std::once_flag g_tables_once;

// Converts one character through iconv; 0 when iconv refuses it.
uint32_t IconvOne(iconv_t cd, const unsigned char* in, size_t in_len, bool to_utf32) {
  char in_buf[4];
  for (size_t i = 0; i < in_len; ++i) in_buf[i] = static_cast<char>(in[i]);
  unsigned char out_buf[8] = {};
  char* src = in_buf;
  char* dst = reinterpret_cast<char*>(out_buf);
  size_t src_left = in_len;
  size_t dst_left = sizeof(out_buf);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) || src_left != 0) return 0;
  // Flush any pending shift state (none for these encodings, but harmless).
  if (iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) return 0;
  size_t produced = sizeof(out_buf) - dst_left;
  if (to_utf32) {
    if (produced != 4) return 0;
    return static_cast<uint32_t>(out_buf[0]) << 24 | static_cast<uint32_t>(out_buf[1]) << 16 |
           static_cast<uint32_t>(out_buf[2]) << 8 | out_buf[3];
  }
  if (produced == 1) return out_buf[0];
  if (produced == 2) return static_cast<uint32_t>(out_buf[0]) << 8 | out_buf[1];
  return 0;
}

void BuildTables() {
  iconv_t to_ucs = iconv_open("UTF-32BE", "CP932");
  iconv_t from_ucs = iconv_open("CP932", "UTF-32BE");
  // ASCII is fixed whatever iconv says, so paths and scripts never depend on its tables.
  for (uint32_t c = 0; c < 0x80; ++c) {
    g_sjis_to_ucs[c] = static_cast<uint16_t>(c);
    g_ucs_to_sjis[c] = static_cast<uint16_t>(c);
  }
  // Half-width katakana are fixed too.
  for (uint32_t c = 0xA1; c <= 0xDF; ++c) {
    g_sjis_to_ucs[c] = static_cast<uint16_t>(0xFF61 + (c - 0xA1));
    g_ucs_to_sjis[0xFF61 + (c - 0xA1)] = static_cast<uint16_t>(c);
  }
  if (to_ucs != reinterpret_cast<iconv_t>(-1)) {
    for (uint32_t lead = 0x81; lead <= 0xFC; ++lead) {
      if (!IsSjisLeadByte(static_cast<uint8_t>(lead))) continue;
      for (uint32_t trail = 0x40; trail <= 0xFC; ++trail) {
        if (!IsSjisTrailByte(static_cast<uint8_t>(trail))) continue;
        unsigned char pair[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
        uint32_t cp = IconvOne(to_ucs, pair, 2, true);
        if (cp == 0 || cp > 0xFFFF) continue;
        g_sjis_to_ucs[lead << 8 | trail] = static_cast<uint16_t>(cp);
      }
    }
    iconv_close(to_ucs);
  }
  if (from_ucs != reinterpret_cast<iconv_t>(-1)) {
    // The reverse direction asks iconv, which knows CP932's preferred code for characters that
    // have several (the NEC and IBM duplicates).
    for (uint32_t cp = 0x80; cp <= 0xFFFF; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      if (g_ucs_to_sjis[cp] != 0) continue;
      unsigned char u[4] = {0, 0, static_cast<unsigned char>(cp >> 8), static_cast<unsigned char>(cp)};
      uint32_t code = IconvOne(from_ucs, u, 4, false);
      if (code == 0) continue;
      // Keep only codes that decode back as characters of our own table.
      if (code >= 0x100 ? g_sjis_to_ucs[code] == 0 : code < 0x80) continue;
      g_ucs_to_sjis[cp] = static_cast<uint16_t>(code);
    }
    iconv_close(from_ucs);
  }
  // Characters iconv only knows in one direction: fill the reverse from the forward table.
  for (uint32_t code = 0x8140; code <= 0xFCFC; ++code) {
    uint16_t cp = g_sjis_to_ucs[code];
    if (cp != 0 && g_ucs_to_sjis[cp] == 0) g_ucs_to_sjis[cp] = static_cast<uint16_t>(code);
  }
}

inline void EnsureTables() { std::call_once(g_tables_once, BuildTables); }

// ASCII converts to itself without the tables, so text that is all ASCII (most paths, every
// start-up name) never pays for building them.
void EnsureTablesFor(std::string_view text) {
  for (char c : text)
    if (static_cast<uint8_t>(c) >= 0x80) return EnsureTables();
}

// Decodes one UTF-8 sequence at s[*i]; malformed input yields U+FFFD and skips one byte.
uint32_t DecodeUtf8Checked(std::string_view s, size_t* i) {
  uint8_t c = static_cast<uint8_t>(s[*i]);
  if (c < 0x80) {
    ++*i;
    return c;
  }
  int len;
  uint32_t cp;
  uint32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    ++*i;
    return kReplacement;
  }
  if (*i + len > s.size()) {
    ++*i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    uint8_t t = static_cast<uint8_t>(s[*i + k]);
    if ((t & 0xC0) != 0x80) {
      ++*i;
      return kReplacement;
    }
    cp = cp << 6 | (t & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++*i;
    return kReplacement;
  }
  *i += len;
  return cp;
}

// A byte that is not UTF-8 stands for itself in a path as one of the low surrogates, which no
// UTF-8 decodes to.
constexpr uint32_t kRawByte = 0xDC00;

// As DecodeUtf8Checked; with raw_bytes a malformed byte comes back as kRawByte | byte.
uint32_t DecodeUtf8(std::string_view s, size_t* i, bool raw_bytes) {
  const size_t at = *i;
  const uint32_t cp = DecodeUtf8Checked(s, i);
  if (!raw_bytes || cp != kReplacement || *i != at + 1) return cp;
  return kRawByte | static_cast<uint8_t>(s[at]);
}

// Inlined: the display conversion writes every character through it.
[[gnu::always_inline]] inline char* PutUtf8(char* dst, uint32_t cp) {
  if (cp < 0x80) {
    *dst++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *dst++ = static_cast<char>(0xC0 | (cp >> 6));
    *dst++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *dst++ = static_cast<char>(0xE0 | (cp >> 12));
    *dst++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *dst++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *dst++ = static_cast<char>(0xF0 | (cp >> 18));
    *dst++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *dst++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *dst++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return dst;
}

// The CP932 user-defined area: lead bytes 0xF0-0xF9, each with the 188 trail bytes.
constexpr uint32_t kUserLeadFirst = 0xF0;
constexpr uint32_t kUserLeadLast = 0xF9;
constexpr uint32_t kTrailsPerLead = 188;
static_assert((kUserLeadLast - kUserLeadFirst + 1) * kTrailsPerLead == kPathCodeCount);

// For a lead/trail pair (a single byte is never in the area).
bool IsUserCode(uint32_t code) { return (code >> 8) >= kUserLeadFirst && (code >> 8) <= kUserLeadLast; }

size_t UserIndex(uint32_t code) {
  const uint32_t trail = code & 0xFF;
  return ((code >> 8) - kUserLeadFirst) * kTrailsPerLead + trail - 0x40 - (trail > 0x7F ? 1 : 0);
}

uint16_t UserCode(size_t index) {
  uint32_t trail = 0x40 + static_cast<uint32_t>(index % kTrailsPerLead);
  if (trail >= 0x7F) ++trail;
  return static_cast<uint16_t>((kUserLeadFirst + index / kTrailsPerLead) << 8 | trail);
}

// The codes of the area given out in this process, both ways. A code, once given, keeps its
// character, so a name the engine holds goes on naming the same host file.
struct PathCodes {
  std::mutex mutex;
  uint32_t char_of[kPathCodeCount] = {};            // 0: not given out
  std::unordered_map<uint32_t, uint16_t> index_of;  // character -> index into char_of
  size_t in_use = 0;
  size_t next_free = 0;  // no free index below it
};
PathCodes g_path_codes;

void GiveOut(PathCodes& t, size_t index, uint32_t c) {
  t.char_of[index] = c;
  t.index_of.emplace(c, static_cast<uint16_t>(index));
  ++t.in_use;
}

// The code of a host character with no code outside the area (own: its code inside the area, or
// 0); 0 once every code is taken.
uint16_t PathCodeOf(uint32_t c, uint16_t own) {
  PathCodes& t = g_path_codes;
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.index_of.find(c);
  if (it != t.index_of.end()) return UserCode(it->second);
  size_t index;
  if (own != 0 && t.char_of[UserIndex(own)] == 0) {
    index = UserIndex(own);
  } else {
    while (t.next_free < kPathCodeCount && t.char_of[t.next_free] != 0) ++t.next_free;
    if (t.next_free == kPathCodeCount) return 0;
    index = t.next_free;
  }
  GiveOut(t, index, c);
  return UserCode(index);
}

// The host character of a code of the area: the one it was given, else the area's own character,
// which then keeps the code.
uint32_t PathCharOf(uint16_t code) {
  PathCodes& t = g_path_codes;
  std::lock_guard<std::mutex> lock(t.mutex);
  const size_t index = UserIndex(code);
  if (t.char_of[index] == 0) {
    uint32_t own = g_sjis_to_ucs[code];
    if (own == 0) own = 0xE000 + static_cast<uint32_t>(index);  // where Unicode keeps the area
    GiveOut(t, index, own);
  }
  return t.char_of[index];
}

}  // namespace

uint32_t SjisCharToUnicode(uint16_t sjis_char) {
  EnsureTables();
  if (sjis_char < 0x100) {
    if (IsSjisLeadByte(static_cast<uint8_t>(sjis_char))) return 0;
    return g_sjis_to_ucs[sjis_char];
  }
  return g_sjis_to_ucs[sjis_char];
}

uint16_t UnicodeToSjisChar(uint32_t code_point) {
  EnsureTables();
  if (code_point > 0xFFFF) return 0;
  return g_ucs_to_sjis[code_point];
}

namespace {

// kPath: the path conversion, through the table of the user-defined area.
template <bool kPath>
std::string SjisToUtf8Of(std::string_view sjis) {
  EnsureTablesFor(sjis);
  // Every input byte gives at most 3 output bytes; write straight into a buffer of that size.
  std::string out(sjis.size() * 3, '\0');
  char* dst = out.data();
  const auto* src = reinterpret_cast<const uint8_t*>(sjis.data());
  const size_t n = sjis.size();
  size_t i = 0;
  while (i < n) {
    uint8_t c = src[i];
    if (c < 0x80) {
      *dst++ = static_cast<char>(c);
      ++i;
      continue;
    }
    uint32_t cp;
    if (IsSjisLeadByte(c)) {
      // A lead byte without a valid trail stands alone; the next byte is read afresh.
      if (i + 1 < n && IsSjisTrailByte(src[i + 1])) {
        const uint32_t code = c << 8 | src[i + 1];
        cp = kPath && IsUserCode(code) ? PathCharOf(static_cast<uint16_t>(code)) : g_sjis_to_ucs[code];
        i += 2;
      } else {
        cp = 0;
        ++i;
      }
    } else {
      cp = g_sjis_to_ucs[c];
      ++i;
    }
    if (cp == 0) cp = kReplacement;
    if (kPath && (cp & ~0xFFu) == kRawByte) {
      *dst++ = static_cast<char>(cp & 0xFF);  // a byte of a host name that is not UTF-8
      continue;
    }
    dst = PutUtf8(dst, cp);
  }
  out.resize(static_cast<size_t>(dst - out.data()));
  return out;
}

template <bool kPath>
std::string Utf8ToSjisOf(std::string_view utf8) {
  EnsureTablesFor(utf8);
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    uint32_t cp = kPath ? DecodeUtf8(utf8, &i, true) : DecodeUtf8Checked(utf8, &i);
    if (cp == 0) {
      out.push_back('\0');
      continue;
    }
    uint16_t code = cp < 0x80 ? static_cast<uint16_t>(cp) : cp <= 0xFFFF ? g_ucs_to_sjis[cp] : 0;
    // A path keeps the very character: one whose code reads back as another (the code page's
    // near matches, such as U+00AC for U+FFE2) is given a code of its own too.
    if (kPath && cp >= 0x80 && (code == 0 || IsUserCode(code) || g_sjis_to_ucs[code] != cp))
      code = PathCodeOf(cp, IsUserCode(code) ? code : 0);
    if (code == 0) {
      out.push_back('?');
    } else if (code < 0x100) {
      out.push_back(static_cast<char>(code));
    } else {
      out.push_back(static_cast<char>(code >> 8));
      out.push_back(static_cast<char>(code & 0xFF));
    }
  }
  return out;
}

}  // namespace

std::string SjisToUtf8(std::string_view sjis) { return SjisToUtf8Of<false>(sjis); }
std::string Utf8ToSjis(std::string_view utf8) { return Utf8ToSjisOf<false>(utf8); }
std::string SjisPathToUtf8(std::string_view sjis) { return SjisToUtf8Of<true>(sjis); }
std::string Utf8ToSjisPath(std::string_view utf8) { return Utf8ToSjisOf<true>(utf8); }

size_t PathCodesInUse() {
  std::lock_guard<std::mutex> lock(g_path_codes.mutex);
  return g_path_codes.in_use;
}

size_t SjisCutLength(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s.size();
  size_t n = 0;
  while (n < max_bytes) {
    size_t step = IsSjisLeadByte(static_cast<uint8_t>(s[n])) && n + 1 < s.size() ? 2 : 1;
    if (n + step > max_bytes) break;
    n += step;
  }
  return n;
}

void CutSjisText(std::string* text, size_t max_bytes) { text->resize(SjisCutLength(*text, max_bytes)); }
