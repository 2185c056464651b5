// A termination signal closes the engine the ordinary way: the system file and the configuration
// are written back, and the process ends by itself. The engine runs as a child process here.
#include <filesystem>

#include "engine_child.h"

namespace shell_test {
namespace {

namespace fs = std::filesystem;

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
    EngineChild engine;
    // The script writes the system file once (the sign that it runs), changes it, and waits.
    engine.LayOut(dir_ / ("game" + std::to_string(sig)),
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
    const fs::path game = engine.game;
    ASSERT_TRUE(engine.Start());
    const fs::path save = game / "save.dat";
    // The script has written the system file once and changed its copy: only the write-back at
    // close can bring the change to the file.
    const bool started = WaitFor([&] { return ReadFile(save.string()).rfind("started", 0) == 0; });
    EXPECT_TRUE(started);
    EXPECT_TRUE(WaitFor([&] { return ReadFile((game / "ready.txt").string()) == "ready"; }));
    kill(engine.pid, sig);
    ASSERT_TRUE(engine.WaitEnd());
    const int status = engine.status;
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
