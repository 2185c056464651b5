/*
 * Checks how engine paths, written in Shift_JIS with backslashes and loose letter case, find files
 * on a case-sensitive UTF-8 host. The fixture builds a small tree in a scratch folder and makes it
 * the current folder, so relative names in the tests resolve against known contents. Tables cover
 * resolving, wildcard matching and splitting, and further tests cover listings, the name cache,
 * folder creation and the documents folder. The current folder and the environment belong to the
 * whole process, so the fixture and a guard object put them back after use.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "platform/path.h"
#include "temp_dir.h"

namespace {

// Shift_JIS spellings used below.
const std::string kGazou = "\x89\xE6\x91\x9C";   // 画像
const std::string kHyouji = "\x95\x5C\x8E\xA6";  // 表示 (first trail byte is 0x5C)
const std::string kFullBg = "\x82\x61\x82\x87";  // Ｂｇ
const std::string kFullBG = "\x82\x61\x82\x66";  // ＢＧ
const std::string kFullbg = "\x82\x82\x82\x87";  // ｂｇ

class PathTest : public TempDirTest {
 protected:
  // The base SetUp runs first, then the tree is filled, and the current folder changes last. Host
  // names here are UTF-8, while the tests ask for them in Shift_JIS.
  void SetUp() override {
    TempDirTest::SetUp();
    WriteFile("画像/Ｂｇ.PNG", "x");
    WriteFile("表示/data.txt", "x");
    WriteFile("Save/Slot1.dat", "x");
    WriteFile("readme.TXT", "x");
    WriteFile("波〜.txt", "x");
    // WriteFile only creates folders that hold a file, so the empty one needs its own mkdir.
    mkdir(Host("Empty").c_str(), 0777);
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof(buf)), nullptr);
    saved_cwd_ = buf;
    ASSERT_TRUE(SetCurrentDir(dir_));
  }
  // Leaves the scratch folder before it is removed, so the process does not keep a deleted current
  // folder for the next test.
  void TearDown() override {
    ASSERT_EQ(chdir(saved_cwd_.c_str()), 0);
    TempDirTest::TearDown();
  }
  std::string saved_cwd_;
};

TEST_F(PathTest, ResolvesCaseAndEncoding) {
  struct Case {
    std::string sjis;
    std::string expect;  // relative to the folder
  } cases[] = {
      {kGazou + "\\" + kFullbg + ".png", "画像/Ｂｇ.PNG"},
      {kGazou + "/" + kFullBG + ".Png", "画像/Ｂｇ.PNG"},
      {kGazou + "\\" + kFullBg + ".PNG", "画像/Ｂｇ.PNG"},
      {kHyouji + "\\DATA.TXT", "表示/data.txt"},
      {"SAVE\\slot1.DAT", "Save/Slot1.dat"},
      {".\\save\\..\\README.txt", "readme.TXT"},
      {"save\\\\.\\slot1.dat", "Save/Slot1.dat"},
      {"save\\new.dat", "Save/new.dat"},  // missing names are kept as written
      {"missing\\Deeper\\x.dat", "missing/Deeper/x.dat"},
      {"save\\", "Save/"},
      {"save/slot1.dat/more", "Save/Slot1.dat/more"},
      {"\x94\x67\x81\x60.TXT", "波〜.txt"},  // written with the JIS wave dash U+301C
  };
  // Each row passes separators, case folding and encoding at once: ".\save\..\README.txt" drops
  // ".", enters Save, steps back out and finds readme.TXT. Where a component is not found, the
  // rest keeps its spelling and only the separators change.
  for (const Case& c : cases) EXPECT_EQ(ResolvePath(c.sjis), dir_ + "/" + c.expect) << SjisToUtf8(c.sjis);
  // Absolute paths are resolved from the root; ".." stops there.
  EXPECT_EQ(ResolvePath(HostPathToEngine(dir_) + "\\SAVE"), dir_ + "/Save");
  EXPECT_EQ(ResolvePath("\\..\\.."), "/");
  // A path longer than any file's resolves to nothing, at once.
  EXPECT_EQ(ResolvePath(std::string(kMaxEnginePath + 1, 'a')), "");
  // 64 MiB of input shows that the length is rejected before any costly work on the name.
  EXPECT_EQ(ResolvePath(std::string(64u << 20, 'a')), "");
  // The limit itself is still accepted; only one byte more is refused.
  EXPECT_NE(ResolvePath(std::string(kMaxEnginePath, 'a')), "");
  EXPECT_EQ(ResolvePath(""), "");
  // The explicit length 9 keeps the zero byte inside the string (4 + 1 + 4). Resolving stops at
  // that byte, as a C string would, so only "save" counts.
  EXPECT_EQ(ResolvePath(std::string("save\0junk", 9)), dir_ + "/Save");
}

// With Slot1.dat and slot1.dat side by side, a case-blind search could return either. The exact
// name has to be tried first, or a game could read one file and write the other.
TEST_F(PathTest, ExactSpellingWinsOverFoldedOne) {
  WriteFile("Save/slot1.dat", "y");  // Linux keeps both spellings
  EXPECT_EQ(ResolvePath("save\\slot1.dat"), dir_ + "/Save/slot1.dat");
  EXPECT_EQ(ResolvePath("save\\Slot1.dat"), dir_ + "/Save/Slot1.dat");
}

TEST_F(PathTest, ListingCacheSeesNewFiles) {
  // This miss may leave a listing of Save in the cache; the file created next must be found all
  // the same.
  EXPECT_EQ(PathExists("save\\LATER.dat"), 0);
  WriteFile("Save/Later.dat", "x");
  EXPECT_EQ(PathExists("save\\LATER.dat"), 1);
  EXPECT_EQ(ResolvePath("save\\later.DAT"), dir_ + "/Save/Later.dat");
  std::remove(Host("Save/Later.dat").c_str());
  // Creation above needed no such call, but the deletion is checked only after the cache has been
  // dropped.
  InvalidatePathCache();
  EXPECT_EQ(PathExists("save\\LATER.dat"), 0);
}

// Names the host gives (a listing, the current folder) resolve to the same files through their
// engine form, whatever their characters.
TEST_F(PathTest, HostNamesResolveThroughTheirEngineForm) {
  // Covers letters outside Shift_JIS, bytes that are not valid UTF-8, and a private-use character
  // (EE 80 80 is U+E000). Each must survive the trip to engine form and back without loss.
  const std::string names[] = {"jörg/ö.txt", "游戏/게임.txt", "raw \xFF\xC3/x", "\xEE\x80\x80/日本.txt"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    WriteFile(name, "x");
    EXPECT_EQ(ResolvePath(HostPathToEngine(name)), Host(name));
    const std::string folder = name.substr(0, name.find('/'));
    std::vector<std::string> listed = FindPathMatches(HostPathToEngine(folder) + "\\*.*", nullptr);
    ASSERT_EQ(listed.size(), 3u);  // ".", ".." and the file
    // Index 2 relies on "." and ".." being listed first.
    EXPECT_EQ(ResolvePath(HostPathToEngine(folder) + "\\" + HostPathToEngine(listed[2])), Host(name));
    // The current folder in engine form names the folder again.
    ASSERT_TRUE(SetCurrentHostDir(Host(folder)));
    EXPECT_EQ(ResolvePath(GetCurrentDir()), Host(folder));
    // Steps back to the scratch folder, so the next name starts from the same place.
    EXPECT_TRUE(SetCurrentDir(".."));
    EXPECT_EQ(GetCurrentHostDir(), dir_);
  }
}

// 0x5C is both the backslash and a valid second byte in Shift_JIS, so a plain reverse search would
// split characters. In 95 5C 5C 78 the byte at 1 belongs to the character and the one at 2 is the
// separator. A lone lead byte at the end must not cause a read past it.
TEST(PathSplit, FindLastBackslashSkipsTrailBytes) {
  struct Case {
    std::string path;
    size_t expect;
  } cases[] = {
      {"a\\b", 1},
      {"\x95\x5C", std::string::npos},
      {"\x95\x5C\\x", 2},
      {"dir\\\x95\x5C.c", 3},
      {"dir/x", std::string::npos},  // only the backslash splits here
      {"", std::string::npos},
      {"\x95", std::string::npos},
  };
  for (const Case& c : cases) EXPECT_EQ(FindLastBackslash(c.path), c.expect) << c.path;
}

TEST_F(PathTest, ExistsWithWildcards) {
  struct Case {
    std::string sjis;
    int expect;
  } cases[] = {
      {kGazou + "\\*.png", 1},
      {kGazou + "\\?" + "\x82\x87" + ".*", 1},  // ?ｇ.*
      {kGazou + "\\??.png", 1},                 // '?' is one character, not one byte
      {kGazou + "\\?.png", 0},
      {"save\\*.txt", 0},
      {"Save\\slot?.DAT", 1},
      {"save", 1},  // folders count
      {"SAVE\\", 1},
      {"readme.*", 1},
      {"readme", 0},
      {"readme*", 1},
      {"nothing\\*", 0},
      {"empty\\*", 1},  // "." is listed, as the classic search does
      {"empty\\*.dat", 0},
      {kHyouji + "\\d*", 1},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(PathExists(c.sjis), c.expect) << SjisToUtf8(c.sjis);
}

TEST(PathMatch, WildcardTable) {
  struct Case {
    const char* pattern;
    const char* name;
    bool expect;
  } cases[] = {
      {"*", "anything", true},
      {"*.*", "noext", true},
      {"*.dat", "A.DAT", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"*.txt", "a.txt.bak", false},
      {"s*.*", "Save", true},
      {"ｂ*", "Ｂｇ.PNG", true},
      {"", "", true},
      {"", "x", false},
  };
  // Pattern and name are UTF-8 here, unlike the Shift_JIS patterns above. "*.*" also accepts a
  // name without a dot, and case folding reaches full-width letters. In "a*b*c" against "aXXbYY"
  // the last literal finds no partner, so the match fails.
  for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.expect) << c.pattern << " " << c.name;
}

TEST_F(PathTest, FindPathMatchesListsSorted) {
  WriteFile("Save/Slot2.dat", "x");
  WriteFile("Save/other.txt", "x");
  std::string host_dir;
  auto names = FindPathMatches("save\\SLOT*.dat", &host_dir);
  // The folder comes back in its host spelling with a closing slash, so a listed name can be
  // appended directly.
  EXPECT_EQ(host_dir, dir_ + "/Save/");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "Slot1.dat");
  EXPECT_EQ(names[1], "Slot2.dat");
  // A pattern without wildcards still goes through the search and returns the name as stored on
  // disk. The folder output may be null.
  EXPECT_EQ(FindPathMatches("save\\slot1.DAT", nullptr), std::vector<std::string>{"Slot1.dat"});
}

TEST_F(PathTest, DirectoriesAndCurrentFolder) {
  EXPECT_TRUE(IsDirectoryPath("SAVE"));
  EXPECT_FALSE(IsDirectoryPath("readme.txt"));
  EXPECT_TRUE(MakeDirectory("New\\"));
  // The new name differs from "New" only in case, and that already counts as taken.
  EXPECT_FALSE(MakeDirectory("new"));  // already there
  EXPECT_TRUE(MakeDirectory(kGazou + "\\" + kHyouji));
  struct stat st;
  EXPECT_EQ(stat(Host("画像/表示").c_str(), &st), 0);
  EXPECT_FALSE(MakeDirectory("missing\\a\\b"));  // one level only
  EXPECT_TRUE(SetCurrentDir(kGazou));
  // The result mixes a forward slash with Shift_JIS bytes: engine form changes the encoding, not
  // the host's separators.
  EXPECT_EQ(GetCurrentDir(), HostPathToEngine(dir_) + "/" + kGazou);
  EXPECT_FALSE(SetCurrentDir("no such folder"));
}

// Saves one environment variable and restores it on leaving the scope, even when an ASSERT returns
// early.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    had_ = v != nullptr;
    // Copies the text, because a later setenv may invalidate the pointer that getenv returned.
    if (had_) old_ = v;
  }
  ~EnvGuard() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      // A variable that was absent must become absent again; setting it to an empty string would
      // be a different state.
      unsetenv(name_);
    }
  }

 private:
  // Holds only the pointer, so the name must outlive the guard; string literals do.
  const char* name_;
  bool had_;
  std::string old_;
};

TEST_F(PathTest, DocumentsFolderFollowsXdg) {
  // Both guards are built before the first change, so they capture the outer values.
  EnvGuard home("HOME"), xdg("XDG_CONFIG_HOME");
  setenv("HOME", dir_.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  std::string out;
  // No user-dirs file and no Documents folder: the home folder itself.
  ASSERT_TRUE(GetDocumentsFolder(&out));
  EXPECT_EQ(out, HostPathToEngine(dir_));
  mkdir(Host("Documents").c_str(), 0777);
  ASSERT_TRUE(GetDocumentsFolder(&out));
  EXPECT_EQ(out, HostPathToEngine(dir_ + "/Documents"));
  WriteFile(".config/user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/文書/\"\n");
  ASSERT_TRUE(GetDocumentsFolder(&out));
  // $HOME is expanded, the closing slash is dropped and the folder name arrives as Shift_JIS,
  // although no such folder was created.
  EXPECT_EQ(out, HostPathToEngine(dir_) + "/\x95\xB6\x8F\x91");
  // XDG_CONFIG_HOME moves the file; absolute values are taken as they are.
  WriteFile("cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  setenv("XDG_CONFIG_HOME", Host("cfg").c_str(), 1);
  ASSERT_TRUE(GetDocumentsFolder(&out));
  EXPECT_EQ(out, "/srv/docs");
}

TEST(PathExecutable, PointsAtThisBinary) {
  std::string exe = GetExecutablePath();
  ASSERT_FALSE(exe.empty());
  // Tied to the name of the test binary: renaming that target breaks this check.
  EXPECT_NE(exe.find("test_platform_services"), std::string::npos);
  std::string dir = GetExecutableDir();
  // rfind with position 0 only tests the start, so this says that the folder is a prefix of the
  // full path.
  EXPECT_EQ(exe.rfind(dir, 0), 0u);
  EXPECT_EQ(dir.back(), '/');
}

}  // namespace
