// Modal message boxes. On the UI thread they are shown directly; from another thread the box is
// shown by the UI thread while only the asking thread waits. Headless, the text goes to stderr in
// UTF-8 and the default button answers at once.
#pragma once

#include <cstdint>

#include "platform/window.h"

enum : uint32_t {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_ABORTRETRYIGNORE = 0x2,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_RETRYCANCEL = 0x5,
  MB_CANCELTRYCONTINUE = 0x6,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
  MB_DEFBUTTON2 = 0x100,
  MB_DEFBUTTON3 = 0x200,
};
enum : int {
  IDOK = 1,
  IDCANCEL = 2,
  IDABORT = 3,
  IDRETRY = 4,
  IDIGNORE = 5,
  IDYES = 6,
  IDNO = 7,
  IDTRYAGAIN = 10,
  IDCONTINUE = 11
};

// text and caption are Shift_JIS. Returns the button pressed (IDOK ...).
int ShowMessageBox(WindowHandle owner, const char* sjis_text, const char* sjis_caption, uint32_t flags);

// The buttons of a box of the given flags: ids, UTF-8 labels, the letter that presses each (the one
// its label shows, 0 for none), the default (focused) button and the answer when the box is closed
// or Esc is pressed.
struct MessageBoxButtons {
  int ids[3];
  const char* labels[3];
  char keys[3];
  int count;
  int default_index;
  int escape_id;
};
MessageBoxButtons GetMessageBoxButtons(uint32_t flags);

// A box drawn by the engine itself, tried first on the UI thread: returns the answer, or 0 when it
// cannot open (the platform's own box is shown then). Null: the platform box only.
using MessageBoxDrawer = int (*)(WindowHandle owner, const char* sjis_text, const char* sjis_caption, uint32_t flags);
void SetMessageBoxDrawer(MessageBoxDrawer drawer);
