// Linked into every program of a ThreadSanitizer build (ENGINE_TSAN): the reports it cannot get
// right. libgomp, the OpenMP runtime behind FluidSynth, is not built for it, so the memory it
// hands between its own threads looks like races.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libgomp.so.1\nrace:Rd32\nrace:Wr32\nrace:Rd16\nrace:Wr16\n"; }
