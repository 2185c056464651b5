// The steps of start-up that read the configuration, split into testable pieces.
#pragma once

// The three-file search: "<exe_dir><exe_name>.cfg", then "<exe_dir>configure.cfg" while
// Inheritance is set, then the per-user "<documents>/<Company>/<Product>/configure.cfg" while it is
// still set and Company and Product are both given. Leaves g_config_path at the last file chosen.
void SearchConfiguration(const char* exe_dir, const char* exe_name);
// The settings a run starts from: the defaults, then the search above, then the processor check
// (no MMX row kernels on a processor without them, whatever the files say).
void ReadRunConfiguration(const char* exe_dir, const char* exe_name);
// Splits [Script] Load into g_script_dir and g_script_load (an empty Load gives "<exe_name>\"
// and "main.c").
void SplitStartScript(const char* exe_name);
