// Input devices over the window layer's keyboard and mouse state and the joysticks. Two code sets
// reach scripts: keyboard scan codes (with DirectInput) and virtual-key codes with the toggle bit.
#include "graphics/display/input_devices.h"

#include <algorithm>
#include <cstring>

#include "platform/devices.h"
#include "platform/keys.h"
#include "platform/window.h"
#include "core/config.h"
#include "core/frame_state.h"
#include "core/report_error.h"

// Turns the window layer's key, mouse and joystick state into the values scripts read. The
// keyboard and mouse devices are only flags: InitDirectInput sets them once the thread and the
// frame have been checked, and ReadKeyboard and ReadMouse return 0 while theirs is unset. Mouse
// motion and wheel are differences from a baseline that every successful read moves on, so a read
// uses up what it reports. Joysticks have two routes over the same raw readings, each with its own
// count and scaling: ReadJoystick after InitDirectInput, ReadJoystickWinmm after InitJoysticks.
// ReadKeyboardState needs no set-up.
int g_dinput = 0;
int g_dinput_keyboard = 0;
int g_dinput_mouse = 0;
int g_dinput_joystick_count = 0;
int g_winmm_joystick_count = 0;
JoystickAxis g_winmm_joystick_axes[4][2] = {};

namespace {

// Also the first dimension of g_winmm_joystick_axes, which InitJoysticks fills up to the count it
// opened: raise both together.
constexpr int kMaxJoysticks = 4;

// The literal is split before the B because a hex escape takes in every hex digit that follows;
// joined up, the B would become part of the last escape.
constexpr char kCreateDeviceFailed[] =
    "DirectInput::CreateDevice \x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81"
    "B";
constexpr char kCooperativeLevelFailed[] =
    "DirectInputDevice::SetCooperativeLevel \x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81"
    "B";

// Virtual-key code -> keyboard scan code, by the key's place on the keyboard.
struct KeyPair {
  uint8_t vk, dik;
};
// Left and right Shift, Ctrl and Alt are listed by side; the side-neutral virtual keys have no
// entry and so give no scan code.
constexpr KeyPair kKeyPairs[] = {
    {VK_ESCAPE, 0x01},
    {'1', 0x02},
    {'2', 0x03},
    {'3', 0x04},
    {'4', 0x05},
    {'5', 0x06},
    {'6', 0x07},
    {'7', 0x08},
    {'8', 0x09},
    {'9', 0x0A},
    {'0', 0x0B},
    {VK_OEM_MINUS, 0x0C},
    {VK_OEM_PLUS, 0x0D},
    {VK_BACK, 0x0E},
    {VK_TAB, 0x0F},
    {'Q', 0x10},
    {'W', 0x11},
    {'E', 0x12},
    {'R', 0x13},
    {'T', 0x14},
    {'Y', 0x15},
    {'U', 0x16},
    {'I', 0x17},
    {'O', 0x18},
    {'P', 0x19},
    {VK_OEM_4, 0x1A},
    {VK_OEM_6, 0x1B},
    {VK_RETURN, 0x1C},
    {VK_LCONTROL, 0x1D},
    {'A', 0x1E},
    {'S', 0x1F},
    {'D', 0x20},
    {'F', 0x21},
    {'G', 0x22},
    {'H', 0x23},
    {'J', 0x24},
    {'K', 0x25},
    {'L', 0x26},
    {VK_OEM_1, 0x27},
    {VK_OEM_7, 0x28},
    {VK_OEM_3, 0x29},
    {VK_LSHIFT, 0x2A},
    {VK_OEM_5, 0x2B},
    {'Z', 0x2C},
    {'X', 0x2D},
    {'C', 0x2E},
    {'V', 0x2F},
    {'B', 0x30},
    {'N', 0x31},
    {'M', 0x32},
    {VK_OEM_COMMA, 0x33},
    {VK_OEM_PERIOD, 0x34},
    {VK_OEM_2, 0x35},
    {VK_RSHIFT, 0x36},
    {VK_MULTIPLY, 0x37},
    {VK_LMENU, 0x38},
    {VK_SPACE, 0x39},
    {VK_CAPITAL, 0x3A},
    {VK_F1, 0x3B},
    {VK_F1 + 1, 0x3C},
    {VK_F1 + 2, 0x3D},
    {VK_F1 + 3, 0x3E},
    {VK_F1 + 4, 0x3F},
    {VK_F1 + 5, 0x40},
    {VK_F1 + 6, 0x41},
    {VK_F1 + 7, 0x42},
    {VK_F1 + 8, 0x43},
    {VK_F1 + 9, 0x44},
    {VK_NUMLOCK, 0x45},
    {VK_SCROLL, 0x46},
    {VK_NUMPAD0 + 7, 0x47},
    {VK_NUMPAD0 + 8, 0x48},
    {VK_NUMPAD0 + 9, 0x49},
    {VK_SUBTRACT, 0x4A},
    {VK_NUMPAD0 + 4, 0x4B},
    {VK_NUMPAD0 + 5, 0x4C},
    {VK_NUMPAD0 + 6, 0x4D},
    {VK_ADD, 0x4E},
    {VK_NUMPAD0 + 1, 0x4F},
    {VK_NUMPAD0 + 2, 0x50},
    {VK_NUMPAD0 + 3, 0x51},
    {VK_NUMPAD0, 0x52},
    {VK_DECIMAL, 0x53},
    {VK_OEM_102, 0x56},
    {VK_F1 + 10, 0x57},
    {VK_F1 + 11, 0x58},
    {VK_F1 + 12, 0x64},
    {VK_F1 + 13, 0x65},
    {VK_F1 + 14, 0x66},
    {VK_KANA, 0x70},
    {VK_CONVERT, 0x79},
    {VK_NONCONVERT, 0x7B},
    {VK_KANJI, 0x94},
    {VK_RCONTROL, 0x9D},
    {VK_DIVIDE, 0xB5},
    {VK_SNAPSHOT, 0xB7},
    {VK_RMENU, 0xB8},
    {VK_PAUSE, 0xC5},
    {VK_HOME, 0xC7},
    {VK_UP, 0xC8},
    {VK_PRIOR, 0xC9},
    {VK_LEFT, 0xCB},
    {VK_RIGHT, 0xCD},
    {VK_END, 0xCF},
    {VK_DOWN, 0xD0},
    {VK_NEXT, 0xD1},
    {VK_INSERT, 0xD2},
    {VK_DELETE, 0xD3},
    {VK_LWIN, 0xDB},
    {VK_RWIN, 0xDC},
    {VK_APPS, 0xDD},
    {VK_SLEEP, 0xDF},
};

struct KeyMap {
  // Indexed by virtual-key code; 0 means the key has no scan code, which the readers rely on to
  // skip it.
  uint8_t dik[256] = {};
  KeyMap() {
    for (const KeyPair& p : kKeyPairs) dik[p.vk] = p.dik;
  }
};
const KeyMap g_key_map;

// Relative mouse motion is measured from the mouse's place (not counting where cur_setpos put the
// cursor) and the wheel total of the last read.
PlatformPoint g_mouse_last = {0, 0};
int g_wheel_last = 0;
// False while no mouse position has been had since the last reset; ReadMouse then takes the first
// one it gets as the baseline, so that read reports no motion instead of a jump from 0, 0.
bool g_mouse_baseline = false;

void ResetMouseBaseline() {
  PlatformPoint p{0, 0};
  g_mouse_baseline = GetMouseDevicePos(&p);
  g_mouse_last = p;
  g_wheel_last = g_wheel_total;
}

bool InputSystemUp() { return IsUiThread(); }

}  // namespace

int DirectInputKeyFromVirtualKey(int vk) { return vk >= 0 && vk < 256 ? g_key_map.dik[vk] : 0; }

// Raw 24576 becomes 750, which is 250 past the dead zone, and so 500; 16384 becomes 500 and gives
// 0. Widening before the negation keeps the lowest int from overflowing, and the cap at 32767
// makes -32768 come out as exactly -1000.
int ScaleDirectInputAxis(int raw) {
  // -1000..1000 over the raw range, then the dead zone of half the range around the centre.
  const int64_t magnitude = std::min<int64_t>(raw < 0 ? -static_cast<int64_t>(raw) : raw, 32767);
  const int64_t value = magnitude * 1000 / 32767;
  constexpr int64_t kDead = 500;
  if (value <= kDead) return 0;
  const int scaled = static_cast<int>((value - kDead) * 1000 / (1000 - kDead));
  return raw < 0 ? -scaled : scaled;
}

// A range of 0..65535 gives half 32767 and centre 32767. Half is at least 1, even when min equals
// max.
JoystickAxis MakeWinmmAxis(uint32_t min, uint32_t max) {
  uint32_t half = (max - min) >> 1;
  if (half == 0) half = 1;
  return JoystickAxis{half, min + half};
}

// With half and centre 32767, q is 16383: positions 16384..49150 give 0, 0 gives -1000 and 65535
// gives 1000. The result is not capped, so a position outside the axis range goes beyond 1000. The
// work is in signed 64 bits because p - c is negative left of the centre.
int ScaleWinmmAxis(uint32_t position, const JoystickAxis& axis) {
  const int64_t q = std::max<int64_t>(axis.half / 2, 1);
  const int64_t p = position, c = axis.centre;
  if (p >= c - q && p <= c + q) return 0;
  if (p < c - q) return static_cast<int>((p - c + q) * 1000 / q);
  return static_cast<int>((p - c - q) * 1000 / q);
}

// What creating the keyboard or the mouse device needs: the input system and the frame to bind to.
bool CanCreateInputDevice() {
  if (!InputSystemUp()) {
    ReportError(1, kCreateDeviceFailed);
    return false;
  }
  if (!g_frame_hwnd) {
    ReportError(1, kCooperativeLevelFailed);
    return false;
  }
  return true;
}

int CreateKeyboardDevice() {
  if (!CanCreateInputDevice()) return 0;
  g_dinput_keyboard = 1;
  return 1;
}

int CreateMouseDevice() {
  if (!CanCreateInputDevice()) return 0;
  g_dinput_mouse = 1;
  ResetMouseBaseline();
  return 1;
}

int InitDirectInput() {
  // Set before the devices are created, because TermDirectInput returns at once while it is 0 and
  // would leave a half-made set-up in place.
  g_dinput = 1;
  if (!CreateKeyboardDevice() || !CreateMouseDevice()) {
    TermDirectInput();
    return 0;
  }
  g_dinput_joystick_count = OpenJoysticks(kMaxJoysticks);
  return 1;
}

int TermDirectInput() {
  if (!g_dinput) return 1;
  g_dinput_keyboard = g_dinput_mouse = 0;
  if (g_dinput_joystick_count) CloseJoysticks();
  g_dinput_joystick_count = 0;
  g_dinput = 0;
  return 1;
}

int AcquireInput(int flag) {
  // Drops the motion and wheel turns gathered so far, so the next ReadMouse counts from here.
  if (flag && g_dinput_mouse) ResetMouseBaseline();
  return 1;
}

int ReadKeyboard(uint8_t* buffer, int size) {
  if (!g_dinput_keyboard || !buffer || size <= 0) return 0;
  uint8_t vk_state[256];
  GetKeyboardStateVk(vk_state);
  // Built in full size first, since scan codes are not in virtual-key order and the caller's
  // buffer may be shorter. A buffer longer than 256 bytes keeps its tail unchanged.
  uint8_t state[256] = {};
  for (int vk = 0; vk < 256; ++vk) {
    const int dik = g_key_map.dik[vk];
    if (dik && (vk_state[vk] & 0x80)) state[dik] = 0x80;
  }
  std::memcpy(buffer, state, static_cast<size_t>(std::min(size, 256)));
  return 1;
}

// Fills four words: x motion, y motion, wheel change and the low four button bits. Without a mouse
// position the motion is 0 and the old baseline stays, while wheel and buttons are still reported.
int ReadMouse(int32_t* out) {
  if (!g_dinput_mouse || !out) return 0;
  PlatformPoint p{0, 0};
  const bool have = GetMouseDevicePos(&p);
  if (have && !g_mouse_baseline) {
    g_mouse_last = p;
    g_mouse_baseline = true;
  }
  // Wrapping differences: the mouse's place may wrap round after a put-back far off any screen.
  out[0] = have ? static_cast<int32_t>(static_cast<uint32_t>(p.x) - static_cast<uint32_t>(g_mouse_last.x)) : 0;
  out[1] = have ? static_cast<int32_t>(static_cast<uint32_t>(p.y) - static_cast<uint32_t>(g_mouse_last.y)) : 0;
  out[2] = g_wheel_total - g_wheel_last;
  out[3] = static_cast<int32_t>(GetMouseButtonsDown() & 0xF);
  if (have) g_mouse_last = p;
  g_wheel_last = g_wheel_total;
  return 1;
}

int ReadJoystick(int index, int32_t* out) {
  if (index < 0 || index >= g_dinput_joystick_count || !out) return 0;
  JoystickRaw raw{};
  if (!ReadJoystickRaw(index, &raw)) return 0;
  out[0] = ScaleDirectInputAxis(raw.x);
  out[1] = ScaleDirectInputAxis(raw.y);
  out[2] = static_cast<int32_t>(raw.buttons);
  return 1;
}

int InitJoysticks() {
  const int count = OpenJoysticks(kMaxJoysticks);
  g_winmm_joystick_count = count;
  // Our devices report 0..65535 on both axes, as the classic joystick interface does.
  for (int i = 0; i < count; ++i)
    for (JoystickAxis& a : g_winmm_joystick_axes[i]) a = MakeWinmmAxis(0, 65535);
  return count > 0 ? 1 : 0;
}

int ReadJoystickWinmm(int index, int32_t* out) {
  if (!out || index < 0 || index >= g_winmm_joystick_count) return 0;
  JoystickRaw raw{};
  if (!ReadJoystickRaw(index, &raw)) return 0;
  // Shifts the signed reading to the 0..65535 that the axis records were made for: -32768 becomes
  // 0, and a centred 0 becomes 32768, inside the dead zone.
  out[0] = ScaleWinmmAxis(static_cast<uint32_t>(raw.x + 32768), g_winmm_joystick_axes[index][0]);
  out[1] = ScaleWinmmAxis(static_cast<uint32_t>(raw.y + 32768), g_winmm_joystick_axes[index][1]);
  out[2] = static_cast<int32_t>(raw.buttons);
  return 1;
}

// No size is passed: the buffer must hold 256 bytes, one for each virtual-key code.
int ReadKeyboardState(uint8_t* buffer) {
  if (!buffer) return 0;
  GetKeyboardStateVk(buffer);
  return 1;
}
