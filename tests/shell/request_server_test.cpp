/*
 * Sends messages to a frame window and checks what the request server answers. The fixture starts
 * the platform and the arena, creates the frame, fills g_services with functions whose results
 * encode their arguments, and then installs the server in front of the frame's own procedure. A
 * request the server knows returns the number its service computed; the others go on to the frame,
 * which answers 0. The tests that send from other threads keep calling WaitMessage on the window's
 * thread, so that the requests get served.
 */
#include <atomic>
#include <thread>

#include "platform/arena.h"
#include "platform/msgbox.h"
#include "shell/frame_window.h"
#include "shell/request_server.h"
#include "shell_fixture.h"
#include "tests/support/wait_until.h"

namespace shell_test {
namespace {

class RequestServerTest : public ShellTest {
 protected:
  void SetUp() override {
    // The base set-up resets the shell services, so it has to run before the functions below are
    // put in.
    ShellTest::SetUp();
    ASSERT_EQ(PlatformInit(), 1);
    ASSERT_TRUE(ArenaInit());
    g_close_guard = 0;
    ASSERT_EQ(CreateFrameWindow(1), 1);
    frame_ = g_frame_hwnd;
    // Serving functions that show which arguments reached them.
    ShellServices& s = g_services;
    s.SetSoundSlotVolume = [](int slot, int volume) { return 1000 * slot + volume; };
    s.SetMasterVolume = [](int volume) { return 5000 + volume; };
    s.GetCdLength = [](int track) { return 100 + track; };
    s.GetCdPosition = [](int mode) { return 200 + mode; };
    // The digits show where each word landed: UM_CD_PLAY with 4 and 500 gives 40500 only if start
    // is 0 and 500 arrives as fade. As start it would give 90000.
    s.PlayCdAudio = [](int track, int start, int fade) { return track * 10000 + start * 100 + fade; };
    // "abc.ogg" has 7 characters, so slot 2 gives 200 + 70 = 270, and 271 when stream is 1.
    s.LoadSoundSlot = [](int slot, const char* name, int stream) {
      return static_cast<int>(slot * 100 + std::strlen(name) * 10 + stream);
    };
    s.OpenMedia = [](const char* name) { return static_cast<int>(std::strlen(name)); };
    s.SetSoundMargin = [](int ms) { return ms + 1; };
    InstallRequestServer();
  }
  void TearDown() override {
    RemoveRequestServer();
    // frame_ is still null if set-up stopped early, since gtest runs TearDown even then.
    if (IsPlatformWindow(frame_)) DestroyPlatformWindow(frame_);
    g_frame_hwnd = nullptr;
    PlatformTerm();
    ShellTest::TearDown();
  }
  WindowHandle frame_ = nullptr;
};

TEST_F(RequestServerTest, UnpacksArgumentsAsTheTableSays) {
  const char* name = "abc.ogg";
  // Where a request uses one word only, the other holds 99 to show that it is ignored.
  const struct {
    uint32_t message;
    WParam w;
    LParam l;
    LResult expect;
  } cases[] = {
      {UM_SND_SETVOL, 3, 70, 3070},
      {UM_SND_SETMASTERVOL, 0, 40, 5040},
      {UM_CD_GETLEN, 7, 99, 107},
      {UM_CD_GETPOS, 99, 2, 202},
      {UM_CD_PLAY, 4, 500, 40500},
      {UM_SND_LOAD, 2, reinterpret_cast<LParam>(name), 270},
      {UM_SND_LOADS, 2, reinterpret_cast<LParam>(name), 271},
      {UM_MEDIA_OPEN, reinterpret_cast<WParam>(name), 0, 7},
      {UM_SND_SETMARGIN, 30, 0, 31},
      {WM_USER + 115, 1, 1, 0},  // a gap: the frame's own procedure answers 0
      {WM_USER + 111, 1, 1, 0},
      {UM_SND_GETVOL, 1, 0, 0},  // the stand-in without a device
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message - WM_USER);
    EXPECT_EQ(SendMessage(frame_, c.message, c.w, c.l), c.expect);
  }
}

TEST_F(RequestServerTest, RequestsFromSeveralThreads) {
  constexpr int kThreads = 4, kEach = 200;
  std::atomic<int> wrong{0}, done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        // i stays below 1000, so each thread and request pair has its own answer, and a reply
        // handed to the wrong sender is counted.
        LResult r = SendMessage(frame_, UM_SND_SETVOL, t, i);
        if (r != 1000 * t + i) wrong++;
      }
      done++;
    });
  // This thread created the window, so it must serve the senders before it joins them. Joining
  // first would leave both sides waiting.
  EXPECT_TRUE(test_support::WaitUntil([&] {
    WaitMessage(10);
    return done == kThreads;
  }));
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(RequestServerTest, ServedWhileTheCloseQuestionIsUp) {
  // during_box is a plain function pointer, so its lambda can't capture; these two are static for
  // that reason. No service here answers -1 for the request sent, so it can mean "no answer yet".
  static WindowHandle frame;
  static std::atomic<LResult> answer{-1};
  frame = frame_;
  g_confirmation = 1;
  // Cancelling the question keeps the frame alive, which the last check relies on.
  g_boxes.answers = {IDCANCEL};
  g_boxes.during_box = [] {
    std::thread sender([] { answer = SendMessage(frame, UM_SND_SETVOL, 2, 5); });
    // The box's own wait serves requests.
    EXPECT_TRUE(test_support::WaitUntil([] {
      WaitMessage(10);
      return answer != -1;
    }));
    sender.join();
    return 0;
  };
  SendMessage(frame_, WM_CLOSE, 0, 0);
  EXPECT_EQ(answer, 2005);
  EXPECT_TRUE(IsPlatformWindow(frame_));
}

TEST_F(RequestServerTest, EngineInfo) {
  EXPECT_EQ(SendMessage(frame_, UM_GET_ENGINE_INFO, 0, 0), 0);
  EngineInfo info;
  // The fill pattern makes a field that was never written show up in the checks. The return value
  // can't tell, as it is 0 for a null pointer too.
  std::memset(&info, 0xAB, sizeof info);
  g_screen_width = 800;
  g_screen_height = 600;
  g_screen_depth = 32;
  EXPECT_EQ(SendMessage(frame_, UM_GET_ENGINE_INFO, reinterpret_cast<WParam>(&info), 0), 0);
  EXPECT_EQ(info.width, 800);
  EXPECT_EQ(info.height, 600);
  EXPECT_EQ(info.depth, 32);
  EXPECT_EQ(info.frame, 1u);
  ASSERT_NE(info.active_flag, 0u);
  uint32_t active = 0;
  // The flags are given as script addresses, not host pointers, so they are read through VmLoad32.
  ASSERT_TRUE(VmLoad32(info.active_flag, &active));
  EXPECT_EQ(active, 1u);
  // Starts at 9 so that the 0 below can only come from the load.
  uint32_t stop = 9;
  ASSERT_TRUE(VmLoad32(info.stop_flag, &stop));
  EXPECT_EQ(stop, 0u);
}

TEST_F(RequestServerTest, MouseButtonsWithoutDirectInput) {
  g_direct_input = 0;
  EXPECT_EQ(SendMessage(frame_, UM_GETMOUSE, 0, 0), 0);
  // Starts at 7 so that the zeros below prove that all four words were written.
  int32_t out[4] = {7, 7, 7, 7};
  EXPECT_EQ(SendMessage(frame_, UM_GETMOUSE, 0, reinterpret_cast<LParam>(out)), 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);
}

TEST_F(RequestServerTest, RemovedServerPassesEverythingOn) {
  RemoveRequestServer();
  EXPECT_EQ(SendMessage(frame_, UM_SND_SETVOL, 3, 70), 0);
  InstallRequestServer();
  InstallRequestServer();  // once only: the saved procedure is not the server itself
  EXPECT_EQ(SendMessage(frame_, UM_SND_SETVOL, 3, 70), 3070);
  RemoveRequestServer();
  EXPECT_EQ(SendMessage(frame_, WM_USER + 115, 0, 0), 0);
}

}  // namespace
}  // namespace shell_test
