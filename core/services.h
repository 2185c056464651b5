// Small services the whole engine shares: the engine clock and frame counter, the processor probe,
// desktop services, file tests, special folders and the plug-in library slots.
#pragma once

#include <cstdint>

#include "platform/window.h"
#include "core/report_error.h"

// Engine clock: milliseconds of uptime minus every paused span. Safe from any thread.
int InitTimer();
int TermTimer();
uint32_t GetCount();
// Pauses nest: PauseCount(1) deepens, PauseCount(0) undoes one (0 when nothing is paused).
int PauseCount(int flag);
// Frames per second over one-second windows; the call that closes a window is not counted.
int CountFrames();

// Processor probe; the first call does the work.
int ProbeCpu();
int GetCpuVendor();  // 0 other, 1 GenuineIntel, 2 AuthenticAMD, 3 CyrixInstead, 4 CentaurHauls, 5 RiseRiseRise
uint32_t* GetCpuFeatures(uint32_t out[4]);  // EAX, EBX, ECX, EDX of leaf 1
// Time-stamp ticks over one second (blocks for that second), saturated at 0xFFFFFFFF; 0 without TSC.
uint32_t MeasureCpuClock();
bool CpuHasMmx();

// Desktop services.
// Sets the desktop wallpaper when the desktop offers a way; 1 when a change was requested, 0 when
// nothing was changed.
int SetWallpaper(const char* file, int style);
// Asks the desktop not to sleep (system) or blank the screen (display). 1 when it was arranged.
int KeepAwake(int system, int display);

// 1 when anything matches the path (wildcards allowed, folders count); 0 for null.
int FileExists(const char* path);
// Folder ids as the classic shell numbers them.
enum : int {
  CSIDL_DESKTOPDIRECTORY = 0x10,
  CSIDL_PERSONAL = 0x05,
  CSIDL_MYMUSIC = 0x0D,
  CSIDL_MYVIDEO = 0x0E,
  CSIDL_DESKTOP_FOLDER = 0x00,
  CSIDL_APPDATA = 0x1A,
  CSIDL_LOCAL_APPDATA = 0x1C,
  CSIDL_PROFILE = 0x28,
  CSIDL_MYPICTURES = 0x27,
};
// Fills out (at least 260 bytes) with the folder's Shift_JIS path; 1/0.
int GetSpecialFolderPath(WindowHandle window, int folder_id, char* out);
// The Windows folder and the system folder of the script builtins. There are none here: they are
// folders of the engine's own under the user's data folder ("engine/Windows" and its "System32"),
// made when missing. Same contract as GetSpecialFolderPath (no trailing separator).
int GetWindowsFolderPath(char* out);
int GetSystemFolderPath(char* out);

// 256 plug-in library slots.
int LoadDll(const char* file_name);  // slot 0..255, or -1
int FreeDll(int slot);               // 1/0
void* GetDllProc(int slot, const char* name);
int FreeAllDlls();
int ResetDlls();
