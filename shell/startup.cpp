#include "shell/startup.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/path.h"
#include "core/config.h"
#include "core/services.h"

namespace {

void SetPath(char (&dst)[260], const std::string& value) { std::snprintf(dst, sizeof dst, "%s", value.c_str()); }

// The folder exists (as anything) or could be made.
bool EnsureFolder(const std::string& path) {
  if (FileExists(path.c_str())) return true;
  if (!MakeDirectory(path)) return false;
  InvalidatePathCache();
  return true;
}

}  // namespace

void SearchConfiguration(const char* exe_dir, const char* exe_name) {
  SetPath(g_config_path, std::string(exe_dir) + exe_name + ".cfg");
  if (FileExists(g_config_path)) ReadConfig(g_config_path);
  if (!g_inheritance) return;
  SetPath(g_config_path, std::string(exe_dir) + "configure.cfg");
  if (FileExists(g_config_path)) ReadConfig(g_config_path);
  if (!g_inheritance || !g_company[0] || !g_product[0]) return;
  char documents[260];
  if (!GetSpecialFolderPath(g_frame_hwnd, CSIDL_PERSONAL, documents)) return;
  std::string path = std::string(documents) + "/" + g_company;
  if (!EnsureFolder(path)) return;
  path += std::string("/") + g_product;
  if (!EnsureFolder(path)) return;
  path += "/configure.cfg";
  if (path.size() >= sizeof g_config_path) return;  // would not fit: keep the previous file
  SetPath(g_config_path, path);
  if (FileExists(g_config_path)) ReadConfig(g_config_path);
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
