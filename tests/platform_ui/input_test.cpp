// OS events (injected, as the SDL backend would hand them over) and the messages they become.
#include <string>
#include <thread>

#include "platform/keys.h"
#include "tests/platform_ui/ui_fixture.h"

namespace {

using InputTest = HeadlessUiTest;

// Fills only the kind and the window; callers set the fields their event needs, and the rest keep
// the defaults of PlatformEvent.
PlatformEvent Event(PlatformEventKind kind, WindowHandle w) {
  PlatformEvent e;
  e.kind = kind;
  e.window = w;
  return e;
}

// Runs one event through the queue and returns the messages it caused. The log is emptied first,
// so messages from earlier steps are not counted, but queued ones would be; tests therefore drain
// after making a window when they check exact counts.
std::vector<RecordedMessage> InjectAndCollect(const PlatformEvent& e) {
  g_recorded.clear();
  EXPECT_TRUE(InjectPlatformEvent(e));
  DrainMessages();
  std::vector<RecordedMessage> out;
  for (const auto& m : g_recorded) {
    // Cursor requests accompany mouse input and would upset the exact counts in the tests.
    if (m.message != WM_SETCURSOR) out.push_back(m);
  }
  return out;
}

TEST_F(InputTest, KeysBecomeKeyMessagesWithVirtualKeyCodes) {
  WindowHandle w = MakeWindow();
  DrainMessages();
  struct Case {
    const char* name;
    PlatformEventKind kind;
    int vk;
    bool alt;
    uint32_t message;
    WParam wparam;
  };
  const Case cases[] = {
      {"A down", PEV_KEY_DOWN, 'A', false, WM_KEYDOWN, 'A'},
      {"A up", PEV_KEY_UP, 'A', false, WM_KEYUP, 'A'},
      {"F8 down", PEV_KEY_DOWN, VK_F8, false, WM_KEYDOWN, VK_F8},
      {"F8 up", PEV_KEY_UP, VK_F8, false, WM_KEYUP, VK_F8},
      {"left shift reports the generic code", PEV_KEY_DOWN, VK_LSHIFT, false, WM_KEYDOWN, VK_SHIFT},
      {"shift up", PEV_KEY_UP, VK_LSHIFT, false, WM_KEYUP, VK_SHIFT},
      {"Alt+Enter is a system key", PEV_KEY_DOWN, VK_RETURN, true, WM_SYSKEYDOWN, VK_RETURN},
      {"its release too", PEV_KEY_UP, VK_RETURN, true, WM_SYSKEYUP, VK_RETURN},
      {"Alt alone", PEV_KEY_DOWN, VK_LMENU, false, WM_SYSKEYDOWN, VK_MENU},
      {"Alt released", PEV_KEY_UP, VK_LMENU, false, WM_SYSKEYUP, VK_MENU},
      {"F10 is a system key", PEV_KEY_DOWN, VK_F10, false, WM_SYSKEYDOWN, VK_F10},
      {"F10 up", PEV_KEY_UP, VK_F10, false, WM_SYSKEYUP, VK_F10},
  };
  // The rows run on one window in order, each press followed by its release. Alt on its own and
  // F10 give system messages even though the alt flag is false.
  for (const Case& c : cases) {
    PlatformEvent e = Event(c.kind, w);
    e.vk = c.vk;
    e.alt = c.alt;
    auto got = InjectAndCollect(e);
    // At least one, not exactly one: Enter also types a character, which follows the key message.
    ASSERT_GE(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].message, c.message) << c.name;
    EXPECT_EQ(got[0].wparam, c.wparam) << c.name;
    // Bit 31 of lparam is the transition flag, set on a release and clear on a press. The cast to
    // unsigned keeps the shift from copying the sign.
    EXPECT_EQ((static_cast<uint32_t>(got[0].lparam) >> 31) != 0, c.kind == PEV_KEY_UP) << c.name;
  }
}

TEST_F(InputTest, KeyStateFollowsEventsAndTogglesOnPress) {
  WindowHandle w = MakeWindow();
  PlatformEvent down = Event(PEV_KEY_DOWN, w);
  down.vk = VK_RSHIFT;
  InjectAndCollect(down);
  EXPECT_TRUE(IsVirtualKeyDown(VK_RSHIFT));
  // A press on either side also sets the generic code, but not the code of the other side.
  EXPECT_TRUE(IsVirtualKeyDown(VK_SHIFT));
  EXPECT_FALSE(IsVirtualKeyDown(VK_LSHIFT));
  PlatformEvent up = Event(PEV_KEY_UP, w);
  up.vk = VK_RSHIFT;
  InjectAndCollect(up);
  EXPECT_FALSE(IsVirtualKeyDown(VK_SHIFT));

  down.vk = VK_CAPITAL;
  up.vk = VK_CAPITAL;
  InjectAndCollect(down);
  PlatformEvent repeat = down;
  repeat.repeat = true;
  // Without this rule, holding Caps Lock would flip its toggle with each repeat, and the state
  // below would come out as 0.
  InjectAndCollect(repeat);  // a repeat is not a new press
  InjectAndCollect(up);
  uint8_t state[256];
  GetKeyboardStateVk(state);
  // The low bit is the toggle and the high bit means held. The first press sets both, the repeat
  // changes neither, and the release clears the high bit, leaving 0x01.
  EXPECT_EQ(state[VK_CAPITAL], 0x01);
  InjectAndCollect(down);
  GetKeyboardStateVk(state);
  // The second press turns the toggle off while the key is held, hence 0x80 alone.
  EXPECT_EQ(state[VK_CAPITAL], 0x80);
  // Codes outside the 256-entry table read as not pressed instead of indexing past it.
  EXPECT_FALSE(IsVirtualKeyDown(300));
  EXPECT_FALSE(IsVirtualKeyDown(-1));
}

TEST_F(InputTest, TypedTextBecomesOneWmCharPerShiftJisByte) {
  WindowHandle w = MakeWindow();
  DrainMessages();
  PlatformEvent e = Event(PEV_TEXT, w);
  e.text = "a\xE3\x81\x82";  // "a" and HIRAGANA A (Shift_JIS 82 A0)
  // Two characters become three messages, because the double-byte one is sent lead byte first. The
  // receiver has to join 0x82 and 0xA0 itself.
  auto got = InjectAndCollect(e);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].wparam, 'a');
  EXPECT_EQ(got[1].wparam, 0x82u);
  EXPECT_EQ(got[2].wparam, 0xA0u);
  for (const auto& m : got) EXPECT_EQ(m.message, WM_CHAR);
  // Enter and Backspace type control characters after their key-down.
  PlatformEvent enter = Event(PEV_KEY_DOWN, w);
  enter.vk = VK_RETURN;
  got = InjectAndCollect(enter);
  // The key-down comes first and the character second, so a procedure can act on the key before it
  // sees the text.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].message, WM_CHAR);
  EXPECT_EQ(got[1].wparam, 0x0Du);
}

TEST_F(InputTest, MouseButtonsClicksAndWheel) {
  WindowHandle w = MakeWindow();
  DrainMessages();
  struct Case {
    PlatformEventKind kind;
    int button;
    int clicks;
    uint32_t message;
    uint32_t buttons_after;
  };
  const Case cases[] = {
      {PEV_MOUSE_DOWN, 0, 1, WM_LBUTTONDOWN, 1},   {PEV_MOUSE_UP, 0, 1, WM_LBUTTONUP, 0},
      {PEV_MOUSE_DOWN, 0, 2, WM_LBUTTONDBLCLK, 1}, {PEV_MOUSE_UP, 0, 2, WM_LBUTTONUP, 0},
      {PEV_MOUSE_DOWN, 0, 3, WM_LBUTTONDOWN, 1},   {PEV_MOUSE_DOWN, 1, 1, WM_RBUTTONDOWN, 3},
      {PEV_MOUSE_DOWN, 2, 2, WM_MBUTTONDBLCLK, 7}, {PEV_MOUSE_UP, 1, 1, WM_RBUTTONUP, 5},
      {PEV_MOUSE_UP, 2, 1, WM_MBUTTONUP, 1},       {PEV_MOUSE_UP, 0, 1, WM_LBUTTONUP, 0},
  };
  // Rows build on each other, since the button mask carries over: left is 1, right 2 and middle 4.
  // After left, right and middle go down it is 7, and releasing right leaves 5. The second click
  // is a double click, while the third counts as a plain press again.
  for (const Case& c : cases) {
    PlatformEvent e = Event(c.kind, w);
    e.button = c.button;
    e.clicks = c.clicks;
    e.x = 10;
    e.y = 20;
    auto got = InjectAndCollect(e);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, c.message);
    // Client coordinates are packed with x in the low word and y in the high word: 10 + 20 * 65536
    // = 1310730.
    EXPECT_EQ(got[0].lparam, 10 | 20 << 16);
    EXPECT_EQ(GetMouseButtonsDown(), c.buttons_after);
  }
  EXPECT_TRUE(IsVirtualKeyDown(VK_LBUTTON) == false);

  const int notches[] = {1, -1, 3};
  for (int n : notches) {
    PlatformEvent e = Event(PEV_WHEEL, w);
    e.wheel = n;
    auto got = InjectAndCollect(e);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_MOUSEWHEEL);
    // The high word is signed and holds 120 per notch, so -1 gives -120. Three notches arrive as
    // one message with 360, not as three.
    EXPECT_EQ(static_cast<int16_t>(got[0].wparam >> 16), n * 120);
  }
}

TEST_F(InputTest, MouseGoesToTheChildUnderItOrToTheCapture) {
  WindowHandle frame = MakeWindow();
  WindowHandle view = MakeWindow(WINDOW_CHILD, frame, 100, 50, 200, 100);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(GetWindowParent(view), frame);
  DrainMessages();
  PlatformEvent e = Event(PEV_MOUSE_DOWN, frame);
  e.x = 110;
  e.y = 60;
  auto got = InjectAndCollect(e);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].window, view);
  // The event is given relative to the frame, and the child sits at (100, 50), so (110, 60)
  // becomes (10, 10) in the child's own coordinates.
  EXPECT_EQ(got[0].lparam, 10 | 10 << 16);

  e.kind = PEV_MOUSE_UP;
  e.x = 5;
  e.y = 5;
  got = InjectAndCollect(e);
  EXPECT_EQ(got[0].window, frame);

  // The point (120, 70) lies over the child, but the capture overrides the hit test and the
  // coordinates stay relative to the frame.
  SetMouseCapture(frame);
  e.kind = PEV_MOUSE_MOVE;
  e.x = 120;
  e.y = 70;
  got = InjectAndCollect(e);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].window, frame);
  EXPECT_EQ(got[0].lparam, 120 | 70 << 16);
  ReleaseMouseCapture();
  // The same event again: with the capture gone, the hit test decides and the child gets it.
  got = InjectAndCollect(e);
  EXPECT_EQ(got[0].window, view);

  // Hidden children are not hit.
  ShowPlatformWindow(view, false);
  got = InjectAndCollect(e);
  EXPECT_EQ(got[0].window, frame);
}

// Drives one window through its states in sequence, so the order of the rows matters: the repeated
// size is silent only because the row before it set 800 by 600, and restoring needs the minimise
// before it.
TEST_F(InputTest, WindowEventsBecomeStateMessages) {
  WindowHandle w = MakeWindow();
  DrainMessages();
  struct Case {
    const char* name;
    PlatformEventKind kind;
    int x, y;
    std::vector<std::pair<uint32_t, WParam>> expected;
  };
  const Case cases[] = {
      {"focus", PEV_FOCUS_GAINED, 0, 0, {{WM_ACTIVATEAPP, 1}, {WM_ACTIVATE, WA_ACTIVE}, {WM_SETFOCUS, 0}}},
      {"focus lost", PEV_FOCUS_LOST, 0, 0, {{WM_ACTIVATE, WA_INACTIVE}, {WM_KILLFOCUS, 0}, {WM_ACTIVATEAPP, 0}}},
      {"resize", PEV_RESIZED, 800, 600, {{WM_SIZE, SIZE_RESTORED}}},
      {"same size again", PEV_RESIZED, 800, 600, {}},
      {"minimise", PEV_MINIMIZED, 0, 0, {{WM_SIZE, SIZE_MINIMIZED}}},
      {"restore", PEV_RESTORED, 0, 0, {{WM_SIZE, SIZE_RESTORED}}},
      {"move", PEV_MOVED, 30, 40, {{WM_MOVE, 0}}},
      {"maximise button", PEV_MAXIMIZE, 0, 0, {{WM_SYSCOMMAND, SC_MAXIMIZE}}},
      {"expose", PEV_EXPOSED, 0, 0, {{WM_PAINT, 0}}},
      {"close box", PEV_CLOSE, 0, 0, {{WM_CLOSE, 0}}},
  };
  for (const Case& c : cases) {
    PlatformEvent e = Event(c.kind, w);
    e.x = c.x;
    e.y = c.y;
    if (c.kind == PEV_MAXIMIZE)
      SetWindowProc(w, [](WindowHandle, uint32_t m, WParam wp, LParam lp) -> LResult {
        g_recorded.push_back({nullptr, m, wp, lp});
        return 0;  // the engine turns it into full screen; the window must not maximise itself
      });
    // The maximise row replaced the procedure, so the recording one is put back before the paint
    // is checked.
    if (c.kind == PEV_EXPOSED) SetWindowProc(w, RecordingProc);
    if (c.kind == PEV_CLOSE)
      SetWindowProc(w, [](WindowHandle, uint32_t m, WParam wp, LParam lp) -> LResult {
        g_recorded.push_back({nullptr, m, wp, lp});
        return 0;
      });
    auto got = InjectAndCollect(e);
    // Compares the exact count, so an extra message fails as surely as a missing one. An empty
    // list means the event must stay silent.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].message, c.expected[i].first) << c.name;
      EXPECT_EQ(got[i].wparam, c.expected[i].second) << c.name;
    }
    // The repeated size produces no message, so there is nothing to look at in that row.
    if (c.kind == PEV_RESIZED && !got.empty()) {
      EXPECT_EQ(got[0].lparam, 800 | 600 << 16);
    }
    if (c.kind == PEV_MOVED) {
      EXPECT_EQ(got[0].lparam, 30 | 40 << 16);
    }
    if (c.kind == PEV_FOCUS_GAINED) {
      EXPECT_TRUE(IsApplicationActive());
    }
    if (c.kind == PEV_FOCUS_LOST) {
      EXPECT_FALSE(IsApplicationActive());
    }
    if (c.kind == PEV_MINIMIZED) {
      EXPECT_TRUE(IsWindowMinimized(w));
    }
    if (c.kind == PEV_RESTORED) {
      EXPECT_FALSE(IsWindowMinimized(w));
    }
  }
  EXPECT_TRUE(IsPlatformWindow(w));  // WM_CLOSE was handled by the procedure, not destroyed
  PlatformRect r;
  ASSERT_TRUE(GetWindowClientRect(w, &r));
  // The size from the resize row survives minimising and restoring, whose events carried 0 by 0.
  EXPECT_EQ(r.right, 800);
  EXPECT_EQ(r.bottom, 600);
}

TEST_F(InputTest, FocusLossForgetsHeldKeys) {
  WindowHandle w = MakeWindow();
  PlatformEvent e = Event(PEV_FOCUS_GAINED, w);
  InjectAndCollect(e);
  e = Event(PEV_KEY_DOWN, w);
  e.vk = 'Z';
  InjectAndCollect(e);
  e = Event(PEV_MOUSE_DOWN, w);
  InjectAndCollect(e);
  EXPECT_TRUE(IsVirtualKeyDown('Z'));
  // The releases may go to another window after the focus is lost. If the state were kept, Z and
  // the mouse button would seem held for as long as the window stays inactive.
  InjectAndCollect(Event(PEV_FOCUS_LOST, w));
  EXPECT_FALSE(IsVirtualKeyDown('Z'));
  EXPECT_EQ(GetMouseButtonsDown(), 0u);
}

TEST_F(InputTest, InjectionFromAnotherThreadReachesTheProcedure) {
  WindowHandle w = MakeWindow();
  DrainMessages();
  g_recorded.clear();
  bool ok = false;
  std::thread t([&] {
    PlatformEvent e = Event(PEV_KEY_DOWN, w);
    e.vk = 'Q';
    ok = InjectPlatformEvent(e);
  });
  // The injecting thread may need this one to take its event, so messages are pumped before the
  // join; joining first could block both.
  while (RecordedOf(WM_KEYDOWN).empty()) {
    // The 50 ms limit makes the loop look at the log again even if no wake-up arrives.
    WaitMessage(50);
    DrainMessages();
  }
  t.join();
  // Read after the join, which makes the plain bool written by the other thread visible here.
  EXPECT_TRUE(ok);
  EXPECT_EQ(RecordedOf(WM_KEYDOWN)[0].wparam, static_cast<WParam>('Q'));
}

TEST(ScancodeTable, MapsKeysByPosition) {
  struct Case {
    int scancode;  // SDL scancode values (USB usage ids)
    int vk;
  };
  const Case cases[] = {
      {4, 'A'},
      {29, 'Z'},
      {30, '1'},
      {39, '0'},
      {40, VK_RETURN},
      {41, VK_ESCAPE},
      {44, VK_SPACE},
      {58, VK_F1},
      {65, VK_F8},
      {79, VK_RIGHT},
      {82, VK_UP},
      {98, VK_NUMPAD0},
      {89, VK_NUMPAD0 + 1},
      {225, VK_LSHIFT},
      {230, VK_RMENU},
      {135, VK_OEM_102},
      {137, VK_OEM_5},
      {0, 0},
      {-5, 0},
      {100000, 0},
  };
  // Letters follow a fixed offset (4 to 'A', 29 to 'Z'), but digits do not: the scancodes put 0
  // after 9, so 30 is '1' and 39 is '0', and the keypad has the same twist. Zero, negative and
  // oversized codes give 0, meaning no key.
  for (const Case& c : cases) EXPECT_EQ(VirtualKeyFromScancode(c.scancode), c.vk) << c.scancode;
  // Folds the left and right variants into the shared code and leaves other keys alone.
  EXPECT_EQ(GenericVirtualKey(VK_RCONTROL), VK_CONTROL);
  EXPECT_EQ(GenericVirtualKey('A'), 'A');
}

}  // namespace
