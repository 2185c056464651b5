/*
 * Exercises the fast-file layer on real files in a temporary folder. Many checks are tables whose
 * rows set a path, position or damage, make a call and compare the content and the last error
 * message. Competing sources hold different text, so the bytes returned tell which one served the
 * path. MemberTest keeps one archive member open to probe its edges. For damaged archives, Parse
 * takes a good file apart, a row changes a field, and Serialize writes it back with the same seed.
 */
#include <climits>
#include <cstring>

#include "fs/archive_format.h"
#include "fs_fixture.h"
#include "platform/encoding.h"

namespace {

const char* const kNone = nullptr;

class FastFileTest : public FsTest {};

// Bit 1 of the setting allows the archive and bit 2 the loose file. With both, the loose file wins
// and the archive fills the gaps: 3 gives "loose" for img.bmp but still finds only_arc.txt.
// Setting 5 has bit 1 without bit 2, so it acts as 1.
TEST_F(FastFileTest, FileSystemSettingChoosesWhatServesAPath) {
  WriteHostFile("data/img.bmp", Bytes("loose"));
  WriteHostFile("data/only_loose.txt", Bytes("loose only"));
  WriteArchiveFile("data.bin", {{"img.bmp", "archive"}, {"only_arc.txt", "archive only"}});
  struct Row {
    int file_system;
    const char* path;
    const char* expected;  // null: the open fails
  } rows[] = {
      {1, "data\\img.bmp", "archive"},
      {1, "data\\only_loose.txt", kNone},
      {1, "data\\only_arc.txt", "archive only"},
      {2, "data\\img.bmp", "loose"},
      {2, "data\\only_loose.txt", "loose only"},
      {2, "data\\only_arc.txt", kNone},
      {3, "data\\img.bmp", "loose"},
      {3, "data\\only_loose.txt", "loose only"},
      {3, "data\\only_arc.txt", "archive only"},
      {5, "data\\img.bmp", "archive"},
      {5, "data\\only_loose.txt", kNone},
      {5, "data\\only_arc.txt", "archive only"},
      // Neither bit: both.
      {4, "data\\img.bmp", "loose"},
      {4, "data\\only_arc.txt", "archive only"},
      {1, "data/img.bmp", "archive"},
      {2, "DATA\\IMG.BMP", "loose"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.file_system) + " " + row.path);
    g_file_system = row.file_system;
    // Cleared so that a message left by an earlier row cannot satisfy the check below.
    ClearLastFileError();
    std::optional<std::string> got = ReadFast(row.path);
    if (row.expected) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, row.expected);
    } else {
      EXPECT_FALSE(got.has_value());
      EXPECT_EQ(GetLastFileError(), FileMessage(kFsMsgOpenFailed, row.path));
    }
  }
}

TEST_F(FastFileTest, NestedPathsAreLookedUpOuterArchiveFirstWithLiteralSeparators) {
  WriteArchiveFile("a.bin", {{"b\\c.x", "outer"}});
  WriteArchiveFile("a/b.bin", {{"c.x", "inner"}, {"d.x", "inner d"}});
  struct Row {
    const char* path;
    const char* expected;
  } rows[] = {
      {"a\\b\\c.x", "outer"},
      {"a/b/c.x", "inner"},  // "b/c.x" is not the member "b\c.x"
      {"a\\b\\d.x", "inner d"},
      {"a\\b\\e.x", kNone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::optional<std::string> got = ReadFast(row.path);
    ASSERT_EQ(got.has_value(), row.expected != nullptr);
    if (row.expected) {
      EXPECT_EQ(*got, row.expected);
    }
  }
}

TEST_F(FastFileTest, PathsWithoutAnInnerSeparatorAreNeverLookedUpInAnArchive) {
  WriteArchiveFile(".bin", {{"x.txt", "root"}});
  WriteArchiveFile("data.bin", {{"x.txt", "data"}});
  for (const char* path : {"x.txt", "\\x.txt", "/x.txt", "data\\", "d", ""}) {
    SCOPED_TRACE(path);
    ClearLastFileError();
    EXPECT_FALSE(ReadFast(path).has_value());
    EXPECT_EQ(GetLastFileError(), FileMessage(kFsMsgOpenFailed, path));
  }
}

TEST_F(FastFileTest, AWrongMagicOnTheWayFailsTheWholeOpen) {
  WriteHostFile("a.bin", Bytes("TOV-ARC1 and some more bytes to fill the header"));
  WriteArchiveFile("a/b.bin", {{"c.x", "inner"}});
  EXPECT_FALSE(ReadFast("a\\b\\c.x").has_value());
  EXPECT_EQ(GetLastFileError(), FileMessage(kFsMsgReadFailed, "a\\b\\c.x"));
}

TEST_F(FastFileTest, NamesMatchWithoutLetterCaseAsciiAndFullWidth) {
  // The two cases of a full-width letter are 0x21 apart in the trail byte, against 0x20 in ASCII:
  // F is 82 65 and f is 82 86. Matching has to fold whole characters.
  const std::string fullwidth_foo = "\x82\x65\x82\x8F\x82\x8F.txt";    // "Ｆｏｏ.txt"
  const std::string fullwidth_query = "\x82\x86\x82\x6E\x82\x6E.TXT";  // "ｆＯＯ.TXT"
  std::vector<std::pair<std::string, std::string>> members = {
      {"img.bmp", "img"}, {fullwidth_foo, "foo"}, {"Sub\\Deep.DAT", "deep"}, {"\xB1\xB2.txt", "kana"}};
  // Enough neighbours that the binary search takes several steps.
  for (int i = 0; i < 60; i++) {
    std::string name = (i % 2 ? "Mixed_" : "mixed-") + std::to_string(i * 7919 % 1000) + (i % 3 ? ".png" : ".PNG");
    members.push_back({name, name});
  }
  WriteArchiveFile("data.bin", members);
  EXPECT_EQ(ReadFast("data\\IMG.BMP"), "img");
  EXPECT_EQ(ReadFast("data\\" + fullwidth_query), "foo");
  EXPECT_EQ(ReadFast("data\\sUB\\dEEP.dat"), "deep");
  EXPECT_EQ(ReadFast("data\\\xB1\xB2.TXT"), "kana");
  for (const auto& [name, content] : members) {
    std::string upper = name;
    for (size_t i = 0; i < upper.size(); i++) {
      // The trail byte 0x65 of the full-width F is also ASCII e; upper-casing it to 0x45 would
      // name another character.
      if (IsSjisLeadByte(static_cast<uint8_t>(upper[i]))) {
        i++;  // a trail byte is not a letter
      } else if (upper[i] >= 'a' && upper[i] <= 'z') {
        upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
      }
    }
    EXPECT_EQ(ReadFast("data\\" + upper), content) << name;
  }
  // Half-width katakana have no case: a full-width character is not its half-width twin.
  EXPECT_FALSE(ReadFast("data\\\x83\x41\x83\x43.txt").has_value());
}

// In 95 5C 5C y.txt the first 5C belongs to the kanji and the second is the separator, so the
// member is y.txt. Each row also plants the archive that a cut at the first 5C would open, so that
// mistake returns WRONG.
TEST_F(FastFileTest, ATrailByte5CDoesNotSplitAPath) {
  const std::string hyo = "\x95\x5C";  // a kanji whose second byte is '\'
  struct Row {
    std::string path;
    std::string right_archive;  // engine path of the archive that must serve it
    std::string right_member;
    std::string wrong_archive;  // what a split at the trail byte would open
    std::string wrong_member;
  } rows[] = {
      {"ab" + hyo + "x\\y.txt", "ab" + hyo + "x.bin", "y.txt", "ab\x95.bin", "x\\y.txt"},
      {hyo + "\\y.txt", hyo + ".bin", "y.txt", "\x95.bin", "\\y.txt"},
      {"data\\" + hyo + "\\z.txt", "data\\" + hyo + ".bin", "z.txt", "data\\\x95.bin", "\\z.txt"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(SjisToUtf8(row.path));
    // A fresh folder per row, so only this row's archives exist.
    const std::string sub = dir_ + "/row" + std::to_string(n++);
    std::filesystem::create_directories(sub);
    std::filesystem::current_path(sub);
    // Relative paths now start from another folder, so lookups cached for the previous row must
    // go.
    InvalidatePathCache();
    WriteArchiveFile(ResolvePath(row.wrong_archive), {{row.wrong_member, "WRONG"}});
    WriteArchiveFile(ResolvePath(row.right_archive), {{row.right_member, "RIGHT"}});
    EXPECT_EQ(ReadFast(row.path), "RIGHT");
  }
}

// An archive whose second member sits between two others, so clipping to its size matters.
class MemberTest : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    WriteArchiveFile("pak.bin", {{"a", std::string(100, 'A')}, {"b", Member()}, {"c", std::string(100, 'C')}});
    file_ = OpenFastFile("pak\\b");
    ASSERT_NE(file_, nullptr);
    ASSERT_EQ(file_->in_archive, 1);
  }
  void TearDown() override {
    CloseFastFile(file_);
    FsTest::TearDown();
  }
  // Gives 50 bytes: 0 through W, then 0 through 9 again. The last byte is 9 and the next member is
  // made of C, so a read past the end shows. # does not occur, which lets the read test use it as
  // filler.
  static std::string Member() {
    std::string s;
    for (int i = 0; i < 50; i++) s.push_back(static_cast<char>('0' + i % 40));
    return s;
  }
  // Null at first, because TearDown runs and closes it even when SetUp stops before the open.
  FastFile* file_ = nullptr;
};

// Positions 0 to 50 are allowed, the end included. From the end, -50 gives 0 and -51 is refused.
// The INT_MAX and INT_MIN rows must not wrap: 10 + INT_MAX does not fit an int. Methods 3 and -1
// name no origin.
TEST_F(MemberTest, SeeksStayInsideTheMember) {
  struct Row {
    int start;  // position before the seek
    int offset;
    int method;
    int expected;  // -1: refused, the position stays
  } rows[] = {
      {0, 0, kFileEnd, 50},
      {0, 1, kFileEnd, -1},
      {0, -50, kFileEnd, 0},
      {0, -51, kFileEnd, -1},
      {0, 50, kFileBegin, 50},
      {0, 51, kFileBegin, -1},
      {0, -1, kFileBegin, -1},
      {10, 5, kFileCurrent, 15},
      {10, -10, kFileCurrent, 0},
      {10, -11, kFileCurrent, -1},
      {10, 40, kFileCurrent, 50},
      {10, 41, kFileCurrent, -1},
      {10, INT_MAX, kFileCurrent, -1},
      {10, INT_MIN, kFileCurrent, -1},
      {10, INT_MIN, kFileEnd, -1},
      {10, INT_MAX, kFileBegin, -1},
      {10, 0, 3, -1},
      {10, 0, -1, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.start) + " " + std::to_string(row.offset) + " " + std::to_string(row.method));
    ASSERT_EQ(SeekFastFile(file_, row.start, kFileBegin), row.start);
    EXPECT_EQ(SeekFastFile(file_, row.offset, row.method), row.expected);
    // A seek of 0 from the current position reports it, which shows that a refused seek moved
    // nothing.
    const int now = SeekFastFile(file_, 0, kFileCurrent);
    EXPECT_EQ(now, row.expected >= 0 ? row.expected : row.start);
  }
}

// A request is cut to what is left: from 40, asking for 100 gives 10 bytes. Reading nothing still
// counts as success, be it at the end, with length 0 or with a negative length: the call returns 1
// and stores a count of 0.
TEST_F(MemberTest, ReadsEndAtTheMemberEnd) {
  struct Row {
    int start;
    int length;
    uint32_t expected;
  } rows[] = {{40, 100, 10}, {0, 50, 50}, {0, 20, 20}, {50, 10, 0},
              {49, 1, 1},    {10, 0, 0},  {10, -5, 0}, {10, INT_MIN, 0}};
  const std::string member = Member();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.start) + " " + std::to_string(row.length));
    ASSERT_EQ(SeekFastFile(file_, row.start, kFileBegin), row.start);
    char buf[128];
    std::memset(buf, '#', sizeof buf);
    uint32_t got = 12345;
    EXPECT_EQ(ReadFastFile(file_, buf, row.length, &got), 1);
    EXPECT_EQ(got, row.expected);
    EXPECT_EQ(std::string(buf, got), member.substr(static_cast<size_t>(row.start), got));
    // The filler after the data is intact, so the read wrote nothing just past the reported count.
    EXPECT_EQ(buf[got], '#');
    EXPECT_EQ(SeekFastFile(file_, 0, kFileCurrent), row.start + static_cast<int>(got));
  }
  EXPECT_EQ(GetFastFileSize(file_), 50);
  EXPECT_EQ(ReadFastFile(nullptr, nullptr, 1, nullptr), 0);
}

TEST_F(MemberTest, OneValueReadersAreLittleEndianAndStopAtTheEnd) {
  // The length is passed because the literal holds zero bytes. It splits into 12, then 34 12 as
  // 0x1234, then 00 00 C0 3F as 0x3FC00000, which is 1.5, then 7F.
  WriteArchiveFile("val.bin", {{"v", std::string("\x12\x34\x12\x00\x00\xC0\x3F\x7F", 8)}});
  FastFile* f = OpenFastFile("val\\v");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadFastFileByte(f), 0x12);
  EXPECT_EQ(ReadFastFileWord(f), 0x1234);
  EXPECT_EQ(ReadFastFileFloat(f), 1.5f);
  EXPECT_EQ(ReadFastFileByte(f), 0x7F);
  EXPECT_EQ(ReadFastFileByte(f), 0);  // the member has ended; the next member's bytes stay unread
  EXPECT_EQ(ReadFastFileWord(f), 0);
  CloseFastFile(f);
}

// Unlike a member, a plain file may be positioned past its end: 30 + 5 gives 35. Refused are
// positions below 0, sums outside the int range such as 10 + INT_MAX, and an unknown method.
TEST_F(FastFileTest, PlainFileSeeksFollowTheFileAndNeverOverflow) {
  g_file_system = 2;
  WriteHostFile("plain.dat", Bytes(std::string(30, 'p')));
  FastFile* f = OpenFastFile("plain.dat");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->in_archive, 0);
  EXPECT_EQ(GetFastFileSize(f), 30);
  struct Row {
    int offset;
    int method;
    int expected;
  } rows[] = {{0, kFileEnd, 30},  {5, kFileEnd, 35},           {-31, kFileEnd, -1},         {-1, kFileBegin, -1},
              {7, kFileBegin, 7}, {INT_MAX, kFileCurrent, -1}, {INT_MIN, kFileCurrent, -1}, {0, 9, -1}};
  for (const Row& row : rows) {
    ASSERT_EQ(SeekFastFile(f, 10, kFileBegin), 10);
    EXPECT_EQ(SeekFastFile(f, row.offset, row.method), row.expected) << row.offset << " " << row.method;
  }
  ASSERT_EQ(SeekFastFile(f, 25, kFileBegin), 25);
  char buf[100];
  uint32_t got = 0;
  EXPECT_EQ(ReadFastFile(f, buf, 100, &got), 1);
  EXPECT_EQ(got, 5u);
  CloseFastFile(f);
  EXPECT_EQ(CloseFastFile(nullptr), 0);
  EXPECT_EQ(SeekFastFile(nullptr, 0, kFileBegin), -1);
}

// On Linux a folder can be opened for reading and fails only once it is read, so an open that
// succeeds proves nothing. Setting 3 tries both sources: folder poses as a loose file, x.bin as an
// archive.
TEST_F(FastFileTest, AFolderIsNotAFile) {
  g_file_system = 3;
  std::filesystem::create_directories(dir_ + "/folder");
  std::filesystem::create_directories(dir_ + "/x.bin");
  InvalidatePathCache();
  EXPECT_FALSE(ReadFast("folder").has_value());
  EXPECT_FALSE(ReadFast("x\\y").has_value());
}

// Corrupt tables: each variant of a good archive must fail like a wrong magic.
struct RawArchive {
  uint32_t count;
  uint32_t names_size;
  uint32_t seed;
  std::vector<ArchiveEntry> entries;
  std::vector<uint8_t> tail;  // names and data
};

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void PutLe(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; i++) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Undoes the key stream. The seed at offset 16 is read first because the keys come from it; each
// number then takes the next key in file order: count, names_size and three per entry. The input
// must be a well-formed archive.
RawArchive Parse(const std::vector<uint8_t>& bytes) {
  RawArchive a;
  ArchiveKeyStream ks;
  a.seed = Le32(&bytes[16]);
  StartArchiveKeyStream(&ks, a.seed);
  a.count = Le32(&bytes[8]) ^ NextArchiveKey(&ks);
  a.names_size = Le32(&bytes[12]) ^ NextArchiveKey(&ks);
  // The header takes 20 bytes: 8 of magic, then count, names_size and seed. Entries are 12 bytes
  // each, so two of them end at 44.
  size_t p = 20;
  for (uint32_t i = 0; i < a.count; i++, p += 12) {
    ArchiveEntry e;
    e.name_offset = Le32(&bytes[p]) ^ NextArchiveKey(&ks);
    e.data_offset = Le32(&bytes[p + 4]) ^ NextArchiveKey(&ks);
    e.data_size = Le32(&bytes[p + 8]) ^ NextArchiveKey(&ks);
    a.entries.push_back(e);
  }
  a.tail.assign(bytes.begin() + static_cast<long>(p), bytes.end());
  return a;
}

// Must draw the keys in the same order as Parse, or the numbers decode to noise. count and
// names_size are written as stored, not measured, so a row can make them disagree with the real
// entries and tail.
std::vector<uint8_t> Serialize(const RawArchive& a) {
  std::vector<uint8_t> out(kArchiveMagic, kArchiveMagic + 8);
  ArchiveKeyStream ks;
  StartArchiveKeyStream(&ks, a.seed);
  PutLe(&out, a.count ^ NextArchiveKey(&ks));
  PutLe(&out, a.names_size ^ NextArchiveKey(&ks));
  PutLe(&out, a.seed);
  for (const ArchiveEntry& e : a.entries) {
    PutLe(&out, e.name_offset ^ NextArchiveKey(&ks));
    PutLe(&out, e.data_offset ^ NextArchiveKey(&ks));
    PutLe(&out, e.data_size ^ NextArchiveKey(&ks));
  }
  out.insert(out.end(), a.tail.begin(), a.tail.end());
  return out;
}

TEST_F(FastFileTest, CorruptTablesFailLikeAWrongMagic) {
  WriteArchiveFile("good.bin", {{"one", "first member"}, {"two", "second member"}});
  const std::vector<uint8_t> good = ReadHostFile(dir_ + "/good.bin");
  const RawArchive base = Parse(good);
  ASSERT_EQ(base.count, 2u);
  // Shows that taking apart and writing back changes no byte, so a failure below comes from the
  // row's change.
  ASSERT_EQ(Serialize(base), good);
  ASSERT_EQ(ReadFast("good\\two"), "second member");

  struct Row {
    const char* what;
    // Some rows damage entries[0] and others entries[1], yet the same member is asked for, so one
    // bad entry fails the archive even when another is wanted. 0x15555556 times 12 is 0x100000008,
    // which 32 bits cut to 8, a table size that would seem to fit. Likewise 44 + 0xFFFFFFF0 wraps
    // to 28.
    void (*mutate)(RawArchive*);
  } rows[] = {
      {"count far beyond the file", [](RawArchive* a) { a->count = 0x20000000; }},
      {"count times 12 wraps 32 bits", [](RawArchive* a) { a->count = 0x15555556; }},
      {"count one too many", [](RawArchive* a) { a->count = 3; }},
      {"name table beyond the file", [](RawArchive* a) { a->names_size = 0xFFFFFFF0; }},
      {"name offset outside the table", [](RawArchive* a) { a->entries[1].name_offset = a->names_size; }},
      {"name table without a final NUL", [](RawArchive* a) { a->tail[a->names_size - 1] = 'x'; }},
      {"data beyond the file", [](RawArchive* a) { a->entries[1].data_size += 1; }},
      {"data offset plus size wraps", [](RawArchive* a) { a->entries[1].data_offset = 0xFFFFFFF0; }},
      {"size beyond an int", [](RawArchive* a) { a->entries[0].data_size = 0x80000000; }},
      {"members but no names", [](RawArchive* a) { a->names_size = 0; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RawArchive a = base;
    row.mutate(&a);
    WriteHostFile("bad.bin", Serialize(a));
    ClearLastFileError();
    EXPECT_FALSE(ReadFast("bad\\two").has_value());
    EXPECT_EQ(GetLastFileError(), FileMessage(kFsMsgReadFailed, "bad\\two"));
  }
  // Truncated anywhere: header, table, names or data.
  for (size_t cut : {size_t{0}, size_t{7}, size_t{19}, size_t{25}, size_t{44}, good.size() - 1}) {
    // 7 cuts into the magic, 19 leaves the header one byte short, 25 ends inside the first entry,
    // 44 keeps the table but no names, and the last cut drops one byte of data.
    SCOPED_TRACE(cut);
    WriteHostFile("bad.bin", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)));
    EXPECT_FALSE(ReadFast("bad\\two").has_value());
    EXPECT_EQ(GetLastFileError(), FileMessage(kFsMsgReadFailed, "bad\\two"));
  }
  // An empty archive is valid and simply holds nothing.
  WriteArchiveFile("empty.bin", {});
  ClearLastFileError();
  EXPECT_FALSE(ReadFast("empty\\two").has_value());
  // The archive was read and merely lacks the name, so the message is that of a missing file, not
  // of damage.
  EXPECT_EQ(GetLastFileError(), FileMessage(kFsMsgOpenFailed, "empty\\two"));
}

// Both handles read m.bin but keep their own positions: b takes 3 bytes, a reads from its own
// start, and b goes on at byte 3.
TEST_F(FastFileTest, OneArchiveCanBeOpenManyTimesAtOnce) {
  WriteArchiveFile("m.bin", {{"a", "aaaa"}, {"b", "bbbbbb"}});
  FastFile* a = OpenFastFile("m\\a");
  FastFile* b = OpenFastFile("m\\b");
  ASSERT_TRUE(a && b);
  char buf[8];
  uint32_t got = 0;
  EXPECT_EQ(ReadFastFile(b, buf, 3, &got), 1);
  EXPECT_EQ(std::string(buf, got), "bbb");
  EXPECT_EQ(ReadFastFile(a, buf, 8, &got), 1);
  EXPECT_EQ(std::string(buf, got), "aaaa");
  EXPECT_EQ(ReadFastFile(b, buf, 8, &got), 1);
  EXPECT_EQ(std::string(buf, got), "bbb");
  CloseFastFile(a);
  CloseFastFile(b);
}

}  // namespace
