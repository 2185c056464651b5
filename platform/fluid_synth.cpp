// The software synthesizer on libfluidsynth: no audio driver of its own, the mixer pulls frames.
#include <fluidsynth.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/midi_synth.h"

namespace {

void QuietLog(int, const char*, void*) {}

// Owns both handles from construction on; the synth goes first on destruction because it was built
// from the settings.
class FluidSynth final : public MidiSynth {
 public:
  FluidSynth(fluid_settings_t* settings, fluid_synth_t* synth) : settings_(settings), synth_(synth) {}
  ~FluidSynth() override {
    delete_fluid_synth(synth_);
    delete_fluid_settings(settings_);
  }

  void Send(uint8_t status, uint8_t d1, uint8_t d2) override {
    const int ch = status & 0x0F;
    // The high nibble is the message and the low one the channel: 0x93 is a note-on for channel 3.
    // System messages (0xF0 and up) fall through to default and are dropped.
    switch (status & 0xF0) {
      case 0x80: fluid_synth_noteoff(synth_, ch, d1); break;
      case 0x90:
        // By MIDI convention a note-on with velocity 0 is a note-off.
        if (d2) fluid_synth_noteon(synth_, ch, d1, d2);
        else fluid_synth_noteoff(synth_, ch, d1);
        break;
      case 0xA0: fluid_synth_key_pressure(synth_, ch, d1, d2); break;
      case 0xB0: fluid_synth_cc(synth_, ch, d1, d2); break;
      case 0xC0: fluid_synth_program_change(synth_, ch, d1); break;
      case 0xD0: fluid_synth_channel_pressure(synth_, ch, d1); break;
      // Two 7-bit halves, low first: d1 = 0, d2 = 64 gives 8192, the centre position.
      case 0xE0: fluid_synth_pitch_bend(synth_, ch, d1 | d2 << 7); break;
      default: break;
    }
  }

  void SysEx(const uint8_t* data, size_t length) override {
    if (!data || length == 0 || length > static_cast<size_t>(INT32_MAX)) return;
    fluid_synth_sysex(synth_, reinterpret_cast<const char*>(data), static_cast<int>(length), nullptr, nullptr, nullptr,
                      0);
  }

  void Render(int16_t* out, int frames) override {
    // Left starts at index 0 and right at 1, both with stride 2, so `out` is interleaved and must
    // hold 2 * frames samples.
    if (frames > 0) fluid_synth_write_s16(synth_, frames, out, 0, 2, out, 1, 2);
  }

  void Silence() override {
    for (int ch = 0; ch < 16; ++ch) {
      fluid_synth_all_sounds_off(synth_, ch);
      fluid_synth_cc(synth_, ch, 121, 0);  // reset all controllers
    }
  }

  // Voices still fading after their note-off count too, so this stays true until the tail has
  // ended.
  bool Sounding() override { return fluid_synth_get_active_voice_count(synth_) > 0; }

 private:
  fluid_settings_t* settings_;
  fluid_synth_t* synth_;
};

}  // namespace

std::string FindSoundFont() {
  // The variable wins without a check that the file exists; CreateSoftSynth does that.
  if (const char* env = std::getenv("ENGINE_SOUNDFONT")) return env;
  static const char* const kPlaces[] = {
      "/usr/share/sounds/sf2/TimGM6mb.sf2",
      "/usr/share/sounds/sf2/default-GM.sf2",
      "/usr/share/sounds/sf2/FluidR3_GM.sf2",
      "/usr/share/soundfonts/default.sf2",
  };
  for (const char* p : kPlaces) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  return {};
}

std::unique_ptr<MidiSynth> CreateSoftSynth(const std::string& sound_font, int rate) {
  if (sound_font.empty()) return nullptr;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(sound_font, ec)) return nullptr;
  // The log functions are global to the library, so they are set before the first call that could
  // print.
  for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level) fluid_set_log_function(level, QuietLog, nullptr);
  fluid_settings_t* settings = new_fluid_settings();
  if (!settings) return nullptr;
  // Settings go in before new_fluid_synth, which reads them while building the synth.
  fluid_settings_setnum(settings, "synth.sample-rate", rate > 0 ? rate : 22050);
  fluid_settings_setint(settings, "synth.cpu-cores", 1);
  // Our own lock serialises every call.
  fluid_settings_setint(settings, "synth.threadsafe-api", 0);
  fluid_synth_t* synth = new_fluid_synth(settings);
  if (!synth) {
    delete_fluid_settings(settings);
    return nullptr;
  }
  // The final 1 resets the channels' presets so that they pick up the newly loaded font.
  if (fluid_synth_sfload(synth, sound_font.c_str(), 1) == FLUID_FAILED) {
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return nullptr;
  }
  return std::make_unique<FluidSynth>(settings, synth);
}
