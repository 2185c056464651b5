// The program from start to exit: configuration, windows, subsystems, the message loop.
#pragma once

int EngineMain(int argc, char** argv);
