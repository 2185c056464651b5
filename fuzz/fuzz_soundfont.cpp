// Feeds arbitrary bytes to the soft synthesizer as a SoundFont (a game may name its own in its
// configuration): the file must be refused or load, and then play notes, without a crash. The
// input's first bytes choose the notes; the rest is the SoundFont.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/driver/scratch_folder.h"
#include "platform/midi_synth.h"

namespace {

// Empty when no scratch folder could be made.
std::string TempPath() {
  static const std::string folder = MakeScratchFolder("fuzz_soundfont");
  return folder.empty() ? std::string() : folder + "/font.sf2";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 20)) return 0;
  const std::string path = TempPath();
  if (path.empty()) return 0;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 4, 1, size - 4, f);
  std::fclose(f);
  std::unique_ptr<MidiSynth> synth = CreateSoftSynth(path, 22050);
  if (!synth) return 0;
  std::vector<int16_t> out(2 * 256);
  const uint8_t channel = data[0] & 15, key = data[1] & 0x7F, velocity = data[2] & 0x7F, program = data[3] & 0x7F;
  synth->Send(static_cast<uint8_t>(0xC0 | channel), program, 0);
  synth->Send(static_cast<uint8_t>(0xE0 | channel), data[3] & 0x7F, data[2] & 0x7F);
  synth->Send(static_cast<uint8_t>(0x90 | channel), key, velocity ? velocity : 100);
  synth->Send(static_cast<uint8_t>(0x90 | 9), 36, 100);
  for (int i = 0; i < 8; ++i) synth->Render(out.data(), 256);
  synth->Send(static_cast<uint8_t>(0x80 | channel), key, 0);
  synth->Render(out.data(), 256);
  synth->Silence();
  return 0;
}
