// Handlers of the media request builtins (each sends one request to the frame window and returns
// its result as it is) and of the input, cursor, counter and clock builtins.
#include <algorithm>
#include <cstring>

#include "script/builtins/builtins_media.h"
#include "graphics/display/presenter.h"
#include "platform/arena.h"
#include "platform/clock.h"
#include "script/builtins/builtins_args.h"
#include "script/vm/context.h"
#include "script/vm/vm_state.h"
#include "core/config.h"
#include "core/frame_state.h"
#include "core/requests.h"
#include "core/services.h"

using namespace builtin_args;

int g_cursor = 1;
uint32_t g_counters[256] = {};
int32_t g_point_snapshots[32][7] = {};

namespace {

// How one request parameter is made from the arguments.
enum ParamKind : uint8_t {
  kZero,    // 0
  kValue,   // the argument as it is
  kString,  // host address of the string the argument names (0 stays 0)
  kRecord,  // host address of a record of `size` bytes (0 stays 0)
};

struct Param {
  ParamKind kind;
  uint8_t arg;
  uint16_t size;
};

constexpr Param Z{kZero, 0, 0};
constexpr Param V(int arg) { return Param{kValue, static_cast<uint8_t>(arg), 0}; }
constexpr Param S(int arg) { return Param{kString, static_cast<uint8_t>(arg), 0}; }
constexpr Param R(int arg, int size) { return Param{kRecord, static_cast<uint8_t>(arg), static_cast<uint16_t>(size)}; }

// Records travel through an aligned copy: the serving side reads them as int32_t fields, and a
// script may place them at any address.
struct Bounce {
  alignas(8) uint8_t bytes[256];
  uint8_t* script = nullptr;
  uint32_t size = 0;
};

bool Resolve(const Param& p, const int32_t* args, uintptr_t* out, Bounce* bounce) {
  switch (p.kind) {
    case kZero:
      *out = 0;
      return true;
    case kValue:
      *out = static_cast<uintptr_t>(static_cast<intptr_t>(args[p.arg]));
      return true;
    case kString:
    case kRecord: {
      const VmAddr a = ArgA(args, p.arg);
      if (a == 0) {
        *out = 0;
        return true;
      }
      if (p.kind == kString) {
        const char* host = Str(a);
        if (!host) return false;
        *out = reinterpret_cast<uintptr_t>(host);
        return true;
      }
      uint8_t* host = Mem(a, p.size);
      if (!host || p.size > sizeof bounce->bytes) return false;
      std::memcpy(bounce->bytes, host, p.size);
      bounce->script = host;
      bounce->size = p.size;
      *out = reinterpret_cast<uintptr_t>(bounce->bytes);
      return true;
    }
  }
  return false;
}

int32_t Request(uint32_t message, Param w, Param l, const int32_t* args) {
  uintptr_t wp = 0, lp = 0;
  Bounce wb, lb;
  if (!Resolve(w, args, &wp, &wb) || !Resolve(l, args, &lp, &lb)) return Fault();
  if (!g_frame_hwnd) return 0;
  const int32_t r = static_cast<int32_t>(SendMessage(g_frame_hwnd, message, wp, static_cast<LParam>(lp)));
  for (const Bounce* b : {&wb, &lb})
    if (b->script) std::memcpy(b->script, b->bytes, b->size);
  return r;
}

// Sizes of the effect parameter records the sound service reads (all fields 32-bit), and of the
// comment text it writes (255 bytes and a NUL): the whole record must lie in script memory.
constexpr int kChorusRecord = 28;
constexpr int kCompressorRecord = 24;
constexpr int kDistortionRecord = 20;
constexpr int kEchoRecord = 20;
constexpr int kFlangerRecord = 28;
constexpr int kGargleRecord = 8;
constexpr int kParamEqRecord = 12;
constexpr int kReverbRecord = 16;
constexpr int kTextBuffer = 256;

int Slot() {
  const int slot = g_current_context ? g_current_context->slot : 0;
  return slot >= 0 && slot < 32 ? slot : 0;
}

// Page position -> client position of the window that shows the page (and that window).
WindowHandle PageToClient(int64_t x, int64_t y, PlatformPoint* out) {
  if (g_view_hwnd) {
    *out = PlatformPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)};
    return g_view_hwnd;
  }
  const Viewport v = g_viewport;
  // Without a picture (empty viewport or page) positions pass unscaled.
  if (v.width > 0 && v.height > 0 && g_screen_width > 0 && g_screen_height > 0) {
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
  int64_t cx = p.x - static_cast<int64_t>(v.x), cy = p.y - static_cast<int64_t>(v.y);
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

int32_t InputRequest(uint32_t message, WParam w, VmAddr record, uint32_t size, bool record_in_wparam) {
  uint8_t* host = nullptr;
  if (record) {
    host = Mem(record, size);
    if (!host) return Fault();
  }
  if (g_input_enabled && g_frame_hwnd) {
    // The reader fills an aligned copy; the script's record may lie at any address.
    alignas(8) uint8_t copy[256] = {};
    if (host) std::memcpy(copy, host, std::min<uint32_t>(size, sizeof copy));
    const uintptr_t h = host ? reinterpret_cast<uintptr_t>(copy) : 0;
    LResult r = record_in_wparam ? SendMessage(g_frame_hwnd, message, h, static_cast<LParam>(w))
                                 : SendMessage(g_frame_hwnd, message, w, static_cast<LParam>(h));
    if (host && r != 0) std::memcpy(host, copy, std::min<uint32_t>(size, sizeof copy));
    if (r != 0) return 1;
  }
  ZeroRecord(record, size);
  return 0;
}

}  // namespace

#define REQUEST_BUILTIN(name, message, w, l) \
  int32_t bi_##name(int32_t* args) { return Request(message, w, l, args); }

REQUEST_BUILTIN(midi_load, UM_MIDI_LOAD, Z, S(0))
REQUEST_BUILTIN(midi_free, UM_MIDI_FREE, Z, Z)
REQUEST_BUILTIN(midi_play, UM_MIDI_PLAY, Z, V(0))
REQUEST_BUILTIN(midi_stop, UM_MIDI_STOP, Z, V(0))
REQUEST_BUILTIN(midi_pause, UM_MIDI_PAUSE, Z, Z)
REQUEST_BUILTIN(midi_replay, UM_MIDI_REPLAY, Z, Z)
REQUEST_BUILTIN(midi_setvol, UM_MIDI_SETVOL, Z, V(0))
REQUEST_BUILTIN(midi_getvol, UM_MIDI_GETVOL, Z, Z)
REQUEST_BUILTIN(midi_isplay, UM_MIDI_ISPLAY, Z, Z)
REQUEST_BUILTIN(midi_getpos, UM_MIDI_GETPOS, Z, Z)
REQUEST_BUILTIN(midi_repeat, UM_MIDI_REPEAT, V(0), Z)
REQUEST_BUILTIN(snd_load, UM_SND_LOAD, V(0), S(1))
REQUEST_BUILTIN(snd_loads, UM_SND_LOADS, V(0), S(1))
REQUEST_BUILTIN(snd_free, UM_SND_FREE, V(0), Z)
REQUEST_BUILTIN(snd_play, UM_SND_PLAY, V(0), V(1))
REQUEST_BUILTIN(snd_stop, UM_SND_STOP, V(0), Z)
REQUEST_BUILTIN(snd_pause, UM_SND_PAUSE, V(0), Z)
REQUEST_BUILTIN(snd_replay, UM_SND_REPLAY, V(0), Z)
REQUEST_BUILTIN(snd_setfreq, UM_SND_SETFREQ, V(0), V(1))
REQUEST_BUILTIN(snd_getfreq, UM_SND_GETFREQ, V(0), Z)
REQUEST_BUILTIN(snd_isplay, UM_SND_ISPLAY, V(0), Z)
REQUEST_BUILTIN(snd_setloop, UM_SND_SETLOOP, V(0), V(1))
REQUEST_BUILTIN(snd_setpos, UM_SND_SETPOS, V(0), V(1))
REQUEST_BUILTIN(snd_getpos, UM_SND_GETPOS, V(0), Z)
REQUEST_BUILTIN(snd_getlen, UM_SND_GETLEN, V(0), Z)
REQUEST_BUILTIN(snd_gettext, UM_SND_GETTEXT, V(0), R(1, kTextBuffer))
REQUEST_BUILTIN(snd_setmargin, UM_SND_SETMARGIN, V(0), Z)
REQUEST_BUILTIN(snd_setchorus, UM_SND_SETCHORUS, V(0), R(1, kChorusRecord))
REQUEST_BUILTIN(snd_setcompressor, UM_SND_SETCOMPRESSOR, V(0), R(1, kCompressorRecord))
REQUEST_BUILTIN(snd_setdistortion, UM_SND_SETDISTORTION, V(0), R(1, kDistortionRecord))
REQUEST_BUILTIN(snd_setecho, UM_SND_SETECHO, V(0), R(1, kEchoRecord))
REQUEST_BUILTIN(snd_setflanger, UM_SND_SETFLANGER, V(0), R(1, kFlangerRecord))
REQUEST_BUILTIN(snd_setgargle, UM_SND_SETGARGLE, V(0), R(1, kGargleRecord))
REQUEST_BUILTIN(snd_setparameq, UM_SND_SETPARAMEQ, V(0), R(1, kParamEqRecord))
REQUEST_BUILTIN(snd_setreverb, UM_SND_SETREVERB, V(0), R(1, kReverbRecord))
REQUEST_BUILTIN(cd_play, UM_CD_PLAY, V(0), V(1))
REQUEST_BUILTIN(cd_stop, UM_CD_STOP, Z, V(0))
REQUEST_BUILTIN(cd_pause, UM_CD_PAUSE, Z, Z)
REQUEST_BUILTIN(cd_replay, UM_CD_REPLAY, Z, Z)
REQUEST_BUILTIN(cd_setvol, UM_CD_SETVOL, Z, V(0))
REQUEST_BUILTIN(cd_getvol, UM_CD_GETVOL, Z, Z)
REQUEST_BUILTIN(cd_isplay, UM_CD_ISPLAY, Z, Z)
REQUEST_BUILTIN(cd_getpos, UM_CD_GETPOS, Z, V(0))
REQUEST_BUILTIN(cd_getlen, UM_CD_GETLEN, V(0), Z)
REQUEST_BUILTIN(cd_repeat, UM_CD_REPEAT, V(0), Z)
REQUEST_BUILTIN(cd_eject, UM_CD_EJECT, Z, Z)
REQUEST_BUILTIN(media_open, UM_MEDIA_OPEN, S(0), Z)
REQUEST_BUILTIN(media_close, UM_MEDIA_CLOSE, Z, Z)
REQUEST_BUILTIN(media_play, UM_MEDIA_PLAY, Z, Z)
REQUEST_BUILTIN(media_stop, UM_MEDIA_STOP, Z, Z)
REQUEST_BUILTIN(media_pause, UM_MEDIA_PAUSE, Z, Z)
REQUEST_BUILTIN(media_replay, UM_MEDIA_REPLAY, Z, Z)
REQUEST_BUILTIN(media_isplay, UM_MEDIA_ISPLAY, Z, Z)
REQUEST_BUILTIN(media_repeat, UM_MEDIA_REPEAT, V(0), Z)
REQUEST_BUILTIN(media_size, UM_MEDIA_SIZE, R(0, 16), Z)
REQUEST_BUILTIN(media_setvol, UM_MEDIA_SETVOL, Z, V(0))
#undef REQUEST_BUILTIN

// Slot -1 names the master setting.
int32_t bi_snd_setvol(int32_t* args) {
  return args[0] == -1 ? Request(UM_SND_SETMASTERVOL, Z, V(1), args) : Request(UM_SND_SETVOL, V(0), V(1), args);
}
int32_t bi_snd_getvol(int32_t* args) {
  return args[0] == -1 ? Request(UM_SND_GETMASTERVOL, Z, Z, args) : Request(UM_SND_GETVOL, V(0), Z, args);
}
int32_t bi_snd_setpan(int32_t* args) {
  return args[0] == -1 ? Request(UM_SND_SETMASTERPAN, Z, V(1), args) : Request(UM_SND_SETPAN, V(0), V(1), args);
}
int32_t bi_snd_getpan(int32_t* args) {
  return args[0] == -1 ? Request(UM_SND_GETMASTERPAN, Z, Z, args) : Request(UM_SND_GETPAN, V(0), Z, args);
}

int32_t bi_getkey(int32_t* args) { return InputRequest(UM_GETKEY, 256, ArgA(args, 0), 256, true); }

int32_t bi_getjoy(int32_t* args) {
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
    int32_t out[4] = {-1, -1, 0, 0};
    if (g_input_enabled && CursorInPage(&out[0], &out[1])) {
      out[2] = now[6] - snap[6];
      int32_t flags = g_mouse_buttons & 7;
      for (int i = 0; i < 3; ++i) {
        if (now[i] != snap[i]) flags |= 0x10000 << i;
        if (now[3 + i] != snap[3 + i]) flags |= 0x1000000 << i;
      }
      out[3] = flags;
    } else {
      out[0] = out[1] = -1;
    }
    std::memcpy(host, out, sizeof out);
  }
  std::memcpy(snap, now, sizeof now);
  return 1;
}

int32_t bi_cur_set(int32_t* args) {
  if (args[0] != 0 && args[0] != 1) return 0;
  g_cursor = args[0];
  SetCursorVisible(g_cursor == 1);
  if (g_frame_hwnd) PostMessage(g_frame_hwnd, WM_SETCURSOR, 0, HTCLIENT);
  return 1;
}

int32_t bi_cur_clip(int32_t* args) {
  const VmAddr a = ArgA(args, 0);
  RECT r{0, 0, 0, 0};
  if (a && !VmRead(a, &r, sizeof r)) return Fault();
  r = RECT{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, g_screen_width), std::min(r.bottom, g_screen_height)};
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
  return static_cast<int32_t>(GetCount() - g_counters[i]);
}

int32_t bi_setcount(int32_t* args) {
  const uint32_t i = static_cast<uint32_t>(args[0]);
  if (i >= 256) return 0;
  g_counters[i] = GetCount() - static_cast<uint32_t>(args[1]);
  return 1;
}

int32_t bi_gettime(int32_t* args) {
  const VmAddr a = ArgA(args, 0);
  if (!a) return 0;  // nowhere to put it
  LocalTime t{};
  GetLocalTimeNow(&t);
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
