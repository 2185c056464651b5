// The X server going away under a running windowed game (it crashed, the player's session ended):
// the game writes back what a close writes (the system file, the configuration, the files a script
// left open, the instance lock), says why on stderr and ends with status 1; never an abort, a core
// or a hang, whatever it was doing when the server went. A recording of the mix is finished as a
// close finishes it.
#include <cmath>
#include <cstdlib>

#include "tests/audio/audio_support.h"
#include "tests/audio/capture_support.h"
#include "tests/real_input/x_session.h"

namespace real_input {
namespace {

// MultiInstance is left at its default: the running game holds the instance lock, whose listener
// thread made the old exit inside Xlib abort. The close question is on: nobody can answer it.
std::string Config(bool direct3d, bool sound) {
  return std::string("[General]\r\nTitle=DisplayLoss\r\nInheritance=0\r\nFileSystem=3\r\n") +
         "[Screen]\r\nWidth=320\r\nHeight=240\r\n[System]\r\nDirect3D=" + (direct3d ? "1" : "0") +
         "\r\nDirectSound=" + (sound ? "1" : "0") +
         "\r\n[Option]\r\nConfirmation=1\r\n[Script]\r\nLoad=scripts\\main.c\r\n";
}

// The script writes the system file once and then changes its copy (only the write-back can bring
// the change to the file), leaves a file open with a line in its buffer, and then idles, draws and
// presents every frame, has a second thread ask the UI thread for the keys all the time, or plays a
// sound in a loop. While it records, it adds the sound's play position to "position.txt" each frame.
// "ready.txt" says it got that far.
const char kScript[] =
    "char save[16];\n"
    "char k[256];\n"
    "void put(char* name, char* text) { void* f = fopen(name, \"w\"); fputs(text, f); fclose(f); }\n"
    "int ask_keys(int unused) { while (1) getkey(k); return 0; }\n"
    "void note_position() {\n"
    "  char line[32]; void* f = fopen(\"position.txt\", \"a\");\n"
    "  sprintf(line, \"%d\\n\", snd_getpos(0)); fputs(line, f); fclose(f);\n"
    "}\n"
    "int main() {\n"
    "  void* journal; int frame;\n"
    "  sysfile(\"save.dat\", save, 16);\n"
    "  strcpy(save, \"started\");\n"
    "  sysio(1);\n"
    "  strcpy(save, \"kept at close\");\n"
    "  journal = fopen(\"journal.txt\", \"w\");\n"
    "  fputs(\"left open\", journal);\n"
    "  if (ASK_KEYS) thd_begin(ask_keys, 0, 0, 0);\n"
    "  if (SOUND && (!snd_load(0, \"tone.wav\") || !snd_play(0, 1))) { put(\"ready.txt\", \"no sound\"); return 1; }\n"
    "  frame = 0;\n"
    "  while (1) {\n"
    "    if (DRAW) {\n"
    "      gfill(0, frame % 300, frame % 220, 20, 20, 0xFF000000 | (frame * 40503));\n"
    "      update(0);\n"
    "    } else {\n"
    "      sleep(20);\n"
    "    }\n"
    "    if (RECORD) note_position();\n"
    "    frame++;\n"
    "    if (frame == 10) put(\"ready.txt\", \"1\");\n"
    "  }\n"
    "  return 0;\n"
    "}\n";

struct LossCase {
  const char* name;
  bool draw;      // draws and presents every frame
  bool ask_keys;  // a second script thread sends requests to the UI thread all the time
  bool direct3d;  // the scaled presenter (GL), else the 1:1 one
  bool sound;     // a sound plays in a loop on SDL's dummy device, whose thread mixes it
  int signal;             // how the server ends: SIGKILL as a crash, SIGTERM as a session's end
  bool question = false;  // the close question is up (the UI thread in the box's own loop)
  bool record = false;    // the mix is recorded ($ENGINE_AUDIO_CAPTURE); the sound is a long one
};

std::ostream& operator<<(std::ostream& out, const LossCase& c) { return out << c.name; }

const LossCase kCases[] = {
    {"Idle", false, false, true, false, SIGKILL},
    {"IdleServerStopped", false, false, true, false, SIGTERM},
    {"DrawingEveryFrameWithASoundPlaying", true, false, true, true, SIGKILL},
    {"DrawingEveryFrameOneToOne", true, false, false, false, SIGKILL},
    {"DrawingWhileAThreadAsksForKeys", true, true, true, false, SIGKILL},
    {"AThreadAskingForKeys", false, true, true, false, SIGTERM},
    {"WhileTheCloseQuestionIsUp", true, false, true, false, SIGKILL, true},
    {"RecordingTheMix", true, false, true, true, SIGKILL, false, true},
    {"RecordingTheMixServerStopped", false, false, true, true, SIGTERM, false, true},
};

uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 | static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// The last play position the game noted, in ms; 0 when none is noted yet.
int LastPosition(const fs::path& positions) {
  const std::string lines = ReadFile(positions);
  const size_t end = lines.rfind('\n');
  if (end == std::string::npos) return 0;
  const size_t begin = end == 0 ? std::string::npos : lines.rfind('\n', end - 1);
  const size_t from = begin == std::string::npos ? 0 : begin + 1;
  return std::atoi(lines.substr(from, end - from).c_str());
}

// The recording as a close leaves it: the RIFF, fact and data sizes say what the file holds, and
// it holds every frame mixed, so at least as much of the sound as the script saw played last
// (the position before the display went; a recording with a lost tail falls short of it).
void ExpectWholeRecording(const fs::path& wav, const fs::path& positions) {
  const std::string b = ReadFile(wav);
  ASSERT_GE(b.size(), 58u);
  ASSERT_EQ(b.substr(0, 4), "RIFF");
  ASSERT_EQ(b.substr(38, 4), "fact");
  ASSERT_EQ(b.substr(50, 4), "data");
  const uint64_t data = b.size() - 58;
  EXPECT_EQ(Le32(b, 4), b.size() - 8);
  EXPECT_EQ(Le32(b, 54), data);
  EXPECT_EQ(data % 8, 0u);  // whole stereo float frames
  EXPECT_EQ(Le32(b, 46), data / 8);

  audio_test::Capture mix;
  ASSERT_TRUE(audio_test::ReadCapture(wav.string(), &mix));
  ASSERT_EQ(mix.channels, 2);
  ASSERT_GT(mix.rate, 0);
  // The sound begins at the first frame that is not silence; the capture opened before it played.
  size_t onset = 0;
  while (onset < mix.frames() && std::fabs(mix.samples[onset * 2]) < 0.01f) onset++;
  ASSERT_LT(onset, mix.frames()) << "the recording holds no sound";
  const int last_ms = LastPosition(positions);
  ASSERT_GT(last_ms, 0) << "no position noted";
  const double recorded_ms = 1000.0 * static_cast<double>(mix.frames() - onset) / mix.rate;
  // A millisecond for the position's rounding and where the onset is found.
  EXPECT_GE(recorded_ms + 1.0, last_ms) << "the recording ends before the last position the game played";
  for (float v : mix.samples) ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << v;
}

// "終了確認", the close question's caption.
const char kQuestionCaption[] = "\xE7\xB5\x82\xE4\xBA\x86\xE7\xA2\xBA\xE8\xAA\x8D";

class DisplayLossTest : public ::testing::TestWithParam<LossCase> {
 protected:
  test_support::ScratchDir scratch_{"display_loss"};
};

TEST_P(DisplayLossTest, GameWritesBackSaysWhyAndEnds) {
  const LossCase& c = GetParam();
  XServer x;
  std::string why;
  if (!x.Start(&why)) GTEST_SKIP() << why;
  const fs::path dir = scratch_.path();
  Game game(dir, Config(c.direct3d, c.sound),
            std::string("#define DRAW ") + (c.draw ? "1" : "0") + "\n#define ASK_KEYS " + (c.ask_keys ? "1" : "0") +
                "\n#define SOUND " + (c.sound ? "1" : "0") + "\n#define RECORD " + (c.record ? "1" : "0") + "\n" +
                kScript);
  // A quarter of a second of a square wave; a minute when recorded, so that its play position
  // only grows.
  std::vector<int16_t> tone(c.record ? 60 * 22050 : 5512);
  for (size_t i = 0; i < tone.size(); i++) tone[i] = (i / 25) % 2 ? 8000 : -8000;
  const audio_test::Bytes wave = audio_test::PcmWave(1, 22050, 16, audio_test::Samples16(tone));
  WriteFile(dir / "tone.wav", std::string(wave.begin(), wave.end()));
  std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy"};
  if (c.record) env.push_back("ENGINE_AUDIO_CAPTURE=" + (dir / "mix.wav").string());
  ASSERT_TRUE(game.Start(x.name(), true, env));
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(game.Path("ready.txt")).empty(); })) << ReadFile(game.Path("stderr.txt"));
  ASSERT_EQ(ReadFile(game.Path("ready.txt")), "1") << ReadFile(game.Path("stderr.txt"));
  Window frame = 0;
  ASSERT_TRUE(WaitFor([&] { return (frame = x.FindWindow("DisplayLoss")) != 0; }));
  if (c.question) {
    x.CloseBox(frame);
    ASSERT_TRUE(WaitFor([&] { return x.FindWindow(kQuestionCaption) != 0; }));
  }
  const fs::path lock_socket = dir / "home" / "KORVAN_GAMES_MUTEX.sock";
  ASSERT_TRUE(fs::exists(lock_socket));
  // A recording is checked against the last play position the game noted: the sound must have
  // been heard before the display goes, or there is nothing to compare.
  if (c.record) {
    ASSERT_TRUE(WaitFor([&] { return LastPosition(game.Path("position.txt")) > 0; }));
  }

  x.Kill(c.signal);
  int status = 0;
  ASSERT_TRUE(WaitFor([&] { return game.Ended(&status); })) << "the game went on without its display";
  const std::string err = ReadFile(game.Path("stderr.txt"));
  EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << err;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "\n" << err;
  EXPECT_NE(err.find("The connection to the display " + x.name() +
                     " broke: the game writes back its settings and saves and ends."),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(game.Path("save.dat")).substr(0, 13), "kept at close");
  EXPECT_EQ(ReadFile(game.Path("journal.txt")), "left open");
  const std::string cfg = ReadFile(game.Path("game.cfg"));
  EXPECT_NE(cfg.find("WindowWidth=320"), std::string::npos) << cfg;  // a windowed run's write-back
  EXPECT_FALSE(fs::exists(lock_socket));
  if (c.record) ExpectWholeRecording(dir / "mix.wav", game.Path("position.txt"));
}

INSTANTIATE_TEST_SUITE_P(Moments, DisplayLossTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace real_input
