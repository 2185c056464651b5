// Devices beside the window system: the screen's display modes and the joysticks. UI thread only.
#pragma once

#include <cstdint>

// Calls fn(width, height) for every display mode of the first screen, in the system's order.
void ForEachDisplayMode(int (*fn)(int width, int height));

// Raw joystick state: axes -32768..32767, bit n of buttons for button n (0..31).
struct JoystickRaw {
  int x, y;
  uint32_t buttons;
};

// Opens up to max attached joysticks and game controllers; returns how many.
int OpenJoysticks(int max);
void CloseJoysticks();
bool ReadJoystickRaw(int index, JoystickRaw* out);

// Test devices: with count >= 0 the joysticks are these records instead of real ones.
void SetFakeJoysticks(int count, const JoystickRaw* records);
