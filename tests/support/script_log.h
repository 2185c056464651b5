// Shared by the test programs that run scripts through the real builtin table: the headless
// runtime they start, a run of one script with its log_out lines collected, and the expected
// lines of a .out file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fs/file_system_config.h"
#include "graphics/core/math_tables.h"
#include "graphics/core/palette.h"
#include "platform/path.h"
#include "platform/window.h"
#include "script/compiler/compiler.h"
#include "script/builtins/builtins.h"
#include "shell/script_runner.h"
#include "core/config.h"
#include "shell/frame_window.h"
#include "tests/support/frame_window.h"

namespace script_log {

// Headless, math tables and colour matching ready, loose files, a small screen; then the
// script runtime. False when the runtime did not start.
inline bool StartHeadlessRuntime(int width = 64, int height = 32) {
  setenv("ENGINE_HEADLESS", "1", 0);
  if (BuildMathTables() != 1) return false;
  InitColorMatch();
  g_file_system = 3;
  g_screen_width = width;
  g_screen_height = height;
  return StartScriptRuntime() == 1;
}

struct Outcome {
  ScriptRunStatus status = kRunFailed;
  uint32_t result = 0;
  std::vector<std::string> lines;  // what the script wrote with log_out
};

// Runs name (in folder dir, which ends in '/') to its end with DebugMode on.
inline Outcome Run(const std::string& dir, const std::string& name) {
  static std::vector<std::string>* lines = nullptr;
  Outcome out;
  const int saved_debug = g_debug_mode;
  g_debug_mode = 1;
  SetCompileScriptDir(dir.c_str());
  lines = &out.lines;
  g_log_line_sink = [](const char* text) { lines->push_back(text); };
  out.status = RunScriptToEnd(name.c_str(), &out.result);
  g_log_line_sink = nullptr;
  lines = nullptr;
  g_debug_mode = saved_debug;
  return out;
}

// Runs name with dir as the current folder, the script runtime started and stopped around the run
// (by StartHeadlessRuntime, or as it stands with headless_setup false), and before_stop called
// between the run's end and the stop; the folder is restored.
inline Outcome RunInFolder(const std::string& dir, const std::string& name, bool headless_setup = true,
                           const std::function<void()>& before_stop = {}) {
  const std::string saved_dir = GetCurrentDir();
  Outcome out;
  if (SetCurrentDir(HostPathToEngine(dir)) && (headless_setup ? StartHeadlessRuntime() : StartScriptRuntime() == 1)) {
    out = Run(dir, name);
    if (before_stop) before_stop();
    StopScriptRuntime();
  }
  SetCurrentDir(saved_dir);
  return out;
}

// Runs name in dir as the engine would serve it: a small frame window for the requests, dir as the
// current folder, and the script runtime started and stopped around the run (before_stop as above).
inline Outcome RunWithFrameWindow(const std::string& dir, const std::string& name, const char* window_class,
                                  const std::function<void()>& before_stop = {}) {
  if (!test_support::OpenFrameWindow(window_class, 32, 32)) return {};
  const Outcome out = RunInFolder(dir, name, false, before_stop);
  test_support::CloseFrameWindow();
  return out;
}

// The lines of a file (an expected .out).
inline std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace script_log
