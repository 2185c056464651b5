// Secondary sound buffers: PCM held in memory, played once or looping by the mixer at their own
// volume, pan and frequency. The stand-in for the platform's buffer objects that the slot code
// was written against: the same operations, result codes and flags.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct VoiceEffects;

// The fields of a WAVEFORMATEX as the engine reads and builds them.
struct WaveFormat {
  uint16_t tag = 1;  // 1 = PCM
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint32_t avg_bytes = 0;
  uint16_t block_align = 0;
  uint16_t bits = 0;
  uint16_t cb_size = 0;
};

// Buffer creation flags.
constexpr uint32_t kSndCtrlFrequency = 0x20, kSndCtrlPan = 0x40, kSndCtrlVolume = 0x80, kSndCtrlFx = 0x200;
constexpr uint32_t kSndLocSoftware = 0x8, kSndGlobalFocus = 0x8000, kSndGetCurrentPosition2 = 0x10000;
constexpr uint32_t kSndStaticFlags = 0x100E8, kSndStreamFlags = 0x102E8;
// Status bits.
constexpr uint32_t kSndStatusPlaying = 1, kSndStatusBufferLost = 2, kSndStatusLooping = 4;
// Result codes (0 = success).
constexpr int32_t kSndOk = 0;
constexpr int32_t kSndErrInvalidParam = static_cast<int32_t>(0x80070057u);
constexpr int32_t kSndErrControlUnavailable = static_cast<int32_t>(0x8878001Eu);
constexpr int32_t kSndErrBufferLost = static_cast<int32_t>(0x88780096u);
constexpr int32_t kSndVolumeMin = -10000;
constexpr uint32_t kSndFrequencyMin = 100, kSndFrequencyMax = 200000;
constexpr uint32_t kSndBufferMinBytes = 4, kSndBufferMaxBytes = 0x0FFFFFFF;

class SoundBuffer {
 public:
  const WaveFormat& format() const { return format_; }
  uint32_t flags() const { return flags_; }
  uint32_t size() const { return static_cast<uint32_t>(data_.size()); }

  int32_t Play(bool loop);
  int32_t Stop();
  int32_t SetCurrentPosition(uint32_t byte);
  int32_t GetCurrentPosition(uint32_t* play) const;
  uint32_t GetStatus() const;
  // Up to two regions (the second from the buffer's start when the range wraps).
  int32_t Lock(uint32_t offset, uint32_t bytes, uint8_t** p1, uint32_t* n1, uint8_t** p2, uint32_t* n2);
  int32_t Unlock() { return kSndOk; }
  int32_t Restore() { return kSndOk; }
  int32_t SetVolume(int32_t mb);  // -10000..0
  int32_t GetVolume(int32_t* mb) const;
  int32_t SetPan(int32_t mb);  // -10000..10000
  int32_t GetPan(int32_t* mb) const;
  int32_t SetFrequency(uint32_t hz);  // 0 = the format's own rate
  int32_t GetFrequency(uint32_t* hz) const;
  // Effects: the set replaces the previous one (the effects start afresh, each with its
  // defaults). Refused (kSndErrControlUnavailable) on a buffer made without kSndCtrlFx. A block
  // with a value out of range is refused (kSndErrInvalidParam) and the effect keeps what it had.
  int32_t SetFx(uint32_t mask);
  int32_t SetFxParameters(int bit, const void* block, uint32_t bytes);
  uint32_t fx_mask() const;
  std::vector<uint8_t> fx_parameters(int bit) const;

 private:
  friend SoundBuffer* CreateSoundBuffer(const WaveFormat&, uint32_t, uint32_t);
  friend int ReleaseSoundBuffer(SoundBuffer*);
  friend bool MixSoundBuffers(float*, int, void*);
  friend struct MixAccess;
  SoundBuffer() = default;

  WaveFormat format_;
  uint32_t flags_ = 0;
  std::vector<uint8_t> data_;
  // Guarded by the mix lock.
  uint64_t pos_ = 0;  // frame << 32 | fraction
  bool playing_ = false;
  bool looping_ = false;
  int32_t volume_ = 0;
  int32_t pan_ = 0;
  uint32_t frequency_ = 0;
  uint32_t fx_mask_ = 0;
  std::array<std::vector<uint8_t>, 8> fx_params_;
  VoiceEffects* fx_voice_ = nullptr;     // the running effects, null without any
  float now_l_ = -1.0f, now_r_ = -1.0f;  // amplitudes the mixer reached (-1: none yet)
};

// Null when the format cannot be played (PCM, 1 or 2 channels of 8 or 16 bits, 100..200,000 Hz,
// a matching block size) or the size is outside 4..0x0FFFFFFF bytes. Silent (zeroed) at first.
SoundBuffer* CreateSoundBuffer(const WaveFormat& format, uint32_t bytes, uint32_t flags);
// Stops and frees the buffer; returns the remaining reference count (0), 0 for null too.
int ReleaseSoundBuffer(SoundBuffer* buffer);

// The master volume and pan every voice is mixed with (hundredths of a decibel), and the output
// rate the mixer writes (always stereo).
void SetMixMaster(int32_t volume_mb, int32_t pan_mb);
void SetMixOutput(int rate);
int MixOutputRate();

// One more voice besides the buffers, for another subsystem (MIDI playback, CD tracks, movie
// sound): fn renders `frames` interleaved stereo float frames at `rate` (the output rate) into
// stereo, replacing what it held, and returns false when it has nothing to sound this time. It is
// called from the device's thread with the mix lock held, so it must not call back into the
// mixer. The voice is scaled by its own gain (linear amplitude per channel, 1.0 at first; a
// change is spread over one mixing step) and then by the master volume and pan.
using MixSourceFn = bool (*)(float* stereo, int frames, int rate, void* user);
// An id above 0, or 0 when no more sources fit.
int AddMixSource(MixSourceFn fn, void* user);
void SetMixSourceGain(int id, float left, float right);
// Once this returns the source is never called again.
void RemoveMixSource(int id);

// The device callback: mixes every playing buffer and source into float stereo frames. False when
// nothing plays any more (no buffer playing, no source).
bool MixSoundBuffers(float* out, int frames, void* user);
