/*
 * Gives scripts access by name to engine settings and to facts about the screen, processor and
 * operating system. Both builtins turn the name into an index with FindSystemVar and pass it to
 * GetSystemVar or SetSystemVar, which switch on it. The index is the only link between the name
 * table and the enum, so the two must keep the same order. An unknown name travels on as -1 and
 * ends in the default case as 0.
 */
#include "script/builtins/system_vars.h"

#include "graphics/blit/blit_request.h"
#include "graphics/sprite/sprite.h"
#include "platform/os_version.h"
#include "platform/window.h"
#include "script/builtins/builtins_args.h"
#include "core/config.h"
#include "core/requests.h"
#include "core/services.h"

// The array's size is fixed by kSystemVarCount, so a list with fewer names would end in null
// pointers that SameName would read through.
const char* const g_system_names[kSystemVarCount] = {
    "fullscreen",   "width",           "height",          "depth",           "cpu_clock",
    "cpu_vender",   "cpu_feature_eax", "cpu_feature_ebx", "cpu_feature_ecx", "cpu_feature_edx",
    "os_platform",  "os_major",        "os_minor",        "os_build",        "global_focus",
    "global_sound", "color_mapping",   "smoothing",       "sp_count",
};

namespace {

enum SystemVar {
  kFullScreen,
  kWidth,
  kHeight,
  kDepth,
  kCpuClock,
  kCpuVender,
  kCpuEax,
  kCpuEbx,
  kCpuEcx,
  kCpuEdx,
  kOsPlatform,
  kOsMajor,
  kOsMinor,
  kOsBuild,
  kGlobalFocus,
  kGlobalSound,
  kColorMapping,
  kSmoothing,
  kSpriteCount,
};

// Names compare without regard to ASCII case ("FullScreen" is "fullscreen").
bool SameName(const char* a, const char* b) {
  for (;; a++, b++) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
    // Both characters are equal here, so one zero means both names ended together.
    if (x == 0) return true;
  }
}

}  // namespace

int FindSystemVar(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < kSystemVarCount; i++)
    if (SameName(name, g_system_names[i])) return i;
  return -1;
}

int GetSystemVar(int index) {
  switch (index) {
    case kFullScreen: return g_full_screen_state;
    case kWidth:
    case kHeight: {
      int w = 0, h = 0;
      GetScreenSize(&w, &h);
      return index == kWidth ? w : h;
    }
    case kDepth: {
      int w = 0, h = 0;
      GetScreenSize(&w, &h);
      // The depth is not measured: it is 32 whenever the screen reports a width, otherwise 0.
      return w > 0 ? 32 : 0;
    }
    case kCpuClock: return static_cast<int>(MeasureCpuClock());
    case kCpuVender: return GetCpuVendor();
    case kCpuEax:
    case kCpuEbx:
    case kCpuEcx:
    case kCpuEdx: {
      uint32_t f[4] = {0, 0, 0, 0};
      GetCpuFeatures(f);
      // Relies on the four register entries being consecutive in the enum: kCpuEcx is 8 and
      // kCpuEax 6, giving f[2].
      return static_cast<int>(f[index - kCpuEax]);
    }
    case kOsPlatform: return GetOsVersion().platform;
    case kOsMajor: return GetOsVersion().major;
    case kOsMinor: return GetOsVersion().minor;
    case kOsBuild: return GetOsVersion().build;
    case kGlobalFocus: return g_global_focus;
    case kGlobalSound: return g_global_sound;
    case kColorMapping: return g_blit_color_mapping;
    case kSmoothing: return g_smoothing;
    case kSpriteCount: return CountSprites();
    default: return 0;
  }
}

// Returns 1 for a value stored here and 0 for a read-only or unknown index.
int SetSystemVar(int index, int value) {
  switch (index) {
    case kFullScreen:
      if (value == g_full_screen_state) return 0;
      if (!g_frame_hwnd) return 0;
      // The new state is not stored here; the frame window receives it in the message and its
      // reply is the result. Asking for the current state returns 0 without sending anything.
      return static_cast<int>(SendMessage(g_frame_hwnd, UM_SETSYSTEM_FULLSCREEN, static_cast<WParam>(value), 0));
    case kGlobalFocus: g_global_focus = value; return 1;
    case kGlobalSound: g_global_sound = value; return 1;
    case kColorMapping: g_blit_color_mapping = value; return 1;
    case kSmoothing: g_smoothing = value; return 1;
    default: return 0;
  }
}

int32_t bi_getsystem(int32_t* args) {
  VmAddr a = builtin_args::ArgA(args, 0);
  // A null name is answered with 0, while a nonzero address that gives no string faults.
  if (!a) return 0;
  const char* name = builtin_args::Str(a);
  if (!name) return builtin_args::Fault();
  // An unknown name also gives 0, so a script cannot tell it from a variable whose value is 0.
  return GetSystemVar(FindSystemVar(name));
}

int32_t bi_setsystem(int32_t* args) {
  VmAddr a = builtin_args::ArgA(args, 0);
  if (!a) return 0;
  const char* name = builtin_args::Str(a);
  if (!name) return builtin_args::Fault();
  return SetSystemVar(FindSystemVar(name), args[1]);
}
