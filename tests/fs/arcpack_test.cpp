// The packer tool, run as authors run it.
#include <sys/wait.h>

#include <cstdlib>

#include "fs/pack_file.h"
#include "fs_fixture.h"

namespace {

class ArcpackTest : public FsTest {
 protected:
  // The base set-up runs first. FAIL returns from here as a fatal failure, and GoogleTest then
  // skips the test body, so no test runs without the tool.
  void SetUp() override {
    FsTest::SetUp();
    tool_ = std::string(ENGINE_BINARY_DIR) + "/bin/arcpack";
    if (!std::filesystem::exists(tool_)) FAIL() << "arcpack is not built: the test's target depends on it";
  }
  // Exit status of the tool with the arguments (already quoted), output to out.txt.
  int Run(const std::string& args) {
    // The quotes keep a tool path with spaces in one piece; args reach the shell as written. Each
    // run overwrites out.txt, so Output must be called before the next Run. Output reads it from
    // dir_, which therefore has to be the current directory.
    const std::string cmd = "'" + tool_ + "' " + args + " > out.txt 2>&1";
    const int status = std::system(cmd.c_str());
    // A tool ended by a signal gives -1, which no real exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output() {
    std::vector<uint8_t> b = ReadHostFile(dir_ + "/out.txt");
    return std::string(b.begin(), b.end());
  }
  std::string tool_;
};

TEST_F(ArcpackTest, BuildListExtractRoundTrip) {
  WriteHostFile("game/data/a.txt", Bytes("alpha"));
  WriteHostFile("game/data/img/Title.PNG", Bytes("png bytes"));
  WriteHostFile("game/data/\xE8\xA1\xA8/x.txt", Bytes("kanji folder"));  // "表"
  ASSERT_EQ(Run("build game/data"), 0) << Output();
  ASSERT_EQ(Run("list game/data.bin"), 0) << Output();
  const std::string listing = Output();
  EXPECT_NE(listing.find("img\\Title.PNG"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\xE8\xA1\xA8\\x.txt"), std::string::npos) << listing;

  // The engine finds the members the way scripts name them.
  g_file_system = 1;
  EXPECT_EQ(ReadFast("game\\data\\IMG\\title.png"), "png bytes");
  // The folder is named here by its Shift-JIS bytes, while the host name is UTF-8. The second
  // byte, 0x5C, is also the backslash, so a path split byte by byte would break inside the
  // character.
  EXPECT_EQ(ReadFast("game\\data\\\x95\x5C\\x.txt"), "kanji folder");

  ASSERT_EQ(Run("extract game/data.bin out"), 0) << Output();
  EXPECT_EQ(ReadHostFile(dir_ + "/out/img/Title.PNG"), Bytes("png bytes"));
  EXPECT_EQ(ReadHostFile(dir_ + "/out/\xE8\xA1\xA8/x.txt"), Bytes("kanji folder"));

  ASSERT_EQ(Run("build game/data slashed.bin --slash"), 0) << Output();
  // With --slash the members are found by forward slashes only; the same path with backslashes
  // must miss.
  EXPECT_EQ(ReadFast("slashed/img/title.png"), "png bytes");
  EXPECT_FALSE(ReadFast("slashed\\img\\title.png").has_value());
}

TEST_F(ArcpackTest, RefusesBadInputAndUnsafeNames) {
  WriteArchiveFile("evil.bin", {{"ok.txt", "fine"}, {"..\\..\\escaped.txt", "bad"}});
  EXPECT_NE(Run("extract evil.bin out"), 0);
  // From out, two steps up lead to the parent of dir_, and one step leads to dir_ itself. Both
  // places are checked.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/escaped.txt"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_).parent_path() / "escaped.txt"));
  WriteHostFile("junk.bin", Bytes("not an archive at all"));
  EXPECT_NE(Run("list junk.bin"), 0);
  EXPECT_NE(Run("unpack junk.bin x"), 0);
  EXPECT_NE(Run("build no_such_folder"), 0);
  EXPECT_EQ(Run("frobnicate"), 2);
  EXPECT_EQ(Run("--help"), 0);
  EXPECT_NE(Output().find("TOV-ARC2"), std::string::npos);
}

TEST_F(ArcpackTest, PackAndUnpack) {
  std::string text;
  for (int i = 0; i < 5000; i++) text += "line " + std::to_string(i % 300) + "\n";
  WriteHostFile("script.c", Bytes(text));
  ASSERT_EQ(Run("pack script.c script.acp"), 0) << Output();
  ASSERT_EQ(Run("unpack script.acp back.c"), 0) << Output();
  EXPECT_EQ(ReadHostFile(dir_ + "/back.c"), Bytes(text));
  g_file_system = 2;
  // The packed file is also read through the engine, not just unpacked by the tool that wrote it.
  EXPECT_EQ(ReadExp("script.acp"), text);
  WriteHostFile("empty", {});
  EXPECT_NE(Run("pack empty e.acp"), 0);
}

}  // namespace
