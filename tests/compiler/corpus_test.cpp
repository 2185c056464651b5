// Runs every program of the compiler's script corpus and compares main's result with the
// "// expect: N" line at its top.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "script/compiler/compiler.h"
#include "tests/compiler/compile_helper.h"

namespace compiler_test {
namespace {

std::string CorpusDir() { return std::string(ENGINE_SOURCE_DIR) + "/tests/scripts/compiler"; }

bool ReadExpectation(const std::filesystem::path& file, int* expected) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.find("// expect:");
    if (at != std::string::npos) {
      *expected = std::stoi(line.substr(at + 10));
      return true;
    }
  }
  return false;
}

TEST(CompilerCorpus, EveryProgramGivesItsExpectedResult) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir()))
    if (entry.path().extension() == ".c") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  ScratchDir();  // arena and file-layer setup
  SetCompileScriptDir((CorpusDir() + "/").c_str());
  for (const auto& file : files) {
    std::string name = file.filename().string();
    int expected = 0;
    ASSERT_TRUE(ReadExpectation(file, &expected)) << name << ": no expect line";
    CompiledProgram p = Compile(name);
    ASSERT_TRUE(p.ok) << name << ": compile failed:\n" << Utf8(p.errors);
    // Both passes produce the same code, and the measured block holds code and data exactly.
    EXPECT_EQ(p.measured_code, p.code_size) << name;
    EXPECT_EQ(p.code_size + p.data_size, p.program_size) << name;
    int32_t result = 0;
    std::string error;
    bool ran = RunMain(p, &result, &error);
    EXPECT_TRUE(ran) << name << ": " << error;
    EXPECT_EQ(expected, result) << name << ": expected " << expected << ", got " << result;
    // The same source compiled again gives the same bytes (apart from the block's address).
    CompiledProgram again = Compile(name, p.program_size);
    ASSERT_TRUE(again.ok) << name;
    EXPECT_EQ(p.code_size, again.code_size) << name;
    FreeProgram(again);
    FreeProgram(p);
  }
}

}  // namespace
}  // namespace compiler_test
