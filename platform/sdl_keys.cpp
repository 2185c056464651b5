// Physical keys (SDL scancodes, i.e. key positions) to virtual-key codes. Keys are mapped by
// position on a US/JP layout, so a script polling 'Z' finds the key at that place whatever the
// active keyboard layout is.
#include <SDL.h>

#include <array>

#include "platform/keys.h"

namespace {

// Builds a byte table indexed by SDL scancode once at start-up and answers key lookups from it.
// Letters, digits, function keys and keypad 1 to 9 are filled as runs, then the pair list is
// written on top; entries that neither touches stay 0, the answer for a key without a code.
// Lookups keep left and right modifiers apart, and a separate function folds such a pair into the
// code that names no side.
struct ScancodeVk {
  SDL_Scancode scancode;
  int vk;
};

// Several scancodes may share one code, as RETURN and KP_ENTER both give VK_RETURN, so a code
// can't be traced back to a single key. If a scancode were listed twice, the later row would win.
constexpr ScancodeVk kKeyTable[] = {
    {SDL_SCANCODE_RETURN, VK_RETURN},
    {SDL_SCANCODE_ESCAPE, VK_ESCAPE},
    {SDL_SCANCODE_BACKSPACE, VK_BACK},
    {SDL_SCANCODE_TAB, VK_TAB},
    {SDL_SCANCODE_SPACE, VK_SPACE},
    {SDL_SCANCODE_MINUS, VK_OEM_MINUS},
    {SDL_SCANCODE_EQUALS, VK_OEM_PLUS},
    {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4},
    {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6},
    {SDL_SCANCODE_BACKSLASH, VK_OEM_5},
    {SDL_SCANCODE_NONUSHASH, VK_OEM_5},
    {SDL_SCANCODE_SEMICOLON, VK_OEM_1},
    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7},
    {SDL_SCANCODE_GRAVE, VK_OEM_3},
    {SDL_SCANCODE_COMMA, VK_OEM_COMMA},
    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD},
    {SDL_SCANCODE_SLASH, VK_OEM_2},
    {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL},
    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT},
    {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL},
    {SDL_SCANCODE_PAUSE, VK_PAUSE},
    {SDL_SCANCODE_INSERT, VK_INSERT},
    {SDL_SCANCODE_HOME, VK_HOME},
    {SDL_SCANCODE_PAGEUP, VK_PRIOR},
    {SDL_SCANCODE_DELETE, VK_DELETE},
    {SDL_SCANCODE_END, VK_END},
    {SDL_SCANCODE_PAGEDOWN, VK_NEXT},
    {SDL_SCANCODE_RIGHT, VK_RIGHT},
    {SDL_SCANCODE_LEFT, VK_LEFT},
    {SDL_SCANCODE_DOWN, VK_DOWN},
    {SDL_SCANCODE_UP, VK_UP},
    {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE},
    {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY},
    {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT},
    {SDL_SCANCODE_KP_PLUS, VK_ADD},
    {SDL_SCANCODE_KP_ENTER, VK_RETURN},
    {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL},
    {SDL_SCANCODE_KP_0, VK_NUMPAD0},
    {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102},
    {SDL_SCANCODE_APPLICATION, VK_APPS},
    {SDL_SCANCODE_HELP, VK_HELP},
    {SDL_SCANCODE_SELECT, VK_SELECT},
    {SDL_SCANCODE_EXECUTE, VK_EXECUTE},
    {SDL_SCANCODE_SLEEP, VK_SLEEP},
    {SDL_SCANCODE_KP_COMMA, VK_SEPARATOR},
    {SDL_SCANCODE_CLEAR, VK_CLEAR},
    {SDL_SCANCODE_CANCEL, VK_CANCEL},
    {SDL_SCANCODE_INTERNATIONAL1, VK_OEM_102},  // JP \_ (ro)
    {SDL_SCANCODE_INTERNATIONAL2, VK_KANA},     // katakana/hiragana
    {SDL_SCANCODE_INTERNATIONAL3, VK_OEM_5},    // JP yen
    {SDL_SCANCODE_INTERNATIONAL4, VK_CONVERT},
    {SDL_SCANCODE_INTERNATIONAL5, VK_NONCONVERT},
    {SDL_SCANCODE_LANG1, VK_KANA},
    {SDL_SCANCODE_LANG2, VK_KANJI},
    {SDL_SCANCODE_LCTRL, VK_LCONTROL},
    {SDL_SCANCODE_LSHIFT, VK_LSHIFT},
    {SDL_SCANCODE_LALT, VK_LMENU},
    {SDL_SCANCODE_LGUI, VK_LWIN},
    {SDL_SCANCODE_RCTRL, VK_RCONTROL},
    {SDL_SCANCODE_RSHIFT, VK_RSHIFT},
    {SDL_SCANCODE_RALT, VK_RMENU},
    {SDL_SCANCODE_RGUI, VK_RWIN},
};

std::array<uint8_t, SDL_NUM_SCANCODES> BuildScancodeMap() {
  std::array<uint8_t, SDL_NUM_SCANCODES> map{};
  // SDL numbers A to Z without a gap, as ASCII does: i = 25 sets the entry of Z to 'A' + 25 = 90.
  for (int i = 0; i < 26; ++i) map[SDL_SCANCODE_A + i] = static_cast<uint8_t>('A' + i);
  for (int i = 0; i < 9; ++i) map[SDL_SCANCODE_1 + i] = static_cast<uint8_t>('1' + i);
  // SDL places 0 after 9, so it can't be part of the run that starts at 1.
  map[SDL_SCANCODE_0] = '0';
  for (int i = 0; i < 12; ++i) map[SDL_SCANCODE_F1 + i] = static_cast<uint8_t>(VK_F1 + i);
  // F13 does not follow F12 in SDL's numbering, though it does among virtual keys, hence a second
  // run: i = 0 gives VK_F1 + 12, which is VK_F13.
  for (int i = 0; i < 12; ++i) map[SDL_SCANCODE_F13 + i] = static_cast<uint8_t>(VK_F1 + 12 + i);
  for (int i = 0; i < 9; ++i) map[SDL_SCANCODE_KP_1 + i] = static_cast<uint8_t>(VK_NUMPAD0 + 1 + i);
  for (const ScancodeVk& e : kKeyTable) map[e.scancode] = static_cast<uint8_t>(e.vk);
  return map;
}

const std::array<uint8_t, SDL_NUM_SCANCODES> g_scancode_to_vk = BuildScancodeMap();

}  // namespace

int VirtualKeyFromScancode(int sdl_scancode) {
  // The bounds check must come before the array access, which has none of its own.
  if (sdl_scancode < 0 || sdl_scancode >= SDL_NUM_SCANCODES) return 0;
  return g_scancode_to_vk[sdl_scancode];
}

// Codes without a side, 0 included, come back unchanged.
int GenericVirtualKey(int vk) {
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU: return VK_MENU;
    default: return vk;
  }
}
