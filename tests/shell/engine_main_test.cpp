#include <thread>

#include "platform/instance_lock.h"
#include "platform/msgbox.h"
#include "shell/engine_main.h"
#include "shell/frame_window.h"
#include "shell_fixture.h"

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

TEST_F(EngineMainTest, StartsReportsTheMissingScriptAndClosesCleanly) {
  WriteFile(Path("game/demo.cfg"),
            "[General]\r\nTitle=Demo\r\nInheritance=0\r\n[Script]\r\nLoad=scripts\\none.c\r\n"
            "[Window]\r\nWindowLeft=3\r\n");
  SetShellStartedHook(PostClose, nullptr);
  g_boxes.answers = {IDOK, IDOK};
  EXPECT_EQ(EngineMain(0, nullptr), 0);
  // The missing script was reported, then the close question was asked and answered.
  ASSERT_GE(g_boxes.texts.size(), 2u);
  EXPECT_EQ(g_boxes.captions.front(), "ERROR : Error");
  EXPECT_NE(g_boxes.texts.front().find("none.c"), std::string::npos);
  EXPECT_EQ(g_boxes.captions.back(), "\x8FI\x97\xB9\x8Am\x94" "F");
  EXPECT_STREQ(g_script_dir, "scripts\\");
  EXPECT_STREQ(g_script_load, "none.c");
  std::string cfg = ReadFile(Path("game/demo.cfg"));
  EXPECT_NE(cfg.find("Title=Demo"), std::string::npos);
  EXPECT_NE(cfg.find("WindowWidth=1280"), std::string::npos);
  EXPECT_NE(cfg.find("FullScreen=0"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Path("game/configure.cfg")));
}

std::atomic<int> g_raised{0};
void CountRaise(void*) { g_raised++; }

TEST_F(EngineMainTest, SecondInstanceExitsAtOnceAndRaisesTheFirst) {
  // This process holds the lock as the "first" instance.
  ASSERT_EQ(AcquireInstanceLock("KORVAN_GAMES_MUTEX", CountRaise, nullptr), kInstanceFirst);
  g_raised = 0;
  SetShellStartedHook(
      [](void*) {
        ADD_FAILURE() << "second instance opened a window";
        PostClose(nullptr);
      },
      nullptr);
  EXPECT_EQ(EngineMain(0, nullptr), 0);
  for (int i = 0; i < 200 && g_raised == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(g_raised, 1);
  EXPECT_FALSE(std::filesystem::exists(Path("game/configure.cfg")));  // wrote nothing
  EXPECT_TRUE(g_boxes.texts.empty());
  ReleaseInstanceLock();
  // With MultiInstance a second start runs anyway.
  ASSERT_EQ(AcquireInstanceLock("KORVAN_GAMES_MUTEX", CountRaise, nullptr), kInstanceFirst);
  WriteFile(Path("game/configure.cfg"), "[General]\r\nMultiInstance=1\r\n[Option]\r\nConfirmation=0\r\n");
  SetShellStartedHook(PostClose, nullptr);
  EXPECT_EQ(EngineMain(0, nullptr), 0);
  EXPECT_NE(ReadFile(Path("game/configure.cfg")).find("WindowLeft="), std::string::npos);
  ReleaseInstanceLock();
}

TEST(InstanceLockTest, RaiseReachesTheHolder) {
  char pattern[] = "/tmp/shell_lock_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  setenv("XDG_RUNTIME_DIR", pattern, 1);
  g_raised = 0;
  ASSERT_EQ(AcquireInstanceLock("TEST_LOCK", CountRaise, nullptr), kInstanceFirst);
  EXPECT_TRUE(SignalRunningInstance("TEST_LOCK"));
  for (int i = 0; i < 200 && g_raised == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(g_raised, 1);
  ReleaseInstanceLock();
  EXPECT_FALSE(SignalRunningInstance("TEST_LOCK"));  // nobody listens any more
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace shell_test
