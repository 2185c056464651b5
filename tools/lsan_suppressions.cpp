// Linked into every program of a sanitizer build (ENGINE_SANITIZE, ENGINE_LIBFUZZER): leaks that
// leak checking finds inside other libraries, none of them reachable from the engine's own code.
// The sanitizers unwind allocations by frame pointers, which these libraries do not keep, so a
// report names only the library: each entry names the library, and its comment the call in it.
extern "C" const char* __lsan_default_suppressions() {
  return
      // fontconfig's configuration, parsed once per process on the first font lookup
      // (FcInitLoadConfigAndFonts through expat), keeps blocks its own clean-up never frees.
      "leak:libfontconfig.so\n"
      // SDL's video start connects to the session bus; the bus library's read buffer of that
      // shared connection is never given back, and SDL_Quit leaves the connection open.
      "leak:libdbus-1.so\n"
      // FluidSynth's SoundFont parser (fluid_synth_sfload) loses a block when it refuses a broken
      // file; the engine loads its SoundFont once, when MIDI starts.
      "leak:libfluidsynth.so\n";
}

// The count of suppressed leaks would be printed at exit, after the output that tests compare.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
