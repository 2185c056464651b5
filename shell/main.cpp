// The executable: everything happens in the engine library.
#include "shell/engine_main.h"

int main(int argc, char** argv) { return EngineMain(argc, argv); }
