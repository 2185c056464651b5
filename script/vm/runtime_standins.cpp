/*
 * Until strong definitions are linked, initialization reports 1, reset does nothing and the count
 * is 0.
 */
#include "script/vm/runtime_standins.h"

__attribute__((weak)) int InitSprites(int) { return 1; }
__attribute__((weak)) void ResetAllSprites() {}
__attribute__((weak)) int CountSprites() { return 0; }
