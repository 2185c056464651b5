// A termination signal closes the engine the ordinary way: the system file and the configuration
// are written back, and the process ends by itself; a repeat soon after is the same request, a
// later one ends the process at once. The engine (or this program) runs as a child process here.
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "engine_child.h"
#include "platform/close_signals.h"

namespace shell_test {
namespace {

namespace fs = std::filesystem;

using CloseSignalTest = EngineFolderTest<>;

bool SignalPending(pid_t pid, int sig);

TEST_F(CloseSignalTest, EachSignalWritesBackTheSystemFileAndConfiguration) {
  // Each signal alone, and one request delivered twice (as `timeout` or a terminal's Ctrl-C do):
  // the repeat comes once the engine has taken the first.
  const std::vector<std::vector<int>> cases = {{SIGTERM}, {SIGINT}, {SIGHUP}, {SIGINT, SIGINT}, {SIGTERM, SIGINT}};
  for (size_t n = 0; n < cases.size(); n++) {
    const std::vector<int>& signals = cases[n];
    SCOPED_TRACE(std::string(strsignal(signals[0])) + (signals.size() > 1 ? " and a repeat" : ""));
    const fs::path game = dir_ / ("game" + std::to_string(n));
    LayOutGame(game,
               "[General]\r\nTitle=Demo\r\nInheritance=0\r\nFileSystem=3\r\n[Option]\r\nConfirmation=1\r\n"
               "[Script]\r\nLoad=scripts\\main.c\r\n",
               // The script writes the system file once (the sign that it runs), changes it, and waits.
               "char save[16];\n"
               "int main() {\n"
               "  sysfile(\"save.dat\", save, 16);\n"
               "  strcpy(save, \"started\");\n"
               "  sysio(1);\n"
               "  strcpy(save, \"kept at close\");\n"
               "  void* f = fopen(\"ready.txt\", \"w\");\n"
               "  fputs(\"ready\", f);\n"
               "  fclose(f);\n"
               "  while (1) sleep(20);\n"
               "  return 0;\n"
               "}\n");
    const pid_t pid = StartEngine(game, (game / "home").string(), {"ENGINE_HEADLESS=1"});
    ASSERT_NE(pid, 0);
    const fs::path save = game / "save.dat";
    // The script has written the system file once and changed its copy: only the write-back at
    // close can bring the change to the file.
    const bool started = WaitForEngine([&] { return ReadFile(save.string()).rfind("started", 0) == 0; });
    EXPECT_TRUE(started);
    EXPECT_TRUE(WaitForEngine([&] { return ReadFile((game / "ready.txt").string()) == "ready"; }));
    for (size_t i = 0; i < signals.size(); i++) {
      if (i > 0) {
        EXPECT_TRUE(WaitForEngine([&] { return !SignalPending(pid, signals[i - 1]); }));
      }
      kill(pid, signals[i]);
    }
    const int status = WaitEngine(pid);
    ASSERT_NE(status, -1);
    // The ordinary shut-down ran: a normal exit, not the signal's nor the forced one.
    EXPECT_TRUE(WIFEXITED(status)) << status;
    if (WIFEXITED(status)) {
      EXPECT_LT(WEXITSTATUS(status), 128);
    }
    EXPECT_EQ(ReadFile(save.string()).substr(0, 13), "kept at close");
    // A headless run says where its script was stopped, as scriptc does: in the loop, or still
    // closing the file whose contents the test saw (a slow run is caught there).
    const std::string err = ReadFile((game / "stderr.txt").string());
    bool named = false;
    for (const char* line : {"10", "11"})
      named = named || err.find(std::string("scripts\\main.c(") + line + ") : main() : stopped here (" +
                                strsignal(signals[0]) + ")\n") != std::string::npos;
    EXPECT_TRUE(named) << err;
    const std::string cfg = ReadFile((game / "demo.cfg").string());
    EXPECT_NE(cfg.find("Title=Demo"), std::string::npos);
    // Written back, not just the file we wrote (a headless run writes no window position).
    EXPECT_NE(cfg.find("FullScreen="), std::string::npos);
    EXPECT_EQ(cfg.find("WindowWidth="), std::string::npos);
    for (const auto& e : fs::directory_iterator(game))
      EXPECT_NE(e.path().filename().string().substr(0, 1), ".") << e.path();  // no temporaries left
  }
}

// Whether sig waits in the process's pending sets: it leaves them once the engine has taken it.
bool SignalPending(pid_t pid, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
      if (std::stoull(line.substr(7), nullptr, 16) & (1ULL << (sig - 1))) return true;
    }
  }
  return false;
}

// Run as a child process by the tests below (CLOSE_SIGNAL_CHILD set; elsewhere it does nothing):
// takes the close signals, says 'r' on fd 3 when ready and 'c' for each close request, and ends
// with 0 when fd 4 says so.
TEST(CloseSignalChild, AnswersItsParent) {
  if (!std::getenv("CLOSE_SIGNAL_CHILD")) return;
  InstallCloseSignals([] {
    if (write(3, "c", 1) < 0) _exit(3);
  });
  if (write(3, "r", 1) < 0) _exit(3);
  char c = 0;
  while (read(4, &c, 1) < 0 && errno == EINTR) {
  }
  _exit(0);
}

class CloseSignalRepeatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(said_), 0);
    ASSERT_EQ(pipe(go_), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, said_[1], 3);
    posix_spawn_file_actions_adddup2(&actions, go_[0], 4);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=CloseSignalChild.*";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    std::string flag = "CLOSE_SIGNAL_CHILD=1";
    char* envp[] = {flag.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(said_[1]);
    close(go_[0]);
    ASSERT_EQ(Next(), 'r');
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(said_[0]);
    close(go_[1]);
  }
  // The child's next word on fd 3; 0 once it has ended.
  char Next() {
    char c = 0;
    while (read(said_[0], &c, 1) < 0 && errno == EINTR) {
    }
    return c;
  }
  // The child's exit status once it has ended (-1 if it did not end in time).
  int Status() {
    const int status = WaitEngine(pid_);
    pid_ = 0;
    return status;
  }
  pid_t pid_ = 0;
  int said_[2] = {-1, -1}, go_[2] = {-1, -1};
};

TEST_F(CloseSignalRepeatTest, RepeatsSoonAfterTheFirstAreTheSameRequest) {
  // As `timeout` and a terminal's Ctrl-C deliver them: the process first, then its group.
  kill(pid_, SIGTERM);
  ASSERT_EQ(Next(), 'c');
  kill(pid_, SIGTERM);
  ASSERT_TRUE(WaitForEngine([&] { return !SignalPending(pid_, SIGTERM); }));
  kill(pid_, SIGINT);
  ASSERT_TRUE(WaitForEngine([&] { return !SignalPending(pid_, SIGINT); }));
  // Still closing the ordinary way: it ends when it is done, with its own status.
  ASSERT_EQ(write(go_[1], "q", 1), 1);
  const int status = Status();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Next(), 0);  // one close request, not one for each signal
}

TEST_F(CloseSignalRepeatTest, ALaterSignalEndsAtOnce) {
  kill(pid_, SIGTERM);
  ASSERT_EQ(Next(), 'c');
  // The child took the first signal before we heard of it: from here on the repeat time is over
  // for it too.
  const auto heard = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - heard < std::chrono::milliseconds(kCloseSignalRepeatMs + 50)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGINT);
  const int status = Status();
  // Ended by the later signal (not by the end of the grace time, which would say SIGTERM).
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << status;
}

}  // namespace
}  // namespace shell_test
