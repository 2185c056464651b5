// INI builtins on the shared profile engine; a null file names the configuration file in use.
#include <cstdio>
#include <string>

#include "platform/ini.h"
#include "platform/path.h"
#include "script/builtins/builtins.h"
#include "script/builtins/builtins_args.h"
#include "core/config.h"

using namespace builtin_args;

namespace {

// Resolves an optional string argument: true with *out null for 0, false for a bad address.
bool OptStr(int32_t* args, int i, const char** out) {
  *out = nullptr;
  if (!args[i]) return true;
  *out = Str(ArgA(args, i));
  return *out != nullptr;
}

// A script's file is an engine path; the configuration file's own path is a host path.
std::string HostFileOrConfig(const char* file) { return file ? ResolvePath(file) : std::string(g_config_path); }

}  // namespace

int32_t bi_ini_seti(int32_t* args) {
  const char *section, *key, *file;
  if (!OptStr(args, 0, &section) || !OptStr(args, 1, &key) || !OptStr(args, 3, &file)) return Fault();
  if (!section) return 0;
  char text[16];
  std::snprintf(text, sizeof text, "%d", args[2]);
  return IniWriteStringHost(section, key, key ? text : nullptr, HostFileOrConfig(file));
}

int32_t bi_ini_sets(int32_t* args) {
  const char *section, *key, *value, *file;
  if (!OptStr(args, 0, &section) || !OptStr(args, 1, &key) || !OptStr(args, 2, &value) || !OptStr(args, 3, &file))
    return Fault();
  if (!section) return 0;
  return IniWriteStringHost(section, key, value, HostFileOrConfig(file));
}

int32_t bi_ini_geti(int32_t* args) {
  const char *section, *key, *file;
  if (!OptStr(args, 0, &section) || !OptStr(args, 1, &key) || !OptStr(args, 3, &file)) return Fault();
  if (!section || !key) return args[2];
  return IniGetIntHost(section, key, args[2], HostFileOrConfig(file));
}

int32_t bi_ini_gets(int32_t* args) {
  const char *section, *key, *def, *file;
  if (!OptStr(args, 0, &section) || !OptStr(args, 1, &key) || !OptStr(args, 2, &def) || !OptStr(args, 5, &file))
    return Fault();
  int32_t size = args[4];
  if (!args[3] || size <= 0) return 0;
  uint8_t* buf = Mem(ArgA(args, 3), static_cast<uint32_t>(size));
  if (!buf) return Fault();
  return static_cast<int32_t>(IniGetStringHost(section, key, def ? def : "", reinterpret_cast<char*>(buf),
                                               static_cast<uint32_t>(size), HostFileOrConfig(file)));
}
