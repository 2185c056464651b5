/*
 * Checks reading, listing, writing and deleting entries of configuration files through IniGetInt,
 * IniGetString and IniWriteString. Each test puts exact bytes into a temporary folder, calls the
 * functions with an engine path, and compares either the result or the whole file afterwards, so
 * that changes to untouched lines show too. The reading tests share one awkward set of lines and
 * run once with LF and once with CRLF endings. The writing tests use small files of their own,
 * because the expected text depends on each byte.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "platform/ini.h"
#include "platform/path.h"
#include "temp_dir.h"

namespace {

// A file with the awkward spots of real configuration files. Lines are joined with the
// parameter's line ending.
const char* const kTrickyLines[] = {
    "; leading comment",
    "[General]",
    "Width = 640",
    "width=999",
    "Neg=-12",
    "Junk=  -12abc",
    "Hex=0x1F",
    "NegHex=-0x10",
    "Empty=",
    "Quoted=\"  hello  \"",
    "Single='x'",
    "HalfQuote=\"abc",
    "QuotedNum=\"42\"",
    "NoDigits=abc",
    "Plus=+7",
    "Wrap=4294967295",
    ";Commented=5",
    "  Indented  =  spaced value  ",
    "Bare",
    "",
    "[general]",
    "Other=1",
    "[ Spaced ]",
    "Key With Space = v a l ",
    "[\x90\xdd\x92\xe8]",     // 設定
    "\x82\x60=full-width A",  // Ａ
    "\x83\x41=katakana a",    // ア (trail byte 'A')
    "[NoClose",
    "k=v",
};

// Every line gets the ending, the last one included; a file that lacks the final ending is tested
// separately.
std::string JoinLines(const char* eol) {
  std::string s;
  for (const char* line : kTrickyLines) s += std::string(line) + eol;
  return s;
}

class IniFixture : public TempDirTest {
 protected:
  // Turns a name in the temporary folder into the engine form the Ini calls take. File helpers
  // such as chmod and stat need Host(rel) instead.
  std::string Path(const std::string& rel = "game.ini") const { return HostPathToEngine(Host(rel)); }
  std::string GetString(const char* section, const char* key, const char* def = "DEF",
                        const std::string& rel = "game.ini") {
    // Only for single values: the length check relies on the result having no inner NUL. Name
    // lists do have them, so those tests call IniGetString directly.
    char buf[256];
    uint32_t n = IniGetString(section, key, def, buf, sizeof(buf), Path(rel).c_str());
    EXPECT_EQ(n, std::strlen(buf));
    return buf;
  }
  // Splits a list of NUL-terminated names. The count n covers each name's terminator but not the
  // extra NUL that closes the list, so "General" (7 characters) moves i from 0 to 8, and n of 0
  // gives an empty vector.
  static std::vector<std::string> SplitList(const char* buf, uint32_t n) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < n;) {
      std::string s(buf + i);
      out.push_back(s);
      i += static_cast<uint32_t>(s.size()) + 1;
    }
    return out;
  }
};

// The parameter is the line ending handed to JoinLines, so each TEST_P body runs once per ending.
class IniTest : public IniFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(IniTest, ReadsIntegersAsTheProfileCallDoes) {
  WriteFile("game.ini", JoinLines(GetParam()));
  // The default passed below is -5, which no present key yields, so absent (-5) and present
  // without digits (0) stay distinct. Wrap holds 2^32 - 1, which becomes -1 in 32 bits.
  struct Case {
    const char* section;
    const char* key;
    int expect;
  } cases[] = {
      {"general", "WIDTH", 640},                                  // case-insensitive, first key wins
      {"GENERAL", "neg", -12},         {"General", "Junk", -12},  // leading blanks and trailing junk
      {"General", "Hex", 31},          {"General", "NegHex", -16},
      {"General", "Empty", -5},                                     // an empty value reads as absent
      {"General", "QuotedNum", 42},    {"General", "NoDigits", 0},  // present but not a number: 0, not the default
      {"General", "Plus", 7},          {"General", "Wrap", -1},
      {"General", "Commented", -5},    {"General", "Other", -5},  // only the first [General] counts
      {"General", "Bare", -5},         {"Missing", "Width", -5},
      {"Spaced", "key with space", 0},
  };
  const std::string path = Path();
  for (const Case& c : cases) EXPECT_EQ(IniGetInt(c.section, c.key, -5, path.c_str()), c.expect) << c.key;
  EXPECT_EQ(IniGetInt("General", "Width", 7, Path("absent.ini").c_str()), 7);
}

TEST_P(IniTest, ReadsStrings) {
  WriteFile("game.ini", JoinLines(GetParam()));
  // Quotes go only as a matching pair, so HalfQuote keeps its one quote, and blanks inside a pair
  // survive. Case folding works on whole characters: 82 81 matches 82 60, while 83 61 must not
  // match 83 41 although the second bytes are 'a' and 'A'.
  struct Case {
    const char* section;
    const char* key;
    std::string expect;
  } cases[] = {
      {"General", "Quoted", "  hello  "},
      {"General", "Single", "x"},
      {"General", "HalfQuote", "\"abc"},
      {"General", "indented", "spaced value"},
      {"General", "Empty", ""},
      {"General", "Bare", ""},
      {"Spaced", "Key With Space", "v a l"},
      {"\x90\xdd\x92\xe8", "\x82\x81", "full-width A"},  // ａ matches Ａ
      {"\x90\xdd\x92\xe8", "\x83\x41", "katakana a"},
      {"\x90\xdd\x92\xe8", "\x83\x61", "DEF"},  // trail bytes are not letters
      {"NoClose", "k", "v"},
      {"General", "missing", "DEF"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetString(c.section, c.key), c.expect) << c.key;
  EXPECT_EQ(GetString("General", "missing", "pad  "), "pad");  // the default loses trailing blanks
  EXPECT_EQ(GetString("General", "missing", nullptr), "");
}

TEST_P(IniTest, ListsSectionAndKeyNames) {
  WriteFile("game.ini", JoinLines(GetParam()));
  char buf[512];
  // With no section given the call lists section names. Both spellings of General appear, although
  // lookups stop at the first, and the blanks inside "[ Spaced ]" are gone.
  uint32_t n = IniGetString(nullptr, nullptr, "", buf, sizeof(buf), Path().c_str());
  EXPECT_EQ(SplitList(buf, n),
            (std::vector<std::string>{"General", "general", "Spaced", "\x90\xdd\x92\xe8", "NoClose"}));
  EXPECT_EQ(buf[n], '\0');
  n = IniGetString("spaced", nullptr, "", buf, sizeof(buf), Path().c_str());
  EXPECT_EQ(SplitList(buf, n), std::vector<std::string>{"Key With Space"});
  n = IniGetString("nothing", nullptr, "", buf, sizeof(buf), Path().c_str());
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(buf[0], '\0');
}

// GoogleTest accepts only letters, digits and underscores in these suffixes, so the raw line
// ending cannot serve as the name.
INSTANTIATE_TEST_SUITE_P(LineEndings, IniTest, ::testing::Values("\n", "\r\n"),
                         [](const auto& info) { return std::string(info.param[0] == '\r' ? "CRLF" : "LF"); });

class IniWriteTest : public IniFixture {};

TEST_F(IniWriteTest, TruncatesToTheBuffer) {
  WriteFile("game.ini", "[A]\nlong=abcdef\nk2=\x82\xA0\x82\xA2\n[B]\n[C]\n");
  char buf[8];
  // A size of 4 leaves room for three characters and the terminator; the count returned leaves the
  // terminator out.
  EXPECT_EQ(IniGetString("A", "long", "", buf, 4, Path().c_str()), 3u);
  EXPECT_STREQ(buf, "abc");
  // The value is two characters of two bytes each. Three bytes of room would split the second one,
  // so the copy stops after 2.
  EXPECT_EQ(IniGetString("A", "k2", "", buf, 4, Path().c_str()), 2u);  // no half character
  EXPECT_STREQ(buf, "\x82\xA0");
  EXPECT_EQ(IniGetString("A", "long", "", buf, 0, Path().c_str()), 0u);
  // A list that does not fit ends with two NULs and reports size - 2.
  std::memset(buf, 'x', sizeof(buf));
  // The full list A, B, C needs 7 bytes with its closing NUL. The buffer was filled with 'x'
  // beforehand, so both final NULs must have been written by the call.
  EXPECT_EQ(IniGetString(nullptr, nullptr, "", buf, 5, Path().c_str()), 3u);
  EXPECT_EQ(std::string(buf, 5), std::string("A\0B\0\0", 5));
}

TEST_F(IniWriteTest, CreatesFileAndSectionWithCrlf) {
  EXPECT_EQ(IniWriteString("Window", "WindowLeft", "10", Path().c_str()), 1);
  EXPECT_EQ(ReadFile("game.ini"), "[Window]\r\nWindowLeft=10\r\n");
  // A section added to a file that already has text is set off by a blank line; the very first
  // section is not.
  EXPECT_EQ(IniWriteString("Screen", "FullScreen", "1", Path().c_str()), 1);
  EXPECT_EQ(ReadFile("game.ini"), "[Window]\r\nWindowLeft=10\r\n\r\n[Screen]\r\nFullScreen=1\r\n");
  EXPECT_EQ(IniGetInt("screen", "fullscreen", 0, Path().c_str()), 1);
  // A folder that does not exist cannot take the file.
  EXPECT_EQ(IniWriteString("S", "k", "v", Path("nowhere/x.ini").c_str()), 0);
}

TEST_F(IniWriteTest, RewritesInPlaceKeepingOtherLines) {
  const std::string before =
      "; keep me\n[Window]\nwindowleft = 5\nWindowLeft=6\n  ; note\nTop=1\n\n[Screen]\nWidth=640\n";
  WriteFile("game.ini", before);
  // Only the first matching key changes, which is the one lookups find. It keeps the file's
  // spelling, not the caller's, and loses the blanks around '='; the duplicate below stays at 6.
  ASSERT_EQ(IniWriteString("WINDOW", "WindowLeft", "-20", Path().c_str()), 1);
  EXPECT_EQ(ReadFile("game.ini"),
            "; keep me\n[Window]\nwindowleft=-20\nWindowLeft=6\n  ; note\nTop=1\n\n[Screen]\nWidth=640\n");
  ASSERT_EQ(IniWriteString("Window", "Height", "480", Path().c_str()), 1);  // before the blank line
  EXPECT_EQ(ReadFile("game.ini"),
            "; keep me\n[Window]\nwindowleft=-20\nWindowLeft=6\n  ; note\nTop=1\nHeight=480\n\n[Screen]\nWidth=640\n");
  ASSERT_EQ(IniWriteString("Screen", "Depth", "32", Path().c_str()), 1);  // at the end of the file
  EXPECT_EQ(ReadFile("game.ini"),
            "; keep me\n[Window]\nwindowleft=-20\nWindowLeft=6\n  ; note\nTop=1\nHeight=480\n\n[Screen]\nWidth=640\n"
            "Depth=32\n");
}

TEST_F(IniWriteTest, DeletesKeysAndSections) {
  WriteFile("game.ini", "[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n[a]\r\nx=9\r\n");
  // Names match regardless of case, but the deletion is confined to the first matching section:
  // x=9 under the later [a] remains.
  EXPECT_EQ(IniWriteString("a", "X", nullptr, Path().c_str()), 1);
  EXPECT_EQ(ReadFile("game.ini"), "[A]\r\ny=2\r\n\r\n[B]\r\nz=3\r\n[a]\r\nx=9\r\n");
  // Without a key the whole section goes, from its header up to the next header.
  EXPECT_EQ(IniWriteString("b", nullptr, nullptr, Path().c_str()), 1);
  EXPECT_EQ(ReadFile("game.ini"), "[A]\r\ny=2\r\n\r\n[a]\r\nx=9\r\n");
  // Deleting what is not there succeeds and creates nothing.
  EXPECT_EQ(IniWriteString("none", nullptr, nullptr, Path().c_str()), 1);
  EXPECT_EQ(IniWriteString("A", "none", nullptr, Path().c_str()), 1);
  EXPECT_EQ(IniWriteString("A", "none", nullptr, Path("other.ini").c_str()), 1);
  struct stat st;
  EXPECT_NE(stat(Host("other.ini").c_str(), &st), 0);
}

TEST_F(IniWriteTest, KeepsLastLineWithoutEndingIntact) {
  // The last line has no ending, so one must be added before the new key, or the result would be
  // "x=1y=2". The added lines use LF like the rest of this file, whereas a newly created file gets
  // CRLF.
  WriteFile("game.ini", "[A]\nx=1");
  ASSERT_EQ(IniWriteString("A", "y", "2", Path().c_str()), 1);
  EXPECT_EQ(ReadFile("game.ini"), "[A]\nx=1\ny=2\n");
  WriteFile("bom.ini", "\xEF\xBB\xBF[A]\r\nx=1\r\n");
  // The three bytes of the UTF-8 mark come before '[', so they must be skipped for the header to
  // be recognised, and written back when the file is saved.
  EXPECT_EQ(IniGetInt("A", "x", 0, Path("bom.ini").c_str()), 1);
  ASSERT_EQ(IniWriteString("A", "x", "2", Path("bom.ini").c_str()), 1);
  EXPECT_EQ(ReadFile("bom.ini"), "\xEF\xBB\xBF[A]\r\nx=2\r\n");
}

TEST_F(IniWriteTest, RefusesTextThatWouldBreakTheFile) {
  WriteFile("game.ini", "[A]\nx=1\n");
  EXPECT_EQ(IniWriteString("A", "x", "2\n[Evil]\nk=v", Path().c_str()), 1);  // cut at the break
  EXPECT_EQ(ReadFile("game.ini"), "[A]\nx=2\n");
  // Values are cut at a line break, but names are refused outright. A key "a=b" would read back as
  // key "a", and a ']' or a line break would end the section header early.
  EXPECT_EQ(IniWriteString("A", "a=b", "1", Path().c_str()), 0);
  EXPECT_EQ(IniWriteString("A]", "k", "1", Path().c_str()), 0);
  EXPECT_EQ(IniWriteString("A\nB", "k", "1", Path().c_str()), 0);
  // A null section asks for a list when reading; when writing it names no place for the key, so
  // the call fails.
  EXPECT_EQ(IniWriteString(nullptr, "k", "1", Path().c_str()), 0);
  EXPECT_EQ(ReadFile("game.ini"), "[A]\nx=2\n");
}

TEST_F(IniWriteTest, ReplacesAtomicallyAndKeepsMode) {
  WriteFile("game.ini", "[A]\nx=1\n");
  chmod(Host("game.ini").c_str(), 0640);
  ASSERT_EQ(IniWriteString("A", "x", "2", Path().c_str()), 1);
  struct stat st;
  ASSERT_EQ(stat(Host("game.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary file is left behind.
  DIR* d = opendir(dir_.c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  // Skips just "." and "..". Other names starting with a dot are collected, so a hidden temporary
  // file would fail the comparison.
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.' || (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0))
      names.emplace_back(e->d_name);
  closedir(d);
  EXPECT_EQ(names, std::vector<std::string>{"game.ini"});
}

TEST_F(IniWriteTest, LeavesReadOnlyFilesAndFollowsLinks) {
  WriteFile("ro.ini", "[A]\nx=1\n");
  chmod(Host("ro.ini").c_str(), 0444);
  // Renaming a new file over this one needs write access to the folder only, so the read-only mode
  // has to be respected by the call itself.
  if (access(Host("ro.ini").c_str(), W_OK) != 0) {  // root can write anyway
    EXPECT_EQ(IniWriteString("A", "x", "2", Path("ro.ini").c_str()), 0);
    EXPECT_EQ(ReadFile("ro.ini"), "[A]\nx=1\n");
  }
  WriteFile("real.ini", "[A]\nx=1\n");
  ASSERT_EQ(symlink(Host("real.ini").c_str(), Host("link.ini").c_str()), 0);
  // The new contents must land in the link's target; a rename onto the link's own path would put a
  // regular file in its place and leave real.ini at x=1.
  ASSERT_EQ(IniWriteString("A", "x", "3", Path("link.ini").c_str()), 1);
  EXPECT_EQ(ReadFile("real.ini"), "[A]\nx=3\n");
  struct stat st;
  // lstat describes the link itself, where stat would follow it and report the target.
  ASSERT_EQ(lstat(Host("link.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(IniWriteTest, RequestedNamesAreTrimmed) {
  WriteFile("game.ini", "[Screen]\nWidth=800\n");
  EXPECT_EQ(IniGetInt(" Screen ", "\tWidth ", 0, Path().c_str()), 800);
  // The trimmed names must find the existing entry; otherwise a second section or key would be
  // appended, and the comparison of the whole file would show it.
  ASSERT_EQ(IniWriteString(" screen", "width ", "1024", Path().c_str()), 1);
  EXPECT_EQ(ReadFile("game.ini"), "[Screen]\nWidth=1024\n");
}

TEST_F(IniWriteTest, PathsAreEnginePaths) {
  WriteFile("Save/Config.INI", "[A]\nx=3\n");
  const std::string path = HostPathToEngine(dir_) + "\\save\\config.ini";
  // The path differs from the stored names in case and separators. Reading and writing must both
  // resolve to the existing file, or the write would fail or create another one beside it.
  EXPECT_EQ(IniGetInt("A", "x", 0, path.c_str()), 3);
  ASSERT_EQ(IniWriteString("A", "x", "4", path.c_str()), 1);
  EXPECT_EQ(ReadFile("Save/Config.INI"), "[A]\nx=4\n");
}

}  // namespace
