// Corpus scripts that use the builtins and print through log_out; each "name.c" has its expected
// output in "name.out" beside it.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/encoding.h"
#include "script_support.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

std::string CorpusDir() { return std::string(ENGINE_SOURCE_DIR) + "/tests/scripts/builtins"; }

TEST(BuiltinScripts, HeaderListsEveryBuiltinInTableOrder) {
  const auto& names = bt::BuiltinNames();
  ASSERT_EQ(names.size(), 317u);
  EXPECT_EQ(names[0], "jump");
  EXPECT_EQ(names[173], "fopen");
  EXPECT_EQ(names[234], "strlen");
  EXPECT_EQ(names[254], "sprintf");
  EXPECT_EQ(names[316], "log_out");
}

TEST(BuiltinScripts, EveryScriptPrintsItsExpectedOutput) {
  // The scripts write their files into the current folder: run them in a scratch one.
  fs::path scratch = fs::temp_directory_path() / ("builtins_scripts_" + std::to_string(getpid()));
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  fs::path old = fs::current_path();
  fs::current_path(scratch);
  int count = 0;
  for (const auto& entry : fs::directory_iterator(CorpusDir())) {
    if (entry.path().extension() != ".c") continue;
    ++count;
    std::string name = entry.path().filename().string();
    std::vector<std::string> lines;
    int result = -1;
    std::string error;
    EXPECT_TRUE(bt::RunScript(CorpusDir(), name, &lines, &result, &error)) << name << ": " << error;
    EXPECT_EQ(result, 0) << name;
    std::string got;
    for (const std::string& l : lines) got += SjisToUtf8(l) + "\n";
    fs::path expected_path = entry.path();
    expected_path.replace_extension(".out");
    std::ifstream in(expected_path, std::ios::binary);
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(got, want.str()) << name;
  }
  EXPECT_GT(count, 0);
  fs::current_path(old);
  fs::remove_all(scratch);
}

}  // namespace
