// Bursts larger than the rings. Received ones the thread takes from the socket ahead of the
// script, which must still see an 8 KiB ring, every byte in order, and the peer's close or a
// failure only behind the last byte that came before it. Sent ones the thread gathers from
// several rings into one socket call, and what it gathered last must not stay held back.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/net.h"
#include "net/net_internal.h"
#include "net_support.h"

namespace {

using namespace net_test;

// What one call of a driven step did: nothing to do yet, some bytes moved, or the end.
enum class Step { kIdle, kMoved, kDone };

// Calls step without pause until it says done: reads of a byte at a time would take far too long
// at WaitFor's pace. It yields only when the step found nothing to do, and gives up only when
// nothing has moved for kWaitMs: a long transfer on a busy machine is slow, not stuck.
bool Drive(const std::function<Step()>& step) {
  auto stalled = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  for (;;) {
    switch (step()) {
      case Step::kDone: return true;
      case Step::kMoved: stalled = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs); break;
      case Step::kIdle:
        if (std::chrono::steady_clock::now() > stalled) return false;
        std::this_thread::yield();
        break;
    }
  }
}

// The step's answer after a call that returned k (negative: the connection's end) and left
// `done` true when the step has all it wants.
Step After(int k, bool done) {
  if (k < 0 || done) return Step::kDone;
  return k > 0 ? Step::kMoved : Step::kIdle;
}

int InEnd(NetLink& link) {
  CriticalSectionGuard lock(g_net_lock);
  return link.in_end;
}

// Reads until the connection is gone (-1) or the time runs out; every result must fit the ring.
std::string ReadUntilGone(int client, size_t limit) {
  std::string out;
  char buffer[kNetRingSize + 100];
  Drive([&] {
    const int k = NetRecv(client, buffer, sizeof buffer);
    EXPECT_LE(k, kNetRingSize - 1);
    if (k > 0) out.append(buffer, static_cast<size_t>(k));
    return After(k, out.size() > limit);
  });
  return out;
}

using ServerStagingTest = ServerPeerTest;

TEST_F(ServerStagingTest, BurstsBeyondRingAndStagingArriveInOrderWhateverTheReadSizes) {
  // Read sizes below, at and above the ring and the staging's halves.
  const int sizes[] = {1, 7, 4096, kNetRingSize - 1, kNetRingSize, kNetRingSize + 1, 3 * kNetRingSize, 65536};
  int seed = 0;
  for (int size : sizes) {
    const std::string sent = PatternBytes(300000, ++seed);
    std::thread writer([&] { SendAll(peer_, sent); });
    std::string got;
    std::vector<char> buffer(static_cast<size_t>(size));
    const bool complete = Drive([&] {
      const int k = NetRecv(0, buffer.data(), size);
      EXPECT_GE(k, 0);
      EXPECT_LE(k, std::min(size, kNetRingSize - 1));
      if (k > 0) got.append(buffer.data(), static_cast<size_t>(k));
      return After(k, got.size() >= sent.size());
    });
    // A stalled read would leave the writer blocked in its send for ever.
    if (!complete) shutdown(peer_, SHUT_RDWR);
    writer.join();
    ASSERT_TRUE(complete) << "reads of " << size << " stalled after " << got.size() << " bytes";
    EXPECT_EQ(got.size(), sent.size()) << "reads of " << size;
    EXPECT_TRUE(got == sent) << "reads of " << size;
  }
}

TEST_F(ServerStagingTest, PeerCloseBehindStagedBytesCountsAfterTheLastByte) {
  // More than the ring holds and less than the staging: one receive takes it all, the next finds
  // the close while most of the bytes are still staged.
  const std::string sent = PatternBytes(40000, 1);
  ASSERT_TRUE(SendAll(peer_, sent));
  CloseFd(peer_);
  peer_ = -1;
  ASSERT_TRUE(WaitFor([] { return InEnd(g_net_clients[0].link) == kInClosed; }));
  {
    CriticalSectionGuard lock(g_net_lock);
    EXPECT_FALSE(g_net_clients[0].link.peer_done);
    EXPECT_EQ(g_net_clients[0].link.recv.Waiting(), kNetRingSize - 1);
  }
  EXPECT_EQ(ReadUntilGone(0, sent.size()), sent);
  EXPECT_EQ(NetRecv(0, nullptr, 0), -1);
  EXPECT_EQ(NetState(), 1);
}

TEST_F(ServerStagingTest, FailureBehindStagedBytesCountsOnceTheyAreInTheRing) {
  const std::string sent = PatternBytes(40000, 2);
  ASSERT_TRUE(SendAll(peer_, sent));
  ResetFd(peer_);
  peer_ = -1;
  ASSERT_TRUE(WaitFor([] { return InEnd(g_net_clients[0].link) == kInFailed; }));
  // Still there while bytes are staged.
  EXPECT_EQ(NetRecv(0, nullptr, 0), 0);
  // A failed client goes at once, with what its ring holds then: every staged byte has been read
  // or is in the ring by that time.
  const std::string got = ReadUntilGone(0, sent.size());
  EXPECT_EQ(got, sent.substr(0, got.size()));
  EXPECT_GE(got.size(), sent.size() - (kNetRingSize - 1));
  EXPECT_TRUE(WaitFor([] { return NetRecv(0, nullptr, 0) == -1; }));
  EXPECT_EQ(NetState(), 1);
}

TEST_F(ServerStagingTest, StreamOfFullRingsEndingOnAFullGatherLeavesNothingHeldBack) {
  // Lengths that end on a whole gather (eight rings), one ring past it, and a few bytes past it.
  const size_t gather = 8 * (kNetRingSize - 1);
  int seed = 10;
  for (size_t n : {2 * gather, 2 * gather + kNetRingSize - 1, 3 * gather + 5}) {
    const std::string stream = PatternBytes(n, ++seed);
    std::string got;
    std::thread reader([&] { got = RecvExactly(peer_, stream.size()); });
    size_t done = 0;
    EXPECT_TRUE(Drive([&] {
      const int k = NetSend(0, stream.data() + done, static_cast<int>(std::min<size_t>(8192, n - done)));
      EXPECT_GE(k, 0);
      if (k > 0) done += static_cast<size_t>(k);
      return After(k, done == n);
    }));
    reader.join();
    EXPECT_EQ(got.size(), n);
    EXPECT_TRUE(got == stream) << n;
    // Once idle, the thread has pushed out everything it held back.
    ASSERT_TRUE(WaitFor([] { return g_net_thread_waiting.load(); }));
    SocketHandle s;
    {
      CriticalSectionGuard lock(g_net_lock);
      s = g_net_clients[0].link.socket;
    }
    int unsent = -1;
    EXPECT_EQ(ioctl(s, SIOCOUTQNSD, &unsent), 0);
    EXPECT_EQ(unsent, 0) << n;
  }
}

using ClientStagingTest = ClientPeerTest;

TEST_F(ClientStagingTest, BurstThenCloseEndsTheConnectionAfterTheLastByte) {
  Open("127.0.0.1");
  const std::string sent = PatternBytes(200000, 3);
  std::thread writer([&] {
    SendAll(peer_, sent);
    CloseFd(peer_);
  });
  std::string got;
  char buffer[5000];
  Drive([&] {
    const int k = NetRecv(0, buffer, sizeof buffer);
    if (k > 0) got.append(buffer, static_cast<size_t>(k));
    // The connection stands until the script has every byte.
    if (k < 0) {
      EXPECT_EQ(got.size(), sent.size());
    }
    return After(k, false);
  });
  writer.join();
  peer_ = -1;
  EXPECT_TRUE(got == sent);
  EXPECT_TRUE(WaitFor([] { return NetState() == 0; }));
}

}  // namespace
