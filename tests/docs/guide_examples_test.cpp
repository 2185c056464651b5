// The authors' guide: every C example in docs/first-game.md is a whole script that compiles with
// the shipped header, and the first one runs headless.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The bodies of the ```c blocks of a Markdown text.
std::vector<std::string> CBlocks(const std::string& markdown) {
  std::vector<std::string> blocks;
  std::istringstream in(markdown);
  std::string line, block;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside && line == "```c") {
      inside = true;
      block.clear();
    } else if (inside && line == "```") {
      inside = false;
      blocks.push_back(block);
    } else if (inside) {
      block += line + "\n";
    }
  }
  return blocks;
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
    dir_ = fs::temp_directory_path() / ("guide_examples_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy_file(fs::path(ENGINE_SOURCE_DIR) / "scripts/include/builtins.h", dir_ / "builtins.h");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  ToolRun Scriptc(const std::string& source, const char* flags) {
    std::ofstream(dir_ / "main.c", std::ios::binary) << source;
    std::string cmd = tool_ + " " + flags + " " + (dir_ / "main.c").string() + " >" + (dir_ / "out.txt").string() +
                      " 2>" + (dir_ / "err.txt").string();
    int rc = std::system(cmd.c_str());
    ToolRun run;
    run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    run.out = ReadFile(dir_ / "out.txt");
    run.err = ReadFile(dir_ / "err.txt");
    return run;
  }
  std::string tool_;
  fs::path dir_;
};

TEST_F(GuideExamples, EveryExampleCompilesCleanly) {
  std::vector<std::string> blocks = CBlocks(ReadFile(fs::path(ENGINE_SOURCE_DIR) / "docs/first-game.md"));
  ASSERT_GE(blocks.size(), 4u);
  for (size_t i = 0; i < blocks.size(); i++) {
    ToolRun run = Scriptc(blocks[i], "");
    EXPECT_EQ(run.status, 0) << "example " << i + 1 << ":\n" << blocks[i] << run.err;
    EXPECT_EQ(run.err, "") << "example " << i + 1;
  }
}

TEST_F(GuideExamples, FirstExampleRunsHeadless) {
  std::vector<std::string> blocks = CBlocks(ReadFile(fs::path(ENGINE_SOURCE_DIR) / "docs/first-game.md"));
  ASSERT_FALSE(blocks.empty());
  ToolRun run = Scriptc(blocks[0], "--run");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "hello from main\n");
}

}  // namespace
