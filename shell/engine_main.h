// The program from start to exit: configuration, windows, subsystems, the message loop.
#pragma once

int EngineMain(int argc, char** argv);

// The engine from its windows to the end of its message loop, for the configuration already set
// and g_exe_dir, g_script_dir and g_script_load: the program and `scriptc --run` both run their
// start script through it, so a script meets the same services under both. With single_instance
// a windowed run takes the single-instance lock (the caller gives it up with
// ReleaseInstanceLock) or, when another instance holds it, raises that one and ends at once.
// Returns the exit status: the headless run's status, else the message loop's code.
struct EngineRun {
  bool ran = false;       // the frame window was made and the message loop ran
  bool headless = false;  // without a display
};
int RunEngine(bool single_instance, EngineRun* run);
