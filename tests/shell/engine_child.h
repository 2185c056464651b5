// Whole engines run as child processes by the shell tests: a game folder of their own (the engine
// as "demo", its configuration, scripts/main.c) and a small environment.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell_fixture.h"
#include "tests/support/wait_until.h"

namespace shell_test {

// A whole engine starts and ends within this bound: longer than the usual one.
template <class Cond>
bool WaitForEngine(Cond cond) {
  return test_support::WaitUntil(cond, std::chrono::seconds(60));
}

// A scratch folder (dir_) for the games of one test, removed afterwards.
class EngineChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/engine_child_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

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
  const std::string exe = (game / "demo").string();
  std::vector<std::string> env = {"HOME=" + (game / "home").string(), "XDG_RUNTIME_DIR=" + runtime_dir,
                                  "PATH=/usr/bin:/bin"};
  // The sanitizer build's settings reach the child (leaks of the system's libraries are not ours).
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
  }
  env.insert(env.end(), env_extra.begin(), env_extra.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  const std::string err = (game / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = (game / "stdout.txt").string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The child's wait status once it has ended; -1 (and the child killed) when it did not end in time.
inline int WaitEngine(pid_t pid) {
  int status = 0;
  if (WaitForEngine([&] { return waitpid(pid, &status, WNOHANG) == pid; })) return status;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace shell_test
