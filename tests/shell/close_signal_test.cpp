// A termination signal closes the engine the ordinary way: the system file and the configuration
// are written back, and the process ends by itself. The engine runs as a child process here.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "shell_fixture.h"
#include "tests/support/wait_until.h"

extern char** environ;

namespace shell_test {
namespace {

namespace fs = std::filesystem;

// A whole engine starts and ends here: its bound is longer than the usual one.
template <class Cond>
bool WaitFor(Cond cond) {
  return test_support::WaitUntil(cond, std::chrono::seconds(60));
}

class CloseSignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/close_signal_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(CloseSignalTest, EachSignalWritesBackTheSystemFileAndConfiguration) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path game = dir_ / ("game" + std::to_string(sig));
    fs::create_directories(game / "home");
    fs::copy_file(fs::path(ENGINE_BINARY_DIR) / "bin" / "engine", game / "demo");
    fs::create_directories(game / "scripts");
    fs::copy_file(fs::path(ENGINE_SOURCE_DIR) / "scripts" / "include" / "builtins.h", game / "scripts" / "builtins.h");
    WriteFile((game / "demo.cfg").string(),
              "[General]\r\nTitle=Demo\r\nInheritance=0\r\nFileSystem=3\r\n[Option]\r\nConfirmation=1\r\n"
              "[Script]\r\nLoad=scripts\\main.c\r\n");
    // The script writes the system file once (the sign that it runs), changes it, and waits.
    WriteFile((game / "scripts" / "main.c").string(),
              "#include \"builtins.h\"\n"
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
    const std::string exe = (game / "demo").string();
    const std::string env_home = "HOME=" + (game / "home").string();
    const std::string env_runtime = "XDG_RUNTIME_DIR=" + (game / "home").string();
    std::vector<std::string> env_strings = {"ENGINE_HEADLESS=1", env_home, env_runtime, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    const fs::path save = game / "save.dat";
    // The script has written the system file once and changed its copy: only the write-back at
    // close can bring the change to the file.
    const bool started = WaitFor([&] { return ReadFile(save.string()).rfind("started", 0) == 0; });
    EXPECT_TRUE(started);
    EXPECT_TRUE(WaitFor([&] { return ReadFile((game / "ready.txt").string()) == "ready"; }));
    kill(pid, sig);
    int status = 0;
    const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended);
    // The ordinary shut-down ran: a normal exit, not the signal's nor the forced one.
    EXPECT_TRUE(WIFEXITED(status)) << status;
    if (WIFEXITED(status)) {
      EXPECT_LT(WEXITSTATUS(status), 128);
    }
    EXPECT_EQ(ReadFile(save.string()).substr(0, 13), "kept at close");
    const std::string cfg = ReadFile((game / "demo.cfg").string());
    EXPECT_NE(cfg.find("Title=Demo"), std::string::npos);
    // Written back, not just the file we wrote (a headless run writes no window position).
    EXPECT_NE(cfg.find("FullScreen="), std::string::npos);
    EXPECT_EQ(cfg.find("WindowWidth="), std::string::npos);
    for (const auto& e : fs::directory_iterator(game))
      EXPECT_NE(e.path().filename().string().substr(0, 1), ".") << e.path();  // no temporaries left
  }
}

}  // namespace
}  // namespace shell_test
