/*
 * Supplies storage for g_file_system, initially archives only, when
 * ENGINE_FS_OWN_FILE_SYSTEM_GLOBAL is defined.
 */
#include "fs/file_system_config.h"

#ifdef ENGINE_FS_OWN_FILE_SYSTEM_GLOBAL
int g_file_system = 1;
#endif
