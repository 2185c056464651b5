/*
 * Runs a modal message box on the UI thread. ShowEngineMessageBox fills a Box on its own stack,
 * lets Layout wrap the text and place the buttons, creates the window hidden, positions it and
 * then pumps messages itself. BoxProc finds the Box through the window's user data and turns keys
 * and clicks into scrolling, focus moves or an answer. A non-zero Box::answer ends the loop, after
 * which the window and surface are torn down. Paint redraws the whole image and leaves a copy
 * under g_snapshot_lock for other threads.
 */
#include "shell/message_box.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "platform/keys.h"
#include "platform/msgbox.h"
#include "platform/present.h"
#include "shell/ui_text.h"

const char kEngineMessageBoxClass[] = "ENGINE_MESSAGE_BOX";

namespace {

constexpr int kPad = 16, kIcon = 32, kMaxTextWidth = 480, kButtonHeight = 28, kButtonGap = 10, kLineGap = 4;
constexpr int kScrollBar = 10, kWheelLines = 3, kMinTextWidth = 120, kScreenMargin = 32;
constexpr uint32_t kBackground = 0xF4F4F4, kInk = 0x101010, kButtonFace = 0xE2E2E2, kButtonEdge = 0x8A8A8A,
                   kFocusEdge = 0x2F6FD0, kButtonBand = 0xDCDCDC, kScrollTrack = 0xE2E2E2, kScrollThumb = 0x9A9A9A;

// Lives on the stack of ShowEngineMessageBox. The window's user data and g_snapshot_box point at
// it, so both must be let go before that function returns.
struct Box {
  std::vector<std::u32string> lines;
  // A text taller than the screen shows `visible_lines` of its lines from `first_line` on, with a
  // scroll bar in `scroll_rect`.
  int visible_lines = 0;
  // Scroll keeps this between 0 and lines.size() - visible_lines, which lets Paint index the lines
  // without a check of its own.
  int first_line = 0;
  PlatformRect scroll_rect{};
  MessageBoxButtons buttons{};
  std::u32string labels[3];
  PlatformRect button_rects[3]{};
  uint32_t flags = 0;
  int focus = 0;
  int pressed = -1;  // button under a held left click
  // 0 means the box is still open; the modal loop runs until this changes, so a button id must not
  // be 0.
  int answer = 0;
  int width = 0, height = 0;
  std::unique_ptr<UiFont> font;
  PixelBuffer image;
  PresentSurface* surface = nullptr;
};

// The boxes open now, innermost last (UI thread only).
std::vector<WindowHandle> g_open_boxes;

// What the most recently painted open box shows, for tests on other threads.
std::mutex g_snapshot_lock;
// Used only as an identity to compare and test for null. Readers get their pixels from g_snapshot,
// so another thread does not touch a Box.
const Box* g_snapshot_box = nullptr;
PixelBuffer g_snapshot;

// Esc works when there is a Cancel button or just one button to choose. A Yes/No box ignores the
// key, while WM_CLOSE answers with escape_id without asking here.
bool EscapeAllowed(const Box& b) {
  for (int i = 0; i < b.buttons.count; ++i)
    if (b.buttons.ids[i] == IDCANCEL) return true;
  return b.buttons.count == 1;
}

bool IsScrolling(const Box& b) { return b.visible_lines < static_cast<int>(b.lines.size()); }

// The thumb's share of the track is the visible share of the text, at least 8 pixels. With a track
// of 200, 50 lines, 20 visible and first_line 15, the height is 80 and the offset 120 * 15 / 30 =
// 60; at first_line 30 the thumb ends exactly at the track's bottom. Call it only when IsScrolling
// holds, which also rules out a division by zero lines.
PlatformRect ScrollThumb(const Box& b) {
  const PlatformRect& r = b.scroll_rect;
  const int64_t track = r.bottom - r.top, total = static_cast<int64_t>(b.lines.size());
  int h = static_cast<int>(std::max<int64_t>(track * b.visible_lines / total, 8));
  int top = r.top + static_cast<int>((track - h) * b.first_line / std::max<int64_t>(total - b.visible_lines, 1));
  return PlatformRect{r.left, top, r.right, top + h};
}

// Moves the view of the text by `lines` (negative: up), held to the text; true when it moved.
bool Scroll(Box* b, int64_t lines) {
  const int64_t last = static_cast<int64_t>(b->lines.size()) - b->visible_lines;
  int first = static_cast<int>(std::clamp<int64_t>(b->first_line + lines, 0, std::max<int64_t>(last, 0)));
  if (first == b->first_line) return false;
  b->first_line = first;
  return true;
}

void DrawIcon(Box* b) {
  const char32_t* mark;
  uint32_t colour;
  switch (b->flags & 0xF0) {
    case MB_ICONERROR: mark = U"×", colour = 0xD03030; break;
    case MB_ICONQUESTION: mark = U"?", colour = 0x2F6FD0; break;
    case MB_ICONWARNING: mark = U"!", colour = 0xE0A000; break;
    case MB_ICONINFORMATION: mark = U"i", colour = 0x2F6FD0; break;
    default: return;
  }
  // A filled disc with the mark in white.
  const double r = kIcon / 2.0;
  for (int y = 0; y < kIcon; ++y) {
    for (int x = 0; x < kIcon; ++x) {
      double dx = x + 0.5 - r, dy = y + 0.5 - r;
      // Pixels are written without clipping. They fit because Layout makes the box at least 240
      // wide and counts kIcon into the height whenever an icon flag is set.
      if (dx * dx + dy * dy <= r * r)
        b->image.pixels[static_cast<size_t>(kPad + y) * b->image.width + kPad + x] = colour;
    }
  }
  std::u32string_view m(mark);
  b->font->Draw(&b->image, kPad + (kIcon - b->font->Measure(m)) / 2, kPad + (kIcon - b->font->height()) / 2 - 1, m,
                0xFFFFFF);
}

// Draws from scratch each time, so any change of focus, press or scroll needs just another call.
// The snapshot is taken even if no surface can be made; the caller then sees b->surface still
// null.
void Paint(WindowHandle window, Box* b) {
  b->image.Resize(b->width, b->height, kBackground);
  DrawIcon(b);
  const bool icon = (b->flags & 0xF0) != 0;
  int x = kPad + (icon ? kIcon + kPad : 0);
  int line_h = b->font->height() + kLineGap;
  int text_h = b->visible_lines * line_h;
  // Text shorter than the icon is centred beside it: one line with a step of 20 starts (32 - 20) /
  // 2 = 6 pixels lower.
  int y = kPad + (icon && text_h < kIcon ? (kIcon - text_h) / 2 : 0);
  for (int i = 0; i < b->visible_lines; ++i) {
    b->font->Draw(&b->image, x, y, b->lines[static_cast<size_t>(b->first_line + i)], kInk);
    y += line_h;
  }
  if (IsScrolling(*b)) {
    const PlatformRect& r = b->scroll_rect;
    PlatformRect t = ScrollThumb(*b);
    b->image.Fill(r.left, r.top, r.right - r.left, r.bottom - r.top, kScrollTrack);
    b->image.Fill(t.left, t.top, t.right - t.left, t.bottom - t.top, kScrollThumb);
  }
  // The band begins 9 pixels above the buttons. Layout leaves 24 between text and buttons, so 15
  // pixels of plain background remain.
  const int band = b->button_rects[0].top - kPad / 2 - 1;
  b->image.Fill(0, band, b->width, b->height - band, kButtonBand);
  for (int i = 0; i < b->buttons.count; ++i) {
    const PlatformRect& r = b->button_rects[i];
    int w = r.right - r.left, h = r.bottom - r.top;
    b->image.Fill(r.left, r.top, w, h, i == b->pressed ? 0xC8C8C8 : kButtonFace);
    b->image.Frame(r.left, r.top, w, h, i == b->focus ? kFocusEdge : kButtonEdge);
    if (i == b->focus) b->image.Frame(r.left + 1, r.top + 1, w - 2, h - 2, kFocusEdge);
    int tw = b->font->Measure(b->labels[i]);
    b->font->Draw(&b->image, r.left + (w - tw) / 2, r.top + (h - b->font->height()) / 2, b->labels[i], kInk);
  }
  {
    // Pointer and pixels change under one lock so that a reader gets a matching pair. The scope
    // ends before presenting, which keeps readers from waiting on the display.
    std::lock_guard<std::mutex> lock(g_snapshot_lock);
    g_snapshot_box = b;
    g_snapshot = b->image;
  }
  if (!b->surface) b->surface = CreatePresentSurface(window, b->width, b->height);
  if (!b->surface) return;
  PlatformRect all{0, 0, b->width, b->height};
  UploadPresentRect(b->surface, b->image.pixels.data(), b->width * 4, all);
  PresentSurfaceTo(b->surface, all, false);
}

// Each coordinate is a signed 16-bit half of lparam. Without the sign extension a pointer one
// pixel left of the window would read as 65535 instead of -1. The right and bottom edges are
// outside.
bool InRect(const PlatformRect& r, LParam lparam) {
  int x = static_cast<int16_t>(lparam & 0xFFFF), y = static_cast<int16_t>((lparam >> 16) & 0xFFFF);
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

int ButtonAt(const Box& b, LParam lparam) {
  for (int i = 0; i < b.buttons.count; ++i) {
    if (InRect(b.button_rects[i], lparam)) return i;
  }
  return -1;
}

// Only records the answer. The window stays alive until the modal loop looks at it, so a handler
// may still paint after this.
void Choose(Box* b, int id) { b->answer = id; }

LResult BoxProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  Box* b = static_cast<Box*>(GetWindowUserData(window));
  // The user data is null during creation and again during teardown; messages arriving then get
  // the default handling.
  if (!b) return DefWindowProc(window, message, wparam, lparam);
  switch (message) {
    case WM_PAINT:
    case WM_SIZE: Paint(window, b); return 0;
    case WM_CLOSE: Choose(b, b->buttons.escape_id); return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      const int n = b->buttons.count;
      switch (wparam) {
        case VK_LEFT:
        // Adding n - 1 steps back without going negative: from button 0 of 3, (0 + 2) % 3 gives 2.
        case VK_UP: b->focus = (b->focus + n - 1) % n; break;
        case VK_RIGHT:
        case VK_DOWN: b->focus = (b->focus + 1) % n; break;
        case VK_TAB: b->focus = (b->focus + (IsVirtualKeyDown(VK_SHIFT) ? n - 1 : 1)) % n; break;
        case VK_PRIOR:
        // A page is one line less than the view, so the last line read stays visible; the minimum
        // of 1 keeps a one-line view moving.
        case VK_NEXT: Scroll(b, (wparam == VK_PRIOR ? -1 : 1) * std::max(b->visible_lines - 1, 1)); break;
        case VK_HOME:
        case VK_END:
          Scroll(b, wparam == VK_HOME ? -static_cast<int64_t>(b->lines.size()) : static_cast<int64_t>(b->lines.size()));
          break;
        case VK_RETURN:
        case VK_SPACE: Choose(b, b->buttons.ids[b->focus]); return 0;
        case VK_ESCAPE:
          if (EscapeAllowed(*b)) Choose(b, b->buttons.escape_id);
          return 0;
        default:
          // The letters the labels show.
          for (int i = 0; i < n; ++i) {
            // A key of 0 marks a button without a letter and must not match.
            if (b->buttons.keys[i] && wparam == static_cast<WParam>(b->buttons.keys[i])) {
              Choose(b, b->buttons.ids[i]);
              return 0;
            }
          }
          return 0;
      }
      Paint(window, b);
      return 0;
    }
    case WM_MOUSEWHEEL:
      // The high word is a signed wheel delta. One notch up is 120, giving -120 / 120 * 3 = -3
      // lines; a delta smaller than 120 divides to 0 and moves nothing.
      if (Scroll(b, -static_cast<int16_t>((wparam >> 16) & 0xFFFF) / 120 * kWheelLines)) Paint(window, b);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (IsScrolling(*b) && InRect(b->scroll_rect, lparam)) {
        // A click on the track above or below the thumb turns a page.
        const int y = static_cast<int16_t>((lparam >> 16) & 0xFFFF);
        if (y < ScrollThumb(*b).top || y >= ScrollThumb(*b).bottom)
          Scroll(b, (y < ScrollThumb(*b).top ? -1 : 1) * std::max(b->visible_lines - 1, 1));
        Paint(window, b);
        return 0;
      }
      // A press on empty space stores -1 here and leaves the focus where it was.
      b->pressed = ButtonAt(*b, lparam);
      if (b->pressed >= 0) b->focus = b->pressed;
      Paint(window, b);
      return 0;
    case WM_LBUTTONUP: {
      int i = ButtonAt(*b, lparam);
      // The release must be over the button that took the press, so dragging off it before letting
      // go cancels the click.
      if (i >= 0 && i == b->pressed) Choose(b, b->buttons.ids[i]);
      b->pressed = -1;
      Paint(window, b);
      return 0;
    }
    default: return DefWindowProc(window, message, wparam, lparam);
  }
}

// Wraps the text and sizes the box to fit the screen: lines as wide as the screen allows, and as
// many of them as its height allows (the rest scroll).
void Layout(Box* b, std::u32string_view text) {
  const bool icon = (b->flags & 0xF0) != 0;
  int sw = 0, sh = 0;
  GetScreenSize(&sw, &sh);
  PlatformRect frame{0, 0, 0, 0};
  AdjustRectForStyle(&frame, 0);
  // A margin all round leaves room for a desktop's panels.
  const int room_w = sw - (frame.right - frame.left) - 2 * kScreenMargin;
  const int room_h = sh - (frame.bottom - frame.top) - 2 * kScreenMargin;
  // Room for the scroll bar is set aside before wrapping, because only the wrapped line count
  // tells whether it is needed. This avoids wrapping a second time.
  const int beside_text = kPad * 2 + (icon ? kIcon + kPad : 0) + kScrollBar + kPad / 2;
  b->lines = b->font->Wrap(text, std::clamp(room_w - beside_text, kMinTextWidth, kMaxTextWidth));
  int line_h = b->font->height() + kLineGap;
  const int below_text = kPad + kPad / 2 + kButtonHeight + kPad;
  // For example, room_h 506 less 16 and 68 leaves 422, which at a step of 20 fits 21 lines. At
  // least one line is shown even if the screen size comes back as 0.
  const int fit = std::max((room_h - kPad - below_text) / line_h, 1);
  b->visible_lines = std::min(static_cast<int>(b->lines.size()), fit);
  b->first_line = 0;
  int text_w = 0;
  // Measures hidden lines too, so scrolling cannot bring up one wider than the box.
  for (const std::u32string& line : b->lines) text_w = std::max(text_w, b->font->Measure(line));
  if (IsScrolling(*b)) text_w += kPad / 2 + kScrollBar;
  int text_h = b->visible_lines * line_h;
  int buttons_w = 0;
  int widths[3];
  for (int i = 0; i < b->buttons.count; ++i) {
    widths[i] = std::max(88, b->font->Measure(b->labels[i]) + 24);
    buttons_w += widths[i] + (i ? kButtonGap : 0);
  }
  // The widest need wins: without an icon, text of 150 needs 182 and two 88-pixel buttons need
  // 218, so the minimum of 240 applies.
  b->width = std::max({240, kPad * 2 + (icon ? kIcon + kPad : 0) + text_w, kPad * 2 + buttons_w});
  b->scroll_rect = PlatformRect{b->width - kPad - kScrollBar, kPad, b->width - kPad, kPad + text_h};
  int top = kPad + std::max(icon ? kIcon : 0, text_h) + kPad + kPad / 2;
  b->height = top + kButtonHeight + kPad;
  // Buttons sit at the bottom right, in their order.
  int x = b->width - kPad - buttons_w;
  for (int i = 0; i < b->buttons.count; ++i) {
    b->button_rects[i] = PlatformRect{x, top, x + widths[i], top + kButtonHeight};
    x += widths[i] + kButtonGap;
  }
}

// Centred on the owner's window when it is shown, else on the screen; kept on the screen.
void Place(WindowHandle box, WindowHandle owner, int width, int height) {
  PlatformRect outer{0, 0, width, height};
  AdjustRectForStyle(&outer, 0);
  const int ow = outer.right - outer.left, oh = outer.bottom - outer.top;
  int sw = 0, sh = 0;
  GetScreenSize(&sw, &sh);
  PlatformRect area{0, 0, sw, sh};
  PlatformRect r;
  if (owner && IsPlatformWindow(owner) && IsWindowVisible(owner) && !IsWindowMinimized(owner) &&
      GetWindowOuterRect(owner, &r))
    area = r;
  int x = area.left + (area.right - area.left - ow) / 2;
  int y = area.top + (area.bottom - area.top - oh) / 2;
  // The outer max decides last, so a box wider than the screen starts at 0 and keeps its left edge
  // in view.
  if (sw > 0) x = std::max(0, std::min(x, sw - ow));
  if (sh > 0) y = std::max(0, std::min(y, sh - oh));
  MoveWindowTo(box, x, y);
}

}  // namespace

int ShowEngineMessageBox(WindowHandle owner, const char* sjis_text, const char* sjis_caption, uint32_t flags) {
  if (!IsUiThread() || PlatformIsHeadless()) return 0;
  Box box;
  box.flags = flags;
  box.font = std::make_unique<UiFont>(kUiFace, 16);
  if (!box.font->ok()) return 0;
  box.buttons = GetMessageBoxButtons(flags);
  box.focus = box.buttons.default_index;
  for (int i = 0; i < box.buttons.count; ++i) box.labels[i] = Utf8ToCodePoints(box.buttons.labels[i]);
  Layout(&box, SjisToCodePoints(sjis_text ? sjis_text : ""));

  WindowCreateInfo info;
  info.class_name = kEngineMessageBoxClass;
  info.title = sjis_caption ? sjis_caption : "";
  info.style = WINDOW_HIDDEN;
  info.client_width = box.width;
  info.client_height = box.height;
  info.proc = BoxProc;
  WindowHandle window = CreatePlatformWindow(info);
  if (!window) return 0;
  Place(window, owner, box.width, box.height);
  // Must come before the window is shown and painted, since BoxProc can do nothing for the box
  // until it finds it here.
  SetWindowUserData(window, &box);
  // Its renderer may make the window again: made before the box is shown, so that the window
  // that takes the keyboard is the one that stays, and a key pressed at once is not lost.
  box.surface = CreatePresentSurface(window, box.width, box.height);
  ShowPlatformWindow(window, true);
  RaiseWindow(window);
  Paint(window, &box);
  if (!box.surface) {
    // Detached before destruction so that messages sent while the window goes away do not reach
    // the Box.
    SetWindowUserData(window, nullptr);
    DestroyPlatformWindow(window);
    std::lock_guard<std::mutex> lock(g_snapshot_lock);
    if (g_snapshot_box == &box) g_snapshot_box = nullptr;
    return 0;
  }

  // Modal: messages of every window are served (requests too) until a button is chosen. A quit
  // that arrives meanwhile ends the box as Esc would and is posted again afterwards.
  const WindowHandle opened = window;
  g_open_boxes.push_back(opened);
  bool quit = false;
  int quit_code = 0;
  while (box.answer == 0) {
    Message m;
    if (!GetMessage(&m)) {
      quit = true;
      quit_code = static_cast<int>(m.wparam);
      box.answer = box.buttons.escape_id;
      break;
    }
    // May run a handler that opens another box; that box's loop then finishes before this one
    // checks its answer.
    DispatchMessage(m);
    // The dispatch may have destroyed the window. That counts as escape unless a button was
    // already chosen, and the null handle keeps the teardown below from touching it.
    if (!IsPlatformWindow(window)) {
      if (box.answer == 0) box.answer = box.buttons.escape_id;
      window = nullptr;
    }
  }
  std::erase(g_open_boxes, opened);
  {
    std::lock_guard<std::mutex> lock(g_snapshot_lock);
    // Another box may have painted since; its snapshot is left in place.
    if (g_snapshot_box == &box) g_snapshot_box = nullptr;
  }
  if (box.surface) DestroyPresentSurface(box.surface);
  if (window) {
    SetWindowUserData(window, nullptr);
    DestroyPlatformWindow(window);
  }
  if (owner && IsPlatformWindow(owner) && IsWindowVisible(owner)) RaiseWindow(owner);
  // Passes the quit on to the next loop out, so nested boxes end one after another and the
  // outermost loop still receives it.
  if (quit) PostQuitMessage(quit_code);
  return box.answer;
}

void CloseEngineMessageBoxes() {
  // Posted, not sent, so no box closes while the list is being walked. An inner loop also delivers
  // the outer boxes' messages; their loops end once the inner one returns.
  for (WindowHandle box : g_open_boxes) PostMessage(box, WM_CLOSE, 0, 0);
}

bool SnapshotEngineMessageBox(std::vector<uint32_t>* pixels, int* width, int* height) {
  std::lock_guard<std::mutex> lock(g_snapshot_lock);
  if (!g_snapshot_box) return false;
  *pixels = g_snapshot.pixels;
  *width = g_snapshot.width;
  *height = g_snapshot.height;
  return true;
}
