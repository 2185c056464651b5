/*
 * Tests the packed-file codec, the bit streams and the saving of packed files. The codec is
 * checked from three sides: data is packed and unpacked again, ScanCodes reads the packed bits
 * without the decoder to see which widths and resets the encoder used, and HandPacked builds valid
 * and corrupt streams code by code. Bit I/O and saving work in the fixture's folder, with
 * /dev/full, a file-size limit and a file under /proc to make writes fail.
 */
#include <signal.h>
#include <sys/resource.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "fs/bit_io.h"
#include "fs/lzw.h"
#include "fs/pack_file.h"
#include "fs_fixture.h"

namespace {

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes in each run.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Reads the code stream of a packed file on its own, to see what the encoder did.
struct StreamStats {
  int max_width = 0;
  int widens = 0;
  int resets = 0;
  bool ended = false;
};
// Codes start after the 8-byte header, at bit 64, highest bit first. The width begins at 9; 257
// makes the following codes one bit wider, 258 goes back to 9 and 256 ends the stream. Without a
// 256 the loop stops when too few bits are left, and ended stays false.
StreamStats ScanCodes(const std::vector<uint8_t>& packed) {
  StreamStats s;
  size_t bit = 64;
  int width = 9;
  const size_t total = packed.size() * 8;
  while (bit + static_cast<size_t>(width) <= total) {
    uint32_t code = 0;
    for (int i = 0; i < width; i++, bit++) code = code << 1 | ((packed[bit / 8] >> (7 - bit % 8)) & 1);
    s.max_width = std::max(s.max_width, width);
    if (code == 256) {
      s.ended = true;
      break;
    }
    if (code == 257) {
      width++;
      s.widens++;
    } else if (code == 258) {
      width = 9;
      s.resets++;
    }
  }
  return s;
}

// Writes a code stream by hand (for corrupt streams), following 257 and 258 for the width.
std::vector<uint8_t> HandPacked(uint32_t size, const std::vector<uint32_t>& codes) {
  std::vector<uint8_t> out = {0x61,
                              0x63,
                              0x70,
                              0x00,
                              static_cast<uint8_t>(size >> 24),
                              static_cast<uint8_t>(size >> 16),
                              static_cast<uint8_t>(size >> 8),
                              static_cast<uint8_t>(size)};
  uint64_t acc = 0;
  int bits = 0;
  int width = 9;
  for (uint32_t code : codes) {
    acc = acc << width | code;
    bits += width;
    while (bits >= 8) {
      // acc still holds bits already written above the pending ones; the cast to a byte drops
      // them.
      out.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
      bits -= 8;
    }
    // The change counts from the next code on: 257 itself is still written at the old width.
    if (code == 257) width++;
    if (code == 258) width = 9;
  }
  // Pads with at most 7 zero bits, fewer than the narrowest code, so the padding cannot be read as
  // one.
  if (bits > 0) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
  return out;
}

bool Unpack(const std::vector<uint8_t>& packed, std::vector<uint8_t>* out) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!UnpackFromMemory(packed.data(), packed.size(), &data, &size)) return false;
  // The unpacked block belongs to the caller, so it is copied and then freed. On failure out stays
  // as it was.
  out->assign(data, data + size);
  std::free(data);
  return true;
}

TEST(Lzw, ThreeBytesGiveTheKnownFile) {
  std::vector<uint8_t> packed;
  ASSERT_EQ(PackToMemory("abc", 3, &packed), 1);
  // Four 9-bit codes follow the 8-byte header: 0x61, 0x62, 0x63 and the end code 0x100. They make
  // 36 bits, so the fifth byte holds 4 code bits and 4 of padding.
  EXPECT_EQ(packed,
            (std::vector<uint8_t>{0x61, 0x63, 0x70, 0x00, 0x00, 0x00, 0x00, 0x03, 0x30, 0x98, 0x8C, 0x70, 0x00}));
  std::vector<uint8_t> back;
  ASSERT_TRUE(Unpack(packed, &back));
  EXPECT_EQ(back, Bytes("abc"));
}

TEST(Lzw, DataRoundTripsByteForByte) {
  struct Row {
    std::string what;
    std::vector<uint8_t> data;
    int min_width;  // the widest code the stream must reach
    int min_resets;
  };
  std::vector<Row> rows;
  for (size_t n : {1, 2, 3, 255, 4095, 16384, 16385, 70000})
    rows.push_back({"random " + std::to_string(n), RandomBytes(n, static_cast<uint32_t>(n)), 9, 0});
  // Strings use the codes from 259 up, so 15 bits leave 32768 - 259 = 32509 of them. This much
  // noise uses them up, which forces the full width and a reset.
  rows.push_back({"random 300000", RandomBytes(300000, 7), 15, 1});
  for (size_t n : {1, 2, 3, 4, 1000, 100000, 3000000})
    rows.push_back({"run " + std::to_string(n), std::vector<uint8_t>(n, 0x41), 9, 0});
  // Long runs between stretches of noise: the noise fills the dictionary, the runs exercise codes
  // that are not yet defined, across widening and resets.
  std::vector<uint8_t> mixed;
  for (int i = 0; i < 6; i++) {
    std::vector<uint8_t> noise = RandomBytes(60000, 100 + i);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), 50000 + i * 1000, static_cast<uint8_t>(i * 51));
  }
  rows.push_back({"runs and noise", mixed, 15, 2});
  std::vector<uint8_t> text;
  for (int i = 0; text.size() < 500000; i++) {
    std::string line =
        "line " + std::to_string(i * 37 % 1001) + ": the quick brown fox " + std::to_string(i % 17) + "\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  rows.push_back({"text", text, 12, 0});
  std::vector<uint8_t> all;
  // 7 is odd, so each stretch of 256 steps hits every byte value once.
  for (int i = 0; i < 256 * 40; i++) all.push_back(static_cast<uint8_t>(i * 7));
  rows.push_back({"every byte value", all, 9, 0});

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> packed;
    ASSERT_EQ(PackToMemory(row.data.data(), static_cast<uint32_t>(row.data.size()), &packed), 1);
    StreamStats stats = ScanCodes(packed);
    EXPECT_TRUE(stats.ended);
    EXPECT_LE(stats.max_width, 15);
    EXPECT_GE(stats.max_width, row.min_width);
    EXPECT_GE(stats.resets, row.min_resets);
    std::vector<uint8_t> back;
    ASSERT_TRUE(Unpack(packed, &back));
    EXPECT_TRUE(back == row.data);
  }
}

TEST(Lzw, CorruptStreamsFailAndGoodOnesDecode) {
  std::vector<uint32_t> overflow = {'a', 257, 257, 257, 257, 257, 257};
  // Six 257 codes raise the width to 15 bits. Each further a adds an entry, and 32600 of them
  // exceed the 32509 free codes, while the output stays below the 40000 bytes the header allows,
  // so the size limit is not what fails.
  overflow.insert(overflow.end(), 32600, 'a');
  // A stream that ends early is not an error: the rest of the output is zero. After a, the next
  // free code is 259. Using it before it is defined means the previous string plus its own first
  // byte, here aa, so a, 259 gives aaa; 260 is refused. After a reset the first code must again be
  // a plain byte.
  struct Row {
    const char* what;
    uint32_t size;
    std::vector<uint32_t> codes;
    bool ok;
    std::string expected;  // when ok: the whole output, zeros included
  } rows[] = {
      {"plain bytes", 3, {'a', 'b', 'c', 256}, true, "abc"},
      {"a code not yet defined", 3, {'a', 259, 256}, true, "aaa"},
      {"a dictionary string", 4, {'a', 'b', 259, 256}, true, "abab"},
      {"reset then bytes", 4, {'a', 'b', 258, 'c', 'd', 256}, true, "abcd"},
      {"widened codes", 3, {'a', 257, 'b', 259, 256}, false, ""},  // 259 after one new entry is 'ab' -> 4 bytes > 3
      {"widened codes that fit", 4, {'a', 257, 'b', 259, 256}, true, "abab"},
      {"ends early", 6, {'a', 'b'}, true, std::string("ab\0\0\0\0", 6)},
      {"end right away", 4, {256}, true, std::string(4, '\0')},
      {"first code widens", 3, {257, 'a', 256}, false, ""},
      {"first code resets", 3, {258, 'a', 256}, false, ""},
      {"first code is a string", 3, {300, 256}, false, ""},
      {"first code after a reset is a string", 9, {'a', 'b', 258, 259, 256}, false, ""},
      {"a code above the next free", 9, {'a', 260, 256}, false, ""},
      {"codes wider than 15 bits", 9, {'a', 257, 257, 257, 257, 257, 257, 257, 'b', 256}, false, ""},
      {"more bytes than the header says", 2, {'a', 'b', 'c', 256}, false, ""},
      {"dictionary grows past its end", 40000, overflow, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> back;
    EXPECT_EQ(Unpack(HandPacked(row.size, row.codes), &back), row.ok);
    if (row.ok) {
      EXPECT_EQ(std::string(back.begin(), back.end()), row.expected);
    }
  }
}

// A reset empties the dictionary however many came before it. A new block starts at the first
// generation and each reset stamps the next; when the count wraps, every slot is emptied (a slot
// never written would otherwise look in use, and with all of them so the encoder would search
// forever). Here the encoder's own first reset wraps it.
TEST(Lzw, ADictionaryResetManyTimesCodesAsAFreshOne) {
  const std::vector<uint8_t> data = RandomBytes(100000, 11);
  std::vector<uint8_t> fresh;
  ASSERT_EQ(PackToMemory(data.data(), static_cast<uint32_t>(data.size()), &fresh), 1);
  // Without a reset in this data, the packing below would not reach the wrap.
  ASSERT_GE(ScanCodes(fresh).resets, 1);

  ASSERT_EQ(AllocLzwDictionary(), 1);
  // Counting from 1, 65534 resets lead to 65535, the last value of a 16-bit count, so the next one
  // wraps.
  for (int i = 0; i < 65534; i++) ResetLzwDictionary();
  std::vector<uint8_t> after;  // the encoder takes the block there is and frees it
  ASSERT_EQ(PackToMemory(data.data(), static_cast<uint32_t>(data.size()), &after), 1);
  EXPECT_TRUE(after == fresh);
}

class BitIoTest : public FsTest {};

TEST_F(BitIoTest, BitsComeBackInOrderAcrossBlocks) {
  std::vector<uint8_t> mem;
  BitWriter* w = CreateBitWriterMemory(&mem);
  ASSERT_NE(w, nullptr);
  std::mt19937 rng(5);
  std::vector<std::pair<uint32_t, int>> written;
  for (int i = 0; i < 40000; i++) {  // well over one 16384-byte block
    int n = 1 + static_cast<int>(rng() % 32);
    uint32_t v = rng();
    // Only the low n bits come back, so the expected value is masked, while WriteBits gets v whole
    // and must ignore the rest. 32 is handled apart because shifting a 32-bit 1 by 32 is
    // undefined.
    written.push_back({n == 32 ? v : v & ((1u << n) - 1), n});
    ASSERT_EQ(WriteBits(w, v, n), 1);
  }
  // Closing writes out the bits still pending, so mem is complete only after this.
  ASSERT_EQ(CloseBitWriter(w), 1);
  BitReader* r = OpenBitReaderMemory(mem.data(), mem.size());
  for (const auto& [v, n] : written) {
    uint32_t got = 0;
    ASSERT_EQ(ReadBits(r, &got, n), 1);
    ASSERT_EQ(got, v);
  }
  uint32_t got = 0;
  EXPECT_EQ(ReadBits(r, &got, 8), 0);  // only padding is left
  CloseBitReader(r);

  // The same through files.
  g_file_system = 2;
  WriteHostFile("bits.dat", mem);
  r = OpenBitReader("bits.dat");
  ASSERT_NE(r, nullptr);
  for (const auto& [v, n] : written) {
    ASSERT_EQ(ReadBits(r, &got, n), 1);
    ASSERT_EQ(got, v);
  }
  CloseBitReader(r);
  EXPECT_EQ(OpenBitReader("missing.dat"), nullptr);
}

TEST_F(BitIoTest, AFailedBlockWriteStopsTheWriter) {
  // On Linux /dev/full opens normally but fails writes as a full disk does. Each step of the loop
  // adds one byte, so the 16384th, i = 16383, fills the block and is the first that has to write
  // it.
  BitWriter* w = CreateBitWriter("/dev/full");
  ASSERT_NE(w, nullptr);
  int first_failure = -1;
  for (int i = 0; i < 3 * 16384; i++) {
    if (!WriteBits(w, 0xA5, 8) && first_failure < 0) first_failure = i;
  }
  EXPECT_EQ(first_failure, 16383);  // the first full block
  EXPECT_EQ(GetLastFileError(), std::string(kFsMsgBitWriteFailed));
  // The failure sticks: even a single further bit is refused, and the close reports it too.
  EXPECT_EQ(WriteBits(w, 1, 1), 0);
  EXPECT_EQ(CloseBitWriter(w), 0);
}

TEST_F(BitIoTest, ACloseThatCannotWriteFails) {
  BitWriter* w = CreateBitWriter("/dev/full");
  ASSERT_NE(w, nullptr);
  // Three bits do not fill a block, so this succeeds and the error first appears at close.
  ASSERT_EQ(WriteBits(w, 5, 3), 1);
  EXPECT_EQ(CloseBitWriter(w), 0);
  EXPECT_EQ(GetLastFileError(), std::string(kFsMsgWriteFailed));
  EXPECT_EQ(CreateBitWriter("no/such/folder/x.acp"), nullptr);
  EXPECT_EQ(GetLastFileError(), FileMessage(kFsMsgCreateFailed, "no/such/folder/x.acp"));
}

class PackSaveTest : public FsTest {};

TEST_F(PackSaveTest, SavedFilesOpenAsTheirContent) {
  const std::vector<uint8_t> data = RandomBytes(100000, 3);
  ASSERT_EQ(SavePackFile("out.acp", data.data(), static_cast<int>(data.size())), 1);
  std::vector<uint8_t> packed;
  ASSERT_EQ(PackToMemory(data.data(), static_cast<uint32_t>(data.size()), &packed), 1);
  EXPECT_TRUE(ReadHostFile(dir_ + "/out.acp") == packed);
  ASSERT_EQ(SavePackFile("abc.acp", "abc", 3), 1);
  EXPECT_EQ(ReadHostFile(dir_ + "/abc.acp"),
            (std::vector<uint8_t>{0x61, 0x63, 0x70, 0, 0, 0, 0, 3, 0x30, 0x98, 0x8C, 0x70, 0}));
  g_file_system = 2;
  EXPECT_EQ(ReadExp("OUT.ACP"), std::string(data.begin(), data.end()));
  // Saving over an existing file replaces it, and leaves no temporary file.
  ASSERT_EQ(SavePackFile("out.acp", "xyz", 3), 1);
  EXPECT_EQ(ReadExp("out.acp"), "xyz");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 2);
}

TEST_F(PackSaveTest, NothingToSaveTouchesNoFile) {
  WriteHostFile("keep.acp", Bytes("old"));
  // A length of 0 or less, or null data, must be turned down before the target is touched.
  EXPECT_EQ(SavePackFile("keep.acp", "x", 0), 0);
  EXPECT_EQ(SavePackFile("keep.acp", "x", -5), 0);
  EXPECT_EQ(SavePackFile("keep.acp", nullptr, 10), 0);
  EXPECT_EQ(SavePackFile("new.acp", nullptr, 10), 0);
  EXPECT_EQ(ReadHostFile(dir_ + "/keep.acp"), Bytes("old"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/new.acp"));
}

TEST_F(PackSaveTest, AFailedWriteReturnsZeroAndKeepsTheOldFile) {
  WriteHostFile("keep.acp", Bytes("old contents"));
  const std::vector<uint8_t> data = RandomBytes(200000, 11);
  // A file-size limit makes writes fail part way, as a full device would.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore = {}, old_action = {};
  // Going over the limit raises SIGXFSZ, which ends the process by default; when it is ignored,
  // the write returns an error instead.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old_action);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges. 200000 random
  // bytes need far more than 20000 when packed.
  small.rlim_cur = 20000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit holds for the whole process, test output to a file included, so the results are kept
  // and checked after it is lifted.
  const int result = SavePackFile("keep.acp", data.data(), static_cast<int>(data.size()));
  const int small_result = SavePackFile("small.acp", "tiny", 4);  // fits under the limit
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old_action, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(small_result, 1);
  EXPECT_EQ(ReadHostFile(dir_ + "/keep.acp"), Bytes("old contents"));
  // Only the two saves' targets are left: no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 2);

  // A folder that cannot be written.
  const std::vector<uint8_t> before = ReadHostFile("/proc/version");
  // Not even root can create a file in /proc, so a temporary file beside the target fails as well.
  EXPECT_EQ(SavePackFile("/proc/version", data.data(), 1000), 0);
  EXPECT_EQ(ReadHostFile("/proc/version"), before);
}

}  // namespace
