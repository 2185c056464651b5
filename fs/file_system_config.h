// [General] FileSystem as the file layer sees it: bit 0 archives, bit 1 loose files.
#pragma once

#include "core/config.h"
