// The configuration globals: one per key of the configuration files, plus the start-up paths and
// the few flags of the frame window that every subsystem reads.
#pragma once

#include <atomic>

#include "platform/window.h"

// [General]
extern char g_company[260];
extern char g_product[260];
extern int g_inheritance;
extern int g_debug_mode;
extern int g_error;
extern int g_multi_instance;
extern char g_title[256];
extern int g_file_system;  // bit 1 loose files, bit 0 archives
// [Window]
extern int g_resize;
extern int g_restore_bounds;
extern int g_window_left;
extern int g_window_top;
extern int g_window_width;
extern int g_window_height;
// [Screen]
extern int g_screen_width;
extern int g_screen_height;
extern int g_screen_depth;
extern int g_full_screen;
extern int g_fixed_aspect_ratio;
extern int g_smoothing;
// [System]
extern int g_mmx;
extern int g_multithreading;
extern int g_direct3d;
extern int g_direct_sound;
extern int g_direct_music;
extern int g_direct_input;
extern int g_net;
// [Drive]
extern int g_cd;
// [Option]
extern int g_global_focus;
extern int g_global_sound;
extern int g_confirmation;
// [Script]
extern char g_script_load[260];  // after start-up: the start script's file name
extern int g_program_size;
extern int g_stack_size;
extern int g_heap_size;

// Start-up paths. The executable's folder and the configuration file are host paths (UTF-8, '/'),
// used as they are: a game unpacked into a folder whose name has no Shift_JIS form still starts.
extern char g_exe_dir[260];      // the executable's folder with its trailing '/'
extern char g_config_path[260];  // the file the search chose last; ini_* default and write-back target
// A Shift_JIS engine path, relative to the executable's folder (either separator is accepted).
extern char g_script_dir[260];  // folder of the start script with its trailing '\', or empty

// Frame window state shared with the other subsystems.
extern WindowHandle g_frame_hwnd;
// Written on the UI thread (and the full-screen state by the presenters' switches), read by
// script threads without a lock: atomic words.
extern std::atomic<int> g_full_screen_state;  // 1 while in full screen
extern std::atomic<int> g_app_active;         // the program runs unpaused (changed only by SetSystemActive)
extern std::atomic<int> g_input_enabled;      // active application and no close question up

// Stores the defaults of every key (the window bounds, RestoreBounds and FileSystem keep the values
// they had at load time).
void SetConfigDefaults();
// Reads every key of one file (a host path) with the current values as defaults. Returns 1.
int ReadConfig(const char* path);
// Writes back [Screen] FullScreen and the four [Window] bounds, nothing else. Returns 1; 0 when a
// key could not be written, which is also said on stderr (and in the Debug Output).
int WriteConfig(const char* path, bool window_bounds = true);
