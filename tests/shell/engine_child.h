// A whole engine run as a child process over a game of one script, headless: laid out in a folder
// of its own, started with extra environment, and waited for.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "shell_fixture.h"
#include "tests/support/wait_until.h"

extern char** environ;

namespace shell_test {

// A whole engine starts and ends here: its bound is longer than the usual one.
template <class Cond>
bool WaitFor(Cond cond) {
  return test_support::WaitUntil(cond, std::chrono::seconds(60));
}

struct EngineChild {
  std::filesystem::path game;
  pid_t pid = 0;
  int status = 0;

  // The engine as "demo" in game/, with its configuration and scripts/main.c.
  void LayOut(const std::filesystem::path& folder, const std::string& main_script) {
    namespace fs = std::filesystem;
    game = folder;
    fs::create_directories(game / "home");
    fs::copy_file(fs::path(ENGINE_BINARY_DIR) / "bin" / "engine", game / "demo");
    fs::create_directories(game / "scripts");
    fs::copy_file(fs::path(ENGINE_SOURCE_DIR) / "scripts" / "include" / "builtins.h", game / "scripts" / "builtins.h");
    WriteFile((game / "demo.cfg").string(),
              "[General]\r\nTitle=Demo\r\nInheritance=0\r\nFileSystem=3\r\n[Option]\r\nConfirmation=1\r\n"
              "[Script]\r\nLoad=scripts\\main.c\r\n");
    WriteFile((game / "scripts" / "main.c").string(), main_script);
  }

  // Starts it with the given extra environment; its stderr goes to game/stderr.txt.
  bool Start(const std::vector<std::string>& extra_env = {}) {
    const std::string exe = (game / "demo").string();
    std::vector<std::string> env = {"ENGINE_HEADLESS=1", "HOME=" + (game / "home").string(),
                                    "XDG_RUNTIME_DIR=" + (game / "home").string(), "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string err = (game / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool ok = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return ok;
  }

  // True when it ended by itself within the bound (else it is killed).
  bool WaitEnd() {
    const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    return ended;
  }
};

}  // namespace shell_test
