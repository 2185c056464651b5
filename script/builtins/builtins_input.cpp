// Handlers of the input, cursor, counter and clock builtins.
#include <algorithm>
#include <cstring>

#include "core/config.h"
#include "core/frame_state.h"
#include "core/requests.h"
#include "core/services.h"
#include "graphics/display/presenter.h"
#include "platform/arena.h"
#include "platform/clock.h"
#include "script/builtins/builtins_args.h"
#include "script/builtins/builtins_input.h"
#include "script/vm/context.h"
#include "script/vm/vm_state.h"

using namespace builtin_args;

// 0 or 1; bi_cur_set refuses other values.
int g_cursor = 1;
// Each entry is the clock value at which its counter reads 0, not the count itself.
uint32_t g_counters[256] = {};
// One row per script thread slot, as of that thread's last bi_getpoint: three press counts, three
// double-click counts, then the wheel total.
int32_t g_point_snapshots[32][7] = {};

namespace {

// Without a running context, or with a slot outside 0..31, row 0 is used, so the index always fits
// g_point_snapshots.
int Slot() {
  const int slot = g_current_context ? g_current_context->slot : 0;
  return slot >= 0 && slot < 32 ? slot : 0;
}

// Page position -> client position of the window that shows the page (and that window).
WindowHandle PageToClient(int64_t x, int64_t y, PlatformPoint* out) {
  // In the view window, page and client positions are the same, so nothing is scaled.
  if (g_view_hwnd) {
    *out = PlatformPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)};
    return g_view_hwnd;
  }
  const Viewport v = g_viewport;
  // Without a picture (empty viewport or page) positions pass unscaled.
  if (v.width > 0 && v.height > 0 && g_screen_width > 0 && g_screen_height > 0) {
    // Multiplied before dividing, in 64 bits, to keep precision without overflow. With a viewport
    // 1280 wide at x 100 and a page 640 wide, page x 320 becomes 1280 * 320 / 640 + 100 = 740.
    x = v.width * x / g_screen_width + v.x;
    y = v.height * y / g_screen_height + v.y;
  }
  *out = PlatformPoint{static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)),
                       static_cast<int32_t>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX))};
  return g_frame_hwnd;
}

// Cursor position in page coordinates; false when there is no cursor to read.
bool CursorInPage(int32_t* x, int32_t* y) {
  PlatformPoint p{0, 0};
  if (!GetCursorScreenPos(&p)) return false;
  if (g_view_hwnd) {
    if (!ScreenToClient(g_view_hwnd, &p)) return false;
    *x = p.x;
    *y = p.y;
    return true;
  }
  if (!g_frame_hwnd || !ScreenToClient(g_frame_hwnd, &p)) return false;
  const Viewport v = g_viewport;
  // The reverse of PageToClient: the offset comes off before the scaling. In the same example
  // client x 740 gives (740 - 100) * 640 / 1280 = 320.
  int64_t cx = p.x - static_cast<int64_t>(v.x), cy = p.y - static_cast<int64_t>(v.y);
  // An empty viewport would divide by zero. Positions outside the picture are not cut to the page.
  if (v.width > 0 && v.height > 0) {
    cx = cx * g_screen_width / v.width;
    cy = cy * g_screen_height / v.height;
  }
  *x = static_cast<int32_t>(std::clamp<int64_t>(cx, INT32_MIN, INT32_MAX));
  *y = static_cast<int32_t>(std::clamp<int64_t>(cy, INT32_MIN, INT32_MAX));
  return true;
}

// Zero-fills n bytes of a record that a read did not fill (null stays untouched).
void ZeroRecord(VmAddr a, uint32_t n) {
  if (uint8_t* p = a ? Mem(a, n) : nullptr) std::memset(p, 0, n);
}

// Sends one request to the frame window. The record travels in wParam or lParam as
// record_in_wparam says, and w takes the other place.
int32_t InputRequest(uint32_t message, WParam w, VmAddr record, uint32_t size, bool record_in_wparam) {
  uint8_t* host = nullptr;
  if (record) {
    // Checked before the input state, so a bad address stops the script even while input is off.
    host = Mem(record, size);
    if (!host) return Fault();
  }
  if (g_input_enabled && g_frame_hwnd) {
    // The reader fills an aligned copy; the script's record may lie at any address.
    alignas(8) uint8_t copy[256] = {};
    // Starting from the script's own bytes means that those the reader leaves alone come back
    // unchanged.
    if (host) std::memcpy(copy, host, std::min<uint32_t>(size, sizeof copy));
    const uintptr_t h = host ? reinterpret_cast<uintptr_t>(copy) : 0;
    LResult r = record_in_wparam ? SendMessage(g_frame_hwnd, message, h, static_cast<LParam>(w))
                                 : SendMessage(g_frame_hwnd, message, w, static_cast<LParam>(h));
    if (host && r != 0) std::memcpy(host, copy, std::min<uint32_t>(size, sizeof copy));
    if (r != 0) return 1;
  }
  // With input off, no window or a refused request, the script finds zeros and not stale input.
  ZeroRecord(record, size);
  return 0;
}

}  // namespace

int32_t bi_getkey(int32_t* args) { return InputRequest(UM_GETKEY, 256, ArgA(args, 0), 256, true); }

int32_t bi_getjoy(int32_t* args) {
  // args[0] is sign-extended, so a negative number stays negative in a 64-bit WParam.
  return InputRequest(UM_GETJOY, static_cast<WParam>(static_cast<intptr_t>(args[0])), ArgA(args, 1), 12, false);
}

int32_t bi_getmouse(int32_t* args) { return InputRequest(UM_GETMOUSE, 0, ArgA(args, 0), 16, false); }

int32_t bi_getpoint(int32_t* args) {
  const VmAddr record = ArgA(args, 0);
  uint8_t* host = nullptr;
  if (record && !(host = Mem(record, 16))) return Fault();
  int32_t now[7];
  for (int i = 0; i < 3; ++i) {
    now[i] = g_mouse_down_count[i];
    now[3 + i] = g_mouse_dblclk_count[i];
  }
  now[6] = g_wheel_total;
  int32_t* snap = g_point_snapshots[Slot()];
  if (host) {
    // Position -1, -1 with no flags is what a script sees when input is off or the cursor can't be
    // read.
    int32_t out[4] = {-1, -1, 0, 0};
    if (g_input_enabled && CursorInPage(&out[0], &out[1])) {
      out[2] = now[6] - snap[6];
      // Bits 0 to 2 are the buttons held now, 16 to 18 those pressed since this thread's last
      // call, 24 to 26 those double-clicked. Button 0 newly pressed and still held gives 0x10001.
      int32_t flags = g_mouse_buttons & 7;
      for (int i = 0; i < 3; ++i) {
        // Comparing counts catches a press that was released again between two calls; several
        // presses still set one flag.
        if (now[i] != snap[i]) flags |= 0x10000 << i;
        if (now[3 + i] != snap[3 + i]) flags |= 0x1000000 << i;
      }
      out[3] = flags;
    } else {
      out[0] = out[1] = -1;
    }
    std::memcpy(host, out, sizeof out);
  }
  // Updated even for a null record or with input off, so bi_getpoint(0) discards what was pending.
  std::memcpy(snap, now, sizeof now);
  return 1;
}

int32_t bi_cur_set(int32_t* args) {
  if (args[0] != 0 && args[0] != 1) return 0;
  g_cursor = args[0];
  // Has the window set its cursor now instead of at the next mouse move.
  if (g_frame_hwnd) PostMessage(g_frame_hwnd, WM_SETCURSOR, 0, HTCLIENT);
  return 1;
}

int32_t bi_cur_clip(int32_t* args) {
  const VmAddr a = ArgA(args, 0);
  RECT r{0, 0, 0, 0};
  if (a && !VmRead(a, &r, sizeof r)) return Fault();
  r = RECT{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, g_screen_width),
           std::min(r.bottom, g_screen_height)};
  // A null record or a rectangle with nothing left inside the page releases the cursor. On a page
  // 640 wide, left 700 and right 800 become 700 and 640, which is empty.
  if (!a || r.right <= r.left || r.bottom <= r.top) {
    ClipCursorToRect(nullptr, nullptr);
    return 1;
  }
  PlatformPoint tl, br;
  WindowHandle w = PageToClient(r.left, r.top, &tl);
  PageToClient(r.right, r.bottom, &br);
  if (w) {
    PlatformRect clip{tl.x, tl.y, br.x, br.y};
    ClipCursorToRect(w, &clip);
  }
  return 1;
}

int32_t bi_cur_setpos(int32_t* args) {
  PlatformPoint p;
  WindowHandle w = PageToClient(args[0], args[1], &p);
  if (w && ClientToScreen(w, &p)) SetCursorScreenPos(p.x, p.y);
  return 1;
}

int32_t bi_getcount(int32_t* args) {
  const uint32_t i = static_cast<uint32_t>(args[0]);
  if (i >= 256) return 0;
  // Unsigned subtraction stays right when the clock wraps past 32 bits.
  return static_cast<int32_t>(GetCount() - g_counters[i]);
}

int32_t bi_setcount(int32_t* args) {
  const uint32_t i = static_cast<uint32_t>(args[0]);
  if (i >= 256) return 0;
  // Setting 500 at clock 10000 stores 9500, so at 10200 the counter reads 700.
  g_counters[i] = GetCount() - static_cast<uint32_t>(args[1]);
  return 1;
}

int32_t bi_gettime(int32_t* args) {
  const VmAddr a = ArgA(args, 0);
  if (!a) return 0;  // nowhere to put it
  LocalTime t{};
  GetLocalTimeNow(&t);
  // The struct is copied to the script byte for byte, so its size is part of what scripts rely on.
  static_assert(sizeof(LocalTime) == 16);
  if (!VmWrite(a, &t, sizeof t)) return Fault();
  return 1;
}

int32_t bi_fps(int32_t*) { return CountFrames(); }

int32_t bi_key_init(int32_t*) {
  KeyRingClear();
  return 1;
}

int32_t bi_key_get(int32_t*) { return KeyRingGet(); }
