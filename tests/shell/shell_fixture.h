// Shared set-up of the shell tests: a scratch folder, configuration defaults, a scripted box.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/path.h"
#include "core/config.h"
#include "core/shell_hooks.h"
#include "core/subsystem_services.h"
#include "tests/support/scratch_dir.h"

namespace shell_test {

// A file that can't be opened reads as an empty string, the same as an empty file. Binary mode
// keeps \r\n as it is.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces an existing file and creates the folders above it. The temporary stream closes at the
// end of its statement, so the contents are written out before the path cache is dropped.
inline void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  InvalidatePathCache();
}

// Boxes answer from a queue (IDOK when it runs dry) and are recorded.
struct BoxLog {
  std::vector<std::string> texts;
  std::vector<std::string> captions;
  std::vector<int> answers;
  int (*during_box)() = nullptr;  // runs while the box is "up"
};
inline BoxLog g_boxes;

// The box is logged before during_box runs and the answer is taken after it, so the callback can
// already see its box and may still queue the answer. With answers {2}, the first box returns 2
// and the next one 1.
inline int ScriptedBox(const char* text, const char* caption, uint32_t) {
  g_boxes.texts.push_back(text);
  g_boxes.captions.push_back(caption);
  if (g_boxes.during_box) g_boxes.during_box();
  if (g_boxes.answers.empty()) return 1;
  int a = g_boxes.answers.front();
  g_boxes.answers.erase(g_boxes.answers.begin());
  return a;
}

class ShellTest : public ::testing::Test {
 protected:
  // These globals outlive a test, so each one starts from a known value here. A derived fixture
  // calls this before its own set-up.
  void SetUp() override {
    SetConfigDefaults();
    g_file_system = 1;
    g_restore_bounds = 1;
    g_window_left = g_window_top = g_window_width = g_window_height = 0;
    g_full_screen_state = 0;
    g_app_active = 1;
    g_input_enabled = 1;
    g_boxes = BoxLog{};
    SetShellBoxHook(ScriptedBox);
    ResetShellServices();
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    InvalidatePathCache();
  }
  void TearDown() override {
    SetShellBoxHook(nullptr);
    ResetShellServices();
    SetConfigDefaults();
  }
  // Joins with a slash and changes nothing else, so a backslash or wildcard in name reaches the
  // tested code.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  test_support::ScratchDir scratch_{"shell_test"};
  // Must stay below scratch_: members are initialised in the order of declaration, and this one
  // reads it.
  std::string dir_ = scratch_.path().string();
};

}  // namespace shell_test
