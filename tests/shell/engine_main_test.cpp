#include <atomic>

#include "platform/instance_lock.h"
#include "platform/msgbox.h"
#include "shell/engine_main.h"
#include "shell/frame_window.h"
#include "shell_fixture.h"
#include "tests/support/wait_until.h"

namespace shell_test {
namespace {

class EngineMainTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    std::filesystem::create_directories(Path("game"));
    SetShellExecutablePath(Path("game/demo").c_str());
    saved_home_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", Path("home").c_str(), 1);
    saved_cwd_ = std::filesystem::current_path();
  }
  void TearDown() override {
    SetShellStartedHook(nullptr, nullptr);
    SetShellExecutablePath(nullptr);
    setenv("HOME", saved_home_.c_str(), 1);
    std::filesystem::current_path(saved_cwd_);
    ShellTest::TearDown();
  }
  std::string saved_home_;
  std::filesystem::path saved_cwd_;
};

void PostClose(void*) { PostMessage(g_frame_hwnd, WM_CLOSE, 0, 0); }

TEST_F(EngineMainTest, StartsReportsTheMissingScriptAndEndsByItself) {
  WriteFile(Path("game/demo.cfg"),
            "[General]\r\nTitle=Demo\r\nInheritance=0\r\n[Script]\r\nLoad=scripts\\none.c\r\n"
            "[Window]\r\nWindowLeft=3\r\n");
  // Headless, nobody can close the window: the failed compile ends the run with its status.
  EXPECT_EQ(EngineMain(0, nullptr), 125);
  ASSERT_EQ(g_boxes.texts.size(), 1u);  // no close question
  EXPECT_EQ(g_boxes.captions.front(), "ERROR : Error");
  EXPECT_NE(g_boxes.texts.front().find("none.c"), std::string::npos);
  EXPECT_STREQ(g_script_dir, "scripts\\");
  EXPECT_STREQ(g_script_load, "none.c");
  // The full-screen state is written back, but no window position for a screen that is not there.
  std::string cfg = ReadFile(Path("game/demo.cfg"));
  EXPECT_NE(cfg.find("Title=Demo"), std::string::npos);
  EXPECT_NE(cfg.find("WindowLeft=3"), std::string::npos);
  EXPECT_EQ(cfg.find("WindowWidth="), std::string::npos);
  EXPECT_NE(cfg.find("FullScreen=0"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Path("game/configure.cfg")));
}

TEST_F(EngineMainTest, HeadlessRunsEndWithTheirStatus) {
  // Without a window to close, the run ends once main's thread has ended: 0 when it returned or
  // called exit, 124 after a run-time error (shown as usual), 125 when the script did not compile.
  std::filesystem::create_directories(Path("game/scripts"));
  std::filesystem::copy_file(std::string(ENGINE_SOURCE_DIR) + "/scripts/include/builtins.h",
                             Path("game/scripts/builtins.h").c_str(),
                             std::filesystem::copy_options::overwrite_existing);
  // "不正なメモリアドレスを参照しました" starts with "不正な".
  const std::string bad_address = "\x95s\x90\xb3\x82\xc8";
  const struct {
    const char* what;
    const char* source;
    int status;
    bool error_box;
  } cases[] = {
      {"main returns", "int main() { return 5; }\n", 0, false},
      {"main returns while a thread runs",
       "int spin(int a) { while (1) sleep(1); return 0; }\n"
       "int main() { thd_begin(spin, 0, 0, 0); return 0; }\n",
       0, false},
      {"exit", "int main() { exit(); return 3; }\n", 0, false},
      {"run-time error", "int main() { int *p; p = 16; return *p; }\n", 124, true},
      {"run-time error on another thread",
       "int bad(int a) { int *p; p = 16; return *p; }\n"
       "int main() { thd_begin(bad, 0, 0, 0); while (1) sleep(1); return 0; }\n",
       124, true},
      {"compile error", "int main() { return ; x }\n", 125, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("game/demo.cfg"),
              "[General]\r\nInheritance=0\r\nFileSystem=3\r\n[Option]\r\nConfirmation=1\r\n"
              "[Script]\r\nLoad=scripts\\main.c\r\n");
    WriteFile(Path("game/scripts/main.c"), std::string("#include \"builtins.h\"\n") + c.source);
    g_boxes = BoxLog{};
    EXPECT_EQ(EngineMain(0, nullptr), c.status);
    ASSERT_EQ(g_boxes.texts.size(), c.error_box ? 1u : 0u);  // never the close question
    if (c.error_box) {
      EXPECT_EQ(g_boxes.captions[0], "ERROR : Error");
      if (c.status == 124) {
        EXPECT_NE(g_boxes.texts[0].find(bad_address), std::string::npos) << g_boxes.texts[0];
      }
    }
    std::string cfg = ReadFile(Path("game/demo.cfg"));
    EXPECT_NE(cfg.find("FullScreen=0"), std::string::npos);
    EXPECT_EQ(cfg.find("Window"), std::string::npos) << cfg;
  }
}

std::atomic<int> g_raised{0};
void CountRaise(void*) { g_raised++; }

TEST_F(EngineMainTest, HeadlessRunsNeitherHonourNorTakeTheLock) {
  // Another instance (this process) holds the lock: a headless run still runs its script.
  ASSERT_EQ(AcquireInstanceLock("KORVAN_GAMES_MUTEX", CountRaise, nullptr), kInstanceFirst);
  EXPECT_EQ(EngineMain(0, nullptr), 125);  // it ran: its script is missing
  EXPECT_EQ(g_boxes.texts.size(), 1u);
  EXPECT_NE(ReadFile(Path("game/configure.cfg")).find("FullScreen="), std::string::npos);
  ReleaseInstanceLock();
  // Nor does it take the lock while it runs: a windowed start could still take it.
  static InstanceLockResult during_run;
  during_run = kInstanceLockError;
  SetShellStartedHook(
      [](void*) {
        during_run = AcquireInstanceLock("KORVAN_GAMES_MUTEX", CountRaise, nullptr);
        if (during_run == kInstanceFirst) ReleaseInstanceLock();
        PostClose(nullptr);
      },
      nullptr);
  EXPECT_EQ(EngineMain(0, nullptr), 125);
  EXPECT_EQ(during_run, kInstanceFirst);
}

TEST(InstanceLockTest, RaiseReachesTheHolder) {
  test_support::ScratchDir runtime_dir("shell_lock");
  setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1);
  g_raised = 0;
  ASSERT_EQ(AcquireInstanceLock("TEST_LOCK", CountRaise, nullptr), kInstanceFirst);
  EXPECT_TRUE(SignalRunningInstance("TEST_LOCK"));
  EXPECT_TRUE(test_support::WaitUntil([] { return g_raised != 0; }));
  EXPECT_EQ(g_raised, 1);
  ReleaseInstanceLock();
  EXPECT_FALSE(SignalRunningInstance("TEST_LOCK"));  // nobody listens any more
}

}  // namespace
}  // namespace shell_test
