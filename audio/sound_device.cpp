#include "audio/sound_device.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio/sound_buffer.h"
#include "audio/sound_messages.h"
#include "audio/sound_slot.h"
#include "platform/audio_out.h"
#include "platform/encoding.h"
#include "core/report_error.h"
#include "core/subsystem_services.h"

struct SoundDevice {
  AudioOutFormat out;
};

SoundDevice* g_dsound = nullptr;
int g_primary_format = 7;

namespace {

SoundDevice g_device;
// The primary buffer's volume and pan, while it exists.
bool g_primary = false;
int32_t g_primary_volume = 0, g_primary_pan = 0;

// No sound card: the device message once per run, as one line with the reason, on stderr and in
// the Debug Output's list (no box: the game goes on silently, positions and streams still running
// by the clock).
void ReportNoSoundDevice() {
  static bool reported = false;
  if (reported) return;
  reported = true;
  std::string text = kMsgInit;
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  const std::string why = AudioOutFallbackReason();
  if (!why.empty()) text += " (" + Utf8ToSjis(why) + ")";
  ReportNotice(text.c_str());
}

}  // namespace

bool HasPrimaryBuffer() { return g_dsound && g_primary; }

int InitDirectSound() {
  if (g_dsound) return 1;
  g_primary = false;
  g_primary_volume = g_primary_pan = 0;
  SetMixMaster(0, 0);
  // The primary format stays what scripts were told; the mix runs in float stereo at the
  // device's own rate and every buffer is resampled to it.
  const AudioOutFormat want;
  AudioOutFormat got;
  SetMixOutput(want.rate);
  if (!OpenAudioOut(want, MixSoundBuffers, nullptr, &got)) {
    ReportError(1, kMsgInit);
    return 0;
  }
  SetMixOutput(got.rate);
  if (AudioOutIsFallback()) ReportNoSoundDevice();
  g_device.out = got;
  g_dsound = &g_device;
  g_primary = g_primary_format >= 0;
  return 1;
}

int ShutdownDirectSound() {
  FreeSoundSlot(-1);
  if (!g_dsound) return 1;
  CloseAudioOut();
  g_primary = false;
  g_dsound = nullptr;
  return 1;
}

int32_t LinearToMillibel(float r) {
  if (r <= 0.002f) return -10000;
  return static_cast<int32_t>(static_cast<float>(std::log10(static_cast<double>(r))) * 3322.0f);
}

float MillibelToLinear(int32_t mb) {
  if (mb <= -10000) return 0.0f;
  const float exponent = static_cast<float>(static_cast<double>(mb) / static_cast<double>(33.22f) / 100.0);
  return static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
}

int32_t VolumeToMillibel(int volume) {
  return LinearToMillibel(static_cast<float>(std::clamp(volume, 0, 100)) / 100.0f);
}

int MillibelToVolume(int32_t mb) { return static_cast<int>(MillibelToLinear(mb) * 100.0f); }

int32_t PanToMillibel(int pan) {
  const int p = std::clamp(pan, -100, 100);
  const int32_t mb = LinearToMillibel(1.0f - static_cast<float>(std::abs(p)) / 100.0f);
  return p > 0 ? -mb : mb;
}

int MillibelToPan(int32_t mb) {
  const int v = static_cast<int>((1.0f - MillibelToLinear(-std::abs(mb))) * 100.0f);
  return mb < 0 ? -v : v;
}

namespace {

SoundBuffer* SlotBuffer(int slot) {
  SoundSlot* s = GetSoundSlot(slot);
  return s ? s->buffer : nullptr;
}

// A slot's buffer setting through its getter, converted for scripts: 0 for an empty slot, and 0
// with the getter's message when the buffer refuses.
template <typename T, typename Get, typename Convert>
int ReadSlotSetting(int slot, Get get, const char* message, Convert convert) {
  SoundBuffer* b = SlotBuffer(slot);
  if (!b) return 0;
  T value{};
  if ((b->*get)(&value) != kSndOk) {
    ReportError(1, message);
    return 0;
  }
  return convert(value);
}

}  // namespace

int SetSoundSlotVolume(int slot, int volume) {
  SoundBuffer* b = SlotBuffer(slot);
  return b ? b->SetVolume(VolumeToMillibel(volume)) : 0;
}

int GetSoundSlotVolume(int slot) {
  return ReadSlotSetting<int32_t>(slot, &SoundBuffer::GetVolume, kMsgGetVolume, MillibelToVolume);
}

int SetMasterVolume(int volume) {
  if (!HasPrimaryBuffer()) return 0;
  g_primary_volume = VolumeToMillibel(volume);
  SetMixMaster(g_primary_volume, g_primary_pan);
  return kSndOk;
}

int GetMasterVolume() { return HasPrimaryBuffer() ? MillibelToVolume(g_primary_volume) : 0; }

int SetSoundSlotPan(int slot, int pan) {
  SoundBuffer* b = SlotBuffer(slot);
  return b ? b->SetPan(PanToMillibel(pan)) : 0;
}

int GetSoundSlotPan(int slot) {
  return ReadSlotSetting<int32_t>(slot, &SoundBuffer::GetPan, kMsgGetPan, MillibelToPan);
}

int SetMasterPan(int pan) {
  if (!HasPrimaryBuffer()) return 0;
  g_primary_pan = PanToMillibel(pan);
  SetMixMaster(g_primary_volume, g_primary_pan);
  return kSndOk;
}

int GetMasterPan() { return HasPrimaryBuffer() ? MillibelToPan(g_primary_pan) : 0; }

int SetSoundSlotFrequency(int slot, int hz) {
  const uint32_t f = hz == 0 ? 0 : std::clamp<uint32_t>(static_cast<uint32_t>(hz), 100, 100000);
  if (slot == -1) {
    // Every slot with a buffer; the first failure's code, else 0.
    int result = kSndOk;
    for (int i = 0; i < kSoundSlots; ++i) {
      if (SoundBuffer* b = g_sound_slots[i].buffer) {
        const int r = b->SetFrequency(f);
        if (result == kSndOk) result = r;
      }
    }
    return result;
  }
  SoundBuffer* b = SlotBuffer(slot);
  return b ? b->SetFrequency(f) : 0;
}

int GetSoundSlotFrequency(int slot) {
  return ReadSlotSetting<uint32_t>(slot, &SoundBuffer::GetFrequency, kMsgGetFrequency,
                                   [](uint32_t hz) { return static_cast<int>(hz); });
}

namespace {

int SetEffect(int slot, int bit, const void* params) {
  SoundSlot* s = GetSoundSlot(slot);
  if (!s || !s->buffer) return 0;
  if (params) {
    std::memcpy(s->fx[bit], params, kSoundEffectBytes[bit]);
    s->fx_mask |= 1u << bit;
  } else {
    s->fx_mask &= ~(1u << bit);
  }
  return 1;
}

}  // namespace

int SetSoundSlotChorus(int slot, const void* params) { return SetEffect(slot, 0, params); }
int SetSoundSlotCompressor(int slot, const void* params) { return SetEffect(slot, 1, params); }
int SetSoundSlotDistortion(int slot, const void* params) { return SetEffect(slot, 2, params); }
int SetSoundSlotEcho(int slot, const void* params) { return SetEffect(slot, 3, params); }
int SetSoundSlotFlanger(int slot, const void* params) { return SetEffect(slot, 4, params); }
int SetSoundSlotGargle(int slot, const void* params) { return SetEffect(slot, 5, params); }
int SetSoundSlotParamEq(int slot, const void* params) { return SetEffect(slot, 6, params); }
int SetSoundSlotReverb(int slot, const void* params) { return SetEffect(slot, 7, params); }

int ApplySoundEffects(int slot) {
  SoundSlot* s = GetSoundSlot(slot);
  if (!s || !s->buffer || !(s->buffer_flags & kSndCtrlFx)) return 0;
  if (s->fx_mask == 0) {
    // Effects cleared since an earlier start come off the buffer too.
    if (s->buffer->fx_mask() != 0) s->buffer->SetFx(0);
    return 0;
  }
  if (s->buffer->SetFx(s->fx_mask) != kSndOk) return 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (!(s->fx_mask & (1u << bit))) continue;
    // A block the buffer refuses (a value out of range) leaves that effect at its defaults.
    s->buffer->SetFxParameters(bit, s->fx[bit], kSoundEffectBytes[bit]);
  }
  return 1;
}
