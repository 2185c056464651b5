// Keyboard, mouse and joysticks as the key, joystick and mouse requests read them. UI thread.
#pragma once

#include <cstdint>

extern int g_dinput;
extern int g_dinput_keyboard;
extern int g_dinput_mouse;
extern int g_dinput_joystick_count;
extern int g_winmm_joystick_count;
struct JoystickAxis {
  uint32_t half;
  uint32_t centre;
};
extern JoystickAxis g_winmm_joystick_axes[4][2];

int InitDirectInput();
int TermDirectInput();
int CreateKeyboardDevice();
int CreateMouseDevice();
int AcquireInput(int flag);
int ReadKeyboard(uint8_t* buffer, int size);
int ReadMouse(int32_t* out);
int ReadJoystick(int index, int32_t* out);
int InitJoysticks();
int ReadJoystickWinmm(int index, int32_t* out);
int ReadKeyboardState(uint8_t* buffer);

// The keyboard code of the key with this virtual-key code (0 when it has none).
int DirectInputKeyFromVirtualKey(int vk);
// A raw axis (-32768..32767) in -1000..1000 with the half-range dead zone of the device setup.
int ScaleDirectInputAxis(int raw);
// A winmm position against its axis: 0 inside half / 2 of the centre, scaled beyond it.
int ScaleWinmmAxis(uint32_t position, const JoystickAxis& axis);
// The axis record for a device reporting min..max.
JoystickAxis MakeWinmmAxis(uint32_t min, uint32_t max);
