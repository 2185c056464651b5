// Display modes and joysticks over SDL. Headless runs have neither (test records stand in for
// joysticks).
#include "platform/devices.h"

#include <SDL.h>

#include <algorithm>
#include <iterator>

#include "platform/window.h"

namespace {

constexpr int kMaxJoysticks = 4;
SDL_Joystick* g_joysticks[kMaxJoysticks] = {};
int g_joystick_count = 0;
bool g_joystick_subsystem = false;
// Negative means real devices are read; zero or more makes the g_fake records answer instead, so 0
// acts as no joystick at all.
int g_fake_count = -1;
JoystickRaw g_fake[kMaxJoysticks] = {};

bool VideoUp() { return !PlatformIsHeadless() && (SDL_WasInit(SDL_INIT_VIDEO) & SDL_INIT_VIDEO) != 0; }

}  // namespace

void ForEachDisplayMode(int (*fn)(int width, int height)) {
  if (!fn || !VideoUp()) return;
  const int count = SDL_GetNumDisplayModes(0);
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode mode;
    if (SDL_GetDisplayMode(0, i, &mode) == 0) fn(mode.w, mode.h);
  }
}

int OpenJoysticks(int max) {
  // Resets g_joystick_count to 0, so the loop below fills from slot 0 and no earlier handle is
  // overwritten while open.
  CloseJoysticks();
  max = std::clamp(max, 0, kMaxJoysticks);
  // Tested before the headless check, so that test records also work in headless runs.
  if (g_fake_count >= 0) return std::min(g_fake_count, max);
  if (PlatformIsHeadless()) return 0;
  if (!(SDL_WasInit(SDL_INIT_JOYSTICK) & SDL_INIT_JOYSTICK)) {
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return 0;
    g_joystick_subsystem = true;
  }
  const int n = SDL_NumJoysticks();
  // A device that fails to open leaves no gap: if device 0 fails, device 1 lands in slot 0.
  for (int i = 0; i < n && g_joystick_count < max; ++i) {
    if (SDL_Joystick* j = SDL_JoystickOpen(i)) g_joysticks[g_joystick_count++] = j;
  }
  return g_joystick_count;
}

void CloseJoysticks() {
  for (int i = 0; i < g_joystick_count; ++i) SDL_JoystickClose(g_joysticks[i]);
  std::fill(std::begin(g_joysticks), std::end(g_joysticks), nullptr);
  g_joystick_count = 0;
  // Shuts down only what OpenJoysticks started, and only after the handles are closed.
  if (g_joystick_subsystem) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  g_joystick_subsystem = false;
}

bool ReadJoystickRaw(int index, JoystickRaw* out) {
  if (!out || index < 0 || index >= kMaxJoysticks) return false;
  if (g_fake_count >= 0) {
    if (index >= g_fake_count) return false;
    *out = g_fake[index];
    return true;
  }
  if (index >= g_joystick_count || !g_joysticks[index]) return false;
  SDL_Joystick* j = g_joysticks[index];
  if (!SDL_JoystickGetAttached(j)) return false;
  // The getters below return the state SDL stored at its last update.
  SDL_JoystickUpdate();
  out->x = SDL_JoystickNumAxes(j) > 0 ? SDL_JoystickGetAxis(j, 0) : 0;
  out->y = SDL_JoystickNumAxes(j) > 1 ? SDL_JoystickGetAxis(j, 1) : 0;
  uint32_t buttons = 0;
  // One bit per button in a 32-bit mask; shifting by 32 or more would be undefined.
  const int nb = std::min(SDL_JoystickNumButtons(j), 32);
  for (int b = 0; b < nb; ++b)
    if (SDL_JoystickGetButton(j, b)) buttons |= 1u << b;
  // A hat (the pad's cross) also moves the stick when the stick rests.
  if (SDL_JoystickNumHats(j) > 0) {
    const uint8_t hat = SDL_JoystickGetHat(j, 0);
    // A value of -1 counts as rest too. With the hat left, x = 0 becomes -32768 but x = 500 stays.
    if (out->x == 0 || out->x == -1) out->x = (hat & SDL_HAT_LEFT) ? -32768 : (hat & SDL_HAT_RIGHT) ? 32767 : out->x;
    if (out->y == 0 || out->y == -1) out->y = (hat & SDL_HAT_UP) ? -32768 : (hat & SDL_HAT_DOWN) ? 32767 : out->y;
  }
  out->buttons = buttons;
  return true;
}

void SetFakeJoysticks(int count, const JoystickRaw* records) {
  // A count of 6 is stored as 4; a negative one goes back to real devices.
  g_fake_count = std::min(count, kMaxJoysticks);
  for (int i = 0; i < std::max(g_fake_count, 0); ++i) g_fake[i] = records ? records[i] : JoystickRaw{0, 0, 0};
}
