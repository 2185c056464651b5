// Effects of sound slots as the mixer plays them: heard from the next start, refused blocks leave
// the effect at its defaults, and slots without effects mix as before.
#include <cmath>
#include <cstring>

#include "audio/sound_effects_params.h"
#include "audio/voice_effects.h"
#include "sound_fixture.h"

namespace {

// Sounds here are made at the output rate, so that the mix holds their samples unresampled.
int Rate() { return MixOutputRate(); }

// A mono 16-bit sound: one impulse at frame 0, then silence.
std::string ImpulseWave(const std::string& name, int frames, int16_t level) {
  std::vector<int16_t> s(frames, 0);
  s[0] = level;
  return audio_test::WriteTemp(name, audio_test::PcmWave(1, Rate(), 16, audio_test::Samples16(s)));
}

std::vector<float> Mix(int frames) {
  std::vector<float> out(2 * static_cast<size_t>(frames));
  MixSoundBuffers(out.data(), frames, nullptr);
  return out;
}

// A 16-bit sample value as the float mix holds it.
float F(int s) { return static_cast<float>(s) / 32768.0f; }
constexpr float kTol = 1e-6f;

TEST_F(SoundTest, EchoIsHeardFromTheNextStartAndARefusedBlockLeavesTheDefaults) {
  ASSERT_EQ(Rate(), 48000);
  const std::string file = ImpulseWave("imp.wav", Rate(), 16000);
  ASSERT_EQ(LoadSoundSlot(2, file.c_str(), 0), 1);
  const EchoParams echo{50, 0, 100, 100, 0};  // 4800 frames at 48,000 Hz
  EXPECT_EQ(SetSoundSlotEcho(2, &echo), 1);
  // Set, but not yet on the playing sound.
  ASSERT_EQ(PlaySoundSlot(2, 0), 1);
  EXPECT_EQ(SetSoundSlotEcho(2, nullptr), 1);
  std::vector<float> out = Mix(6000);
  EXPECT_NEAR(out[0], F(8000), kTol);  // the echo is on: half dry
  EXPECT_NEAR(out[2 * 4800], F(8000), kTol);
  EXPECT_NEAR(out[2 * 4800 + 1], F(8000), kTol);
  // The next start has no effects any more: the dry impulse at full level and nothing after.
  ASSERT_EQ(PlaySoundSlot(2, 0), 1);
  out = Mix(6000);
  EXPECT_NEAR(out[0], F(16000), kTol);
  EXPECT_NEAR(out[2 * 4800], F(0), kTol);
  // A valid block, then one out of range: the setter answers 1 both times, and the second start
  // plays the echo's defaults (wet 50 %, feedback 50 %, 500 ms = 24,000 frames each side), not the
  // first block.
  const EchoParams slow{50, 0, 50, 50, 0};  // 2400 frames at 48,000 Hz
  EXPECT_EQ(SetSoundSlotEcho(2, &slow), 1);
  ASSERT_EQ(PlaySoundSlot(2, 0), 1);
  out = Mix(6000);
  EXPECT_NEAR(out[2 * 2400], F(8000), kTol);
  EchoParams bad = slow;
  bad.left_delay = 2500;
  EXPECT_EQ(SetSoundSlotEcho(2, &bad), 1);
  const auto expect_defaults = [&] {
    ASSERT_EQ(PlaySoundSlot(2, 0), 1);
    out = Mix(30000);
    EXPECT_NEAR(out[0], F(8000), kTol);
    EXPECT_NEAR(out[2 * 2400], F(0), kTol);
    EXPECT_NEAR(out[2 * 24000], F(8000), kTol);
    EXPECT_NEAR(out[2 * 24000 + 1], F(8000), kTol);
    EXPECT_TRUE(g_sound_slots[2].buffer->fx_parameters(kFxEcho).empty());
  };
  expect_defaults();
  // NaN never reaches the effect: refused as well.
  EchoParams nan_block = slow;
  nan_block.wet_dry_mix = std::nanf("");
  EXPECT_EQ(SetSoundSlotEcho(2, &slow), 1);
  ASSERT_EQ(PlaySoundSlot(2, 0), 1);
  EXPECT_EQ(SetSoundSlotEcho(2, &nan_block), 1);
  expect_defaults();
  // A block out of range on an effect that had none yet: it runs with its defaults (wet 50 %).
  GargleParams bad_gargle{0, 0};
  EXPECT_EQ(SetSoundSlotEcho(2, nullptr), 1);
  EXPECT_EQ(SetSoundSlotGargle(2, &bad_gargle), 1);
  ASSERT_EQ(PlaySoundSlot(2, 0), 1);
  EXPECT_EQ(g_sound_slots[2].buffer->fx_mask(), 1u << kFxGargle);
  EXPECT_TRUE(g_sound_slots[2].buffer->fx_parameters(kFxGargle).empty());
}

TEST_F(SoundTest, EffectsRunBeforeTheSlotsVolumeAndPan) {
  const std::string file = ImpulseWave("imp2.wav", 4000, 20000);
  ASSERT_EQ(LoadSoundSlot(4, file.c_str(), 0), 1);
  const GargleParams square{1000, 1};  // 1 for 24 frames, 0 for the next 24 (48 frames a period)
  EXPECT_EQ(SetSoundSlotGargle(4, &square), 1);
  EXPECT_EQ(SetSoundSlotPan(4, 100), 0);  // left silent
  ASSERT_EQ(PlaySoundSlot(4, 0), 1);
  const std::vector<float> out = Mix(100);
  EXPECT_NEAR(out[0], 0.0f, 1e-4f);  // all but silent
  EXPECT_NEAR(out[1], F(20000), kTol);
}

TEST_F(SoundTest, AStreamTakesItsEffectsAtItsStart) {
  std::vector<int16_t> s(Rate(), 12000);  // a steady level, mono
  const std::string file =
      audio_test::WriteTemp("steady.wav", audio_test::PcmWave(1, Rate(), 16, audio_test::Samples16(s)));
  ASSERT_EQ(LoadSoundSlot(6, file.c_str(), 1), 1);
  const GargleParams square{50, 1};  // 1 for 480 frames, 0 for the next 480
  EXPECT_EQ(SetSoundSlotGargle(6, &square), 1);
  ASSERT_EQ(PlaySoundSlot(6, 0), 1);
  const std::vector<float> out = Mix(2000);
  for (int i = 0; i < 2000; ++i) {
    const double p = std::fmod(i / 960.0, 1.0);
    if (std::fabs(p - 0.5) < 0.01 || p < 0.01 || p > 0.99) continue;
    ASSERT_NEAR(out[2 * i], p < 0.5 ? F(12000) : 0.0f, kTol) << i;
  }
}

TEST_F(SoundTest, SlotsWithoutEffectsMixAsBefore) {
  const std::string file = Wave("plain.wav", 2, Rate(), 16, 3000);
  ASSERT_EQ(LoadSoundSlot(5, file.c_str(), 0), 1);
  ASSERT_EQ(PlaySoundSlot(5, 0), 1);
  EXPECT_EQ(g_sound_slots[5].buffer->fx_mask(), 0u);
  const std::vector<float> out = Mix(3000);
  uint8_t* p = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(g_sound_slots[5].buffer->Lock(0, 12000, &p, &n, nullptr, nullptr), kSndOk);
  for (int i = 0; i < 6000; ++i) ASSERT_EQ(out[i], F(static_cast<int16_t>(p[2 * i] | p[2 * i + 1] << 8))) << i;
}

}  // namespace
