// The authors' guides: every C example in docs/first-game.md and docs/language.md is a whole script
// that compiles with the shipped header. Examples marked `refused` must fail with the message their
// last line names; examples marked `run` are run headless and print what their `output` block shows.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/core/image_file.h"
#include "graphics/core/pixel_access.h"
#include "graphics/core/plane.h"
#include "platform/encoding.h"
#include "tests/support/headless_engine.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using test_support::ReadFile;

// A fenced block of a Markdown text: its info string ("c", "c run", "output", ...) and body.
struct Block {
  std::string info;
  std::string body;
  int line = 0;  // line of the opening fence
};

std::vector<Block> FencedBlocks(const std::string& markdown) {
  std::vector<Block> blocks;
  std::istringstream in(markdown);
  std::string line;
  Block block;
  bool inside = false;
  for (int n = 1; std::getline(in, line); n++) {
    if (!inside && line.rfind("```", 0) == 0) {
      inside = true;
      block = Block{line.substr(3), "", n};
    } else if (inside && line == "```") {
      inside = false;
      blocks.push_back(block);
    } else if (inside) {
      block.body += line + "\n";
    }
  }
  return blocks;
}

bool IsScript(const Block& b) { return b.info == "c" || b.info.rfind("c ", 0) == 0; }

std::vector<Block> Scripts(const std::vector<Block>& blocks) {
  std::vector<Block> out;
  for (const Block& b : blocks)
    if (IsScript(b)) out.push_back(b);
  return out;
}

std::vector<Block> DocBlocks(const char* doc) {
  return FencedBlocks(ReadFile(fs::path(ENGINE_SOURCE_DIR) / "docs" / doc));
}

// The message a refused example names in its last line, "// error: TEXT".
std::string NamedError(const std::string& body) {
  size_t at = body.rfind("// error: ");
  if (at == std::string::npos) return "";
  std::string text = body.substr(at + 10);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The first script example of first-game.md that holds text ("" when none does).
std::string FirstGameExample(const std::string& text) {
  for (const Block& b : Scripts(DocBlocks("first-game.md")))
    if (b.body.find(text) != std::string::npos) return b.body;
  return "";
}

// Replaces the first `what` in source; false when it is not there.
bool ReplaceFirst(std::string* source, const std::string& what, const std::string& with) {
  const size_t at = source->find(what);
  if (at == std::string::npos) return false;
  source->replace(at, what.size(), with);
  return true;
}

struct ToolRun {
  int status = -1;
  std::string out, err;
};

class GuideExamples : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = std::string(ENGINE_BINARY_DIR) + "/bin/scriptc";
    if (!fs::exists(tool_)) FAIL() << "scriptc is not built: the test's target depends on it";
    fs::copy_file(fs::path(ENGINE_SOURCE_DIR) / "scripts/include/builtins.h", dir_ / "builtins.h");
  }
  // The guides are UTF-8; scripts are Shift_JIS.
  ToolRun Scriptc(const std::string& utf8_source, const char* flags) {
    std::ofstream(dir_ / "main.c", std::ios::binary) << Utf8ToSjis(utf8_source);
    std::string cmd = tool_ + " " + flags + " " + (dir_ / "main.c").string() + " >" + (dir_ / "out.txt").string() +
                      " 2>" + (dir_ / "err.txt").string();
    int rc = std::system(cmd.c_str());
    ToolRun run;
    run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    run.out = ReadFile(dir_ / "out.txt");
    run.err = ReadFile(dir_ / "err.txt");
    return run;
  }
  // Compiles every example; refused ones must fail with the message they name.
  void CheckExamples(const char* doc, size_t at_least) {
    std::vector<Block> blocks = DocBlocks(doc);
    std::vector<Block> scripts = Scripts(blocks);
    ASSERT_GE(scripts.size(), at_least);
    for (const Block& b : scripts) {
      SCOPED_TRACE(std::string(doc) + " line " + std::to_string(b.line) + ":\n" + b.body);
      ToolRun run = Scriptc(b.body, "");
      if (b.info == "c refused") {
        std::string error = NamedError(b.body);
        ASSERT_FALSE(error.empty()) << "a refused example names its error in its last line";
        EXPECT_EQ(run.status, 125);
        // The compiler's line: "FILE(LINE) : MESSAGE。"
        EXPECT_NE(run.err.find(") : " + error + "。"), std::string::npos) << run.err;
      } else {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
      }
    }
  }
  // Runs every `c run` example and compares its log_out lines with the `output` block after it.
  void CheckOutputs(const char* doc) {
    std::vector<Block> blocks = DocBlocks(doc);
    for (size_t i = 0; i < blocks.size(); i++) {
      if (blocks[i].info != "c run") continue;
      SCOPED_TRACE(std::string(doc) + " line " + std::to_string(blocks[i].line));
      ASSERT_LT(i + 1, blocks.size());
      ASSERT_EQ(blocks[i + 1].info, "output") << "a run example is followed by its output";
      ToolRun run = Scriptc(blocks[i].body, "--run");
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, blocks[i + 1].body);
    }
  }
  std::string tool_;
  test_support::ScratchDir scratch_{"guide_examples"};
  fs::path dir_ = scratch_.path();
};

TEST_F(GuideExamples, FirstGameExamplesCompileCleanly) { CheckExamples("first-game.md", 4); }

TEST_F(GuideExamples, LanguageExamplesCompileOrFailAsTheySay) { CheckExamples("language.md", 20); }

TEST_F(GuideExamples, LanguageExamplesPrintTheirOutput) { CheckOutputs("language.md"); }

TEST_F(GuideExamples, FirstGameRunExamplesPrintTheirOutput) { CheckOutputs("first-game.md"); }

// The first drawing example shows readable white text on the dark blue page, under the red box.
TEST_F(GuideExamples, FirstExampleDrawsReadableText) {
  std::string source = FirstGameExample("hello from main");
  // Look at the page before the example ends, without its pause.
  ASSERT_TRUE(ReplaceFirst(&source, "sleep(2000);",
                           "{ int px, py, white; white = 0;"
                           "  for (py = 160; py < 176; py++) for (px = 48; px < 96; px++)"
                           "    if (getpixel(0, px, py) == 0xFFFFFF) white++;"
                           "  log_out(\"white %d\", white > 20);"
                           "  log_out(\"page %06x\", getpixel(0, 600, 400));"
                           "  log_out(\"box %06x\", getpixel(0, 200, 60)); }"));
  ToolRun run = Scriptc(source, "--run");
  EXPECT_EQ(run.status, 0) << run.err;
  // Half-transparent red over 0x000040: red about half, blue about half of 0x40.
  EXPECT_EQ(run.out, "hello from main\nwhite 1\npage 000040\nbox 800020\n");
}

// The sprite example turns and grows a ship over a background for 128 frames. What it leaves on
// the page after the last frame, drawn change by change, must be what the last frame drawn alone
// on a fresh background gives: no trail of an earlier frame.
TEST_F(GuideExamples, SpriteExampleLeavesNoTrail) {
  std::string source = FirstGameExample("sp_setbg");
  ASSERT_FALSE(source.empty()) << "first-game.md has a sprite example";
  // A 32 x 32 diamond with alpha: opaque gold inside, transparent around it.
  Plane* ship = NewPlane(32, 32, 32);
  ASSERT_NE(ship, nullptr);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) WriteRawPixel(ship, x, y, std::abs(x - 16) + std::abs(y - 16) < 14 ? 0xFFFFC828u : 0u);
  fs::create_directories(dir_ / "data");
  ASSERT_EQ(WritePng((dir_ / "data" / "ship.png").string().c_str(), ship, nullptr), 1);
  DeletePlane(ship);
  // Quicker frames, and before the end the page compared with the last frame drawn alone.
  ASSERT_TRUE(ReplaceFirst(&source, "    sleep(16);", "    sleep(0);"));
  ASSERT_TRUE(ReplaceFirst(&source, "  exit();\n  return 0;\n}",
                           "  { int x, y, n;\n"
                           "    galloc(5, 640, 480, 24);\n"
                           "    gcopy(5, 0, 0, 0, 0, 0);\n"
                           "    gcopy(0, 0, 0, 2, 0, 0);\n"
                           "    ship->flags |= SPF_CHANGED;\n"
                           "    sp_draw(1, &changed);\n"
                           "    n = 0;\n"
                           "    for (y = 140; y < 340; y++) for (x = 220; x < 420; x++)\n"
                           "      if (getpixel(0, x, y) != getpixel(5, x, y)) n++;\n"
                           "    log_out(\"ship %06x differ %d\", getpixel(0, 320, 240), n); }\n"
                           "  exit();\n  return 0;\n}"));
  ToolRun run = Scriptc(source, "--run");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "ship ffc828 differ 0\n") << run.err;
}

// A RIFF WAVE file of 16-bit mono PCM: a 440 Hz tone at half of full scale.
std::string ToneWave(int rate, int samples) {
  std::string data;
  for (int i = 0; i < samples; i++) {
    const int16_t v = static_cast<int16_t>(16384 * std::sin(2 * 3.14159265358979 * 440 * i / rate));
    data.push_back(static_cast<char>(v & 0xFF));
    data.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  const auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  const auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  return "RIFF" + u32(36 + data.size()) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate * 2) + u16(2) +
         u16(16) + "data" + u32(data.size()) + data;
}

// The largest sample of a recorded mix (32-bit float WAV).
float Peak(const std::string& wav) {
  size_t at = 12;
  while (at + 8 <= wav.size()) {
    uint32_t size = 0;
    std::memcpy(&size, wav.data() + at + 4, 4);
    if (wav.compare(at, 4, "data") == 0) {
      const size_t end = std::min(wav.size(), at + 8 + size_t{size});
      float peak = 0;
      for (size_t i = at + 8; i + 4 <= end; i += 4) {
        float v;
        std::memcpy(&v, wav.data() + i, 4);
        peak = std::max(peak, std::fabs(v));
      }
      return peak;
    }
    at += 8 + size + (size & 1);
  }
  return 0;
}

// The sound example plays its effect, and goes on without the music files it lacks. The recording
// starts with the sound device, before the script is compiled, so under load the tone may begin
// late in it: the whole recording is searched.
TEST_F(GuideExamples, SoundExamplePlaysItsEffect) {
  std::string source = FirstGameExample("snd_load(");
  // In place of the example's pause: until the tone has been mixed (bounded at 30 s).
  ASSERT_TRUE(ReplaceFirst(&source, "sleep(3000);", "{ int t; for (t = 0; t < 6000 && snd_isplay(0); t++) sleep(5); }"))
      << "first-game.md has a sound example";
  fs::create_directories(dir_ / "data");
  std::ofstream(dir_ / "data" / "hit.wav", std::ios::binary) << ToneWave(22050, 22050 / 2);
  const fs::path mix = dir_ / "mix.wav";
  setenv("ENGINE_AUDIO_CAPTURE", mix.c_str(), 1);
  ToolRun run = Scriptc(source, "--run");
  unsetenv("ENGINE_AUDIO_CAPTURE");
  EXPECT_EQ(run.status, 0) << run.err;
  // The tone at its own level, give or take the mixer's filters.
  EXPECT_GT(Peak(ReadFile(mix)), 0.4f);
  // As the guide says of snd_getlen: a streamed sound's length is known from its load, a whole
  // sound's never (the tone lasts 500 ms).
  run = Scriptc(
      "#include \"builtins.h\"\n"
      "int main() {\n"
      "  snd_load(0, \"data\\\\hit.wav\");\n"
      "  snd_loads(1, \"data\\\\hit.wav\");\n"
      "  log_out(\"%d %d\", snd_getlen(0), snd_getlen(1));\n"
      "  return 0;\n"
      "}\n",
      "--run");
  EXPECT_EQ(run.out, "0 500\n") << run.err;
}

// The scripted play-through of first-game.md runs in the headless engine as the guide says: it
// prints what its output block shows, ends with status 0 and leaves the page it saved.
TEST_F(GuideExamples, PlaythroughRunsInTheHeadlessEngine) {
  const fs::path engine = fs::path(ENGINE_BINARY_DIR) / "bin" / "engine";
  if (!fs::exists(engine)) FAIL() << "the engine is not built: the test's target depends on it";
  std::vector<Block> blocks = DocBlocks("first-game.md");
  size_t game = 0;
  while (game < blocks.size() && blocks[game].info != "c game") game++;
  ASSERT_LT(game, blocks.size()) << "first-game.md has a `c game` example";
  size_t output = game + 1;
  while (output < blocks.size() && blocks[output].info != "output") output++;
  ASSERT_LT(output, blocks.size());

  const fs::path folder = dir_ / "mygame";
  fs::create_directories(folder / "scripts");
  fs::create_directories(folder / "home");
  fs::copy_file(engine, folder / "mygame.bin");
  fs::copy_file(dir_ / "builtins.h", folder / "scripts" / "builtins.h");
  std::ofstream(folder / "scripts" / "main.c", std::ios::binary) << Utf8ToSjis(blocks[game].body);
  std::ofstream(folder / "mygame.cfg", std::ios::binary)
      << "[General]\r\nFileSystem=3\r\nDebugMode=1\r\nMultiInstance=1\r\n[Screen]\r\nWidth=320\r\n"
         "Height=240\r\n[Script]\r\nLoad=scripts\\main.c\r\n";
  std::ofstream(folder / "test.ini", std::ios::binary) << "[Test]\nPlaythrough=1\n";

  const std::string out = (dir_ / "play_out.txt").string(), err = (dir_ / "play_err.txt").string();
  EXPECT_EQ(test_support::RunHeadlessEngine((folder / "mygame.bin").string(), (folder / "home").string(), out, err), 0)
      << ReadFile(err);
  EXPECT_EQ(ReadFile(out), blocks[output].body);
  EXPECT_GT(ReadFile(folder / "playthrough.png").size(), 0u);
}

}  // namespace
