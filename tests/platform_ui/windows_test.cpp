// Windows and their geometry, message boxes and the presentation surface, headless; and one real
// window under a display (skipped when there is none).
#include <SDL.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/msgbox.h"
#include "platform/present.h"
#include "tests/platform_ui/ui_fixture.h"
#include "tests/support/real_display.h"

namespace {

using WindowsTest = HeadlessUiTest;

// SetUp has already started the system, so PlatformInit here is a second call. The test ends with
// the system running again, because TearDown calls PlatformTerm once more.
TEST_F(WindowsTest, HeadlessStartsWithAFixedScreenAndStopsCleanly) {
  int w = 0, h = 0;
  GetScreenSize(&w, &h);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  EXPECT_TRUE(IsUiThread());
  EXPECT_EQ(PlatformInit(), 1);  // a second start on the UI thread is harmless
  std::thread other([] {
    EXPECT_FALSE(IsUiThread());
    EXPECT_EQ(PlatformInit(), 0);  // another thread cannot take the UI over
  });
  other.join();
  // This window is left open on purpose: PlatformTerm has to end it, so its handle must be dead
  // afterwards even though nobody called DestroyPlatformWindow.
  WindowHandle win = MakeWindow();
  PlatformTerm();
  EXPECT_FALSE(IsUiThread());
  EXPECT_FALSE(IsPlatformWindow(win));
  Message msg;
  EXPECT_FALSE(PeekMessage(&msg, true));
  ASSERT_EQ(PlatformInit(), 1);
  EXPECT_TRUE(IsUiThread());
}

// Both windows use RecordingProc and share g_recorded, so the order of entries shows the order
// across windows: the frame first on creation, the child first on destruction.
TEST_F(WindowsTest, CreateSendsWmCreateAndDestroyGoesChildrenFirst) {
  WindowHandle frame = MakeWindow();
  ASSERT_NE(frame, nullptr);
  WindowHandle child = MakeWindow(WINDOW_CHILD, frame, 0, 0, 10, 10);
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(RecordedOf(WM_CREATE).size(), 2u);
  EXPECT_EQ(RecordedOf(WM_CREATE)[0].window, frame);
  g_recorded.clear();
  DestroyPlatformWindow(frame);
  auto destroyed = RecordedOf(WM_DESTROY);
  ASSERT_EQ(destroyed.size(), 2u);
  EXPECT_EQ(destroyed[0].window, child);
  EXPECT_EQ(destroyed[1].window, frame);
  EXPECT_FALSE(IsPlatformWindow(frame));
  EXPECT_FALSE(IsPlatformWindow(child));
  DestroyPlatformWindow(frame);  // twice: nothing
  EXPECT_EQ(RecordedOf(WM_DESTROY).size(), 2u);
}

// Nothing is drained here, so the WM_SIZE messages must have reached the procedure by the time
// CreatePlatformWindow returns. More than two are allowed; only the first (the frame's) and the
// last (the child's) are checked. The lparam holds the width in its low 16 bits and the height in
// the next 16, so 10 x 7 arrives as 7 << 16 | 10 = 458762.
TEST_F(WindowsTest, CreateTellsTheClientSizeRightAfterWmCreate) {
  WindowHandle frame = MakeWindow();
  ASSERT_NE(frame, nullptr);
  WindowHandle child = MakeWindow(WINDOW_CHILD, frame, 0, 0, 10, 7);
  ASSERT_NE(child, nullptr);
  auto sizes = RecordedOf(WM_SIZE);
  ASSERT_GE(sizes.size(), 2u);
  EXPECT_EQ(sizes[0].window, frame);
  EXPECT_EQ(sizes.back().window, child);
  EXPECT_EQ(sizes.back().lparam & 0xFFFF, 10);
  EXPECT_EQ((sizes.back().lparam >> 16) & 0xFFFF, 7);
}

TEST_F(WindowsTest, CreationFailures) {
  EXPECT_EQ(MakeWindow(WINDOW_CHILD, nullptr), nullptr);  // a child needs a parent
  WindowHandle frame = MakeWindow();
  // The handle stays non-null after this, so the next call tests a parent that has died, which is
  // a different case from a missing one.
  DestroyPlatformWindow(frame);
  EXPECT_EQ(MakeWindow(0, frame), nullptr);  // dead parent
  // Answering -1 to WM_CREATE vetoes the window, and the caller must then get null instead of a
  // handle.
  auto refuse = [](WindowHandle, uint32_t m, WParam, LParam) -> LResult { return m == WM_CREATE ? -1 : 0; };
  EXPECT_EQ(MakeWindow(0, nullptr, 0, 0, 10, 10, refuse), nullptr);
}

TEST_F(WindowsTest, GeometryOfFramesAndChildren) {
  WindowHandle frame = MakeWindow(0, nullptr, 100, 50, 640, 480);
  PlatformRect outer, client;
  ASSERT_TRUE(GetWindowOuterRect(frame, &outer));
  ASSERT_TRUE(GetWindowClientRect(frame, &client));
  EXPECT_EQ(outer.left, 100);
  EXPECT_EQ(outer.top, 50);
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(client.bottom, 480);
  // The expected outer size is worked out from the client size with the same style. Only widths
  // and heights are compared, so the check holds whatever border the style adds.
  PlatformRect adjusted{0, 0, 640, 480};
  AdjustRectForStyle(&adjusted, 0);
  EXPECT_EQ(outer.right - outer.left, adjusted.right - adjusted.left);
  EXPECT_EQ(outer.bottom - outer.top, adjusted.bottom - adjusted.top);

  WindowHandle child = MakeWindow(WINDOW_CHILD, frame, 10, 20, 100, 100);
  // The child's client origin goes to screen coordinates and back through the frame, which must
  // give the child's place in its parent, (10, 20). Going back through the child itself must give
  // (0, 0).
  PlatformPoint p{0, 0};
  ASSERT_TRUE(ClientToScreen(child, &p));
  PlatformPoint q = p;
  ASSERT_TRUE(ScreenToClient(frame, &q));
  EXPECT_EQ(q.x, 10);
  EXPECT_EQ(q.y, 20);
  ASSERT_TRUE(ScreenToClient(child, &p));
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);

  // Messages left over from creating the two windows are dispatched and forgotten first, so the
  // counts below cover just the one move and the one resize.
  DrainMessages();
  g_recorded.clear();
  MoveWindowTo(frame, 300, 200);
  SetWindowClientSize(frame, 800, 600);
  DrainMessages();
  ASSERT_EQ(RecordedOf(WM_MOVE).size(), 1u);
  ASSERT_EQ(RecordedOf(WM_SIZE).size(), 1u);
  EXPECT_EQ(RecordedOf(WM_SIZE)[0].lparam, 800 | 600 << 16);
  ASSERT_TRUE(GetWindowOuterRect(frame, &outer));
  EXPECT_EQ(outer.left, 300);
  EXPECT_EQ(outer.top, 200);

  // Full screen must fill the 1920 x 1080 headless screen. Leaving it must bring back the position
  // and size set just before (300 and 800), not those the frame was created with (100 and 640).
  ASSERT_TRUE(SetWindowFullScreen(frame, true));
  ASSERT_TRUE(GetWindowClientRect(frame, &client));
  EXPECT_EQ(client.right, 1920);
  EXPECT_EQ(client.bottom, 1080);
  ASSERT_TRUE(SetWindowFullScreen(frame, false));
  ASSERT_TRUE(GetWindowOuterRect(frame, &outer));
  EXPECT_EQ(outer.left, 300);
  ASSERT_TRUE(GetWindowClientRect(frame, &client));
  EXPECT_EQ(client.right, 800);
  EXPECT_FALSE(SetWindowFullScreen(child, true));
  EXPECT_FALSE(GetWindowClientRect(nullptr, &client));
}

TEST_F(WindowsTest, PositionsPastAnIntStayAtItsEnds) {
  // Scripts may name any position (cur_setpos takes two ints): the window's offset must not wrap.
  WindowHandle frame = MakeWindow(0, nullptr, 100, 50, 640, 480);
  WindowHandle child = MakeWindow(WINDOW_CHILD, frame, 10, 20, 100, 100);
  // Each case lies closer to the end of the range than the window's offset, so plain addition or
  // subtraction would overflow. With the frame at x = 100, INT32_MAX - 5 + 100 passes the top and
  // must stay at INT32_MAX; INT32_MIN + 5 - 100 does the same at the bottom.
  const struct {
    bool to_screen;
    int32_t x, y;
  } cases[] = {
      {true, INT32_MAX, INT32_MAX},
      {true, INT32_MAX - 5, INT32_MAX - 1},
      {false, INT32_MIN, INT32_MIN},
      {false, INT32_MIN + 5, INT32_MIN + 1},
  };
  for (const auto& c : cases) {
    for (WindowHandle w : {frame, child}) {
      // A new point for each window, because the conversion writes its result over the input.
      PlatformPoint p{c.x, c.y};
      ASSERT_TRUE(c.to_screen ? ClientToScreen(w, &p) : ScreenToClient(w, &p));
      EXPECT_EQ(p.x, c.to_screen ? INT32_MAX : INT32_MIN) << c.x;
      EXPECT_EQ(p.y, c.to_screen ? INT32_MAX : INT32_MIN) << c.y;
    }
  }
}

// The limits as they arrived with the latest WM_GETMINMAXINFO. Tests set it to zeros before
// creating a window, so a zero left afterwards means the message did not come.
MinMaxInfo g_minmax_seen{};
// Takes its copy before changing the structure that lparam points to, so the test sees the
// system's own values. WM_GETMINMAXINFO is answered here and does not get into g_recorded; the
// rest goes on to RecordingProc.
LResult MinMaxProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  if (message == WM_GETMINMAXINFO) {
    auto* mmi = reinterpret_cast<MinMaxInfo*>(lparam);
    g_minmax_seen = *mmi;
    mmi->min_track_size = PlatformPoint{100, 100};
    return 0;
  }
  return RecordingProc(window, message, wparam, lparam);
}

TEST_F(WindowsTest, SizableFramesAreAskedForTheirTrackingLimits) {
  g_minmax_seen = MinMaxInfo{};
  MakeWindow(WINDOW_RESIZABLE, nullptr, 0, 0, 640, 480, MinMaxProc);
  // The largest size offered is an outer size: the frame whose client area fills the whole 1920 x
  // 1080 screen, borders added for the resizable style.
  PlatformRect frame{0, 0, 1920, 1080};
  AdjustRectForStyle(&frame, WINDOW_RESIZABLE);
  EXPECT_EQ(g_minmax_seen.max_track_size.x, frame.right - frame.left);
  EXPECT_EQ(g_minmax_seen.max_track_size.y, frame.bottom - frame.top);
  g_minmax_seen = MinMaxInfo{};
  MakeWindow(0, nullptr, 0, 0, 640, 480, MinMaxProc);  // a fixed frame is not asked
  EXPECT_EQ(g_minmax_seen.max_track_size.x, 0);
}

TEST_F(WindowsTest, WindowCallsFromAnotherThreadRunOnTheUiThread) {
  WindowHandle frame = MakeWindow();
  // Set by the worker after its last call, so the loop below keeps this thread serving requests
  // until all three have returned. Joining straight away could leave the worker waiting for a
  // thread that no longer serves it.
  std::atomic<bool> done{false};
  std::thread t([&] {
    SetWindowTitle(frame, "\x83\x65\x83\x58\x83\x67");  // Shift_JIS text
    MoveWindowTo(frame, 5, 6);
    SetCursorScreenPos(40, 50);
    done = true;
  });
  while (!done) WaitMessage(50);
  t.join();
  PlatformRect outer;
  ASSERT_TRUE(GetWindowOuterRect(frame, &outer));
  EXPECT_EQ(outer.left, 5);
  PlatformPoint cursor;
  ASSERT_TRUE(GetCursorScreenPos(&cursor));
  EXPECT_EQ(cursor.x, 40);
  EXPECT_EQ(cursor.y, 50);
}

TEST_F(WindowsTest, FindByClassIgnoresCaseAndDefaultCloseDestroys) {
  WindowCreateInfo info;
  info.class_name = "KORVAN_GAMES_FRAME";
  info.client_width = 10;
  info.client_height = 10;
  info.proc = RecordingProc;
  WindowHandle w = CreatePlatformWindow(info);
  EXPECT_EQ(FindWindowByClass("korvan_games_frame"), w);
  EXPECT_EQ(FindWindowByClass("KORVAN_GAMES_VIEW"), nullptr);
  SetWindowUserData(w, &info);
  EXPECT_EQ(GetWindowUserData(w), &info);
  // Posted, not sent: the window lives until DrainMessages dispatches the command. RecordingProc
  // passes it on to DefWindowProc, which does the closing.
  PostMessage(w, WM_SYSCOMMAND, SC_CLOSE, 0);
  DrainMessages();  // SC_CLOSE -> WM_CLOSE -> destroyed by the default procedure
  EXPECT_FALSE(IsPlatformWindow(w));
  EXPECT_EQ(FindWindowByClass("KORVAN_GAMES_FRAME"), nullptr);
  EXPECT_EQ(GetWindowUserData(w), nullptr);
}

TEST_F(WindowsTest, HeadlessMessageBoxAnswersTheDefaultButtonOnStderr) {
  struct Case {
    uint32_t flags;
    int answer;
  };
  const Case cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL | MB_ICONQUESTION, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_OK | MB_DEFBUTTON2, IDOK},  // no second button: the first one
  };
  for (const Case& c : cases) EXPECT_EQ(ShowMessageBox(nullptr, "text", "caption", c.flags), c.answer) << c.flags;

  // "終了しますか？" / "終了確認" in Shift_JIS reach stderr as UTF-8.
  testing::internal::CaptureStderr();
  // Written by the worker and read only after the join, so it needs no atomic.
  int answer = 0;
  std::thread t([&] {
    answer = ShowMessageBox(nullptr, "\x8F\x49\x97\xB9\x82\xB5\x82\xDC\x82\xB7\x82\xA9\x81\x48",
                            "\x8F\x49\x97\xB9\x8A\x6D\x94\x46", MB_OKCANCEL | MB_ICONQUESTION);
  });
  t.join();  // from another thread too, without the UI thread serving anything
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, IDOK);
  EXPECT_NE(err.find("終了確認"), std::string::npos) << err;
  EXPECT_NE(err.find("終了しますか？"), std::string::npos) << err;
}

TEST_F(WindowsTest, HeadlessPresentSurfaceAcceptsEverything) {
  WindowHandle frame = MakeWindow();
  PresentSurface* s = CreatePresentSurface(frame, 64, 32);
  ASSERT_NE(s, nullptr);
  // One 32-bit value per pixel, so a row is 64 * 4 = 256 bytes, the pitch given to the upload.
  std::vector<uint32_t> pixels(64 * 32, 0xFF336699u);
  EXPECT_TRUE(UploadPresentRect(s, pixels.data(), 64 * 4, PlatformRect{0, 0, 64, 32}));
  EXPECT_TRUE(PresentSurfaceTo(s, PlatformRect{0, 0, 640, 480}, true));
  EXPECT_FALSE(TakePresentSurfaceLost(s));
  DestroyPresentSurface(s);
  EXPECT_EQ(CreatePresentSurface(frame, 0, 32), nullptr);
  WindowHandle child = MakeWindow(WINDOW_CHILD, frame, 0, 0, 10, 10);
  EXPECT_EQ(CreatePresentSurface(child, 8, 8), nullptr);
}

// A real window: runs only with a display, with headless forced off for this process.
using RealWindow = RealDisplayFixture;
TEST_F(RealWindow, OpensPresentsAndCloses) {
  g_recorded.clear();
  WindowCreateInfo info;
  info.class_name = "TEST_REAL";
  info.title = "\x83\x65\x83\x58\x83\x67";
  info.style = WINDOW_RESIZABLE;
  info.x = 40;
  info.y = 40;
  info.client_width = 320;
  info.client_height = 240;
  info.proc = RecordingProc;
  WindowHandle w = CreatePlatformWindow(info);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(IsWindowVisible(w));
  int sw = 0, sh = 0;
  GetScreenSize(&sw, &sh);
  EXPECT_GT(sw, 0);
  EXPECT_GT(sh, 0);

  PresentSurface* s = CreatePresentSurface(w, 64, 48);
  ASSERT_NE(s, nullptr);
  std::vector<uint32_t> pixels(64 * 48, 0xFF2080C0u);
  EXPECT_TRUE(UploadPresentRect(s, pixels.data(), 64 * 4, PlatformRect{0, 0, 64, 48}));
  // The buffer holds only 64 x 48 pixels, so the rectangle must be cut to the surface before rows
  // are read.
  EXPECT_TRUE(UploadPresentRect(s, pixels.data(), 64 * 4, PlatformRect{-10, -10, 500, 500}));  // clipped
  EXPECT_FALSE(UploadPresentRect(s, pixels.data(), 64 * 4, PlatformRect{70, 0, 80, 10}));      // outside
  EXPECT_TRUE(PresentSurfaceTo(s, PlatformRect{0, 0, 320, 240}, false));
  // A movie picture drawn over the page, replaced by one of another size, then taken away.
  std::vector<uint32_t> picture(16 * 8, 0xFF00FF00u);
  EXPECT_TRUE(SetPresentOverlay(s, picture.data(), 16, 8, PlatformRect{10, 10, 90, 50}));
  EXPECT_TRUE(PresentSurfaceTo(s, PlatformRect{0, 0, 320, 240}, true));
  // The same 128 pixels serve as 8 x 16 instead of 16 x 8, so the size changes without a second
  // buffer.
  EXPECT_TRUE(SetPresentOverlay(s, picture.data(), 8, 16, PlatformRect{0, 0, 320, 240}));
  EXPECT_TRUE(PresentSurfaceTo(s, PlatformRect{0, 0, 320, 240}, false));
  EXPECT_FALSE(SetPresentOverlay(s, picture.data(), 0, 8, PlatformRect{0, 0, 8, 8}));
  EXPECT_TRUE(SetPresentOverlay(s, nullptr, 0, 0, PlatformRect{}));
  EXPECT_TRUE(PresentSurfaceTo(s, PlatformRect{0, 0, 320, 240}, false));

  SetWindowClientSize(w, 400, 300);
  PlatformRect client;
  ASSERT_TRUE(GetWindowClientRect(w, &client));
  EXPECT_EQ(client.right, 400);
  EXPECT_EQ(client.bottom, 300);

  // A request from another thread is served while the loop waits on SDL's events.
  LResult from_thread = 0;
  std::atomic<bool> done{false};
  // SendMessage returns only once the procedure has answered, so this thread must keep pumping
  // meanwhile.
  std::thread t([&] {
    from_thread = SendMessage(w, WM_USER + 5, 0, 0);
    done = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    WaitMessage(100);
    DrainMessages();
  }
  t.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(from_thread, 0);  // RecordingProc's default answer
  // The answer alone proves little, as from_thread starts at 0; the recorded message shows that
  // the procedure ran.
  EXPECT_FALSE(RecordedOf(WM_USER + 5).empty());

  // SDL's own events, as the X server would send them, reach the procedure translated.
  uint32_t os_id = 0;
  // SDL events name their window by SDL's own id, not by the handle. Unused ids give null, so the
  // highest live id below 1000 is kept.
  for (uint32_t id = 1; id < 1000; ++id) {
    if (SDL_GetWindowFromID(id)) os_id = id;
  }
  ASSERT_NE(os_id, 0u);
  DrainMessages();
  g_recorded.clear();
  SDL_Event ev;
  SDL_zero(ev);
  ev.type = SDL_KEYDOWN;
  ev.key.windowID = os_id;
  // Only the scancode is filled in, the key symbol stays 0, so the 'Z' expected below has to be
  // derived from the scancode.
  ev.key.keysym.scancode = SDL_SCANCODE_Z;
  SDL_PushEvent(&ev);
  SDL_zero(ev);
  ev.type = SDL_MOUSEBUTTONDOWN;
  ev.button.windowID = os_id;
  ev.button.button = SDL_BUTTON_RIGHT;
  ev.button.clicks = 2;
  ev.button.x = 7;
  ev.button.y = 9;
  SDL_PushEvent(&ev);
  SDL_zero(ev);
  ev.type = SDL_MOUSEWHEEL;
  ev.wheel.windowID = os_id;
  ev.wheel.y = -2;
  SDL_PushEvent(&ev);
  SDL_zero(ev);
  ev.type = SDL_WINDOWEVENT;
  ev.window.windowID = os_id;
  ev.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&ev);
  // Swapped in after the events are queued but before they are dispatched, so this procedure
  // receives them all.
  SetWindowProc(w, [](WindowHandle, uint32_t m, WParam wp, LParam lp) -> LResult {
    g_recorded.push_back({nullptr, m, wp, lp});
    return 0;  // keeps the window on WM_CLOSE
  });
  DrainMessages();
  ASSERT_EQ(RecordedOf(WM_KEYDOWN).size(), 1u);
  EXPECT_EQ(RecordedOf(WM_KEYDOWN)[0].wparam, static_cast<WParam>('Z'));
  ASSERT_EQ(RecordedOf(WM_RBUTTONDBLCLK).size(), 1u);
  EXPECT_EQ(RecordedOf(WM_RBUTTONDBLCLK)[0].lparam, 7 | 9 << 16);
  ASSERT_EQ(RecordedOf(WM_MOUSEWHEEL).size(), 1u);
  // Two notches towards the user at 120 each make -240. It travels as 0xFF10 in the upper half of
  // wparam, and the cast to int16_t restores the sign.
  EXPECT_EQ(static_cast<int16_t>(RecordedOf(WM_MOUSEWHEEL)[0].wparam >> 16), -240);
  EXPECT_EQ(RecordedOf(WM_CLOSE).size(), 1u);
  SetWindowProc(w, RecordingProc);

  DestroyPresentSurface(s);
  g_recorded.clear();
  DestroyPlatformWindow(w);
  EXPECT_EQ(RecordedOf(WM_DESTROY).size(), 1u);
  EXPECT_FALSE(IsPlatformWindow(w));
  PlatformTerm();
}

}  // namespace
