/*
 * Drives the script file, search, time, folder and INI builtins through Call and checks what they
 * do against the host file system. Strings and buffers are placed in script memory with Put or
 * Buffer and passed as addresses made by A; answers come back as return values or are read from
 * that memory with Get, Bytes and Word. ReadHost and WriteHost bypass the builtins, so both sides
 * of a translation can be checked separately. The tests rely on the process-wide current folder,
 * and some on environment variables or the global configuration path, which they save and later
 * put back.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/config.h"
#include "support.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace bt;
namespace fs = std::filesystem;

// Binary mode keeps CR LF pairs visible to the caller. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadHost(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// The temporary stream closes at the end of the statement, so the bytes are written out before the
// next builtin call opens the file. An existing file is truncated.
void WriteHost(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Every test works in a fresh folder that is also the current directory.
class FileBuiltinTest : public BuiltinTest {
 protected:
  // The old folder must be read before the change, or TearDown would have nothing to return to.
  // From here on, relative names given to the builtins and to host calls start from the same
  // place.
  void SetUp() override {
    BuiltinTest::SetUp();
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  // Runs before the fixture's members are destroyed, so the process has left the scratch folder by
  // the time scratch_ goes.
  void TearDown() override { fs::current_path(old_); }
  // Gives the script's file handle, or 0 when the open is refused.
  int32_t Open(const std::string& path, const std::string& mode) {
    return Call(bi_fopen, {A(Put(path)), A(Put(mode))});
  }
  // Must stay declared ahead of dir_: members are initialised in declaration order, and dir_ reads
  // scratch_.path().
  test_support::ScratchDir scratch_{"builtins_files"};
  fs::path dir_ = scratch_.path(), old_;
};

TEST_F(FileBuiltinTest, TextModeRoundTrip) {
  int32_t f = Open("t.txt", "w");
  ASSERT_NE(f, 0);
  EXPECT_EQ(Call(bi_fputs, {A(Put("one\ntwo\n")), f}), 0);
  VmAddr data = Put("x\ny");
  // The result counts the caller's items: 3 here, although the LF becomes CR LF and four bytes
  // reach the file.
  EXPECT_EQ(Call(bi_fwrite, {A(data), 1, 3, f}), 3);
  EXPECT_EQ(Call(bi_fclose, {f}), 0);
  EXPECT_EQ(ReadHost(dir_ / "t.txt"), "one\r\ntwo\r\nx\r\ny");

  f = Open("t.txt", "r");
  ASSERT_NE(f, 0);
  VmAddr line = Buffer(64);
  EXPECT_EQ(Call(bi_fgets, {A(line), 64, f}), A(line));
  EXPECT_EQ(Get(line), "one\n");
  EXPECT_EQ(Call(bi_ftell, {f}), 5);  // the position counts the file's bytes
  // The size includes the terminator, so 3 leaves room for two characters and the line is cut
  // after "tw".
  EXPECT_EQ(Call(bi_fgets, {A(line), 3, f}), A(line));
  EXPECT_EQ(Get(line), "tw");
  VmAddr rest = Buffer(64);
  // Seven bytes are left in the file (o CR LF x CR LF y); dropping the two CRs makes them five.
  EXPECT_EQ(Call(bi_fread, {A(rest), 1, 64, f}), 5);
  EXPECT_EQ(Bytes(rest, 5), "o\nx\ny");
  EXPECT_EQ(Call(bi_fgets, {A(line), 64, f}), 0);
  EXPECT_EQ(Call(bi_fseek, {f, 0, 0}), 0);
  // The translated text has 11 characters. Three items of two bytes take the first six, and the
  // result is the number of items.
  EXPECT_EQ(Call(bi_fread, {A(rest), 2, 3, f}), 3);  // whole items only
  EXPECT_EQ(Call(bi_fclose, {f}), 0);

  f = Open("t.txt", "rb");
  // Binary mode shows the stored size: 5 + 5 + 3 + 1 = 14 bytes.
  EXPECT_EQ(Call(bi_fread, {A(rest), 1, 64, f}), 14);
  EXPECT_EQ(Bytes(rest, 5), "one\r\n");
  EXPECT_EQ(Call(bi_fclose, {f}), 0);
}

TEST_F(FileBuiltinTest, CtrlZEndsTextButNotBinary) {
  // The literal is split because "\x1Aef" would be read as one longer hex escape: e and f are hex
  // digits.
  WriteHost(dir_ / "z.txt",
            "ab\r\ncd\x1A"
            "ef\r");
  int32_t f = Open("z.txt", "rt");
  VmAddr buf = Buffer(32);
  EXPECT_EQ(Call(bi_fread, {A(buf), 1, 32, f}), 5);
  EXPECT_EQ(Bytes(buf, 5), "ab\ncd");
  // The end set by Ctrl-Z holds: reading again does not step over it to the bytes behind.
  EXPECT_EQ(Call(bi_fread, {A(buf), 1, 32, f}), 0);
  // Offset 7 is the byte just after Ctrl-Z (ab CR LF cd 1A takes 0 to 6), so an explicit seek can
  // pass the mark.
  EXPECT_EQ(Call(bi_fseek, {f, 7, 0}), 0);
  EXPECT_EQ(Call(bi_fread, {A(buf), 1, 32, f}), 3);  // a lone CR stays
  EXPECT_EQ(Bytes(buf, 3), "ef\r");
  Call(bi_fclose, {f});
  f = Open("z.txt", "rb");
  EXPECT_EQ(Call(bi_fread, {A(buf), 1, 32, f}), 10);
  Call(bi_fclose, {f});
}

TEST_F(FileBuiltinTest, ModesHandlesAndRefusals) {
  // Refused are a missing or unknown first letter, a second letter that is no modifier, a repeated
  // '+', and 'b' together with 't'.
  for (const char* bad : {"", "x", "rw", "r++", "rbt"}) EXPECT_EQ(Open("m.txt", bad), 0) << bad;
  EXPECT_EQ(Open("missing.txt", "r"), 0);
  fs::create_directory(dir_ / "folder");
  // A host fopen for reading can succeed on a directory, so the builtin has to turn folders down
  // itself.
  EXPECT_EQ(Open("folder", "r"), 0);
  // The '+' may stand before the 'b', and append mode creates the missing file.
  int32_t f = Open("m.txt", "a+b");
  ASSERT_NE(f, 0);
  EXPECT_EQ(Call(bi_fwrite, {A(Put("12")), 1, 2, f}), 2);
  EXPECT_EQ(Call(bi_fseek, {f, 0, 2}), 0);
  EXPECT_EQ(Call(bi_ftell, {f}), 2);
  // Origins 0 (start) and 2 (end) are used elsewhere in these tests; 7 is no origin, so the seek
  // fails with -1.
  EXPECT_EQ(Call(bi_fseek, {f, 0, 7}), -1);
  EXPECT_EQ(Call(bi_fclose, {f}), 0);
  // A closed or made-up handle is refused.
  for (int32_t h : {f, 0, 9999, -1}) {
    EXPECT_EQ(Call(bi_fclose, {h}), -1);
    EXPECT_EQ(Call(bi_fread, {A(Buffer(4)), 1, 4, h}), 0);
    EXPECT_EQ(Call(bi_fputs, {A(Put("x")), h}), -1);
    EXPECT_EQ(Call(bi_ftell, {h}), -1);
    EXPECT_EQ(Call(bi_fgets, {A(Buffer(4)), 4, h}), 0);
  }
  // A buffer outside script memory is refused.
  f = Open("m.txt", "r");
  EXPECT_EQ(Call(bi_fread, {0x7FFFFFF0, 1, 100, f}), 0);
  // 0x10000 items of 0x10000 bytes make 2^32, which wraps to 0 in 32 bits. Such a request must
  // give 0 items.
  EXPECT_EQ(Call(bi_fread, {A(Buffer(4)), 0x10000, 0x10000, f}), 0);
  Call(bi_fclose, {f});
}

// Reads one field of a search record.
uint32_t Field(VmAddr rec, int offset) { return static_cast<uint32_t>(Word(rec + offset)); }

TEST_F(FileBuiltinTest, FindOrderAndRecordLayout) {
  // Created out of alphabetical order, so the expected list below shows that the search sorts by
  // name.
  WriteHost(dir_ / "b.dat", std::string(5, 'x'));
  WriteHost(dir_ / "a.dat", std::string(300, 'x'));
  fs::create_directory(dir_ / "c.dat");
  WriteHost(dir_ / "other.txt", "");
  // The offsets used below follow the Win32 WIN32_FIND_DATAA layout. It takes 318 bytes, padded to
  // 320: the name starts at 44 and the short name at 304.
  VmAddr rec = Buffer(320);
  int32_t h = Call(bi_find_first, {A(Put("*.dat")), A(rec)});
  ASSERT_GT(h, 0);
  std::vector<std::string> names;
  do {
    std::string name = Get(rec + 44);
    names.push_back(name);
    if (name == "a.dat") {
      EXPECT_EQ(Field(rec, 32), 300u);  // size low
      EXPECT_EQ(Field(rec, 28), 0u);    // size high
      // Bit 0x10 marks a folder and 0x20 is the archive bit, which a plain file carries.
      EXPECT_EQ(Field(rec, 0) & 0x10, 0u);
      EXPECT_EQ(Field(rec, 0) & 0x20, 0x20u);
      // Field returns unsigned halves, so the low one is not sign-extended when it is widened and
      // joined with the high one.
      uint64_t written = Field(rec, 20) | static_cast<uint64_t>(Field(rec, 24)) << 32;
      struct stat st;
      stat((dir_ / "a.dat").c_str(), &st);
      // The stamp counts 100 ns steps from 1601. Dividing by 10000000 gives seconds, and
      // 11644473600 is the number of seconds from 1601 to 1970, where st_mtime starts.
      EXPECT_EQ(written / 10000000 - 11644473600ull, static_cast<uint64_t>(st.st_mtime));
      EXPECT_EQ(Get(rec + 304), "");
    }
    if (name == "c.dat") {
      EXPECT_EQ(Field(rec, 0) & 0x10, 0x10u);
    }
  } while (Call(bi_find_next, {h, A(rec)}) == 1);
  EXPECT_EQ(names, (std::vector<std::string>{"a.dat", "b.dat", "c.dat"}));
  // Running out of matches does not release the handle: the first close still succeeds, and only
  // after it are close and next refused.
  EXPECT_EQ(Call(bi_find_next, {h, A(rec)}), 0);
  EXPECT_EQ(Call(bi_find_close, {h}), 1);
  EXPECT_EQ(Call(bi_find_close, {h}), 0);
  EXPECT_EQ(Call(bi_find_next, {h, A(rec)}), 0);
  // A search without matches gives -1, not the 0 that marks failure in many of the other builtins.
  EXPECT_EQ(Call(bi_find_first, {A(Put("*.none")), A(rec)}), -1);
  // Wildcards over everything list "." and ".." first, as the classic search does.
  h = Call(bi_find_first, {A(Put("*")), A(rec)});
  EXPECT_EQ(Get(rec + 44), ".");
  Call(bi_find_close, {h});
}

TEST_F(FileBuiltinTest, SystemTimeRoundTrip) {
  WriteHost(dir_ / "t.bin", "x");
  // 2004-02-29 13:45:30.250, a Sunday.
  const uint16_t when[8] = {2004, 2, 0, 29, 13, 45, 30, 250};
  VmAddr st = Buffer(16);
  std::memcpy(VmHost(st), when, 16);
  // The 0 in the creation slot leaves that time out; only access and write times are set.
  EXPECT_EQ(Call(bi_file_settime, {A(Put("t.bin")), 0, A(st), A(st)}), 1);
  VmAddr c = Buffer(16), a = Buffer(16), w = Buffer(16);
  EXPECT_EQ(Call(bi_file_gettime, {A(Put("t.bin")), A(c), A(a), A(w)}), 1);
  // The creation time in c is not compared, since the call above did not set it. The 250 ms must
  // survive, so whole-second storage would fail here.
  for (VmAddr got : {a, w}) {
    uint16_t t[8];
    std::memcpy(t, VmHost(got), 16);
    EXPECT_EQ(std::vector<uint16_t>(t, t + 8), (std::vector<uint16_t>{2004, 2, 0, 29, 13, 45, 30, 250}));
  }
  // The output addresses are optional; with none given, the result still tells whether the file
  // exists.
  EXPECT_EQ(Call(bi_file_gettime, {A(Put("t.bin")), 0, 0, 0}), 1);
  EXPECT_EQ(Call(bi_file_gettime, {A(Put("none.bin")), 0, 0, 0}), 0);
  const uint16_t bad[8] = {2003, 2, 0, 29, 0, 0, 0, 0};  // no such day
  std::memcpy(VmHost(st), bad, 16);
  EXPECT_EQ(Call(bi_file_settime, {A(Put("t.bin")), 0, 0, A(st)}), 0);
}

TEST_F(FileBuiltinTest, FileOperations) {
  WriteHost(dir_ / "src.txt", "source");
  WriteHost(dir_ / "dst.txt", "old");
  // The last argument 1 forbids replacing an existing target, and 0 allows it.
  EXPECT_EQ(Call(bi_file_copy, {A(Put("src.txt")), A(Put("dst.txt")), 1}), 0);
  EXPECT_EQ(ReadHost(dir_ / "dst.txt"), "old");
  EXPECT_EQ(Call(bi_file_copy, {A(Put("src.txt")), A(Put("dst.txt")), 0}), 1);
  EXPECT_EQ(ReadHost(dir_ / "dst.txt"), "source");
  EXPECT_EQ(Call(bi_file_copy, {A(Put("none.txt")), A(Put("x.txt")), 0}), 0);
  // A move never replaces an existing file.
  EXPECT_EQ(Call(bi_file_move, {A(Put("src.txt")), A(Put("dst.txt"))}), 0);
  EXPECT_EQ(Call(bi_file_move, {A(Put("src.txt")), A(Put("moved.txt"))}), 1);
  EXPECT_FALSE(fs::exists(dir_ / "src.txt"));
  EXPECT_EQ(Call(bi_file_size, {A(Put("moved.txt"))}), 6);
  // A wildcard is accepted too, and gives the size of the matching file.
  EXPECT_EQ(Call(bi_file_size, {A(Put("mov*.txt"))}), 6);
  EXPECT_EQ(Call(bi_file_size, {A(Put("none.txt"))}), 0);
  EXPECT_EQ(Call(bi_file_check, {A(Put("MOVED.TXT"))}), 1);  // names match without regard to case
  EXPECT_EQ(Call(bi_file_getattr, {A(Put("moved.txt"))}), 0x20);
  EXPECT_EQ(Call(bi_file_setattr, {A(Put("moved.txt")), 1}), 1);
  // 0x21 is the archive bit 0x20 plus the read-only bit 1 just set.
  EXPECT_EQ(Call(bi_file_getattr, {A(Put("moved.txt"))}), 0x21);
  EXPECT_EQ(Call(bi_file_copy, {A(Put("dst.txt")), A(Put("moved.txt")), 0}), 0);  // read-only target
  EXPECT_EQ(Call(bi_file_setattr, {A(Put("moved.txt")), 0}), 1);
  // Hidden is the name's leading dot: the bit is accepted by file_setattr and changes nothing.
  EXPECT_EQ(Call(bi_file_setattr, {A(Put("moved.txt")), 2}), 1);
  EXPECT_EQ(Call(bi_file_getattr, {A(Put("moved.txt"))}), 0x20);
  WriteHost(dir_ / ".dotted", "");
  EXPECT_EQ(Call(bi_file_getattr, {A(Put(".dotted"))}), 0x22);
  // Clearing all bits does not unhide the file: 0x22, archive plus hidden (2), stays because the
  // name still starts with a dot.
  EXPECT_EQ(Call(bi_file_setattr, {A(Put(".dotted")), 0}), 1);
  EXPECT_EQ(Call(bi_file_getattr, {A(Put(".dotted"))}), 0x22);
  EXPECT_EQ(Call(bi_file_getattr, {A(Put("none.txt"))}), -1);
  EXPECT_EQ(Call(bi_file_delete, {A(Put("moved.txt"))}), 1);
  EXPECT_EQ(Call(bi_file_delete, {A(Put("moved.txt"))}), 0);

  EXPECT_EQ(Call(bi_dir_create, {A(Put("sub"))}), 1);
  EXPECT_EQ(Call(bi_dir_create, {A(Put("sub"))}), 0);
  EXPECT_EQ(Call(bi_file_getattr, {A(Put("sub"))}), 0x10);
  // file_delete refuses a folder, even an empty one; dir_delete is the call for that.
  EXPECT_EQ(Call(bi_file_delete, {A(Put("sub"))}), 0);
  WriteHost(dir_ / "sub" / "f", "");
  EXPECT_EQ(Call(bi_dir_delete, {A(Put("sub"))}), 0);  // not empty
  fs::remove(dir_ / "sub" / "f");
  EXPECT_EQ(Call(bi_dir_delete, {A(Put("sub"))}), 1);
}

TEST_F(FileBuiltinTest, CurrentFolder) {
  fs::create_directory(dir_ / "inner");
  VmAddr buf = Buffer(300);
  int32_t n = Call(bi_dir_getcur, {A(buf)});
  ASSERT_GT(n, 0);
  EXPECT_EQ(Get(buf).back(), '\\');
  // The returned length includes the trailing backslash but not the terminator.
  EXPECT_EQ(static_cast<int32_t>(Get(buf).size()), n);
  EXPECT_EQ(Call(bi_dir_setcur, {A(Put("inner"))}), 1);
  EXPECT_EQ(fs::current_path(), dir_ / "inner");
  // Backslashes are accepted as separators, also at the end of the path. This goes back up to
  // dir_.
  EXPECT_EQ(Call(bi_dir_setcur, {A(Put("..\\"))}), 1);
  EXPECT_EQ(Call(bi_dir_setcur, {A(Put("nowhere"))}), 0);
  EXPECT_EQ(Call(bi_dir_getpath, {0x05, 0}), 0);
  // buf still holds the path from dir_getcur, so the empty string read next shows that an unknown
  // id clears the buffer.
  EXPECT_EQ(Call(bi_dir_getpath, {0x7777, A(buf)}), 0);
  EXPECT_EQ(Get(buf), "");
}

TEST_F(FileBuiltinTest, WindowsAndSystemFolders) {
  // '$' and '%' name the Windows and the system folder: existing folders, given with a trailing
  // backslash and their length. Here they are the engine's own, under the user's data folder.
  const char* saved = std::getenv("XDG_DATA_HOME");
  // The value is copied because setenv may invalidate the pointer from getenv. Later, saved only
  // tells whether the variable was set.
  std::string saved_value = saved ? saved : "";
  fs::path data = dir_ / "data";
  fs::create_directories(data);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  VmAddr buf = Buffer(300);
  std::string folders[2];
  const int ids[2] = {'$', '%'};
  for (int i = 0; i < 2; i++) {
    int32_t n = Call(bi_dir_getpath, {ids[i], A(buf)});
    folders[i] = Get(buf);
    ASSERT_GT(n, 0) << static_cast<char>(ids[i]);
    EXPECT_EQ(static_cast<int32_t>(folders[i].size()), n);
    EXPECT_EQ(folders[i].back(), '\\');
    // The trailing backslash is cut off because the host would take it as part of the folder's
    // name.
    std::string host = folders[i].substr(0, folders[i].size() - 1);
    EXPECT_TRUE(fs::is_directory(host)) << host;
    // A find result of 0 means that the path begins with the data folder.
    EXPECT_EQ(0u, host.find(data.string())) << host;
  }
  EXPECT_NE(folders[0], folders[1]);
  // Asked again, the same folders.
  EXPECT_EQ(Call(bi_dir_getpath, {'$', A(buf)}), static_cast<int32_t>(folders[0].size()));
  EXPECT_EQ(Get(buf), folders[0]);
  // An unset variable is removed again rather than set to an empty value, which is a different
  // state.
  if (saved) setenv("XDG_DATA_HOME", saved_value.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

TEST_F(FileBuiltinTest, WindowsFolderMakesTheWholeChainOfItsDataFolder) {
  // The user's data folder may not exist yet on a fresh account: every missing level is made.
  const char* saved_xdg = std::getenv("XDG_DATA_HOME");
  const char* saved_home = std::getenv("HOME");
  const std::string saved_xdg_value = saved_xdg ? saved_xdg : "", saved_home_value = saved_home ? saved_home : "";
  fs::create_directories(dir_ / "home");
  const struct {
    const char* what;
    const char* xdg;  // null: unset
    fs::path base;    // where the folder must end up
  } cases[] = {
      {"XDG_DATA_HOME three levels deep, none there", "deep/a/b/c", dir_ / "deep" / "a" / "b" / "c"},
      {"the default under a home without .local", nullptr, dir_ / "home" / ".local" / "share"},
      {"a relative XDG_DATA_HOME is ignored", "relative/data", dir_ / "home" / ".local" / "share"},
  };
  VmAddr buf = Buffer(300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without its target folders. The last two share one base, so leftovers from
    // the second would hide a failure in the third.
    fs::remove_all(dir_ / "deep");
    fs::remove_all(dir_ / "home" / ".local");
    setenv("HOME", (dir_ / "home").c_str(), 1);
    // The first letter picks the form: null unsets the variable, a value starting with 'r' is
    // passed on as a relative path, and others are made absolute under dir_. A new case starting
    // with 'r' would be taken as relative.
    if (c.xdg == nullptr) unsetenv("XDG_DATA_HOME");
    else if (c.xdg[0] == 'r') setenv("XDG_DATA_HOME", c.xdg, 1);
    else setenv("XDG_DATA_HOME", (dir_ / c.xdg).c_str(), 1);
    for (int id : {'$', '%'}) {
      int32_t n = Call(bi_dir_getpath, {id, A(buf)});
      ASSERT_GT(n, 0) << static_cast<char>(id);
      std::string host = Get(buf).substr(0, Get(buf).size() - 1);
      EXPECT_TRUE(fs::is_directory(host)) << host;
      EXPECT_EQ(0u, host.find(c.base.string())) << host;
    }
  }
  // The current folder is dir_, so a relative value that was wrongly used would have created its
  // folder here.
  EXPECT_FALSE(fs::exists(dir_ / "relative"));
  if (saved_xdg) setenv("XDG_DATA_HOME", saved_xdg_value.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
  if (saved_home) setenv("HOME", saved_home_value.c_str(), 1);
  else unsetenv("HOME");
}

TEST_F(FileBuiltinTest, IniFiles) {
  VmAddr file = Put("game.ini");
  VmAddr buf = Buffer(64);
  EXPECT_EQ(Call(bi_ini_seti, {A(Put("Save")), A(Put("Level")), 12, A(file)}), 1);  // new file
  EXPECT_EQ(Call(bi_ini_sets, {A(Put("Save")), A(Put("Name")), A(Put("\"Hero\"")), A(file)}), 1);
  // The file keeps the spelling of names as first written, the quotes and CR LF line ends;
  // matching without case and dropping quotes happen on reading.
  EXPECT_EQ(ReadHost(dir_ / "game.ini"), "[Save]\r\nLevel=12\r\nName=\"Hero\"\r\n");
  EXPECT_EQ(Call(bi_ini_geti, {A(Put("SAVE")), A(Put("level")), 5, A(file)}), 12);
  EXPECT_EQ(Call(bi_ini_geti, {A(Put("Save")), A(Put("none")), 5, A(file)}), 5);
  EXPECT_EQ(Call(bi_ini_gets, {A(Put("save")), A(Put("NAME")), A(Put("def")), A(buf), 64, A(file)}), 4);
  EXPECT_EQ(Get(buf), "Hero");  // quotes around the whole value are dropped
  // Size 3 includes the terminator, so two characters fit and the result is the copied length, not
  // the full one.
  EXPECT_EQ(Call(bi_ini_gets, {A(Put("Save")), A(Put("Name")), A(Put("def")), A(buf), 3, A(file)}), 2);
  EXPECT_EQ(Get(buf), "He");
  EXPECT_EQ(Call(bi_ini_gets, {A(Put("Save")), A(Put("x")), A(Put("def")), A(buf), 64, A(file)}), 3);
  EXPECT_EQ(Get(buf), "def");
  // A default inside the buffer it is copied to (one byte on): the text still arrives whole.
  std::memcpy(VmHost(buf + 1), "default", 8);
  EXPECT_EQ(Call(bi_ini_gets, {A(Put("Save")), A(Put("x")), A(buf + 1), A(buf), 64, A(file)}), 7);
  EXPECT_EQ(Get(buf), "default");
  EXPECT_EQ(Call(bi_ini_sets, {A(Put("Save")), A(Put("Name")), 0, A(file)}), 1);  // deletes the key
  // The key is gone and the default address is 0, which counts as an empty default.
  EXPECT_EQ(Call(bi_ini_gets, {A(Put("Save")), A(Put("Name")), 0, A(buf), 64, A(file)}), 0);
  EXPECT_EQ(Call(bi_ini_sets, {A(Put("Save")), 0, 0, A(file)}), 1);  // deletes the section
  EXPECT_EQ(Call(bi_ini_geti, {A(Put("Save")), A(Put("Level")), -1, A(file)}), -1);
  // File 0 is the configuration file in use.
  char saved[260];
  // Copies sizeof saved, 260 bytes, both here and on the way back, so g_config_path must be at
  // least that large.
  std::memcpy(saved, g_config_path, sizeof saved);
  std::snprintf(g_config_path, sizeof g_config_path, "%s", (dir_ / "config.ini").c_str());
  EXPECT_EQ(Call(bi_ini_seti, {A(Put("General")), A(Put("Debug")), 1, 0}), 1);
  EXPECT_EQ(Call(bi_ini_geti, {A(Put("General")), A(Put("Debug")), 0, 0}), 1);
  EXPECT_TRUE(fs::exists(dir_ / "config.ini"));
  std::memcpy(g_config_path, saved, sizeof saved);
}

}  // namespace
