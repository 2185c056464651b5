// The platform socket layer on its own.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net_support.h"
#include "platform/socket.h"

namespace {

using namespace net_test;

TEST(Socket, ResolvesDottedAddressesAndNames) {
  const struct {
    const char* host;
    bool ok;
    uint32_t address;
  } cases[] = {
      {"127.0.0.1", true, 0x7F000001},
      {"127.1", true, 0x7F000001},
      {"10.1.2.3", true, 0x0A010203},
      {"localhost", true, 0x7F000001},
      {"", false, 0},
      {"bad name.invalid", false, 0},
  };
  for (const auto& c : cases) {
    uint32_t address = 0;
    // Cleared for each row, so an error left by an earlier row can't pass for one set by this
    // call.
    SetSocketLastError(0);
    EXPECT_EQ(ResolveIpv4(c.host, &address), c.ok) << c.host;
    if (c.ok) EXPECT_EQ(address, c.address) << c.host;
    else EXPECT_NE(SocketLastError(), 0) << c.host;
  }
  EXPECT_FALSE(ResolveIpv4(nullptr, nullptr));
}

TEST(Socket, ConnectAcceptAndRefusal) {
  SocketHandle listener = SocketOpenTcp();
  ASSERT_NE(listener, kNoSocket);
  // Port 0 lets the system choose a free port, which is read back below for the client to connect
  // to.
  ASSERT_TRUE(SocketBind(listener, 0x7F000001, 0));
  ASSERT_TRUE(SocketListen(listener, 1));
  int port = SocketLocalPort(listener);
  ASSERT_GT(port, 0);
  EXPECT_EQ(SocketAccept(listener), kNoSocket);  // nothing waits: no blocking
  EXPECT_EQ(SocketLastError(), kSockWouldBlock);

  SocketHandle client = SocketOpenTcp();
  // The state is 0 while the connect is pending, 1 once connected and -1 on failure, so the loop
  // leaves only with a final answer.
  int state = SocketConnect(client, 0x7F000001, static_cast<uint16_t>(port));
  while (state == 0) state = SocketConnectWait(client, 100);
  EXPECT_EQ(state, 1);
  // A listening socket counts as readable when a connection waits. Polling first keeps the
  // non-blocking accept from running too early and finding nothing.
  SocketPollEntry wait = {listener, true, false, false, false};
  ASSERT_EQ(SocketPoll(&wait, 1, kWaitMs), 1);
  SocketHandle server = SocketAccept(listener);
  ASSERT_NE(server, kNoSocket);

  char buffer[8];
  EXPECT_EQ(SocketRecv(server, buffer, 8), -1);  // nothing sent yet: no blocking
  EXPECT_EQ(SocketLastError(), kSockWouldBlock);
  EXPECT_EQ(SocketSend(client, "abc", 3), 3);
  SocketPollEntry readable = {server, true, false, false, false};
  ASSERT_EQ(SocketPoll(&readable, 1, kWaitMs), 1);
  int waiting = 0;
  EXPECT_TRUE(SocketBytesReadable(server, &waiting));
  EXPECT_EQ(waiting, 3);
  EXPECT_EQ(SocketRecv(server, buffer, 8), 3);

  // A connection reset by the peer: an entry that waits for nothing is not reported.
  ASSERT_TRUE(SocketSetAbortiveClose(client));
  // With the abortive close set, the peer gets a reset instead of an orderly end, so its next
  // receive fails with an error rather than returning 0.
  SocketClose(client);
  SocketPollEntry quiet = {server, false, false, false, false};
  EXPECT_EQ(SocketPoll(&quiet, 1, 20), 0);
  SocketPollEntry broken = {server, true, false, false, false};
  EXPECT_EQ(SocketPoll(&broken, 1, kWaitMs), 1);
  EXPECT_TRUE(broken.readable);
  EXPECT_EQ(SocketRecv(server, buffer, 8), -1);
  EXPECT_EQ(SocketLastError(), kSockConnectionReset);
  SocketClose(server);

  // Nothing listens any more: refused.
  SocketClose(listener);
  SocketHandle late = SocketOpenTcp();
  // The port is the one the closed listener had, so the connect is answered by a refusal; it may
  // come at once or only in a later wait.
  state = SocketConnect(late, 0x7F000001, static_cast<uint16_t>(port));
  while (state == 0) state = SocketConnectWait(late, 100);
  EXPECT_EQ(state, -1);
  EXPECT_EQ(SocketLastError(), kSockConnectionRefused);
  SocketClose(late);
}

// In the row {2, 2, 4, 4} with "abcde", the pieces get "ab", "cd" and "e" and the last stays
// empty. In the row {1, 1, 1, 1} with "abcdef", one call takes four bytes and "ef" is left for the
// receive that follows.
TEST(Socket, ReceiveIntoPiecesFillsThemInOrder) {
  // Piece sizes (empty ones among them) against what waits: the bytes run through the pieces in
  // order, and what finds no room stays for the next call.
  const struct {
    int sizes[4];
    std::string sent;
    std::string expected[4];
  } cases[] = {
      {{3, 0, 5, 4}, "abcdefghijkl", {"abc", "", "defgh", "ijkl"}},
      {{0, 0, 0, 6}, "abcdef", {"", "", "", "abcdef"}},
      {{6, 0, 0, 0}, "abcdef", {"abcdef", "", "", ""}},
      {{2, 2, 4, 4}, "abcde", {"ab", "cd", "e", ""}},
      {{1, 1, 1, 1}, "abcdef", {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_EQ(write(fds[0], c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
    // Zero filled and larger than the biggest piece, 6 bytes, so each buffer still ends in a zero
    // and can be compared as a string.
    char buffers[4][8] = {};
    SocketPiece pieces[4];
    for (int i = 0; i < 4; ++i) pieces[i] = SocketPiece{buffers[i], c.sizes[i]};
    size_t expected_total = 0;
    for (const std::string& e : c.expected) expected_total += e.size();
    EXPECT_EQ(SocketRecvPieces(fds[1], pieces, 4), static_cast<int>(expected_total)) << c.sent;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::string(buffers[i]), c.expected[i]) << c.sent << " piece " << i;
    const std::string rest = c.sent.substr(expected_total);
    char tail[8] = {};
    // The pair is created in blocking mode, so a further receive is tried only when bytes are
    // known to be left.
    if (!rest.empty()) {
      EXPECT_EQ(SocketRecv(fds[1], tail, 8), static_cast<int>(rest.size()));
    }
    EXPECT_EQ(std::string(tail), rest);
    close(fds[0]);
    close(fds[1]);
  }
}

TEST(Socket, WakerWakesAPoll) {
  SocketHandle waker = SocketOpenWaker();
  ASSERT_NE(waker, kNoSocket);
  SocketPollEntry e = {waker, true, false, false, false};
  EXPECT_EQ(SocketPoll(&e, 1, 0), 0);
  SocketWake(waker);
  // Two wakes before one drain: the single drain must clear both, or the last poll would still
  // report the waker.
  SocketWake(waker);
  EXPECT_EQ(SocketPoll(&e, 1, kWaitMs), 1);
  SocketDrainWaker(waker);
  EXPECT_EQ(SocketPoll(&e, 1, 0), 0);
  SocketClose(waker);
}

}  // namespace
