// Feeds arbitrary bytes to the MIDI file reader and plays what it accepts through the sequencer
// (repeating, with a synthesizer that only counts), checking the song it built is well formed.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "audio/midi_file.h"
#include "audio/midi_player.h"

namespace {

class CountingSynth final : public MidiSynth {
 public:
  void Send(uint8_t status, uint8_t d1, uint8_t d2) override {
    if (status < 0x80 || status >= 0xF0 || d1 > 0x7F || d2 > 0x7F) std::abort();
    ++count;
  }
  void Render(int16_t* out, int frames) override {
    for (int i = 0; i < 2 * frames; ++i) out[i] = 0;
  }
  void Silence() override {}
  bool Sounding() override { return false; }
  uint64_t count = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  MidiSong song;
  if (!ParseMidiFile(data, size, &song)) return 0;
  if (song.length_us < 0) std::abort();
  for (size_t i = 0; i < song.events.size(); ++i) {
    const MidiEvent& e = song.events[i];
    if (e.status == 0xF0) {
      // A system-exclusive message lies inside the song's bytes.
      if (e.sysex >= song.sysex.size()) std::abort();
      const MidiSysEx& x = song.sysex[e.sysex];
      if (x.offset > song.sysex_bytes.size() || x.length > song.sysex_bytes.size() - x.offset) std::abort();
    } else if (e.status < 0x80 || e.status > 0xEF || e.data1 > 0x7F || e.data2 > 0x7F) {
      std::abort();
    }
    if (e.us < 0 || e.us > song.length_us || (i && e.us < song.events[i - 1].us)) std::abort();
  }
  for (size_t i = 1; i < song.tempos.size(); ++i) {
    if (song.tempos[i].tick < song.tempos[i - 1].tick) std::abort();
  }
  MidiPerformance perf(std::make_unique<CountingSynth>(), 22050);
  CDxMusicMessageTrapTool* tool = new CDxMusicMessageTrapTool();
  int64_t start = 0;
  perf.PlaySegment(&song, tool, song.length_us / 3, true, &start);
  int16_t out[2 * 2048];
  for (int i = 0; i < 8; ++i) perf.Render(out, 2048);
  tool->SetVolume(&perf, 40, 1);
  perf.Stop();
  tool->Release();
  return 0;
}
