// The steps of start-up that read the configuration, split into testable pieces.
#pragma once

#include <string>

// The program's folder (host form, with its trailing '/') and the paths of its configuration files
// beside it fit the start-up path buffers.
bool ProgramFolderFits(const std::string& exe_dir, const std::string& exe_name);

// The three-file search: "<exe_dir><exe_name>.cfg", then "<exe_dir>configure.cfg" while
// Inheritance is set, then the per-user "<documents>/<Company>/<Product>/configure.cfg" while it is
// still set and Company and Product are both given. Leaves g_config_path at the last file chosen.
// exe_dir (with its trailing '/') and exe_name are host names (UTF-8).
void SearchConfiguration(const char* exe_dir, const char* exe_name);
// The settings a run starts from: the defaults, then the search above, then the processor check
// (no MMX row kernels on a processor without them, whatever the files say).
void ReadRunConfiguration(const char* exe_dir, const char* exe_name);
// Splits [Script] Load into g_script_dir and g_script_load (an empty Load gives "<exe_name>\"
// and "main.c"); exe_name is the engine (Shift_JIS) form of the program's name.
void SplitStartScript(const char* exe_name);
