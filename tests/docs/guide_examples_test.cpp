// The authors' guides: every C example in docs/first-game.md and docs/language.md is a whole script
// that compiles with the shipped header. Examples marked `refused` must fail with the message their
// last line names; examples marked `run` are run headless and print what their `output` block shows.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
  std::vector<Block> scripts = Scripts(DocBlocks("first-game.md"));
  ASSERT_FALSE(scripts.empty());
  std::string source = scripts[0].body;
  // Look at the page before the example ends, without its pause.
  const std::string pause = "sleep(2000);";
  const size_t at = source.find(pause);
  ASSERT_NE(at, std::string::npos);
  source.replace(at, pause.size(),
                 "{ int px, py, white; white = 0;"
                 "  for (py = 160; py < 176; py++) for (px = 48; px < 96; px++)"
                 "    if (getpixel(0, px, py) == 0xFFFFFF) white++;"
                 "  log_out(\"white %d\", white > 20);"
                 "  log_out(\"page %06x\", getpixel(0, 600, 400));"
                 "  log_out(\"box %06x\", getpixel(0, 200, 60)); }");
  ToolRun run = Scriptc(source, "--run");
  EXPECT_EQ(run.status, 0) << run.err;
  // Half-transparent red over 0x000040: red about half, blue about half of 0x40.
  EXPECT_EQ(run.out, "hello from main\nwhite 1\npage 000040\nbox 800020\n");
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
