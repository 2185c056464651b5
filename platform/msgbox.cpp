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
#include <atomic>
#include <mutex>
#include <string>

#include "platform/encoding.h"
#include "platform/window_backend.h"

namespace {

std::atomic<MessageBoxDrawer> g_drawer{nullptr};

int DefaultAnswer(uint32_t flags) {
  MessageBoxButtons b = GetMessageBoxButtons(flags);
  return b.ids[b.default_index];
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
  if (MessageBoxDrawer drawer = g_drawer.load()) {
    if (int answer = drawer(r.owner, r.text, r.caption, r.flags)) return answer;
  }
  MessageBoxButtons layout = GetMessageBoxButtons(r.flags);
  SDL_MessageBoxButtonData buttons[3];
  for (int i = 0; i < layout.count; ++i) {
    buttons[i].flags = 0;
    if (i == layout.default_index) buttons[i].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    if (layout.ids[i] == layout.escape_id) buttons[i].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    buttons[i].buttonid = layout.ids[i];
    buttons[i].text = layout.labels[i];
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

MessageBoxButtons GetMessageBoxButtons(uint32_t flags) {
  MessageBoxButtons b{};
  // Every button set a script may ask for; Esc (and closing) answers Cancel, or the negative button
  // of a set without one.
  switch (flags & 0xF) {
    case MB_OKCANCEL: b = {{IDOK, IDCANCEL}, {"OK", "キャンセル"}, {0, 0}, 2, 0, IDCANCEL}; break;
    case MB_ABORTRETRYIGNORE:
      b = {{IDABORT, IDRETRY, IDIGNORE}, {"中止(A)", "再試行(R)", "無視(I)"}, {'A', 'R', 'I'}, 3, 0, IDABORT};
      break;
    case MB_YESNOCANCEL:
      b = {{IDYES, IDNO, IDCANCEL}, {"はい(Y)", "いいえ(N)", "キャンセル"}, {'Y', 'N', 0}, 3, 0, IDCANCEL};
      break;
    case MB_YESNO: b = {{IDYES, IDNO}, {"はい(Y)", "いいえ(N)"}, {'Y', 'N'}, 2, 0, IDNO}; break;
    case MB_RETRYCANCEL: b = {{IDRETRY, IDCANCEL}, {"再試行(R)", "キャンセル"}, {'R', 0}, 2, 0, IDCANCEL}; break;
    case MB_CANCELTRYCONTINUE:
      b = {{IDCANCEL, IDTRYAGAIN, IDCONTINUE}, {"キャンセル", "再実行(T)", "続行(C)"}, {0, 'T', 'C'}, 3, 0, IDCANCEL};
      break;
    default: b = {{IDOK}, {"OK"}, {0}, 1, 0, IDOK}; break;
  }
  int index = (flags & MB_DEFBUTTON3) ? 2 : (flags & MB_DEFBUTTON2) ? 1 : 0;
  b.default_index = index < b.count ? index : 0;
  return b;
}

void SetMessageBoxDrawer(MessageBoxDrawer drawer) { g_drawer.store(drawer); }

int ShowMessageBox(WindowHandle owner, const char* sjis_text, const char* sjis_caption, uint32_t flags) {
  BoxRequest request{owner, sjis_text, sjis_caption, flags};
  // Not started, or shutting down: nothing can show a box, so answer as a headless run would.
  if (PlatformIsHeadless()) return AnswerOnStderr(sjis_text, sjis_caption, flags);
  LResult answer = RunOnUiThread(ShowOnUiThread, &request);
  if (answer == 0) return AnswerOnStderr(sjis_text, sjis_caption, flags);
  return static_cast<int>(answer);
}
