#include "shell/debug_output.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/encoding.h"
#include "platform/keys.h"
#include "platform/present.h"
#include "core/log_sink.h"
#include "script/vm/script_places.h"
#include "core/config.h"
#include "shell/frame_window.h"
#include "shell/ui_text.h"

WindowHandle g_debug_hwnd = nullptr;

namespace {

std::mutex g_debug_lock;
std::vector<std::string> g_debug_lines;  // no line limit, as the list box had none
int g_debug_clears = 0;                  // how many times the lines were cleared

constexpr int kWidth = 396, kHeight = 260, kMargin = 8, kLineHeight = 16, kBarWidth = 16;
constexpr int kButtonWidth = 80, kButtonHeight = 28;
constexpr uint32_t kFace = 0xECECEC, kListBack = 0xFFFFFF, kInk = 0x000000, kEdge = 0x8A8A8A, kThumb = 0xB8B8B8;

constexpr DebugDialogLayout kLayout = {
    {kMargin + 1, kMargin + 1, kWidth - kMargin - kBarWidth - 1, kHeight - kMargin * 2 - kButtonHeight - 1},
    {kWidth - kMargin - kBarWidth - 1, kMargin + 1, kWidth - kMargin - 1, kHeight - kMargin * 2 - kButtonHeight - 1},
    {kWidth - kMargin * 2 - kButtonWidth * 2, kHeight - kMargin - kButtonHeight, kWidth - kMargin * 2 - kButtonWidth,
     kHeight - kMargin},
    {kWidth - kMargin - kButtonWidth, kHeight - kMargin - kButtonHeight, kWidth - kMargin, kHeight - kMargin},
    kLineHeight};
constexpr int kRows = (kLayout.list.bottom - kLayout.list.top) / kLineHeight;

// Window state (UI thread only).
struct Dialog {
  int top = 0;           // first line shown
  int shift = 0;         // horizontal scroll in pixels
  bool follow = true;    // keep the newest line in view
  int drag_offset = -1;  // while the thumb is dragged: the grab point within it
  int pressed = -1;      // 0 Clear, 1 Close while the mouse holds it
  int measured = 0;      // lines whose width is known
  int widest = 0;        // the widest of them, in pixels
  int clears = 0;        // g_debug_clears when they were measured
  std::unique_ptr<UiFont> font;
  PixelBuffer image;
  PresentSurface* surface = nullptr;
};
Dialog* g_dialog = nullptr;
std::atomic<bool> g_repaint_posted{false};

std::mutex g_view_lock;
DebugDialogView g_view;

const std::u32string kClearLabel = U"クリア(C)";
const std::u32string kCloseLabel = U"閉じる(X)";

int LineCount() {
  std::lock_guard<std::mutex> lock(g_debug_lock);
  return static_cast<int>(g_debug_lines.size());
}

int MaxTop(int lines) { return std::max(0, lines - kRows); }

void ScrollTo(Dialog* d, int top, int lines) {
  d->top = std::clamp(top, 0, MaxTop(lines));
  d->follow = d->top == MaxTop(lines);
}

bool Inside(const PlatformRect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// The thumb's top and height within the bar's track.
void Thumb(int lines, int top, int* thumb_top, int* thumb_height) {
  const int track = kLayout.scroll_bar.bottom - kLayout.scroll_bar.top;
  if (lines <= kRows) {
    *thumb_top = kLayout.scroll_bar.top;
    *thumb_height = track;
    return;
  }
  *thumb_height = std::max(16, track * kRows / lines);
  *thumb_top = kLayout.scroll_bar.top + (track - *thumb_height) * top / MaxTop(lines);
}

// Sideways scrolling stops where the widest line ends.
int MaxShift(const Dialog& d) { return std::max(0, d.widest + 4 - (kLayout.list.right - kLayout.list.left)); }

void DrawButton(Dialog* d, const PlatformRect& r, const std::u32string& label, bool pressed) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  d->image.Fill(r.left, r.top, w, h, pressed ? 0xC8C8C8 : 0xE2E2E2);
  d->image.Frame(r.left, r.top, w, h, kEdge);
  const int tw = d->font->Measure(label);
  d->font->Draw(&d->image, r.left + (w - tw) / 2, r.top + (h - d->font->height()) / 2, label, kInk);
}

void PaintDebugDialog() {
  g_repaint_posted = false;
  Dialog* d = g_dialog;
  if (!d || !g_debug_hwnd || !IsUiThread() || PlatformIsHeadless() || !IsWindowVisible(g_debug_hwnd)) return;
  if (!d->font) d->font = std::make_unique<UiFont>(kUiFace, 12);
  if (!d->surface) d->surface = CreatePresentSurface(g_debug_hwnd, kWidth, kHeight);
  if (!d->surface || !d->font->ok()) return;
  std::vector<std::string> shown;
  int lines;
  {
    std::lock_guard<std::mutex> lock(g_debug_lock);
    lines = static_cast<int>(g_debug_lines.size());
    if (d->follow) d->top = MaxTop(lines);
    d->top = std::clamp(d->top, 0, MaxTop(lines));
    if (d->clears != g_debug_clears) d->measured = d->widest = 0;
    d->clears = g_debug_clears;
    for (; d->measured < lines; ++d->measured)
      d->widest = std::max(d->widest, d->font->Measure(SjisToCodePoints(g_debug_lines[d->measured])));
    d->shift = std::clamp(d->shift, 0, MaxShift(*d));
    for (int i = d->top; i < std::min(lines, d->top + kRows); ++i) shown.push_back(g_debug_lines[i]);
  }
  d->image.Resize(kWidth, kHeight, kFace);
  const PlatformRect& list = kLayout.list;
  d->image.Frame(list.left - 1, list.top - 1, kLayout.scroll_bar.right - list.left + 2, list.bottom - list.top + 2,
                 kEdge);
  d->image.Fill(list.left, list.top, list.right - list.left, list.bottom - list.top, kListBack);
  for (size_t i = 0; i < shown.size(); ++i)
    d->font->Draw(&d->image, list.left + 2 - d->shift, list.top + static_cast<int>(i) * kLineHeight + 1,
                  SjisToCodePoints(shown[i]), kInk, list.right);
  // Text scrolled left must not spill over the frame.
  d->image.Fill(0, list.top, list.left, list.bottom - list.top, kFace);
  d->image.Frame(list.left - 1, list.top - 1, 1, list.bottom - list.top + 2, kEdge);
  const PlatformRect& bar = kLayout.scroll_bar;
  d->image.Fill(bar.left, bar.top, bar.right - bar.left, bar.bottom - bar.top, 0xF4F4F4);
  int thumb_top, thumb_height;
  Thumb(lines, d->top, &thumb_top, &thumb_height);
  d->image.Fill(bar.left + 2, thumb_top + 1, bar.right - bar.left - 4, thumb_height - 2, kThumb);
  DrawButton(d, kLayout.clear_button, kClearLabel, d->pressed == 0);
  DrawButton(d, kLayout.close_button, kCloseLabel, d->pressed == 1);
  {
    std::lock_guard<std::mutex> lock(g_view_lock);
    g_view.top = d->top;
    g_view.shift = d->shift;
    g_view.rows = kRows;
    g_view.lines = lines;
    g_view.paints++;
    g_view.width = kWidth;
    g_view.height = kHeight;
    g_view.pixels = d->image.pixels;
  }
  PlatformRect all{0, 0, kWidth, kHeight};
  UploadPresentRect(d->surface, d->image.pixels.data(), kWidth * 4, all);
  PlatformRect client{};
  if (!GetWindowClientRect(g_debug_hwnd, &client)) client = all;
  PresentSurfaceTo(d->surface, client, true);
}

// Paints now on the UI thread; from any other thread asks the UI thread to (once until it does).
void RequestPaint() {
  if (IsUiThread()) {
    PaintDebugDialog();
    return;
  }
  if (g_debug_hwnd && !g_repaint_posted.exchange(true)) PostMessage(g_debug_hwnd, WM_PAINT, 0, 0);
}

// Mouse coordinates arrive in the client area; the client is the picture scaled.
void ToPicture(LParam lparam, int* x, int* y) {
  *x = static_cast<int16_t>(lparam & 0xFFFF);
  *y = static_cast<int16_t>((lparam >> 16) & 0xFFFF);
  PlatformRect client{};
  if (GetWindowClientRect(g_debug_hwnd, &client) && client.right > 0 && client.bottom > 0) {
    *x = *x * kWidth / client.right;
    *y = *y * kHeight / client.bottom;
  }
}

// Hidden, the dialog would leave the keyboard nowhere where no window manager hands it on: the
// game's window takes it back, as after a message box.
void Hide() {
  ShowPlatformWindow(g_debug_hwnd, false);
  if (g_frame_hwnd && IsWindowVisible(g_frame_hwnd)) RaiseWindow(g_frame_hwnd);
}

bool Key(Dialog* d, WParam vk) {
  const int lines = LineCount();
  switch (vk) {
    case VK_UP: ScrollTo(d, d->top - 1, lines); break;
    case VK_DOWN: ScrollTo(d, d->top + 1, lines); break;
    case VK_PRIOR: ScrollTo(d, d->top - kRows, lines); break;
    case VK_NEXT: ScrollTo(d, d->top + kRows, lines); break;
    case VK_HOME: ScrollTo(d, 0, lines); break;
    case VK_END: ScrollTo(d, lines, lines); break;
    case VK_LEFT: d->shift = std::max(0, d->shift - 16); break;
    case VK_RIGHT: d->shift = std::min(d->shift + 16, MaxShift(*d)); break;
    case 'C': ClearDebugLines(); return true;
    case 'X':
    case VK_ESCAPE: Hide(); return true;
    default: return false;
  }
  PaintDebugDialog();
  return true;
}

LResult DebugDialogProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  Dialog* d = g_dialog;
  switch (message) {
    case WM_CLOSE:
      if (window == g_debug_hwnd) Hide();
      return 1;
    case WM_PAINT:
    case WM_SIZE: PaintDebugDialog(); return 0;
    case WM_DESTROY:
      if (window == g_debug_hwnd) {
        if (d && d->surface) DestroyPresentSurface(d->surface);
        delete d;
        g_dialog = nullptr;
        g_debug_hwnd = nullptr;
        if (g_log_line_sink == AddDebugLine) g_log_line_sink = nullptr;
        if (g_log_clear_sink == ClearDebugLines) g_log_clear_sink = nullptr;
        if (g_notice_sink == AddDebugNotice) g_notice_sink = nullptr;
        if (g_error_place_sink == AddDebugNotice) g_error_place_sink = nullptr;
      }
      return 0;
    case UM_LOG_LINE: AddDebugLine(reinterpret_cast<const char*>(lparam)); return 1;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      // F8 toggles the dialog also while it has the focus.
      if (wparam == VK_F8) {
        if (g_frame_hwnd) SendMessage(g_frame_hwnd, WM_KEYDOWN, wparam, lparam);
        return 0;
      }
      if (d) Key(d, wparam);
      return 0;
    case WM_MOUSEWHEEL:
      if (d) {
        // Three lines a notch, as list boxes scroll.
        const int notches = static_cast<int16_t>((wparam >> 16) & 0xFFFF) / 120;
        ScrollTo(d, d->top - notches * 3, LineCount());
        PaintDebugDialog();
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (!d) return 0;
      int x, y;
      ToPicture(lparam, &x, &y);
      const int lines = LineCount();
      if (Inside(kLayout.clear_button, x, y)) {
        d->pressed = 0;
      } else if (Inside(kLayout.close_button, x, y)) {
        d->pressed = 1;
      } else if (Inside(kLayout.scroll_bar, x, y)) {
        int thumb_top, thumb_height;
        Thumb(lines, d->top, &thumb_top, &thumb_height);
        if (y < thumb_top) {
          ScrollTo(d, d->top - kRows, lines);
        } else if (y >= thumb_top + thumb_height) {
          ScrollTo(d, d->top + kRows, lines);
        } else {
          d->drag_offset = y - thumb_top;
        }
      }
      PaintDebugDialog();
      return 0;
    }
    case WM_MOUSEMOVE:
      if (d && d->drag_offset >= 0) {
        int x, y;
        ToPicture(lparam, &x, &y);
        const int lines = LineCount();
        int thumb_top, thumb_height;
        Thumb(lines, d->top, &thumb_top, &thumb_height);
        const int room = kLayout.scroll_bar.bottom - kLayout.scroll_bar.top - thumb_height;
        const int pos = y - d->drag_offset - kLayout.scroll_bar.top;
        if (room > 0) ScrollTo(d, (pos * MaxTop(lines) + room / 2) / room, lines);
        PaintDebugDialog();
      }
      return 0;
    case WM_LBUTTONUP: {
      if (!d) return 0;
      int x, y;
      ToPicture(lparam, &x, &y);
      const int pressed = d->pressed;
      d->pressed = -1;
      d->drag_offset = -1;
      if (pressed == 0 && Inside(kLayout.clear_button, x, y)) {
        ClearDebugLines();
      } else if (pressed == 1 && Inside(kLayout.close_button, x, y)) {
        Hide();
      } else {
        PaintDebugDialog();
      }
      return 0;
    }
    default: return DefWindowProc(window, message, wparam, lparam);
  }
}

}  // namespace

int CreateDebugDialog(WindowHandle owner) {
  (void)owner;  // a top-level window of its own, so it can be moved beside the game
  WindowCreateInfo info;
  info.class_name = "KORVAN_GAMES_DEBUG";
  info.title = "Debug Output";
  info.style = WINDOW_HIDDEN | WINDOW_RESIZABLE;
  info.x = 0;
  info.y = 0;
  info.client_width = kWidth;
  info.client_height = kHeight;
  info.proc = DebugDialogProc;
  g_dialog = new Dialog;
  g_debug_hwnd = CreatePlatformWindow(info);
  if (!g_debug_hwnd) {
    delete g_dialog;
    g_dialog = nullptr;
    return 0;
  }
  // log_out and log_clear write here from now on (and the lines still reach stdout).
  g_log_line_sink = AddDebugLine;
  g_log_clear_sink = ClearDebugLines;
  g_notice_sink = AddDebugNotice;
  // Run-time errors name their place here too: in the list only, as they already said it on stderr
  // (the echo on stdout is for log_out lines).
  g_error_place_sink = AddDebugNotice;
  return 1;
}

void ToggleDebugDialog() {
  if (!g_debug_hwnd) return;
  if (IsWindowVisible(g_debug_hwnd)) {
    Hide();
  } else {
    // The renderer may make the window again: done while it is hidden, the window shown is the
    // one that keeps the keyboard, and a key pressed as it opens is not lost with the first.
    if (g_dialog && !g_dialog->surface && !PlatformIsHeadless())
      g_dialog->surface = CreatePresentSurface(g_debug_hwnd, kWidth, kHeight);
    ShowPlatformWindow(g_debug_hwnd, true);
    RaiseWindow(g_debug_hwnd);
  }
  PaintDebugDialog();
}

void DestroyDebugDialog() {
  if (g_debug_hwnd && IsPlatformWindow(g_debug_hwnd)) DestroyPlatformWindow(g_debug_hwnd);
  g_debug_hwnd = nullptr;
}

void AddDebugNotice(const char* text) {
  {
    std::lock_guard<std::mutex> lock(g_debug_lock);
    g_debug_lines.emplace_back(text ? text : "");
  }
  RequestPaint();
}

void AddDebugLine(const char* text) {
  if (!text) text = "";
  AddDebugNotice(text);
  // Lines also go to stdout, so headless runs and terminals see them.
  std::string utf8 = SjisToUtf8(text);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void ClearDebugLines() {
  {
    std::lock_guard<std::mutex> lock(g_debug_lock);
    g_debug_lines.clear();
    g_debug_clears++;
  }
  if (IsUiThread() && g_dialog) {
    g_dialog->top = 0;
    g_dialog->shift = 0;
    g_dialog->follow = true;
  }
  RequestPaint();
}

int GetDebugLineCount() { return LineCount(); }

std::vector<std::string> CopyDebugLines() {
  std::lock_guard<std::mutex> lock(g_debug_lock);
  return g_debug_lines;
}

DebugDialogView SnapshotDebugDialog() {
  std::lock_guard<std::mutex> lock(g_view_lock);
  return g_view;
}

DebugDialogLayout GetDebugDialogLayout() { return kLayout; }
