#include "shell/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_info.h"
#include "platform/path.h"
#include "core/config.h"
#include "core/services.h"

namespace {

void SetPath(char (&dst)[260], const std::string& value) { std::snprintf(dst, sizeof dst, "%s", value.c_str()); }

bool HostExists(const std::string& host) {
  HostFileInfo info;
  return GetHostFileInfo(host, &info);
}

// The folder exists (as anything) or could be made.
bool EnsureFolder(const std::string& host) {
  if (HostExists(host)) return true;
  if (!MakeHostDirectory(host)) return false;
  InvalidatePathCache();
  return true;
}

// Reads the file when it exists; it is the write-back target either way.
void ChooseConfig(const std::string& host) {
  SetPath(g_config_path, host);
  if (HostExists(g_config_path)) ReadConfig(g_config_path);
}

}  // namespace

bool ProgramFolderFits(const std::string& exe_dir, const std::string& exe_name) {
  const size_t longest_file = std::max(exe_name.size() + std::strlen(".cfg"), std::strlen("configure.cfg"));
  return exe_dir.size() + longest_file < sizeof g_config_path;
}

void SearchConfiguration(const char* exe_dir, const char* exe_name) {
  ChooseConfig(std::string(exe_dir) + exe_name + ".cfg");
  if (!g_inheritance) return;
  ChooseConfig(std::string(exe_dir) + "configure.cfg");
  if (!g_inheritance || !g_company[0] || !g_product[0]) return;
  std::string documents;
  if (!GetDocumentsHostFolder(&documents)) return;
  // Company and Product are Shift_JIS names from the file, matched as any engine name is, and
  // kept inside the documents folder even when one starts with a separator.
  std::string path = ResolvePathIn(documents, std::string("./") + g_company);
  if (path.empty() || !EnsureFolder(path)) return;
  path = ResolvePathIn(path, std::string("./") + g_product);
  if (path.empty() || !EnsureFolder(path)) return;
  path = ResolvePathIn(path, "configure.cfg");
  if (path.size() >= sizeof g_config_path) return;  // would not fit: keep the previous file
  ChooseConfig(path);
}

void ReadRunConfiguration(const char* exe_dir, const char* exe_name) {
  SetConfigDefaults();
  SearchConfiguration(exe_dir, exe_name);
  if (!CpuHasMmx()) g_mmx = 0;
}

void SplitStartScript(const char* exe_name) {
  if (!g_script_load[0]) {
    SetPath(g_script_dir, std::string(exe_name) + "\\");
    SetPath(g_script_load, "main.c");
    return;
  }
  size_t cut = FindLastBackslash(g_script_load);
  if (cut == std::string::npos) {
    g_script_dir[0] = 0;
    return;
  }
  std::string load = g_script_load;
  SetPath(g_script_dir, load.substr(0, cut + 1));
  SetPath(g_script_load, load.substr(cut + 1));
}
