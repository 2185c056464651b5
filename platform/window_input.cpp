// OS events to window messages, and the keyboard and mouse state kept from them.
//
// Both backends and the test hook come through TranslatePlatformEvent, so what a window procedure
// sees does not depend on where the event came from. Everything here runs on the UI thread; the
// state that script threads poll (keys, buttons, activation) is kept in atomics.
#include <array>
#include <atomic>
#include <string>

#include "platform/encoding.h"
#include "platform/keys.h"
#include "platform/window_backend.h"

PlatformPoint g_event_cursor{0, 0};

namespace {

std::array<std::atomic<uint8_t>, 256> g_key_state{};
std::atomic<uint32_t> g_buttons_down{0};
std::atomic<bool> g_app_is_active{false};
PlatformWindow* g_capture = nullptr;
PlatformWindow* g_focus = nullptr;  // top-level window with the keyboard focus

constexpr int kWheelDelta = 120;
constexpr uint8_t kKeyDown = 0x80;
constexpr uint8_t kKeyToggled = 0x01;

LParam PackPoint(int x, int y) {
  return static_cast<LParam>(static_cast<uint32_t>(static_cast<uint16_t>(x)) |
                             static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

bool KeyDown(int vk) { return (g_key_state[vk & 0xFF].load(std::memory_order_relaxed) & kKeyDown) != 0; }

void SetKeyDown(int vk, bool down) {
  std::atomic<uint8_t>& k = g_key_state[vk & 0xFF];
  uint8_t v = k.load(std::memory_order_relaxed);
  if (down && !(v & kKeyDown)) v ^= kKeyToggled;  // each new press flips the toggle, as lock keys expect
  v = down ? (v | kKeyDown) : (v & ~kKeyDown);
  k.store(v, std::memory_order_relaxed);
}

// A sided modifier keeps its generic code down while either side is held.
void UpdateGenericModifier(int generic, int left, int right) {
  bool down = KeyDown(left) || KeyDown(right);
  if (down != KeyDown(generic)) SetKeyDown(generic, down);
}

WParam MouseKeyFlags() {
  uint32_t b = g_buttons_down.load(std::memory_order_relaxed);
  WParam f = 0;
  if (b & 1) f |= MK_LBUTTON;
  if (b & 2) f |= MK_RBUTTON;
  if (b & 4) f |= MK_MBUTTON;
  if (KeyDown(VK_SHIFT)) f |= MK_SHIFT;
  if (KeyDown(VK_CONTROL)) f |= MK_CONTROL;
  return f;
}

PlatformWindow* EventWindow(const PlatformEvent& e) {
  PlatformWindow* w = e.window ? LiveWindow(e.window) : nullptr;
  if (w == nullptr && e.window == nullptr) w = LiveWindow(g_focus);
  if (w == nullptr && e.window == nullptr) {
    std::vector<PlatformWindow*> tops = LiveTopLevelWindows();
    if (!tops.empty()) w = tops.front();
  }
  return TopLevelOf(w);
}

// The deepest visible child under a point of w's client area (w itself when none); p becomes the
// point in that window's client coordinates.
PlatformWindow* HitTest(PlatformWindow* w, PlatformPoint* p) {
  for (;;) {
    PlatformWindow* hit = nullptr;
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
      PlatformWindow* c = *it;
      if (!c->alive || !c->visible) continue;
      if (p->x >= c->client_x && p->x < c->client_x + c->width && p->y >= c->client_y &&
          p->y < c->client_y + c->height) {
        hit = c;
        break;
      }
    }
    if (hit == nullptr) return w;
    p->x -= hit->client_x;
    p->y -= hit->client_y;
    w = hit;
  }
}

// Where a mouse message at point (top-level client coordinates) goes, with the point made local.
PlatformWindow* MouseTarget(PlatformWindow* top, PlatformPoint* p) {
  if (PlatformWindow* c = LiveWindow(g_capture)) {
    PlatformWindow* ctop = TopLevelOf(c);
    PlatformPoint o = ClientOriginInTop(c);
    p->x += top->client_x - ctop->client_x - o.x;
    p->y += top->client_y - ctop->client_y - o.y;
    return c;
  }
  return HitTest(top, p);
}

void NoteCursor(PlatformWindow* top, int x, int y) {
  g_event_cursor = PlatformPoint{top->client_x + x, top->client_y + y};
}

void QueueChar(PlatformWindow* top, uint8_t c) { QueueMessage(top, WM_CHAR, c, 1); }

void HandleKey(PlatformWindow* top, const PlatformEvent& e, bool down) {
  int vk = e.vk & 0xFF;
  if (vk == 0) return;
  bool was_down = KeyDown(vk);
  SetKeyDown(vk, down);
  UpdateGenericModifier(VK_SHIFT, VK_LSHIFT, VK_RSHIFT);
  UpdateGenericModifier(VK_CONTROL, VK_LCONTROL, VK_RCONTROL);
  UpdateGenericModifier(VK_MENU, VK_LMENU, VK_RMENU);
  int generic = GenericVirtualKey(vk);
  bool alt = e.alt || KeyDown(VK_MENU);
  bool sys = (alt && !KeyDown(VK_CONTROL)) || generic == VK_MENU || generic == VK_F10;
  // lParam: repeat count 1, context code (Alt) in bit 29, previous state in 30, transition in 31.
  uint32_t lp = 1;
  if (alt) lp |= 1u << 29;
  if (!down || was_down || e.repeat) lp |= 1u << 30;
  if (!down) lp |= 1u << 31;
  uint32_t message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  QueueMessage(top, message, static_cast<WParam>(generic), static_cast<LParam>(lp));
  // Keys that type a control character: text input never reports them.
  if (down && !sys) {
    switch (generic) {
      case VK_RETURN: QueueChar(top, 0x0D); break;
      case VK_BACK: QueueChar(top, 0x08); break;
      case VK_TAB: QueueChar(top, 0x09); break;
      case VK_ESCAPE: QueueChar(top, 0x1B); break;
      default: break;
    }
  }
}

void HandleButton(PlatformWindow* top, const PlatformEvent& e, bool down) {
  if (e.button < 0 || e.button > 2) return;
  static constexpr uint32_t kDown[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
  static constexpr uint32_t kUp[3] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
  static constexpr uint32_t kDbl[3] = {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK};
  static constexpr int kVk[3] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
  uint32_t bit = 1u << e.button;
  // Without a window manager nobody hands the keyboard back once a window that took it closes
  // (another game, a box of another program): a click on ours takes it, as a player expects. The
  // window stays where it is in the stack, so it never covers a box of ours.
  if (down && g_focus == nullptr) ActiveBackend()->take_focus(top);
  if (down) {
    g_buttons_down.fetch_or(bit, std::memory_order_relaxed);
  } else {
    g_buttons_down.fetch_and(~bit, std::memory_order_relaxed);
  }
  SetKeyDown(kVk[e.button], down);
  NoteCursor(top, e.x, e.y);
  PlatformPoint p{e.x, e.y};
  PlatformWindow* target = MouseTarget(top, &p);
  uint32_t message = !down ? kUp[e.button] : (e.clicks >= 2 && e.clicks % 2 == 0) ? kDbl[e.button] : kDown[e.button];
  QueueMessage(target, message, MouseKeyFlags(), PackPoint(p.x, p.y));
}

bool IsMouseButtonKey(int vk) { return vk == VK_LBUTTON || vk == VK_RBUTTON || vk == VK_MBUTTON; }

// Presses and releases made while another window had the keyboard (the close question's box,
// another program) reached us in part or not at all: the keyboard's own state replaces ours, keeping
// the lock toggles. Where the backend cannot tell, ours stands.
void TakeKeyboardState() {
  bool held[256] = {};
  if (!ActiveBackend()->held_keys(held)) return;
  for (int vk = 1; vk < 256; ++vk) {
    if (IsMouseButtonKey(vk) || vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) continue;
    std::atomic<uint8_t>& k = g_key_state[vk];
    uint8_t v = k.load(std::memory_order_relaxed);
    k.store(held[vk] ? (v | kKeyDown) : (v & ~kKeyDown), std::memory_order_relaxed);
  }
  UpdateGenericModifier(VK_SHIFT, VK_LSHIFT, VK_RSHIFT);
  UpdateGenericModifier(VK_CONTROL, VK_LCONTROL, VK_RCONTROL);
  UpdateGenericModifier(VK_MENU, VK_LMENU, VK_RMENU);
}

// The application's activation is news for every window of ours, not only for the one that took
// or lost the keyboard: the frame must hear that the application is active again when the keyboard
// comes back to Debug Output rather than to the frame itself.
void TellActivation(bool active) {
  for (PlatformWindow* w : LiveTopLevelWindows()) QueueMessage(w, WM_ACTIVATEAPP, active ? 1 : 0, 0);
}

void SetFocusWindow(PlatformWindow* top, bool gained) {
  if (gained) {
    TakeKeyboardState();
    bool was_active = g_app_is_active.exchange(true);
    g_focus = top;
    if (!was_active) TellActivation(true);
    QueueMessage(top, WM_ACTIVATE, WA_ACTIVE, 0);
    QueueMessage(top, WM_SETFOCUS, 0, 0);
    return;
  }
  if (g_focus != top && g_focus != nullptr) return;  // another of ours already has it
  g_focus = nullptr;
  QueueMessage(top, WM_ACTIVATE, WA_INACTIVE, 0);
  QueueMessage(top, WM_KILLFOCUS, 0, 0);
  if (g_app_is_active.exchange(false)) TellActivation(false);
  // Releases made while another program has the keyboard never reach us: forget what is held,
  // keep the lock toggles.
  for (auto& k : g_key_state) k.store(k.load(std::memory_order_relaxed) & kKeyToggled, std::memory_order_relaxed);
  g_buttons_down.store(0, std::memory_order_relaxed);
}

}  // namespace

void TranslatePlatformEvent(const PlatformEvent& e) {
  PlatformWindow* top = EventWindow(e);
  if (top == nullptr) return;
  switch (e.kind) {
    case PEV_CLOSE: QueueMessage(top, WM_CLOSE, 0, 0); break;
    case PEV_FOCUS_GAINED: SetFocusWindow(top, true); break;
    case PEV_FOCUS_LOST: SetFocusWindow(top, false); break;
    case PEV_MOVED: ApplyWindowMove(top, e.x, e.y); break;
    case PEV_RESIZED:
      if (e.x >= 0 && e.y >= 0) ApplyWindowSize(top, e.x, e.y);
      break;
    case PEV_MINIMIZED:
      if (!top->minimized) {
        top->minimized = true;
        QueueMessage(top, WM_SIZE, SIZE_MINIMIZED, 0);
      }
      break;
    case PEV_RESTORED:
      if (top->minimized || top->maximized) {
        top->minimized = false;
        top->maximized = false;
        QueueMessage(top, WM_SIZE, SIZE_RESTORED, PackPoint(top->width, top->height));
      }
      break;
    case PEV_MAXIMIZE: QueueMessage(top, WM_SYSCOMMAND, SC_MAXIMIZE, 0); break;
    case PEV_EXPOSED:
      if (!top->paint_queued) {
        top->paint_queued = true;
        QueueMessage(top, WM_PAINT, 0, 0);
      }
      break;
    case PEV_KEY_DOWN: HandleKey(top, e, true); break;
    case PEV_KEY_UP: HandleKey(top, e, false); break;
    case PEV_TEXT:
      if (e.text) {
        for (char c : Utf8ToSjis(e.text)) QueueChar(top, static_cast<uint8_t>(c));
      }
      break;
    case PEV_MOUSE_MOVE: {
      NoteCursor(top, e.x, e.y);
      PlatformPoint p{e.x, e.y};
      PlatformWindow* target = MouseTarget(top, &p);
      if (g_capture == nullptr) {
        QueueMessage(top, WM_SETCURSOR, reinterpret_cast<WParam>(target), HTCLIENT | (WM_MOUSEMOVE << 16));
      }
      QueueMessage(target, WM_MOUSEMOVE, MouseKeyFlags(), PackPoint(p.x, p.y));
      break;
    }
    case PEV_MOUSE_DOWN: HandleButton(top, e, true); break;
    case PEV_MOUSE_UP: HandleButton(top, e, false); break;
    case PEV_WHEEL: {
      // Wheel messages go to the focus window with the cursor in screen coordinates.
      int delta = e.wheel * kWheelDelta;
      if (delta > 32767) delta = 32767;
      if (delta < -32768) delta = -32768;
      WParam wp = MouseKeyFlags() | static_cast<WParam>(static_cast<uint16_t>(static_cast<int16_t>(delta))) << 16;
      QueueMessage(top, WM_MOUSEWHEEL, wp, PackPoint(g_event_cursor.x, g_event_cursor.y));
      break;
    }
  }
}

bool InjectPlatformEvent(const PlatformEvent& event) {
  PlatformEvent copy = event;
  std::string text = event.text ? event.text : "";
  copy.text = event.text ? text.c_str() : nullptr;
  return RunOnUiThread(
             [](void* p) -> LResult {
               TranslatePlatformEvent(*static_cast<PlatformEvent*>(p));
               return 1;
             },
             &copy) != 0;
}

void ResetInputState() {
  for (auto& k : g_key_state) k.store(0, std::memory_order_relaxed);
  g_buttons_down.store(0);
  g_app_is_active.store(false);
  g_capture = nullptr;
  g_focus = nullptr;
  g_event_cursor = PlatformPoint{0, 0};
}

void ForgetWindowInput(PlatformWindow* w) {
  if (g_capture == w) {
    g_capture = nullptr;
    ActiveBackend()->set_capture(TopLevelOf(w), false);
  }
  if (g_focus == w) {
    g_focus = nullptr;
    g_app_is_active.store(false);
  }
}

PlatformWindow* CaptureWindow() { return g_capture; }
void SetCaptureWindow(PlatformWindow* w) { g_capture = w; }

void GetKeyboardStateVk(uint8_t state[256]) {
  if (state == nullptr) return;
  for (int i = 0; i < 256; ++i) state[i] = g_key_state[i].load(std::memory_order_relaxed);
}

bool IsVirtualKeyDown(int vk) { return vk >= 0 && vk < 256 && KeyDown(vk); }

uint32_t GetMouseButtonsDown() { return g_buttons_down.load(std::memory_order_relaxed); }

bool IsApplicationActive() { return g_app_is_active.load(); }
