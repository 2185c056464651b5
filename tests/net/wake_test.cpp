// The network thread waits without a pass timer: each of these moves must wake it by itself. A
// missing wake-up shows as a bounded wait that runs out.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/net.h"
#include "net/net_internal.h"
#include "net_support.h"

namespace {

using namespace net_test;

bool ThreadWaits() { return g_net_thread_waiting.load(); }

// Bytes the engine's socket holds that have not gone out yet.
int UnsentBytes(NetLink& link) {
  SocketHandle s;
  {
    CriticalSectionGuard lock(g_net_lock);
    s = link.socket;
  }
  int n = -1;
  return ioctl(s, SIOCOUTQNSD, &n) == 0 ? n : -1;
}

int ReceiveWaiting(NetLink& link) {
  CriticalSectionGuard lock(g_net_lock);
  return link.recv.allocated() ? link.recv.Waiting() : -1;
}

using ServerWakeTest = ServerPeerTest;

TEST_F(ServerWakeTest, BytesEitherWayWakeAnIdleThread) {
  for (int round = 0; round < 3; ++round) {
    const std::string out = "ping " + std::to_string(round), in = "pong " + std::to_string(round);
    ASSERT_TRUE(WaitFor(ThreadWaits));
    ASSERT_EQ(NetSend(0, out.data(), static_cast<int>(out.size())), static_cast<int>(out.size()));
    EXPECT_EQ(RecvExactly(peer_, out.size()), out);
    // Data arriving while the script keeps finding an empty ring.
    ASSERT_TRUE(WaitFor(ThreadWaits));
    char nothing[8];
    EXPECT_EQ(NetRecv(0, nothing, 8), 0);
    ASSERT_TRUE(SendAll(peer_, in));
    EXPECT_EQ(RecvFromEngine(0, in.size()), in);
  }
}

TEST_F(ServerWakeTest, FullReceiveRingFillsAgainOnceTheScriptMakesRoom) {
  const std::string sent = PatternBytes(30000, 1);
  ASSERT_TRUE(SendAll(peer_, sent));
  // The ring is full and the rest waits in the socket; the thread has nothing to do until the
  // script reads.
  ASSERT_TRUE(WaitFor([&] { return ReceiveWaiting(g_net_clients[0].link) == kNetRingSize - 1 && ThreadWaits(); }));
  EXPECT_EQ(RecvFromEngine(0, sent.size()), sent);
}

TEST_F(ServerWakeTest, WholeRingsQueuedAtOnceAreDeliveredToTheLastByte) {
  // A full ring goes out as "more to come"; when nothing follows, its bytes must still leave.
  for (int round = 0; round < 3; ++round) {
    const std::string ring = PatternBytes(kNetRingSize - 1, round);
    {
      CriticalSectionGuard hold(g_net_lock);
      ASSERT_EQ(NetSend(0, ring.data(), static_cast<int>(ring.size())), kNetRingSize - 1);
    }
    // Once the thread is idle again nothing may be left held back in the socket.
    ASSERT_TRUE(WaitFor(ThreadWaits));
    EXPECT_EQ(UnsentBytes(g_net_clients[0].link), 0) << "round " << round;
    EXPECT_EQ(RecvExactly(peer_, ring.size()), ring) << "round " << round;
  }
  // The same after a stream of full rings that simply stops.
  const std::string stream = PatternBytes(20 * kNetRingSize + 17, 9);
  std::string got;
  std::thread reader([&] { got = RecvExactly(peer_, stream.size()); });
  EXPECT_TRUE(SendFromEngine(0, stream));
  reader.join();
  EXPECT_EQ(got, stream);
}

TEST_F(ServerWakeTest, PeerCloseWithBytesQueuedBothWays) {
  // The peer sends, then closes while the script still has bytes queued for it: the received bytes
  // stay readable, and reading the last of them lets the thread free the client.
  std::string out = PatternBytes(5000, 3);
  ASSERT_EQ(NetSend(0, out.data(), 5000), 5000);
  ASSERT_TRUE(SendAll(peer_, "last words"));
  shutdown(peer_, SHUT_WR);
  ASSERT_TRUE(WaitFor([] {
    CriticalSectionGuard lock(g_net_lock);
    return g_net_clients[0].link.peer_done;
  }));
  EXPECT_EQ(RecvExactly(peer_, out.size()), out);
  EXPECT_EQ(RecvFromEngine(0, 10), "last words");
  EXPECT_TRUE(WaitFor([] { return NetRecv(0, nullptr, 0) == -1; }));
  EXPECT_EQ(NetState(), 1);
}

class ClientWakeTest : public ClientPeerTest {
 protected:
  void TearDown() override {
    ClientPeerTest::TearDown();
    CloseFd(filler_);
  }
  int filler_ = -1;  // a connection that fills the server's queue
};

TEST_F(ClientWakeTest, BytesEitherWayWakeAnIdleThread) {
  Open("127.0.0.1");
  ASSERT_TRUE(WaitFor(ThreadWaits));
  ASSERT_TRUE(SendAll(peer_, "from the server"));
  EXPECT_EQ(RecvFromEngine(0, 15), "from the server");
  ASSERT_TRUE(WaitFor(ThreadWaits));
  ASSERT_TRUE(SendFromEngine(0, "from the engine"));
  EXPECT_EQ(RecvExactly(peer_, 15), "from the engine");
}

TEST_F(ClientWakeTest, CloseWhileTheConnectIsUnansweredEndsAtOnce) {
  // A server whose queue of unaccepted connections is full leaves further connects unanswered.
  ASSERT_EQ(listen(listener_, 0), 0);
  filler_ = ConnectLoopback(port_);
  ASSERT_GE(filler_, 0);
  ASSERT_EQ(NetOpen("127.0.0.1", port_), 1);
  EXPECT_EQ(NetState(), 2);
  auto start = std::chrono::steady_clock::now();
  NetClose();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(kWaitMs));
  EXPECT_EQ(NetState(), 0);
  EXPECT_EQ(g_net_client_running.load(), 0);
}

}  // namespace
