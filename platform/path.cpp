#include "platform/path.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/encoding.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Paths never carry a NUL; anything after one is ignored, as the C string would be.
std::string_view CutAtNul(std::string_view s) {
  size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

// Splits on '\' and '/', stepping over double-byte characters so that a 0x5C trail byte stays
// inside its component.
std::vector<std::string> SplitSjisPath(std::string_view path) {
  std::vector<std::string> parts;
  std::string current;
  for (size_t i = 0; i < path.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(path[i]);
    if (IsSjisLeadByte(c) && i + 1 < path.size() && IsSjisTrailByte(static_cast<uint8_t>(path[i + 1]))) {
      current.push_back(path[i]);
      current.push_back(path[i + 1]);
      ++i;
    } else if (IsSeparator(path[i])) {
      parts.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(path[i]);
    }
  }
  parts.push_back(std::move(current));
  return parts;
}

// Position of the last separator ('\', and '/' when slash_too) outside double-byte characters.
size_t FindLastSeparatorOf(std::string_view path, bool slash_too) {
  size_t last = std::string_view::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(path[i]);
    if (IsSjisLeadByte(c) && i + 1 < path.size() && IsSjisTrailByte(static_cast<uint8_t>(path[i + 1]))) {
      ++i;
    } else if (path[i] == '\\' || (slash_too && path[i] == '/')) {
      last = i;
    }
  }
  return last;
}

size_t FindLastSeparator(std::string_view path) { return FindLastSeparatorOf(path, true); }

// Decodes UTF-8 leniently into code points (a stray byte stands for itself).
std::u32string DecodeLenient(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out.push_back(0xDC00 | c);  // keeps odd bytes distinct without colliding with real text
      ++i;
      continue;
    }
    uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      uint8_t t = static_cast<uint8_t>(s[i + k]);
      if ((t & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = cp << 6 | (t & 0x3F);
    }
    if (!ok) {
      out.push_back(0xDC00 | c);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// The case folding a Windows file system applies to the letters a Shift_JIS name can hold:
// ASCII, full-width Latin, Latin-1, Greek and Cyrillic capitals.
char32_t FoldChar(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  if (c < 0x80) return c;
  // Names written on this side through the JIS mapping use other code points for a few
  // characters than the code page does; both spellings mean the same name.
  switch (c) {
    case 0x301C: return 0xFF5E;  // wave dash
    case 0x2016: return 0x2225;  // double vertical line
    case 0x2212: return 0xFF0D;  // minus sign
    case 0x00A2: return 0xFFE0;  // cent sign
    case 0x00A3: return 0xFFE1;  // pound sign
    case 0x00AC: return 0xFFE2;  // not sign
    default: break;
  }
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

std::u32string FoldName(std::string_view utf8) {
  std::u32string s = DecodeLenient(utf8);
  for (char32_t& c : s) c = FoldChar(c);
  return s;
}

struct U32Hash {
  size_t operator()(const std::u32string& s) const noexcept {
    return std::hash<std::u32string_view>()(std::u32string_view(s));
  }
};

// One directory's entries, kept until the directory itself changes (its mtime or identity).
struct DirListing {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime = {};
  timespec read_time = {};         // wall clock when the entries were read
  std::vector<std::string> names;  // sorted, without "." and ".."
  std::unordered_set<std::string> exact;
  std::unordered_map<std::u32string, size_t, U32Hash> folded;  // first name in sorted order
};

std::mutex g_dir_cache_mutex;
std::unordered_map<std::string, DirListing> g_dir_cache;
constexpr size_t kMaxCachedDirs = 512;

// File systems stamp times with a coarse clock, so two changes a few milliseconds apart can
// leave one mtime. A listing is trusted only when it was read well after the last change.
constexpr int64_t kSettleNs = 200'000'000;

bool StillValid(const DirListing& l, const struct stat& st) {
  if (l.dev != st.st_dev || l.ino != st.st_ino || l.mtime.tv_sec != st.st_mtim.tv_sec ||
      l.mtime.tv_nsec != st.st_mtim.tv_nsec)
    return false;
  int64_t age = (static_cast<int64_t>(l.read_time.tv_sec) - st.st_mtim.tv_sec) * 1'000'000'000 +
                (l.read_time.tv_nsec - st.st_mtim.tv_nsec);
  return age > kSettleNs;
}

// Returns the listing of a host directory, read again when it changed; null when it is not a
// readable directory. Must be called with g_dir_cache_mutex held.
const DirListing* GetListingLocked(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  auto it = g_dir_cache.find(dir);
  if (it != g_dir_cache.end() && StillValid(it->second, st)) return &it->second;
  DirListing listing;
  clock_gettime(CLOCK_REALTIME, &listing.read_time);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return nullptr;
  listing.dev = st.st_dev;
  listing.ino = st.st_ino;
  listing.mtime = st.st_mtim;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    listing.names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(listing.names.begin(), listing.names.end());
  for (size_t i = 0; i < listing.names.size(); ++i) {
    listing.exact.insert(listing.names[i]);
    listing.folded.emplace(FoldName(listing.names[i]), i);
  }
  if (g_dir_cache.size() >= kMaxCachedDirs && it == g_dir_cache.end()) g_dir_cache.clear();
  DirListing& slot = g_dir_cache[dir];
  slot = std::move(listing);
  return &slot;
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() != '/') return dir + "/" + name;
  return dir + name;
}

// Finds the real spelling of name inside dir: the exact name first, then a case-folded match.
bool LookupInDir(const std::string& dir, const std::string& name, std::string* real) {
  std::lock_guard<std::mutex> lock(g_dir_cache_mutex);
  const DirListing* listing = GetListingLocked(dir);
  if (listing == nullptr) return false;
  if (listing->exact.count(name) != 0) {
    *real = name;
    return true;
  }
  auto it = listing->folded.find(FoldName(name));
  if (it == listing->folded.end()) return false;
  *real = listing->names[it->second];
  return true;
}

std::string HostCwd() {
  std::string buf(256, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    // A folder that is gone (or too deep to name) is still reachable through the process's own
    // link to it, and operations there fail as they should instead of landing in the root.
    if (errno != ERANGE || buf.size() > (1u << 20)) return "/proc/self/cwd";
    buf.resize(buf.size() * 2);
  }
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool MatchFolded(const char32_t* p, const char32_t* pe, const char32_t* n, const char32_t* ne) {
  // Iterative '*' matching with one backtrack point.
  const char32_t* star = nullptr;
  const char32_t* star_n = nullptr;
  while (n < ne) {
    if (p < pe && (*p == U'?' || *p == *n)) {
      ++p, ++n;
    } else if (p < pe && *p == U'*') {
      star = p++;
      star_n = n;
    } else if (star != nullptr) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pe && *p == U'*') ++p;
  return p == pe;
}

}  // namespace

size_t FindLastBackslash(std::string_view sjis_path) { return FindLastSeparatorOf(sjis_path, false); }

bool WildcardMatch(std::string_view pattern_utf8, std::string_view name_utf8) {
  std::u32string p = FoldName(pattern_utf8);
  std::u32string n = FoldName(name_utf8);
  if (MatchFolded(p.data(), p.data() + p.size(), n.data(), n.data() + n.size())) return true;
  // A trailing ".*" also matches names without an extension ("*.*" matches everything).
  if (p.size() >= 2 && p[p.size() - 2] == U'.' && p.back() == U'*')
    return MatchFolded(p.data(), p.data() + p.size() - 2, n.data(), n.data() + n.size());
  return false;
}

std::string ResolvePath(std::string_view sjis_path) { return ResolvePathIn(std::string_view(), sjis_path); }

std::string ResolvePathIn(std::string_view host_base, std::string_view sjis_path) {
  sjis_path = CutAtNul(sjis_path);
  // No file has a path this long (the host refuses them too): a script's string of megabytes
  // must not be converted and matched piece by piece before failing.
  if (sjis_path.empty() || sjis_path.size() > kMaxEnginePath) return std::string();
  bool absolute = IsSeparator(sjis_path[0]);
  bool trailing = FindLastSeparator(sjis_path) == sjis_path.size() - 1;

  std::vector<std::string> stack;
  size_t verified = 0;  // leading entries of stack known to be real names
  if (!absolute) {
    std::string cwd = host_base.empty() ? HostCwd() : std::string(host_base);
    size_t pos = 0;
    while (pos < cwd.size()) {
      size_t next = cwd.find('/', pos);
      if (next == std::string::npos) next = cwd.size();
      if (next > pos) stack.push_back(cwd.substr(pos, next - pos));
      pos = next + 1;
    }
    verified = stack.size();
  }
  for (std::string& part : SplitSjisPath(sjis_path)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!stack.empty()) stack.pop_back();
      verified = std::min(verified, stack.size());
      continue;
    }
    stack.push_back(SjisPathToUtf8(part));
  }

  std::string out = "/";
  for (size_t i = 0; i < stack.size(); ++i) {
    if (i > 0) out.push_back('/');
    out += stack[i];
  }
  // Fast path: the spelling as written exists.
  struct stat st;
  if (verified < stack.size() && lstat(out.c_str(), &st) != 0) {
    std::string dir = "/";
    for (size_t i = 0; i < verified; ++i) dir = JoinHost(dir, stack[i]);
    for (size_t i = verified; i < stack.size(); ++i) {
      std::string real;
      if (!LookupInDir(dir, stack[i], &real)) break;
      stack[i] = std::move(real);
      dir = JoinHost(dir, stack[i]);
    }
    out = "/";
    for (size_t i = 0; i < stack.size(); ++i) {
      if (i > 0) out.push_back('/');
      out += stack[i];
    }
  }
  if (trailing && out.back() != '/') out.push_back('/');
  return out;
}

std::vector<std::string> FindPathMatches(std::string_view sjis_pattern, std::string* out_host_dir) {
  std::vector<std::string> matches;
  sjis_pattern = CutAtNul(sjis_pattern);
  if (sjis_pattern.empty()) return matches;
  size_t sep = FindLastSeparator(sjis_pattern);
  std::string_view dir_part = sep == std::string_view::npos ? std::string_view(".") : sjis_pattern.substr(0, sep + 1);
  std::string_view name_part = sep == std::string_view::npos ? sjis_pattern : sjis_pattern.substr(sep + 1);
  std::string dir = ResolvePath(dir_part);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (out_host_dir != nullptr) *out_host_dir = dir == "/" ? dir : dir + "/";
  if (name_part.empty()) return matches;
  std::string pattern = SjisPathToUtf8(name_part);
  std::lock_guard<std::mutex> lock(g_dir_cache_mutex);
  const DirListing* listing = GetListingLocked(dir);
  if (listing == nullptr) return matches;
  if (!HasWildcard(pattern)) {
    if (listing->exact.count(pattern) != 0) {
      matches.push_back(pattern);
    } else {
      auto it = listing->folded.find(FoldName(pattern));
      if (it != listing->folded.end()) matches.push_back(listing->names[it->second]);
    }
    return matches;
  }
  // A directory search also lists "." and ".." except at the root, as the classic search does.
  if (dir != "/") {
    for (const char* dot : {".", ".."})
      if (WildcardMatch(pattern, dot)) matches.emplace_back(dot);
  }
  for (const std::string& name : listing->names)
    if (WildcardMatch(pattern, name)) matches.push_back(name);
  return matches;
}

int PathExists(std::string_view sjis_path) {
  sjis_path = CutAtNul(sjis_path);
  if (sjis_path.empty()) return 0;
  size_t sep = FindLastSeparator(sjis_path);
  std::string_view last = sep == std::string_view::npos ? sjis_path : sjis_path.substr(sep + 1);
  if (HasWildcard(last)) return FindPathMatches(sjis_path, nullptr).empty() ? 0 : 1;
  struct stat st;
  return stat(ResolvePath(sjis_path).c_str(), &st) == 0 ? 1 : 0;
}

bool IsDirectoryPath(std::string_view sjis_path) {
  sjis_path = CutAtNul(sjis_path);
  if (sjis_path.empty()) return false;
  struct stat st;
  return stat(ResolvePath(sjis_path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectory(std::string_view sjis_path) {
  sjis_path = CutAtNul(sjis_path);
  if (sjis_path.empty()) return false;
  return MakeHostDirectory(ResolvePath(sjis_path));
}

bool MakeHostDirectory(const std::string& host_path) {
  std::string host = host_path;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return !host.empty() && mkdir(host.c_str(), 0777) == 0;
}

void InvalidatePathCache() {
  std::lock_guard<std::mutex> lock(g_dir_cache_mutex);
  g_dir_cache.clear();
}

namespace {

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  if (passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return std::string();
}

bool IsHostDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The XDG_DOCUMENTS_DIR line of user-dirs.dirs: "$HOME/..." or an absolute path, quoted.
std::string ReadXdgDocuments(const std::string& home) {
  std::string config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (!home.empty()) {
    config = home + "/.config";
  } else {
    return std::string();
  }
  FILE* f = std::fopen((config + "/user-dirs.dirs").c_str(), "r");
  if (f == nullptr) return std::string();
  std::string result;
  char line[4096];
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    std::string_view s(line);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR";
    if (s.substr(0, kKey.size()) != kKey) continue;
    s.remove_prefix(kKey.size());
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    if (s.empty() || s.front() != '=') continue;
    s.remove_prefix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    if (s.empty() || s.front() != '"') continue;
    s.remove_prefix(1);
    size_t end = s.find('"');
    if (end == std::string_view::npos) continue;
    std::string value;
    for (size_t i = 0; i < end; ++i) {
      if (s[i] == '\\' && i + 1 < end) ++i;
      value.push_back(s[i]);
    }
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      if (home.empty()) continue;
      value = home + value.substr(5);
    } else if (value.empty() || value[0] != '/') {
      continue;
    }
    result = value;  // the last definition wins, as the shell would read it
  }
  std::fclose(f);
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

}  // namespace

bool GetDocumentsFolder(std::string* out_sjis) {
  std::string docs;
  if (!GetDocumentsHostFolder(&docs)) return false;
  if (out_sjis != nullptr) *out_sjis = HostPathToEngine(docs);
  return true;
}

bool GetDocumentsHostFolder(std::string* out_host) {
  std::string home = HomeDir();
  std::string docs = ReadXdgDocuments(home);
  if (docs.empty() && !home.empty()) {
    docs = home + "/Documents";
    if (!IsHostDir(docs)) docs = home;
  }
  while (docs.size() > 1 && docs.back() == '/') docs.pop_back();
  if (docs.empty()) return false;
  if (out_host != nullptr) *out_host = docs;
  return true;
}

std::string GetExecutablePath() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    if (buf.size() > (1u << 20)) return std::string();
    buf.resize(buf.size() * 2);
  }
}

std::string GetExecutableDir() {
  std::string exe = GetExecutablePath();
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return std::string();
  return exe.substr(0, slash + 1);
}

std::string HostPathToEngine(std::string_view host_path) { return Utf8ToSjisPath(host_path); }

bool SetCurrentDir(std::string_view sjis_path) {
  sjis_path = CutAtNul(sjis_path);
  if (sjis_path.empty()) return false;
  return chdir(ResolvePath(sjis_path).c_str()) == 0;
}

bool SetCurrentHostDir(const std::string& host_path) { return !host_path.empty() && chdir(host_path.c_str()) == 0; }

std::string GetCurrentDir() { return HostPathToEngine(HostCwd()); }

std::string GetCurrentHostDir() { return HostCwd(); }
