#include "shell/engine_main.h"

// Start-up is being built; until then the program only starts and ends.
int EngineMain(int, char**) { return 0; }
