#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/encoding.h"
#include "platform/exec.h"
#include "platform/path.h"
#include "core/services.h"

namespace {

// $HOME (or the XDG variable when set) plus a tail, in engine form.
bool HomeFolder(const char* xdg_var, const char* tail, std::string* out) {
  const char* xdg = xdg_var ? std::getenv(xdg_var) : nullptr;
  std::string host;
  if (xdg && *xdg == '/') {
    host = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return false;
    host = home;
    if (tail && *tail) host += std::string("/") + tail;
  }
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  *out = HostPathToEngine(host);
  return IsDirectoryPath(*out);
}

}  // namespace

int SetWallpaper(const char* file, int style) {
  (void)style;  // tiling and stretching are the desktop's own settings here
  if (!file || !FileExists(file)) return 0;
  std::string host = ResolvePath(file);
  if (host.empty() || host[0] != '/') host = ResolvePath(GetCurrentDir() + "/" + file);
  if (host.find_first_of("\" ") != std::string::npos) return 0;  // cannot be passed through the command line
  std::string command = "gsettings set org.gnome.desktop.background picture-uri file://" + host;
  return StartProgram(HostPathToEngine(command).c_str()) ? 1 : 0;
}

// No portable request exists without a session bus; the caller learns that nothing was arranged.
int KeepAwake(int, int) { return 0; }

int FileExists(const char* path) {
  if (!path || !*path) return 0;
  return PathExists(path) ? 1 : 0;
}

int GetSpecialFolderPath(WindowHandle, int folder_id, char* out) {
  if (!out) return 0;
  std::string path;
  bool ok = false;
  switch (folder_id) {
    case CSIDL_PERSONAL: ok = GetDocumentsFolder(&path); break;
    case CSIDL_DESKTOP_FOLDER:
    case CSIDL_DESKTOPDIRECTORY: ok = HomeFolder(nullptr, "Desktop", &path); break;
    case CSIDL_APPDATA: ok = HomeFolder("XDG_CONFIG_HOME", ".config", &path); break;
    case CSIDL_LOCAL_APPDATA: ok = HomeFolder("XDG_DATA_HOME", ".local/share", &path); break;
    case CSIDL_PROFILE: ok = HomeFolder(nullptr, "", &path); break;
    case CSIDL_MYPICTURES: ok = HomeFolder(nullptr, "Pictures", &path); break;
    case CSIDL_MYMUSIC: ok = HomeFolder(nullptr, "Music", &path); break;
    case CSIDL_MYVIDEO: ok = HomeFolder(nullptr, "Videos", &path); break;
    default: break;
  }
  if (!ok || path.empty() || path.size() >= 260) return 0;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 1;
}

namespace {

// Makes every missing folder of an absolute path, from the root down.
bool MakeFolderChain(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string level = path.substr(0, slash);
    if (!IsDirectoryPath(level)) MakeDirectory(level);
    if (slash == std::string::npos) break;
  }
  return IsDirectoryPath(path);
}

// $XDG_DATA_HOME (else ~/.local/share) plus the given levels: on a fresh account none of them
// may exist yet, so the whole chain is made.
int EngineFolder(std::initializer_list<const char*> levels, char* out) {
  if (!out) return 0;
  std::string path;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') {
    path = HostPathToEngine(xdg);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
  } else {
    if (!HomeFolder(nullptr, "", &path)) return 0;
    path += "/.local/share";
  }
  for (const char* level : levels) path += std::string("/") + level;
  if (path.size() >= 260 || !MakeFolderChain(path)) return 0;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 1;
}

}  // namespace

int GetWindowsFolderPath(char* out) { return EngineFolder({"engine", "Windows"}, out); }

int GetSystemFolderPath(char* out) { return EngineFolder({"engine", "Windows", "System32"}, out); }
