/*
 * Holds the settings as plain globals and moves them between memory and ini files through two
 * tables that pair a section and key with a global's address. SetConfigDefaults lays the base, and
 * each ReadConfig call puts one file over the values already there, so when several files are
 * read, a key takes its value from the last one that has it. WriteConfig does not use the tables:
 * it names its keys itself and takes full screen from the live window state, not from the setting
 * that was read.
 */
#include "core/config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/report_error.h"
#include "platform/encoding.h"
#include "platform/ini.h"

char g_company[260];
char g_product[260];
int g_inheritance = 1;
int g_debug_mode = 0;
int g_error = 1;
int g_multi_instance = 0;
char g_title[256];
int g_file_system = 1;
int g_resize = 0;
int g_restore_bounds = 1;
int g_window_left = 0;
int g_window_top = 0;
int g_window_width = 0;
int g_window_height = 0;
int g_screen_width = 1280;
int g_screen_height = 720;
int g_screen_depth = 24;
int g_full_screen = 0;
int g_fixed_aspect_ratio = 1;
int g_smoothing = 1;
int g_mmx = 1;
int g_multithreading = 1;
int g_direct3d = 1;
int g_direct_sound = 1;
int g_direct_music = 0;
int g_direct_input = 0;
int g_net = 0;
int g_cd = 0;
int g_global_focus = 1;
int g_global_sound = 1;
int g_confirmation = 1;
char g_script_load[260];
int g_program_size = 0;
int g_stack_size = 262144;
int g_heap_size = 8388608;

char g_exe_dir[260];
char g_config_path[260];
char g_script_dir[260];

WindowHandle g_frame_hwnd = nullptr;
std::atomic<int> g_full_screen_state{0};
std::atomic<int> g_app_active{1};
std::atomic<int> g_input_enabled{1};

namespace {

// default_value takes effect only where keep_load_value is false: SetConfigDefaults passes over
// the other rows, and ReadConfig falls back on the global itself.
struct IntKey {
  const char* section;
  const char* key;
  int* global;
  int default_value;
  bool keep_load_value;  // default is whatever the global held at load
};
// size is the whole buffer including the terminator. The table takes it with sizeof, which works
// only while the globals are arrays and not pointers.
struct StringKey {
  const char* section;
  const char* key;
  char* global;
  unsigned size;
};

// Read order: section by section, top to bottom, as the files document it.
const IntKey kIntKeys[] = {
    {"General", "Inheritance", &g_inheritance, 1, false},
    {"General", "DebugMode", &g_debug_mode, 0, false},
    {"General", "Error", &g_error, 1, false},
    {"General", "MultiInstance", &g_multi_instance, 0, false},
    {"General", "FileSystem", &g_file_system, 1, true},
    {"Window", "Resize", &g_resize, 0, false},
    {"Window", "RestoreBounds", &g_restore_bounds, 1, true},
    {"Window", "WindowLeft", &g_window_left, 0, true},
    {"Window", "WindowTop", &g_window_top, 0, true},
    {"Window", "WindowWidth", &g_window_width, 0, true},
    {"Window", "WindowHeight", &g_window_height, 0, true},
    {"Screen", "Width", &g_screen_width, 1280, false},
    {"Screen", "Height", &g_screen_height, 720, false},
    {"Screen", "Depth", &g_screen_depth, 24, false},
    {"Screen", "FullScreen", &g_full_screen, 0, false},
    {"Screen", "FixedAspectRatio", &g_fixed_aspect_ratio, 1, false},
    {"Screen", "Smoothing", &g_smoothing, 1, false},
    {"System", "MMX", &g_mmx, 1, false},
    {"System", "MultiThreading", &g_multithreading, 1, false},
    {"System", "Direct3D", &g_direct3d, 1, false},
    {"System", "DirectSound", &g_direct_sound, 1, false},
    {"System", "DirectMusic", &g_direct_music, 0, false},
    {"System", "DirectInput", &g_direct_input, 0, false},
    {"System", "Net", &g_net, 0, false},
    {"Drive", "CD", &g_cd, 0, false},
    {"Option", "GlobalFocus", &g_global_focus, 1, false},
    {"Option", "GlobalSound", &g_global_sound, 1, false},
    {"Option", "Confirmation", &g_confirmation, 1, false},
    {"Script", "ProgramSize", &g_program_size, 0, false},
    {"Script", "StackSize", &g_stack_size, 262144, false},
    {"Script", "HeapSize", &g_heap_size, 8388608, false},
};

const StringKey kStringKeys[] = {
    {"General", "Company", g_company, sizeof g_company},
    {"General", "Product", g_product, sizeof g_product},
    {"General", "Title", g_title, sizeof g_title},
    {"Script", "Load", g_script_load, sizeof g_script_load},
};

}  // namespace

void SetConfigDefaults() {
  for (const IntKey& k : kIntKeys)
    if (!k.keep_load_value) *k.global = k.default_value;
  for (const StringKey& k : kStringKeys) k.global[0] = 0;
}

int ReadConfig(const char* path) {
  for (const StringKey& k : kStringKeys) {
    // The default is copied out first because k.global is also the buffer that receives the
    // result. 260 bytes hold the longest global in the table; a larger one would need a larger
    // copy.
    char current[260];
    std::snprintf(current, sizeof current, "%s", k.global);
    IniGetStringHost(k.section, k.key, current, k.global, k.size, path);
  }
  for (const IntKey& k : kIntKeys) *k.global = IniGetIntHost(k.section, k.key, *k.global, path);
  // Only the low two bits choose a source, so a value without either of them, such as 0 or 4,
  // becomes 3 (both), while 1 and 2 stay as read.
  if ((g_file_system & 3) == 0) g_file_system = 3;
  return 1;
}

namespace {

// The write-back happens as the game ends, where no caller looks at a result: a key that did not
// reach the file is said once, with the system's reason.
bool WriteKey(const char* section, const char* key, const char* value, const char* path, bool* said) {
  // Cleared so that an error left by some earlier call is not given as the reason; if it is still
  // 0 after the failure, the notice leaves the reason out.
  errno = 0;
  if (IniWriteStringHost(section, key, value, path ? path : "")) return true;
  if (!*said) {
    // Saved before the message is built, since the conversion and the string allocations may
    // change errno.
    const int error = errno;
    const std::string line = "The settings file " + Utf8ToSjis(path ? path : "") + " could not be written" +
                             (error ? std::string(" (") + std::strerror(error) + ")" : std::string()) +
                             ": the window's mode and place are not kept for the next start.";
    ReportNotice(line.c_str());
    *said = true;
  }
  return false;
}

}  // namespace

int WriteConfig(const char* path, bool window_bounds) {
  // Shared by all the WriteKey calls below: the first failure sets it, the later keys are still
  // tried without another notice, and it decides the result.
  bool said = false;
  WriteKey("Screen", "FullScreen", g_full_screen_state ? "1" : "0", path, &said);
  if (!window_bounds) return said ? 0 : 1;
  const struct {
    const char* key;
    int value;
  } bounds[] = {{"WindowLeft", g_window_left},
                {"WindowTop", g_window_top},
                {"WindowWidth", g_window_width},
                {"WindowHeight", g_window_height}};
  for (const auto& b : bounds) {
    char text[16];
    // With g_restore_bounds at 0 the bounds are written as zeros, so a width of 800 is stored as
    // 0. The longest int, -2147483648, takes 12 bytes with its terminator and fits.
    std::snprintf(text, sizeof text, "%d", g_restore_bounds ? b.value : 0);
    WriteKey("Window", b.key, text, path, &said);
  }
  return said ? 0 : 1;
}
