// Message boxes. SDL shows them on the UI thread; a box asked for by another thread is carried
// there as a request, so only the asking thread waits. Without a display the text goes to stderr
// and the default button answers at once: a box must never hold up a headless run.
//
// SDL's box is modal inside SDL: while it is up the UI thread is in SDL's own loop and requests
// from other threads wait until it closes. Nothing served by a request ever waits for a script
// thread, so this delays them but cannot deadlock.
#include "platform/msgbox.h"

#include <SDL.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/encoding.h"
#include "platform/window_backend.h"

namespace {

struct BoxButton {
  int id;
  const char* label;  // UTF-8: goes to SDL as it is
};

struct BoxLayout {
  BoxButton buttons[3];
  int count;
  int escape_id;  // the answer when the box is closed without a button
};

BoxLayout LayoutFor(uint32_t flags) {
  switch (flags & 0xF) {
    case MB_OKCANCEL: return {{{IDOK, "OK"}, {IDCANCEL, "キャンセル"}}, 2, IDCANCEL};
    case MB_YESNOCANCEL: return {{{IDYES, "はい(Y)"}, {IDNO, "いいえ(N)"}, {IDCANCEL, "キャンセル"}}, 3, IDCANCEL};
    case MB_YESNO: return {{{IDYES, "はい(Y)"}, {IDNO, "いいえ(N)"}}, 2, IDNO};
    default: return {{{IDOK, "OK"}}, 1, IDOK};
  }
}

int DefaultIndex(uint32_t flags, int count) {
  int index = 0;
  if (flags & MB_DEFBUTTON3) {
    index = 2;
  } else if (flags & MB_DEFBUTTON2) {
    index = 1;
  }
  return index < count ? index : 0;
}

int DefaultAnswer(uint32_t flags) {
  BoxLayout layout = LayoutFor(flags);
  return layout.buttons[DefaultIndex(flags, layout.count)].id;
}

std::mutex g_stderr_mutex;

int AnswerOnStderr(const char* text, const char* caption, uint32_t flags) {
  std::string line = SjisToUtf8(caption ? caption : "") + ": " + SjisToUtf8(text ? text : "");
  std::lock_guard<std::mutex> lock(g_stderr_mutex);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return DefaultAnswer(flags);
}

struct BoxRequest {
  WindowHandle owner;
  const char* text;
  const char* caption;
  uint32_t flags;
};

LResult ShowOnUiThread(void* p) {
  const BoxRequest& r = *static_cast<BoxRequest*>(p);
  if (PlatformIsHeadless()) return AnswerOnStderr(r.text, r.caption, r.flags);
  BoxLayout layout = LayoutFor(r.flags);
  int def = DefaultIndex(r.flags, layout.count);
  SDL_MessageBoxButtonData buttons[3];
  for (int i = 0; i < layout.count; ++i) {
    buttons[i].flags = 0;
    if (i == def) buttons[i].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    if (layout.buttons[i].id == layout.escape_id) buttons[i].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    buttons[i].buttonid = layout.buttons[i].id;
    buttons[i].text = layout.buttons[i].label;
  }
  uint32_t kind = SDL_MESSAGEBOX_INFORMATION;
  switch (r.flags & 0xF0) {
    case MB_ICONERROR: kind = SDL_MESSAGEBOX_ERROR; break;
    case MB_ICONWARNING: kind = SDL_MESSAGEBOX_WARNING; break;
    default: break;
  }
  std::string text = SjisToUtf8(r.text ? r.text : "");
  std::string caption = SjisToUtf8(r.caption ? r.caption : "");
  PlatformWindow* owner = TopLevelOf(LiveWindow(r.owner));
  SDL_MessageBoxData data{};
  data.flags = kind | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
  data.window = owner ? static_cast<SDL_Window*>(owner->os_window) : nullptr;
  data.title = caption.c_str();
  data.message = text.c_str();
  data.numbuttons = layout.count;
  data.buttons = buttons;
  int pressed = -1;
  if (SDL_ShowMessageBox(&data, &pressed) != 0) return AnswerOnStderr(r.text, r.caption, r.flags);
  return pressed < 0 ? layout.escape_id : pressed;
}

}  // namespace

int ShowMessageBox(WindowHandle owner, const char* sjis_text, const char* sjis_caption, uint32_t flags) {
  BoxRequest request{owner, sjis_text, sjis_caption, flags};
  // Not started, or shutting down: nothing can show a box, so answer as a headless run would.
  if (PlatformIsHeadless()) return AnswerOnStderr(sjis_text, sjis_caption, flags);
  LResult answer = RunOnUiThread(ShowOnUiThread, &request);
  if (answer == 0) return AnswerOnStderr(sjis_text, sjis_caption, flags);
  return static_cast<int>(answer);
}
