// Sound hot paths against bare references in the same run:
//  - mixing 64 playing sounds (at the output rate, resampled from 44.1 kHz, and with echo and
//    gargle each) for 1 s of output vs. a bare loop summing the same samples;
//  - resampling 44.1 kHz to 48 kHz through the mixer vs. libswresample called directly;
//  - MS-ADPCM decoding through the sound data layer vs. a plain decoder of the same blocks;
//  - loading an Ogg Vorbis sound (open + decode all) vs. bare vorbisfile decoding of the same file.
// Compare the pairs' times (reference / ours).
#include <benchmark/benchmark.h>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <string>

#include "audio/sound_buffer.h"
#include "audio/sound_decode.h"
#include "audio/sound_device.h"
#include "audio/sound_mixer.h"
#include "audio/sound_slot.h"
#include "platform/audio_out.h"
#include "platform/window.h"
#include "core/config.h"
#include "core/subsystem_services.h"
#include "tests/audio/audio_support.h"

namespace {

constexpr int kMixVoices = 64;
constexpr int kRate = 44100;

// Per-iteration seconds of a piece of work timed by hand, so one benchmark can state its time as
// a ratio of another's measured in the same run.
template <typename Fn>
double SecondsPer(Fn fn, int runs) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// 64 sounds of one second, 16-bit stereo noise, loaded into slots 0..63 at `rate` and played
// looping, optionally with echo and gargle each; the device runs on the null sink at 48 kHz and
// the benchmark pulls one second of mix at a time.
class MixScene {
 public:
  MixScene(int rate, bool effects) {
    setenv("ENGINE_HEADLESS", "1", 1);
    PlatformInit();
    SetConfigDefaults();
    g_file_system = 3;
    SetAudioOutManualClock(true);
    InitDirectSound();
    out_rate_ = MixOutputRate();
    std::mt19937 rng(11);
    for (int k = 0; k < kMixVoices; ++k) {
      std::vector<int16_t> pcm(static_cast<size_t>(rate) * 2);
      for (auto& v : pcm) v = static_cast<int16_t>(static_cast<int>(rng() % 8192) - 4096);
      samples_.push_back(pcm);
      const std::string file = audio_test::WriteTemp("mix" + std::to_string(k) + ".wav",
                                                     audio_test::PcmWave(2, rate, 16, audio_test::Samples16(pcm)));
      LoadSoundSlot(k, file.c_str(), 0);
      if (effects) {
        // Wet/dry %, feedback %, left and right delay ms, pan delay; rate Hz, wave shape.
        const struct {
          float wet, feedback, left, right;
          int32_t pan;
        } echo{50, 50, 333, 250, 0};
        const struct { uint32_t rate, shape; } gargle{20, 0};
        SetSoundSlotEcho(k, &echo);
        SetSoundSlotGargle(k, &gargle);
      }
      PlaySoundSlot(k, 1);
    }
  }
  ~MixScene() {
    ShutdownDirectSound();
    SetAudioOutManualClock(false);
    PlatformTerm();
  }
  void MixOneSecond(std::vector<float>* out) {
    out->resize(2 * static_cast<size_t>(out_rate_));
    MixSoundBuffers(out->data(), out_rate_, nullptr);
  }
  int out_rate() const { return out_rate_; }
  const std::vector<std::vector<int16_t>>& samples() const { return samples_; }

 private:
  int out_rate_ = 0;
  std::vector<std::vector<int16_t>> samples_;
};

// The bare loop: the same samples scaled to float and summed, no resampling, gains or effects.
void SumBare(const std::vector<std::vector<int16_t>>& samples, int frames, std::vector<float>* acc) {
  acc->assign(2 * static_cast<size_t>(frames), 0.0f);
  float* a = acc->data();
  for (const auto& v : samples) {
    const int16_t* s = v.data();
    const size_t n = std::min(acc->size(), v.size());
    for (size_t i = 0; i < n; ++i) a[i] += static_cast<float>(s[i]) * (1.0f / 32768.0f);
  }
  for (float& x : *acc) x = std::clamp(x, -1.0f, 1.0f);
}

void BM_MixBareReference(benchmark::State& state) {
  MixScene scene(48000, false);
  std::vector<float> acc;
  for (auto _ : state) {
    SumBare(scene.samples(), scene.out_rate(), &acc);
    benchmark::DoNotOptimize(acc.data());
  }
}
BENCHMARK(BM_MixBareReference)->Unit(benchmark::kMillisecond);

// Arguments: the sounds' rate, effects 0/1. Counter x_bare: time / the bare loop's time.
void BM_Mix64Voices(benchmark::State& state) {
  MixScene scene(static_cast<int>(state.range(0)), state.range(1) != 0);
  std::vector<float> out, acc;
  const double bare = SecondsPer([&] { SumBare(scene.samples(), scene.out_rate(), &acc); }, 5);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    scene.MixOneSecond(&out);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["x_bare"] = total / static_cast<double>(state.iterations()) / bare;
}
BENCHMARK(BM_Mix64Voices)->Args({48000, 0})->Args({44100, 0})->Args({44100, 1})->Unit(benchmark::kMillisecond);

// Ten seconds of 16-bit stereo to float at another rate: through the mixer (one voice) and through
// libswresample called directly (its default filter). Arguments: the source and output rates;
// 44.1 to 48 kHz takes the up-sampling filter, 96 (a whole step of two frames) and 88.2 to 48 kHz
// the down-sampling one.
constexpr int kResampleSeconds = 10;

const std::vector<int16_t>& ResampleInput(int rate) {
  static std::map<int, std::vector<int16_t>> inputs;
  std::vector<int16_t>& p = inputs[rate];
  if (p.empty()) {
    p.resize(static_cast<size_t>(rate) * kResampleSeconds * 2);
    for (size_t i = 0; i < p.size(); ++i)
      p[i] = static_cast<int16_t>(std::lround(9000 * std::sin(static_cast<double>(i) * 0.031)));
  }
  return p;
}

void ResampleWithSwr(int in_rate, int out_rate, std::vector<float>* out) {
  const std::vector<int16_t>& in = ResampleInput(in_rate);
  SwrContext* swr = nullptr;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, out_rate, &stereo, AV_SAMPLE_FMT_S16, in_rate, 0, nullptr);
  swr_init(swr);
  out->resize(static_cast<size_t>(out_rate) * kResampleSeconds * 2 + 4096);
  uint8_t* o = reinterpret_cast<uint8_t*>(out->data());
  const uint8_t* i = reinterpret_cast<const uint8_t*>(in.data());
  swr_convert(swr, &o, static_cast<int>(out->size() / 2), &i, static_cast<int>(in.size() / 2));
  swr_free(&swr);
}

void ResampleWithMixer(int in_rate, int out_rate, std::vector<float>* out) {
  const std::vector<int16_t>& in = ResampleInput(in_rate);
  MixVoice v;
  v.data = reinterpret_cast<const uint8_t*>(in.data());
  v.frames = static_cast<uint32_t>(in.size() / 2);
  v.channels = 2;
  v.bits = 16;
  v.step = MixStep(in_rate, out_rate);
  v.playing = true;
  out->assign(static_cast<size_t>(out_rate) * kResampleSeconds * 2, 0.0f);
  MixVoices(&v, 1, out->data(), out_rate * kResampleSeconds, out_rate);
}

void BM_ResampleSwrReference(benchmark::State& state) {
  const int in_rate = static_cast<int>(state.range(0)), out_rate = static_cast<int>(state.range(1));
  std::vector<float> out;
  for (auto _ : state) {
    ResampleWithSwr(in_rate, out_rate, &out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ResampleSwrReference)
    ->Args({44100, 48000})
    ->Args({96000, 48000})
    ->Args({88200, 48000})
    ->Unit(benchmark::kMillisecond);

// Counters x_swr: time / libswresample's time; ns_frame: nanoseconds per output frame.
void BM_ResampleMixer(benchmark::State& state) {
  const int in_rate = static_cast<int>(state.range(0)), out_rate = static_cast<int>(state.range(1));
  std::vector<float> out;
  const double swr = SecondsPer([&] { ResampleWithSwr(in_rate, out_rate, &out); }, 3);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    ResampleWithMixer(in_rate, out_rate, &out);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(out.data());
  }
  const double per_run = total / static_cast<double>(state.iterations());
  state.counters["x_swr"] = per_run / swr;
  state.counters["ns_frame"] = per_run * 1e9 / (static_cast<double>(out_rate) * kResampleSeconds);
}
BENCHMARK(BM_ResampleMixer)
    ->Args({44100, 48000})
    ->Args({96000, 48000})
    ->Args({88200, 48000})
    ->Unit(benchmark::kMillisecond);

// Ten seconds of mono MS-ADPCM at 22,050 Hz in blocks of 1,024 bytes (2,036 samples).
constexpr int kAlign = 1024, kPerBlock = 2036, kBlocks = 109;
const audio_test::Bytes& AdpcmFile() {
  static const audio_test::Bytes file = [] {
    std::mt19937 rng(9);
    audio_test::Bytes data(static_cast<size_t>(kAlign) * kBlocks);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (int k = 0; k < kBlocks; ++k) {
      data[static_cast<size_t>(k) * kAlign] = static_cast<uint8_t>(rng() % 7);
      data[static_cast<size_t>(k) * kAlign + 1] = 64;
      data[static_cast<size_t>(k) * kAlign + 2] = 0;
    }
    return audio_test::AdpcmWave(1, 22050, kAlign, kPerBlock, data);
  }();
  return file;
}

void BM_AdpcmDecode(benchmark::State& state) {
  const auto& file = AdpcmFile();
  std::vector<uint8_t> out(static_cast<size_t>(kBlocks) * kPerBlock * 2);
  SoundSlot* s = new SoundSlot;
  for (auto _ : state) {
    ClearSoundSlotRecord(s);
    uint8_t* image = static_cast<uint8_t*>(std::malloc(file.size()));
    std::memcpy(image, file.data(), file.size());
    OpenSoundImage(image, static_cast<uint32_t>(file.size()), s);
    ReadSoundPcm(s, out.data(), static_cast<uint32_t>(out.size()), nullptr);
    CloseSoundData(s);
    benchmark::DoNotOptimize(out.data());
  }
  delete s;
}
BENCHMARK(BM_AdpcmDecode)->Unit(benchmark::kMillisecond);

void BM_AdpcmDecodeReference(benchmark::State& state) {
  static const int adapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
  const auto& file = AdpcmFile();
  const uint8_t* data = file.data() + file.size() - static_cast<size_t>(kAlign) * kBlocks;
  std::vector<int16_t> out(static_cast<size_t>(kBlocks) * kPerBlock);
  for (auto _ : state) {
    int16_t* o = out.data();
    for (int k = 0; k < kBlocks; ++k) {
      const uint8_t* p = data + static_cast<size_t>(k) * kAlign;
      const int c1 = audio_test::kAdpcmCoefficients[p[0]][0], c2 = audio_test::kAdpcmCoefficients[p[0]][1];
      int delta = static_cast<int16_t>(p[1] | p[2] << 8);
      int s1 = static_cast<int16_t>(p[3] | p[4] << 8), s2 = static_cast<int16_t>(p[5] | p[6] << 8);
      *o++ = static_cast<int16_t>(s2);
      *o++ = static_cast<int16_t>(s1);
      for (int i = 2; i < kPerBlock; ++i) {
        const int code = (i & 1) ? p[7 + (i - 2) / 2] & 15 : p[7 + (i - 2) / 2] >> 4;
        const int d = delta;
        delta = std::max(16, adapt[code] * d >> 8);
        const int v = std::clamp(((c1 * s1 + c2 * s2) >> 8) + (code >= 8 ? code - 16 : code) * d, -32768, 32767);
        *o++ = static_cast<int16_t>(v);
        s2 = s1;
        s1 = v;
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_AdpcmDecodeReference)->Unit(benchmark::kMillisecond);

// Five seconds of stereo Vorbis at 44.1 kHz.
const audio_test::Bytes& OggFile() {
  static const audio_test::Bytes file = [] {
    std::vector<int16_t> pcm(kRate * 5 * 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(std::lround(9000 * std::sin(i * 0.031)));
    return audio_test::OggVorbis(2, kRate, pcm, {"COMMENT=bench"});
  }();
  return file;
}

void BM_VorbisLoad(benchmark::State& state) {
  const auto& file = OggFile();
  SoundSlot* s = new SoundSlot;
  std::vector<uint8_t> out;
  for (auto _ : state) {
    ClearSoundSlotRecord(s);
    uint8_t* image = static_cast<uint8_t*>(std::malloc(file.size()));
    std::memcpy(image, file.data(), file.size());
    OpenSoundImage(image, static_cast<uint32_t>(file.size()), s);
    out.resize(static_cast<size_t>(DecodedSoundBytes(s)));
    ReadSoundPcm(s, out.data(), static_cast<uint32_t>(out.size()), nullptr);
    CloseSoundData(s);
    benchmark::DoNotOptimize(out.data());
  }
  delete s;
}
BENCHMARK(BM_VorbisLoad)->Unit(benchmark::kMillisecond);

struct Mem {
  const uint8_t* p;
  size_t size, pos;
};

void BM_VorbisBare(benchmark::State& state) {
  const auto& file = OggFile();
  const ov_callbacks cb{[](void* ptr, size_t size, size_t n, void* src) -> size_t {
                          Mem* m = static_cast<Mem*>(src);
                          const size_t k = std::min(size * n, m->size - m->pos);
                          std::memcpy(ptr, m->p + m->pos, k);
                          m->pos += k;
                          return k / size;
                        },
                        [](void* src, ogg_int64_t off, int whence) -> int {
                          Mem* m = static_cast<Mem*>(src);
                          const int64_t base = whence == SEEK_SET   ? 0
                                               : whence == SEEK_CUR ? static_cast<int64_t>(m->pos)
                                                                    : static_cast<int64_t>(m->size);
                          if (base + off < 0 || base + off > static_cast<int64_t>(m->size)) return -1;
                          m->pos = static_cast<size_t>(base + off);
                          return 0;
                        },
                        [](void*) -> int { return 0; },
                        [](void* src) -> long { return static_cast<long>(static_cast<Mem*>(src)->pos); }};
  std::vector<char> out(kRate * 5 * 4 + 8192);
  for (auto _ : state) {
    Mem m{file.data(), file.size(), 0};
    OggVorbis_File vf;
    ov_open_callbacks(&m, &vf, nullptr, 0, cb);
    size_t done = 0;
    int bs = -1;
    long r;
    while (done < out.size() &&
           (r = ov_read(&vf, out.data() + done, static_cast<int>(out.size() - done), 0, 2, 1, &bs)) > 0)
      done += r;
    ov_clear(&vf);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_VorbisBare)->Unit(benchmark::kMillisecond);

}  // namespace
