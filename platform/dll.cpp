#include "platform/dll.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/path.h"

struct PlatformLibrary {
  void* handle;
};

namespace {

bool IsRegularFile(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  size_t n = std::char_traits<char>::length(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = s[s.size() - n + i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (a != suffix[i]) return false;
  }
  return true;
}

// The file a plug-in name stands for: the name as written (relative to the current folder),
// else the same name with ".so" in place of ".dll" or added when it has no extension.
std::string FindPluginFile(const std::string& sjis) {
  std::string host = ResolvePath(sjis);
  if (IsRegularFile(host)) return host;
  size_t sep = sjis.find_last_of("\\/");
  std::string base = sjis.substr(sep == std::string::npos ? 0 : sep + 1);
  std::string alt;
  if (EndsWithNoCase(sjis, ".dll")) {
    alt = sjis.substr(0, sjis.size() - 4) + ".so";
  } else if (base.find('.') == std::string::npos) {
    alt = sjis + ".so";
  }
  if (!alt.empty()) {
    std::string alt_host = ResolvePath(alt);
    if (IsRegularFile(alt_host)) return alt_host;
  }
  return std::string();
}

}  // namespace

LibraryHandle LoadPlatformLibrary(const char* sjis_path) {
  if (sjis_path == nullptr || sjis_path[0] == '\0') return nullptr;
  // No file has a longer name; the loader would copy one onto the stack for each folder it tries.
  if (std::strlen(sjis_path) >= PATH_MAX) return nullptr;
  std::string name(sjis_path);
  std::string file = FindPluginFile(name);
  void* handle = nullptr;
  if (!file.empty()) {
    handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  } else if (name.find_first_of("\\/") == std::string::npos) {
    // A bare name that is not a local file is looked up where the system keeps its libraries.
    handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (handle == nullptr) return nullptr;
  return new PlatformLibrary{handle};
}

void FreePlatformLibrary(LibraryHandle lib) {
  if (lib == nullptr) return;
  dlclose(lib->handle);
  delete lib;
}

void* GetPlatformLibrarySymbol(LibraryHandle lib, const char* name) {
  if (lib == nullptr || name == nullptr) return nullptr;
  return dlsym(lib->handle, name);
}
