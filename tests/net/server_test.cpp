// The engine as server: clients are plain blocking sockets of the test.
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "net/net.h"
#include "net/net_internal.h"
#include "net_support.h"

namespace {

using namespace net_test;

bool ClientUsed(int i) { return NetRecv(i, nullptr, 0) == 0; }

class ServerTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    ASSERT_EQ(NetOpen(nullptr, 0), 1);
    port_ = NetServerPort();
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    NetTest::TearDown();
    for (int fd : peers_) CloseFd(fd);
  }
  // Connects a peer and waits until the server has taken it as client index.
  int Connect(int index) {
    int fd = ConnectLoopback(port_);
    EXPECT_GE(fd, 0);
    peers_.push_back(fd);
    EXPECT_TRUE(WaitFor([&] { return ClientUsed(index); })) << "client " << index;
    return fd;
  }
  int port_ = 0;
  std::vector<int> peers_;
};

TEST_F(ServerTest, BytesMoveBothWaysForEachClient) {
  EXPECT_EQ(NetState(), 1);
  int fds[3];
  for (int i = 0; i < 3; ++i) fds[i] = Connect(i);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(SendAll(fds[i], "from " + std::to_string(i)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(RecvFromEngine(i, 6), "from " + std::to_string(i));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(SendFromEngine(i, "to " + std::to_string(i)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(RecvExactly(fds[i], 4), "to " + std::to_string(i));
}

TEST_F(ServerTest, TransfersLargerThanTheRingsKeepTheirOrder) {
  int fd = Connect(0);
  std::string up = PatternBytes(200000, 1), down = PatternBytes(200000, 2);
  std::thread peer([&] { SendAll(fd, up); });
  EXPECT_EQ(RecvFromEngine(0, up.size()), up);
  peer.join();
  std::string got;
  std::thread reader([&] { got = RecvExactly(fd, down.size()); });
  EXPECT_TRUE(SendFromEngine(0, down));
  reader.join();
  EXPECT_EQ(got, down);
}

TEST_F(ServerTest, SendTakesWhatTheRingHoldsAndNoMore) {
  Connect(0);
  std::string big = PatternBytes(10000, 3);
  {
    // Holding the lock keeps the network thread off the ring, so nothing leaves it meanwhile.
    CriticalSectionGuard hold(g_net_lock);
    EXPECT_EQ(NetSend(0, big.data(), 10000), 8191);
    EXPECT_EQ(NetSend(0, big.data(), 10000), 0);
  }
  // Once the thread has sent them, the rest goes in.
  EXPECT_TRUE(WaitFor([&] { return NetSend(0, big.data() + 8191, 1809) == 1809; }));
}

TEST_F(ServerTest, BadClientIndexes) {
  Connect(0);
  char buffer[4] = {};
  for (int client : {-1, 5, 1, 4, 1000}) {
    EXPECT_EQ(NetSend(client, "abc", 3), -1) << client;
    EXPECT_EQ(NetRecv(client, buffer, 4), -1) << client;
  }
  EXPECT_EQ(NetSend(0, "abc", 3), 3);
  EXPECT_EQ(NetRecv(0, buffer, 4), 0);
  // Sizes below one move nothing and give the size back (min(n, room) is n).
  EXPECT_EQ(NetSend(0, "abc", -5), -5);
  EXPECT_EQ(NetRecv(0, buffer, -1), -1);
  EXPECT_EQ(NetSend(0, "abc", 0), 0);
  EXPECT_EQ(NetRecv(0, buffer, INT32_MIN), INT32_MIN);
}

TEST_F(ServerTest, ClientWhoseTransferFailedIsClosedAtOnce) {
  // Unlike an orderly close, a failed receive or send closes the client at once, even with bytes
  // the script has not read; the other clients go on.
  int fds[2] = {Connect(0), Connect(1)};
  ASSERT_TRUE(SendAll(fds[0], PatternBytes(100, 5)));
  ASSERT_TRUE(WaitFor([] {
    CriticalSectionGuard lock(g_net_lock);
    return g_net_clients[0].link.recv.Waiting() == 100;
  }));
  ResetFd(fds[0]);
  peers_[0] = -1;
  EXPECT_TRUE(WaitFor([] { return NetRecv(0, nullptr, 0) == -1; }));
  char buffer[8];
  EXPECT_EQ(NetRecv(0, buffer, 8), -1);
  ASSERT_TRUE(SendFromEngine(1, "on"));
  EXPECT_EQ(RecvExactly(fds[1], 2), "on");
  EXPECT_EQ(NetState(), 1);
}

TEST_F(ServerTest, SixthClientIsRefusedWhileTheOthersGoOn) {
  BoxRecorder boxes;
  int fds[5];
  for (int i = 0; i < 5; ++i) fds[i] = Connect(i);
  int sixth = ConnectLoopback(port_);
  peers_.push_back(sixth);
  EXPECT_TRUE(boxes.WaitForText("クライアントの接続数が最大数を超えました"));
  EXPECT_TRUE(PeerClosedWithin(sixth));
  ASSERT_TRUE(SendFromEngine(4, "still here"));
  EXPECT_EQ(RecvExactly(fds[4], 10), "still here");
  // A freed record takes the next connection.
  CloseFd(fds[2]);
  peers_[2] = -1;
  EXPECT_TRUE(WaitFor([] { return !ClientUsed(2); }));
  Connect(2);
}

TEST_F(ServerTest, ClosedClientStaysUntilTheScriptHasReadItsBytes) {
  int fd = Connect(0);
  ASSERT_TRUE(SendAll(fd, PatternBytes(100, 4)));
  CloseFd(fd);
  peers_[0] = -1;
  ASSERT_TRUE(WaitFor([] {
    CriticalSectionGuard lock(g_net_lock);
    return g_net_clients[0].link.peer_done;
  }));
  EXPECT_TRUE(ClientUsed(0));
  EXPECT_EQ(NetSend(0, "x", 1), 1);  // a half-closed peer may still read
  EXPECT_EQ(RecvFromEngine(0, 100), PatternBytes(100, 4));
  EXPECT_TRUE(WaitFor([] { return NetRecv(0, nullptr, 0) == -1; }));
  EXPECT_EQ(NetState(), 1);  // the server runs on
}

TEST_F(ServerTest, CloseEndsTheThreadAndEveryConnectionAtOnce) {
  int fds[2] = {Connect(0), Connect(1)};
  // Fill client 0's way out while its peer reads nothing: the thread must not wait on it.
  std::string big = PatternBytes(8191, 5);
  for (int i = 0; i < 300; ++i) NetSend(0, big.data(), 8191);
  NetClose();
  EXPECT_EQ(NetState(), 0);
  EXPECT_EQ(NetServerPort(), 0);
  EXPECT_EQ(NetSend(1, "x", 1), -1);
  EXPECT_EQ(g_net_server_running.load(), 0);
  for (int fd : fds) EXPECT_TRUE(PeerClosedWithin(fd));
  // Closing again changes nothing.
  NetClose();
  EXPECT_EQ(NetState(), 0);
}

TEST_F(ServerTest, OpeningAgainClosesTheRunningServerFirst) {
  int fd = Connect(0);
  ASSERT_EQ(NetOpen(nullptr, 0), 1);
  EXPECT_TRUE(PeerClosedWithin(fd));
  EXPECT_EQ(NetState(), 1);
  EXPECT_NE(NetServerPort(), 0);
}

using ServerOpenTest = NetTest;

TEST_F(ServerOpenTest, RefusedOpens) {
  BoxRecorder boxes;
  // A port another socket listens on.
  int taken_port = 0;
  int taken = ListenLoopback(&taken_port);
  ASSERT_GE(taken, 0);
  EXPECT_EQ(NetOpen(nullptr, taken_port), 0);
  EXPECT_EQ(NetState(), 0);
  ASSERT_EQ(boxes.Texts().size(), 1u);
  EXPECT_EQ(boxes.Texts()[0], "WSAEADDRINUSE アドレスがすでに使用中です");
  CloseFd(taken);
  // Ports that do not fit in 16 bits are refused rather than wrapped.
  for (int port : {-1, 65536, 0x10000 + 80}) EXPECT_EQ(NetOpen(nullptr, port), 0) << port;
  // Without the socket layer started nothing opens and nothing is shown.
  TermNet();
  EXPECT_EQ(NetOpen(nullptr, 0), 0);
  EXPECT_EQ(NetState(), 0);
  EXPECT_EQ(boxes.Texts().size(), 1u);
  EXPECT_EQ(InitNet(0x0101), 1);
}

TEST(NetStartup, VersionsAndRepeatedStarts) {
  BoxRecorder boxes;
  TermNet();
  EXPECT_EQ(InitNet(0x0202), 1);  // another version this layer serves
  TermNet();
  EXPECT_EQ(InitNet(0x0003), 0);  // 3.0: served as 2.2, so not the one asked for
  EXPECT_EQ(InitNet(0x0001), 0);  // 1.0: below what the layer serves
  ASSERT_EQ(boxes.Texts().size(), 2u);
  EXPECT_EQ(boxes.Texts()[0], "WinSock のバージョンが違います");
  EXPECT_EQ(boxes.Texts()[1], "WinSock の初期化に失敗しました");
  EXPECT_EQ(InitNet(0x0101), 1);
  EXPECT_EQ(InitNet(0x0101), 1);  // already started
  TermNet();
  TermNet();
}

}  // namespace
