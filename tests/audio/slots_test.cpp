// Sound slots on the null sink: lifecycle, play state, slot -1, positions of static slots, margins,
// effects, volume, pan and frequency, and the focus pause.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/encoding.h"
#include "core/log_sink.h"
#include "script/builtins/builtins.h"
#include "shell/frame_window.h"
#include "audio/sound_effects_params.h"
#include "sound_fixture.h"
#include "tests/support/task_state.h"

namespace {

using audio_test::Bytes;

TEST_F(SoundTest, LoadPlayEndFree) {
  const std::string file = Wave("a.wav", 1, 22050, 16, 1000);
  ASSERT_EQ(LoadSoundSlot(3, file.c_str(), 0), 1);
  SoundSlot* s = &g_sound_slots[3];
  ASSERT_NE(s->buffer, nullptr);
  EXPECT_EQ(s->image, nullptr);  // a static slot keeps no decoder
  EXPECT_STREQ(s->name, file.c_str());
  EXPECT_EQ(IsSoundSlotPlaying(3), 0);
  EXPECT_EQ(PlaySoundSlot(3, 0), 1);
  EXPECT_EQ(IsSoundSlotPlaying(3), 1);
  AdvanceMs(23);  // 507 frames of the sound
  EXPECT_EQ(IsSoundSlotPlaying(3), 1);
  EXPECT_EQ(GetSoundSlotPosition(3), 22);  // 1,014 bytes at 44.1 bytes/ms
  AdvanceMs(30);                           // past the 45 ms of the sound
  EXPECT_EQ(IsSoundSlotPlaying(3), 0);     // a non-looping sound stops at its end
  EXPECT_EQ(GetSoundSlotPosition(3), 0);
  EXPECT_EQ(PlaySoundSlot(3, 1), 1);
  AdvanceMs(200);
  EXPECT_EQ(IsSoundSlotPlaying(3), 1);  // looping
  EXPECT_EQ(FreeSoundSlot(3), 1);
  EXPECT_EQ(s->buffer, nullptr);
  EXPECT_EQ(s->name[0], 0);
  EXPECT_EQ(IsSoundSlotPlaying(3), 0);
}

TEST_F(SoundTest, LoadFailuresLeaveTheSlotEmpty) {
  const std::string bad = audio_test::WriteTemp("bad.wav", Bytes{'R', 'I', 'F', 'F', 1, 2});
  const std::string empty = audio_test::WriteTemp("empty.wav", Bytes{});
  const std::string file = Wave("ok.wav", 1, 22050, 16, 100);
  // A file read whole that is no sound is said on stderr and in Debug Output's list (no box: the
  // file layer's boxes name only files it cannot open or read).
  static std::vector<std::string>* notices = nullptr;
  std::vector<std::string> seen;
  notices = &seen;
  g_notice_sink = [](const char* text) { notices->push_back(text); };
  testing::internal::CaptureStderr();
  ASSERT_EQ(LoadSoundSlot(1, file.c_str(), 0), 1);
  EXPECT_EQ(LoadSoundSlot(1, bad.c_str(), 0), 0);  // frees first
  EXPECT_EQ(g_sound_slots[1].buffer, nullptr);
  EXPECT_EQ(LoadSoundSlot(2, empty.c_str(), 1), 0);
  testing::internal::GetCapturedStderr();
  g_notice_sink = nullptr;
  const std::string why = " : not loaded: not an Ogg Vorbis sound nor a RIFF WAVE of PCM or ADPCM samples with fmt and data chunks";
  EXPECT_EQ(seen, (std::vector<std::string>{bad + why, empty + why}));
  EXPECT_EQ(LoadSoundSlot(1, "no such file.wav", 1), 0);
  EXPECT_EQ(LoadSoundSlot(1, "", 0), 0);
  EXPECT_EQ(LoadSoundSlot(64, file.c_str(), 0), 0);
  EXPECT_EQ(LoadSoundSlot(-1, file.c_str(), 0), 0);
  // A format no buffer can play (24-bit) is reported and refused.
  const std::string deep = Wave("deep.wav", 1, 22050, 24, 100);
  EXPECT_EQ(LoadSoundSlot(1, deep.c_str(), 0), 0);
  EXPECT_EQ(g_sound_slots[1].buffer, nullptr);
  ShutdownDirectSound();
  EXPECT_EQ(LoadSoundSlot(1, file.c_str(), 0), 0);  // no device
}

TEST_F(SoundTest, PlayStateEdges) {
  const std::string file = Wave("b.wav", 2, 22050, 16, 22050);
  // Empty slot: play fails and leaves the state at zero; play has no form for every slot.
  EXPECT_EQ(PlaySoundSlot(3, 0), 0);
  EXPECT_EQ(g_sound_slots[3].play_flag, 0);
  EXPECT_EQ(g_sound_slots[3].pause_count, 0);
  EXPECT_EQ(PlaySoundSlot(-1, 1), 0);
  EXPECT_EQ(IsSoundSlotPlaying(64), 0);
  EXPECT_EQ(IsSoundSlotPlaying(-1), 0);
  for (int bad : {64, -2}) {
    EXPECT_EQ(StopSoundSlot(bad), 0);
    EXPECT_EQ(PauseSoundSlot(bad), 0);
    EXPECT_EQ(ResumeSoundSlot(bad), 0);
    EXPECT_EQ(FreeSoundSlot(bad), 0);
  }

  ASSERT_EQ(LoadSoundSlot(0, file.c_str(), 0), 1);
  // Pause on a stopped slot: 1, and the resume does not start it.
  EXPECT_EQ(PauseSoundSlot(0), 1);
  EXPECT_EQ(g_sound_slots[0].pause_count, 0);
  EXPECT_EQ(ResumeSoundSlot(0), 1);
  EXPECT_EQ(IsSoundSlotPlaying(0), 0);

  // Pauses nest: two pauses need two resumes, and playing goes on from where it stopped.
  ASSERT_EQ(PlaySoundSlot(0, 0), 1);
  AdvanceMs(200);
  EXPECT_EQ(PauseSoundSlot(0), 1);
  EXPECT_EQ(PauseSoundSlot(0), 1);
  EXPECT_EQ(g_sound_slots[0].pause_count, 2);
  AdvanceMs(300);
  EXPECT_EQ(ResumeSoundSlot(0), 1);
  EXPECT_EQ(IsSoundSlotPlaying(0), 0);
  EXPECT_EQ(ResumeSoundSlot(0), 1);
  EXPECT_EQ(IsSoundSlotPlaying(0), 1);
  EXPECT_EQ(GetSoundSlotPosition(0), 200);

  // Play on a paused slot starts afresh and clears the count.
  EXPECT_EQ(PauseSoundSlot(0), 1);
  EXPECT_EQ(PlaySoundSlot(0, 0), 1);
  EXPECT_EQ(g_sound_slots[0].pause_count, 0);
  EXPECT_EQ(GetSoundSlotPosition(0), 0);

  // Pause, free, resume: 1 and nothing plays.
  EXPECT_EQ(PauseSoundSlot(0), 1);
  EXPECT_EQ(FreeSoundSlot(0), 1);
  EXPECT_EQ(ResumeSoundSlot(0), 1);
  EXPECT_EQ(IsSoundSlotPlaying(0), 0);
}

TEST_F(SoundTest, EverySlotForms) {
  const std::string file = Wave("c.wav", 1, 22050, 8, 5000);
  for (int slot : {2, 5, 9}) ASSERT_EQ(LoadSoundSlot(slot, file.c_str(), 0), 1);
  ASSERT_EQ(PlaySoundSlot(2, 1), 1);
  ASSERT_EQ(PlaySoundSlot(5, 1), 1);
  EXPECT_EQ(PauseSoundSlot(5), 1);  // the script's own pause
  ASSERT_EQ(PlaySoundSlot(9, 1), 1);
  EXPECT_EQ(PauseSoundSlot(-1), 1);
  EXPECT_EQ(IsSoundSlotPlaying(2) + IsSoundSlotPlaying(9), 0);
  EXPECT_EQ(g_sound_slots[5].pause_count, 2);
  EXPECT_EQ(ResumeSoundSlot(-1), 1);
  EXPECT_EQ(IsSoundSlotPlaying(2) + IsSoundSlotPlaying(9), 2);
  EXPECT_EQ(IsSoundSlotPlaying(5), 0);  // still paused by the script
  EXPECT_EQ(StopSoundSlot(-1), 1);
  EXPECT_EQ(IsSoundSlotPlaying(2) + IsSoundSlotPlaying(9), 0);
  EXPECT_EQ(FreeSoundSlot(-1), 1);
  for (int slot : {2, 5, 9}) EXPECT_EQ(g_sound_slots[slot].buffer, nullptr);
}

TEST_F(SoundTest, FocusLossPausesOnlyWithoutGlobalSound) {
  const std::string file = Wave("f.wav", 1, 22050, 16, 5000);
  ASSERT_EQ(LoadSoundSlot(1, file.c_str(), 0), 1);
  ASSERT_EQ(LoadSoundSlot(2, file.c_str(), 0), 1);
  ASSERT_EQ(PlaySoundSlot(1, 1), 1);
  ASSERT_EQ(PlaySoundSlot(2, 1), 1);
  ASSERT_EQ(PauseSoundSlot(2), 1);
  g_global_sound = 1;
  SetSystemActive(0);
  EXPECT_EQ(IsSoundSlotPlaying(1), 1);
  SetSystemActive(1);
  g_global_sound = 0;
  SetSystemActive(0);
  EXPECT_EQ(IsSoundSlotPlaying(1), 0);
  SetSystemActive(1);
  EXPECT_EQ(IsSoundSlotPlaying(1), 1);
  EXPECT_EQ(IsSoundSlotPlaying(2), 0);
  EXPECT_EQ(g_sound_slots[2].pause_count, 1);
}

TEST_F(SoundTest, StaticPositions) {
  const std::string file = Wave("p.wav", 1, 22050, 16, 22050 * 2);
  ASSERT_EQ(LoadSoundSlot(4, file.c_str(), 0), 1);
  EXPECT_EQ(GetSoundSlotLength(4), 0);  // no decoder on a static slot
  ASSERT_EQ(PlaySoundSlot(4, 0), 1);
  AdvanceMs(1500);
  EXPECT_EQ(GetSoundSlotPosition(4), 1500);
  EXPECT_EQ(SetSoundSlotPosition(4, 100), 0);  // playing: refused
  EXPECT_EQ(PauseSoundSlot(4), 1);
  EXPECT_EQ(SetSoundSlotPosition(4, 500), 1);
  EXPECT_EQ(SetSoundSlotPosition(4, -1), 1);  // a huge offset is ignored
  EXPECT_EQ(ResumeSoundSlot(4), 1);
  EXPECT_EQ(GetSoundSlotPosition(4), 500);
  EXPECT_EQ(SetSoundSlotLoopStart(4, 100), 0);  // static slots have no loop start
  EXPECT_EQ(SetSoundSlotPosition(7, 0), 0);     // empty
}

TEST_F(SoundTest, MarginsAndEffectControl) {
  const struct {
    const char* what;
    int bits, frames, margin_ms;
    uint32_t size;
    bool fx;
  } cases[] = {
      {"16-bit margin", 16, 1000, 100, 2000 + 4410, false},
      {"8-bit margin", 8, 1000, 100, 1000 + 2205, false},
      {"just under 150 ms", 16, 3307, 0, 6614, false},  // 149.97 ms
      {"150 ms", 16, 3308, 0, 6616, true},
      {"60 s", 16, 22050 * 60, 0, 22050 * 60 * 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetSoundMargin(c.margin_ms);
    const std::string file = Wave("m.wav", 1, 22050, c.bits, c.frames);
    ASSERT_EQ(LoadSoundSlot(6, file.c_str(), 0), 1);
    SoundBuffer* b = g_sound_slots[6].buffer;
    EXPECT_EQ(b->size(), c.size);
    EXPECT_EQ((g_sound_slots[6].buffer_flags & kSndCtrlFx) != 0, c.fx);
    uint8_t *p = nullptr, *p2 = nullptr;
    uint32_t n = 0, n2 = 0;
    ASSERT_EQ(b->Lock(0, b->size(), &p, &n, &p2, &n2), kSndOk);
    const uint32_t data = static_cast<uint32_t>(c.frames) * c.bits / 8;
    EXPECT_EQ(p[data - 1], static_cast<uint8_t>((data - 1) * 13 + 5));
    for (uint32_t i = data; i < n; ++i) ASSERT_EQ(p[i], c.bits == 8 ? 0x80 : 0) << i;
  }
}

TEST_F(SoundTest, EffectsAreKeptAndAppliedAtStart) {
  uint8_t chorus[28], echo[20];
  const ModDelayParams chorus_params{30, 20, -10, 2, 0, 12, 4};
  const EchoParams echo_params{60, 40, 250, 125, 1};
  std::memcpy(chorus, &chorus_params, 28);
  std::memcpy(echo, &echo_params, 20);
  EXPECT_EQ(SetSoundSlotChorus(3, chorus), 0);  // empty slot
  const std::string file = Wave("e.wav", 2, 22050, 16, 22050);
  ASSERT_EQ(LoadSoundSlot(3, file.c_str(), 0), 1);
  EXPECT_EQ(SetSoundSlotChorus(3, chorus), 1);
  EXPECT_EQ(SetSoundSlotEcho(3, echo), 1);
  EXPECT_EQ(g_sound_slots[3].fx_mask, 0x9u);
  EXPECT_EQ(g_sound_slots[3].buffer->fx_mask(), 0u);  // nothing until the next start
  ASSERT_EQ(PlaySoundSlot(3, 0), 1);
  EXPECT_EQ(g_sound_slots[3].buffer->fx_mask(), 0x9u);
  EXPECT_EQ(g_sound_slots[3].buffer->fx_parameters(0), std::vector<uint8_t>(chorus, chorus + 28));
  EXPECT_EQ(g_sound_slots[3].buffer->fx_parameters(3), std::vector<uint8_t>(echo, echo + 20));
  EXPECT_EQ(SetSoundSlotChorus(3, nullptr), 1);
  EXPECT_EQ(g_sound_slots[3].fx_mask, 0x8u);
  // A reload forgets the effects.
  ASSERT_EQ(LoadSoundSlot(3, file.c_str(), 0), 1);
  EXPECT_EQ(g_sound_slots[3].fx_mask, 0u);
  // A sound too short for effects keeps them off, and still plays.
  const std::string short_file = Wave("s.wav", 1, 22050, 16, 2205);
  ASSERT_EQ(LoadSoundSlot(3, short_file.c_str(), 0), 1);
  EXPECT_EQ(SetSoundSlotReverb(3, chorus), 1);
  EXPECT_EQ(PlaySoundSlot(3, 0), 1);
  EXPECT_EQ(g_sound_slots[3].buffer->fx_mask(), 0u);
  EXPECT_EQ(ApplySoundEffects(3), 0);
}

TEST_F(SoundTest, VolumePanFrequency) {
  EXPECT_EQ(SetSoundSlotVolume(3, 50), 0);  // empty slot
  EXPECT_EQ(GetSoundSlotVolume(3), 0);
  const std::string file = Wave("v.wav", 1, 11025, 16, 11025);
  ASSERT_EQ(LoadSoundSlot(3, file.c_str(), 0), 1);
  SoundBuffer* b = g_sound_slots[3].buffer;
  int32_t mb = 1;
  EXPECT_EQ(SetSoundSlotVolume(3, 50), kSndOk);
  b->GetVolume(&mb);
  EXPECT_EQ(mb, -1000);
  EXPECT_EQ(GetSoundSlotVolume(3), 50);
  EXPECT_EQ(SetSoundSlotPan(3, -50), kSndOk);
  b->GetPan(&mb);
  EXPECT_EQ(mb, -1000);
  EXPECT_EQ(GetSoundSlotPan(3), -49);
  const struct { int in, hz; } freqs[] = {{50, 100}, {0, 11025}, {-5, 100000}, {44100, 44100}, {200000, 100000}};
  for (const auto& f : freqs) {
    SCOPED_TRACE(f.in);
    EXPECT_EQ(SetSoundSlotFrequency(3, f.in), kSndOk);
    EXPECT_EQ(GetSoundSlotFrequency(3), f.hz);
  }
  EXPECT_EQ(SetSoundSlotFrequency(-1, 22050), kSndOk);
  EXPECT_EQ(GetSoundSlotFrequency(3), 22050);
  // The master volume and pan live on the primary buffer.
  EXPECT_EQ(SetMasterPan(50), kSndOk);
  EXPECT_EQ(GetMasterPan(), 49);
  EXPECT_EQ(SetMasterVolume(80), kSndOk);
  EXPECT_EQ(GetMasterVolume(), 80);
}

TEST_F(SoundTest, NoPrimaryBufferMeansNoMasterSettings) {
  ShutdownDirectSound();
  g_primary_format = -1;
  ASSERT_EQ(InitDirectSound(), 1);
  EXPECT_EQ(SetMasterVolume(80), 0);
  EXPECT_EQ(GetMasterVolume(), 0);
  EXPECT_EQ(SetMasterPan(50), 0);
  EXPECT_EQ(GetMasterPan(), 0);
}

}  // namespace

namespace {

TEST_F(SoundTest, NullSinkClockMovesPlayingSounds) {
  // Without a hand on the clock the null sink plays in real time, as a sound card would.
  const std::string file = Wave("clock.wav", 1, 22050, 16, 22050 * 4);
  ASSERT_EQ(LoadSoundSlot(0, file.c_str(), 0), 1);
  ASSERT_EQ(PlaySoundSlot(0, 1), 1);
  SetAudioOutManualClock(false);
  EXPECT_TRUE(WaitFor([] { return GetSoundSlotPosition(0) > 20; }));
  SetAudioOutManualClock(true);
  EXPECT_EQ(IsSoundSlotPlaying(0), 1);
}

// While nothing plays, the null sink sleeps until a sound starts instead of mixing silence every
// few milliseconds; a sound started then plays on in real time.
TEST_F(SoundTest, NullSinkSleepsWhileNothingPlays) {
  const std::string file = Wave("late.wav", 1, 22050, 16, 22050);
  ShutdownDirectSound();
  const std::vector<int> before = test_support::TaskIds();
  ASSERT_EQ(InitDirectSound(), 1);
  ASSERT_EQ(LoadSoundSlot(0, file.c_str(), 0), 1);
  SetAudioOutManualClock(false);
  std::vector<int> started;
  for (int tid : test_support::TaskIds())
    if (std::find(before.begin(), before.end(), tid) == before.end()) started.push_back(tid);
  ASSERT_FALSE(started.empty());
  // The device's thread comes to wait for news alone.
  EXPECT_TRUE(test_support::WaitUntil([&started] {
    return std::all_of(started.begin(), started.end(), test_support::TaskWaitsWithoutTimeLimit);
  })) << "the sink keeps waking with nothing to play";
  ASSERT_EQ(PlaySoundSlot(0, 0), 1);
  EXPECT_TRUE(WaitFor([] { return GetSoundSlotPosition(0) > 20; })) << "a sound started wakes the sink";
  SetAudioOutManualClock(true);
}

}  // namespace

namespace {

TEST_F(SoundTest, NoSoundCardIsSaidOnceAndSoundGoesOnSilently) {
  // One line that says sound is off and why, on stderr, and the same line in the Debug Output's
  // list (which is not echoed on stdout, so a terminal sees it once). log_out lines see nothing.
  static std::vector<std::string>* notices = nullptr;
  static std::vector<std::string>* logged = nullptr;
  std::vector<std::string> seen, log_lines;
  notices = &seen;
  logged = &log_lines;
  g_notice_sink = [](const char* text) { notices->push_back(text); };
  g_log_line_sink = [](const char* text) { logged->push_back(text); };
  ShutdownDirectSound();
  SimulateNoAudioDevice(true);
  testing::internal::CaptureStderr();
  ASSERT_EQ(InitDirectSound(), 1);  // the device goes on without sound
  EXPECT_TRUE(AudioOutIsFallback());
  ShutdownDirectSound();
  ASSERT_EQ(InitDirectSound(), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  SimulateNoAudioDevice(false);
  g_notice_sink = nullptr;
  g_log_line_sink = nullptr;
  // "DirectSound の初期化に失敗しました。" "現在の環境ではサウンドは再生されません。", then why.
  const std::string first =
      "DirectSound "
      "\xE3\x81\xAE\xE5\x88\x9D\xE6\x9C\x9F\xE5\x8C\x96\xE3\x81\xAB\xE5\xA4\xB1\xE6\x95\x97\xE3\x81\x97\xE3\x81\xBE\xE3"
      "\x81\x97\xE3\x81\x9F\xE3\x80\x82";
  const std::string second =
      "\xE7\x8F\xBE\xE5\x9C\xA8\xE3\x81\xAE\xE7\x92\xB0\xE5\xA2\x83\xE3\x81\xA7\xE3\x81\xAF\xE3\x82\xB5\xE3\x82\xA6\xE3"
      "\x83\xB3\xE3\x83\x89\xE3\x81\xAF\xE5\x86\x8D\xE7\x94\x9F\xE3\x81\x95\xE3\x82\x8C\xE3\x81\xBE\xE3\x81\x9B\xE3\x82"
      "\x93\xE3\x80\x82";
  const std::string line = first + " " + second + " (no sound device (simulated))";
  EXPECT_EQ(err, line + "\n");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(SjisToUtf8(seen[0]), line);
  EXPECT_TRUE(log_lines.empty());
  // Sounds still load, play and end by the clock.
  const std::string file = Wave("quiet.wav", 1, 22050, 16, 2205);
  ASSERT_EQ(LoadSoundSlot(0, file.c_str(), 0), 1);
  ASSERT_EQ(PlaySoundSlot(0, 0), 1);
  AdvanceMs(200);
  EXPECT_EQ(IsSoundSlotPlaying(0), 0);
}

}  // namespace
