// CD volume and fades: the drives' output volume set to its start-up value scaled by the fade
// level and the CD volume, stepped by a timer on the frame window during fades.
#include <algorithm>

#include "audio/cd_audio.h"
#include "audio/cd_voice.h"
#include "core/subsystem_services.h"

std::vector<CdMixerControl> g_cd_mixer_controls;
int g_cd_volume = 0;
int g_cd_fade_level = 0;
int g_cd_fade_stop = 0;

void FindCdMixerControls() {
  g_cd_mixer_controls.clear();
  AddNewCdMixerControls();
}

void AddNewCdMixerControls() {
  for (const std::string& name : g_cd_audio.drives) {
    if (static_cast<int>(g_cd_mixer_controls.size()) >= kCdMaxMixerControls) break;
    if (std::any_of(g_cd_mixer_controls.begin(), g_cd_mixer_controls.end(),
                    [&name](const CdMixerControl& c) { return c.drive == name; })) {
      continue;
    }
    auto drive = OpenCdPlayer(name);
    uint32_t value = 0;
    if (drive && drive->GetVolume(&value)) g_cd_mixer_controls.push_back(CdMixerControl{name, value, value});
  }
}

void RestoreCdMixerVolume() {
  for (CdMixerControl& c : g_cd_mixer_controls) {
    auto drive = OpenCdPlayer(c.drive);
    if (!drive) continue;
    c.value = c.start_value;
    drive->SetVolume(c.value);
  }
}

void SetCdMixerLevel(int level) {
  g_cd_fade_level = std::clamp(level, 0, kCdFullLevel);
  for (const CdMixerControl& c : g_cd_mixer_controls) {
    auto drive = OpenCdPlayer(c.drive);
    if (!drive) continue;
    uint64_t v = uint64_t{c.value} * static_cast<uint32_t>(g_cd_fade_level) / kCdFullLevel;
    v = v * static_cast<uint32_t>(g_cd_volume) / 100;
    drive->SetVolume(static_cast<uint32_t>(v));
  }
}

void CdFadeTimerProc(WindowHandle window, uint32_t id) {
  if (id != kCdFadeTimer) return;
  CdAudioState& s = g_cd_audio;
  // A tick left over from a fade that a play or stop ended is no fade step (and no stop).
  if (s.fade_step == 0) {
    KillWindowTimer(window, kCdFadeTimer);
    return;
  }
  const int level = std::clamp(g_cd_fade_level + s.fade_step, 0, kCdFullLevel);
  SetCdMixerLevel(level);
  if (level != 0 && level != kCdFullLevel) return;
  s.fade_step = 0;
  KillWindowTimer(window, kCdFadeTimer);
  if (g_cd_fade_stop) {
    StopCdPlayback();
    SetCdMixerLevel(kCdFullLevel);  // the next track starts at full level
  }
}

int SetCdVolume(int volume) {
  g_cd_volume = std::clamp(volume, 0, 100);
  SetCdMixerLevel(g_cd_fade_level);
  return 1;
}

int GetCdVolume() { return g_cd_volume; }
