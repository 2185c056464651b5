#include <dlfcn.h>

#include <thread>

#include "platform/clock.h"
#include "platform/thread.h"
#include "core/services.h"
#include "shell_fixture.h"
#include "tests/support/wait_until.h"

namespace shell_test {
namespace {

using ServicesTest = ShellTest;

TEST_F(ServicesTest, ClockPausesNest) {
  InitTimer();
  EXPECT_EQ(PauseCount(0), 0);  // nothing to undo
  ASSERT_EQ(PauseCount(1), 1);
  uint32_t frozen = GetCount();
  ASSERT_EQ(PauseCount(1), 1);
  SleepMs(60);
  EXPECT_EQ(GetCount(), frozen);
  ASSERT_EQ(PauseCount(0), 1);
  SleepMs(30);
  EXPECT_EQ(GetCount(), frozen);  // still paused by the outer pause
  ASSERT_EQ(PauseCount(0), 1);
  uint32_t resumed_at = GetTickCount32();
  EXPECT_EQ(PauseCount(0), 0);
  uint32_t after = GetCount();
  uint32_t since_resume = GetTickCount32() - resumed_at;
  EXPECT_GE(after, frozen);
  // The paused spans did not count: only what passed since the resume (however long that was).
  EXPECT_LE(after - frozen, since_resume + 1);
  SleepMs(30);
  EXPECT_GE(GetCount() - after, 25u);
}

TEST_F(ServicesTest, ClockIsSafeAcrossThreads) {
  InitTimer();
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    uint32_t last = GetCount();
    while (!stop) {
      uint32_t now = GetCount();
      EXPECT_GE(static_cast<int32_t>(now - last), 0);  // never runs backwards
      last = now;
    }
  });
  for (int i = 0; i < 2000; i++) {
    PauseCount(1);
    PauseCount(0);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(PauseCount(0), 0);
}

TEST_F(ServicesTest, CountFramesClosesOneSecondWindows) {
  EXPECT_EQ(CountFrames(), 0);  // the first call closes a window at once
  for (int i = 0; i < 10; i++) EXPECT_EQ(CountFrames(), 0);
  // The window opened before `start`: once a second has passed since, it is closed.
  uint32_t start = GetTickCount32();
  ASSERT_TRUE(test_support::WaitUntil([&] { return GetTickCount32() - start >= 1000; }));
  EXPECT_EQ(CountFrames(), 10);  // the closing call is not counted
  EXPECT_EQ(CountFrames(), 10);
}

TEST_F(ServicesTest, CpuProbe) {
  uint32_t f[4];
  EXPECT_EQ(GetCpuFeatures(f), f);
  if (ProbeCpu()) {
    EXPECT_GE(GetCpuVendor(), 0);
    EXPECT_LE(GetCpuVendor(), 5);
    EXPECT_TRUE(CpuHasMmx());  // every x86-64 processor has it
  } else {
    EXPECT_EQ(GetCpuVendor(), 0);
  }
}

TEST_F(ServicesTest, FileExistsWithWildcardsAndFolders) {
  WriteFile(Path("data/Image01.png"), "x");
  const struct {
    std::string path;
    int expect;
  } cases[] = {
      {Path("data/Image01.png"), 1}, {Path("data\\image01.PNG"), 1}, {Path("data/*.png"), 1},
      {Path("data/Image0?.png"), 1}, {Path("data/*.bmp"), 0},        {Path("data"), 1},
      {Path("missing/x"), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FileExists(c.path.c_str()), c.expect) << c.path;
  EXPECT_EQ(FileExists(nullptr), 0);
}

TEST_F(ServicesTest, SpecialFolders) {
  std::string saved = getenv("HOME") ? getenv("HOME") : "";
  std::filesystem::create_directories(Path("home/Documents"));
  setenv("HOME", Path("home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", Path("xdg").c_str(), 1);
  char out[260];
  EXPECT_EQ(GetSpecialFolderPath(nullptr, CSIDL_PERSONAL, out), 1);
  EXPECT_EQ(std::string(out), Path("home/Documents"));
  EXPECT_EQ(GetSpecialFolderPath(nullptr, 0x7777, out), 0);
  setenv("HOME", saved.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
}

TEST_F(ServicesTest, DllSlots) {
  ResetDlls();
  const char* lib = "/lib/x86_64-linux-gnu/libm.so.6";
  if (!std::filesystem::exists(lib)) GTEST_SKIP() << "no libm at " << lib;
  int slot = LoadDll(lib);
  ASSERT_EQ(slot, 0);
  EXPECT_EQ(LoadDll(lib), 1);  // the first free slot
  EXPECT_NE(GetDllProc(0, "cos"), nullptr);
  EXPECT_EQ(GetDllProc(0, "no_such_function"), nullptr);
  EXPECT_EQ(GetDllProc(0, nullptr), nullptr);
  EXPECT_EQ(GetDllProc(256, "cos"), nullptr);
  EXPECT_EQ(GetDllProc(-1, "cos"), nullptr);
  EXPECT_EQ(LoadDll(Path("missing.so").c_str()), -1);
  EXPECT_EQ(FreeDll(0), 1);
  EXPECT_EQ(FreeDll(0), 0);
  EXPECT_EQ(GetDllProc(0, "cos"), nullptr);
  EXPECT_EQ(LoadDll(lib), 0);  // slot 0 is free again
  EXPECT_EQ(FreeDll(256), 0);
  EXPECT_EQ(FreeDll(-1), 0);
  // All 256 slots taken: the next load fails and changes nothing.
  for (int i = 0; i < 256; i++)
    if (GetDllProc(i, "cos") == nullptr) {
      ASSERT_EQ(LoadDll(lib), i);
    }
  EXPECT_EQ(LoadDll(lib), -1);
  EXPECT_EQ(FreeAllDlls(), 1);
  for (int i = 0; i < 256; i++) ASSERT_EQ(GetDllProc(i, "cos"), nullptr);
}

TEST_F(ServicesTest, WallpaperOfMissingFileChangesNothing) {
  EXPECT_EQ(SetWallpaper(Path("none.bmp").c_str(), 0), 0);
  EXPECT_EQ(SetWallpaper(nullptr, 0), 0);
}

}  // namespace
}  // namespace shell_test
