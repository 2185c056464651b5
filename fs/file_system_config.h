// [General] FileSystem as the file layer sees it: bit 0 archives, bit 1 loose files.
#pragma once

#if __has_include("core/config.h")
#include "core/config.h"
#else
// Stand-in until the shell's configuration lands (defined in fs/file_system_config.cpp).
extern int g_file_system;
#define ENGINE_FS_OWN_FILE_SYSTEM_GLOBAL 1
#endif
