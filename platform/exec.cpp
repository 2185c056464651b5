#include "platform/exec.h"

#include <signal.h>
#include <spawn.h>
#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/encoding.h"
#include "platform/path.h"

extern char** environ;

namespace {

// Splits a command line on blanks; a "quoted" part stays one word, without its quotes.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  std::string current;
  bool in_word = false;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      if (in_word) words.push_back(std::move(current));
      current.clear();
      in_word = false;
    } else {
      current.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(current));
  return words;
}

bool IsExecutableFile(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(host.c_str(), X_OK) == 0;
}

// Starts argv[0] (searched on PATH when it has no '/') without a shell; the child is reaped by a
// detached waiter so that it never lingers as a zombie.
bool Spawn(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return false;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The child starts with no blocked signals: the engine blocks the close signals in its own
  // threads, and a blocked mask would pass to the program started (caught signals reset anyway).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  const int spawned = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return false;
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread to spare: the child still runs, it is only left unreaped.
  }
  return true;
}

bool IsUrl(const std::string& s) {
  size_t colon = s.find(':');
  if (colon == std::string::npos || colon < 2) return false;  // "C:" is not a scheme
  for (size_t i = 0; i < colon; ++i) {
    char c = s[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

}  // namespace

int OpenWithShell(const char* sjis_target, const char* sjis_params) {
  if (sjis_target == nullptr || sjis_target[0] == '\0') return 0;
  std::string target(sjis_target);
  if (IsUrl(target)) return Spawn({"xdg-open", SjisToUtf8(target)}) ? 1 : 0;
  std::string host = ResolvePath(target);
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return 0;  // nothing to open
  if (S_ISREG(st.st_mode) && access(host.c_str(), X_OK) == 0) {
    // A program is started with the parameters, as the shell's "open" of a program does.
    std::vector<std::string> args{host};
    if (sjis_params != nullptr)
      for (std::string& w : SplitCommandLine(sjis_params)) args.push_back(SjisPathToUtf8(w));
    return Spawn(args) ? 1 : 0;
  }
  return Spawn({"xdg-open", host}) ? 1 : 0;
}

int StartProgram(const char* sjis_command_line) {
  if (sjis_command_line == nullptr) return 0;
  std::vector<std::string> words = SplitCommandLine(sjis_command_line);
  if (words.empty()) return 0;
  std::vector<std::string> args;
  args.reserve(words.size());
  const std::string& program = words[0];
  std::string host = ResolvePath(program);
  if (IsExecutableFile(host)) {
    args.push_back(host);
  } else if (program.size() > 4 &&
             (program.compare(program.size() - 4, 4, ".exe") == 0 ||
              program.compare(program.size() - 4, 4, ".EXE") == 0) &&
             IsExecutableFile(ResolvePath(program.substr(0, program.size() - 4)))) {
    args.push_back(ResolvePath(program.substr(0, program.size() - 4)));
  } else if (program.find_first_of("\\/") == std::string::npos) {
    args.push_back(SjisToUtf8(program));  // looked up on PATH
  } else {
    return 0;
  }
  for (size_t i = 1; i < words.size(); ++i) args.push_back(SjisPathToUtf8(words[i]));
  return Spawn(args) ? 1 : 0;
}
