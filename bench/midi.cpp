// MIDI rendering against the bare synthesizer in the same run: 10 s of a generated 8-track song
// at 44.1 kHz, through the engine (file reader, sequencer, volume tool, synthesizer and the sound
// mixer, pulled in 1,024-frame calls as the device does) vs. libfluidsynth's own player rendering
// the same file on the same sound font in the same call sizes. Compare the times (reference / ours).
#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include <vector>

#include "audio/midi_file.h"
#include "audio/midi_player.h"
#include "audio/sound_buffer.h"
#include "platform/midi_synth.h"
#include "tests/midi/midi_builder.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 10;
constexpr int kCall = 1024;

const midi_test::Bytes& SongBytes() {
  static const midi_test::Bytes bytes = midi_test::Song(8, kSeconds);
  return bytes;
}

bool RenderSource(float* out, int frames, int, void* user) {
  thread_local std::vector<int16_t> pcm;
  pcm.resize(2 * static_cast<size_t>(frames));
  const bool sounded = static_cast<MidiPerformance*>(user)->Render(pcm.data(), frames);
  for (size_t i = 0; i < pcm.size(); ++i) out[i] = static_cast<float>(pcm[i]) * (1.0f / 32768.0f);
  return sounded;
}

void BM_MidiEngine(benchmark::State& state) {
  std::unique_ptr<MidiSynth> synth = CreateSoftSynth(FindSoundFont(), kRate);
  if (!synth) {
    state.SkipWithError("no sound font");
    return;
  }
  MidiPerformance perf(std::move(synth), kRate);
  SetMixOutput(kRate);
  const int source = AddMixSource(RenderSource, &perf);
  std::vector<float> out(2 * kCall);
  for (auto _ : state) {
    MidiSong song;
    ParseMidiFile(SongBytes().data(), SongBytes().size(), &song);
    CDxMusicMessageTrapTool* tool = new CDxMusicMessageTrapTool();
    int64_t start;
    perf.PlaySegment(&song, tool, 0, false, &start);
    for (int done = 0; done < kRate * kSeconds; done += kCall) MixSoundBuffers(out.data(), kCall, nullptr);
    benchmark::DoNotOptimize(out.data());
    perf.Stop();
    tool->Release();
  }
  RemoveMixSource(source);
}
BENCHMARK(BM_MidiEngine)->Unit(benchmark::kMillisecond);

void Quiet(int, const char*, void*) {}

void BM_MidiBareFluidsynth(benchmark::State& state) {
  const std::string font = FindSoundFont();
  if (font.empty()) {
    state.SkipWithError("no sound font");
    return;
  }
  for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level) fluid_set_log_function(level, Quiet, nullptr);
  fluid_settings_t* settings = new_fluid_settings();
  fluid_settings_setnum(settings, "synth.sample-rate", kRate);
  fluid_settings_setint(settings, "synth.cpu-cores", 1);
  fluid_settings_setint(settings, "synth.threadsafe-api", 0);
  fluid_settings_setstr(settings, "player.timing-source", "sample");
  fluid_synth_t* synth = new_fluid_synth(settings);
  fluid_synth_sfload(synth, font.c_str(), 1);
  std::vector<int16_t> out(2 * kCall);
  for (auto _ : state) {
    fluid_player_t* player = new_fluid_player(synth);
    fluid_player_add_mem(player, SongBytes().data(), SongBytes().size());
    fluid_player_play(player);
    for (int done = 0; done < kRate * kSeconds; done += kCall) {
      fluid_synth_write_s16(synth, kCall, out.data(), 0, 2, out.data(), 1, 2);
    }
    benchmark::DoNotOptimize(out.data());
    fluid_player_stop(player);
    delete_fluid_player(player);
    fluid_synth_system_reset(synth);
  }
  delete_fluid_synth(synth);
  delete_fluid_settings(settings);
}
BENCHMARK(BM_MidiBareFluidsynth)->Unit(benchmark::kMillisecond);

}  // namespace
