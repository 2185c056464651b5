// Sound data decoding: PCM as stored, MS-ADPCM against a reference decode written from the format's
// formulas, Ogg Vorbis round trips and comments, and hostile headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "audio/sound_decode.h"
#include "audio_support.h"

using namespace audio_test;

namespace {

// Tests that feed sound files built in memory to the decoder and compare the PCM that comes back.
// Decoder holds one slot: Open hands over a heap copy of the file, Read pulls bytes from the
// slot's current position, and the destructor closes the slot, after a refused open too. ADPCM
// output is held against ReferenceAdpcm, a second decoder in this file, or against samples worked
// out by hand. Vorbis is lossy, so it is judged by error energy and by length. The refusal tests
// break one thing in a file and expect Open to fail.
struct Decoder {
  SoundSlot s{};
  Decoder() { ClearSoundSlotRecord(&s); }
  ~Decoder() { CloseSoundData(&s); }
  bool Open(const Bytes& file) {
    // An empty file still asks for one byte, because malloc(0) may return null and the empty case
    // should reach the header checks with a real pointer. Nothing in this struct frees the image;
    // it goes to OpenSoundImage.
    uint8_t* image = static_cast<uint8_t*>(std::malloc(file.size() ? file.size() : 1));
    if (!file.empty()) std::memcpy(image, file.data(), file.size());
    return OpenSoundImage(image, static_cast<uint32_t>(file.size()), &s) == 1;
  }
  // The buffer starts as 0xEE, so a byte the decoder leaves unwritten shows up as neither data nor
  // silence. The call must return 1 even when n runs past the end of the sound; got then tells how
  // much was real data.
  Bytes Read(uint32_t n, uint32_t* got = nullptr) {
    Bytes out(n, 0xEE);
    EXPECT_EQ(ReadSoundPcm(&s, out.data(), n, got), 1);
    return out;
  }
};

TEST(SoundDecode, PcmIsDeliveredAsStoredThenSilence) {
  const struct {
    int channels, bits;
    uint8_t silence;
  } cases[] = {{1, 8, 0x80}, {2, 8, 0x80}, {1, 16, 0}, {2, 16, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.bits << " bits");
    Bytes data;
    // Forty frames of data. The step of 7 is odd, so the byte values do not repeat within 256
    // bytes, and the longest case has 160; a shifted or repeated read cannot match by chance.
    for (int i = 0; i < 40 * c.channels * c.bits / 8; ++i) data.push_back(static_cast<uint8_t>(i * 7 + 1));
    Decoder d;
    ASSERT_TRUE(d.Open(PcmWave(c.channels, 11025, c.bits, data)));
    const WaveFormat f = PlaybackFormat(&d.s);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(f.bits, c.bits);
    EXPECT_EQ(DecodedSoundBytes(&d.s), data.size());
    uint32_t got = 0;
    // Six bytes more than the sound holds: got must stop at the data, and the rest must be
    // silence, which is 0x80 for unsigned 8-bit samples and 0 for 16-bit ones.
    Bytes out = d.Read(static_cast<uint32_t>(data.size()) + 6, &got);
    EXPECT_EQ(got, data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    for (size_t i = data.size(); i < out.size(); ++i) EXPECT_EQ(out[i], c.silence);
  }
}

// Reference MS-ADPCM decode of one whole file, written from the format's description.
std::vector<int16_t> ReferenceAdpcm(int ch, int align, int per_block, const Bytes& data) {
  // Step factors in 1/256ths, indexed by the raw 4-bit code: 230 shrinks the step to about 0.9 of
  // itself, 768 triples it.
  static const int adapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
  auto i16 = [](const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); };
  std::vector<int16_t> out;
  for (size_t off = 0; off + align <= data.size(); off += align) {
    const uint8_t* p = data.data() + off;
    int64_t c1[2], c2[2], delta[2], s1[2], s2[2];
    // The block header is grouped by field, not by channel. In stereo the predictor bytes are at
    // 0, the steps at 2, s1 at 6, s2 at 10, and the codes start at 14, which is 7 * ch. The
    // predictor byte indexes the table unchecked, so callers must keep it below 7.
    for (int c = 0; c < ch; ++c) {
      c1[c] = kAdpcmCoefficients[p[c]][0];
      c2[c] = kAdpcmCoefficients[p[c]][1];
      delta[c] = i16(p + ch + 2 * c);
      s1[c] = i16(p + 3 * ch + 2 * c);
      s2[c] = i16(p + 5 * ch + 2 * c);
    }
    // The header itself supplies the first two frames. s2 is the older sample, so it goes out
    // before s1.
    for (int c = 0; c < ch; ++c) out.push_back(static_cast<int16_t>(s2[c]));
    for (int c = 0; c < ch; ++c) out.push_back(static_cast<int16_t>(s1[c]));
    const uint8_t* codes = p + 7 * ch;
    // i counts samples over all channels and starts after the header's two frames. As 2 * ch is
    // even, an even i takes the high half of a byte: in mono, samples 2 and 3 come from codes[0],
    // and in stereo each byte holds left, then right.
    for (int i = 2 * ch; i < per_block * ch; ++i) {
      const int c = i % ch;
      const int nib = (i % 2 == 0) ? codes[(i - 2 * ch) / 2] >> 4 : codes[(i - 2 * ch) / 2] & 15;
      const int64_t old = delta[c];
      // The sample below uses the step from before this update, hence old. The floor of 16 matters
      // for small steps: 230 * 16 >> 8 is 14, which would otherwise keep shrinking.
      delta[c] = std::max<int64_t>(16, adapt[nib] * old >> 8);
      const int64_t pred = (c1[c] * s1[c] + c2[c] * s2[c]) >> 8;
      // Codes 8 to 15 stand for -8 to -1. The clamped value is also what enters the history, so
      // later predictions build on the sample as it was output.
      const int64_t v = std::clamp<int64_t>(pred + (nib >= 8 ? nib - 16 : nib) * old, -32768, 32767);
      out.push_back(static_cast<int16_t>(v));
      s2[c] = s1[c];
      s1[c] = v;
    }
  }
  return out;
}

// Fills whole blocks with codes, then overwrites the predictor and step fields. The header's s1
// and s2 keep the random bytes from the first pass.
Bytes RandomAdpcmBlocks(int ch, int align, int blocks, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes data(static_cast<size_t>(align) * blocks);
  // Mostly small codes, as an encoder makes them (random codes would grow the step without bound),
  // with every code showing up now and then.
  auto code = [&rng]() -> uint8_t {
    // Twelve draws in sixteen give codes 0 to 3 or 12 to 15, that is -4 to 3, which all shrink the
    // step. The other four give any code.
    const uint32_t r = rng() % 16;
    return r < 12 ? static_cast<uint8_t>(r < 6 ? r % 4 : 12 + r % 4) : static_cast<uint8_t>(rng() % 16);
  };
  for (auto& b : data) b = static_cast<uint8_t>(code() << 4 | code());
  for (int k = 0; k < blocks; ++k) {
    uint8_t* p = data.data() + static_cast<size_t>(k) * align;
    for (int c = 0; c < ch; ++c) p[c] = static_cast<uint8_t>(rng() % 7);
    for (int c = 0; c < ch; ++c) {  // a modest starting step keeps most samples unclamped
      const uint16_t delta = static_cast<uint16_t>(16 + rng() % 600);
      p[ch + 2 * c] = delta & 0xFF;
      p[ch + 2 * c + 1] = delta >> 8;
    }
  }
  return data;
}

TEST(SoundDecode, AdpcmMatchesReferenceDecode) {
  const struct {
    // The first two cases fill their blocks exactly: (256 - 7) * 2 + 2 = 500. Block 7 is a bare
    // header with no codes, block 15 has one code for each channel, and block 32 has room for 52
    // samples but states 51, so its last half byte must be skipped.
    int ch, align, per_block;
  } cases[] = {{1, 256, 500}, {2, 512, 500}, {1, 7, 2}, {2, 15, 3}, {1, 32, 51}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ch << " ch, block " << c.align << ", " << c.per_block << " per block");
    const Bytes data = RandomAdpcmBlocks(c.ch, c.align, 5, 17 + c.align);
    // A trailing partial block is ignored.
    Bytes with_tail = data;
    with_tail.insert(with_tail.end(), {1, 2, 3});
    Decoder d;
    ASSERT_TRUE(d.Open(AdpcmWave(c.ch, 22050, c.align, c.per_block, with_tail)));
    const std::vector<int16_t> want = ReferenceAdpcm(c.ch, c.align, c.per_block, data);
    ASSERT_EQ(DecodedSoundBytes(&d.s), want.size() * 2);
    uint32_t got = 0;
    Bytes out = d.Read(static_cast<uint32_t>(want.size() * 2 + 4), &got);
    EXPECT_EQ(got, want.size() * 2);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + got), Samples16(want));
    EXPECT_EQ(out[got], 0);
  }
}

TEST(SoundDecode, AdpcmEdgeSteps) {
  // Mono, one block of 3 samples: header (predictor 0 = 256/0, delta d, s1, s2) and one code.
  const struct {
    // Predictor 0 makes the prediction equal s1. Code 7 then gives 32000 + 7 * 1000 = 39000, cut
    // to 32767; code 9 means -7 and gives -39000, cut to -32768; code 15 means -1 and gives 100 -
    // 20 = 80.
    const char* what;
    int16_t delta, s1, s2;
    uint8_t code;
    int16_t sample;
  } cases[] = {
      {"code 0 keeps the prediction", 16, 1000, 0, 0x00, 1000},
      {"saturates high", 1000, 32000, 0, 0x70, 32767},
      {"saturates low", 1000, -32000, 0, 0x90, -32768},
      {"negative code", 20, 100, 0, 0xF0, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes block = {0};
    Put16(block, static_cast<uint16_t>(c.delta));
    Put16(block, static_cast<uint16_t>(c.s1));
    Put16(block, static_cast<uint16_t>(c.s2));
    block.push_back(c.code);
    Decoder d;
    ASSERT_TRUE(d.Open(AdpcmWave(1, 8000, 8, 3, block)));
    EXPECT_EQ(d.Read(6), Samples16({c.s2, c.s1, c.sample}));
  }
}

TEST(SoundDecode, AdpcmReadFromMiddleOfBlock) {
  const Bytes data = RandomAdpcmBlocks(2, 112, 3, 5);
  const std::vector<int16_t> want = ReferenceAdpcm(2, 112, 100, data);
  Decoder d;
  ASSERT_TRUE(d.Open(AdpcmWave(2, 22050, 112, 100, data)));
  // Block 1 starts at byte 400; start 30 bytes into it, then run across into block 2.
  SeekSoundData(&d.s, 430);
  const Bytes all = Samples16(want);
  EXPECT_EQ(d.Read(500), Bytes(all.begin() + 430, all.begin() + 930));
  EXPECT_EQ(d.s.read_pos, 930u);
}

TEST(SoundDecode, HostileWaveHeadersAreRefused) {
  const Bytes pcm = PcmWave(1, 8000, 16, Bytes(64, 1));
  // Overwrites bytes at one offset in a fresh copy of the good file, so each patched case differs
  // from a valid file in a single header field.
  auto patched = [&](size_t at, std::initializer_list<uint8_t> v) {
    Bytes b = pcm;
    std::copy(v.begin(), v.end(), b.begin() + at);
    return b;
  };
  const struct {
    // Numbers are little-endian, so E7 03 is 999. The rate 535,407,684 has 44100 in its low 16
    // bits, and a check of those alone would let it pass. An ADPCM block of 8 bytes holds at most
    // 4 mono samples, not 100, and one sample per block is fewer than the two in the header.
    const char* what;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"only RIFF", Bytes(pcm.begin(), pcm.begin() + 8)},
      {"not WAVE", patched(8, {'A', 'V', 'I', ' '})},
      {"fmt cut short", Bytes(pcm.begin(), pcm.begin() + 30)},
      {"fmt size beyond the file", patched(16, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"no data chunk", Bytes(pcm.begin(), pcm.begin() + 36)},
      {"format tag 3", patched(20, {3, 0})},
      {"no channels", patched(22, {0, 0})},
      {"rate 0", patched(24, {0, 0, 0, 0})},
      {"rate 535,407,684", patched(24, {0x44, 0xAC, 0xE9, 0x1F})},
      {"rate 999", patched(24, {0xE7, 0x03, 0, 0})},
      {"rate 384,001", patched(24, {0x01, 0xDC, 0x05, 0})},
      {"block align 0", patched(32, {0, 0})},
      {"4-bit PCM", patched(34, {4, 0})},
      {"ADPCM block too small for its samples", AdpcmWave(1, 8000, 8, 100, Bytes(80, 0))},
      {"ADPCM three channels", AdpcmWave(3, 8000, 64, 20, Bytes(64, 0))},
      {"ADPCM one sample per block", AdpcmWave(1, 8000, 8, 1, Bytes(8, 0))},
      {"Ogg garbage", Bytes{'O', 'g', 'g', 'S', 0, 2, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Decoder d;
    EXPECT_FALSE(d.Open(c.file));
    // A refused open must leave no pointers in the slot, since the destructor still passes it to
    // CloseSoundData.
    EXPECT_EQ(d.s.image, nullptr);
    EXPECT_EQ(d.s.adpcm_block, nullptr);
  }
}

TEST(SoundDecode, PcmByteRateFollowsTheFormat) {
  Bytes file = PcmWave(2, 11025, 16, Bytes(40, 0));
  file[28] = 7;  // a stated byte rate of nonsense
  Decoder d;
  ASSERT_TRUE(d.Open(file));
  // The file's format keeps the stated byte rate, while the playback format works it out: 11025 *
  // 2 channels * 2 bytes = 44100.
  EXPECT_EQ(FileWaveFormat(&d.s).avg_bytes & 0xFF, 7u);
  EXPECT_EQ(PlaybackFormat(&d.s).avg_bytes, 44100u);
}

TEST(SoundDecode, DataChunkClaimingMoreThanTheFileIsCut) {
  Bytes file = PcmWave(1, 8000, 8, Bytes(10, 0x42));
  file[40] = 0xFF;  // data size low byte: 255 claimed, 10 present
  file[41] = 0xFF;
  Decoder d;
  ASSERT_TRUE(d.Open(file));
  // The size kept is what the file really holds, so the read below turns to silence after ten
  // bytes.
  EXPECT_EQ(d.s.data_size, 10u);
  uint32_t got = 0;
  Bytes out = d.Read(20, &got);
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(out[9], 0x42);
  EXPECT_EQ(out[10], 0x80);
}

TEST(SoundDecode, AdpcmPredictorOutsideTheTablePredictsZero) {
  Bytes block = {200};  // predictor index far past the 7 pairs
  Put16(block, 16);
  Put16(block, 5000);
  Put16(block, 100);
  block.push_back(0x00);
  Decoder d;
  ASSERT_TRUE(d.Open(AdpcmWave(1, 8000, 8, 3, block)));
  // With both coefficients zero and code 0, the third sample is 0; falling back to predictor 0
  // would give 5000 instead. The expected values are written by hand because ReferenceAdpcm does
  // not check the index.
  EXPECT_EQ(d.Read(6), Samples16({100, 5000, 0}));
}

// Channel c carries hz * (c + 1), so swapped or mixed stereo channels raise the error in the round
// trip.
std::vector<int16_t> Sine(int channels, int rate, int frames, double hz) {
  std::vector<int16_t> s;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      s.push_back(static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * hz * (c + 1) * i / rate))));
  return s;
}

TEST(SoundDecode, VorbisRoundTrip) {
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    const int rate = 22050, frames = 11025;
    const std::vector<int16_t> in = Sine(channels, rate, frames, 440);
    Decoder d;
    ASSERT_TRUE(d.Open(OggVorbis(channels, rate, in, {})));
    EXPECT_EQ(d.s.is_ogg, 1);
    EXPECT_EQ(d.s.channels, channels);
    EXPECT_EQ(d.s.rate, rate);
    // The total counts frames, not samples over all channels: it is 11025 in stereo too.
    EXPECT_EQ(d.s.total_samples, frames);
    const WaveFormat f = PlaybackFormat(&d.s);
    EXPECT_EQ(f.bits, 16);
    EXPECT_EQ(f.block_align, channels * 2);
    uint32_t got = 0;
    const uint32_t bytes = static_cast<uint32_t>(DecodedSoundBytes(&d.s));
    Bytes out = d.Read(bytes + 100, &got);
    EXPECT_EQ(got, bytes);
    // Lossy, but close to the input: compare the signal energy of the difference.
    double err = 0, sig = 0;
    for (size_t i = 0; i < in.size(); ++i) {
      const int16_t v = static_cast<int16_t>(out[2 * i] | out[2 * i + 1] << 8);
      err += std::pow(v - in[i], 2);
      sig += std::pow(in[i], 2);
    }
    // The error energy must be at least 20 dB below the signal. Samples are compared at equal
    // positions, so a shift in time would fail here as well.
    EXPECT_LT(err / sig, 0.01);
    EXPECT_TRUE(std::all_of(out.begin() + got, out.end(), [](uint8_t b) { return b == 0; }));
  }
}

// The identification header's rate, patched to one no sound has, refuses the stream.
TEST(SoundDecode, VorbisOfARateNoSoundHasIsRefused) {
  const Bytes good = OggVorbis(1, 22050, Sine(1, 22050, 2205, 440), {});
  for (uint32_t rate : {535407684u, 999u, 384001u}) {
    SCOPED_TRACE(rate);
    Bytes file = good;
    const uint8_t id[] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
    auto at = std::search(file.begin(), file.end(), std::begin(id), std::end(id));
    ASSERT_NE(at, file.end());
    // The rate follows the 7 bytes of packet type and name, 4 of version and 1 of channel count.
    std::memcpy(&*(at + 12), &rate, 4);
    // Ogg pages carry a checksum; without a new one the file could be refused for that and not for
    // its rate.
    ResealOggPages(&file);
    Decoder d;
    EXPECT_FALSE(d.Open(file));
  }
}

TEST(SoundDecode, VorbisLoopJumpSeeksToTheFrame) {
  const std::vector<int16_t> in = Sine(1, 8000, 8000, 200);
  Decoder d;
  ASSERT_TRUE(d.Open(OggVorbis(1, 8000, in, {})));
  // Positions are in decoded bytes, so this is frame 6000 of 8000. Of the 8000 bytes asked for
  // below, only the last 2000 frames, 4000 bytes, are left.
  SeekSoundData(&d.s, 2 * 6000);
  uint32_t got = 0;
  d.Read(8000, &got);
  EXPECT_EQ(got, 2u * 2000);
}

}  // namespace

namespace {

TEST(SoundDecode, VorbisSetupHeadersTheDecoderCannotUseAreRefused) {
  const Bytes good = OggVorbis(1, 8000, Sine(1, 8000, 4000, 300), {});
  // The first codebook of the setup header: "BCV" sync, then its 16-bit dimension count.
  const uint8_t setup[] = {5, 'v', 'o', 'r', 'b', 'i', 's'};
  const auto at = std::search(good.begin(), good.end(), std::begin(setup), std::end(setup));
  ASSERT_NE(at, good.end());
  // Skips the packet type and name, 7 bytes, and the codebook count, 1 byte.
  const size_t book = static_cast<size_t>(at - good.begin()) + 8;
  ASSERT_EQ(good[book], 'B');
  Bytes no_dimension = good;
  no_dimension[book + 3] = no_dimension[book + 4] = 0;
  ResealOggPages(&no_dimension);
  {
    // The unedited file must open, or the refusals below would prove nothing about the edit.
    Decoder d;
    ASSERT_TRUE(d.Open(good));
  }
  {
    Decoder d;
    EXPECT_FALSE(d.Open(no_dimension));
    EXPECT_EQ(d.s.image, nullptr);
  }
  {
    // The same broken setup on a page that also says it begins the stream: the decoder still reads
    // it as the stream's third header, so the check must not start the stream again there.
    Bytes flagged = no_dimension;
    const uint8_t sync[] = {'O', 'g', 'g', 'S'};
    // Starts one byte in to pass over the first page's own sync. The check below makes sure the
    // page found begins before the edited codebook.
    const auto second = std::search(flagged.begin() + 1, flagged.end(), std::begin(sync), std::end(sync));
    ASSERT_NE(second, flagged.end());
    ASSERT_LT(second - flagged.begin(), static_cast<std::ptrdiff_t>(book));
    second[5] |= 0x02;  // header type: beginning of stream
    ResealOggPages(&flagged);
    Decoder d;
    EXPECT_FALSE(d.Open(flagged));
  }
  // Files whose setup header breaks a Huffman tree or a codebook (checksums valid): the decoder
  // used to divide by zero on them. Each is refused at open. setup_behind_bos.ogg has its
  // broken setup on a page flagged as the beginning of the stream.
  const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/fuzz_ogg/";
  for (const char* name :
       {"setup_crash_1.ogg", "setup_crash_7.ogg", "setup_crash_8.ogg", "setup_crash_9.ogg", "setup_behind_bos.ogg"}) {
    SCOPED_TRACE(name);
    FILE* f = std::fopen((dir + name).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Bytes file;
    // c is an int so that a 0xFF byte in the file is not taken for EOF.
    for (int c; (c = std::fgetc(f)) != EOF;) file.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    Decoder d;
    EXPECT_FALSE(d.Open(file));
  }
}

}  // namespace
