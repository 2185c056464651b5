#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/arena.h"
#include "platform/keys.h"
#include "platform/msgbox.h"
#include "script/builtins/builtins.h"
#include "script/vm/script_thread.h"
#include "shell/debug_output.h"
#include "shell/frame_window.h"
#include "shell/request_server.h"
#include "core/services.h"
#include "shell_fixture.h"

namespace shell_test {
namespace {

std::vector<std::string> g_calls;

// The services the focus pause and the close call, recorded by name.
void RecordServices() {
  g_calls.clear();
  ShellServices& s = g_services;
  s.PauseSoundSlot = [](int slot) { return g_calls.push_back("PauseSoundSlot " + std::to_string(slot)), 1; };
  s.ResumeSoundSlot = [](int slot) { return g_calls.push_back("ResumeSoundSlot " + std::to_string(slot)), 1; };
  s.PauseMidi = [] { return g_calls.push_back("PauseMidi"), 1; };
  s.ResumeMidi = [] { return g_calls.push_back("ResumeMidi"), 1; };
  s.PauseMedia = [](int p) { return g_calls.push_back("PauseMedia " + std::to_string(p)), 1; };
  s.PauseCdAudio = [](int p) { return g_calls.push_back("PauseCdAudio " + std::to_string(p)), 1; };
  s.SuspendScriptThread = [](int slot) {
    if (slot == 0 || slot == 31) g_calls.push_back("SuspendScriptThread " + std::to_string(slot));
    return 0;
  };
  s.ResumeScriptThread = [](int slot) {
    if (slot == 0 || slot == 31) g_calls.push_back("ResumeScriptThread " + std::to_string(slot));
    return 0;
  };
  s.StopMedia = [] { return g_calls.push_back("StopMedia"), 1; };
  s.StopAllScriptThreads = [] { return g_calls.push_back("StopAllScriptThreads"), 1; };
  s.TermScriptRuntime = [] { return g_calls.push_back("TermScriptRuntime"), 1; };
  s.TermDirect3D = [] { return g_calls.push_back("TermDirect3D"), 1; };
}

class FrameTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_EQ(PlatformInit(), 1);
    ArenaInit();
    g_close_guard = 0;
    ASSERT_EQ(CreateFrameWindow(1), 1);
    frame_ = g_frame_hwnd;
    RecordServices();
  }
  void TearDown() override {
    if (IsPlatformWindow(frame_)) DestroyPlatformWindow(frame_);
    g_frame_hwnd = nullptr;
    PlatformTerm();
    ShellTest::TearDown();
  }
  // Delivers whatever is queued (WM_QUIT included) without blocking.
  bool DrainQueue() {
    Message m;
    bool quit = false;
    while (PeekMessage(&m, true)) {
      if (m.message == WM_QUIT) quit = true;
      else DispatchMessage(m);
    }
    return quit;
  }
  WindowHandle frame_ = nullptr;
};

TEST(AspectSizingTest, Table) {
  g_screen_width = 1280;
  g_screen_height = 720;
  const int ncw = 16, nch = 39;
  auto outer = [&](int cw, int ch) { return PlatformRect{100, 50, 100 + cw + ncw, 50 + ch + nch}; };
  const struct {
    const char* name;
    uint32_t edge;
    int cw, ch;           // proposed client size
    PlatformRect expect;  // outer rectangle after the rule
  } cases[] = {
      {"right edge to 1000", WMSZ_RIGHT, 1000, 720, outer(1000, 562)},
      {"left edge to 1000", WMSZ_LEFT, 1000, 720, outer(1000, 562)},
      {"bottom edge to 540", WMSZ_BOTTOM, 1280, 540, outer(960, 540)},
      {"below the minimum", WMSZ_RIGHT, 500, 720, outer(640, 360)},
      {"too short", WMSZ_BOTTOMRIGHT, 1280, 300, outer(640, 360)},
      {"corner too narrow widens", WMSZ_BOTTOMRIGHT, 700, 720, outer(1280, 720)},
      {"corner too flat grows down", WMSZ_BOTTOMRIGHT, 1280, 400, outer(1280, 720)},
      {"top-left too narrow", WMSZ_TOPLEFT, 700, 720, {100 - 580, 50, 100 + 700 + ncw, 50 + 720 + nch}},
      {"top-left too flat", WMSZ_TOPLEFT, 1280, 400, {100, 50 - 320, 100 + 1280 + ncw, 50 + 400 + nch}},
      {"top-right too narrow", WMSZ_TOPRIGHT, 700, 720, outer(1280, 720)},
      {"bottom-left too flat", WMSZ_BOTTOMLEFT, 1280, 400, outer(1280, 720)},
      {"unknown edge", 99, 1000, 720, outer(1000, 720)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlatformRect r = outer(c.cw, c.ch);
    ApplyAspectSizing(&r, c.edge, ncw, nch);
    EXPECT_EQ(r.left, c.expect.left);
    EXPECT_EQ(r.top, c.expect.top);
    EXPECT_EQ(r.right, c.expect.right);
    EXPECT_EQ(r.bottom, c.expect.bottom);
  }
  // A page without a size leaves the rectangle alone instead of dividing by zero.
  for (int h : {0, -5}) {
    g_screen_height = h;
    PlatformRect r = outer(1000, 720);
    ApplyAspectSizing(&r, WMSZ_RIGHT, ncw, nch);
    EXPECT_EQ(r.bottom, outer(1000, 720).bottom);
    PlatformPoint max{};
    AspectMaxTrackSize(1920, 1080, ncw, nch, &max);
    EXPECT_EQ(max.x, 1920);
    EXPECT_EQ(max.y, 1080);
  }
  g_screen_height = 720;
  PlatformPoint max{};
  AspectMaxTrackSize(1920, 1200, 0, 0, &max);  // a taller screen: the width limits
  EXPECT_EQ(max.x, 1920);
  EXPECT_EQ(max.y, 1080);
  AspectMaxTrackSize(2560, 1080, 0, 0, &max);  // a wider screen: the height limits
  EXPECT_EQ(max.x, 1920);
  EXPECT_EQ(max.y, 1080);
}

TEST_F(FrameTest, SizingMessageUsesTheRule) {
  g_fixed_aspect_ratio = 1;
  PlatformRect r{0, 0, 0, 0};
  PlatformRect nc{0, 0, 0, 0};
  AdjustRectForStyle(&nc, g_frame_style);
  int ncw = nc.right - nc.left, nch = nc.bottom - nc.top;
  r = {0, 0, 1000 + ncw, 720 + nch};
  EXPECT_EQ(SendMessage(frame_, WM_SIZING, WMSZ_RIGHT, reinterpret_cast<LParam>(&r)), 1);
  EXPECT_EQ(r.bottom - r.top - nch, 562);
  g_fixed_aspect_ratio = 0;
  r = {0, 0, 1000 + ncw, 720 + nch};
  EXPECT_EQ(SendMessage(frame_, WM_SIZING, WMSZ_RIGHT, reinterpret_cast<LParam>(&r)), 1);
  EXPECT_EQ(r.bottom - r.top - nch, 720);
  MinMaxInfo info{};
  SendMessage(frame_, WM_GETMINMAXINFO, 0, reinterpret_cast<LParam>(&info));
  EXPECT_EQ(info.min_track_size.x, 640 + ncw);
  EXPECT_EQ(info.min_track_size.y, 360 + nch);
  EXPECT_EQ(SendMessage(frame_, WM_GETMINMAXINFO, 0, 0), 0);
}

TEST_F(FrameTest, CloseWithoutConfirmationTearsDownAtOnce) {
  g_confirmation = 0;
  SendMessage(frame_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(g_boxes.texts.empty());
  EXPECT_FALSE(IsPlatformWindow(frame_));
  EXPECT_EQ(g_calls.front(), "StopMedia");
  EXPECT_TRUE(DrainQueue());  // WM_DESTROY posted the quit
}

TEST_F(FrameTest, CloseQuestionStateMachine) {
  g_confirmation = 1;
  // Cancel: the window stays and input comes back.
  g_boxes.answers = {IDCANCEL};
  g_boxes.during_box = [] {
    EXPECT_EQ(g_input_enabled, 0);
    // A second close while the question is up is ignored.
    EXPECT_EQ(SendMessage(g_frame_hwnd, WM_CLOSE, 0, 0), 0);
    return 0;
  };
  SendMessage(frame_, WM_CLOSE, 0, 0);
  ASSERT_EQ(g_boxes.texts.size(), 1u);
  EXPECT_EQ(g_boxes.texts[0], "\x8FI\x97\xB9\x82\xB5\x82\xDC\x82\xB7\x82\xA9\x81H");  // 終了しますか？
  EXPECT_EQ(g_boxes.captions[0],
            "\x8FI\x97\xB9\x8Am\x94"
            "F");  // 終了確認
  EXPECT_TRUE(IsPlatformWindow(frame_));
  EXPECT_EQ(g_input_enabled, 1);
  EXPECT_TRUE(g_calls.empty());

  // Cancel while inactive: input stays off.
  SendMessage(frame_, WM_ACTIVATEAPP, 0, 0);
  g_boxes.answers = {IDCANCEL};
  g_boxes.during_box = nullptr;
  SendMessage(frame_, WM_CLOSE, 0, 0);
  EXPECT_EQ(g_input_enabled, 0);
  SendMessage(frame_, WM_ACTIVATEAPP, 1, 0);
  EXPECT_EQ(g_input_enabled, 1);

  // OK: torn down once; later closes do nothing.
  g_boxes.answers = {IDOK};
  SendMessage(frame_, WM_CLOSE, 0, 0);
  EXPECT_EQ(g_boxes.texts.size(), 3u);
  EXPECT_FALSE(IsPlatformWindow(frame_));
  int stops = 0;
  for (auto& c : g_calls) stops += c == "StopMedia";
  EXPECT_EQ(stops, 1);
  FrameWindowProc(frame_, WM_CLOSE, 0, 0);
  EXPECT_EQ(g_boxes.texts.size(), 3u);
}

TEST_F(FrameTest, ExitWhileTheQuestionIsUpClosesWhateverTheAnswer) {
  // A box that cannot be closed from outside (the platform's own) is answered Cancel after the
  // script called exit(): the close goes on when it returns.
  g_confirmation = 1;
  g_boxes.answers = {IDCANCEL};
  g_boxes.during_box = [] {
    g_script_exit_requested.store(1);
    EXPECT_EQ(SendMessage(g_frame_hwnd, WM_CLOSE, 0, 0), 0);  // exit()'s close, while the box is up
    return 0;
  };
  SendMessage(frame_, WM_CLOSE, 0, 0);
  g_script_exit_requested.store(0);
  EXPECT_EQ(g_boxes.texts.size(), 1u);
  EXPECT_FALSE(IsPlatformWindow(frame_));
  EXPECT_EQ(g_calls.front(), "StopMedia");
  EXPECT_TRUE(DrainQueue());
}

TEST_F(FrameTest, TypedCharacterRing) {
  KeyRingClear();
  for (int i = 0; i < 600; i++) SendMessage(frame_, WM_CHAR, 'A' + i % 26, 1);
  std::string got;
  for (int c; (c = KeyRingGet()) != 0;) got += static_cast<char>(c);
  ASSERT_EQ(got.size(), 511u);
  for (int i = 0; i < 511; i++) ASSERT_EQ(got[i], 'A' + (i + 89) % 26) << i;
  // Control characters and Shift_JIS bytes come back as signed bytes.
  for (int c : {0x0D, 0x08, 0x09, 0x1B, 0x82, 0xA0}) SendMessage(frame_, WM_CHAR, c, 1);
  EXPECT_EQ(KeyRingGet(), 0x0D);
  EXPECT_EQ(KeyRingGet(), 0x08);
  EXPECT_EQ(KeyRingGet(), 0x09);
  EXPECT_EQ(KeyRingGet(), 0x1B);
  EXPECT_EQ(KeyRingGet(), -126);
  EXPECT_EQ(KeyRingGet(), -96);
  EXPECT_EQ(KeyRingGet(), 0);
}

TEST_F(FrameTest, MouseCountersCaptureAndWheel) {
  int downs = g_mouse_down_count[0], dbl = g_mouse_dblclk_count[0];
  int wheel = g_wheel_total;
  SendMessage(frame_, WM_LBUTTONDOWN, MK_LBUTTON, 0);
  SendMessage(frame_, WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(g_mouse_captured, 0);
  SendMessage(frame_, WM_LBUTTONDBLCLK, MK_LBUTTON, 0);
  SendMessage(frame_, WM_RBUTTONDOWN, MK_RBUTTON, 0);
  EXPECT_EQ(g_mouse_buttons, 3);
  EXPECT_EQ(g_mouse_captured, 1);
  SendMessage(frame_, WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(g_mouse_captured, 1);  // the right button is still held
  SendMessage(frame_, WM_RBUTTONUP, 0, 0);
  EXPECT_EQ(g_mouse_captured, 0);
  EXPECT_EQ(g_mouse_buttons, 0);
  EXPECT_EQ(g_mouse_down_count[0] - downs, 2);
  EXPECT_EQ(g_mouse_dblclk_count[0] - dbl, 1);
  SendMessage(frame_, WM_MOUSEWHEEL, static_cast<WParam>(120) << 16, 0);
  SendMessage(frame_, WM_MOUSEWHEEL, static_cast<WParam>(static_cast<uint16_t>(-240)) << 16, 0);
  EXPECT_EQ(g_wheel_total - wheel, -120);
  // Through the platform's own events: one notch is 120, a double-click counts as a press.
  PlatformEvent e;
  e.kind = PEV_WHEEL;
  e.window = frame_;
  e.wheel = 1;
  ASSERT_TRUE(InjectPlatformEvent(e));
  e.kind = PEV_MOUSE_DOWN;
  e.button = 0;
  e.clicks = 2;
  InjectPlatformEvent(e);
  e.kind = PEV_MOUSE_UP;
  InjectPlatformEvent(e);
  DrainQueue();
  EXPECT_EQ(g_wheel_total - wheel, 0);
  EXPECT_EQ(g_mouse_down_count[0] - downs, 3);
  EXPECT_EQ(g_mouse_dblclk_count[0] - dbl, 2);
}

TEST_F(FrameTest, FocusPauseOrder) {
  g_global_focus = 0;
  g_global_sound = 0;
  SendMessage(frame_, WM_ACTIVATEAPP, 0, 0);
  EXPECT_EQ(g_app_active, 0);
  EXPECT_EQ(g_input_enabled, 0);
  const std::vector<std::string> pause = {"PauseSoundSlot -1",     "PauseMidi",
                                          "PauseMedia 1",          "PauseCdAudio 1",
                                          "SuspendScriptThread 0", "SuspendScriptThread 31"};
  EXPECT_EQ(g_calls, pause);
  g_calls.clear();
  SendMessage(frame_, WM_ACTIVATEAPP, 0, 0);  // already paused: nothing again
  EXPECT_TRUE(g_calls.empty());
  SendMessage(frame_, WM_ACTIVATEAPP, 1, 0);
  const std::vector<std::string> resume = {"ResumeScriptThread 0", "ResumeScriptThread 31",
                                           "PauseCdAudio 0",       "PauseMedia 0",
                                           "ResumeMidi",           "ResumeSoundSlot -1"};
  EXPECT_EQ(g_calls, resume);
  EXPECT_EQ(g_app_active, 1);
  EXPECT_EQ(PauseCount(0), 0);  // the clock pause was undone

  // GlobalSound keeps sounds playing; GlobalFocus 1 pauses nothing but still gates input.
  g_global_sound = 1;
  g_calls.clear();
  SendMessage(frame_, WM_ACTIVATEAPP, 0, 0);
  EXPECT_EQ(g_calls.front(), "PauseMidi");
  SendMessage(frame_, WM_ACTIVATEAPP, 1, 0);
  g_global_focus = 1;
  g_calls.clear();
  SendMessage(frame_, WM_ACTIVATEAPP, 0, 0);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(g_app_active, 1);
  EXPECT_EQ(g_input_enabled, 0);
  SendMessage(frame_, WM_ACTIVATEAPP, 1, 0);
  EXPECT_EQ(g_input_enabled, 1);
}

// The GDI switch pauses the program around two waits. What the window system says meanwhile about
// the picture (the frame's new size, a paint) is served at once, so the paused picture shows in its
// new place before the program goes on; a key typed meanwhile waits for the end of the switch.
TEST_F(FrameTest, GdiSwitchShowsThePausedPictureInItsNewPlace) {
  g_direct3d = 0;
  ASSERT_EQ(CreateViewWindow(frame_, 1), 1);
  g_services.SuspendMedia = [](int restore) { return g_calls.push_back("SuspendMedia " + std::to_string(restore)), 1; };
  g_services.PlaceGdiView = [] { return g_calls.push_back("PlaceGdiView"), 1; };
  g_services.PaintPage = [](WindowHandle) { return g_calls.push_back("PaintPage"), 1; };
  g_services.SetDirectDrawFullScreen = [](int on) {
    g_calls.push_back("SetDirectDrawFullScreen " + std::to_string(on));
    g_full_screen_state = on;
    // The window manager's answer and the player's key come after the request.
    PlatformEvent e;
    e.kind = PEV_RESIZED;
    e.window = g_frame_hwnd;
    e.x = 1600;
    e.y = 1200;
    InjectPlatformEvent(e);
    e = PlatformEvent{};
    e.kind = PEV_TEXT;
    e.window = g_frame_hwnd;
    e.text = "a";
    InjectPlatformEvent(e);
    e = PlatformEvent{};
    e.kind = PEV_EXPOSED;
    e.window = g_frame_hwnd;
    InjectPlatformEvent(e);
    return 1;
  };
  KeyRingClear();
  EXPECT_EQ(SendMessage(frame_, WM_SYSKEYUP, VK_RETURN, 0), 0);
  const std::vector<std::string> expected = {"PauseMidi",
                                             "PauseMedia 1",
                                             "PauseCdAudio 1",
                                             "SuspendScriptThread 0",
                                             "SuspendScriptThread 31",
                                             "SuspendMedia 0",
                                             "SetDirectDrawFullScreen 1",
                                             "PlaceGdiView",
                                             "SuspendMedia 1",
                                             "ResumeScriptThread 0",
                                             "ResumeScriptThread 31",
                                             "PauseCdAudio 0",
                                             "PauseMedia 0",
                                             "ResumeMidi"};
  // The window system may ask for paints of its own: what matters is one after the view's new place.
  std::vector<std::string> calls;
  bool painted_in_place = false;
  for (const std::string& c : g_calls) {
    if (c != "PaintPage") calls.push_back(c);
    else if (!calls.empty() && calls.back() == "PlaceGdiView") painted_in_place = true;
  }
  EXPECT_EQ(calls, expected);
  EXPECT_TRUE(painted_in_place);
  EXPECT_EQ(g_client_width, 1600);
  EXPECT_EQ(KeyRingGet(), 0);
  DrainQueue();
  EXPECT_EQ(KeyRingGet(), 'a');
  g_view_hwnd = nullptr;
}

TEST_F(FrameTest, FullScreenKeysAndCaption) {
  static int requests[2];
  requests[0] = requests[1] = 0;
  g_services.SetD3DFullScreen = [](int on) {
    requests[on ? 1 : 0]++;
    g_full_screen_state = on;
    return 1;
  };
  g_direct3d = 1;
  EXPECT_EQ(SendMessage(frame_, WM_SYSKEYUP, VK_RETURN, 0), 0);
  EXPECT_EQ(g_full_screen_state, 1);
  SendMessage(frame_, WM_SYSKEYUP, VK_RETURN, 0);
  EXPECT_EQ(g_full_screen_state, 0);
  SendMessage(frame_, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_EQ(g_full_screen_state, 1);
  EXPECT_EQ(requests[1], 2);
  EXPECT_EQ(requests[0], 1);
  EXPECT_EQ(SendMessage(frame_, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 0);
  EXPECT_EQ(SendMessage(frame_, WM_NCLBUTTONDBLCLK, HTCAPTION, 0), 0);
  // While in full screen, moves and sizes leave the saved bounds alone.
  int w = g_window_width;
  SendMessage(frame_, WM_SIZE, SIZE_RESTORED, (600 << 16) | 800);
  EXPECT_EQ(g_window_width, w);
  EXPECT_EQ(g_client_width, 800);
  g_full_screen_state = 0;
  SendMessage(frame_, WM_SIZE, SIZE_RESTORED, (600 << 16) | 800);
  EXPECT_EQ(g_window_width, 800);
  EXPECT_EQ(g_window_height, 600);
  SendMessage(frame_, WM_SIZE, SIZE_MINIMIZED, 0);
  EXPECT_EQ(g_client_width, 800);
}

}  // namespace
}  // namespace shell_test

namespace shell_test {
namespace {

TEST_F(FrameTest, DebugOutputDialogToggleAndLines) {
  // Without DebugMode there is no dialog and F8 does nothing.
  EXPECT_EQ(g_debug_hwnd, nullptr);
  EXPECT_EQ(SendMessage(frame_, WM_KEYDOWN, VK_F8, 0), 1);
  DestroyPlatformWindow(frame_);
  g_debug_mode = 1;
  ASSERT_EQ(CreateFrameWindow(1), 1);
  frame_ = g_frame_hwnd;
  ASSERT_NE(g_debug_hwnd, nullptr);
  EXPECT_FALSE(IsWindowVisible(g_debug_hwnd));  // created hidden
  // Scripts' log_out and log_clear write into the dialog while it exists.
  EXPECT_EQ(g_log_line_sink, &AddDebugLine);
  EXPECT_EQ(g_log_clear_sink, &ClearDebugLines);
  SendMessage(frame_, WM_KEYDOWN, VK_F8, 0);
  EXPECT_TRUE(IsWindowVisible(g_debug_hwnd));
  ClearDebugLines();
  testing::internal::CaptureStdout();
  EXPECT_EQ(SendMessage(g_debug_hwnd, UM_LOG_LINE, 0, reinterpret_cast<LParam>("hello")), 1);
  // "ログ" in Shift_JIS: printed as UTF-8.
  SendMessage(g_debug_hwnd, UM_LOG_LINE, 0, reinterpret_cast<LParam>("\x83\x8D\x83O"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "hello\n\xE3\x83\xAD\xE3\x82\xB0\n");
  EXPECT_EQ(GetDebugLineCount(), 2);
  for (int i = 0; i < 40; i++) AddDebugLine("a long run of lines scrolls the list");
  EXPECT_EQ(GetDebugLineCount(), 42);
  // F8 while the dialog has the focus goes to the frame and hides it.
  SendMessage(g_debug_hwnd, WM_KEYDOWN, VK_F8, 0);
  EXPECT_FALSE(IsWindowVisible(g_debug_hwnd));
  SendMessage(g_debug_hwnd, WM_CLOSE, 0, 0);  // closing only hides
  EXPECT_TRUE(IsPlatformWindow(g_debug_hwnd));
  WindowHandle dialog = g_debug_hwnd;
  DestroyPlatformWindow(frame_);  // the dialog goes with its owner
  EXPECT_FALSE(IsPlatformWindow(dialog));
  EXPECT_EQ(g_debug_hwnd, nullptr);
  EXPECT_EQ(g_log_line_sink, nullptr);
  EXPECT_EQ(g_log_clear_sink, nullptr);
  g_debug_mode = 0;
}

}  // namespace
}  // namespace shell_test

namespace shell_test {
namespace {

TEST(KeyRingTest, ConcurrentReaderSeesEveryCharacterInOrder) {
  KeyRingClear();
  constexpr int kCount = 20000;
  std::atomic<int> read_count{0};
  std::vector<int> got;
  std::thread reader([&] {
    while (read_count < kCount) {
      int c = KeyRingGet();
      if (!c) continue;
      got.push_back(c);
      read_count++;
    }
  });
  // The writer never lets the ring fill, so nothing may be dropped, duplicated or reordered.
  for (int i = 0; i < kCount; i++) {
    while (i - read_count.load() >= 500) std::this_thread::yield();
    KeyRingPut(static_cast<uint8_t>(1 + i % 200));
  }
  reader.join();
  ASSERT_EQ(got.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; i++) ASSERT_EQ(got[i], static_cast<int8_t>(1 + i % 200)) << i;
  EXPECT_EQ(KeyRingGet(), 0);
}

}  // namespace
}  // namespace shell_test
