// The MIDI player: loading, the play / pause / stop / repeat states, positions by the clock, the
// script volume and the master volume, with a recording synthesizer; and the real synthesizer on
// the headless device when a sound font is installed.
#include <algorithm>
#include <cmath>

#include "core/log_sink.h"
#include "midi_fixture.h"

std::vector<SentMessage>* RecordingSynth::log = nullptr;
int RecordingSynth::silences = 0;
std::vector<std::vector<uint8_t>> RecordingSynth::sysex;

namespace {

using midi_test::Track;

// One tick is a millisecond (96 ticks a quarter at 96 ms a quarter). A program change and a volume
// controller at the start, a 100 ms note every `every` ms, the end at `ms`.
midi_test::Bytes TimedSong(int ms, int every = 500) {
  Track t;
  t.Tempo(0, 96000);
  t.Event(0, {0xC0, 19});
  t.Event(0, {0xB0, 7, 100});
  int at = 0;
  for (int n = 0; n * every < ms; ++n) {
    t.Event(static_cast<uint32_t>(n * every - at), {0x90, 60, 100});
    t.Event(100, {0x80, 60, 0});
    at = n * every + 100;
  }
  t.End(static_cast<uint32_t>(ms - at));
  return midi_test::File(0, 96, {t});
}

TEST_F(MidiTest, LoadsAndRefusesFiles) {
  const std::string good = Write("good.mid", TimedSong(2000));
  const std::string broken = Write("broken.mid", midi_test::Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6});
  const std::string empty = Write("empty.mid", {});
  // A file read whole that holds no song is said on stderr and in Debug Output's list (no box: the
  // file layer's boxes name only files it cannot open or read).
  static std::vector<std::string>* notices = nullptr;
  std::vector<std::string> seen;
  notices = &seen;
  g_notice_sink = [](const char* text) { notices->push_back(text); };
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadMidi(nullptr), 0);
  EXPECT_EQ(LoadMidi("no_such_file.mid"), 0);
  EXPECT_EQ(LoadMidi(broken.c_str()), 0);
  EXPECT_EQ(LoadMidi(empty.c_str()), 0);
  EXPECT_EQ(GetMidiVolume(), 0);
  EXPECT_EQ(LoadMidi(good.c_str()), 1);
  EXPECT_EQ(GetMidiVolume(), 100);
  EXPECT_EQ(g_midi.segment->length_us, 2000000);
  // A failed load frees what was loaded.
  EXPECT_EQ(LoadMidi(broken.c_str()), 0);
  EXPECT_EQ(g_midi.segment, nullptr);
  testing::internal::GetCapturedStderr();
  g_notice_sink = nullptr;
  const std::string why = " : not loaded: not a Standard MIDI File";
  EXPECT_EQ(seen, (std::vector<std::string>{broken + why, empty + why, broken + why}));
  EXPECT_EQ(PlayMidi(0), 1);
  EXPECT_EQ(IsMidiPlaying(), 0);
}

TEST_F(MidiTest, PlaysByTheClockAndEnds) {
  ASSERT_EQ(LoadMidi(Write("song.mid", TimedSong(2000)).c_str()), 1);
  EXPECT_EQ(IsMidiPlaying(), 0);
  EXPECT_EQ(GetMidiPosition(), 0);
  EXPECT_EQ(PlayMidi(123), 1);
  EXPECT_EQ(IsMidiPlaying(), 1);
  AdvanceMs(760);  // whole frames: 20 ms are 441 frames
  EXPECT_EQ(GetMidiPosition(), 760);
  EXPECT_EQ(Count(0x90), 2);  // the notes at 0 and 500 ms
  EXPECT_EQ(Count(0xC0), 1);
  AdvanceMs(1300);
  EXPECT_EQ(IsMidiPlaying(), 0);
  EXPECT_EQ(GetMidiPosition(), 0);
  EXPECT_EQ(Count(0x90), 4);
  // Played again from the start.
  EXPECT_EQ(PlayMidi(0), 1);
  AdvanceMs(100);
  EXPECT_EQ(GetMidiPosition(), 100);
  EXPECT_EQ(Count(0x90), 5);
}

TEST_F(MidiTest, PauseKeepsThePositionAndNests) {
  ASSERT_EQ(LoadMidi(Write("song.mid", TimedSong(4000)).c_str()), 1);
  ASSERT_EQ(PlayMidi(0), 1);
  AdvanceMs(700);
  EXPECT_EQ(PauseMidi(), 1);
  EXPECT_EQ(IsMidiPlaying(), 0);
  EXPECT_EQ(GetMidiPosition(), 0);
  AdvanceMs(5000);  // nothing moves while paused
  EXPECT_EQ(Count(0x90), 2);
  EXPECT_EQ(PauseMidi(), 1);
  EXPECT_EQ(g_midi.pause_count, 2);
  EXPECT_EQ(ResumeMidi(), 1);
  EXPECT_EQ(IsMidiPlaying(), 0);  // still paused once
  EXPECT_EQ(ResumeMidi(), 1);
  EXPECT_EQ(IsMidiPlaying(), 1);
  EXPECT_EQ(GetMidiPosition(), 700);
  AdvanceMs(400);
  EXPECT_EQ(GetMidiPosition(), 1100);
  EXPECT_EQ(Count(0x90), 3);  // the note at 1,000 ms, not the earlier ones again
  // The resume sent the channel settings before the pause point again.
  EXPECT_EQ(Count(0xC0), 2);
  // A further resume does nothing.
  EXPECT_EQ(ResumeMidi(), 1);
  EXPECT_EQ(g_midi.pause_count, 0);
}

TEST_F(MidiTest, PauseOfNothingAndPlayOfAPausedSong) {
  EXPECT_EQ(PauseMidi(), 1);  // nothing loaded
  EXPECT_EQ(g_midi.pause_count, 0);
  ASSERT_EQ(LoadMidi(Write("song.mid", TimedSong(2000)).c_str()), 1);
  EXPECT_EQ(PauseMidi(), 1);  // loaded, not playing
  EXPECT_EQ(g_midi.pause_count, 0);
  EXPECT_EQ(ResumeMidi(), 1);
  EXPECT_EQ(IsMidiPlaying(), 0);

  ASSERT_EQ(PlayMidi(0), 1);
  AdvanceMs(600);
  PauseMidi();
  PauseMidi();
  EXPECT_EQ(PlayMidi(0), 1);  // from the start, pause count cleared
  EXPECT_EQ(g_midi.pause_count, 0);
  EXPECT_EQ(IsMidiPlaying(), 1);
  AdvanceMs(60);
  EXPECT_EQ(GetMidiPosition(), 60);
}

TEST_F(MidiTest, StopRewinds) {
  ASSERT_EQ(LoadMidi(Write("song.mid", TimedSong(2000)).c_str()), 1);
  ASSERT_EQ(PlayMidi(0), 1);
  AdvanceMs(600);
  const int silences = RecordingSynth::silences;
  EXPECT_EQ(StopMidi(0), 1);
  EXPECT_GT(RecordingSynth::silences, silences);
  EXPECT_EQ(IsMidiPlaying(), 0);
  EXPECT_EQ(g_midi.start_point, 0);
  EXPECT_EQ(g_midi.played, 0);
  // A pause after a stop has nothing to keep; a resume then does nothing.
  EXPECT_EQ(PauseMidi(), 1);
  EXPECT_EQ(ResumeMidi(), 1);
  EXPECT_EQ(IsMidiPlaying(), 0);
}

TEST_F(MidiTest, RepeatWrapsThePosition) {
  ASSERT_EQ(LoadMidi(Write("long.mid", TimedSong(60000, 10000)).c_str()), 1);
  EXPECT_EQ(SetMidiRepeat(1), 1);
  ASSERT_EQ(PlayMidi(0), 1);
  AdvanceMs(65000);
  EXPECT_EQ(IsMidiPlaying(), 1);
  EXPECT_EQ(GetMidiPosition(), 5000);
  EXPECT_EQ(Count(0x90), 7);  // six notes a pass, and the first again
  // Paused past the wrap, resumed inside the song.
  PauseMidi();
  EXPECT_EQ(g_midi.start_point, 5000000);
  ResumeMidi();
  AdvanceMs(1000);
  EXPECT_EQ(GetMidiPosition(), 6000);
  // A repeat flag set while playing counts from the next play.
  SetMidiRepeat(0);
  PlayMidi(0);
  AdvanceMs(61000);
  EXPECT_EQ(IsMidiPlaying(), 0);
}

TEST_F(MidiTest, CrowdedRepeatingSongIsSentWithinABudget) {
  // 20,000 notes in one tick (about 5 us), repeated: far more than a mixer step can send.
  Track t;
  for (int i = 0; i < 20000; ++i) t.Event(0, {0x90, static_cast<uint8_t>(i % 128), 1});
  t.End(1);
  ASSERT_EQ(LoadMidi(Write("crowd.mid", midi_test::File(0, 96, {t})).c_str()), 1);
  SetMidiRepeat(1);
  ASSERT_EQ(PlayMidi(0), 1);
  AdvanceMs(20);  // 441 frames: seven steps
  EXPECT_EQ(IsMidiPlaying(), 1);
  EXPECT_LE(Count(0x90), 8 * 4096);
  EXPECT_GE(Count(0x90), 4096);
}

TEST_F(MidiTest, ScriptVolumeScalesChannelVolume) {
  EXPECT_EQ(SetMidiVolume(50), 1);  // nothing loaded: no effect
  EXPECT_EQ(GetMidiVolume(), 0);
  const std::string file = Write("song.mid", TimedSong(2000));
  ASSERT_EQ(LoadMidi(file.c_str()), 1);
  EXPECT_EQ(GetMidiVolume(), 100);
  ASSERT_EQ(PlayMidi(0), 1);
  AdvanceMs(10);
  // The file's volume controller reached the synthesizer unscaled at full volume.
  EXPECT_NE(std::find(sent_.begin(), sent_.end(), SentMessage{0xB0, 7, 100}), sent_.end());
  sent_.clear();
  EXPECT_EQ(SetMidiVolume(30), 1);
  EXPECT_EQ(GetMidiVolume(), 30);
  ASSERT_EQ(sent_.size(), 16u);
  EXPECT_EQ(sent_[0], (SentMessage{0xB0, 7, 30}));  // channel 0 saw 100: 100 x 30 / 100
  EXPECT_EQ(sent_[5], (SentMessage{0xB5, 7, 38}));  // 127 x 30 / 100 = 38.1
  // Out of range values are clamped.
  EXPECT_EQ(SetMidiVolume(150), 1);
  EXPECT_EQ(GetMidiVolume(), 100);
  EXPECT_EQ(SetMidiVolume(-5), 1);
  EXPECT_EQ(GetMidiVolume(), 0);
  // A new load has a new tool at full volume; the first song was stopped first.
  ASSERT_EQ(LoadMidi(file.c_str()), 1);
  EXPECT_EQ(IsMidiPlaying(), 0);
  EXPECT_EQ(GetMidiVolume(), 100);
}

TEST_F(MidiTest, MasterVolumeAppliesToTheMidiVoice) {
  ASSERT_EQ(LoadMidi(Write("song.mid", TimedSong(2000)).c_str()), 1);
  ASSERT_EQ(PlayMidi(0), 1);
  constexpr float kLevel = RecordingSynth::kLevel / 32768.0f;
  float out[2 * 512];
  MixSoundBuffers(out, 512, nullptr);
  EXPECT_FLOAT_EQ(out[0], kLevel);
  EXPECT_FLOAT_EQ(out[1023], kLevel);
  ASSERT_EQ(SetMasterVolume(50), 0);
  MixSoundBuffers(out, 512, nullptr);  // the change is spread over the first 256 frames
  // -1000 hundredths of a dB: 10^(-1000 / 2000) = 0.316 of the level.
  EXPECT_NEAR(out[1023], kLevel * 0.316228f, 1e-5);
  ASSERT_EQ(SetMasterVolume(0), 0);
  MixSoundBuffers(out, 512, nullptr);
  EXPECT_EQ(out[1023], 0.0f);
}

TEST_F(MidiTest, NoDeviceWithoutASoundFont) {
  ShutdownDirectMusic();
  SetMidiSynthFactory(nullptr);
  setenv("ENGINE_SOUNDFONT", "/nonexistent/none.sf2", 1);
  EXPECT_EQ(InitDirectMusic(), 0);
  unsetenv("ENGINE_SOUNDFONT");
  EXPECT_EQ(g_midi.performance, nullptr);
  const std::string file = Write("song.mid", TimedSong(2000));
  EXPECT_EQ(LoadMidi(file.c_str()), 0);
  EXPECT_EQ(PlayMidi(0), 1);
  EXPECT_EQ(IsMidiPlaying(), 0);
  EXPECT_EQ(PauseMidi(), 1);
  EXPECT_EQ(ResumeMidi(), 1);
  EXPECT_EQ(SetMidiVolume(50), 1);
  EXPECT_EQ(GetMidiVolume(), 0);
  EXPECT_EQ(GetMidiPosition(), 0);
  EXPECT_EQ(FreeMidi(), 1);
  EXPECT_EQ(StopMidi(0), 1);
  EXPECT_EQ(ShutdownDirectMusic(), 1);
  // The sound device is untouched.
  EXPECT_TRUE(AudioOutIsOpen());
}

TEST_F(MidiTest, OpensTheOutputItselfWithoutTheSoundDevice) {
  ShutdownDirectMusic();
  ShutdownDirectSound();
  ASSERT_FALSE(AudioOutIsOpen());
  ASSERT_EQ(InitDirectMusic(), 1);
  EXPECT_TRUE(AudioOutIsOpen());
  ASSERT_EQ(LoadMidi(Write("song.mid", TimedSong(2000)).c_str()), 1);
  ASSERT_EQ(PlayMidi(0), 1);
  AdvanceMs(260);
  EXPECT_EQ(GetMidiPosition(), 260);
  EXPECT_EQ(ShutdownDirectMusic(), 1);
  EXPECT_FALSE(AudioOutIsOpen());
}

// The real synthesizer, when the machine has a General MIDI sound font.
TEST_F(MidiTest, SoftSynthSoundsOnTheHeadlessDevice) {
  if (FindSoundFont().empty()) GTEST_SKIP() << "no sound font installed";
  ShutdownDirectMusic();
  SetMidiSynthFactory(nullptr);
  ASSERT_EQ(InitDirectMusic(), 1);
  ASSERT_EQ(LoadMidi(Write("song.mid", midi_test::Song(3, 2)).c_str()), 1);
  ASSERT_EQ(PlayMidi(0), 1);
  const int half_second = MixOutputRate() / 2;
  std::vector<float> out(2 * static_cast<size_t>(half_second));
  MixSoundBuffers(out.data(), half_second, nullptr);
  float peak = 0;
  for (float s : out) peak = std::max(peak, std::fabs(s));
  EXPECT_GT(peak, 100 / 32768.0f);
  EXPECT_EQ(GetMidiPosition(), 500);
  // Silent at volume 0 once the notes sounding have been scaled down.
  SetMidiVolume(0);
  MixSoundBuffers(out.data(), half_second, nullptr);
  MixSoundBuffers(out.data(), half_second / 5, nullptr);
  peak = 0;
  for (int i = 0; i < 2 * (half_second / 5); ++i) peak = std::max(peak, std::fabs(out[i]));
  EXPECT_LT(peak, 50 / 32768.0f);
}

// midi_setvol as documented: the channel volume scaled by volume / 100 is heard as 40 log10 of the
// scale, so 50 is -12 dB and 10 is -41 dB beside the same note at 100.
TEST_F(MidiTest, ScriptVolumeIsHeardInDecibelsAsDocumented) {
  if (FindSoundFont().empty()) GTEST_SKIP() << "no sound font installed";
  ShutdownDirectMusic();
  SetMidiSynthFactory(nullptr);
  ASSERT_EQ(InitDirectMusic(), 1);
  Track t;
  t.Event(0, {0xC0, 0});
  t.Event(0, {0xB0, 7, 127});
  t.Event(0, {0x90, 60, 100});
  t.Event(1920, {0x80, 60, 0});
  t.End(0);
  const std::string file = Write("tone.mid", midi_test::File(0, 480, {t}));
  const int rate = MixOutputRate();
  // RMS of 0.2 s to 0.8 s after the start, where the note sustains.
  auto level_at = [&](int volume) {
    EXPECT_EQ(LoadMidi(file.c_str()), 1);
    SetMidiVolume(volume);
    EXPECT_EQ(PlayMidi(0), 1);
    std::vector<float> out(2 * static_cast<size_t>(rate / 5));
    MixSoundBuffers(out.data(), rate / 5, nullptr);
    double sum = 0;
    size_t n = 0;
    for (int part = 0; part < 3; ++part) {
      MixSoundBuffers(out.data(), rate / 5, nullptr);
      for (float s : out) sum += static_cast<double>(s) * s;
      n += out.size();
    }
    StopMidi(0);
    return std::sqrt(sum / static_cast<double>(n));
  };
  const double full = level_at(100);
  ASSERT_GT(full, 1e-3);
  EXPECT_NEAR(20 * std::log10(level_at(50) / full), -12.0, 0.6);
  EXPECT_NEAR(20 * std::log10(level_at(10) / full), -41.0, 1.0);
}

// System-exclusive messages reach the synthesiser in their place among the channel messages, also
// when a resume sends the settings before its start point again.
TEST_F(MidiTest, SysExReachesTheSynthesiserInOrder) {
  midi_test::Track t;
  t.Event(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});  // GM system on
  t.Event(0, {0xC0, 5});
  t.Event(0, {0xF0, 0x03, 0x41, 0x10, 0x42});  // a GS message in two packets
  t.Event(0, {0xF7, 0x03, 0x12, 0x40, 0xF7});
  t.Event(480, {0x90, 60, 100});           // at 500 ms
  t.Event(480, {0xF0, 0x02, 0x01, 0xF7});  // at 1,000 ms
  t.Event(0, {0x80, 60, 0});
  t.End(480);
  ASSERT_EQ(LoadMidi(Write("sysex.mid", midi_test::File(0, 480, {t})).c_str()), 1);
  ASSERT_EQ(PlayMidi(0), 1);
  AdvanceMs(1100);
  const std::vector<SentMessage> want = {{0xF0, 0, 0},    {0xC0, 5, 0}, {0xF0, 1, 0},
                                         {0x90, 60, 100}, {0xF0, 2, 0}, {0x80, 60, 0}};
  ASSERT_GE(sent_.size(), want.size());
  EXPECT_EQ(std::vector<SentMessage>(sent_.begin(), sent_.begin() + static_cast<long>(want.size())), want);
  const std::vector<std::vector<uint8_t>> bytes = {{0x7E, 0x7F, 0x09, 0x01}, {0x41, 0x10, 0x42, 0x12, 0x40}, {0x01}};
  EXPECT_EQ(RecordingSynth::sysex, bytes);
  // Paused after them and resumed: the two messages before the pause point go out again.
  ASSERT_EQ(PauseMidi(), 1);
  sent_.clear();
  RecordingSynth::sysex.clear();
  ASSERT_EQ(ResumeMidi(), 1);
  ASSERT_EQ(RecordingSynth::sysex.size(), 3u);
  EXPECT_EQ(RecordingSynth::sysex[0], bytes[0]);
  EXPECT_EQ(RecordingSynth::sysex[1], bytes[1]);
}

// Through FluidSynth itself, heard in the recorded mix: the song turns channel 1 down to nothing
// (controller 7 = 0), then a GM system-on message resets its controllers, so the note that follows
// sounds. Without the message (or with one the synthesiser ignores) the note stays silent.
TEST_F(MidiTest, SysExReachesFluidSynth) {
  if (FindSoundFont().empty()) GTEST_SKIP() << "no sound font installed";
  ShutdownDirectMusic();
  SetMidiSynthFactory(nullptr);
  ASSERT_EQ(InitDirectMusic(), 1);
  const struct {
    const char* what;
    std::vector<uint8_t> sysex;  // a whole F0 event; empty for none
    bool heard;
  } cases[] = {
      {"GM system on", {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, true},
      {"no message", {}, false},
      {"a message for another maker", {0xF0, 0x04, 0x7D, 0x01, 0x02, 0xF7}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    midi_test::Track t;
    t.Event(0, {0xC0, 0});
    t.Event(0, {0xB0, 7, 0});
    if (!c.sysex.empty()) {
      t.data.push_back(0);
      t.data.insert(t.data.end(), c.sysex.begin(), c.sysex.end());
    }
    t.Event(0, {0x90, 60, 110});
    t.Event(480, {0x80, 60, 0});
    t.End(0);
    StartCapture();
    ASSERT_EQ(LoadMidi(Write("gm.mid", midi_test::File(0, 480, {t})).c_str()), 1);
    ASSERT_EQ(PlayMidi(0), 1);
    AdvanceMs(400);
    const audio_test::Capture cap = FinishCapture();
    const double rms = audio_test::Rms(cap.Channel(0, 0, cap.frames()));
    // Heard at about -40 dB; turned down by controller 7 the synthesiser leaves about -71 dB.
    if (c.heard) {
      EXPECT_GT(audio_test::Db(rms), -50.0);
    } else {
      EXPECT_LT(audio_test::Db(rms + 1e-12), -62.0);
    }
    ASSERT_EQ(InitDirectSound(), 1);
  }
}

}  // namespace
