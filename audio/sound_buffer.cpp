#include "audio/sound_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "audio/sound_device.h"
#include "audio/sound_effects_params.h"
#include "audio/sound_mixer.h"
#include "audio/voice_effects.h"

namespace {

// Guards every buffer's play state and the list of buffers; the mixer holds it while it mixes.
// Buffer contents are written without it, as with the platform's buffers: writers fill the part
// that is not playing.
std::mutex g_mix_lock;
std::vector<SoundBuffer*> g_buffers;
int32_t g_master_volume = 0, g_master_pan = 0;
int g_out_rate = 22050, g_out_channels = 2;
std::vector<MixVoice> g_voices;
MixSourceFn g_source = nullptr;
void* g_source_user = nullptr;
std::vector<int16_t> g_source_pcm;

int32_t GainQ16(float g) { return static_cast<int32_t>(std::clamp(std::lround(g * 65536.0f), 0L, 65536L)); }

void PanGains(int32_t pan, float* l, float* r) {
  *l = pan > 0 ? MillibelToLinear(-pan) : 1.0f;
  *r = pan < 0 ? MillibelToLinear(pan) : 1.0f;
}

}  // namespace

SoundBuffer* CreateSoundBuffer(const WaveFormat& f, uint32_t bytes, uint32_t flags) {
  if (f.tag != 1 || f.channels < 1 || f.channels > 2 || (f.bits != 8 && f.bits != 16)) return nullptr;
  if (f.block_align != f.channels * f.bits / 8 || f.rate < kSndFrequencyMin || f.rate > kSndFrequencyMax) return nullptr;
  if (bytes < kSndBufferMinBytes || bytes > kSndBufferMaxBytes) return nullptr;
  SoundBuffer* b = new SoundBuffer();
  b->format_ = f;
  b->flags_ = flags;
  b->data_.assign(bytes, f.bits == 8 ? 0x80 : 0);
  std::lock_guard<std::mutex> lock(g_mix_lock);
  g_buffers.push_back(b);
  return b;
}

int ReleaseSoundBuffer(SoundBuffer* b) {
  if (!b) return 0;
  {
    std::lock_guard<std::mutex> lock(g_mix_lock);
    g_buffers.erase(std::remove(g_buffers.begin(), g_buffers.end(), b), g_buffers.end());
  }
  FreeVoiceEffects(b->fx_voice_);
  delete b;
  return 0;
}

int32_t SoundBuffer::Play(bool loop) {
  std::lock_guard<std::mutex> lock(g_mix_lock);
  playing_ = true;
  looping_ = loop;
  return kSndOk;
}

int32_t SoundBuffer::Stop() {
  std::lock_guard<std::mutex> lock(g_mix_lock);
  playing_ = false;
  return kSndOk;
}

int32_t SoundBuffer::SetCurrentPosition(uint32_t byte) {
  if (byte >= size()) return kSndErrInvalidParam;
  std::lock_guard<std::mutex> lock(g_mix_lock);
  pos_ = static_cast<uint64_t>(byte / format_.block_align) << 32;
  return kSndOk;
}

int32_t SoundBuffer::GetCurrentPosition(uint32_t* play) const {
  std::lock_guard<std::mutex> lock(g_mix_lock);
  if (play) *play = static_cast<uint32_t>(pos_ >> 32) * format_.block_align;
  return kSndOk;
}

uint32_t SoundBuffer::GetStatus() const {
  std::lock_guard<std::mutex> lock(g_mix_lock);
  return playing_ ? (kSndStatusPlaying | (looping_ ? kSndStatusLooping : 0)) : 0;
}

int32_t SoundBuffer::Lock(uint32_t offset, uint32_t bytes, uint8_t** p1, uint32_t* n1, uint8_t** p2, uint32_t* n2) {
  if (offset >= size() || bytes == 0 || bytes > size() || !p1 || !n1) return kSndErrInvalidParam;
  const uint32_t first = std::min(bytes, size() - offset);
  *p1 = data_.data() + offset;
  *n1 = first;
  if (p2) *p2 = first < bytes ? data_.data() : nullptr;
  if (n2) *n2 = bytes - first;
  return kSndOk;
}

int32_t SoundBuffer::SetVolume(int32_t mb) {
  if (!(flags_ & kSndCtrlVolume)) return kSndErrControlUnavailable;
  if (mb < kSndVolumeMin || mb > 0) return kSndErrInvalidParam;
  std::lock_guard<std::mutex> lock(g_mix_lock);
  volume_ = mb;
  return kSndOk;
}

int32_t SoundBuffer::GetVolume(int32_t* mb) const {
  if (!(flags_ & kSndCtrlVolume) || !mb) return kSndErrControlUnavailable;
  std::lock_guard<std::mutex> lock(g_mix_lock);
  *mb = volume_;
  return kSndOk;
}

int32_t SoundBuffer::SetPan(int32_t mb) {
  if (!(flags_ & kSndCtrlPan)) return kSndErrControlUnavailable;
  if (mb < -10000 || mb > 10000) return kSndErrInvalidParam;
  std::lock_guard<std::mutex> lock(g_mix_lock);
  pan_ = mb;
  return kSndOk;
}

int32_t SoundBuffer::GetPan(int32_t* mb) const {
  if (!(flags_ & kSndCtrlPan) || !mb) return kSndErrControlUnavailable;
  std::lock_guard<std::mutex> lock(g_mix_lock);
  *mb = pan_;
  return kSndOk;
}

int32_t SoundBuffer::SetFrequency(uint32_t hz) {
  if (!(flags_ & kSndCtrlFrequency)) return kSndErrControlUnavailable;
  if (hz != 0 && (hz < kSndFrequencyMin || hz > kSndFrequencyMax)) return kSndErrInvalidParam;
  std::lock_guard<std::mutex> lock(g_mix_lock);
  frequency_ = hz;
  return kSndOk;
}

int32_t SoundBuffer::GetFrequency(uint32_t* hz) const {
  if (!(flags_ & kSndCtrlFrequency) || !hz) return kSndErrControlUnavailable;
  std::lock_guard<std::mutex> lock(g_mix_lock);
  *hz = frequency_ ? frequency_ : format_.rate;
  return kSndOk;
}

int32_t SoundBuffer::SetFx(uint32_t mask) {
  if (!(flags_ & kSndCtrlFx)) return kSndErrControlUnavailable;
  mask &= 0xFF;
  std::array<std::vector<uint8_t>, 8> kept;
  {
    std::lock_guard<std::mutex> lock(g_mix_lock);
    for (int bit = 0; bit < 8; ++bit) {
      if (!(mask & (1u << bit))) fx_params_[bit].clear();
    }
    kept = fx_params_;
  }
  // The new chain is built outside the lock: the mixer never waits for its delay lines.
  const void* params[8] = {};
  for (int bit = 0; bit < 8; ++bit) {
    if (!kept[bit].empty()) params[bit] = kept[bit].data();
  }
  VoiceEffects* fresh = CreateVoiceEffects(mask, params, MixOutputRate());
  VoiceEffects* old;
  {
    std::lock_guard<std::mutex> lock(g_mix_lock);
    fx_mask_ = mask;
    old = fx_voice_;
    fx_voice_ = fresh;
  }
  FreeVoiceEffects(old);
  return kSndOk;
}

int32_t SoundBuffer::SetFxParameters(int bit, const void* block, uint32_t bytes) {
  if (bit < 0 || bit > 7 || !block || bytes < kSoundEffectBytes[bit]) return kSndErrInvalidParam;
  if (!ValidSoundEffectParams(bit, block)) return kSndErrInvalidParam;
  std::lock_guard<std::mutex> lock(g_mix_lock);
  if (!(fx_mask_ & (1u << bit))) return kSndErrInvalidParam;
  const uint8_t* p = static_cast<const uint8_t*>(block);
  fx_params_[bit].assign(p, p + kSoundEffectBytes[bit]);
  SetVoiceEffectParams(fx_voice_, bit, block);
  return kSndOk;
}

uint32_t SoundBuffer::fx_mask() const {
  std::lock_guard<std::mutex> lock(g_mix_lock);
  return fx_mask_;
}

std::vector<uint8_t> SoundBuffer::fx_parameters(int bit) const {
  std::lock_guard<std::mutex> lock(g_mix_lock);
  return bit >= 0 && bit < 8 ? fx_params_[bit] : std::vector<uint8_t>{};
}

void SetMixMaster(int32_t volume_mb, int32_t pan_mb) {
  std::lock_guard<std::mutex> lock(g_mix_lock);
  g_master_volume = volume_mb;
  g_master_pan = pan_mb;
}

void SetMixOutput(int rate, int channels) {
  std::lock_guard<std::mutex> lock(g_mix_lock);
  g_out_rate = rate > 0 ? rate : 22050;
  g_out_channels = channels == 1 ? 1 : 2;
}

int MixOutputRate() {
  std::lock_guard<std::mutex> lock(g_mix_lock);
  return g_out_rate;
}

void SetMixSource(MixSourceFn fn, void* user) {
  std::lock_guard<std::mutex> lock(g_mix_lock);
  g_source = fn;
  g_source_user = user;
}

void MixSoundBuffers(int16_t* out, int frames, void*) {
  std::lock_guard<std::mutex> lock(g_mix_lock);
  float ml, mr;
  PanGains(g_master_pan, &ml, &mr);
  const float master = MillibelToLinear(g_master_volume);
  g_voices.clear();
  for (SoundBuffer* b : g_buffers) {
    if (!b->playing_) continue;
    MixVoice v;
    v.data = b->data_.data();
    v.frames = b->size() / b->format_.block_align;
    v.channels = b->format_.channels;
    v.bits = b->format_.bits;
    v.pos = b->pos_;
    v.step = MixStep(b->frequency_ ? b->frequency_ : b->format_.rate, static_cast<uint32_t>(g_out_rate));
    float pl, pr;
    PanGains(b->pan_, &pl, &pr);
    const float vol = MillibelToLinear(b->volume_) * master;
    v.gain_l = GainQ16(vol * pl * ml);
    v.gain_r = GainQ16(vol * pr * mr);
    v.loop = b->looping_;
    v.playing = true;
    v.fx = b->fx_voice_;
    v.fx_rate = g_out_rate;
    g_voices.push_back(v);
  }
  if (g_source && frames > 0) {
    g_source_pcm.resize(static_cast<size_t>(frames) * 2);
    if (g_source(g_source_pcm.data(), frames, g_source_user)) {
      MixVoice v;
      v.data = reinterpret_cast<const uint8_t*>(g_source_pcm.data());
      v.frames = static_cast<uint32_t>(frames);
      v.channels = 2;
      v.bits = 16;
      v.gain_l = GainQ16(master * ml);
      v.gain_r = GainQ16(master * mr);
      v.playing = true;
      g_voices.push_back(v);
    }
  }
  MixVoices(g_voices.data(), static_cast<int>(g_voices.size()), out, frames, g_out_channels);
  size_t k = 0;
  for (SoundBuffer* b : g_buffers) {
    if (!b->playing_) continue;
    b->pos_ = g_voices[k].pos;
    b->playing_ = g_voices[k].playing;
    ++k;
  }
}
