/*
 * Tests the byte ring on its own, without sockets or threads. Put and Take copy bytes in and out,
 * while the span and advance calls serve a caller that moves the bytes itself. Both ways work on
 * the same read and write indices, which some tests set directly to start near the end of the
 * buffer.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "net/net_ring.h"

namespace {

class RingTest : public ::testing::Test {
 protected:
  void SetUp() override { ring.Allocate(); }
  void TearDown() override { ring.Free(); }
  NetRing ring;
};

std::vector<uint8_t> Pattern(int n) {
  std::vector<uint8_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

TEST_F(RingTest, EmptyAndFull) {
  uint8_t out[16];
  EXPECT_EQ(ring.Waiting(), 0);
  EXPECT_EQ(ring.Space(), 8191);
  EXPECT_EQ(ring.Take(out, 16), 0);

  std::vector<uint8_t> big = Pattern(10000);
  EXPECT_EQ(ring.Put(big.data(), 10000), 8191);  // one byte always stays free
  EXPECT_EQ(ring.Waiting(), 8191);
  EXPECT_EQ(ring.Space(), 0);
  EXPECT_EQ(ring.Put(big.data(), 1), 0);

  std::vector<uint8_t> back(8191);
  // Asking for 10000 is within bounds only because Take copies no more than the 8191 bytes
  // waiting, the size of back.
  EXPECT_EQ(ring.Take(back.data(), 10000), 8191);
  EXPECT_EQ(back, std::vector<uint8_t>(big.begin(), big.begin() + 8191));
  EXPECT_EQ(ring.Waiting(), 0);
}

TEST_F(RingTest, CopiesSplitAtTheEnd) {
  // Equal indices mean an empty ring, wherever they stand.
  ring.read = ring.write = 8000;
  std::vector<uint8_t> data = Pattern(500);
  EXPECT_EQ(ring.Put(data.data(), 500), 500);
  // 192 bytes fit from 8000 to the end at 8192, and the other 308 go to the start.
  EXPECT_EQ(ring.write, 308);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 192, ring.data + 8000));
  EXPECT_TRUE(std::equal(data.begin() + 192, data.end(), ring.data));
  EXPECT_EQ(ring.ReadSpan(), 192);  // one socket call reaches the end of the buffer

  std::vector<uint8_t> back(500);
  EXPECT_EQ(ring.Take(back.data(), 500), 500);
  EXPECT_EQ(back, data);
  EXPECT_EQ(ring.read, 308);
}

TEST_F(RingTest, SpansAndAdvancesWrapToZero) {
  ring.read = ring.write = 8190;
  EXPECT_EQ(ring.WriteSpan(), 2);
  ring.AdvanceWrite(2);
  EXPECT_EQ(ring.write, 0);
  EXPECT_EQ(ring.Waiting(), 2);
  EXPECT_EQ(ring.WriteSpan(), 8189);  // up to one short of the read index
  ring.AdvanceRead(2);
  EXPECT_EQ(ring.read, 0);
}

TEST_F(RingTest, ManyWrapsKeepTheByteOrder) {
  std::vector<uint8_t> data = Pattern(100000), got;
  size_t in = 0;
  uint8_t buffer[3001];
  // Puts outrun takes, so the ring fills: 2002 bytes wait after the first pass, 4004 after the
  // second, and the third Put gets only 4187 of 5003 in. Hence in advances by the accepted count.
  while (got.size() < data.size()) {
    in += ring.Put(data.data() + in, static_cast<int>(std::min<size_t>(5003, data.size() - in)));
    int k = ring.Take(buffer, 3001);
    got.insert(got.end(), buffer, buffer + k);
  }
  EXPECT_EQ(got, data);
}

TEST_F(RingTest, NothingMovesForSizesBelowOneOrWithoutBuffer) {
  uint8_t byte = 1;
  for (int n : {0, -1, -100}) {
    EXPECT_EQ(ring.Put(&byte, n), 0);
    EXPECT_EQ(ring.Take(&byte, n), 0);
  }
  // TearDown frees the ring again, so Free must accept a ring already freed.
  ring.Free();
  EXPECT_EQ(ring.Put(&byte, 1), 0);
  EXPECT_EQ(ring.read, 0);
  EXPECT_EQ(ring.write, 0);
}

}  // namespace
