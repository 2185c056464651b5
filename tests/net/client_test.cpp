// The engine as client of a test server made of plain blocking sockets.
#include <string>
#include <thread>

#include "net/net.h"
#include "net/net_internal.h"
#include "net_support.h"

namespace {

using namespace net_test;

using ClientTest = ClientPeerTest;

// Client index 3, -7 or 0 makes no difference: every call reaches the one connection.
TEST_F(ClientTest, BytesMoveBothWaysAndTheClientIndexIsIgnored) {
  Open("127.0.0.1");
  ASSERT_TRUE(SendAll(peer_, "hello"));
  EXPECT_EQ(RecvFromEngine(3, 5), "hello");
  ASSERT_TRUE(SendFromEngine(-7, "world!"));
  EXPECT_EQ(RecvExactly(peer_, 6), "world!");

  const std::string big = PatternBytes(300000, 0);
  std::string got;
  // The peer reads on its own thread while this one drives the sends: 300000 bytes far exceed the
  // 8191 a ring holds, so the engine can take more only as the peer drains. The string got may be
  // read only after the join.
  std::thread reader([&] { got = RecvExactly(peer_, big.size()); });
  EXPECT_TRUE(SendFromEngine(0, big));
  reader.join();
  EXPECT_EQ(got, big);
  // SendAll blocks once the socket buffers are full, so it cannot share a thread with the NetRecv
  // calls that empty them.
  std::thread writer([&] { SendAll(peer_, big); });
  EXPECT_EQ(RecvFromEngine(0, big.size()), big);
  writer.join();
}

TEST_F(ClientTest, HostNamesAreResolved) { Open("localhost"); }

TEST_F(ClientTest, NothingMovesBeforeTheConnectionStands) {
  // Until the thread has connected the rings are not the script's.
  {
    // The thread needs the lock before it connects: holding it keeps the client connecting.
    CriticalSectionGuard hold(g_net_lock);
    ASSERT_EQ(NetOpen("127.0.0.1", port_), 1);
    EXPECT_EQ(NetState(), 2);
    EXPECT_EQ(NetSend(0, "x", 1), -1);
    EXPECT_EQ(NetRecv(0, nullptr, 0), -1);
  }
  peer_ = AcceptWithin(listener_);
  EXPECT_TRUE(WaitFor([] { return NetState() == 1; }));
  EXPECT_EQ(NetSend(0, "x", 1), 1);
}

TEST_F(ClientTest, PeerCloseEndsTheConnectionOnceItsBytesAreRead) {
  Open("127.0.0.1");
  ASSERT_TRUE(SendAll(peer_, std::string(100, 'q')));
  CloseFd(peer_);
  // Keeps TearDown from closing the same descriptor number a second time.
  peer_ = -1;
  // The flag is shared with the network thread, hence the lock. It is set while the 100 bytes are
  // still unread, so the state must stay 1 until they are taken.
  ASSERT_TRUE(WaitFor([] {
    CriticalSectionGuard lock(g_net_lock);
    return g_net_connection.peer_done;
  }));
  EXPECT_EQ(NetState(), 1);
  EXPECT_EQ(RecvFromEngine(0, 100), std::string(100, 'q'));
  EXPECT_TRUE(WaitFor([] { return NetState() == 0; }));
  char buffer[8];
  EXPECT_EQ(NetRecv(0, buffer, 8), -1);
  EXPECT_EQ(NetSend(0, "x", 1), -1);
}

TEST_F(ClientTest, CloseWhileConnectedEndsEverything) {
  Open("127.0.0.1");
  std::string chunk(8191, 'z');
  // One call can fill a whole ring; the results are ignored because later calls take less or
  // nothing once the buffers are full.
  for (int i = 0; i < 300; ++i) NetSend(0, chunk.data(), 8191);  // the peer reads nothing
  NetClose();
  EXPECT_EQ(NetState(), 0);
  // Checked without a wait: NetClose must not return before the client has stopped running.
  EXPECT_EQ(g_net_client_running.load(), 0);
  EXPECT_EQ(NetSend(0, "x", 1), -1);
  EXPECT_TRUE(PeerClosedWithin(peer_));
}

TEST_F(ClientTest, OpeningAServerClosesTheClientFirst) {
  Open("127.0.0.1");
  ASSERT_EQ(NetOpen(nullptr, 0), 1);
  EXPECT_TRUE(PeerClosedWithin(peer_));
  EXPECT_EQ(NetState(), 1);
  EXPECT_EQ(g_net_client_running.load(), 0);
}

TEST_F(ClientTest, FailedConnectionsAreShownAndEndTheThread) {
  const struct {
    const char* host;
    int port;
    const char* box;
  } cases[] = {
      {"127.0.0.1", UnusedPort(), "WSAECONNREFUSED 接続が拒否されました"},
      {"", 80, "サーバーに接続できません"},
      {"name with spaces.invalid", 80, "サーバーに接続できません"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // A new recorder for each case empties the list; otherwise the second case's box would satisfy
    // the third, which expects the same text.
    BoxRecorder boxes;
    ASSERT_EQ(NetOpen(c.host, c.port), 1);  // the connect happens on the thread
    EXPECT_TRUE(WaitFor([] { return NetState() == 0; }));
    EXPECT_TRUE(boxes.WaitForText(c.box));
    EXPECT_EQ(NetSend(0, "x", 1), -1);
    NetClose();
  }
}

TEST_F(ClientTest, WithoutTheSocketLayerTheConnectFails) {
  BoxRecorder boxes;
  TermNet();
  ASSERT_EQ(NetOpen("127.0.0.1", port_), 1);
  EXPECT_TRUE(WaitFor([] { return NetState() == 0; }));
  EXPECT_TRUE(boxes.WaitForText("WSANOTINITIALISED Winsockが初期化されていません"));
  NetClose();
  EXPECT_EQ(InitNet(0x0101), 1);
}

TEST(NetClosed, NothingOpen) {
  NetClose();
  char buffer[4];
  EXPECT_EQ(NetState(), 0);
  EXPECT_EQ(NetSend(0, "x", 1), -1);
  EXPECT_EQ(NetRecv(0, buffer, 4), -1);
  // Size 0 gives -1 here but 0 on a live connection, which lets the fixtures use it as a probe.
  EXPECT_EQ(NetRecv(0, buffer, 0), -1);
  NetClose();
  EXPECT_EQ(NetState(), 0);
}

}  // namespace
