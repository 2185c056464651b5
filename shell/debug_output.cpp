#include "shell/debug_output.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "graphics/core/font.h"
#include "platform/present.h"

#include "platform/encoding.h"
#include "platform/keys.h"
#include "script/vm/builtins.h"
#include "shell/config.h"
#include "shell/frame_window.h"

WindowHandle g_debug_hwnd = nullptr;

namespace {

std::mutex g_debug_lock;
std::vector<std::string> g_debug_lines;  // no line limit, as the list box had none

constexpr int kDebugWidth = 396, kDebugHeight = 260, kLineHeight = 14, kMargin = 4;

// Drawing state of the window (UI thread only).
PresentSurface* g_debug_surface = nullptr;
const GlyphProvider* g_debug_glyphs = nullptr;
void* g_debug_font = nullptr;
std::unordered_map<uint32_t, GlyphImage> g_debug_glyph_cache;
std::vector<uint32_t> g_debug_pixels;

const GlyphImage* Glyph(uint32_t code_point) {
  auto it = g_debug_glyph_cache.find(code_point);
  if (it != g_debug_glyph_cache.end()) return &it->second;
  GlyphImage g;
  if (!g_debug_glyphs->render(g_debug_font, code_point, &g)) g = GlyphImage{};
  return &g_debug_glyph_cache.emplace(code_point, std::move(g)).first->second;
}

void DrawLine(const std::string& sjis, int top) {
  int pen = kMargin;
  int baseline = top + g_debug_glyphs->ascent(g_debug_font);
  for (size_t i = 0; i < sjis.size() && pen < kDebugWidth;) {
    uint8_t c = static_cast<uint8_t>(sjis[i]);
    uint16_t code = c;
    if (IsSjisLeadByte(c) && i + 1 < sjis.size()) {
      code = static_cast<uint16_t>(c << 8 | static_cast<uint8_t>(sjis[i + 1]));
      i += 2;
    } else {
      i += 1;
    }
    uint32_t cp = SjisCharToUnicode(code);
    const GlyphImage* g = Glyph(cp ? cp : '?');
    for (int y = 0; y < g->height; y++) {
      int py = baseline + g->top + y;
      if (py < 0 || py >= kDebugHeight) continue;
      for (int x = 0; x < g->width; x++) {
        int px = pen + g->left + x;
        if (px >= 0 && px < kDebugWidth && g->pixels[static_cast<size_t>(y) * g->width + x])
          g_debug_pixels[static_cast<size_t>(py) * kDebugWidth + px] = 0x000000;
      }
    }
    pen += g->advance;
  }
}

// Shows the newest lines that fit, oldest at the top.
void PaintDebugDialog() {
  if (!g_debug_hwnd || !IsUiThread() || PlatformIsHeadless() || !IsWindowVisible(g_debug_hwnd)) return;
  if (!g_debug_surface) g_debug_surface = CreatePresentSurface(g_debug_hwnd, kDebugWidth, kDebugHeight);
  if (!g_debug_glyphs) {
    g_debug_glyphs = GetFreeTypeGlyphProvider();
    g_debug_font = g_debug_glyphs ? g_debug_glyphs->open("MS PGothic", 12, 400, false, 0) : nullptr;
  }
  if (!g_debug_surface || !g_debug_font) return;
  g_debug_pixels.assign(static_cast<size_t>(kDebugWidth) * kDebugHeight, 0xFFFFFF);
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(g_debug_lock);
    size_t rows = (kDebugHeight - 2 * kMargin) / kLineHeight;
    size_t first = g_debug_lines.size() > rows ? g_debug_lines.size() - rows : 0;
    lines.assign(g_debug_lines.begin() + static_cast<std::ptrdiff_t>(first), g_debug_lines.end());
  }
  for (size_t i = 0; i < lines.size(); i++) DrawLine(lines[i], kMargin + static_cast<int>(i) * kLineHeight);
  PlatformRect all{0, 0, kDebugWidth, kDebugHeight};
  UploadPresentRect(g_debug_surface, g_debug_pixels.data(), kDebugWidth * 4, all);
  PlatformRect client{};
  if (!GetWindowClientRect(g_debug_hwnd, &client)) client = all;
  PresentSurfaceTo(g_debug_surface, client, true);
}

LResult DebugDialogProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case WM_CLOSE:
      ShowPlatformWindow(window, false);
      return 1;
    case WM_PAINT:
      PaintDebugDialog();
      return 0;
    case WM_SIZE:
      PaintDebugDialog();
      return 0;
    case WM_DESTROY:
      if (window == g_debug_hwnd) {
        if (g_debug_surface) DestroyPresentSurface(g_debug_surface);
        g_debug_surface = nullptr;
        if (g_debug_font) g_debug_glyphs->close(g_debug_font);
        g_debug_font = nullptr;
        g_debug_glyphs = nullptr;
        g_debug_glyph_cache.clear();
        g_debug_hwnd = nullptr;
        if (g_log_line_sink == AddDebugLine) g_log_line_sink = nullptr;
        if (g_log_clear_sink == ClearDebugLines) g_log_clear_sink = nullptr;
      }
      return 0;
    case UM_LOG_LINE:
      AddDebugLine(reinterpret_cast<const char*>(lparam));
      return 1;
    case WM_KEYDOWN:
      // F8 toggles the dialog also while it has the focus.
      if (wparam == VK_F8 && g_frame_hwnd) SendMessage(g_frame_hwnd, WM_KEYDOWN, wparam, lparam);
      return 0;
    default:
      return DefWindowProc(window, message, wparam, lparam);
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
  info.client_width = 396;
  info.client_height = 260;
  info.proc = DebugDialogProc;
  g_debug_hwnd = CreatePlatformWindow(info);
  if (!g_debug_hwnd) return 0;
  // log_out and log_clear write here from now on (and the lines still reach stdout).
  g_log_line_sink = AddDebugLine;
  g_log_clear_sink = ClearDebugLines;
  return 1;
}

void ToggleDebugDialog() {
  if (!g_debug_hwnd) return;
  ShowPlatformWindow(g_debug_hwnd, !IsWindowVisible(g_debug_hwnd));
  PaintDebugDialog();
}

void DestroyDebugDialog() {
  if (g_debug_hwnd && IsPlatformWindow(g_debug_hwnd)) DestroyPlatformWindow(g_debug_hwnd);
  g_debug_hwnd = nullptr;
}

void AddDebugLine(const char* text) {
  if (!text) text = "";
  {
    std::lock_guard<std::mutex> lock(g_debug_lock);
    g_debug_lines.emplace_back(text);
  }
  // Lines also go to stdout, so headless runs and terminals see them.
  std::string utf8 = SjisToUtf8(text);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  PaintDebugDialog();
}

void ClearDebugLines() {
  {
    std::lock_guard<std::mutex> lock(g_debug_lock);
    g_debug_lines.clear();
  }
  PaintDebugDialog();
}

int GetDebugLineCount() {
  std::lock_guard<std::mutex> lock(g_debug_lock);
  return static_cast<int>(g_debug_lines.size());
}

std::vector<std::string> CopyDebugLines() {
  std::lock_guard<std::mutex> lock(g_debug_lock);
  return g_debug_lines;
}
