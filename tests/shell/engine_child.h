// Whole engines run as child processes by the shell tests: a game folder of their own (the engine
// as "demo", its configuration, scripts/main.c) and a small environment.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell_fixture.h"
#include "tests/support/headless_engine.h"
#include "tests/support/scratch_dir.h"

namespace shell_test {

// A test's scratch folder for its games (dir_), removed with everything in it afterwards.
template <class Base = ::testing::Test>
class EngineFolderTest : public Base {
 protected:
  test_support::ScratchDir scratch_{"engine_child"};
  std::filesystem::path dir_ = scratch_.path();
};

using test_support::WaitForEngine;

// Lays out game/demo with demo.cfg (cfg: its text) and scripts/main.c (main_c, after the include
// of builtins.h), and game/home for HOME.
inline void LayOutGame(const std::filesystem::path& game, const std::string& cfg, const std::string& main_c) {
  namespace fs = std::filesystem;
  fs::create_directories(game / "home");
  fs::create_directories(game / "scripts");
  fs::copy_file(fs::path(ENGINE_BINARY_DIR) / "bin" / "engine", game / "demo", fs::copy_options::overwrite_existing);
  fs::copy_file(fs::path(ENGINE_SOURCE_DIR) / "scripts" / "include" / "builtins.h", game / "scripts" / "builtins.h",
                fs::copy_options::overwrite_existing);
  WriteFile((game / "demo.cfg").string(), cfg);
  WriteFile((game / "scripts" / "main.c").string(), "#include \"builtins.h\"\n" + main_c);
}

// Starts game/demo with HOME at game/home, the lock's runtime folder given, and env_extra (such as
// "ENGINE_HEADLESS=1" or "DISPLAY=..."); its stdout and stderr go to game/stdout.txt and
// game/stderr.txt. Returns the pid, 0 on failure.
inline pid_t StartEngine(const std::filesystem::path& game, const std::string& runtime_dir,
                         const std::vector<std::string>& env_extra) {
  std::vector<std::string> env = {"HOME=" + (game / "home").string(), "XDG_RUNTIME_DIR=" + runtime_dir,
                                  "PATH=/usr/bin:/bin"};
  env.insert(env.end(), env_extra.begin(), env_extra.end());
  return test_support::StartEngineProcess((game / "demo").string(), env, (game / "stdout.txt").string(),
                                          (game / "stderr.txt").string());
}

// The child's wait status once it has ended; -1 (and the child killed) when it did not end in time.
inline int WaitEngine(pid_t pid) { return test_support::WaitEngineProcess(pid); }

}  // namespace shell_test
