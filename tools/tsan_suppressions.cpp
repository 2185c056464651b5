// Linked into every program of a ThreadSanitizer build (ENGINE_TSAN): the reports it cannot get
// right. libgomp, the OpenMP runtime behind FluidSynth, is not built for it, so the memory it
// hands between its own threads looks like races. The interpreter's loads and stores of script
// memory (Rd32, Wr32, Rd16, Wr16) race whenever scripts share words between their threads, which
// is the scripts' own affair; but the same lines would hide an engine thread that touches script
// memory unsynchronised while a script runs. ENGINE_TSAN_SCRIPT_MEMORY=1 keeps those reports: in
// a test with one script thread, every one left is the engine's.
extern "C" char** environ;

namespace {

// Read while the sanitizer starts, before it can watch memory or serve getenv: no instrumented
// access, no library call.
__attribute__((no_sanitize("thread"))) bool ScriptMemoryReported() {
  static const char kName[] = "ENGINE_TSAN_SCRIPT_MEMORY=1";
  for (char** e = environ; e && *e; e++) {
    const char* v = *e;
    int i = 0;
    while (kName[i] && v[i] == kName[i]) i++;
    if (!kName[i] && !v[i]) return true;
  }
  return false;
}

}  // namespace

extern "C" __attribute__((no_sanitize("thread"))) const char* __tsan_default_suppressions() {
  if (ScriptMemoryReported()) return "called_from_lib:libgomp.so.1\n";
  return "called_from_lib:libgomp.so.1\nrace:Rd32\nrace:Wr32\nrace:Rd16\nrace:Wr16\n";
}
