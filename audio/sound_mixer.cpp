#include "audio/sound_mixer.h"

#include <algorithm>
#include <cstring>

#include "audio/voice_effects_hook.h"

namespace {

constexpr int kChunk = 512;

inline int32_t Sample(const MixVoice& v, uint32_t frame, int channel) {
  if (v.bits == 8) return (static_cast<int32_t>(v.data[frame * v.channels + channel]) - 128) << 8;
  int16_t s;
  std::memcpy(&s, v.data + (static_cast<size_t>(frame) * v.channels + channel) * 2, 2);
  return s;
}

// The voice's current frame in *f, wrapped when it loops; false when it has stopped at its end.
bool CurrentFrame(MixVoice& v, uint32_t* f) {
  *f = static_cast<uint32_t>(v.pos >> 32);
  if (*f < v.frames) return true;
  if (!v.loop || v.frames == 0) {
    v.playing = false;
    v.pos = 0;
    return false;
  }
  *f %= v.frames;
  v.pos = (static_cast<uint64_t>(*f) << 32) | (v.pos & 0xFFFFFFFFu);
  return true;
}

// Adds up to n frames of one voice into acc (stereo pairs).
void MixOne(MixVoice& v, int32_t* acc, int n) {
  const int right = v.channels == 2 ? 1 : 0;
  for (int i = 0; i < n; ++i) {
    uint32_t f;
    if (!CurrentFrame(v, &f)) return;
    const int32_t w = static_cast<int32_t>(static_cast<uint32_t>(v.pos) >> 17);
    int32_t l = Sample(v, f, 0);
    int32_t r = Sample(v, f, right);
    if (w) {
      const uint32_t g = f + 1 < v.frames ? f + 1 : (v.loop ? 0 : f);
      l += ((Sample(v, g, 0) - l) * w) >> 15;
      r += ((Sample(v, g, right) - r) * w) >> 15;
    }
    acc[2 * i] += (l * v.gain_l) >> 16;
    acc[2 * i + 1] += (r * v.gain_r) >> 16;
    v.pos += v.step;
  }
}

// The common case, 16-bit stereo at the output rate: no neighbour needed.
void MixStereo16Direct(MixVoice& v, int32_t* acc, int n) {
  int i = 0;
  while (i < n) {
    uint32_t f;
    if (!CurrentFrame(v, &f)) return;
    const int run = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(n - i), v.frames - f));
    // The source bytes never overlap the sums; saying so lets the loops vectorise.
    const uint8_t* __restrict p = v.data + static_cast<size_t>(f) * 4;
    int32_t* __restrict a = acc + 2 * i;
    // Blocks of 8 samples of fixed length vectorise; the rest goes one by one.
    const int samples = 2 * run, whole = samples & ~7;
    if (v.gain_l == 0x10000 && v.gain_r == 0x10000) {
      // Full volume, the common case: a plain sum.
      for (int k = 0; k < whole; k += 8) {
        int16_t s[8];
        std::memcpy(s, p + 2 * k, sizeof(s));
        for (int j = 0; j < 8; ++j) a[k + j] += s[j];
      }
      for (int k = whole; k < samples; ++k) {
        int16_t s;
        std::memcpy(&s, p + 2 * k, 2);
        a[k] += s;
      }
    } else {
      const int32_t g[8] = {v.gain_l, v.gain_r, v.gain_l, v.gain_r, v.gain_l, v.gain_r, v.gain_l, v.gain_r};
      for (int k = 0; k < whole; k += 8) {
        int16_t s[8];
        std::memcpy(s, p + 2 * k, sizeof(s));
        for (int j = 0; j < 8; ++j) a[k + j] += (s[j] * g[j]) >> 16;
      }
      for (int k = whole; k < samples; ++k) {
        int16_t s;
        std::memcpy(&s, p + 2 * k, 2);
        a[k] += (s * g[k & 1]) >> 16;
      }
    }
    i += run;
    v.pos = static_cast<uint64_t>(f + static_cast<uint32_t>(run)) << 32;
  }
}

// 16-bit stereo at the output rate on a whole frame: no neighbour needed.
bool DirectPath(const MixVoice& v) {
  return v.channels == 2 && v.bits == 16 && v.step == (1ull << 32) && (v.pos & 0xFFFFFFFFu) == 0;
}

// A voice with effects: its own samples at full gain, through the effects, then its gains.
void MixWithEffects(MixVoice& v, int32_t* acc, int n) {
  int32_t own[kChunk * 2] = {};
  float f[kChunk * 2];
  const int32_t gl = v.gain_l, gr = v.gain_r;
  v.gain_l = v.gain_r = 0x10000;
  if (DirectPath(v)) {
    MixStereo16Direct(v, own, n);
  } else {
    MixOne(v, own, n);
  }
  v.gain_l = gl;
  v.gain_r = gr;
  for (int i = 0; i < 2 * n; ++i) f[i] = static_cast<float>(own[i]) * (1.0f / 32768.0f);
  ApplyVoiceEffects(v.fx, f, n, v.fx_rate);
  // Back to the 16-bit scale with the voice's gains, rounded to nearest by the float trick (exact
  // below 2^22, and anything near that is far beyond full scale), branch-free so it vectorises.
  constexpr float kLimit = 4194304.0f, kRound = 12582912.0f;
  const float sl = static_cast<float>(gl) * (32768.0f / 65536.0f), sr = static_cast<float>(gr) * (32768.0f / 65536.0f);
  for (int i = 0; i < n; ++i) {
    const float l = std::clamp(f[2 * i] * sl, -kLimit, kLimit), r = std::clamp(f[2 * i + 1] * sr, -kLimit, kLimit);
    acc[2 * i] += static_cast<int32_t>((l + kRound) - kRound);
    acc[2 * i + 1] += static_cast<int32_t>((r + kRound) - kRound);
  }
}

inline int16_t Saturate(int32_t x) { return static_cast<int16_t>(std::clamp(x, -32768, 32767)); }

}  // namespace

void MixVoices(MixVoice* voices, int count, int16_t* out, int frames, int out_channels) {
  int32_t acc[kChunk * 2];
  for (int done = 0; done < frames; done += kChunk) {
    const int n = std::min(kChunk, frames - done);
    std::memset(acc, 0, sizeof(int32_t) * 2 * n);
    for (int k = 0; k < count; ++k) {
      MixVoice& v = voices[k];
      if (!v.playing || !v.data) continue;
      if (v.fx) {
        MixWithEffects(v, acc, n);
      } else if (DirectPath(v)) {
        MixStereo16Direct(v, acc, n);
      } else {
        MixOne(v, acc, n);
      }
    }
    // A looping voice that reached its end plays on from frame 0: its position says so at once.
    for (int k = 0; k < count; ++k) {
      MixVoice& v = voices[k];
      if (v.playing && v.loop && v.frames && (v.pos >> 32) >= v.frames) {
        v.pos = (static_cast<uint64_t>((v.pos >> 32) % v.frames) << 32) | (v.pos & 0xFFFFFFFFu);
      }
    }
    int16_t* o = out + static_cast<size_t>(done) * out_channels;
    if (out_channels == 2) {
      for (int i = 0; i < 2 * n; ++i) o[i] = Saturate(acc[i]);
    } else {
      for (int i = 0; i < n; ++i) o[i] = Saturate((acc[2 * i] + acc[2 * i + 1]) >> 1);
    }
  }
}

uint64_t MixStep(uint32_t source_hz, uint32_t out_hz) {
  if (out_hz == 0) return 1ull << 32;
  return ((static_cast<uint64_t>(source_hz) << 32) + out_hz - 1) / out_hz;
}
