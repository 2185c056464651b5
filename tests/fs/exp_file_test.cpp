/*
 * Checks opening, seeking and reading of packed and plain files, first through ExpFile pointers
 * and then through numbered pack handles. Packed bytes are made in memory and written out as loose
 * files, as archive members or with changed header bytes, then read back as their content. The
 * handle tests share the table g_pack_handles, and the slot numbers they expect hold only if it
 * starts empty.
 */
#include <climits>
#include <cstring>

#include "fs/pack_file.h"
#include "fs_fixture.h"

namespace {

class ExpFileTest : public FsTest {};

// Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failure the
// test goes on with whatever out holds.
std::vector<uint8_t> Packed(const std::string& s) {
  std::vector<uint8_t> out;
  EXPECT_EQ(PackToMemory(s.data(), static_cast<uint32_t>(s.size()), &out), 1);
  return out;
}

TEST_F(ExpFileTest, PackedFilesOpenDecompressedWhereverTheyLie) {
  const std::string text = "packed text, packed text, packed text";
  const std::vector<uint8_t> packed = Packed(text);
  WriteHostFile("loose.acp", packed);
  WriteHostFile("plain.txt", Bytes("plain"));
  WriteHostFile("ab", Bytes("ab"));  // shorter than a magic
  WriteHostFile("empty", {});
  WriteArchiveFile("arc.bin",
                   {{"member.acp", std::string(packed.begin(), packed.end())}, {"member.txt", "raw member"}});
  g_file_system = 3;
  struct Row {
    const char* path;
    int in_memory;
    std::string expected;
  } rows[] = {
      {"loose.acp", 1, text},
      {"arc\\member.acp", 1, text},
      {"arc\\member.txt", 0, "raw member"},
      {"plain.txt", 0, "plain"},
      {"ab", 0, "ab"},
      {"empty", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // This open only checks in_memory, 1 for packed content and 0 for the rest; ReadExp then takes
    // the path afresh to compare the content.
    ExpFile* f = OpenExpFile(row.path);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->in_memory, row.in_memory);
    CloseExpFile(f);
    EXPECT_EQ(ReadExp(row.path), row.expected);
  }
  EXPECT_EQ(OpenExpFile("missing.txt"), nullptr);
  EXPECT_EQ(GetLastFileError(), FileMessage(kFsMsgOpenFailed, "missing.txt"));
  EXPECT_EQ(GetExpFileSize(nullptr), -1);
  EXPECT_EQ(CloseExpFile(nullptr), 0);
}

TEST_F(ExpFileTest, APackedMemberLongerThanABlockDecodesWithoutItsNeighbours) {
  std::string content;
  uint32_t x = 12345;
  for (int i = 0; i < 120000; i++) {
    x = x * 1103515245u + 12345u;
    // Every fifth byte comes from the top of a generator with a fixed seed, so the data is the
    // same in each run; the others are 'k'. The unsigned product wraps by definition.
    content.push_back(static_cast<char>(i % 5 ? 'k' : (x >> 24)));
  }
  const std::vector<uint8_t> packed = Packed(content);
  ASSERT_GT(packed.size(), 2 * 16384u);
  // The neighbours would decode as more codes if the member's end were not respected.
  WriteArchiveFile("arc.bin", {{"a", std::string(20000, '\x55')},
                               {"b.acp", std::string(packed.begin(), packed.end())},
                               {"c", std::string(20000, '\xAA')}});
  EXPECT_EQ(ReadExp("arc\\b.acp"), content);
  // Cut short inside the archive: the member ends early, so the tail reads as zeros.
  std::string cut(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
  WriteArchiveFile("cut.bin", {{"b.acp", cut}, {"c", std::string(20000, '\xAA')}});
  std::optional<std::string> got = ReadExp("cut\\b.acp");
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), content.size());
  // Counts the zeros at the end: with 10 bytes and the last non-zero one at index 6 it gives 10 -
  // 6 - 1 = 3. The bound below is a loose quarter, since half the packed bytes need not decode to
  // exactly half the content.
  const size_t zeros = got->size() - got->find_last_not_of('\0') - 1;
  EXPECT_GT(zeros, content.size() / 4);
  EXPECT_EQ(got->substr(0, 1000), content.substr(0, 1000));
}

TEST_F(ExpFileTest, BrokenPackedFilesFailToOpen) {
  g_file_system = 2;
  std::vector<uint8_t> good = Packed("abcabcabcabc");
  std::vector<uint8_t> small = good;
  // Bytes 4 to 7 hold the unpacked size, highest byte first. It is 12 in good, so 5 here is less
  // than the stream yields, and 0x80 in byte 4 makes a size above INT_MAX.
  small[7] = 5;  // the header promises less than the stream gives
  std::vector<uint8_t> huge = good;
  huge[4] = 0x80;  // beyond an int
  std::vector<uint8_t> giant = good;
  giant[4] = 0x7F;  // an int, but no stream could fill it: decoded, then zeros
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;  // expected last message, or null for none in particular
  } rows[] = {
      {"small.acp", small, nullptr},
      {"huge.acp", huge, kFsMsgExpFileNoMemory},
      {"header_only.acp", {0x61, 0x63, 0x70, 0x00, 0x00, 0x01}, nullptr},
      {"bad_code.acp", {0x61, 0x63, 0x70, 0x00, 0, 0, 0, 9, 0xFF, 0xFF, 0xFF}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteHostFile(row.name, row.bytes);
    // Cleared for each row, so a message left by the row before can't satisfy the check below.
    ClearLastFileError();
    EXPECT_EQ(OpenExpFile(row.name), nullptr);
    if (row.message) {
      EXPECT_EQ(GetLastFileError(), FileMessage(row.message, row.name));
    }
  }
  // A stream that ends early opens with zeros after what it gives.
  std::vector<uint8_t> longer = good;
  // The header now promises 20 bytes while the stream gives 12, so 8 zeros follow.
  longer[7] = 20;
  WriteHostFile("longer.acp", longer);
  EXPECT_EQ(ReadExp("longer.acp"), "abcabcabcabc" + std::string(8, '\0'));
}

TEST_F(ExpFileTest, InMemorySeeksAndReadsStayInside) {
  std::string content;
  for (int i = 0; i < 50; i++) content.push_back(static_cast<char>('a' + i % 26));
  WriteHostFile("m.acp", Packed(content));
  g_file_system = 2;
  ExpFile* f = OpenExpFile("m.acp");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->in_memory, 1);
  EXPECT_EQ(GetExpFileSize(f), 50);
  struct Row {
    int offset;
    int method;
    // Worked from position 10 in a file of 50 bytes. Position 50, just past the last byte, is
    // allowed and 51 is not. INT_MAX from the current position would overflow a 32-bit sum and
    // must be refused. The unknown method 3 moves nothing and returns 10.
    int expected;  // -1: refused
  } rows[] = {{0, kFileEnd, 50},
              {1, kFileEnd, -1},
              {-50, kFileEnd, 0},
              {-51, kFileEnd, -1},
              {50, kFileBegin, 50},
              {51, kFileBegin, -1},
              {-1, kFileBegin, -1},
              {5, kFileCurrent, 15},
              {-11, kFileCurrent, -1},
              {INT_MAX, kFileCurrent, -1},
              {INT_MIN, kFileCurrent, -1},
              {INT_MIN, kFileEnd, -1},
              {7, 3, 10}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.offset) + " " + std::to_string(row.method));
    ASSERT_EQ(SeekExpFile(f, 10, kFileBegin), 10);
    EXPECT_EQ(SeekExpFile(f, row.offset, row.method), row.expected);
    // A refused seek must leave the position where it was.
    EXPECT_EQ(f->pos, row.expected >= 0 ? row.expected : 10);
  }
  struct ReadRow {
    int start;
    int length;
    uint32_t expected;
  } reads[] = {{40, 100, 10}, {0, 50, 50}, {50, 5, 0}, {10, -3, 0}, {10, INT_MIN, 0}, {10, 0, 0}};
  for (const ReadRow& row : reads) {
    SCOPED_TRACE(std::to_string(row.start) + " " + std::to_string(row.length));
    ASSERT_EQ(SeekExpFile(f, row.start, kFileBegin), row.start);
    char buf[128];
    // Starts at a value no row expects, so a read of nothing has to store its 0. Such reads, at
    // the end or with a length of zero or less, still return 1; only a null file or buffer returns
    // 0.
    uint32_t got = 99;
    EXPECT_EQ(ReadExpFile(f, buf, row.length, &got), 1);
    EXPECT_EQ(got, row.expected);
    EXPECT_EQ(std::string(buf, got), content.substr(static_cast<size_t>(row.start), got));
    EXPECT_EQ(f->pos, row.start + static_cast<int>(got));
  }
  EXPECT_EQ(ReadExpFile(f, nullptr, 5, nullptr), 0);
  EXPECT_EQ(ReadExpFile(nullptr, content.data(), 5, nullptr), 0);
  EXPECT_EQ(SeekExpFile(nullptr, 0, kFileBegin), -1);
  CloseExpFile(f);
}

class PackHandleTest : public FsTest {};

TEST_F(PackHandleTest, SixteenHandlesAndNoMore) {
  g_file_system = 2;
  WriteHostFile("f.txt", Bytes("0123456789"));
  // The lowest free slot is handed out, so an empty table gives 0, 1, 2 and so on, and slot 5
  // comes back once it has been closed.
  for (int i = 0; i < kPackHandleCount; i++) EXPECT_EQ(OpenPackHandle("f.txt"), i);
  EXPECT_EQ(OpenPackHandle("f.txt"), -1);
  EXPECT_EQ(ClosePackHandle(5), 1);
  EXPECT_EQ(OpenPackHandle("missing"), -1);  // a failed open leaves the slot free
  EXPECT_EQ(OpenPackHandle("f.txt"), 5);
  EXPECT_EQ(CloseAllPackHandles(), 1);
  for (int i = 0; i < kPackHandleCount; i++) EXPECT_EQ(g_pack_handles[i], nullptr);
}

TEST_F(PackHandleTest, BadClosedAndOutOfRangeHandles) {
  g_file_system = 2;
  WriteHostFile("f.txt", Bytes("0123456789"));
  ASSERT_EQ(OpenPackHandle("f.txt"), 0);
  char buf[16];
  struct Row {
    int slot;
    // Closing a slot outside the table gives 0, but closing an empty one inside it, such as 3,
    // gives 1. The other calls return -1 in both cases.
    int close;
  } rows[] = {{-1, 0}, {16, 0}, {INT_MIN, 0}, {INT_MAX, 0}, {3, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.slot);
    EXPECT_EQ(ReadPackHandle(row.slot, buf, 4), -1);
    EXPECT_EQ(SeekPackHandle(row.slot, 0, 0), -1);
    EXPECT_EQ(GetPackHandleSize(row.slot), -1);
    EXPECT_EQ(ClosePackHandle(row.slot), row.close);
  }
  EXPECT_EQ(ReadPackHandle(0, buf, 4), 4);
  EXPECT_EQ(ReadPackHandle(0, nullptr, 4), -1);
  EXPECT_EQ(ClosePackHandle(0), 1);
  EXPECT_EQ(ReadPackHandle(0, buf, 4), -1);
  EXPECT_EQ(ClosePackHandle(0), 1);
}

TEST_F(PackHandleTest, PackedFilesReadAsTheirContent) {
  std::string content(3000, 'z');
  for (size_t i = 0; i < content.size(); i += 7) content[i] = static_cast<char>('a' + i % 13);
  const std::vector<uint8_t> packed = Packed(content);
  WriteArchiveFile("data.bin", {{"p.acp", std::string(packed.begin(), packed.end())}});
  const int slot = OpenPackHandle("data\\p.acp");
  ASSERT_EQ(slot, 0);
  EXPECT_EQ(GetPackHandleSize(slot), 3000);
  std::string buf(4000, '\0');
  // 3000 - 100 = 2900, so the read of 4000 that follows gets the last 100 bytes and the next one
  // gets 0.
  EXPECT_EQ(SeekPackHandle(slot, -100, kFileEnd), 2900);
  EXPECT_EQ(ReadPackHandle(slot, buf.data(), 4000), 100);
  EXPECT_EQ(buf.substr(0, 100), content.substr(2900));
  EXPECT_EQ(ReadPackHandle(slot, buf.data(), 4000), 0);
  EXPECT_EQ(SeekPackHandle(slot, 0, kFileBegin), 0);
  // A negative length reads nothing and must not move the position: the next read still gets all
  // 3000 bytes from the start.
  EXPECT_EQ(ReadPackHandle(slot, buf.data(), -1), 0);
  EXPECT_EQ(ReadPackHandle(slot, buf.data(), 3000), 3000);
  EXPECT_EQ(buf.substr(0, 3000), content);
  // Slot 0 is still open here, so the reset itself has to empty it.
  EXPECT_EQ(ResetPackHandles(), 1);
  EXPECT_EQ(g_pack_handles[0], nullptr);
}

}  // namespace
