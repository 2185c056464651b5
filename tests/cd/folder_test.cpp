// A folder "cd" of track files beside the executable standing in for a drive with that disc:
// the table from the files, what is heard, positions, repeat and fades.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../audio/audio_support.h"
#include "../audio/capture_support.h"
#include "cd_digital_fixture.h"
#include "platform/path.h"
#include "shell/script_runner.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/script_log.h"

namespace {

namespace fs = std::filesystem;
using audio_test::Bytes;

constexpr double kPi = 3.14159265358979323846;

int16_t StoredSample(int i, int c) {
  const int left = (i * 7) % 20000 - 10000;
  return static_cast<int16_t>(c ? -left : left);
}

class CdFolderTest : public CdVoiceTest {
 protected:
  void SetUp() override {
    CdVoiceTest::SetUp();
    InstallFakeCdDrive(nullptr);
    fs::create_directories(dir_ / "CD");  // any case
    std::strncpy(g_exe_dir, (dir_.string() + "/").c_str(), sizeof g_exe_dir - 1);
  }
  void TearDown() override {
    CdVoiceTest::TearDown();
    SetCdTrackFolder("");
    g_exe_dir[0] = 0;
  }
  void Write(const std::string& name, const Bytes& bytes) {
    std::ofstream(dir_ / "CD" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    InvalidatePathCache();
  }
  // Track 2: 2.5 s stored at the disc's own rate; track 3: 1.2 s of a 1 kHz tone, mono at
  // 22,050 Hz; track 5: 1 s of Ogg Vorbis; no track 1 or 4 (data tracks); a broken track 6 and
  // files that are no tracks.
  void WriteDisc() {
    std::vector<int16_t> two(2 * 110250);
    for (int i = 0; i < 110250; ++i) {
      two[2 * i] = StoredSample(i, 0);
      two[2 * i + 1] = StoredSample(i, 1);
    }
    Write("Track02.WAV", audio_test::PcmWave(2, 44100, 16, audio_test::Samples16(two)));
    std::vector<int16_t> three(26460);
    for (int i = 0; i < 26460; ++i)
      three[i] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * kPi * 1000 * i / 22050)));
    Write("track03.wav", audio_test::PcmWave(1, 22050, 16, audio_test::Samples16(three)));
    std::vector<int16_t> five(2 * 44100);
    for (int i = 0; i < 44100; ++i)
      five[2 * i] = five[2 * i + 1] = static_cast<int16_t>(std::lround(9000 * std::sin(2 * kPi * 500 * i / 44100)));
    Write("track05.ogg", audio_test::OggVorbis(2, 44100, five, {}));
    Write("track06.mp3", Bytes(3000, 0x55));
    Write("notes.txt", Bytes(10, 'x'));
    Write("track4.wav", Bytes(10, 0));
    ASSERT_EQ(InitCdAudio(), 1);
    Settle();
  }
  // The folder's scan has ended and the drive watch has seen its disc.
  void Settle() {
    WaitCdTrackFolderScan();
    Tick(kCdPollTimer);
  }

  test_support::ScratchDir scratch_{"cd_folder_test"};
  fs::path dir_ = scratch_.path();
};

TEST_F(CdFolderTest, TheTableComesFromTheFiles) {
  WriteDisc();
  ASSERT_FALSE(g_cd_audio.drives.empty());
  EXPECT_EQ(g_cd_audio.drives[0].rfind("folder:", 0), 0u);
  EXPECT_EQ(g_cd_audio.track_count, 5);
  const bool audio[] = {false, false, true, true, false, true};
  for (int t = 1; t <= 5; ++t) EXPECT_EQ(g_cd_audio.track_audio[t], audio[t]) << t;
  EXPECT_EQ(GetCdLength(1), 0);
  EXPECT_EQ(GetCdLength(2), 2);  // 2.5 s
  EXPECT_EQ(GetCdLength(3), 1);  // 1.2 s
  EXPECT_EQ(GetCdLength(4), 0);
  EXPECT_EQ(GetCdLength(5), 1);
  EXPECT_EQ(GetCdLength(0), 4);
  // Frame addresses as on a disc: track 2 holds 187.5 frames, so track 3 starts at 188.
  auto drive = OpenCdDrive(g_cd_audio.drives[0]);
  ASSERT_NE(drive, nullptr);
  CdToc toc;
  ASSERT_TRUE(drive->ReadToc(&toc));
  EXPECT_EQ(toc.start_lba[2], 0);
  EXPECT_EQ(toc.start_lba[3], 188);
  EXPECT_EQ(toc.start_lba[5], 188 + 90);
  EXPECT_EQ(toc.start_lba[6], 188 + 90 + 75);
  const CdMsf msf = LbaToMsf(toc.start_lba[3]);
  EXPECT_EQ(msf.minute * 60 * 75 + msf.second * 75 + msf.frame, 188 + 150);
  EXPECT_EQ(PlayCdAudio(4, 0, 0), 0);  // a data track
  EXPECT_EQ(PlayCdAudio(6, 0, 0), 0);  // past the last
}

TEST_F(CdFolderTest, ATrackStoredAtTheDiscsRateIsHeardAsStored) {
  WriteDisc();
  ASSERT_EQ(PlayCdAudio(2, 0, 0), 1);
  const auto stored = [](int64_t first) {
    return [first](int64_t k, int c) { return static_cast<int>(StoredSample(static_cast<int>(first + k), c)); };
  };
  std::vector<float> out = Mix(Frames(1000));
  ExpectResampled(out, 0, Frames(1000), stored(0));
  EXPECT_EQ(GetCdPosition(0), 1);
  // From a second into the track.
  StopCdAudio(0);
  ASSERT_EQ(StartCdTrack(2, 1), 1);
  out = Mix(1000);
  ExpectResampled(out, 0, 1000, stored(44100));
}

TEST_F(CdFolderTest, TracksOfOtherRatesAndFormatsKeepTheirLevel) {
  WriteDisc();
  const struct {
    int track;
    double hz, amplitude;
  } cases[] = {{3, 1000, 8000}, {5, 500, 9000}};
  for (const auto& c : cases) {
    ASSERT_EQ(PlayCdAudio(c.track, 0, 0), 1);
    const int rate = MixOutputRate();
    const std::vector<float> out = Mix(Frames(680));
    double re = 0, im = 0;
    const int from = Frames(90), to = Frames(680);
    for (int i = from; i < to; ++i) {
      re += out[2 * i] * 32768.0 * std::cos(2 * kPi * c.hz * i / rate);
      im += out[2 * i] * 32768.0 * std::sin(2 * kPi * c.hz * i / rate);
    }
    const double a = 2 * std::hypot(re, im) / (to - from);
    EXPECT_NEAR(20 * std::log10(a / c.amplitude), 0.0, 0.5) << "track " << c.track;
  }
}

TEST_F(CdFolderTest, RepeatModesSkipTheMissingTracks) {
  WriteDisc();
  SetCdRepeat(2);
  ASSERT_EQ(PlayCdAudio(2, 0, 0), 1);
  MixMs(2100);
  Tick(kCdPollTimer);
  EXPECT_EQ(g_cd_audio.current_track, 3);
  MixMs(1100);
  Tick(kCdPollTimer);
  EXPECT_EQ(g_cd_audio.current_track, 5);  // 4 is no audio track
  MixMs(1100);
  Tick(kCdPollTimer);
  EXPECT_EQ(IsCdPlaying(), 0);
  // Round the disc: after 5 comes 2 again.
  SetCdRepeat(3);
  ASSERT_EQ(PlayCdAudio(5, 0, 0), 1);
  MixMs(1100);
  Tick(kCdPollTimer);
  EXPECT_EQ(g_cd_audio.current_track, 2);
  EXPECT_EQ(IsCdPlaying(), 1);
}

TEST_F(CdFolderTest, FadesAndVolumeAreTheVoicesGain) {
  WriteDisc();
  const std::string name = g_cd_audio.drives[0];
  ASSERT_EQ(PlayCdAudio(2, 0, 3200), 1);
  int32_t mb = 0;
  ASSERT_TRUE(GetCdVoiceVolume(name, &mb));
  EXPECT_EQ(mb, -10000);
  ExpectSilent(Mix(3000));
  for (int t = 0; t < 32; ++t) Tick(kCdFadeTimer);
  ASSERT_TRUE(GetCdVoiceVolume(name, &mb));
  EXPECT_EQ(mb, 0);
  SetCdVolume(10);  // 6553 of 65535: -20 dB
  ASSERT_TRUE(GetCdVoiceVolume(name, &mb));
  EXPECT_EQ(mb, -2000);
  // At shut-down the voice's volume goes back to its start.
  ShutdownCdAudio();
  auto drive = OpenCdPlayer(name);
  uint32_t v = 0;
  ASSERT_TRUE(drive->GetVolume(&v));
  EXPECT_EQ(v, 65535u);
}

// The CD volume is heard as the voice's level: a control value v of 65535 plays
// 20 log10(v / 65535) dB under the track as stored (volume 50: 32767, volume 10: 6553).
TEST_F(CdFolderTest, TheCdVolumeIsHeardInDecibels) {
  WriteDisc();
  const int rate = MixOutputRate();
  const struct {
    int volume;
    double db;
  } cases[] = {{100, 0.0}, {50, 20 * std::log10(32767 / 65535.0)}, {10, 20 * std::log10(6553 / 65535.0)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volume);
    SetCdVolume(c.volume);
    ASSERT_EQ(PlayCdAudio(3, 0, 0), 1);  // 1 kHz at amplitude 8000, resampled from 22,050 Hz
    const std::vector<float> out = Mix(Frames(400));
    std::vector<float> left;
    for (int i = Frames(50); i < Frames(400); ++i) left.push_back(out[2 * static_cast<size_t>(i)] * 32768.0f);
    EXPECT_NEAR(audio_test::Db(audio_test::ToneAmplitude(left, 1000, rate) / 8000), c.db, 0.02);
    StopCdAudio(0);
  }
}

TEST_F(CdFolderTest, PlaysByTheClockOnTheSilentSink) {
  WriteDisc();
  SetAudioOutManualClock(false);  // the sink now plays by the monotonic clock
  SetCdRepeat(1);
  ASSERT_EQ(PlayCdAudio(2, 0, 0), 1);
  // Track 2 plays its two whole seconds, then again from its start: seen as the position going
  // back to 0 while the track still plays.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  int last = 0, replays = 0;
  while (Clock::now() < deadline && replays < 1) {
    Tick(kCdPollTimer);
    const int p = GetCdPosition(0);
    ASSERT_LE(p, 2);
    if (last >= 1 && p == 0) ++replays;
    last = p;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(replays, 1);
  EXPECT_EQ(IsCdPlaying(), 1);
  EXPECT_EQ(g_cd_audio.current_track, 2);
}

// Files no track can come from: a pipe (opening it would wait for a writer for ever), a sparse
// 5 GiB file whose data chunk claims 0xFFFFFFF0 bytes (the reader would walk the gigabyte behind
// it), and rates no sound has. Each is a data track, the scan of the folder never holds up the
// engine's start, and the good track beside them plays.
TEST_F(CdFolderTest, FilesNoTrackCanComeFromAreDataTracks) {
  ASSERT_EQ(mkfifo((dir_ / "CD" / "track02.wav").c_str(), 0600), 0);
  Bytes huge = audio_test::PcmWave(2, 44100, 16, Bytes(4000, 0));
  const uint32_t claim = 0xFFFFFFF0u;
  std::memcpy(&huge[4], &claim, 4);
  std::memcpy(&huge[40], &claim, 4);
  Write("track03.wav", huge);
  fs::resize_file(dir_ / "CD" / "track03.wav", uintmax_t{5} << 30);  // sparse: no disk is used
  std::vector<int16_t> tone(2 * 44100);
  for (int i = 0; i < 44100; ++i) tone[2 * i] = tone[2 * i + 1] = static_cast<int16_t>(i % 200 * 50);
  for (uint32_t rate : {535407684u, 999u, 384001u}) {
    Bytes wave = audio_test::PcmWave(2, 44100, 16, audio_test::Samples16(tone));
    std::memcpy(&wave[24], &rate, 4);
    const uint32_t bytes_per_second = rate * 4;
    std::memcpy(&wave[28], &bytes_per_second, 4);
    Write(rate == 999u ? "track05.wav" : rate == 384001u ? "track06.wav" : "track04.wav", wave);
  }
  Write("track07.wav", audio_test::PcmWave(2, 44100, 16, audio_test::Samples16(tone)));
  // A watch gives the pipe a writer (and takes it away) if the start waits on it, so that such a
  // start fails here instead of hanging.
  std::atomic<bool> started{false}, waited{false};
  std::thread watch([&] {
    if (test_support::WaitUntil([&] { return started.load(); })) return;
    waited.store(true);
    while (!started.load()) {
      const int fd = open((dir_ / "CD" / "track02.wav").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  InitCdAudio();
  started.store(true);
  watch.join();
  ASSERT_FALSE(waited.load());
  ASSERT_TRUE(test_support::WaitUntil([] { return !CdTrackFolderScanning(); }));
  Settle();
  EXPECT_EQ(g_cd_audio.track_count, 7);
  for (int t = 1; t <= 6; ++t) EXPECT_FALSE(g_cd_audio.track_audio[t]) << t;
  EXPECT_TRUE(g_cd_audio.track_audio[7]);
  EXPECT_EQ(GetCdLength(7), 1);
  EXPECT_EQ(GetCdLength(3), 0);
  for (int t = 2; t <= 6; ++t) EXPECT_EQ(PlayCdAudio(t, 0, 0), 0) << t;
  ASSERT_EQ(PlayCdAudio(7, 0, 0), 1);
  const std::vector<float> out = Mix(Frames(500));
  EXPECT_GT(audio_test::Rms(out), 0.05);
}

// An MPEG audio track whose 21st frame says mono among stereo ones: each decoded frame is
// converted by its own layout, and the track plays on to its end.
TEST_F(CdFolderTest, ATrackThatChangesItsChannelsHalfWayPlaysOn) {
  fs::copy_file(fs::path(ENGINE_SOURCE_DIR) / "tests/cd/files/channels_change.mp3", dir_ / "CD" / "track02.mp3");
  InvalidatePathCache();
  ASSERT_EQ(InitCdAudio(), 1);
  Settle();
  ASSERT_TRUE(g_cd_audio.track_audio[2]);
  ASSERT_EQ(PlayCdAudio(2, 0, 0), 1);
  // 60 frames of 1,152 samples of a 440 Hz tone at 0.3 of full scale (1.57 s, one whole second
  // on the disc); the mono frame lies at 0.52 s.
  const std::vector<float> out = Mix(Frames(1000));
  std::vector<float> left;
  for (int i = Frames(700); i < Frames(1000); ++i) left.push_back(out[2 * static_cast<size_t>(i)]);
  EXPECT_GT(audio_test::Rms(left), 0.1);
  MixMs(500);
  Tick(kCdPollTimer);
  EXPECT_EQ(IsCdPlaying(), 0);  // played to its end
}

// A script that asks for the disc while the folder is still being scanned waits for the scan
// instead of finding no disc.
TEST_F(CdFolderTest, AScriptThatAsksAtOnceFindsTheDisc) {
  std::vector<int16_t> two(2 * 44100, 1000);
  Write("track02.wav", audio_test::PcmWave(2, 44100, 16, audio_test::Samples16(two)));
  ASSERT_EQ(InitCdAudio(), 1);
  EXPECT_EQ(GetCdLength(2), 1);
  EXPECT_EQ(PlayCdAudio(2, 0, 0), 1);
}

TEST_F(CdFolderTest, AFolderWithoutTracksIsNoDrive) {
  Write("readme.txt", Bytes(4, 'a'));
  ASSERT_EQ(InitCdAudio(), 1);
  if (!g_cd_audio.drives.empty()) {
    EXPECT_EQ(g_cd_audio.drives[0].rfind("folder:", 0), std::string::npos);
  } else {
    EXPECT_EQ(PlayCdAudio(2, 0, 0), 0);
    EXPECT_EQ(GetCdLength(0), 0);
  }
}

}  // namespace

namespace {

TEST_F(CdFolderTest, ScriptDrivesTheCdBuiltinsOverTrackFiles) {
  WriteDisc();
  const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/tests/scripts/cd/";
  const script_log::Outcome out = script_log::RunInFolder(dir, "cd_files.c");
  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.result, 5u);
  EXPECT_EQ(out.lines, script_log::ReadLines(dir + "cd_files.out"));
}

}  // namespace
