// Sound hot paths against bare references in the same run:
//  - mixing 32 playing 44.1 kHz 16-bit stereo buffers for 1 s of output vs. a bare loop summing
//    the same samples with saturation;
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
#include <random>
#include <vector>

#include "audio/sound_decode.h"
#include "audio/sound_mixer.h"
#include "tests/audio/audio_support.h"

namespace {

constexpr int kVoices = 32;
constexpr int kRate = 44100;

const std::vector<std::vector<int16_t>>& VoiceData() {
  static const std::vector<std::vector<int16_t>> data = [] {
    std::mt19937 rng(7);
    std::vector<std::vector<int16_t>> d(kVoices, std::vector<int16_t>(kRate * 2));
    for (auto& v : d)
      for (auto& s : v) s = static_cast<int16_t>(static_cast<int>(rng() % 8192) - 4096);
    return d;
  }();
  return data;
}

void BM_Mix32Voices(benchmark::State& state) {
  const auto& data = VoiceData();
  std::vector<int16_t> out(kRate * 2);
  for (auto _ : state) {
    MixVoice voices[kVoices];
    for (int k = 0; k < kVoices; ++k) {
      voices[k].data = reinterpret_cast<const uint8_t*>(data[k].data());
      voices[k].frames = kRate;
      voices[k].channels = 2;
      voices[k].bits = 16;
      voices[k].gain_l = voices[k].gain_r = 0x10000;
      voices[k].loop = true;
      voices[k].playing = true;
    }
    MixVoices(voices, kVoices, out.data(), kRate, 2);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Mix32Voices)->Unit(benchmark::kMillisecond);

void BM_Mix32VoicesReference(benchmark::State& state) {
  const auto& data = VoiceData();
  std::vector<int16_t> out(kRate * 2);
  std::vector<int32_t> acc(kRate * 2);
  for (auto _ : state) {
    std::fill(acc.begin(), acc.end(), 0);
    for (int k = 0; k < kVoices; ++k) {
      const int16_t* s = data[k].data();
      for (int i = 0; i < kRate * 2; ++i) acc[i] += s[i];
    }
    for (int i = 0; i < kRate * 2; ++i) out[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Mix32VoicesReference)->Unit(benchmark::kMillisecond);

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
  const ov_callbacks cb{
      [](void* ptr, size_t size, size_t n, void* src) -> size_t {
        Mem* m = static_cast<Mem*>(src);
        const size_t k = std::min(size * n, m->size - m->pos);
        std::memcpy(ptr, m->p + m->pos, k);
        m->pos += k;
        return k / size;
      },
      [](void* src, ogg_int64_t off, int whence) -> int {
        Mem* m = static_cast<Mem*>(src);
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(m->pos) : static_cast<int64_t>(m->size);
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
    while (done < out.size() && (r = ov_read(&vf, out.data() + done, static_cast<int>(out.size() - done), 0, 2, 1, &bs)) > 0) done += r;
    ov_clear(&vf);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_VorbisBare)->Unit(benchmark::kMillisecond);

}  // namespace
