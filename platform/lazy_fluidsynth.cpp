// The FluidSynth functions the MIDI synthesiser calls, opened on first use (see lazy_lib.h). A
// library that cannot be opened makes every call fail (null, or FLUID_FAILED), so MIDI playback is
// refused instead of the engine failing to start.
#include <fluidsynth.h>

#include "platform/lazy_lib.h"

namespace {

// Passed by name to the forwarding macros, which call it when a forwarder first resolves its
// target. Whichever FluidSynth function runs first therefore opens the library for all of them.
void* Fluid() {
  // Tried from left to right: the name with major version 3 comes first, and the unversioned one,
  // which may lead to another version, is used only when that fails. The nullptr ends the search.
  static const char* const kNames[] = {"libfluidsynth.so.3", "libfluidsynth.so", nullptr};
  // Initialised once, also under concurrent first calls. A failure is remembered as null, so
  // installing the library during a run has no effect until the next start.
  static void* const handle = OpenLazyLibrary(kNames);
  return handle;
}

}  // namespace

extern "C" {

// The failure values follow each function's own convention. Constructors give null, so a caller
// that checks new_fluid_settings stops there. Status calls give FLUID_FAILED, which is -1 and so
// cannot be taken for a sound font id from fluid_synth_sfload. The voice count gives 0, so a
// synthesiser that could not be loaded counts as silent and nobody waits for its notes to end.
LAZY_FORWARD(Fluid, fluid_settings_t*, nullptr, new_fluid_settings, (void), ())
LAZY_FORWARD_VOID(Fluid, delete_fluid_settings, (fluid_settings_t * settings), (settings))
LAZY_FORWARD(Fluid, fluid_synth_t*, nullptr, new_fluid_synth, (fluid_settings_t * settings), (settings))
LAZY_FORWARD_VOID(Fluid, delete_fluid_synth, (fluid_synth_t * synth), (synth))
LAZY_FORWARD(Fluid, fluid_log_function_t, nullptr, fluid_set_log_function,
             (int level, fluid_log_function_t fun, void* data), (level, fun, data))
LAZY_FORWARD(Fluid, int, FLUID_FAILED, fluid_settings_setint,
             (fluid_settings_t * settings, const char* name, int value), (settings, name, value))
LAZY_FORWARD(Fluid, int, FLUID_FAILED, fluid_settings_setnum,
             (fluid_settings_t * settings, const char* name, double value), (settings, name, value))
LAZY_FORWARD(Fluid, int, FLUID_FAILED, fluid_synth_all_sounds_off, (fluid_synth_t * synth, int chan), (synth, chan))
LAZY_FORWARD(Fluid, int, FLUID_FAILED, fluid_synth_sysex,
             (fluid_synth_t * synth, const char* data, int len, char* response, int* response_len, int* handled,
              int dryrun),
             (synth, data, len, response, response_len, handled, dryrun))
LAZY_FORWARD(Fluid, int, FLUID_FAILED, fluid_synth_cc, (fluid_synth_t * synth, int chan, int ctrl, int val),
             (synth, chan, ctrl, val))
LAZY_FORWARD(Fluid, int, FLUID_FAILED, fluid_synth_channel_pressure, (fluid_synth_t * synth, int chan, int val),
             (synth, chan, val))
LAZY_FORWARD(Fluid, int, 0, fluid_synth_get_active_voice_count, (fluid_synth_t * synth), (synth))
LAZY_FORWARD(Fluid, int, FLUID_FAILED, fluid_synth_key_pressure, (fluid_synth_t * synth, int chan, int key, int val),
             (synth, chan, key, val))
LAZY_FORWARD(Fluid, int, FLUID_FAILED, fluid_synth_noteoff, (fluid_synth_t * synth, int chan, int key),
             (synth, chan, key))
LAZY_FORWARD(Fluid, int, FLUID_FAILED, fluid_synth_noteon, (fluid_synth_t * synth, int chan, int key, int vel),
             (synth, chan, key, vel))
LAZY_FORWARD(Fluid, int, FLUID_FAILED, fluid_synth_pitch_bend, (fluid_synth_t * synth, int chan, int val),
             (synth, chan, val))
LAZY_FORWARD(Fluid, int, FLUID_FAILED, fluid_synth_program_change, (fluid_synth_t * synth, int chan, int program),
             (synth, chan, program))
LAZY_FORWARD(Fluid, int, FLUID_FAILED, fluid_synth_sfload, (fluid_synth_t * synth, const char* file, int reset),
             (synth, file, reset))
LAZY_FORWARD(Fluid, int, FLUID_FAILED, fluid_synth_write_s16,
             (fluid_synth_t * synth, int len, void* lout, int loff, int lincr, void* rout, int roff, int rincr),
             (synth, len, lout, loff, lincr, rout, roff, rincr))

}  // extern "C"
