// The headless script runtime that a benchmark's scripts run on, started once per process, and the
// scratch folder they are written to and compiled from (the builtin header beside them; removed at
// exit).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/config.h"
#include "fs/file_system_config.h"
#include "script/compiler/compiler.h"
#include "shell/script_runner.h"

inline const std::filesystem::path& BenchScriptFolder(const char* tag) {
  namespace fs = std::filesystem;
  struct Folder {
    fs::path path;
    ~Folder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static const Folder folder = [tag] {
    setenv("ENGINE_HEADLESS", "1", 0);
    g_file_system = 3;
    g_debug_mode = 0;
    StartScriptRuntime();
    Folder f{fs::temp_directory_path() / (std::string(tag) + "_" + std::to_string(getpid()))};
    fs::create_directories(f.path);
    fs::copy_file(fs::path(ENGINE_SOURCE_DIR) / "scripts/include/builtins.h", f.path / "builtins.h",
                  fs::copy_options::overwrite_existing);
    SetCompileScriptDir((f.path.string() + "/").c_str());
    return f;
  }();
  return folder.path;
}
