// Modal message boxes. On the UI thread they are shown directly; from another thread the box is
// shown by the UI thread while only the asking thread waits. Headless, the text goes to stderr in
// UTF-8 and the default button answers at once.
#pragma once

#include <cstdint>

#include "platform/window.h"

enum : uint32_t {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
  MB_DEFBUTTON2 = 0x100,
  MB_DEFBUTTON3 = 0x200,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// text and caption are Shift_JIS. Returns the button pressed (IDOK ...).
int ShowMessageBox(WindowHandle owner, const char* sjis_text, const char* sjis_caption, uint32_t flags);
