#include "platform/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/encoding.h"
#include "platform/path.h"

namespace {

// One physical line of the file, kept byte for byte with its own line ending so that a rewrite
// changes only the lines it means to.
struct IniLine {
  std::string text;
  std::string eol;  // "\r\n", "\n", "\r" or "" for a last line without one
};

enum LineKind { LINE_OTHER, LINE_SECTION, LINE_KEY };

struct ParsedLine {
  LineKind kind = LINE_OTHER;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed, quotes not yet stripped
};

struct IniFile {
  std::vector<IniLine> lines;
  std::string new_eol = "\r\n";  // for lines we add
  std::string bom;               // a UTF-8 byte-order mark, kept in front of the first line
  bool exists = false;
};

// Reads and writes of one file must not interleave (configuration on the UI thread, the ini
// builtins on script threads).
std::mutex g_ini_mutex;

constexpr size_t kMaxIniFileBytes = 64u << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Names compare without regard to case: ASCII letters and the full-width Latin letters, with
// double-byte characters kept whole so a trail byte is never mistaken for a letter.
bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    uint8_t x = static_cast<uint8_t>(a[i]);
    uint8_t y = static_cast<uint8_t>(b[i]);
    if (IsSjisLeadByte(x) && i + 1 < a.size()) {
      if (x != y) return false;
      uint8_t tx = static_cast<uint8_t>(a[i + 1]);
      uint8_t ty = static_cast<uint8_t>(b[i + 1]);
      if (x == 0x82) {
        if (tx >= 0x60 && tx <= 0x79) tx = static_cast<uint8_t>(tx + 0x21);
        if (ty >= 0x60 && ty <= 0x79) ty = static_cast<uint8_t>(ty + 0x21);
      }
      if (tx != ty) return false;
      ++i;
      continue;
    }
    if (x >= 'A' && x <= 'Z') x = static_cast<uint8_t>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<uint8_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

ParsedLine ParseLine(std::string_view text) {
  ParsedLine p;
  std::string_view s = Trim(text);
  if (s.empty() || s.front() == ';') return p;
  if (s.front() == '[') {
    // A header without its ']' still names a section: the rest of the line.
    size_t close = s.find(']');
    p.kind = LINE_SECTION;
    p.name = Trim(s.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return p;
  }
  p.kind = LINE_KEY;
  size_t eq = s.find('=');
  if (eq == std::string_view::npos) {
    p.name = s;  // a key without '=' has an empty value
  } else {
    p.name = Trim(s.substr(0, eq));
    p.value = Trim(s.substr(eq + 1));
  }
  return p;
}

// Quotes around the whole value are not part of it.
std::string_view StripQuotes(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v.remove_prefix(1);
    v.remove_suffix(1);
  }
  return v;
}

bool LoadIni(const std::string& host, IniFile* ini) {
  ini->lines.clear();
  ini->bom.clear();
  ini->new_eol = "\r\n";
  ini->exists = false;
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxIniFileBytes) {
    close(fd);
    return false;
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > kMaxIniFileBytes) break;
  }
  close(fd);
  ini->exists = true;
  bool eol_seen = false;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find_first_of("\r\n", pos);
    IniLine line;
    if (end == std::string::npos) {
      line.text = data.substr(pos);
      pos = data.size();
    } else {
      line.text = data.substr(pos, end - pos);
      size_t eol_len = (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') ? 2 : 1;
      line.eol = data.substr(end, eol_len);
      pos = end + eol_len;
      if (!eol_seen) {
        ini->new_eol = line.eol;
        eol_seen = true;
      }
    }
    ini->lines.push_back(std::move(line));
  }
  // A byte-order mark is not part of the first line's text.
  if (!ini->lines.empty() && ini->lines[0].text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    ini->lines[0].text.erase(0, 3);
    ini->bom = "\xEF\xBB\xBF";
  }
  return true;
}

// Index of the first section header with this name, or -1.
long FindSection(const IniFile& ini, std::string_view section) {
  for (size_t i = 0; i < ini.lines.size(); ++i) {
    ParsedLine p = ParseLine(ini.lines[i].text);
    if (p.kind == LINE_SECTION && NamesEqual(p.name, section)) return static_cast<long>(i);
  }
  return -1;
}

// One past the last line belonging to the section whose header is at index header.
size_t SectionEnd(const IniFile& ini, size_t header) {
  size_t i = header + 1;
  while (i < ini.lines.size() && ParseLine(ini.lines[i].text).kind != LINE_SECTION) ++i;
  return i;
}

long FindKey(const IniFile& ini, size_t header, std::string_view key) {
  size_t end = SectionEnd(ini, header);
  for (size_t i = header + 1; i < end; ++i) {
    ParsedLine p = ParseLine(ini.lines[i].text);
    if (p.kind == LINE_KEY && NamesEqual(p.name, key)) return static_cast<long>(i);
  }
  return -1;
}

// Looks a value up; false when the file, section or key is absent.
bool LookupValue(const char* section, const char* key, const std::string& host, std::string* value) {
  IniFile ini;
  if (!LoadIni(host, &ini)) return false;
  long header = FindSection(ini, Trim(section));
  if (header < 0) return false;
  long line = FindKey(ini, static_cast<size_t>(header), Trim(key));
  if (line < 0) return false;
  *value = std::string(StripQuotes(ParseLine(ini.lines[static_cast<size_t>(line)].text).value));
  return true;
}

// Copies a string into out without splitting a double-byte character; returns the bytes copied.
uint32_t CopyBounded(std::string_view s, char* out, uint32_t size) {
  if (size == 0) return 0;
  size_t n = SjisCutLength(s, size - 1);
  // The source may lie in the output (a script's default string inside its own buffer).
  if (n > 0) std::memmove(out, s.data(), n);
  out[n] = '\0';
  return static_cast<uint32_t>(n);
}

// Writes a list of NUL-terminated names ending with an extra NUL. When it does not fit, the
// last name is cut, the list still ends with two NULs and the result is size - 2.
uint32_t CopyNameList(const std::vector<std::string>& names, char* out, uint32_t size) {
  if (size == 0) return 0;
  if (size == 1) {
    out[0] = '\0';
    return 0;
  }
  size_t pos = 0;
  for (const std::string& name : names) {
    if (pos + name.size() + 1 > size - 1) {
      size_t cut = size - 2;
      if (pos < cut) std::memcpy(out + pos, name.data(), cut - pos);
      out[size - 2] = '\0';
      out[size - 1] = '\0';
      return size - 2;
    }
    std::memcpy(out + pos, name.data(), name.size());
    pos += name.size();
    out[pos++] = '\0';
  }
  out[pos] = '\0';
  return static_cast<uint32_t>(pos);
}

// Replaces the file through a temporary file in the same folder, so that a crash leaves either
// the old or the new contents.
bool SaveIni(const std::string& host, const IniFile& ini) {
  std::string data = ini.bom;
  for (const IniLine& line : ini.lines) {
    data += line.text;
    data += line.eol;
  }
  return WriteFileAtomically(host, data.data(), data.size());
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Index after the last non-blank line of a section, where a new key goes.
size_t InsertPointForKey(const IniFile& ini, size_t header) {
  size_t end = SectionEnd(ini, header);
  while (end > header + 1 && Trim(ini.lines[end - 1].text).empty()) --end;
  return end;
}

void EnsureLastLineEnded(IniFile* ini, size_t before) {
  // The line in front of an insertion point must end, or the new line would join it.
  if (before > 0 && before <= ini->lines.size() && ini->lines[before - 1].eol.empty())
    ini->lines[before - 1].eol = ini->new_eol;
}

}  // namespace

int IniGetInt(const char* section, const char* key, int default_value, const char* path) {
  if (path == nullptr) return default_value;
  return IniGetIntHost(section, key, default_value, ResolvePath(path));
}

int IniGetIntHost(const char* section, const char* key, int default_value, const std::string& host) {
  if (section == nullptr || key == nullptr || host.empty()) return default_value;
  std::string value;
  {
    std::lock_guard<std::mutex> lock(g_ini_mutex);
    if (!LookupValue(section, key, host, &value)) return default_value;
  }
  // An empty value reads as absent; anything else is parsed as far as it goes.
  if (value.empty()) return default_value;
  size_t i = 0;
  while (i < value.size() && IsBlank(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
  uint32_t result = 0;
  if (i + 1 < value.size() && value[i] == '0' && (value[i + 1] == 'x' || value[i + 1] == 'X')) {
    for (i += 2; i < value.size(); ++i) {
      char c = value[i];
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        break;
      }
      result = result * 16u + digit;
    }
  } else {
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
      result = result * 10u + static_cast<uint32_t>(value[i] - '0');
  }
  if (negative) result = 0u - result;
  return static_cast<int>(result);
}

uint32_t IniGetString(const char* section, const char* key, const char* default_value, char* out, uint32_t size,
                      const char* path) {
  return IniGetStringHost(section, key, default_value, out, size, path != nullptr ? ResolvePath(path) : std::string());
}

uint32_t IniGetStringHost(const char* section, const char* key, const char* default_value, char* out, uint32_t size,
                          const std::string& host) {
  if (out == nullptr || size == 0) return 0;
  IniFile ini;
  bool loaded = false;
  if (!host.empty()) {
    std::lock_guard<std::mutex> lock(g_ini_mutex);
    loaded = LoadIni(host, &ini);
  }
  if (section == nullptr) {
    std::vector<std::string> names;
    for (const IniLine& line : ini.lines) {
      ParsedLine p = ParseLine(line.text);
      if (p.kind == LINE_SECTION) names.emplace_back(p.name);
    }
    return CopyNameList(names, out, size);
  }
  long header = loaded ? FindSection(ini, Trim(section)) : -1;
  if (key == nullptr) {
    std::vector<std::string> names;
    if (header >= 0) {
      size_t end = SectionEnd(ini, static_cast<size_t>(header));
      for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
        ParsedLine p = ParseLine(ini.lines[i].text);
        if (p.kind == LINE_KEY) names.emplace_back(p.name);
      }
    }
    return CopyNameList(names, out, size);
  }
  if (header >= 0) {
    long line = FindKey(ini, static_cast<size_t>(header), Trim(key));
    if (line >= 0)
      return CopyBounded(StripQuotes(ParseLine(ini.lines[static_cast<size_t>(line)].text).value), out, size);
  }
  // The default loses its trailing blanks.
  std::string_view def = default_value != nullptr ? std::string_view(default_value) : std::string_view();
  while (!def.empty() && (def.back() == ' ' || def.back() == '\t')) def.remove_suffix(1);
  return CopyBounded(def, out, size);
}

int IniWriteString(const char* section, const char* key, const char* value, const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  return IniWriteStringHost(section, key, value, ResolvePath(path));
}

int IniWriteStringHost(const char* section, const char* key, const char* value, const std::string& path) {
  if (section == nullptr || path.empty()) return 0;
  std::string_view sec = Trim(section);
  // Names that could not be read back (or would add lines) are refused rather than written.
  if (HasLineBreak(section) || sec.find(']') != std::string_view::npos) return 0;
  std::string_view k;
  if (key != nullptr) {
    k = Trim(key);
    if (HasLineBreak(key) || k.find('=') != std::string_view::npos || k.empty() || k.front() == '[' || k.front() == ';')
      return 0;
  }
  // A value ends at its first line break: the rest would become lines of their own.
  std::string_view v;
  if (value != nullptr) {
    v = value;
    size_t brk = v.find_first_of("\r\n");
    if (brk != std::string_view::npos) v = v.substr(0, brk);
  }

  std::lock_guard<std::mutex> lock(g_ini_mutex);
  std::string host = path;
  struct stat st;
  if (lstat(host.c_str(), &st) == 0) {
    // A link is followed so that the rename replaces its target, not the link itself.
    if (S_ISLNK(st.st_mode)) {
      char* real = realpath(host.c_str(), nullptr);
      if (real == nullptr) return 0;
      host = real;
      std::free(real);
    }
    // A read-only file stays as it is, as the classic call leaves it.
    if (access(host.c_str(), W_OK) != 0) return 0;
  }
  IniFile ini;
  LoadIni(host, &ini);
  long header = FindSection(ini, sec);

  if (key == nullptr) {
    if (header < 0) return 1;
    size_t end = SectionEnd(ini, static_cast<size_t>(header));
    ini.lines.erase(ini.lines.begin() + header, ini.lines.begin() + static_cast<long>(end));
    return SaveIni(host, ini) ? 1 : 0;
  }
  if (value == nullptr) {
    if (header < 0) return 1;
    long line = FindKey(ini, static_cast<size_t>(header), k);
    if (line < 0) return 1;
    ini.lines.erase(ini.lines.begin() + line);
    return SaveIni(host, ini) ? 1 : 0;
  }

  if (header < 0) {
    size_t at = ini.lines.size();
    EnsureLastLineEnded(&ini, at);
    bool has_content = false;
    for (const IniLine& l : ini.lines) has_content = has_content || !Trim(l.text).empty();
    if (has_content && !Trim(ini.lines.back().text).empty()) ini.lines.push_back(IniLine{"", ini.new_eol});
    ini.lines.push_back(IniLine{"[" + std::string(sec) + "]", ini.new_eol});
    ini.lines.push_back(IniLine{std::string(k) + "=" + std::string(v), ini.new_eol});
    return SaveIni(host, ini) ? 1 : 0;
  }
  long line = FindKey(ini, static_cast<size_t>(header), k);
  if (line >= 0) {
    IniLine& l = ini.lines[static_cast<size_t>(line)];
    std::string name(ParseLine(l.text).name);
    l.text = name + "=" + std::string(v);
    return SaveIni(host, ini) ? 1 : 0;
  }
  size_t at = InsertPointForKey(ini, static_cast<size_t>(header));
  EnsureLastLineEnded(&ini, at);
  ini.lines.insert(ini.lines.begin() + static_cast<long>(at),
                   IniLine{std::string(k) + "=" + std::string(v), ini.new_eol});
  return SaveIni(host, ini) ? 1 : 0;
}
