/*
 * Plays PCM buffers through a software mixer. Setters change a buffer's play state under one mix
 * lock; MixSoundBuffers, run as the device callback, copies that state into a list of voices, has
 * MixVoices render them, and writes the advanced positions and reached gains back. Sources
 * registered by other subsystems are then added on top, scaled by their own gain and the master.
 * Creating a buffer puts it on the list the mixer walks, and releasing one takes it off before its
 * memory goes. Play and AddMixSource wake the output after dropping the lock.
 */
#include "audio/sound_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "audio/sound_device.h"
#include "audio/sound_gain.h"
#include "audio/sound_effects_params.h"
#include "audio/sound_mixer.h"
#include "audio/voice_effects.h"
#include "platform/audio_out.h"
#include "platform/cpu.h"

namespace {

// A voice of another subsystem.
struct MixSource {
  int id;
  MixSourceFn fn;
  void* user;
  float gain_l, gain_r;
  // Gains reached at the end of the last chunk; negative means none yet, so the next chunk starts
  // at its target without a ramp.
  float now_l, now_r;
};
constexpr size_t kMaxSources = 16;

// Guards every buffer's play state, the list of buffers and the sources; the mixer holds it while
// it mixes. Buffer contents are written without it, as with the platform's buffers: writers fill
// the part that is not playing.
std::mutex g_mix_lock;
std::vector<SoundBuffer*> g_buffers;
int32_t g_master_volume = 0, g_master_pan = 0;
int g_out_rate = 48000;
// Scratch for MixSoundBuffers, like g_source_pcm below: kept between calls so that its capacity is
// reused, and touched only under the lock.
std::vector<MixVoice> g_voices;
std::vector<MixSource> g_sources;
int g_next_source_id = 1;
std::vector<float> g_source_pcm;

}  // namespace

SoundBuffer* CreateSoundBuffer(const WaveFormat& f, uint32_t bytes, uint32_t flags) {
  if (f.tag != 1 || f.channels < 1 || f.channels > 2 || (f.bits != 8 && f.bits != 16)) return nullptr;
  // For 16-bit stereo the block must be 2 * 16 / 8 = 4 bytes. The smallest block that passes is 1,
  // so later divisions by block_align never divide by zero.
  if (f.block_align != f.channels * f.bits / 8 || f.rate < kSndFrequencyMin || f.rate > kSndFrequencyMax)
    return nullptr;
  if (bytes < kSndBufferMinBytes || bytes > kSndBufferMaxBytes) return nullptr;
  SoundBuffer* b = new SoundBuffer();
  b->format_ = f;
  b->flags_ = flags;
  // Silence is the midpoint of unsigned 8-bit samples, but zero for signed 16-bit ones.
  b->data_.assign(bytes, f.bits == 8 ? 0x80 : 0);
  std::lock_guard<std::mutex> lock(g_mix_lock);
  g_buffers.push_back(b);
  return b;
}

int ReleaseSoundBuffer(SoundBuffer* b) {
  if (!b) return 0;
  {
    // Taking the lock waits for a mix in progress. Once the buffer is off the list the mixer
    // cannot reach it, so the effects and the buffer are freed after the lock is dropped.
    std::lock_guard<std::mutex> lock(g_mix_lock);
    g_buffers.erase(std::remove(g_buffers.begin(), g_buffers.end(), b), g_buffers.end());
  }
  FreeVoiceEffects(b->fx_voice_);
  delete b;
  return 0;
}

int32_t SoundBuffer::Play(bool loop) {
  {
    std::lock_guard<std::mutex> lock(g_mix_lock);
    if (!playing_) now_l_ = now_r_ = -1.0f;  // a start begins at the volume set, not a ramp to it
    playing_ = true;
    looping_ = loop;
  }
  WakeAudioOut();
  return kSndOk;
}

int32_t SoundBuffer::Stop() {
  std::lock_guard<std::mutex> lock(g_mix_lock);
  // The position stays where it is, so a later Play resumes from there unless SetCurrentPosition
  // moves it.
  playing_ = false;
  return kSndOk;
}

int32_t SoundBuffer::SetCurrentPosition(uint32_t byte) {
  if (byte >= size()) return kSndErrInvalidParam;
  std::lock_guard<std::mutex> lock(g_mix_lock);
  // Rounds down to a whole frame and clears the fraction: byte 10 with 4-byte blocks becomes frame
  // 2 in the upper 32 bits.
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
  // The part up to the buffer's end. With a 1000-byte buffer, offset 900 and 300 bytes asked, the
  // first region has 100 bytes and the second has 200 from the start.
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
  // Only the target is stored. The next mix turns it into an amplitude and passes it on together
  // with the amplitude last reached.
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
  // Zero passes the range check because it stands for the format's own rate, which GetFrequency
  // and the mixer put in its place.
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
  // A new set starts every effect afresh with its defaults. The chain is built outside the lock:
  // the mixer never waits for its delay lines.
  VoiceEffects* fresh = CreateVoiceEffects(mask, nullptr, MixOutputRate(), static_cast<int>(format_.rate));
  VoiceEffects* old;
  {
    std::lock_guard<std::mutex> lock(g_mix_lock);
    // Stored blocks belong to the old set. They go in the same locked section that swaps the mask
    // and the chain, so SetFxParameters never meets a new mask with an old chain.
    for (auto& p : fx_params_) p.clear();
    fx_mask_ = mask;
    old = fx_voice_;
    fx_voice_ = fresh;
  }
  // The old chain is freed after the swap. g_voices may still hold its pointer from the last mix,
  // but the list is cleared before it is filled again.
  FreeVoiceEffects(old);
  return kSndOk;
}

int32_t SoundBuffer::SetFxParameters(int bit, const void* block, uint32_t bytes) {
  if (bit < 0 || bit > 7 || !block || bytes < kSoundEffectBytes[bit]) return kSndErrInvalidParam;
  if (!ValidSoundEffectParams(bit, block)) return kSndErrInvalidParam;
  std::lock_guard<std::mutex> lock(g_mix_lock);
  // Checked under the lock, since SetFx may replace the set at any moment; only an effect in the
  // current set takes parameters.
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
  // Returns a copy; it is empty for a bit out of range or an effect given no parameters since the
  // last SetFx.
  return bit >= 0 && bit < 8 ? fx_params_[bit] : std::vector<uint8_t>{};
}

void SetMixMaster(int32_t volume_mb, int32_t pan_mb) {
  std::lock_guard<std::mutex> lock(g_mix_lock);
  g_master_volume = volume_mb;
  g_master_pan = pan_mb;
}

void SetMixOutput(int rate) {
  std::lock_guard<std::mutex> lock(g_mix_lock);
  g_out_rate = rate > 0 ? rate : 48000;
}

int MixOutputRate() {
  std::lock_guard<std::mutex> lock(g_mix_lock);
  return g_out_rate;
}

int AddMixSource(MixSourceFn fn, void* user) {
  if (!fn) return 0;
  int id;
  {
    std::lock_guard<std::mutex> lock(g_mix_lock);
    if (g_sources.size() >= kMaxSources) return 0;
    id = g_next_source_id++;
    if (g_next_source_id <= 0) g_next_source_id = 1;
    g_sources.push_back(MixSource{id, fn, user, 1.0f, 1.0f, -1.0f, -1.0f});
  }
  WakeAudioOut();
  return id;
}

void SetMixSourceGain(int id, float left, float right) {
  // NaN or negative gains never reach the mix.
  const auto sane = [](float g) { return g > 0.0f ? g : 0.0f; };
  std::lock_guard<std::mutex> lock(g_mix_lock);
  for (MixSource& s : g_sources) {
    if (s.id == id) {
      s.gain_l = sane(left);
      s.gain_r = sane(right);
    }
  }
}

void RemoveMixSource(int id) {
  // The mixer holds this lock while it calls fn, so removal waits for a call in progress. For the
  // same reason fn itself must not call this.
  std::lock_guard<std::mutex> lock(g_mix_lock);
  g_sources.erase(std::remove_if(g_sources.begin(), g_sources.end(), [id](const MixSource& s) { return s.id == id; }),
                  g_sources.end());
}

bool MixSoundBuffers(float* out, int frames, void*) {
  if (frames <= 0) return true;
  std::fill(out, out + 2 * static_cast<size_t>(frames), 0.0f);
  // Echo and reverb tails end in exact silence instead of shrinking through denormals.
  struct FlushScope {
    uint32_t mode = FlushDenormalsToZero();
    ~FlushScope() { RestoreFloatMode(mode); }
  } flush;
  std::lock_guard<std::mutex> lock(g_mix_lock);
  float ml, mr;
  // Master pan and volume become one factor per side, applied to buffers and sources alike.
  PanToAmplitudes(g_master_pan, &ml, &mr);
  const float master = MillibelToAmplitude(g_master_volume);
  ml *= master;
  mr *= master;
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
    PanToAmplitudes(b->pan_, &pl, &pr);
    const float vol = MillibelToAmplitude(b->volume_);
    v.gain_l = vol * pl * ml;
    v.gain_r = vol * pr * mr;
    v.now_l = b->now_l_;
    v.now_r = b->now_r_;
    v.fx = b->fx_voice_;
    v.loop = b->looping_;
    v.playing = true;
    g_voices.push_back(v);
  }
  MixVoices(g_voices.data(), static_cast<int>(g_voices.size()), out, frames, g_out_rate);
  size_t k = 0;
  for (SoundBuffer* b : g_buffers) {
    // Voices were added in list order with this same test, and the lock has been held since, so
    // the k-th playing buffer owns voice k.
    if (!b->playing_) continue;
    b->pos_ = g_voices[k].pos;
    b->playing_ = g_voices[k].playing;
    b->now_l_ = g_voices[k].playing ? g_voices[k].now_l : -1.0f;
    b->now_r_ = g_voices[k].playing ? g_voices[k].now_r : -1.0f;
    ++k;
  }
  // The sources render at the output rate; each is one more voice with its own gain.
  g_source_pcm.resize(2 * static_cast<size_t>(std::min(frames, kMixChunk)));
  for (MixSource& s : g_sources) {
    // A source is asked for at most kMixChunk frames at a time, which is all the scratch buffer
    // holds.
    for (int done = 0; done < frames; done += kMixChunk) {
      const int n = std::min(kMixChunk, frames - done);
      if (!s.fn(g_source_pcm.data(), n, g_out_rate, s.user)) {
        // A silent chunk forgets the reached gain, so the source comes back at its target. The
        // remaining chunks of this call are still asked for.
        s.now_l = s.now_r = -1.0f;
        continue;
      }
      const float gl = s.gain_l * ml, gr = s.gain_r * mr;
      const float l0 = s.now_l < 0 ? gl : s.now_l, r0 = s.now_r < 0 ? gr : s.now_r;
      // The gain moves in equal steps over the chunk: from 0.5 to 1.0 in 100 frames adds 0.005
      // each. Using i + 1 below puts the last frame on the target, where the next chunk takes over
      // without a jump.
      const float dl = (gl - l0) / static_cast<float>(n), dr = (gr - r0) / static_cast<float>(n);
      float* o = out + 2 * static_cast<size_t>(done);
      const float* p = g_source_pcm.data();
      for (int i = 0; i < n; ++i) {
        o[2 * i] += p[2 * i] * (l0 + dl * static_cast<float>(i + 1));
        o[2 * i + 1] += p[2 * i + 1] * (r0 + dr * static_cast<float>(i + 1));
      }
      s.now_l = gl;
      s.now_r = gr;
    }
  }
  // Only Play starts a buffer and AddMixSource adds a source, and both wake the output.
  return !g_sources.empty() || std::any_of(g_buffers.begin(), g_buffers.end(), [](const SoundBuffer* b) { return b->playing_; });
}
