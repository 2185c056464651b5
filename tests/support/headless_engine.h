// Runs a copy of the engine as a child process, as an author's test script would: started with a
// small environment of its own, its stdout and stderr in files, waited for with a bound; and the
// file helpers such runs need.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/wait_until.h"

namespace test_support {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Starts exe with args and env (plus the sanitizer settings of this process, so the sanitizer
// build's leak rules reach it), stdout and stderr going to the two files. Returns the pid, 0 on
// failure.
inline pid_t StartEngineProcess(const std::string& exe, std::vector<std::string> env, const std::string& out_path,
                                const std::string& err_path, std::vector<std::string> args = {}) {
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A whole engine starts and ends within this bound: longer than the usual one.
template <class Cond>
bool WaitForEngine(Cond cond) {
  return WaitUntil(cond, std::chrono::seconds(60));
}

// The child's wait status once it has ended; -1 (and the child killed) when it did not end in time.
inline int WaitEngineProcess(pid_t pid) {
  int status = 0;
  if (WaitForEngine([&] { return waitpid(pid, &status, WNOHANG) == pid; })) return status;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// exe: the engine copy in its game folder, run headless; home: HOME and XDG_RUNTIME_DIR of the
// run. Returns the exit status, or -1 when it did not end by itself or did not exit normally.
inline int RunHeadlessEngine(const std::string& exe, const std::string& home, const std::string& out_path,
                             const std::string& err_path) {
  const pid_t pid = StartEngineProcess(
      exe, {"ENGINE_HEADLESS=1", "HOME=" + home, "XDG_RUNTIME_DIR=" + home, "PATH=/usr/bin:/bin"}, out_path, err_path);
  if (pid == 0) return -1;
  const int status = WaitEngineProcess(pid);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test_support
