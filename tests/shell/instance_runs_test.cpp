// Engines started beside a running engine of the same user: a second windowed start brings the
// first forward and ends, but headless runs (how games are tested, often many at once) neither
// yield to nor take the single-instance lock, so their status always tells how their script went.
#include <signal.h>

#include <cstdlib>

#include "engine_child.h"

namespace shell_test {
namespace {

namespace fs = std::filesystem;

const char kConfig[] =
    "[General]\r\nInheritance=0\r\nFileSystem=3\r\n[Option]\r\nConfirmation=0\r\n[Script]\r\nLoad=scripts\\main.c\r\n";

// Writes name in the game folder, as the sign that the script ran.
std::string Mark(const char* name) {
  return std::string("  void* f = fopen(\"") + name + "\", \"w\");\n  fputs(\"x\", f);\n  fclose(f);\n";
}

class InstanceRunsTest : public EngineFolderTest<> {
 protected:
  void SetUp() override {
    EngineFolderTest<>::SetUp();
    fs::create_directories(dir_ / "runtime");
    const char* display = std::getenv("DISPLAY");
    display_ = display ? display : "";
  }
  // The environment of a headless or a windowed run.
  std::vector<std::string> Mode(bool windowed) const {
    if (windowed) return {"ENGINE_HEADLESS=0", "DISPLAY=" + display_};
    return {"ENGINE_HEADLESS=1"};
  }
  pid_t Start(const fs::path& game, bool windowed) {
    return StartEngine(game, (dir_ / "runtime").string(), Mode(windowed));
  }
  std::string display_;
};

TEST_F(InstanceRunsTest, HeadlessRunsIgnoreTheLockAndWindowedRunsKeepIt) {
  // The second run either does not compile or marks that it ran and exits.
  const struct {
    const char* what;
    bool first_windowed, second_windowed, compile_error;
    int status;        // the second run's exit status
    bool second_runs;  // its script ran
  } cases[] = {
      {"a compile error beside a headless run", false, false, true, 125, true},
      {"a windowed run beside a headless run", false, true, false, 0, true},
      {"a compile error beside a windowed run", true, false, true, 125, true},
      {"a headless run beside a windowed run", true, false, false, 0, true},
      {"a second windowed run", true, true, false, 0, false},
  };
  // One first run of each kind stands beside all its cases, and goes on untouched through them.
  for (const bool first_windowed : {false, true}) {
    if (first_windowed && display_.empty()) {
      std::printf("skipped without a display: the cases beside a windowed run\n");
      continue;
    }
    SCOPED_TRACE(first_windowed ? "beside a windowed run" : "beside a headless run");
    const fs::path first = dir_ / (first_windowed ? "first_windowed" : "first_headless");
    LayOutGame(first, kConfig, "int main() {\n" + Mark("ready.txt") + "  while (1) sleep(20);\n  return 0;\n}\n");
    const pid_t first_pid = Start(first, first_windowed);
    ASSERT_NE(first_pid, 0);
    ASSERT_TRUE(WaitForEngine([&] { return fs::exists(first / "ready.txt"); }));
    int n = 0;
    for (const auto& c : cases) {
      if (c.first_windowed != first_windowed) continue;
      SCOPED_TRACE(c.what);
      if (c.second_windowed && display_.empty()) {
        std::printf("skipped without a display: %s\n", c.what);
        continue;
      }
      const fs::path second = first.string() + "_second" + std::to_string(n++);
      LayOutGame(second, kConfig,
                 c.compile_error ? "int main() { return ; x }\n"
                                 : "int main() {\n" + Mark("ran.txt") + "  exit();\n  return 0;\n}\n");
      const pid_t second_pid = Start(second, c.second_windowed);
      ASSERT_NE(second_pid, 0);
      const int status = WaitEngine(second_pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status;
      const std::string err = ReadFile((second / "stderr.txt").string());
      if (c.compile_error) {
        EXPECT_NE(err.find("main.c("), std::string::npos) << err;  // the compiler's report
      } else {
        EXPECT_EQ(fs::exists(second / "ran.txt"), c.second_runs);
      }
      EXPECT_EQ(waitpid(first_pid, nullptr, WNOHANG), 0);  // the first goes on
    }
    // and closes the ordinary way.
    kill(first_pid, SIGTERM);
    const int first_status = WaitEngine(first_pid);
    EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0) << first_status;
  }
}

}  // namespace
}  // namespace shell_test
