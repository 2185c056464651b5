/*
 * Calls the input builtins directly, the way the script machine would: an array of 32-bit
 * arguments in which records are passed as script addresses. Input is injected as platform events
 * and dispatched to the frame window before the builtin is called, so each check sees the state
 * those events left. g_direct_input selects between two ways of reading the devices, and several
 * tests switch it halfway to compare them on the same input. Two tests need no window and check
 * the key table and the joystick scaling alone.
 */
#include "display_fixture.h"
#include "script/builtins/builtins_input.h"
#include "graphics/display/input_devices.h"
#include "platform/devices.h"
#include "platform/keys.h"
#include "script/vm/context.h"
#include "script/vm/vm_state.h"
#include "shell/request_server.h"

namespace {

class InputTest : public DisplayTest {
 protected:
  // The base set-up clears the window handles and resets the settings, so the frame is made after
  // it. Input is enabled last, whatever the handlers did with the flag while the focus event was
  // drained.
  void SetUp() override {
    DisplayTest::SetUp();
    g_close_guard = 0;
    ASSERT_EQ(CreateFrameWindow(1), 1);
    InstallRequestServer();
    PlatformEvent focus;
    focus.kind = PEV_FOCUS_GAINED;
    focus.window = g_frame_hwnd;
    InjectPlatformEvent(focus);
    Drain();
    g_input_enabled = 1;
  }
  // The devices and the request server go first, while the frame window and the platform they were
  // set up on still exist.
  void TearDown() override {
    SetFakeJoysticks(-1, nullptr);
    TermDirectInput();
    g_winmm_joystick_count = 0;
    RemoveRequestServer();
    DisplayTest::TearDown();
  }
  // Injected events take effect only when their messages are dispatched. WM_QUIT belongs to no
  // window, so it is taken off the queue and dropped.
  static void Drain() {
    Message msg;
    while (PeekMessage(&msg, true)) {
      if (msg.message != WM_QUIT) DispatchMessage(msg);
    }
  }
  static void Inject(PlatformEventKind kind, int x = 0, int y = 0, int vk = 0, int button = 0, int clicks = 1,
                     int wheel = 0) {
    PlatformEvent e;
    e.kind = kind;
    e.window = g_frame_hwnd;
    e.x = x;
    e.y = y;
    e.vk = vk;
    e.button = button;
    e.clicks = clicks;
    e.wheel = wheel;
    InjectPlatformEvent(e);
    Drain();
  }
  // Returns a script address, which VmHost turns into a pointer. A fill such as 0xEE lets a test
  // tell a record that was zeroed from one that was never written.
  VmAddr Alloc(uint32_t n, uint8_t fill) {
    VmAddr a = ArenaAlloc(n);
    std::memset(VmHost(a), fill, n);
    return a;
  }
  int32_t Word(VmAddr a, int i) {
    int32_t v;
    std::memcpy(&v, VmHost(a) + i * 4, 4);
    return v;
  }
};

TEST_F(InputTest, KeyCodesInBothCodeSets) {
  Inject(PEV_KEY_DOWN, 0, 0, 'A');
  Inject(PEV_KEY_DOWN, 0, 0, VK_LEFT);
  VmAddr keys = Alloc(256, 0xEE);
  int32_t args[1] = {static_cast<int32_t>(keys)};

  // Both keys went down before this start-up and must still be reported: the builtin gives the
  // keys held, not the changes since the last call.
  g_direct_input = 1;
  ASSERT_EQ(InitDirectInput(), 1);
  EXPECT_EQ(bi_getkey(args), 1);
  EXPECT_EQ(VmHost(keys)[0x1E], 0x80);
  EXPECT_EQ(VmHost(keys)[0xCB], 0x80);
  // 0x41 is the virtual code of A, so a zero here shows that the two code sets are not mixed.
  EXPECT_EQ(VmHost(keys)[0x41], 0);

  g_direct_input = 0;
  EXPECT_EQ(bi_getkey(args), 1);
  EXPECT_EQ(VmHost(keys)[0x41] & 0x81, 0x81);  // down, toggled by the first press
  EXPECT_EQ(VmHost(keys)[VK_LEFT] & 0x80, 0x80);
  // Only the top bit is checked after the release, since the toggle bit changes on presses.
  Inject(PEV_KEY_UP, 0, 0, 'A');
  EXPECT_EQ(bi_getkey(args), 1);
  EXPECT_EQ(VmHost(keys)[0x41] & 0x80, 0);
}

TEST(KeyTableTest, ScanCodesOfCommonKeys) {
  // Scan codes follow no simple rule: F1 is 0x3B, but F12 is 0x58, not 0x3B + 11 = 0x46. VK_SHIFT
  // names neither side and 0x100 is past the 256 virtual codes, so both give 0.
  const struct {
    int vk, dik;
  } cases[] = {{'A', 0x1E},       {'Z', 0x2C},      {'1', 0x02},       {'0', 0x0B},        {VK_ESCAPE, 0x01},
               {VK_RETURN, 0x1C}, {VK_SPACE, 0x39}, {VK_LSHIFT, 0x2A}, {VK_RSHIFT, 0x36},  {VK_RCONTROL, 0x9D},
               {VK_UP, 0xC8},     {VK_DOWN, 0xD0},  {VK_F1, 0x3B},     {VK_F1 + 11, 0x58}, {VK_NUMPAD0, 0x52},
               {VK_SHIFT, 0},     {0x100, 0}};
  for (const auto& c : cases) EXPECT_EQ(DirectInputKeyFromVirtualKey(c.vk), c.dik) << c.vk;
}

// A is held, yet every record must be overwritten with an idle one. getpoint differs from the
// others: it still answers 1 and marks the missing position with -1, -1.
TEST_F(InputTest, InactiveProgramReportsNothing) {
  Inject(PEV_KEY_DOWN, 0, 0, 'A');
  g_input_enabled = 0;
  VmAddr keys = Alloc(256, 0xEE), joy = Alloc(12, 0xEE), mouse = Alloc(16, 0xEE), point = Alloc(16, 0xEE);
  int32_t a_keys[1] = {static_cast<int32_t>(keys)};
  int32_t a_joy[2] = {0, static_cast<int32_t>(joy)};
  int32_t a_mouse[1] = {static_cast<int32_t>(mouse)};
  int32_t a_point[1] = {static_cast<int32_t>(point)};
  EXPECT_EQ(bi_getkey(a_keys), 0);
  EXPECT_EQ(bi_getjoy(a_joy), 0);
  EXPECT_EQ(bi_getmouse(a_mouse), 0);
  EXPECT_EQ(bi_getpoint(a_point), 1);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(VmHost(keys)[i], 0) << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Word(joy, i), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Word(mouse, i), 0);
  EXPECT_EQ(Word(point, 0), -1);
  EXPECT_EQ(Word(point, 1), -1);
  EXPECT_EQ(Word(point, 2), 0);
  EXPECT_EQ(Word(point, 3), 0);
  // Address 0 stands for no record; the answer stays 0.
  int32_t null_args[2] = {0, 0};
  EXPECT_EQ(bi_getkey(null_args), 0);
  EXPECT_EQ(bi_getmouse(null_args), 0);
}

TEST_F(InputTest, MouseRecordsInBothModes) {
  g_direct_input = 1;
  ASSERT_EQ(InitDirectInput(), 1);
  Inject(PEV_MOUSE_MOVE, 10, 10);
  VmAddr mouse = Alloc(16, 0);
  int32_t args[1] = {static_cast<int32_t>(mouse)};
  ASSERT_EQ(bi_getmouse(args), 1);  // settles the starting point
  Inject(PEV_MOUSE_MOVE, 25, 5);
  Inject(PEV_WHEEL, 25, 5, 0, 0, 1, 1);
  Inject(PEV_MOUSE_DOWN, 25, 5, 0, 1);
  ASSERT_EQ(bi_getmouse(args), 1);
  // Movement is relative to the previous read: 25 - 10 = 15 and 5 - 10 = -5. One wheel notch
  // counts 120.
  EXPECT_EQ(Word(mouse, 0), 15);
  EXPECT_EQ(Word(mouse, 1), -5);
  EXPECT_EQ(Word(mouse, 2), 120);
  EXPECT_EQ(Word(mouse, 3), 2);  // right button
  // Reading used up the movement and the wheel, so a second read without new events gives zeros.
  ASSERT_EQ(bi_getmouse(args), 1);
  EXPECT_EQ(Word(mouse, 0), 0);
  EXPECT_EQ(Word(mouse, 2), 0);

  g_direct_input = 0;  // buttons only
  // This move would give 15 if movement were reported; the button is still held from the press
  // above.
  Inject(PEV_MOUSE_MOVE, 40, 5);
  ASSERT_EQ(bi_getmouse(args), 1);
  EXPECT_EQ(Word(mouse, 0), 0);
  EXPECT_EQ(Word(mouse, 3), 2);
  Inject(PEV_MOUSE_UP, 40, 5, 0, 1);
}

TEST(JoystickScaleTest, DeadZonesAndRanges) {
  const JoystickAxis axis = MakeWinmmAxis(0, 65535);
  EXPECT_EQ(axis.half, 32767u);
  EXPECT_EQ(axis.centre, 32767u);
  // Half the travel is dead and the rest is spread over 1000. An offset of 16400 is 17 past the
  // dead 16383, and 17 * 1000 / 16384 is just over 1; an offset of 16384 is only one past and
  // truncates to 0.
  const struct {
    uint32_t position;
    int want;
  } winmm[] = {{65534, 1000},      {32767, 0},         {32767 + 16383, 0}, {32767 - 16383, 0},
               {32767 + 16384, 0}, {32767 + 16400, 1}, {0, -1000},         {65535, 1000}};
  for (const auto& c : winmm) EXPECT_EQ(ScaleWinmmAxis(c.position, axis), c.want) << c.position;
  EXPECT_EQ(MakeWinmmAxis(5, 5).half, 1u);  // a zero range never divides by zero

  // Here the raw value is signed around 0. 24576 is midway between 16384, the edge of the dead
  // zone, and 32768, hence 500.
  const struct {
    int raw, want;
  } direct[] = {{0, 0}, {16000, 0}, {-16000, 0}, {32767, 1000}, {-32768, -1000}, {24576, 500}, {-24576, -500}};
  for (const auto& c : direct) EXPECT_NEAR(ScaleDirectInputAxis(c.raw), c.want, 2) << c.raw;
  // The loop tolerates 2 units of rounding, but full deflection must give exactly 1000 either way,
  // although the negative side has one more raw step.
  EXPECT_EQ(ScaleDirectInputAxis(32767), 1000);
  EXPECT_EQ(ScaleDirectInputAxis(-32768), -1000);
}

TEST_F(InputTest, JoysticksThroughGetjoy) {
  // The second pad's 100 lies in the dead zone and must read 0. Its button mask uses the top bit,
  // which has to survive the signed record word.
  const JoystickRaw pads[2] = {{32767, -32768, 0x5}, {0, 100, 0x80000000u}};
  SetFakeJoysticks(2, pads);
  VmAddr rec = Alloc(12, 0xEE);
  int32_t args[2] = {0, static_cast<int32_t>(rec)};
  for (int direct : {1, 0}) {
    SCOPED_TRACE(direct);
    g_direct_input = direct;
    if (direct) ASSERT_EQ(InitDirectInput(), 1);
    else ASSERT_EQ(InitJoysticks(), 1);
    args[0] = 0;
    ASSERT_EQ(bi_getjoy(args), 1);
    EXPECT_EQ(Word(rec, 0), 1000);
    EXPECT_EQ(Word(rec, 1), -1000);
    EXPECT_EQ(Word(rec, 2), 5);
    args[0] = 1;
    ASSERT_EQ(bi_getjoy(args), 1);
    EXPECT_EQ(Word(rec, 0), 0);
    EXPECT_EQ(Word(rec, 1), 0);
    EXPECT_EQ(static_cast<uint32_t>(Word(rec, 2)), 0x80000000u);
    // Only pads 0 and 1 exist. The record is refilled each time, because the previous failed call
    // has zeroed it.
    for (int bad : {2, 4, -1}) {
      args[0] = bad;
      std::memset(VmHost(rec), 0xEE, 12);
      EXPECT_EQ(bi_getjoy(args), 0) << bad;
      EXPECT_EQ(Word(rec, 0), 0);
    }
  }
  int32_t out[3];
  EXPECT_EQ(ReadJoystick(4, out), 0);
  EXPECT_EQ(ReadJoystick(-1, out), 0);
}

TEST_F(InputTest, GetpointMapsThroughTheViewportWithPerThreadSnapshots) {
  g_screen_width = 1280;
  g_screen_height = 720;
  g_viewport = Viewport{0, 152, 640, 360};  // half size, letterboxed
  // The snapshots are global and could carry over from an earlier test.
  std::memset(g_point_snapshots, 0, sizeof g_point_snapshots);
  VmAddr point = Alloc(16, 0);
  int32_t args[1] = {static_cast<int32_t>(point)};
  Inject(PEV_MOUSE_MOVE, 320, 152 + 90);
  // Each slot takes a snapshot before the press, so that the press is new to both of them later.
  ASSERT_EQ(bi_getpoint(args), 1);  // snapshot of slot 0
  ScriptContext other{};
  other.slot = 1;
  g_current_context = &other;
  ASSERT_EQ(bi_getpoint(args), 1);  // snapshot of slot 1
  g_current_context = nullptr;

  Inject(PEV_MOUSE_DOWN, 320, 152 + 90, 0, 0);
  Inject(PEV_WHEEL, 320, 152 + 90, 0, 0, 1, -2);
  ASSERT_EQ(bi_getpoint(args), 1);
  // The viewport is undone: x is 320 * 1280 / 640 = 640, y is (242 - 152) * 720 / 360 = 180. Bit
  // 16 marks a press since this slot's last read, bit 0 a button held now.
  EXPECT_EQ(Word(point, 0), 640);
  EXPECT_EQ(Word(point, 1), 180);
  EXPECT_EQ(Word(point, 2), -240);
  EXPECT_EQ(Word(point, 3), 0x10000 | 1);
  ASSERT_EQ(bi_getpoint(args), 1);
  EXPECT_EQ(Word(point, 2), 0);
  EXPECT_EQ(Word(point, 3), 1);  // held, no new press
  g_current_context = &other;
  ASSERT_EQ(bi_getpoint(args), 1);
  EXPECT_EQ(Word(point, 3), 0x10000 | 1);  // another thread still sees the press
  // The context is a local, so the global must not keep pointing at it.
  g_current_context = nullptr;
  Inject(PEV_MOUSE_UP, 320, 152 + 90, 0, 0);

  int32_t null_args[1] = {0};
  EXPECT_EQ(bi_getpoint(null_args), 1);
  // No picture: no division by zero.
  g_viewport = Viewport{0, 0, 0, 0};
  ASSERT_EQ(bi_getpoint(args), 1);
  // With no picture to scale by, the client position comes back as it is.
  EXPECT_EQ(Word(point, 0), 320);
  // An empty page is the divisor when page positions are mapped to the client, as cur_setpos does.
  // Only the answers are checked here.
  g_screen_width = g_screen_height = 0;
  g_viewport = Viewport{0, 0, 100, 100};
  ASSERT_EQ(bi_getpoint(args), 1);
  int32_t pos[2] = {5, 5};
  EXPECT_EQ(bi_cur_setpos(pos), 1);
  VmAddr rect = Alloc(16, 0);
  int32_t clip[1] = {static_cast<int32_t>(rect)};
  EXPECT_EQ(bi_cur_clip(clip), 1);
}

TEST_F(InputTest, CursorBuiltins) {
  int32_t kind[1] = {2};
  EXPECT_EQ(bi_cur_set(kind), 0);
  EXPECT_EQ(g_cursor, 1);
  kind[0] = 0;
  EXPECT_EQ(bi_cur_set(kind), 1);
  EXPECT_EQ(g_cursor, 0);
  kind[0] = 1;
  EXPECT_EQ(bi_cur_set(kind), 1);

  g_screen_width = 1280;
  g_screen_height = 720;
  g_viewport = Viewport{0, 152, 640, 360};
  // The page centre maps to 640 * 640 / 1280 = 320 across and 360 * 360 / 720 + 152 = 332 down. It
  // is read back in client coordinates, so the frame's place on the screen does not matter.
  int32_t pos[2] = {640, 360};
  EXPECT_EQ(bi_cur_setpos(pos), 1);
  PlatformPoint p{};
  ASSERT_TRUE(GetCursorScreenPos(&p));
  ASSERT_TRUE(ScreenToClient(g_frame_hwnd, &p));
  EXPECT_EQ(p.x, 320);
  EXPECT_EQ(p.y, 152 + 180);
  int32_t null_args[1] = {0};
  EXPECT_EQ(bi_cur_clip(null_args), 1);
}

TEST_F(InputTest, CountersClockAndTypedCharacters) {
  int32_t set[2] = {3, 5000};
  EXPECT_EQ(bi_setcount(set), 1);
  int32_t get[1] = {3};
  const int32_t v = bi_getcount(get);
  // The counter runs on from the value set; the upper bound leaves a slow machine one second.
  EXPECT_GE(v, 5000);
  EXPECT_LT(v, 6000);
  // 256 and -1 name no counter: reading gives 0 and setting is refused.
  get[0] = 256;
  EXPECT_EQ(bi_getcount(get), 0);
  set[0] = -1;
  EXPECT_EQ(bi_setcount(set), 0);

  VmAddr t = Alloc(16, 0);
  int32_t targs[1] = {static_cast<int32_t>(t)};
  EXPECT_EQ(bi_gettime(targs), 1);
  // The record is eight 16-bit words, among them the year, the month from 1, the weekday from 0
  // and, last, the milliseconds.
  uint16_t f[8];
  std::memcpy(f, VmHost(t), 16);
  EXPECT_GE(f[0], 2020);
  EXPECT_GE(f[1], 1);
  EXPECT_LE(f[1], 12);
  EXPECT_LE(f[2], 6);
  EXPECT_LE(f[7], 999);

  int32_t none[1] = {0};
  EXPECT_EQ(bi_key_init(none), 1);
  KeyRingPut('A');
  // Characters come back in order as signed bytes, so 0x82 reads as 130 - 256 = -126. An empty
  // ring gives 0.
  KeyRingPut(0x82);
  EXPECT_EQ(bi_key_get(none), 65);
  EXPECT_EQ(bi_key_get(none), -126);
  EXPECT_EQ(bi_key_get(none), 0);
  EXPECT_GE(bi_fps(none), 0);
}

}  // namespace
