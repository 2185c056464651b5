// Helpers of the network tests: a peer made of plain blocking sockets (independent of the code
// under test), bounded waits for what the network thread does, and a record of the error boxes.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace net_test {

// Every wait is bounded: a fault shows as a failed expectation, never as a hung test.
constexpr int kWaitMs = 5000;

// Polls cond every millisecond until it holds or timeout_ms passes; returns its last value.
bool WaitFor(const std::function<bool()>& cond, int timeout_ms = kWaitMs);

// A listening socket on 127.0.0.1 and a free port; -1 on failure.
int ListenLoopback(int* port);
// Accepts one connection within timeout_ms; -1 when none came.
int AcceptWithin(int listener, int timeout_ms = kWaitMs);
// A blocking connection to 127.0.0.1:port; -1 on failure.
int ConnectLoopback(int port);
bool SendAll(int fd, const std::string& bytes);
// Reads exactly n bytes (fewer when the peer closes or nothing more comes for timeout_ms: a long
// stream on a busy machine is slow, not stuck).
std::string RecvExactly(int fd, size_t n, int timeout_ms = kWaitMs);
// True when the peer has closed (or reset) the connection within timeout_ms.
bool PeerClosedWithin(int fd, int timeout_ms = kWaitMs);
void CloseFd(int fd);
// Closes with a reset, as a crashed or killed peer would: the other side's calls then fail.
void ResetFd(int fd);
// A port nothing listens on (bound once, then released).
int UnusedPort();

// Error boxes shown while an instance lives, as UTF-8 texts.
class BoxRecorder {
 public:
  BoxRecorder();
  ~BoxRecorder();
  std::vector<std::string> Texts();
  bool WaitForText(const std::string& utf8, int timeout_ms = kWaitMs);
};

// The engine's send and receive through rings, driven until done or the time runs out.
std::string RecvFromEngine(int client, size_t n, int timeout_ms = kWaitMs);
bool SendFromEngine(int client, const std::string& bytes, int timeout_ms = kWaitMs);

// Starts the socket layer and sets the error level; closes the network at the end.
class NetTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// n bytes of a pattern that does not repeat within a ring, varied by seed.
std::string PatternBytes(size_t n, int seed);

// A server with one peer connected as client 0 (peer_ is the peer's socket).
class ServerPeerTest : public NetTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  int peer_ = -1;
};

// A test server listening on listener_ (port port_) for the engine as client; Open connects the
// engine and takes its connection as peer_.
class ClientPeerTest : public NetTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  void Open(const char* host);
  int listener_ = -1;
  int port_ = 0;
  int peer_ = -1;
};

}  // namespace net_test
