#include "audio/sound_mixer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/resampler.h"
#include "audio/voice_effects_hook.h"

namespace {

// Scratch of the mixing thread: one voice's source frames (planar) and its resampled frames.
struct Scratch {
  std::vector<float> left, right;
  float voice[2 * kMixChunk];
};

Scratch& GetScratch() {
  thread_local Scratch s;
  return s;
}

// Converts `count` frames from source frame `first` on (all inside the data) to planar float.
void ConvertRun(const MixVoice& v, uint32_t first, uint32_t count, float* l, float* r) {
  if (v.bits == 16) {
    const uint8_t* p = v.data + static_cast<size_t>(first) * v.channels * 2;
    for (uint32_t i = 0; i < count; ++i) {
      int16_t a, b;
      std::memcpy(&a, p, 2);
      if (v.channels == 2) {
        std::memcpy(&b, p + 2, 2);
        p += 4;
      } else {
        b = a;
        p += 2;
      }
      l[i] = static_cast<float>(a) * (1.0f / 32768.0f);
      r[i] = static_cast<float>(b) * (1.0f / 32768.0f);
    }
  } else {
    const uint8_t* p = v.data + static_cast<size_t>(first) * v.channels;
    for (uint32_t i = 0; i < count; ++i) {
      const int a = p[0] - 128, b = p[v.channels - 1] - 128;
      p += v.channels;
      l[i] = static_cast<float>(a) * (1.0f / 128.0f);
      r[i] = static_cast<float>(b) * (1.0f / 128.0f);
    }
  }
}

// Source frames first .. first + count - 1 (first may be negative or past the end) as planar
// float: a looping voice wraps around its data, any other is silent outside it.
void Fetch(const MixVoice& v, int64_t first, int64_t count, float* l, float* r) {
  const int64_t n = v.frames;
  int64_t done = 0;
  while (done < count) {
    int64_t f = first + done;
    if (v.loop) f = ((f % n) + n) % n;
    int64_t run;
    if (f < 0 || f >= n) {
      run = f < 0 ? std::min(count - done, -f) : count - done;
      std::fill(l + done, l + done + run, 0.0f);
      std::fill(r + done, r + done + run, 0.0f);
    } else {
      run = std::min(count - done, n - f);
      ConvertRun(v, static_cast<uint32_t>(f), static_cast<uint32_t>(run), l + done, r + done);
    }
    done += run;
  }
}

// One chunk of one voice into out: up to n frames, fewer when a one-shot voice ends.
void MixOne(MixVoice& v, float* out, int n, int rate, Scratch& s) {
  const uint64_t frac = v.pos & 0xFFFFFFFFu;
  const int64_t start = static_cast<int64_t>(v.pos >> 32);
  int m = n;
  if (!v.loop) {
    // Output frames whose position still lies inside the data.
    const uint64_t end = static_cast<uint64_t>(v.frames) << 32;
    const uint64_t left = end > v.pos ? end - v.pos : 0;
    const uint64_t can = (left + v.step - 1) / v.step;
    if (can < static_cast<uint64_t>(m)) m = static_cast<int>(can);
  }
  if (m > 0) {
    const bool direct = v.step == (1ull << 32) && frac == 0;
    const int reach = direct ? 1 : ResampleReach(v.step);
    const int64_t first = start - reach + 1;
    const uint64_t last_pos = v.pos + static_cast<uint64_t>(m - 1) * v.step;
    const int64_t span = static_cast<int64_t>(last_pos >> 32) + reach - first + 1;
    if (s.left.size() < static_cast<size_t>(span)) {
      s.left.resize(static_cast<size_t>(span));
      s.right.resize(static_cast<size_t>(span));
    }
    Fetch(v, first, span, s.left.data(), s.right.data());
    const uint64_t rel = (static_cast<uint64_t>(start - first) << 32) | frac;
    ResampleStereo(s.left.data(), s.right.data(), rel, v.step, s.voice, m);
    ApplyVoiceEffects(v.fx, s.voice, m, rate);
    // Gains move from where they were to where they are asked to be over this chunk.
    const float l0 = v.now_l < 0 ? v.gain_l : v.now_l, r0 = v.now_r < 0 ? v.gain_r : v.now_r;
    const float dl = (v.gain_l - l0) / static_cast<float>(n), dr = (v.gain_r - r0) / static_cast<float>(n);
    if (dl == 0.0f && dr == 0.0f) {
      for (int i = 0; i < m; ++i) {
        out[2 * i] += s.voice[2 * i] * l0;
        out[2 * i + 1] += s.voice[2 * i + 1] * r0;
      }
    } else {
      for (int i = 0; i < m; ++i) {
        out[2 * i] += s.voice[2 * i] * (l0 + dl * static_cast<float>(i + 1));
        out[2 * i + 1] += s.voice[2 * i + 1] * (r0 + dr * static_cast<float>(i + 1));
      }
    }
    v.now_l = v.gain_l;
    v.now_r = v.gain_r;
  }
  v.pos += static_cast<uint64_t>(m) * v.step;
  if (v.loop) {
    if ((v.pos >> 32) >= v.frames) v.pos = (((v.pos >> 32) % v.frames) << 32) | (v.pos & 0xFFFFFFFFu);
  } else if (m < n || (v.pos >> 32) >= v.frames) {
    v.playing = false;
    v.pos = 0;
  }
}

}  // namespace

void MixVoices(MixVoice* voices, int count, float* out, int frames, int rate) {
  Scratch& s = GetScratch();
  for (int done = 0; done < frames; done += kMixChunk) {
    const int n = std::min(kMixChunk, frames - done);
    for (int k = 0; k < count; ++k) {
      MixVoice& v = voices[k];
      if (!v.playing || !v.data || v.frames == 0 || v.step == 0) continue;
      MixOne(v, out + 2 * static_cast<size_t>(done), n, rate, s);
    }
  }
}

uint64_t MixStep(uint32_t source_hz, uint32_t out_hz) {
  if (out_hz == 0) return 1ull << 32;
  return ((static_cast<uint64_t>(source_hz) << 32) + out_hz - 1) / out_hz;
}
